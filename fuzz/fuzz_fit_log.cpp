// Fit logs (".fit"): the model a log describes and the parameter values the analysis
// window loads from it.
#include <sstream>

#include "fitting/fit_log.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  static pelta::FitState* state = new pelta::FitState;
  pelta::fuzz::Expect([&] {
    const pelta::FitLogModel model = pelta::ReadFitLogModel(lines);
    pelta::ApplyFitLogModel(model, *state, 1 + static_cast<int>(size % 8));
  });
  pelta::fuzz::Expect([&] { pelta::LoadFitLogParameters(lines, *state); });
  return 0;
}
