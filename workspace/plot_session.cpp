/*
 * Records, for each fit curve, a text stamp of the run and grouping it was drawn from, and later
 * throws away fit and maximum-entropy output whose stamp no longer matches the workspace. It also
 * folds the "Plot Parameters" record into the ranges the window shows and builds the printed
 * detail lines. StampPlotFit must run after the fit curve is put into ws.plotSession.fit, because
 * DropStalePlots compares against the stamp it leaves there. The maximum-entropy output is checked
 * against ws.maxent.madeFor instead.
 */
#include "workspace/plot_session.h"

#include <algorithm>

#include "plot/cursor.h"
#include "workspace/run_view.h"
#include "workspace/workspace.h"

namespace pelta {

// Both parts are plain text, so stamps compare by string equality. Example: groups {1,2} and {3},
// forward 1, backward 2 give the grouping "2 1 2; 1 2; 3".
PlotDataStamp CurrentDataStamp(const Workspace& ws) {
  PlotDataStamp stamp;
  stamp.run = ws.loader.LoadedFileName + "|" + ws.view.header.runList;
  for (std::int32_t r : ws.multiRun.runs) stamp.run += "|" + std::to_string(r);
  const groupingblock& b = ws.grouping.block;
  // Clamping keeps both loops within the group and histogram tables even when a record holds
  // counts out of range; groups and members are counted from 1.
  const int ngroups = std::clamp<int>(b.ngroups, 0, kMaxGroups);
  stamp.grouping = std::to_string(ngroups) + " " + std::to_string(b.forward) + " " +
                   std::to_string(b.backward);
  for (int g = 1; g <= ngroups; ++g) {
    stamp.grouping += ";";
    const int members = std::clamp<int>(b.grpcount.at(g), 0, kMaxHist);
    for (int m = 1; m <= members; ++m) stamp.grouping += " " + std::to_string(int{b.members.at(g).at(m)});
  }
  return stamp;
}

void StampPlotFit(Workspace& ws) {
  PlotFitInputs& fit = ws.plotSession.fit;
  fit.madeFor = CurrentDataStamp(ws);
  fit.fitMode = ws.fit.Fitpar.grp;
  fit.fitGroup = ws.fit.Fitpar.gnum;
  const Tfitpar& fp = ws.fit.Fitpar;
  // The range is taken only when it is not empty; otherwise fit.range keeps what it held.
  if (fp.TimeTo > fp.TimeFrom) fit.range = std::make_pair(fp.TimeFrom, fp.TimeTo);
}

bool DropStalePlots(Workspace& ws) {
  const PlotDataStamp now = CurrentDataStamp(ws);
  bool dropped = false;
  PlotFitInputs& fit = ws.plotSession.fit;
  // In these modes the curve belongs to one group, so a new group number also makes it stale; in
  // other modes gnum is not compared.
  const bool singleGroup = fit.fitMode == fgSelected || fit.fitMode == fgForward ||
                           fit.fitMode == fgBackward;
  if ((fit.curve || fit.normalisation) &&
      (fit.madeFor != now || fit.fitMode != ws.fit.Fitpar.grp ||
       (singleGroup && fit.fitGroup != ws.fit.Fitpar.gnum))) {
    // Resetting to a default record clears the curve, the normalisation and the stamp together.
    fit = PlotFitInputs{};
    dropped = true;
  }
  MaxentState& maxent = ws.maxent;
  // Only the data stamp is compared here, not the fit mode.
  if ((maxent.shown || !maxent.curves.empty()) && maxent.madeFor != now) {
    maxent.shown.reset();
    maxent.curves.clear();
    dropped = true;
  }
  return dropped;
}

void HideMaxentDisplay(Workspace& ws) {
  ws.maxent.shown.reset();
  ws.maxent.curves.clear();
}

void PrepareShownPlotSettings(PlotState& state, bool frequencyModes) {
  PlotSettings& s = state.settings;
  // Out-of-range choices are folded in before NormalisePlotSettings sees them, and the per-mode
  // axes are taken last.
  if (s.DataGroup > dgSelectedGroup) s.DataGroup = dgFBGroup;
  if (s.Polarity != poMinus) s.Polarity = poPlus;
  s.XUnits = std::min<std::uint8_t>(s.XUnits, xuRawBin);
  s.PointStyle = std::min<std::uint8_t>(s.PointStyle, psDotLine);
  if (!frequencyModes && s.Mode == pmFreq) s.Mode = pmAsym;
  if (!frequencyModes && s.Mode == pmFBFreq) s.Mode = pmFBAsym;
  NormalisePlotSettings(s);
  KeepAxesPerMode(state);
}

void PlotSettingsEdited(Workspace& ws, const PlotSettings& before, int ngroups) {
  PlotSettings& s = ws.plot.settings;
  // X is freed when XY autoscale goes from ticked to unticked; Y is freed when either box was
  // ticked before and neither is now.
  const bool freeX = before.AutoscaleXY && !s.AutoscaleXY;
  const bool freeY = (before.AutoscaleXY || before.AutoscaleY) && !s.AutoscaleXY && !s.AutoscaleY;
  // Before any plot has been drawn there is no screen range, so the typed limits stay as they are.
  if (const std::optional<PlotScreenRange>& screen = ws.plotSession.screen; screen) {
    if (freeX) {
      s.Xmin = static_cast<float>(screen->xFrom);
      s.Xmax = static_cast<float>(screen->xTo);
    }
    if (freeY) {
      s.Ymin = static_cast<float>(screen->yFrom);
      s.Ymax = static_cast<float>(screen->yTo);
    }
  }
  s.SelectedGroup = static_cast<std::uint8_t>(EffectiveSelectedGroup(s, ngroups));
  if (s.Mode != before.Mode || s.DataGroup != before.DataGroup) HideMaxentDisplay(ws);
}

std::vector<std::string> PlotDetailLines(const Workspace& ws) {
  std::vector<std::string> lines = RunInformationLines(ws);
  lines.push_back("");
  lines.push_back("");
  // The fit log is added only in the forward/backward asymmetry mode and only when a log exists;
  // the two blank lines are always added.
  if (!ws.fitRun.log.empty() && ws.plot.settings.Mode == pmFBAsym)
    for (const std::string& l : FitLogLinesForPrint(ws.fitRun.log)) lines.push_back(l);
  return lines;
}

}  // namespace pelta
