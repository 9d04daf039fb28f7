// Grouping files (their layout is chosen by size), exclusion lists and the group table text.
// The first byte picks which.
#include "fuzz/fuzz_support.h"
#include "grouping/grouping_model.h"
#include "grouping/grouping_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static pelta::fuzz::MemoryFile file;
  file.set(data + 1, size - 1);
  static pelta::GroupingState* gs = new pelta::GroupingState;
  pelta::infoblock run{};
  run.numhis = 16;
  run.lenhis = 2048;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      pelta::fuzz::Expect(
          [&] { pelta::LoadGroupingFile(*gs, file.path(), run, pelta::fuzz::PrivateFolder()); });
      break;
    case 1:
      pelta::fuzz::Expect([&] { pelta::LoadExcludeFile(*gs, file.path(), run, false); });
      break;
    case 2:
      pelta::fuzz::Expect([&] { pelta::ParseExclusionText(text); });
      break;
    default:
      pelta::fuzz::Expect([&] { pelta::ApplyGroupTableText(*gs, text); });
      break;
  }
  return 0;
}
