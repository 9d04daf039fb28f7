// The saved plot parameters "pp.sav".
#include "fuzz/fuzz_support.h"
#include "plot/plot_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static pelta::fuzz::MemoryFile file;
  // The same bytes go to both the in-memory parser and the file reader, so both paths see every
  // input.
  file.set(data, size);
  pelta::fuzz::Expect([&] { pelta::PlotSettingsFromBytes(pelta::ByteView(data, size)); });
  pelta::fuzz::Expect([&] { pelta::ReadPlotSettingsFile(file.path()); });
  return 0;
}
