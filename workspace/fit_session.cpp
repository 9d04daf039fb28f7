#include "workspace/fit_session.h"

#include <algorithm>

#include "fitting/batch_fit.h"
#include "fitting/fit_table_line.h"
#include "core/text.h"
#include "grouping/grouping_pass.h"
#include "workspace/run_view.h"

namespace pelta {

namespace {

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
  const bool fixedBins = b.bintype == btFixed;
  o.GroupFGnum = b.forward;
  for (int g = 1; g <= kMaxGroups; ++g) {
    o.grpnhis[g] = g <= b.ngroups ? b.grpcount[g] : 0;
    const std::int64_t total = g <= b.ngroups ? GroupRawTotal(ws.grouping.GroupedData, g) : 0;
    o.GroupTotalArray[g] = static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
  }
  const double frames = ws.grouping.coaddFrames > 0 ? ws.grouping.coaddFrames
                                                     : ws.runs.CurrentRun.info.framestotal;
  o.TotalMuonFrames = static_cast<std::uint32_t>(std::max(frames, 0.0));
  o.GroupFrameFraction = 1.0;
  o.dataBunch = static_cast<std::uint8_t>(fixedBins ? std::clamp<int>(b.bunch, 1, 255) : 1);
  o.PlotTres = static_cast<float>(BinWidthUs(ws.runs) * (fixedBins ? b.bunch : 1));
  o.RunField = RunFieldGauss(ws);
}

CountLossBase GroupingCountLossBase(const FitState& state, const Workspace& ws) {
  if (state.CountLossChanges) return {};
  const groupingblock& b = ws.grouping.block;
  return {b.DT0, b.C2, b.C3, b.C4};
}

FitArrays PrepareWorkspaceData(Workspace& ws, std::string* message) {
  FitState& s = ws.fit;
  PrepareOptions options;
  options.redGreenRun = ws.runs.CurrentRun.info.rgmode;
  if (ws.fitRun.background.on) options.background = ws.fitRun.background.values;
  // Runs fitted together: each point carries its run's field or delay.
  if (s.Options.DoMultiFit) options.secondValue = ws.multiRun.pointValues;
  PreparedData prepared =
      PrepareData(ws.grouping, s.Fitpar, {s.ParamValue.data(), ParamVector::count}, options);
  if (message) *message = prepared.truncated ? prepared.message : std::string();
  return std::move(prepared.arrays);
}

FitRequest BuildFitRequest(Workspace& ws, const std::string& date, const std::string& time) {
  CompleteFitOptions(ws.fit, ws);
  FitRequest request;
  request.data = PrepareWorkspaceData(ws);
  request.settings = ws.fitRun.settings;
  request.log.dataFile = FileNameOf(ws.loader.LoadedFileName);
  request.log.date = date;
  request.log.time = time;
  request.log.dependentAmplitudeShown = ws.fit.Fitpar.ncomp > 1;
  request.completedTime = time;
  request.groupCount = ws.grouping.block.ngroups;
  request.countLossBase = GroupingCountLossBase(ws.fit, ws);
  ws.fitRun.logFileName = ws.loader.LoadedFileName.empty()
                              ? std::string()
                              : FitLogFileName(ws.settings.Analdir, FileNameOf(ws.loader.LoadedFileName));
  return request;
}

std::vector<std::string> FitTableLinesOfLastFit(const Workspace& ws, bool tableEmpty, bool includeAuxLogs) {
  const std::vector<int> listed = ListedParameters(ws.fit);
  FitTableLayout layout;
  layout.multiRun = ws.fit.Options.DoMultiFit;
  layout.fieldSequence = ws.fit.Options.MultiFitLFSequence;
  FitTableValues values;
  const LogSeries& aux = ws.logSeries.auxiliary;
  if (includeAuxLogs && !aux.empty()) {
    layout.auxNames = {aux.name};
    values.aux = {aux.mean()};
  }
  values.run = RunTextFromDisplay(ws.view.lines.RunNumber);
  values.chiPerDof = ws.fitRun.chiPerDof;
  values.field = RunFieldGauss(ws);
  values.temperature = ws.view.header.temperature;
  const std::vector<double>& errors = ws.fitRun.errors;
  for (int i : listed) {
    const auto k = static_cast<std::size_t>(i);
    values.params.push_back({ws.fit.ParamValue[i], k < errors.size() ? errors[k] : 0.0});
  }
  return AddToFitTableLines(tableEmpty, layout, ListedNames(ws.fit, listed), std::move(values));
}

ChiVerdict UpdateChiSquare(Workspace& ws) {
  CompleteFitOptions(ws.fit, ws);
  const FitArrays data = PrepareWorkspaceData(ws);
  FitRunState& run = ws.fitRun;
  ChiVerdict verdict = ChiSquareVerdict(ws.fit, data, run.lastVaried, run.lastSucceeded,
                                        ClampedConfidence(run.settings.goodFitConfidence), GroupingCountLossBase(ws.fit, ws));
  run.chiSquare = verdict.chiSquare;
  if (verdict.nu > 0) {
    run.chiPerDof = verdict.chiSquare / verdict.nu;
    run.targetLow = verdict.targetLow;
    run.targetHigh = verdict.targetHigh;
  }
  return verdict;
}

}  // namespace pelta
