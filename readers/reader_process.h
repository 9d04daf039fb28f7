#pragma once
// Runs a reader in a short-lived child process, so that a crash or an endless loop inside a
// third-party library (the HDF4 back end of the NeXus library has both on damaged files)
// costs the user one failed load, never the program. The child reads into its own copy of
// the scratch run, the reader state and the logs, and hands everything back through a
// socket; questions and messages of the reader are forwarded to the parent's dialogs while
// the child waits for the answer. A child that dies or outruns its time limit is reported as
// a FormatError and leaves the parent's run, state and logs untouched.
#include <chrono>
#include <string>

#include "readers/reader.h"

namespace pelta {

// Time a contained read may take, not counting the time a question waits for the user.
inline constexpr std::chrono::milliseconds kContainedReadLimit{30000};

void ReadInChildProcess(const std::function<void(const std::string&, const ReaderOptions&, ReaderTarget&)>& reader,
                        const std::string& path, const ReaderOptions& options, ReaderTarget& target,
                        std::chrono::milliseconds limit = kContainedReadLimit);

// ReadNexus in a child process; the NeXus library is bound in the parent first so that each
// child inherits it instead of loading it again.
void ReadNexusContained(const std::string& path, const ReaderOptions& options, ReaderTarget& target);

}  // namespace pelta
