// The two column reader on arbitrary bytes.
#include "fuzz/fuzz_support.h"
#include "readers/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pelta::fuzz::RunReader(pelta::ReadTwoColumnText, data, size, {});
  return 0;
}
