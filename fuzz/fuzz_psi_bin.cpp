// The psi bin reader on arbitrary bytes.
#include "fuzz/fuzz_support.h"
#include "readers/psi_bin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pelta::fuzz::RunReader(pelta::ReadPsiBin, data, size, {});
  return 0;
}
