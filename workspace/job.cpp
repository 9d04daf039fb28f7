#include "workspace/job.h"

#include <algorithm>

#include "workspace/workspace.h"

namespace pelta {
namespace {

// The header and the counts of bins 0..lenhis of every histogram of the run.
void CopyRunCounts(const RunStore& from, RunStore& to) {
  const PeltaRun& a = from.CurrentRun;
  PeltaRun& b = to.CurrentRun;
  b.info = a.info;
  b.PeriodMode = a.PeriodMode;
  const long histograms = std::min<long>(a.info.numhis, a.histos.histograms());
  const long bins = std::min<long>(static_cast<long>(a.info.lenhis), a.histos.lastBin()) + 1;
  for (const auto bank : {&PeltaRun::histos, &PeltaRun::Rhistos, &PeltaRun::Ghistos})
    for (long h = 1; h <= histograms; ++h)
      std::copy_n((a.*bank).row(h).begin(), bins, (b.*bank).row(h).begin());
  to.BinWidthPs = from.BinWidthPs;
  to.HeaderTemps = from.HeaderTemps;
  to.HeaderTempSpreads = from.HeaderTempSpreads;
  to.AccEdge = from.AccEdge;
}

// The grouping with its working tables and corrections; no grouped data, no series.
void CopyGrouping(const GroupingState& from, GroupingState& to) {
  to.block = from.block;
  to.fileName = from.fileName;
  to.modified = from.modified;
  to.alphaGivenToFit = from.alphaGivenToFit;  // a fitted alpha stands until the grouping's changes
  static_cast<GroupingTables&>(to) = from;
  static_cast<LoadedRunFacts&>(to) = from;
  static_cast<GroupingView&>(to) = from;
  for (SeriesData& s : to.PlotSeries) s = SeriesData{};
  to.kekDeadTimeMethod = from.kekDeadTimeMethod;
  to.estimatedDeadTime = from.estimatedDeadTime;
  to.estimateShown = from.estimateShown;
  to.estimateProblem = from.estimateProblem;
  to.bgFileOn = from.bgFileOn;
  to.bgRunNumber = from.bgRunNumber;
  to.bgRunLoaded = from.bgRunLoaded;
  if (from.bgRun) {
    to.bgRun = std::make_unique<RunStore>();
    CopyRunCounts(*from.bgRun, *to.bgRun);
  }
  to.rg = from.rg;
  to.negmu = from.negmu;
  to.backgroundAsymmetry = from.backgroundAsymmetry;
  to.regroupNeeded = true;
}

}  // namespace

std::unique_ptr<Workspace> WorkspaceForJob(const Workspace& ws) {
  auto copy = std::make_unique<Workspace>();
  copy->settings = ws.settings;
  copy->loader = ws.loader;
  copy->nexus = ws.nexus;
  copy->nexus.counts.clear();  // the counts of the file read last; every load reads its own
  copy->logSeries = ws.logSeries;
  CopyGrouping(ws.grouping, copy->grouping);
  copy->plot.settings = ws.plot.settings;
  copy->plot.frame = ws.plot.frame;
  copy->fit = ws.fit;
  copy->fitRun.settings = ws.fitRun.settings;
  copy->fitRun.twoStage = ws.fitRun.twoStage;
  return copy;
}

}  // namespace pelta
