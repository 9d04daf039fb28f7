// TRIUMF MUD files.
#include "fuzz/fuzz_support.h"
#include "readers/mud.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty header stands for the run currently loaded, and the target writes into the shared
  // scratch run.
  const pelta::infoblock current{};
  pelta::ReaderTarget target(current, pelta::fuzz::Scratch());
  pelta::fuzz::Expect(
      [&] { pelta::ReadMudBytes(pelta::ByteView(data, size), "fuzz.msr", target); });
  return 0;
}
