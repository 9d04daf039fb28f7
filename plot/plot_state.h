#pragma once
// The plot's process-wide state: the settings record, the rotating frame, the overlays in
// use and the x range that limits the data export.
#include "plot/plot_data.h"
#include "plot/plot_settings.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace pelta {

struct XRange {
  double from = 0, to = 0;
};

// The axis choices of one plot mode: the autoscale boxes and the six axis fields.
struct AxisLimits {
  bool AutoscaleXY = true, AutoscaleY = false;
  float Xmin = 0, Xmax = 0, Xtick = 0, Ymin = 0, Ymax = 0, Ytick = 0;
};

struct PlotState {
  PlotSettings settings;
  RotatingFrameSettings frame;
  int overlayCount = 0;                    // PlotSeries 1..overlayCount hold stored overlays
  std::vector<std::string> overlayLabels;  // legend entry of each stored overlay
  std::optional<XRange> xRange;            // display units; unset: the whole axis
  // Each plot mode keeps its own axes: a time range means nothing on a field axis. The
  // settings record holds those of `axesMode`; the others wait here.
  std::array<std::optional<AxisLimits>, 7> modeAxes;
  int axesMode = -1;  // the mode whose axes the record holds; -1: the record's own mode
};

// After the plot mode may have changed: the axes of the mode left are kept, and those the
// new mode had are taken back (autoscaled when it has none yet). True when the mode changed.
bool KeepAxesPerMode(PlotState& state);

}  // namespace pelta
