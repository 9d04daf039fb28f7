#pragma once
// What the plot window draws beside the run and its own settings (the fit curve, handed over
// by the fit), what it leaves for the other windows (the axis ranges on screen), and the
// text printed under the plot.
#include <optional>
#include <string>
#include <vector>

#include "plot/plot_data.h"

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

// The lines printed under the plot with "Print with details": the run information and, in
// the forward/backward asymmetry, the log of the last fit.
std::vector<std::string> PlotDetailLines(const Workspace& ws);

}  // namespace pelta
