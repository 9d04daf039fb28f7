/*
 * Gives each plot mode its own axis limits. When the mode in the settings changes, the record's
 * limits are stored under the mode left, and those stored for the new mode are loaded into the
 * record. `LimitsOf` and `SetLimits` copy the eight axis fields between the record and
 * `AxisLimits`.
 */
#include "plot/plot_state.h"

namespace pelta {

namespace {

AxisLimits LimitsOf(const PlotSettings& s) {
  return {s.AutoscaleXY, s.AutoscaleY, s.Xmin, s.Xmax, s.Xtick, s.Ymin, s.Ymax, s.Ytick};
}

void SetLimits(PlotSettings& s, const AxisLimits& a) {
  s.AutoscaleXY = a.AutoscaleXY;
  s.AutoscaleY = a.AutoscaleY;
  s.Xmin = a.Xmin;
  s.Xmax = a.Xmax;
  s.Xtick = a.Xtick;
  s.Ymin = a.Ymin;
  s.Ymax = a.Ymax;
  s.Ytick = a.Ytick;
}

}  // namespace

bool KeepAxesPerMode(PlotState& state) {
  PlotSettings& s = state.settings;
  const int mode = s.Mode;
  const int count = static_cast<int>(state.modeAxes.size());
  if (mode < 0 || mode >= count) return false;
  // On the first call, or after `axesMode` went out of range, the current mode is adopted and
  // nothing is stored.
  if (state.axesMode < 0 || state.axesMode >= count) state.axesMode = mode;
  if (state.axesMode == mode) return false;
  state.modeAxes[static_cast<std::size_t>(state.axesMode)] = LimitsOf(s);
  const std::optional<AxisLimits>& kept = state.modeAxes[static_cast<std::size_t>(mode)];
  if (kept) {
    SetLimits(s, *kept);
  } else {
    // A mode seen for the first time starts autoscaled; its fields keep the numbers shown.
    s.AutoscaleXY = true;
    s.AutoscaleY = false;
  }
  state.axesMode = mode;
  return true;
}

}  // namespace pelta
