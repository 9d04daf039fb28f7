#pragma once
// Preparation of what the plot window draws: the displayed series of every plot mode and
// data-group choice, the rotating reference frame with its smoothing, the panel grid of
// "All groups", the x units and the titles. No drawing happens here.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/run_record.h"
#include "grouping/grouping_pass.h"
#include "grouping/grouping_state.h"
#include "plot/plot_settings.h"

namespace pelta {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr float kMHzToGaussSingle = 73.78211f;  // 1/0.01355342 in single precision

// Rotating reference frame: process-wide, shown in "Plot Parameters", not saved.
struct RotatingFrameSettings {
  bool On = false;
  double Value = 120;  // frame frequency, in gauss or MHz
  bool ValueInGauss = true;
  double PhaseDeg = 0;
  double SmoothingUs = 0;

  double omega() const;  // angular frequency, rad/µs
  double phase() const;  // rad
  RotatingFrame frame() const;
};

// Switching the frame on: the value is converted to MHz, and the smoothing is preset to
// one period of the difference frequency seen by a muon at `runFieldG`.
struct FramePreset {
  double valueMHz;
  double smoothingUs;
  std::string smoothingText;  // "%6.4f"
};
FramePreset PresetFrameOn(const RotatingFrameSettings& frame, double runFieldG);

// The data a fit curve or a spectrum was made from: the run (or runs) and the grouping.
// A drawing made for other data is not shown over these.
struct PlotDataStamp {
  std::string run;       // the run file, the run list and the runs fitted together
  std::string grouping;  // the groups, their members and the forward/backward pair
  bool operator==(const PlotDataStamp&) const = default;
};

// Fit results the preparation can use; empty until a fit exists.
struct PlotFitInputs {
  // Fitted normalisation N0 and background of group g (counts per raw bin); nullopt when
  // the current fit has none for that group.
  std::function<std::optional<std::pair<double, double>>(int group)> normalisation;
  // Fit curve at time t (µs) for a group, or for the forward/backward asymmetry in
  // percent (group 0). Empty when no fit curve is shown.
  std::function<double(int group, double t)> curve;
  // What the curve was made for: the data and the fit mode (with its group).
  PlotDataStamp madeFor;
  int fitMode = -1, fitGroup = 0;
  // The curve is drawn over the time range the model was fitted on (µs) when set; the
  // model beyond it (a Kubo-Toyabe table ends there) is not the fitted one.
  std::optional<std::pair<double, double>> range;
};

// A Fourier or maximum-entropy spectrum handed to the plot; the spectra modules fill it.
struct PlotSpectrum {
  SeriesData series;  // x in MHz
  std::string title;
  bool fieldAxis = false;        // x drawn in gauss
  bool correlationAxis = false;  // hyperfine frequency
  // The x range an autoscaled plot shows (display units): the shift range around the
  // diamagnetic line when "Plot range from shift" is on; unset: the whole spectrum.
  std::optional<std::pair<double, double>> plotRange;
};
// group 0: the forward/backward asymmetry; otherwise that single group.
using PlotSpectrumSource = std::function<std::optional<PlotSpectrum>(int group)>;

struct PlotInputs {
  PlotSettings* settings = nullptr;   // titles and point count are written back
  GroupingState* grouping = nullptr;  // npts may be cut by the asymmetry point range
  const PeltaRun* run = nullptr;
  double rawBinUs = 0;  // Δt of the run
  RotatingFrameSettings frame;
  PlotFitInputs fit;
  PlotSpectrumSource spectrum;  // empty: frequency modes are not available
  // The maximum-entropy spectrum (x in display units) drawn instead of the mode's series
  // while its window shows one; null otherwise.
  const PlotSpectrum* maxentSpectrum = nullptr;
  std::string runCaption;  // names the run in the title and the overlay legend
  // Legend labels of the stored overlays (index = overlay slot); kept beside PlotSeries.
  std::vector<std::string>* overlayLabels = nullptr;
};

// One series to draw in a panel.
struct PlotCurve {
  int overlay = 0;  // slot in PlotSeries
  int group = 0;
  std::string label;                   // legend entry
  std::vector<double> x, y, err, fit;  // x in display units
};

struct PlotPanel {
  int group = 0;  // 0 for the forward/backward views
  std::string title;
  double xFactor = 1, xOffset = 0;  // drawn x = x·factor + offset
  std::vector<PlotCurve> curves;
};

struct PreparedPlot {
  std::string title, xTitle, yTitle;
  std::string runCaption;  // the run the plot shows, beside the title
  bool legend = false;     // the curves of a panel are told apart by their labels
  int rows = 1, cols = 1;
  std::vector<PlotPanel> panels;
  bool showErrors = true;
  bool forceAutoscale = false;  // "Freq plot" always autoscales
  // The x range of an autoscaled plot when it is not that of the points (display units).
  std::optional<std::pair<double, double>> autoXRange;
  std::string fitLabel;  // legend entry of the fit curve: the range it is drawn over
  std::string unavailable;      // why nothing can be drawn, or empty
  // Curves of an earlier preparation, kept so that a redraw reuses their storage.
  std::vector<PlotCurve> spare;
};

// Rows and columns of the "All groups" panel grid for n groups.
struct PanelGrid {
  int rows, cols;
};
PanelGrid PanelGridFor(int groups);

// The displayed series of the asymmetry in percent, rotating frame and smoothing applied;
// the point range of the asymmetry is cut first.
SeriesData PlotAsymmetrySeries(GroupingState& gs, const PeltaRun& run,
                               const RotatingFrameSettings& frame);
// The same into `out`, whose storage is reused from one redraw to the next.
void PlotAsymmetrySeries(GroupingState& gs, const PeltaRun& run, const RotatingFrameSettings& frame,
                         SeriesData& out);
// A single group's series in mode pmRaw, pmLog or pmAsym; lifetime in ns.
SeriesData PlotGroupSeries(const GroupingState& gs, int group, int mode, double lifetimeNs,
                           const RotatingFrameSettings& frame, const PlotFitInputs& fit);
void PlotGroupSeries(const GroupingState& gs, int group, int mode, double lifetimeNs,
                     const RotatingFrameSettings& frame, const PlotFitInputs& fit, SeriesData& out);

// Running mean over a time window of the series: a point of spacing Δ takes the points whose
// centres lie within h·Δ of its own, h = trunc(s/Δ) div 2, so the window is s long whatever
// the binning (for evenly bunched points, the 2h+1 points around it). Values and errors are
// the means over the window; points whose window reaches past either end get the value 0.
// x in µs, ascending.
void SmoothSeries(std::span<const float> x, std::span<float> y, std::span<float> err,
                  double smoothingUs);

// Factor and offset from µs to the chosen x units for a group's series.
struct XUnit {
  double factor, offset;
  std::string title;
};
XUnit TimeXUnit(int xunits, double rawBinUs, std::int32_t grpt0);
std::string YTitleFor(int mode, bool frameOn);

// The whole preparation: series into PlotSeries (0 the current plot, overlays after it),
// titles into the settings record, panels for drawing. `overlayCount` is the number of
// stored overlays and is updated when "Overlay" stores a new one.
PreparedPlot PreparePlot(PlotInputs& in, int& overlayCount);
// The same into `out`, reusing the storage of what it held before.
void PreparePlot(PlotInputs& in, int& overlayCount, PreparedPlot& out);

}  // namespace pelta
