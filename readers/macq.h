#pragma once
// The PSI run in progress: the acquisition keeps four rotating temporary files
// Muondir + "macqA.tmp" .. "macqD.tmp". Each is copied into Tempdir and the newest copy is
// read (512-byte header, then 32-bit counts).
#include <string>

#include "readers/reader.h"

namespace pelta {

constexpr std::size_t kMacqHeaderSize = 512;

// `path` is the name the loader resolved; the files actually read are those of
// options.muondir, through their copies in options.tempdir.
void ReadMacq(const std::string& path, const ReaderOptions& options, ReaderTarget& target);

}  // namespace pelta
