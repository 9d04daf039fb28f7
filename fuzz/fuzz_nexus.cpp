// NeXus files, read by the NeXus reader in this process, so that the fuzzer sees the coverage
// of the reader's own code (a child process's coverage never reaches it). In the program the
// read runs contained in the reader process, because the system's HDF4 library double-frees
// and spins on damaged files within seconds of fuzzing. This target therefore takes the
// inputs without the HDF4 signature (the HDF5 back end), and fuzz_nexus_hdf4, built from this
// file, takes only those with it and passes over the inputs that crash the HDF4 library when
// it opens them (in a child process, as the program's reader process does).
#include <cstring>

#include "fuzz/nexus_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint8_t kHdf4Signature[] = {0x0e, 0x03, 0x13, 0x01};
#ifdef PELTA_FUZZ_HDF4
  const bool wanted = size >= 4 && std::memcmp(data, kHdf4Signature, 4) == 0;
#else
  const bool wanted = size < 4 || std::memcmp(data, kHdf4Signature, 4) != 0;
#endif
  if (!wanted) return -1;  // not kept in the corpus
#ifdef PELTA_FUZZ_HDF4
  const bool preflight = true;
#else
  const bool preflight = false;
#endif
  return pelta::fuzz::ReadNexusInput(pelta::ReadNexus, data, size, preflight) ? 0 : -1;
}
