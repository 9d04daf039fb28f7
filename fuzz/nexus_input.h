#pragma once
// A NeXus reader on the fuzz input, with the state, logs and settings the loader passes.
#include <sys/wait.h>
#include <unistd.h>

#include <sanitizer/common_interface_defs.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "readers/log_series.h"
#include "readers/nexus.h"
#include "readers/nexus_library.h"

namespace pelta::fuzz {

// Whether the NeXus library opens and closes `path` in a child process without crashing or
// hanging. The HDF4 library crashes inside NXopen on many damaged files (double frees,
// faults in VPgetinfo); the program contains those in its reader process, and a fuzz target
// that took them in its own process would stop every hundred inputs. The library carries
// no coverage, so nothing is lost to the fuzzer by opening the file in a child first.
inline bool LibraryOpensSafely(const std::string& path) {
  NexusLibrary& library = NexusLibrary::Default();
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    // The child dies quietly: no sanitizer report, and no crash file from the fuzzer's
    // handlers, which the child inherited.
    __sanitizer_set_death_callback(nullptr);
    for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGALRM})
      std::signal(signal, SIG_DFL);
    if (std::FILE* null = std::freopen("/dev/null", "w", stderr); !null) ::_exit(2);
    ::alarm(5);  // the HDF4 library also loops on some files
    NexusLibrary::NxHandle handle = nullptr;
    library.NexusReportErrors = false;
    if (library.nxiopen_(path.c_str(), 1, &handle) == 1 && handle) library.nxiclose_(&handle);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) std::abort();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The reader on the input in a file of its own; false when `preflight` turned it away.
template <class Reader>
bool ReadNexusInput(Reader&& reader, const std::uint8_t* data, std::size_t size,
                    bool preflight = false) {
  NexusReaderState state;
  LogSeriesStore logs;
  ReaderOptions options;
  options.nexusState = &state;
  options.logSeries = &logs;
  options.deadTimeAutoLoad = true;
  // A name of its own for every input: the HDF4 library keeps the record of a file it failed
  // to open, and hands that broken record back when a file of the same name is opened again,
  // so one damaged input would make every later one fail to open.
  static unsigned long count = 0;
  const std::string path = WriteInput("input-" + std::to_string(++count) + ".nxs", data, size);
  const bool read = !preflight || LibraryOpensSafely(path);
  if (read) RunReaderOn(reader, path, options);
  std::remove(path.c_str());
  return read;
}

}  // namespace pelta::fuzz
