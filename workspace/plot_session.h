#pragma once
// What the plot window draws beside the run and its own settings (the fit curve, handed over
// by the fit), what it leaves for the other windows (the axis ranges on screen), the rules by
// which "Plot Parameters" shows and takes its settings, and the text printed under the plot.
#include <optional>
#include <string>
#include <vector>

#include "plot/plot_data.h"
#include "plot/plot_state.h"

namespace pelta {

struct Workspace;

// Axis ranges in display units.
struct PlotScreenRange {
  double xFrom = 0, xTo = 0, yFrom = 0, yTo = 0;
};

struct PlotSession {
  PlotFitInputs fit;  // the curve of the current fit; empty functions: no curve
  // The axis ranges on screen of the cursor's panel, as the plot window last showed them;
  // unset before a plot.
  std::optional<PlotScreenRange> screen;
};

// The run and grouping the workspace holds now.
PlotDataStamp CurrentDataStamp(const Workspace& ws);
// The fit curve just set in ws.plotSession.fit is marked as made for the current data and
// fit mode.
void StampPlotFit(Workspace& ws);
// What the plot would draw over data it was not made for goes: the fit curve of another run,
// grouping or fit mode, and the maximum-entropy spectrum and curves of another run or
// grouping. True when something was dropped.
bool DropStalePlots(Workspace& ws);
// Back to the plot mode's own view: the maximum-entropy spectrum is no longer drawn (the
// MaxEnt window shows it again when its display is chosen).
void HideMaxentDisplay(Workspace& ws);

// "Plot Parameters": the record as the window shows it. A choice a damaged record holds out of
// range is taken as the window shows it (another data group as the F-B group, another
// polarity as Plus, larger units and styles as the last), a frequency mode as its time mode
// while no spectra are offered; then the data-group and polarity rules apply and the plot
// mode's own axes are taken.
void PrepareShownPlotSettings(PlotState& state, bool frequencyModes);

// The user changed the record in "Plot Parameters"; `before` is the record as the window
// showed it. Unticking an autoscale box fixes the axes it freed where the plot shows them (not
// at 0 to 0); the selected group is the one the selector offers among `ngroups`; another plot
// mode or data group hides the maximum-entropy spectrum for the mode's own view.
void PlotSettingsEdited(Workspace& ws, const PlotSettings& before, int ngroups);

// The lines printed under the plot with "Print with details": the run information and, in
// the forward/backward asymmetry, the log of the last fit.
std::vector<std::string> PlotDetailLines(const Workspace& ws);

}  // namespace pelta
