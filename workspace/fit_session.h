#pragma once
// What the analysis window's fit buttons do to the workspace, without windows: the fit
// options completed from the run and its grouping, the points of the fit range prepared
// (with the background curve when it is on), and the request the fit worker runs.
#include <span>
#include <string>
#include <vector>

#include "fitting/fit_log.h"
#include "fitting/fit_model.h"
#include "fitting/fit_run.h"
#include "fitting/user_functions.h"
#include "workspace/job.h"
#include "workspace/workspace.h"

namespace pelta {

// The options the fit function reads from the data rather than from the analysis window:
// forward group, members, counts and frames of each group, bunching, bin width, field.
void CompleteFitOptions(FitState& state, const Workspace& ws);

// The grouping's own count-loss coefficients, which the model subtracts when the fitted
// ones are full values rather than changes ("Changes" not ticked).
CountLossBase GroupingCountLossBase(const FitState& state, const Workspace& ws);

// The points of the fit range as the fit mode's observable; `message` receives the
// truncation notice when the range held more points than a fit takes.
FitArrays PrepareWorkspaceData(Workspace& ws, std::string* message = nullptr);

// Everything the fit worker needs for a fit of the current data set with the current
// parameters: options completed, points prepared, log header context, the fit log file
// name (kept in ws.fitRun.logFileName) and the settings of "Fit Options".
// `truncation` receives the notice when the range held more points than a fit takes.
FitRequest BuildFitRequest(Workspace& ws, const std::string& date, const std::string& time,
                           std::string* truncation = nullptr);

// ---- one fit as a job ------------------------------------------------------------------

// What a fit works on, copied from the workspace on the thread that owns it: the parameter
// set (options completed), the request with the prepared points, the two-stage snapshots.
struct FitJobInput {
  FitState state;
  FitRequest request;
  TwoStageFit twoStage;
  double preparedAlpha = 0.0;  // parameter 1 when the points were prepared
};

// What a fit leaves: the parameter set after it, the run's result, the last progress text
// that said something (the Fit Log window's status line) and the points it fitted.
struct FitJobResult {
  FitState state;
  FitRunResult run;
  std::string status;
  FitArrays points;
  double preparedAlpha = 0.0;
};

// The one way a fit of the workspace starts: BuildFitRequest with the parameter set and the
// snapshots copied beside it.
FitJobInput FitJobFor(Workspace& ws, const std::string& date, const std::string& time,
                      std::string* truncation = nullptr);

// The fit on its worker: progress texts, log lines and (with "Animated Fitting") the
// parameter vector after each iteration, as a std::vector<double> frame, go to `context`;
// its cancel flag is the abort request, and a fit that saw it ends "Fit aborted".
FitJobResult RunFitJob(FitJobInput input, JobContext& context);

// The steps after every fit, on the thread that owns the workspace: the parameter set the
// fit ended with becomes the workspace's (the job form; a fit run in place has it there
// already), what it leaves for the chi-square label, the fit table and the Fit Log window is
// remembered, the log is saved to ws.fitRun.logFileName (when named and `saveLog`) and the
// window's text gets one empty line after it. Returns the messages to show: a log that could
// not be written, and why the fit failed (not for an abort).
struct FitFinishOptions {
  bool saveLog = true;
};
std::vector<std::string> FinishFit(Workspace& ws, const FitRunResult& result,
                                   const std::string& status, const FitFinishOptions& options = {});
std::vector<std::string> FinishFit(Workspace& ws, FitJobResult& result,
                                   const FitFinishOptions& options = {});

// The chi-square update after a fit, on the points the fit had: they are prepared again only
// when the fit moved alpha, which the asymmetry points are made with.
ChiVerdict UpdateChiSquare(Workspace& ws, const FitArrays& fitted, double preparedAlpha);

// What "Add to Fit table" appends after the last successful fit: the header block when the
// table is empty, then the run's line with chi-square, field, temperature and every listed
// parameter with its error (the multi-run variants while runs are fitted together; with
// `includeAuxLogs` a column for the auxiliary log the run carries).
std::vector<std::string> FitTableLinesOfLastFit(const Workspace& ws, bool tableEmpty,
                                                bool includeAuxLogs = false);

// The χ button: chi-square of the current parameters against the prepared points, its
// verdict and target range, remembered for the fit log and the fit table.
ChiVerdict UpdateChiSquare(Workspace& ws);

// ---- the fit mode in the plot, animated fits, fit logs loaded back, the library ------

// The plot shows what the fit mode fits: the F-B asymmetry, F and B overlaid, all groups, or
// the selected group (the forward or backward group of those modes).
void ShowFitModeInPlot(PlotSettings& plot, const FitModeView& view);

// The parameter set after one iteration of a running fit, made from a copy of the set as
// the fit started and the minimiser's parameters: linked parameters take their leader's
// value, the record follows the vector, and Kubo-Toyabe steps suit a drawn curve.
FitState FitStateAfterIteration(const FitState& start, std::span<const double> parameters,
                                int groupCount);

// A fit log's model set up again as the analysis window's state: the mode with its plot
// view and defaults, the time range, components, dependent choices, links, fixed and varied
// values with their fix boxes, count loss when the log fits its coefficients, and the
// options completed from the run. The χ label counts the log's varied parameters; the
// errors of an earlier fit are dropped. Throws (FormatError for a model the log does not
// describe completely, RangeError for a group the grouping does not have); the workspace
// is unchanged then. Returns the view of the mode for the windows to show.
FitModeView RestoreFitLogModel(Workspace& ws, const FitLogModel& model);

// "Load fit libraries": the folder of the chosen file (with its trailing "/") becomes the
// library folder, and the user function library is loaded again from it. The result
// carries the message to show.
LibraryLoadResult ReloadFitLibraries(Workspace& ws, const std::string& chosenFile);

}  // namespace pelta
