#pragma once
// The plot's process-wide state: the settings record, the rotating frame, the overlays in
// use and the x range that limits the data export.
#include "plot/plot_data.h"
#include "plot/plot_settings.h"

#include <optional>
#include <string>
#include <vector>

namespace pelta {

struct XRange {
  double from = 0, to = 0;
};

struct PlotState {
  PlotSettings settings;
  RotatingFrameSettings frame;
  int overlayCount = 0;                    // PlotSeries 1..overlayCount hold stored overlays
  std::vector<std::string> overlayLabels;  // legend entry of each stored overlay
  std::optional<XRange> xRange;            // display units; unset: the whole axis
};

}  // namespace pelta
