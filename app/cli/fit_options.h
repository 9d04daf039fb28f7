#pragma once
// The options of the commands that fit time spectra: the fit range, a range left out of it,
// the minimiser's derivative passes and the weighting of the points. One reading and one check
// for every such command.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include <iosfwd>

#include "cli.h"
#include "fitting/fit_weighting.h"

namespace pelta {
struct FitState;
struct FitSettings;
}

namespace pelta::cli {

struct FitRangeOptions {
  std::optional<std::pair<double, double>> range, exclude;  // us
  int order = 2;
  FitWeighting weights = FitWeighting::kData;
};

// "[--range FROM TO] [--exclude FROM TO] [--order 1|2] [--weights data|model|poisson]"
extern const char* const kFitRangeUsage;
extern const char* const kFitRangeHelp;   // one option a line

// Consumes the option at args[i] with its values, advancing i; false when args[i] is none of
// them. A missing or malformed value is a ConvertError.
bool ParseFitRangeOption(const Args& args, std::size_t& i, FitRangeOptions& o);

// What is wrong with the options, or empty.
std::string CheckFitRangeOptions(const FitRangeOptions& o);

// The fit range and the excluded range into the parameter set, replacing the fit log's.
void ApplyFitRange(const FitRangeOptions& o, FitState& s);
// The derivative passes and the weighting into the minimiser's settings.
void ApplyFitSettings(const FitRangeOptions& o, FitSettings& settings);

// Fits a run list as pelta-cli fit-runs does; `command` ("fit-runs", or "fit" given --runs)
// names the command in the messages. The exit status of the command.
int FitRunList(const std::string& command, const Args& args, std::ostream& out, std::ostream& err);

}  // namespace pelta::cli
