// pelta-cli fit RUNFILE --from FITLOG [grouping options] [--range FROM TO] [--exclude FROM TO]
// [--order 1|2] [--weights data|model|poisson] [--log OUT.fit]: loads and groups a run as
// "pelta-cli group" does, takes the model (mode, time range, components, dependent
// amplitudes, fixed, linked and varied parameters with their values) from a fit log written
// by the program, fits the run with the analysis window's fit, and prints "key: value" lines.

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>

#include "cli.h"
#include "cli_support.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/text.h"
#include "fitting/fit_log.h"
#include "fitting/fit_model.h"
#include "fitting/fit_run.h"
#include "grouping/grouping_pass.h"
#include "fit_options.h"
#include "grouping_options.h"
#include "workspace/fit_session.h"
#include "workspace/job.h"
#include "workspace/workspace.h"

namespace pelta::cli {
namespace {

const std::string kUsage =
    std::string(kGroupingUsage) +
    " --from FITLOG " + kFitRangeUsage + " [--log OUT.fit] [--verbose]";

struct Options {
  GroupingOptions grouping;
  std::string from, log;
  FitRangeOptions fit;
  bool verbose = false;
};

const std::string kHelp =
    std::string(
        "Fits the run with the model of a fit log and prints status, chi2, dof, chi2_per_dof,\n"
        "iterations, fit_seconds (wall time of the minimiser, s), weights (the weighting used)\n"
        "and one line per varied parameter: NAME: VALUE ERROR, in the units of the fit log\n"
        "(us, MHz, degrees, G, %).\n") +
    kFitRangeHelp +
    "  --log OUT.fit     write the fit log there\n"
    "  --verbose         write the minimiser's diagnostics into the log, its progress to\n"
    "                    stderr\n"
    "With --runs \"LIST\" (in place of RUNFILE) the runs are fitted as by pelta-cli fit-runs,\n"
    "which takes the options above; --log then names the batch log (see fit-runs --help).\n";

std::optional<Options> Parse(const Args& args, std::ostream& err) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw ConvertError(a + " needs a value");
      return args[++i];
    };
    if (ParseGroupingOption(args, i, o.grouping) || ParseFitRangeOption(args, i, o.fit)) continue;
    else if (a == "--from") o.from = next();
    else if (a == "--log") o.log = next();
    else if (a == "--verbose") o.verbose = true;
    else if (!TakeRunFileArgument("fit", kUsage, a, o.grouping, err)) return std::nullopt;
  }
  if (o.grouping.file.empty() || o.from.empty()) {
    err << "usage: pelta-cli fit " << kUsage << "\n";
    return std::nullopt;
  }
  if (const std::string problem = CheckFitRangeOptions(o.fit); !problem.empty()) {
    err << "pelta-cli fit: " << problem << "\n";
    return std::nullopt;
  }
  if (!GroupingOptionsAgree("fit", o.grouping, err)) return std::nullopt;
  return o;
}

bool Named(const std::vector<FitLogModel::Value>& list, const std::string& name) {
  for (const auto& v : list)
    if (v.name == name) return true;
  return false;
}

// The parameter set of the log, set up for the run and its grouping as the analysis window
// sets it up: the fitted group of the forward/backward modes and alpha of the asymmetry.
// What the fit function needs to know of the data is completed with the fit request.
void SetUpModel(FitState& s, const FitLogModel& m, const Workspace& ws) {
  const groupingblock& b = ws.grouping.block;
  ApplyFitLogModel(m, s, b.ngroups);
  Tfitpar& fp = s.Fitpar;
  if (fp.grp == fgForward) fp.gnum = b.forward;
  if (fp.grp == fgBackward) fp.gnum = b.backward;
  if (fp.grp == fgAll) CheckAllGroupsLimit(b.ngroups);
  if ((fp.grp == fgSelected || fp.grp == fgForward || fp.grp == fgBackward) &&
      (fp.gnum < 1 || fp.gnum > b.ngroups))
    throw RangeError(Format("Group %d is not one of the %d groups", fp.gnum, b.ngroups));
  if (!Named(m.fixed, "alpha") && !Named(m.varied, "alpha")) s.ParamValue[pidx::Alpha] = b.Alpha;
  ParamsToRecord(s, b.ngroups);
}

