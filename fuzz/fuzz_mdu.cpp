// The mdu reader on arbitrary bytes.
#include "fuzz/fuzz_support.h"
#include "readers/mdu.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pelta::fuzz::RunReader(pelta::ReadMdu, data, size, {});
  return 0;
}
