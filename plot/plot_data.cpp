/*
 * Turns the grouping state and plot settings into the panels and curves the plot draws.
 * PreparePlot chooses by mode among a maximum-entropy or frequency spectrum, the forward-backward
 * asymmetry, a forward/backward overlay, or one series per group. The current series goes into
 * gs.PlotSeries[0] and overlays into the following slots, and AddCurves splits each series into
 * panel curves. The previous PreparedPlot's curves are recycled through its spare list so their
 * buffers are reused. At the end the titles and point count are written back into the settings.
 */
#include "plot/plot_data.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/errors.h"
#include "core/format.h"
#include "core/text.h"

namespace pelta {

namespace {

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

double RotatingFrameSettings::omega() const {
  // A value in gauss is converted to MHz with kMuonGyromagnetic; multiplying by 2π gives an
  // angular frequency in rad/µs.
  const double mhz = ValueInGauss ? Value * kMuonGyromagnetic : Value;
  return mhz * kTwoPi;
}

double RotatingFrameSettings::phase() const { return PhaseDeg * kDegreesToRadians; }

RotatingFrame RotatingFrameSettings::frame() const {
  RotatingFrame f;
  f.on = On;
  f.omega = omega();
  f.phase = phase();
  return f;
}

FramePreset PresetFrameOn(const RotatingFrameSettings& frame, double runFieldG) {
  FramePreset p;
  p.valueMHz = frame.ValueInGauss ? frame.Value * kMuonGyromagnetic : frame.Value;
  // The smoothing width is one period of the summed frequency, 1/(frame MHz + gyromagnetic × run
  // field). For example, a 10 MHz frame at zero field gives 0.1 µs, shown as "0.1000".
  p.smoothingUs = 1.0 / (p.valueMHz + kMuonGyromagnetic * runFieldG);
  p.smoothingText = Format("%6.4f", p.smoothingUs);
  return p;
}

PanelGrid PanelGridFor(int n) {
  // Up to three panels go in one row; n of zero or less still gets one column. Five groups give
  // 2×3, ten give 4×3, and more than 32 give 5×8.
  if (n <= 3) return {1, std::max(n, 1)};
  if (n == 4) return {2, 2};
  if (n <= 6) return {2, 3};
  if (n <= 8) return {2, 4};
  if (n <= 12) return {4, 3};
  if (n <= 16) return {4, 4};
  if (n <= 24) return {4, 6};
  if (n <= 32) return {4, 8};
  return {5, 8};
}

namespace {

// Spacing of the points around point k of an ascending series.
double PointSpacing(std::span<const float> x, std::size_t k) {
  const std::size_t n = x.size();
  if (n < 2) return 0;
  // The mean spacing over both neighbours, or the one-sided difference at either end. For x = 0,
  // 0.1, 0.3, the spacing at k = 1 is (0.3 - 0)/2 = 0.15.
  const std::size_t lo = k == 0 ? 0 : k - 1, hi = k + 1 == n ? k : k + 1;
  return (static_cast<double>(x[hi]) - x[lo]) / static_cast<double>(hi - lo);
}

}  // namespace

void SmoothSeries(std::span<const float> x, std::span<float> y, std::span<float> err,
                  double smoothingUs) {
  const std::size_t n = std::min({x.size(), y.size(), err.size()});
  // A width that is zero, negative or NaN, or fewer than two points, leaves the data unchanged. n
  // is the length of the shortest of the three spans.
  if (!(smoothingUs > 0) || n < 2) return;
  // Prefix sums make every window O(1) once its ends are found, so long series stay cheap
  // to smooth; the buffers are kept from one redraw to the next.
  thread_local std::vector<double> sy, se, outY, outE;
  // sy[k] holds the sum of the first k values, so the window lo..hi-1 sums to sy[hi] - sy[lo].
  sy.assign(n + 1, 0.0);
  se.assign(n + 1, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    sy[k + 1] = sy[k] + y[k];
    se[k + 1] = se[k] + err[k];
  }
  // Points skipped below keep their original values from these copies.
  outY.assign(y.begin(), y.begin() + static_cast<long>(n));
  outE.assign(err.begin(), err.begin() + static_cast<long>(n));
  const auto first = x.begin(), last = x.begin() + static_cast<long>(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double spacing = PointSpacing(x.first(n), k);
    if (!(spacing > 0)) continue;
    // The spacing comes from float centres: a whole number of points must not truncate
    // to one less (the tolerance is 0.1 %).
    const long h = static_cast<long>(std::trunc(smoothingUs / spacing * (1 + 1e-3))) / 2;
    if (h <= 0) continue;
    // Centres are floats: a tenth of a spacing absorbs their rounding.
    const double reach = static_cast<double>(h) * spacing, slack = 0.1 * spacing;
    const double from = x[k] - reach, to = x[k] + reach;
    // The binary searches need x in ascending order; indices lo..hi-1 are the points within reach.
    const std::size_t lo = static_cast<std::size_t>(
        std::lower_bound(first, last, static_cast<float>(from - slack)) - first);
    const std::size_t hi = static_cast<std::size_t>(
        std::upper_bound(first, last, static_cast<float>(to + slack)) - first);
    const double count = static_cast<double>(hi - lo);
    // A window that would run past either end of the series sets the smoothed value to 0, while
    // the error is still averaged over the points the window covers.
    const bool nearEnd = from < x[0] - slack || to > x[n - 1] + slack;
    outY[k] = nearEnd ? 0.0 : (sy[hi] - sy[lo]) / count;
    outE[k] = (se[hi] - se[lo]) / count;
  }
  // Results are written back only after every window is done, narrowed to float.
  for (std::size_t k = 0; k < n; ++k) {
    y[k] = static_cast<float>(outY[k]);
    err[k] = static_cast<float>(outE[k]);
  }
}

void PlotAsymmetrySeries(GroupingState& gs, const PeltaRun& run, const RotatingFrameSettings& frame,
                         SeriesData& s) {
  // The asymmetry cut is applied to the grouping before the series is built; smoothing runs only
  // when the rotating frame is on.
  ApplyAsymmetryCut(gs);
  FBAsymmetrySeries(gs, run, frame.frame(), s);
  if (frame.On) SmoothSeries(s.x, s.y, s.err, frame.SmoothingUs);
}

SeriesData PlotAsymmetrySeries(GroupingState& gs, const PeltaRun& run,
                               const RotatingFrameSettings& frame) {
  SeriesData s;
  PlotAsymmetrySeries(gs, run, frame, s);
  return s;
}

SeriesData PlotGroupSeries(const GroupingState& gs, int group, int mode, double lifetimeNs,
                           const RotatingFrameSettings& frame, const PlotFitInputs& fit) {
  SeriesData s;
  PlotGroupSeries(gs, group, mode, lifetimeNs, frame, fit, s);
  return s;
}

void PlotGroupSeries(const GroupingState& gs, int group, int mode, double lifetimeNs,
                     const RotatingFrameSettings& frame, const PlotFitInputs& fit,
                     SeriesData& out) {
  GroupFit groupFit;
  // Only asymmetry mode with the rotating frame on asks for the group's fitted N0 and background;
  // in every other case groupFit keeps its defaults.
  if (mode == pmAsym && frame.On && fit.normalisation) {
    if (auto n0bg = fit.normalisation(group)) {
      groupFit.N0 = n0bg->first;
      groupFit.BG = n0bg->second;
    }
  }
  // pmRaw and pmLog map to their own group modes; every other mode value is plotted as gpAsym.
  const GroupPlotMode m = mode == pmRaw ? gpRaw : mode == pmLog ? gpLog : gpAsym;
  out.clear();
  GroupSeries(gs, group, m, lifetimeNs, frame.frame(), groupFit, out);
}

XUnit TimeXUnit(int xunits, double rawBinUs, std::int32_t grpt0) {
  switch (xunits) {
    case xuNanoseconds:
      return {1000, 0, "Time in nanoseconds"};
    case xuRawBin:
      // Raw bins use the factor 1/bin width to turn µs into bins, and the group's t0 is added as
      // an offset. With a 0.01 µs bin and t0 = 100, x = 0.5 µs becomes bin 150. A bin width of
      // zero or less falls back to a factor of 1.
      return {rawBinUs > 0 ? 1 / rawBinUs : 1, static_cast<double>(grpt0), "Raw bin number"};
    default:
      return {1, 0, "Time in microseconds"};
  }
}

std::string YTitleFor(int mode, bool frameOn) {
  switch (mode) {
    case pmRaw:
      return "Count";
    case pmLog:
      return "Log Count";
    case pmAsym:
      return frameOn ? "% Asymmetry" : "Norm Count";
    case pmFBAsym:
      return "% Asymmetry";
    case pmFBOverlay:
      return "Norm Count";
    default:
      return "Spectral Intensity";
  }
}

namespace {

// Fit values for a series, when a fit curve is shown.
void AddFit(SeriesData& s, const PlotFitInputs& fit, int curveGroup) {
  if (!fit.curve) return;
  s.fit.resize(s.x.size());
  for (std::size_t i = 0; i < s.x.size(); ++i) {
    const double t = s.x[i];
    const bool inRange =
        !fit.range || (t >= fit.range->first - 1e-6 && t <= fit.range->second + 1e-6);
    // NaN marks points outside the fit range, which is widened by 1e-6 on each side.
    s.fit[i] = inRange ? static_cast<float>(fit.curve(curveGroup, t)) : std::nanf("");
  }
}

// Splits one stored series into a curve per panel, by the group of each point, in one pass.
// With a single panel every point belongs to it.
void AddCurves(std::vector<PlotPanel>& panels, const SeriesData& s, int overlay,
               const std::string& label, std::vector<PlotCurve>& spare) {
  // Maps a group number to a panel index; -1 drops that group's points. Groups outside 0..255 get
  // no entry.
  std::array<int, 256> panelOfGroup;
  panelOfGroup.fill(-1);
  for (std::size_t p = 0; p < panels.size(); ++p) {
    PlotCurve c;
    // Curves from the previous plot are reused with their arrays cleared, which keeps their
    // capacity.
    if (!spare.empty()) {
      c = std::move(spare.back());
      spare.pop_back();
      c.x.clear();
      c.y.clear();
      c.err.clear();
      c.fit.clear();
    }
    c.overlay = overlay;
    c.group = panels[p].group;
    c.label = label;
    // Each panel gets exactly one new curve at back(), which the code below fills.
    panels[p].curves.push_back(std::move(c));
    if (panels[p].group >= 0 && panels[p].group < 256)
      panelOfGroup[panels[p].group] = static_cast<int>(p);
  }
  const bool withFit = !s.fit.empty();
  const std::size_t n = s.x.size();
  // One panel takes a whole series of one group; of a series made in "All groups" (an
  // overlay) it takes the points of its own group, so that x keeps running forwards.
  const bool oneGroup =
      std::all_of(s.group.begin(), s.group.end(), [&](std::uint8_t g) { return g == s.group[0]; });
  // A single panel showing a mixed-group series keeps only one group's points: its own group, or
  // the first point's group when the panel's group is not positive.
  if (panels.size() == 1 && !oneGroup) {
    const int own = panels[0].group > 0 ? panels[0].group : s.group[0];
    panelOfGroup.fill(-1);
    panelOfGroup[static_cast<std::size_t>(own)] = 0;
  }
  // One panel with one group: the whole series is copied, with x rescaled.
  if (panels.size() == 1 && oneGroup) {
    PlotCurve& c = panels[0].curves.back();
    c.x.resize(n);
    c.y.assign(s.y.begin(), s.y.end());
    c.err.assign(s.err.begin(), s.err.end());
    if (withFit) c.fit.assign(s.fit.begin(), s.fit.end());
    const double factor = panels[0].xFactor, offset = panels[0].xOffset;
    for (std::size_t i = 0; i < n; ++i) c.x[i] = s.x[i] * factor + offset;
    return;
  }
  // Count first so that every curve is allocated once.
  std::vector<std::size_t> counts(panels.size(), 0);
  for (std::size_t i = 0; i < n; ++i)
    if (const int p = panelOfGroup[s.group[i]]; p >= 0) ++counts[static_cast<std::size_t>(p)];
  for (std::size_t p = 0; p < panels.size(); ++p) {
    PlotCurve& c = panels[p].curves.back();
    c.x.reserve(counts[p]);
    c.y.reserve(counts[p]);
    c.err.reserve(counts[p]);
    if (withFit) c.fit.reserve(counts[p]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const int p = panelOfGroup[s.group[i]];
    if (p < 0) continue;
    PlotPanel& panel = panels[static_cast<std::size_t>(p)];
    PlotCurve& c = panel.curves.back();
    c.x.push_back(s.x[i] * panel.xFactor + panel.xOffset);
    c.y.push_back(s.y[i]);
    c.err.push_back(s.err[i]);
    if (withFit) c.fit.push_back(s.fit[i]);
  }
}

bool SameSeries(const SeriesData& a, const SeriesData& b) {
  return a.x == b.x && a.y == b.y && a.err == b.err && a.group == b.group;
}

// "Overlay": a series that differs from the last stored one becomes the next overlay.
// Returns true when it was stored.
bool StoreOverlay(GroupingState& gs, int& overlayCount) {
  auto& series = gs.PlotSeries;
  // A series equal to the last stored overlay is not stored again. Nothing is stored once
  // kMaxOverlays slots are used. Otherwise slot 0 is copied into the next slot.
  if (overlayCount > 0 && SameSeries(series[0], series[overlayCount])) return false;
  if (overlayCount >= kMaxOverlays) return false;
  ++overlayCount;
  series[overlayCount] = series[0];
  return true;
}

// The legend names a series by its run; without a run caption by its place.
std::string SeriesLabel(const std::string& runCaption, int overlay) {
  if (!runCaption.empty()) return runCaption;
  return overlay == 0 ? "Current" : "Overlay " + std::to_string(overlay);
}

std::string GroupTitle(const groupingblock& b, int g) { return Trim(b.grpname.at(g)); }

// A red/green run shows one of four combinations of its two sets: the titles say which.
std::string RedGreenSuffix(const GroupingState& gs, const PeltaRun* run) {
  if (!run || !run->info.rgmode) return "";
  return ", " + RedGreenViewName(gs.rg.view);
}

}  // namespace

PreparedPlot PreparePlot(PlotInputs& in, int& overlayCount) {
  PreparedPlot out;
  PreparePlot(in, overlayCount, out);
  return out;
}

void PreparePlot(PlotInputs& in, int& overlayCount, PreparedPlot& out) {
  PlotSettings& s = *in.settings;
  GroupingState& gs = *in.grouping;
  const groupingblock& b = gs.block;
  NormalisePlotSettings(s);
  {
    // The old panels' curves move into the spare list before out is reset, so AddCurves can reuse
    // them.
    std::vector<PlotCurve> spare = std::move(out.spare);
    for (PlotPanel& panel : out.panels)
      for (PlotCurve& c : panel.curves) spare.push_back(std::move(c));
    out = PreparedPlot{};
    out.spare = std::move(spare);
  }
  const int mode = s.Mode;
  const bool frameOn = in.frame.On;
  out.runCaption = in.runCaption;
  out.showErrors = s.Errors && mode != pmLog;
  // ngroups is clamped to 1..kMaxGroups, so an empty or oversized grouping still gives at least
  // one group.
  const int ngroups = std::clamp<int>(b.ngroups, 1, kMaxGroups);

  if (in.maxentSpectrum) {
    const PlotSpectrum& spectrum = *in.maxentSpectrum;
    out.forceAutoscale = true;
    gs.PlotSeries[0] = spectrum.series;
    out.title = spectrum.title;
    out.xTitle = spectrum.correlationAxis ? "Hyperfine Frequency (MHz)"
                 : spectrum.fieldAxis     ? "Internal Field (G)"
                                          : "Frequency (MHz)";
    out.yTitle = "Spectral Intensity";
    PlotPanel panel;
    panel.title = out.title;
    out.panels.push_back(std::move(panel));
  } else if (mode == pmFreq || mode == pmFBFreq) {
    // "Freq plot" always autoscales; "FB freq" keeps the axes the user sets.
    if (mode == pmFreq) {
      out.forceAutoscale = true;
      s.AutoscaleXY = true;
    }
    // "FB freq" always asks for spectrum group 0; "Freq plot" asks for the selected group.
    const int group = mode == pmFBFreq ? 0 : EffectiveSelectedGroup(s, ngroups);
    std::optional<PlotSpectrum> spectrum;
    if (in.spectrum) spectrum = in.spectrum(group);
    if (!spectrum) {
      // Returning here leaves out with only unavailable set and no panels, and the settings'
      // titles and point count are not updated.
      out.unavailable = "Frequency spectra are not available in this version";
      return;
    }
    gs.PlotSeries[0] = spectrum->series;
    out.title = spectrum->title;
    out.xTitle = spectrum->fieldAxis         ? "Field in G"
                 : spectrum->correlationAxis ? "Hyperfine Frequency in MHz"
                                             : "Frequency in MHz";
    out.yTitle = YTitleFor(mode, frameOn);
    PlotPanel panel;
    panel.group = group;
    panel.title = out.title;
    panel.xFactor = spectrum->fieldAxis ? kMHzToGaussSingle : 1.0;
    out.panels.push_back(std::move(panel));
    out.autoXRange = spectrum->plotRange;
  } else if (s.DataGroup == dgFBGroup) {
    const int fwd = b.forward, bwd = b.backward;
    const XUnit unit = TimeXUnit(s.XUnits, in.rawBinUs, b.grpt0.at(fwd));
    out.xTitle = unit.title;
    out.yTitle = YTitleFor(mode, frameOn);
    PlotPanel panel;
    panel.xFactor = unit.factor;
    panel.xOffset = unit.offset;
    if (mode == pmFBOverlay) {
      // Two series in one panel: the forward group, and the backward group as an overlay.
      s.Overlay = false;
      // "FB overlay" uses slots 0 and 1 itself, so user overlays are switched off and their count
      // is reset.
      overlayCount = 0;
      const XUnit unitB = TimeXUnit(s.XUnits, in.rawBinUs, b.grpt0.at(bwd));
      gs.PlotSeries[0] = PlotGroupSeries(gs, fwd, pmAsym, s.Lifetime, in.frame, in.fit);
      AddFit(gs.PlotSeries[0], in.fit, fwd);
      gs.PlotSeries[1] = PlotGroupSeries(gs, bwd, pmAsym, s.Lifetime, in.frame, in.fit);
      AddFit(gs.PlotSeries[1], in.fit, bwd);
      out.title = "F,B Overlay" + RedGreenSuffix(gs, in.run);
      panel.group = fwd;
      out.panels.push_back(std::move(panel));
      AddCurves(out.panels, gs.PlotSeries[0], 0, "Forward: " + GroupTitle(b, fwd), out.spare);
      // The backward group keeps its own raw-bin offset.
      out.panels[0].xOffset = unitB.offset;
      AddCurves(out.panels, gs.PlotSeries[1], 1, "Backward: " + GroupTitle(b, bwd), out.spare);
      out.legend = true;
      // Both curves are already built, so this only restores the forward group's offset on the
      // panel.
      out.panels[0].xOffset = unit.offset;
      out.panels[0].title = out.title;
    } else {
      PlotAsymmetrySeries(gs, *in.run, in.frame, gs.PlotSeries[0]);
      AddFit(gs.PlotSeries[0], in.fit, 0);
      out.title = "F-B Asymmetry" + RedGreenSuffix(gs, in.run);
      panel.group = fwd;
      panel.title = out.title;
      out.panels.push_back(std::move(panel));
    }
  } else {
    std::vector<int> groups;
    if (s.DataGroup == dgSelectedGroup) {
      groups.push_back(EffectiveSelectedGroup(s, ngroups));
    } else {
      for (int g = 1; g <= ngroups; ++g) groups.push_back(g);
      const PanelGrid grid = PanelGridFor(ngroups);
      out.rows = grid.rows;
      out.cols = grid.cols;
    }
    SeriesData& current = gs.PlotSeries[0];
    // Every group's series is appended into slot 0. The per-point group lets AddCurves split it
    // back into panels.
    current.clear();
    SeriesData part;
    for (int g : groups) {
      PlotGroupSeries(gs, g, mode, s.Lifetime, in.frame, in.fit, part);
      AddFit(part, in.fit, g);
      auto append = [](auto& into, const auto& from) {
        into.insert(into.end(), from.begin(), from.end());
      };
      append(current.x, part.x);
      append(current.y, part.y);
      append(current.err, part.err);
      append(current.fit, part.fit);
      append(current.group, part.group);
    }
    // Only the axis title is used here, so a t0 of 0 is enough.
    out.xTitle = TimeXUnit(s.XUnits, in.rawBinUs, 0).title;
    out.yTitle = YTitleFor(mode, frameOn);
    for (int g : groups) {
      const XUnit unit = TimeXUnit(s.XUnits, in.rawBinUs, b.grpt0.at(g));
      PlotPanel panel;
      panel.group = g;
      panel.title = GroupTitle(b, g);
      if (mode == pmAsym) panel.title += " (Decay Corrected Count)";
      panel.title += RedGreenSuffix(gs, in.run);
      panel.xFactor = unit.factor;
      panel.xOffset = unit.offset;
      out.panels.push_back(std::move(panel));
    }
    out.title = s.DataGroup == dgSelectedGroup ? out.panels.front().title : "All groups";
  }

  // Overlays (not with "FB overlay", whose second series is its own overlay).
  if (mode != pmFBOverlay) {
    std::vector<std::string> noLabels;
    std::vector<std::string>& labels = in.overlayLabels ? *in.overlayLabels : noLabels;
    // Sized so every slot 0..kMaxOverlays has a label. Without a vector from the caller, the
    // labels are local and lost after the call.
    labels.resize(kMaxOverlays + 1);
    if (s.Overlay) {
      if (StoreOverlay(gs, overlayCount))
        labels[static_cast<std::size_t>(overlayCount)] = SeriesLabel(in.runCaption, overlayCount);
    } else {
      // Turning overlays off forgets the stored overlays.
      overlayCount = 0;
    }
    for (int o = 1; o <= overlayCount; ++o) {
      const std::string& label = labels[static_cast<std::size_t>(o)];
      AddCurves(out.panels, gs.PlotSeries[o], o, label.empty() ? SeriesLabel({}, o) : label,
                out.spare);
    }
    // When the current series equals the newest overlay, it is drawn only once, as that overlay.
    const bool currentStored =
        overlayCount > 0 && SameSeries(gs.PlotSeries[0], gs.PlotSeries[overlayCount]);
    if (!currentStored)
      AddCurves(out.panels, gs.PlotSeries[0], 0, SeriesLabel(in.runCaption, 0), out.spare);
    out.legend = overlayCount > 0;
  }

  // The fit label appears only when slot 0 actually received fit values.
  if (in.fit.curve && !gs.PlotSeries[0].fit.empty()) {
    out.fitLabel = in.fit.range ? Format("Fit, drawn over the fit range %.4g to %.4g µs",
                                         in.fit.range->first, in.fit.range->second)
                                : "Fit";
    out.legend = true;
  }
  s.Title = out.title.substr(0, kPlotTitleLength);
  s.XTitle = out.xTitle;
  s.YTitle = out.yTitle;
  // The point count is that of slot 0, which in "All groups" covers every group's points.
  s.NumPoints = static_cast<std::int32_t>(gs.PlotSeries[0].x.size());
}

}  // namespace pelta
