/*
 * Turns the workspace into fit inputs and takes fit results back into it. CompleteFitOptions fills
 * the options that come from the run and grouping, PrepareWorkspaceData extracts the fit-range
 * points, and BuildFitRequest combines both with log context and the log file name. A fit runs as
 * a job on a copied FitState (FitJobFor, then RunFitJob on the worker), and FinishFit moves the
 * result into ws.fit on the owning thread, saves the log and gathers messages. UpdateChiSquare
 * recomputes the verdict, and RestoreFitLogModel rebuilds a whole parameter set from a saved log,
 * working on a copy until nothing more can throw.
 */
#include "workspace/fit_session.h"

#include <algorithm>
#include <filesystem>

#include "core/errors.h"
#include "core/format.h"
#include "fitting/batch_fit.h"
#include "fitting/fit_table_line.h"
#include "core/text.h"
#include "grouping/grouping_pass.h"
#include "plot/plot_settings.h"
#include "workspace/run_view.h"

namespace pelta {

namespace {

// Sums group g's raw counts over all npts bins in 64 bits, so many large 32-bit bins cannot
// overflow before the caller clamps the total.
std::int64_t GroupRawTotal(const GroupedData& d, int g) {
  std::int64_t total = 0;
  const std::int32_t* counts = d.N.row(g);
  for (std::int32_t k = 0; k < d.npts; ++k) total += counts[k];
  return total;
}

}  // namespace

void CompleteFitOptions(FitState& state, const Workspace& ws) {
  const groupingblock& b = ws.grouping.block;
  TFitFunctionOptions& o = state.Options;
  const bool fixedBins = b.bintype == BinType::Fixed;
  o.GroupFGnum = b.forward;
  // Groups are indexed from 1; entries above ngroups are zeroed so that values left by an earlier
  // grouping with more groups do not survive.
  for (int g = 1; g <= kMaxGroups; ++g) {
    o.grpnhis[g] = g <= b.ngroups ? b.grpcount[g] : 0;
    const std::int64_t total = g <= b.ngroups ? GroupRawTotal(ws.grouping.GroupedData, g) : 0;
    // A total above the 32-bit field is clamped to INT32_MAX instead of wrapping to a negative
    // count.
    o.GroupTotalArray[g] = static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
  }
  // Co-added runs use their combined frame count; otherwise the current run's total is used, and a
  // negative value becomes 0 before the unsigned cast.
  const double frames =
      ws.grouping.coaddFrames > 0 ? ws.grouping.coaddFrames : ws.runs.CurrentRun.info.framestotal;
  o.TotalMuonFrames = static_cast<std::uint32_t>(std::max(frames, 0.0));
  o.GroupFrameFraction = 1.0;
  // Bunching counts only for fixed bins: bunch 300 becomes 255, bunch 0 becomes 1, and variable
  // bins always use 1.
  o.dataBunch = static_cast<std::uint8_t>(fixedBins ? std::clamp<int>(b.bunch, 1, 255) : 1);
  o.PlotTres = static_cast<float>(BinWidthUs(ws.runs) * (fixedBins ? b.bunch : 1));
  o.RunField = RunFieldGauss(ws);
}

CountLossBase GroupingCountLossBase(const FitState& state, const Workspace& ws) {
  // With CountLossChanges set, an empty base is returned; otherwise the grouping's DT0, C2, C3 and
  // C4 are passed on in that order.
  if (state.CountLossChanges) return {};
  const groupingblock& b = ws.grouping.block;
  return {b.DT0, b.C2, b.C3, b.C4};
}

FitArrays PrepareWorkspaceData(Workspace& ws, std::string* message) {
  FitState& s = ws.fit;
  PrepareOptions options;
  options.redGreenRun = ws.runs.CurrentRun.info.rgmode;
  // Background values are passed only while the background is on; when it is off,
  // options.background stays at its default.
  if (ws.fitRun.background.on) options.background = ws.fitRun.background.values;
  // Runs fitted together: each point carries its run's field or delay.
  if (s.Options.DoMultiFit) options.secondValue = ws.multiRun.pointValues;
  PreparedData prepared =
      PrepareData(ws.grouping, s.Fitpar, {s.ParamValue.data(), ParamVector::count}, options);
  // A preparation without truncation clears the caller's message, so a notice from an earlier call
  // does not linger.
  if (message) *message = prepared.truncated ? prepared.message : std::string();
  return std::move(prepared.arrays);
}

FitRequest BuildFitRequest(Workspace& ws, const std::string& date, const std::string& time,
                           std::string* truncation) {
  // Options are completed before the points are prepared, so the request and ws.fit agree on the
  // groups, frames, bunching and bin width of the current data.
  CompleteFitOptions(ws.fit, ws);
  FitRequest request;
  request.data = PrepareWorkspaceData(ws, truncation);
  request.settings = ws.fitRun.settings;
  request.log.dataFile = FileNameOf(ws.loader.LoadedFileName);
  request.log.date = date;
  request.log.time = time;
  request.log.dependentAmplitudeShown = ws.fit.Fitpar.ncomp > 1;
  request.completedTime = time;
  request.groupCount = ws.grouping.block.ngroups;
  request.countLossBase = GroupingCountLossBase(ws.fit, ws);
  // With nothing loaded the log name is empty, and FinishFit then skips saving the log.
  ws.fitRun.logFileName =
      ws.loader.LoadedFileName.empty()
          ? std::string()
          : FitLogFileName(ws.settings.Analdir, FileNameOf(ws.loader.LoadedFileName));
  // Runs fitted together: the log lists them and is named for the set, not the last run.
  const MultiRunData& multi = ws.multiRun;
  if (ws.fit.Options.DoMultiFit && !multi.runs.empty()) {
    request.log.fieldSequence = multi.fieldSequence;
    // Each per-run entry reads the files, values and points vectors only within their sizes; a
    // missing entry becomes an empty name, 0.0 or 0.
    for (std::size_t k = 0; k < multi.runs.size(); ++k)
      request.log.runs.push_back({multi.runs[k], k < multi.files.size() ? multi.files[k] : "",
                                  k < multi.values.size() ? multi.values[k] : 0.0,
                                  k < multi.points.size() ? multi.points[k] : 0});
    const std::string first = multi.files.empty() ? std::string() : multi.files.front();
    // The set's log takes its name from the first file and the last run number; with no files the
    // name is empty and the log is not saved.
    ws.fitRun.logFileName =
        first.empty() ? std::string()
                      : MultiRunFitLogFileName(ws.settings.Analdir, first, multi.runs.back());
  }
  return request;
}

std::vector<std::string> FitTableLinesOfLastFit(const Workspace& ws, bool tableEmpty,
                                                bool includeAuxLogs) {
  const std::vector<int> listed = ListedParameters(ws.fit);
  FitTableLayout layout;
  layout.multiRun = ws.fit.Options.DoMultiFit;
  layout.fieldSequence = ws.fit.Options.MultiFitLFSequence;
  FitTableValues values;
  const LogSeries& aux = ws.logSeries.auxiliary;
  // The auxiliary column is added only when requested and the run carries a non-empty log; its
  // value is the log's mean.
  if (includeAuxLogs && !aux.empty()) {
    layout.auxNames = {aux.name};
    values.aux = {aux.mean()};
  }
  values.run = RunTextFromDisplay(ws.view.lines.RunNumber);
  values.chiPerDof = ws.fitRun.chiPerDof;
  values.field = RunFieldGauss(ws);
  values.temperature = ws.view.header.temperature;
  const std::vector<double>& errors = ws.fitRun.errors;
  // Errors are matched by parameter index; an index past ws.fitRun.errors (for example after
  // RestoreFitLogModel cleared them) gives an error of 0.0.
  for (int i : listed) {
    const auto k = static_cast<std::size_t>(i);
    values.params.push_back({ws.fit.ParamValue[i], k < errors.size() ? errors[k] : 0.0});
  }
  return AddToFitTableLines(tableEmpty, layout, ListedNames(ws.fit, listed), std::move(values));
}

FitJobInput FitJobFor(Workspace& ws, const std::string& date, const std::string& time,
                      std::string* truncation) {
  FitJobInput input;
  // BuildFitRequest runs first because it completes ws.fit's options, and the copy taken next must
  // carry them.
  input.request = BuildFitRequest(ws, date, time, truncation);
  input.state = ws.fit;
  input.twoStage = ws.fitRun.twoStage;
  // Alpha is recorded as it stood when the points were prepared, so UpdateChiSquare can tell
  // afterwards whether the fit moved it.
  input.preparedAlpha = ws.fit.ParamValue[pidx::Alpha];
  return input;
}

FitJobResult RunFitJob(FitJobInput input, JobContext& context) {
  FitJobResult out;
  FitRunCallbacks callbacks;
  // The callbacks capture out and context by reference, so they are only valid while RunFit below
  // is running.
  callbacks.progress = [&](const std::string& text) {
    // The minimiser closes with an empty text; the status line keeps the last iteration's.
    if (!text.empty()) out.status = text;
    context.progress(JobContext::kUnknownFraction, text);
  };
  callbacks.log = [&](const std::string& line) { context.log(line); };
  callbacks.animate = [&](std::span<const double> parameters) {
    context.frame(std::vector<double>(parameters.begin(), parameters.end()));
  };
  out.run = RunFit(input.state, input.request, input.twoStage, callbacks, context.cancelFlag());
  // Cancellation is checked after RunFit returns, so a fit that saw the flag is always marked
  // aborted with this text, whatever RunFit reported.
  if (context.cancelled()) {
    out.run.aborted = true;
    out.run.failure = "Fit aborted";
  }
  out.state = std::move(input.state);
  // The fitted points are handed back so the chi-square can be updated on them without preparing
  // them again.
  out.points = std::move(input.request.data);
  out.preparedAlpha = input.preparedAlpha;
  return out;
}

std::vector<std::string> FinishFit(Workspace& ws, const FitRunResult& result,
                                   const std::string& status, const FitFinishOptions& options) {
  std::vector<std::string> messages;
  FitRunState& run = ws.fitRun;
  RememberFit(run, result);
  run.status = status;
  // The log of every fit is saved beside the run's analysis files; the window shows one more
  // empty line after it.
  if (options.saveLog && !run.logFileName.empty()) {
    // A log that cannot be written becomes a message instead of an exception, so the remaining
    // steps still run.
    try {
      WriteTextLines(run.logFileName, run.log);
    } catch (const PeltaError& e) {
      messages.push_back(e.what());
    }
  }
  // The empty line is added after saving, so it appears in the window's text but not in the saved
  // file.
  run.log.push_back("");
  // Aborted fits and failures without text produce no message.
  if (!result.success && !result.aborted && !result.failure.empty())
    messages.push_back(result.failure);
  return messages;
}

std::vector<std::string> FinishFit(Workspace& ws, FitJobResult& result,
                                   const FitFinishOptions& options) {
  // The job's state is moved into ws.fit before the shared steps run, which leaves result.state
  // moved-from.
  ws.fit = std::move(result.state);
  return FinishFit(ws, result.run, result.status, options);
}

namespace {

ChiVerdict Verdict(Workspace& ws, const FitArrays& data) {
  FitRunState& run = ws.fitRun;
  // The model as the fit evaluates it (a drawn curve takes coarser Kubo-Toyabe steps), so
  // that the fit log and the label give one chi-square.
  FitState model = ws.fit;
  // Kubo-Toyabe steps are set on a copy, so ws.fit keeps whatever steps it had for drawing.
  SetFitKTSteps(model.Fitpar, {model.ParamValue.data(), ParamVector::count});
  ChiVerdict verdict = ChiSquareVerdict(model, data, run.lastVaried, run.lastSucceeded,
                                        ClampedConfidence(run.settings.goodFitConfidence),
                                        GroupingCountLossBase(ws.fit, ws), run.settings.weighting);
  // The chi-square is always stored, but chi-square per degree of freedom and the target range
  // only when nu is positive; zero degrees of freedom leave the previous values instead of
  // dividing by zero.
  run.chiSquare = verdict.chiSquare;
  if (verdict.nu > 0) {
    run.chiPerDof = verdict.chiSquare / verdict.nu;
    run.targetLow = verdict.targetLow;
    run.targetHigh = verdict.targetHigh;
  }
  return verdict;
}

}  // namespace

ChiVerdict UpdateChiSquare(Workspace& ws) {
  // Options are completed and the points prepared afresh, since the parameters may have been
  // edited since the last fit.
  CompleteFitOptions(ws.fit, ws);
  return Verdict(ws, PrepareWorkspaceData(ws));
}

ChiVerdict UpdateChiSquare(Workspace& ws, const FitArrays& fitted, double preparedAlpha) {
  // Only the F-B asymmetry mode depends on alpha, and the test is exact: fitted points prepared
  // with alpha 1.0 and now 1.05 are prepared again, while every other mode reuses the fitted
  // points.
  if (ws.fit.Fitpar.grp == fgFBAsym && ws.fit.ParamValue[pidx::Alpha] != preparedAlpha)
    return Verdict(ws, PrepareWorkspaceData(ws));
  return Verdict(ws, fitted);
}

void ShowFitModeInPlot(PlotSettings& plot, const FitModeView& view) {
  switch (view.plot) {
    case pvFBAsym:
      plot.DataGroup = dgFBGroup;
      plot.Mode = pmFBAsym;
      break;
    case pvFBOverlay:
      plot.DataGroup = dgFBGroup;
      plot.Mode = pmFBOverlay;
      break;
    case pvAllGroups:
      plot.DataGroup = dgAllGroups;
      plot.Mode = pmAsym;
      break;
    case pvSelectedGroup:
      plot.DataGroup = dgSelectedGroup;
      plot.Mode = pmAsym;
      // A selected group of 0 or less leaves the plot's selected group as it was.
      if (view.plotSelectedGroup > 0)
        plot.SelectedGroup = static_cast<std::uint8_t>(view.plotSelectedGroup);
      break;
  }
}

FitState FitStateAfterIteration(const FitState& start, std::span<const double> parameters,
                                int groupCount) {
  FitState s = start;
  // At most ParamVector::count values are copied; a shorter vector leaves the remaining entries as
  // they were in start.
  const std::size_t n = std::min<std::size_t>(parameters.size(), ParamVector::count);
  std::copy_n(parameters.begin(), n, s.ParamValue.data());
  // The record is rebuilt from the vector before the Kubo-Toyabe steps are set on the result.
  ParamsToRecord(s, groupCount);
  SetPlotKTSteps(s.Fitpar, {s.ParamValue.data(), ParamVector::count});
  return s;
}

namespace {

// The fix box that decides whether entry i is fixed or varied in the current mode; null
// for an entry without one.
bool* FixBoxOf(FitState& s, int i) {
  Tfitpar& fp = s.Fitpar;
  FixBoxes& fix = s.Fix;
  switch (i) {
    case pidx::Alpha:
      return &fix.Alpha;
    case pidx::AInit:
      return &fp.AInitFix;
    case pidx::AFinal:
      return &fp.AFinalFix;
    case pidx::ARelax:
      return &fp.ARelaxFix;
    case pidx::BslnLambda:
      return &fix.BslnLambda;
    case pidx::BslnBeta:
      return &fix.BslnBeta;
    case pidx::TzOffset:
      return &fix.TzOffset;
    case pidx::DT0:
      return &fix.DT0;
    case pidx::DT1:
      return &fix.DT1;
    case pidx::C2:
      return &fix.C2;
    case pidx::C3:
      return &fix.C3;
    case pidx::C4:
      return &fix.C4;
    default:
      break;
  }
  // For a component entry, k is derived from the index and the entry is matched against that
  // component's amplitude and its three oscillation and three relaxation parameters; no match
  // gives null.
  if (i >= pidx::FirstComponentParam && i <= pidx::LastComponentParam) {
    const int k = (i + 2) / 7;
    if (i == pidx::Amp(k)) return &fp.AmpFix[k];
    ComponentArray<bool>* osc[3] = {&fp.OscP1Fix, &fp.OscP2Fix, &fp.OscP3Fix};
    ComponentArray<bool>* rel[3] = {&fp.RelP1Fix, &fp.RelP2Fix, &fp.RelP3Fix};
    for (int p = 1; p <= 3; ++p) {
      if (i == pidx::OscP(k, p)) return &(*osc[p - 1])[k];
      if (i == pidx::RelP(k, p)) return &(*rel[p - 1])[k];
    }
    return nullptr;
  }
  if (i < pidx::FirstGroupParam || i > pidx::LastGroupParam) return nullptr;
  // In all-groups mode each group has four consecutive entries, N0, background, amplitude and
  // phase, chosen by the remainder.
  if (fp.grp == fgAll) {
    const int g = (i - 43) / 4;
    switch ((i - 43) % 4) {
      case 0:
        return &fp.GrpN0Fix[g];
      case 1:
        return &fp.GrpBgFix[g];
      case 2:
        return &fp.GrpAmplFix[g];
      default:
        return &fp.GrpPhasFix[g];
    }
  }
  // Forward-backward and single-group modes map the same N0 index to different boxes, so the mode
  // is checked first.
  if (fp.grp == fgFB) {
    if (i == pidx::N0) return &fix.FBN0;
    if (i == pidx::BGF) return &fix.BGF;
    if (i == pidx::BGB) return &fix.BGB;
  }
  if (IsSingleGroupFit(fp.grp)) {
    if (i == pidx::N0) return &fix.N0;
    if (i == pidx::BG) return &fix.BG;
  }
  return nullptr;
}

// True when the log lists the name among its fixed or its varied values.
bool Names(const FitLogModel& m, const std::string& name) {
  auto in = [&](const std::vector<FitLogModel::Value>& list) {
    return std::any_of(list.begin(), list.end(), [&](const auto& v) { return v.name == name; });
  };
  return in(m.fixed) || in(m.varied);
}

}  // namespace

FitModeView RestoreFitLogModel(Workspace& ws, const FitLogModel& m) {
  const groupingblock& b = ws.grouping.block;
  // Every step up to the move into ws.fit works on this copy, so a throw leaves the workspace
  // unchanged.
  FitState s = ws.fit;
  // The mode's own defaults first (N0 and backgrounds not yet set, alpha, multi-threading),
  // then what the log says.
  const FitModeView view = ChooseFitMode(s, m.mode, 0, {b.ngroups, b.Alpha, b.forward, b.backward});
  ApplyFitLogModel(m, s, b.ngroups);
  Tfitpar& fp = s.Fitpar;
  // Forward and backward modes take their group from the grouping rather than the log; then every
  // single-group mode must name an existing group, so group 5 with 4 groups throws.
  if (fp.grp == fgForward) fp.gnum = b.forward;
  if (fp.grp == fgBackward) fp.gnum = b.backward;
  if (IsSingleGroupFit(fp.grp) && (fp.gnum < 1 || fp.gnum > b.ngroups))
    throw RangeError(
        Format("the fit log fits group %d; the grouping has %d groups", fp.gnum, b.ngroups));
  TFitFunctionOptions& o = s.Options;
  // Count loss is on only for count fits whose log names DT0; the polynomial form also needs C2,
  // otherwise the simple form is chosen.
  o.CountLossModChecked = IsCountFit(fp.grp) && Names(m, s.ParamName[pidx::DT0]);
  o.PolynomialButtonChecked = o.CountLossModChecked && Names(m, s.ParamName[pidx::C2]);
  o.SimpleButtonChecked = !o.PolynomialButtonChecked;
  // The fix boxes say what the log fixed and varied, so that the next collect step keeps it.
  for (int i = 1; i <= kParamCount; ++i) {
    // Entries the log neither fixed nor varied keep their current fix boxes.
    if (!s.ParamFixed[i] && !s.ParamVaried[i]) continue;
    if (bool* box = FixBoxOf(s, i)) *box = s.ParamFixed[i];
  }
  // Collect runs after the boxes are set so that it reads what the log fixed and varied; the
  // options are completed after it.
  Collect(s, b.ngroups);
  CompleteFitOptions(s, ws);
  ws.fit = std::move(s);
  if (IsSingleGroupFit(ws.fit.Fitpar.grp)) ws.plot.settings.SelectedGroup = ws.fit.Fitpar.gnum;
  ShowFitModeInPlot(ws.plot.settings, view);
  // Any background is switched off unless the mode is the F-B asymmetry.
  if (ws.fit.Fitpar.grp != fgFBAsym) UnsetBackground(ws.fitRun.background);
  FitRunState& run = ws.fitRun;
  // The chi-square label counts the log's varied parameters and whether the logged fit succeeded.
  run.lastVaried = VariedCount(ws.fit);
  run.lastSucceeded = m.fitted;
  run.lastFailure.clear();
  run.errors.clear();
  return view;
}

LibraryLoadResult ReloadFitLibraries(Workspace& ws, const std::string& chosenFile) {
  std::string folder = std::filesystem::path(chosenFile).parent_path().string();
  // Ensures the folder ends in '/': "/data/libs/f.so" gives "/data/libs/", and a bare file name
  // gives an empty folder.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  ws.settings.Libdir = folder;
  return LoadUserLibrary(ws.fit, folder);
}

}  // namespace pelta
