#pragma once
// Runs a reader in a child process, so that a crash or an endless loop inside a third-party
// library (the HDF4 back end of the NeXus library has both on damaged files) costs the user
// one failed load, never the program. The child is kept between loads and serves one load
// request after another over its socket: each request carries the file, the reader's
// settings, the header, the reader state and the logs; the child reads into a run record of
// its own and hands everything back. Questions and messages of the reader are forwarded to
// the parent's dialogs while the child waits for the answer. A child that dies or outruns its
// time limit is reported as a FormatError, leaves the parent's run, state and logs untouched,
// and is replaced by a new one at the next load.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/bytes.h"
#include "core/errors.h"
#include "readers/reader.h"

namespace pelta {

// Time a contained read may take, not counting the time a question waits for the user.
inline constexpr std::chrono::milliseconds kContainedReadLimit{30000};

// A read the user cancelled while it waited for its reader process.
class ReadCancelledError : public PeltaError {
public:
  explicit ReadCancelledError(const std::string& text) : PeltaError(text) {}
  const char* className() const noexcept override { return "Cancel"; }
};

using ReaderFunction = std::function<void(const std::string&, const ReaderOptions&, ReaderTarget&)>;

class ReaderProcess {
public:
  explicit ReaderProcess(ReaderFunction reader,
                         std::chrono::milliseconds limit = kContainedReadLimit);
  ~ReaderProcess();  // ends the child
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;

  // One read in the child, which is started first when none is running. A successful read
  // keeps the child for the next one. The reader's own error comes back with its class and
  // text; it, a crash or a time-out ends the child.
  void read(const std::string& path, const ReaderOptions& options, ReaderTarget& target);
  void stop();

  pid_t childPid() const { return pid_; }  // -1 while none runs
  int childrenStarted() const { return started_; }

private:
  using Clock = std::chrono::steady_clock;
  struct ChildReadError {
    std::string errorClass, text;
  };
  struct Payload {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
  };
  void start(NexusLibrary* library);
  int reap();
  bool childAlive();
  Payload serve(const std::string& name, Dialogs* dialogs,
                const std::function<void(const std::string&)>& openDocument);
  bool readExact(std::uint8_t* p, std::size_t n, Clock::time_point& start, const std::string& name);
  std::function<bool()> keepWaiting_;  // of the read in progress
  [[noreturn]] void timedOut(const std::string& name);
  [[noreturn]] void failed(const std::string& name);

  ReaderFunction reader_;
  std::chrono::milliseconds limit_;
  pid_t pid_ = -1;
  int fd_ = -1;
  NexusLibrary* library_ = nullptr;  // what the child inherited
  int started_ = 0;
  std::mutex mutex_;
};

// A read in a child of its own, ended afterwards.
void ReadInChildProcess(const ReaderFunction& reader, const std::string& path,
                        const ReaderOptions& options, ReaderTarget& target,
                        std::chrono::milliseconds limit = kContainedReadLimit);

// A read's result as the child hands it back: the header, counts, reader values, and the
// state and logs when there are any.
Bytes PackReadResult(ReaderTarget& target, NexusReaderState* state, LogSeriesStore* logs);
// The parent's taking apart of such a result into `target` and the state and logs of
// `options`; these change only when the whole result is sound, else a FormatError.
void TakeReadResult(ByteView result, const ReaderOptions& options, ReaderTarget& target);

// The program's NeXus reader process (the library is bound in the parent first, so that the
// child inherits it instead of loading it again).
ReaderProcess& NexusReaderProcess();

// ReadNexus in the program's reader process; with a library object of the caller's, in a
// child of its own.
void ReadNexusContained(const std::string& path, const ReaderOptions& options,
                        ReaderTarget& target);

}  // namespace pelta