int Fit(const Args& args, std::ostream& out, std::ostream& err) {
  // A scan over a run list is the fit-runs command under the name users reach for first.
  if (std::find(args.begin(), args.end(), "--runs") != args.end())
    return FitRunList("fit", args, out, err);
  const std::optional<Options> o = ParseArguments("fit", args, err, Parse);
  if (!o) return 2;
  FitLogModel model;
  try {
    model = ReadFitLogModel(ReadTextLines(o->from));
  } catch (const PeltaError& e) {
    err << "pelta-cli fit: " << e.what() << "\n";
    return 1;
  }
  PrivateTempFolder temp;
  const std::unique_ptr<Workspace> ws = LoadGroupedRun(o->grouping, temp, err, "fit");
  if (!ws) return 1;

  // The fit of the analysis window's FIT, run in place: the request built from the workspace,
  // the job, and the steps after it (which write the log named by --log).
  FitJobInput input;
  try {
    FitState& s = ws->fit;
    SetUpModel(s, model, *ws);
    ApplyFitRange(o->fit, s);
    std::string truncated;
    input = FitJobFor(*ws, NowText("%Y-%m-%d"), NowText("%H:%M:%S"), &truncated);
    if (!truncated.empty()) err << truncated << "\n";
  } catch (const PeltaError& e) {
    err << "pelta-cli fit: " << e.what() << "\n";
    return 1;
  }
  ApplyFitSettings(o->fit, input.request.settings);
  input.request.settings.verbose = o->verbose;
  if (o->fit.weights != FitWeighting::kData && !input.request.data.CountData())
    err << "pelta-cli fit: an asymmetry is weighted by the errors of its data; --weights "
        << WeightingName(o->fit.weights) << " applies to fits of counts\n";
  ws->fitRun.logFileName = o->log;
  DirectJobContext context;
  if (o->verbose)  // the iteration diagnostics go to the log, the progress lines to the terminal
    context.onProgress = [&err](double, const std::string& line) {
      if (!line.empty()) err << line << "\n";
    };
  FitJobResult done = RunFitJob(std::move(input), context);
  const FitRunResult& r = done.run;
  const std::vector<std::string> problems = FinishFit(*ws, done);
  if (!r.success) {
    out << "status: failed\n";
    err << "pelta-cli fit: " << (r.failure.empty() ? "the fit failed" : r.failure);
    if (!r.outcome.message.empty()) err << ": " << r.outcome.message;
    err << "\n";
    return 1;
  }
  // A log that could not be written (the failure of a failed fit is reported above).
  if (!problems.empty()) {
    err << "pelta-cli fit: " << problems.front() << "\n";
    return 1;
  }
  const FitState& state = ws->fit;
  const int dof = r.points - r.varied;
  out << "status: " << (r.outcome.converged ? "converged" : "iteration limit reached") << "\n";
  out << Format("chi2: %.8g\n", r.chiSquare);
  out << Format("dof: %d\n", dof);
  out << Format("chi2_per_dof: %.6g\n", r.chiPerDof);
  out << "weights: " << WeightingName(r.outcome.weighting) << "\n";
  out << Format("iterations: %d\n", r.outcome.iterations);
  out << Format("fit_seconds: %.4f\n", r.outcome.seconds);
  // Names as keys: the group parameters' padding ("N0_1 ") is not part of the name.
  for (int i = 1; i <= kParamCount; ++i)
    if (state.ParamVaried[i])
      out << Format("%s: %.10g %.4g\n", TrimRight(state.ParamName[i]).c_str(),
                    state.ParamValue[i], r.outcome.errors[i]);
  return 0;
}

const CliCommand kFitCommand("fit", kUsage, Fit, kHelp);

}  // namespace
}  // namespace pelta::cli
