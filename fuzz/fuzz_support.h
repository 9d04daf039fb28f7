#pragma once
// What every fuzz target shares: the input as a file the readers can open by name (an
// in-memory file, so no disk is touched), one scratch run allocated once, and the rule that
// a refusal is one of the program's own errors. Any other exception, a crash or a sanitizer
// report is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/errors.h"
#include "core/run_record.h"
#include "readers/reader.h"

namespace pelta::fuzz {

class MemoryFile {
public:
  MemoryFile()
      : fd_(::memfd_create("pelta-fuzz", 0)), path_("/proc/self/fd/" + std::to_string(fd_)) {
    if (fd_ < 0) std::abort();
  }
  void set(const std::uint8_t* data, std::size_t size) const {
    if (::ftruncate(fd_, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }
  const std::string& path() const { return path_; }

private:
  int fd_;
  std::string path_;
};

// A private folder for readers that look for files by name.
inline const std::string& PrivateFolder() {
  static const std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelta-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern + "/";
  }();
  return folder;
}

inline PeltaRun& Scratch() {
  static PeltaRun* run = new PeltaRun;  // the banks are large: allocated once
  return *run;
}

// Runs `read` and accepts only the program's own refusals (printed with PELTA_FUZZ_VERBOSE set,
// to see how far the seeds get).
template <class Read>
void Expect(Read&& read) {
  try {
    read();
  } catch (const PeltaError& e) {
    static const bool verbose = std::getenv("PELTA_FUZZ_VERBOSE") != nullptr;
    if (verbose) std::fprintf(stderr, "refused: %s\n", e.what());
  }
}

// A reader on a file that is already in place.
template <class Reader>
void RunReaderOn(Reader&& reader, const std::string& path, const ReaderOptions& options) {
  const infoblock current{};
  ReaderTarget target(current, Scratch());
  ClearForLoad(Scratch());
  Expect([&] { reader(path, options, target); });
}

// A reader on the input written to a file.
template <class Reader>
void RunReader(Reader&& reader, const std::uint8_t* data, std::size_t size,
               const ReaderOptions& options) {
  static MemoryFile file;
  file.set(data, size);
  RunReaderOn(reader, file.path(), options);
}

// The input as a named file in the private folder, for readers that find their files by name
// or libraries that cannot open an in-memory file (HDF5 refuses one).
inline std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::string path = PrivateFolder() + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
    std::abort();
  return path;
}

}  // namespace pelta::fuzz
