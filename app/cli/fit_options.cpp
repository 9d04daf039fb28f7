/*
 * Reads, checks and applies the fit-range options that pelta-cli fit and fit-runs share. A
 * command's parse loop offers each argument to ParseFitRangeOption before trying its own options,
 * and runs CheckFitRangeOptions once the loop ends. ApplyFitRange is called after the fit log's
 * model is in the parameter set, so --range and --exclude replace the log's times.
 * ApplyFitSettings writes into the minimiser's settings of the fit request.
 */
#include "fit_options.h"

#include "core/errors.h"
#include "fitting/fit_parameters.h"
#include "fitting/minimiser.h"
#include "grouping_options.h"

namespace pelta::cli {

const char* const kFitRangeUsage =
    "[--range FROM TO] [--exclude FROM TO] [--order 1|2] [--weights data|model|poisson]";

const char* const kFitRangeHelp =
    "  --range FROM TO   fit range (us), in place of the fit log's\n"
    "  --exclude FROM TO a time range (us) left out of the fit\n"
    "  --order 1|2       derivative passes of the minimiser per iteration (default 2)\n"
    "  --weights W       weights of a count fit: data (the errors of the data, default),\n"
    "                    model (chi2 is Pearson's) or poisson (maximum likelihood, chi2 is\n"
    "                    the deviance 2*sum[m - d + d*ln(d/m)]); the last two are not pulled\n"
    "                    low by points with few counts; an asymmetry keeps data weights\n";

bool ParseFitRangeOption(const Args& args, std::size_t& i, FitRangeOptions& o) {
  const std::string& a = args[i];
  auto next = [&]() -> const std::string& {
    if (i + 1 >= args.size()) throw ConvertError(a + " needs a value");
    return args[++i];
  };
  // The low end is read in its own statement because the evaluation order of make_pair's arguments
  // is unspecified; this keeps FROM as the first value taken.
  auto pair = [&]() {
    const double lo = NumberArgument(next());
    return std::make_pair(lo, NumberArgument(next()));
  };
  if (a == "--range") o.range = pair();
  else if (a == "--exclude") o.exclude = pair();
  else if (a == "--order") o.order = IntegerArgument(next());
  else if (a == "--weights") {
    const std::optional<FitWeighting> w = WeightingNamed(next());
    if (!w) throw ConvertError("--weights is data, model or poisson");
    o.weights = *w;
  } else return false;
  return true;
}

std::string CheckFitRangeOptions(const FitRangeOptions& o) {
  // --range 5 5 fails here, since FROM must lie strictly below TO.
  if (o.order != 1 && o.order != 2) return "--order is 1 or 2";
  if (o.range && !(o.range->first < o.range->second)) return "--range FROM must lie below TO";
  return "";
}

void ApplyFitRange(const FitRangeOptions& o, FitState& s) {
  if (o.range) {
    s.Fitpar.TimeFrom = o.range->first;
    s.Fitpar.TimeTo = o.range->second;
  }
  if (o.exclude) {
    s.Fitpar.TimeFrom2 = o.exclude->first;
    s.Fitpar.TimeTo2 = o.exclude->second;
  }
}

void ApplyFitSettings(const FitRangeOptions& o, FitSettings& settings) {
  settings.order = o.order;
  settings.weighting = o.weights;
}

}  // namespace pelta::cli
