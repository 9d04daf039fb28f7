// Dead-time files ("dt*.dat"); the first byte is the histogram count of the loaded run.
#include "fuzz/fuzz_support.h"
#include "grouping/corrections.h"
#include "grouping/grouping_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static pelta::fuzz::MemoryFile file;
  file.set(data + 1, size - 1);
  static pelta::GroupingState* gs = new pelta::GroupingState;
  pelta::fuzz::Expect([&] { pelta::LoadDeadTimes(*gs, file.path(), data[0] % 48); });
  pelta::fuzz::Expect(
      [&] { pelta::RunNumberInName(std::string(reinterpret_cast<const char*>(data), size)); });
  return 0;
}
