/*
 * Checks how grouped data become plot series and prepared plots: forward-backward asymmetry,
 * per-group values in the raw, log and decay-corrected modes, the rotating frame with its
 * smoothing, the panel grid, titles and units, overlays and fit curves. One heap-allocated
 * GroupingState is reused because its tables are large. Filled rewrites the block settings and the
 * first n points before each test, so every test calls it first. PlotAsymmetrySeries can shorten
 * GroupedData.npts, so no test may rely on the state another test left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "plot/plot_data.h"

using namespace pelta;

namespace {

// One grouping state shared by the tests (its tables are large); each test refills it.
GroupingState& State() {
  // This is allocated once and never freed, so its large tables outlive every test and no
  // destructor runs at exit.
  static auto* gs = new GroupingState();
  return *gs;
}

// n points of width 0.08 µs, every group with counts C = N = base·g, 5 raw bins each.
GroupingState& Filled(int groups, long n, double base = 1000) {
  GroupingState& gs = State();
  gs.block.ngroups = static_cast<std::uint8_t>(groups);
  gs.block.forward = 1;
  gs.block.backward = 2;
  gs.block.Alpha = 1;
  gs.block.kickernoise = false;
  // These are cleared so that background asymmetry, a multirun window or red-green points from an
  // earlier test cannot change the series.
  gs.backgroundAsymmetry.clear();
  gs.multiRunWindowOpen = false;
  gs.rg.view = rgGminusR;
  gs.GroupedData.redGreenPoints = 0;
  // Arrays are indexed from 1. grpt0 of group g is 100 + g, which the raw-bin axis test adds back.
  for (int g = 1; g <= groups; ++g) {
    gs.block.grpname.at(g) = "Grp" + std::to_string(g);
    gs.block.grpt0.at(g) = 100 + g;
  }
  GroupedData& d = gs.GroupedData;
  d.npts = static_cast<std::int32_t>(n);
  // Points past n keep whatever an earlier test wrote, so n must cover every point a test reads.
  for (long k = 1; k <= n; ++k) {
    d.x.at(k) = static_cast<float>(0.04 + 0.08 * (k - 1));
    d.w.at(k) = 0.08f;
    d.nraw.at(k) = 5;
    for (int g = 1; g <= groups; ++g) {
      d.C.at(g, k) = static_cast<float>(base * g);
      d.N.at(g, k) = static_cast<std::int32_t>(base * g);
    }
  }
  // Stored series from earlier tests would otherwise count as overlays or hold stale points.
  for (auto& s : gs.PlotSeries) s.clear();
  return gs;
}

}  // namespace

// This is the run passed to every series call. Its content is never set in this file, so the
// series depend only on the grouping state.
PeltaRun& TestRun() {
  static auto* run = new PeltaRun();
  return *run;
}

TEST(PlotSeries, AsymmetryInPercentWithItsError) {
  // Forward is group 1 and backward is group 2, and each point has C = N = 1000·g.
  GroupingState& gs = Filled(2, 10);
  gs.GroupedData.C.at(1, 3) = 1000;
  gs.GroupedData.N.at(1, 3) = 1000;
  gs.GroupedData.C.at(2, 3) = 800;
  gs.GroupedData.N.at(2, 3) = 800;
  gs.GroupedData.C.at(1, 4) = 0;  // F = 0: A = -1, error max(-10, 1) = 1
  // With α = 1.25 the asymmetry is (F − αB)/(F + αB). Point 3 gives 1000 − 1.25·800 = 0. Point 1
  // gives (1000 − 2500)/3500 ≈ −42.86 %.
  gs.block.Alpha = 1.25f;
  const SeriesData s = PlotAsymmetrySeries(gs, TestRun(), RotatingFrameSettings{});
  ASSERT_EQ(s.x.size(), 10u);
  EXPECT_NEAR(s.y[2], 0.0, 1e-5);  // F = αB
  const double r = 1000.0 / 800;
  // The error adds (N + 1)/N² for each group under the root, scales it by 2αr/(r + α)² with r =
  // F/B = 1.25, and then by 100 for percent.
  const double sigma =
      std::sqrt(1001.0 / 1e6 + 801.0 / 640000) * (2 * 1.25 * r) / ((r + 1.25) * (r + 1.25));
  EXPECT_NEAR(s.err[2], 100 * sigma, 1e-4);
  EXPECT_NEAR(s.y[0], 100 * (1000.0 - 2500) / 3500, 1e-4);
  // F = 0 at point 4 gives −100 % with an error of 100 %.
  EXPECT_FLOAT_EQ(s.y[3], -100);
  EXPECT_FLOAT_EQ(s.err[3], 100);
}

TEST(PlotSeries, AsymmetryPointRangeIsCutOnlyWhenMoreThanHalfStays) {
  GroupingState& gs = Filled(2, 100);
  // A zero count at point 20 would cut the series to 19 points, fewer than half of 100, so all 100
  // points stay.
  gs.GroupedData.N.at(2, 20) = 0;
  EXPECT_EQ(PlotAsymmetrySeries(gs, TestRun(), RotatingFrameSettings{}).x.size(), 100u);
  // A zero at point 90 leaves 89 points, more than half, so the series is cut there and npts
  // itself becomes 89. The next call then sees only 89 points.
  gs.GroupedData.N.at(1, 90) = 0;
  EXPECT_EQ(PlotAsymmetrySeries(gs, TestRun(), RotatingFrameSettings{}).x.size(), 89u);
  EXPECT_EQ(gs.GroupedData.npts, 89);
  EXPECT_EQ(PlotAsymmetrySeries(gs, TestRun(), RotatingFrameSettings{}).x.size(), 89u);
}

TEST(PlotSeries, SingleGroupValuesAndErrorsPerMode) {
  GroupingState& gs = Filled(3, 4);
  GroupedData& d = gs.GroupedData;
  // Group 2 point 1 has 500 counts in C but only 400 in N. Values use C and errors use N, both
  // divided by the 5 raw bins.
  d.C.at(2, 1) = 500;
  d.N.at(2, 1) = 400;  // corrected below raw (dead time, background)
  d.C.at(2, 2) = 0;
  const RotatingFrameSettings off;
  const PlotFitInputs nofit;

  // In raw mode the value is 500/5 = 100 with error √400/5 = 4, and every point carries its group
  // number.
  SeriesData raw = PlotGroupSeries(gs, 2, pmRaw, 2197.03, off, nofit);
  ASSERT_EQ(raw.x.size(), 4u);
  EXPECT_FLOAT_EQ(raw.y[0], 100);
  EXPECT_FLOAT_EQ(raw.err[0], 4);  // √400 / 5
  EXPECT_EQ(raw.group[0], 2);

  // Log mode takes log10 of the per-bin value, which is 2 for 100. A point with C = 0 gets −10,
  // and the errors are 0.
  SeriesData log = PlotGroupSeries(gs, 2, pmLog, 2197.03, off, nofit);
  EXPECT_FLOAT_EQ(log.y[0], 2);
  EXPECT_FLOAT_EQ(log.y[1], -10);
  EXPECT_FLOAT_EQ(log.err[0], 0);

  // Decay-corrected mode multiplies both value and error by exp(t·1000/lifetime), with t = 0.04 µs
  // at point 1. A point with C <= 0 gets value 0 and error 1.
  SeriesData asym = PlotGroupSeries(gs, 2, pmAsym, 2197.03, off, nofit);
  const double growth = std::exp(0.04 * 1000 / 2197.03);
  EXPECT_NEAR(asym.y[0], growth * 100, 1e-3);
  EXPECT_NEAR(asym.err[0], growth * 4, 1e-4);
  EXPECT_FLOAT_EQ(asym.y[1], 0);  // C <= 0
  EXPECT_FLOAT_EQ(asym.err[1], 1);
}

TEST(PlotSeries, RotatingFrameOfAGroupNeedsAFittedNormalisation) {
  GroupingState& gs = Filled(2, 4);
  RotatingFrameSettings frame;
  frame.On = true;
  frame.Value = 1;
  frame.ValueInGauss = false;
  PlotFitInputs fit;
  // The fit gives normalisation 150 and background 10 for each group. At point 2 (t = 0.12, C/nraw
  // = 200) the value is 100·(growth·(200 − 10)/150 − 1), rotated by cos(2π·1·t).
  fit.normalisation = [](int) { return std::make_optional(std::make_pair(150.0, 10.0)); };
  SeriesData s = PlotGroupSeries(gs, 1, pmAsym, 2197.03, frame, fit);
  const double x = 0.12, growth = std::exp(x * 1000 / 2197.03), c = std::cos(2 * M_PI * x);
  EXPECT_NEAR(s.y[1], 100 * (growth * (200 - 10) / 150 - 1) * c, 1e-3);
  // Only the magnitude of the error is checked: |cos|·100·growth·√N/nraw/150.
  EXPECT_NEAR(std::fabs(s.err[1]), std::fabs(c) * 100 * growth * std::sqrt(1000.0) / 5 / 150, 1e-4);

  // A zero normalisation makes the frame fall back to the plain decay-corrected count growth·200,
  // with no cosine applied.
  fit.normalisation = [](int) { return std::make_optional(std::make_pair(0.0, 0.0)); };
  SeriesData plain = PlotGroupSeries(gs, 1, pmAsym, 2197.03, frame, fit);
  EXPECT_NEAR(plain.y[1], growth * 200, 1e-3);
}

TEST(RotatingFrame, AsymmetryIsMultipliedByTwiceTheCosine) {
  GroupingState& gs = Filled(2, 50);
  RotatingFrameSettings frame;
  frame.On = true;
  frame.Value = 2;
  frame.ValueInGauss = false;
  frame.PhaseDeg = 30;
  SeriesData plain = PlotAsymmetrySeries(gs, TestRun(), RotatingFrameSettings{});
  // In the frame each asymmetry point is multiplied by 2cos(2πνt + φ) with ν = 2 and φ = 30°. Its
  // error is multiplied by the absolute value of that factor.
  SeriesData rrf = PlotAsymmetrySeries(gs, TestRun(), frame);
  for (std::size_t i = 0; i < plain.x.size(); ++i) {
    const double c = 2 * std::cos(2 * M_PI * 2 * plain.x[i] + 30 * M_PI / 180);
    EXPECT_NEAR(rrf.y[i], plain.y[i] * c, 1e-4);
    EXPECT_NEAR(rrf.err[i], plain.err[i] * std::fabs(c), 1e-5);
  }
  // With the value in gauss, 100 gives omega = 2π·1.355342, so the frequency scales as
  // 1.355342/100 per gauss.
  frame.ValueInGauss = true;
  frame.Value = 100;
  EXPECT_NEAR(frame.omega(), 2 * M_PI * 1.355342, 1e-9);
}

TEST(RotatingFrame, SmoothingAveragesAndZeroesTheEnds) {
  const std::vector<float> x = {0.008f, 0.024f, 0.04f, 0.056f, 0.072f, 0.088f};  // Δ 0.016 µs
  std::vector<float> y = {1, 2, 3, 4, 5, 6}, e = {1, 1, 1, 1, 1, 3};
  auto y0 = y, e0 = e;
  // The points are 0.016 µs apart, and 0.0319 is below two spacings (0.032).
  SmoothSeries(x, y, e, 0.0319);  // shorter than two points: unchanged
  EXPECT_EQ(y, y0);
  EXPECT_EQ(e, e0);
  // With a half-width of 1, each inner value becomes the mean of itself and one neighbour on each
  // side, for example (1 + 2 + 3)/3 = 2. The first and last values are set to 0.
  SmoothSeries(x, y, e, 0.05);  // trunc(3.125) div 2 = 1
  EXPECT_EQ(y, (std::vector<float>{0, 2, 3, 4, 5, 0}));
  EXPECT_FLOAT_EQ(e[0], 1);
  // Errors are averaged linearly, not in quadrature: (1 + 1 + 3)/3 = 5/3 at index 4. The last
  // error becomes (1 + 3)/2 = 2 from the two points it has.
  EXPECT_FLOAT_EQ(e[4], 5.0f / 3);
  EXPECT_FLOAT_EQ(e[5], 2);
}

// Bunched points (here 50 raw bins of 1 ns): the window is s long in time, not s long in raw
// bins counted as points, which would zero every point of the series.
TEST(RotatingFrame, SmoothingWindowIsATimeSpanOfBunchedPoints) {
  // This gives 200 points of width 0.05 µs, each holding 50 raw bins, with group 1 alternating
  // between 1000 and 1100.
  GroupingState& gs = Filled(2, 200);
  for (long k = 1; k <= 200; ++k) {
    gs.GroupedData.x.at(k) = static_cast<float>(0.025 + 0.05 * (k - 1));
    gs.GroupedData.w.at(k) = 0.05f;
    gs.GroupedData.nraw.at(k) = 50;
    gs.GroupedData.C.at(1, k) = static_cast<float>(1000 + 100 * (k % 2));  // alternating
  }
  RotatingFrameSettings frame;
  frame.On = true;
  frame.Value = 0;  // 2cos(0): values doubled, no precession to blur the check
  frame.ValueInGauss = false;
  frame.SmoothingUs = 0.1;  // two points: h = 1
  const SeriesData s = PlotAsymmetrySeries(gs, TestRun(), frame);
  ASSERT_EQ(s.y.size(), 200u);
  EXPECT_EQ(s.y.front(), 0);
  EXPECT_EQ(s.y.back(), 0);
  const long nonZero = std::count_if(s.y.begin(), s.y.end(), [](float v) { return v != 0; });
  // Only the two end points are zeroed, leaving 198 nonzero points.
  EXPECT_EQ(nonZero, 198);
  // Point 101 (F = 1100) and its two neighbours (F = 1000), B = 2000, doubled by the frame.
  const double odd = 200.0 * -900 / 3100, even = 200.0 * -1000 / 3000;
  EXPECT_NEAR(s.y[100], (odd + 2 * even) / 3, 1e-3);
}

TEST(RotatingFrame, SwitchingOnPresetsTheSmoothing) {
  RotatingFrameSettings frame;  // 120 G
  // The preset converts the default 120 G to 1.2·1.355342 = 1.6264104. The smoothing is
  // 1/(1.6264104 + 1.355342) ≈ 0.33537 µs, shown with four decimals.
  const FramePreset p = PresetFrameOn(frame, 100);
  EXPECT_NEAR(p.valueMHz, 1.6264104, 1e-7);
  EXPECT_NEAR(p.smoothingUs, 1 / (1.6264104 + 1.355342), 1e-9);
  EXPECT_EQ(p.smoothingText, "0.3354");
}

TEST(PanelGrid, LayoutByNumberOfGroups) {
  // Each row is {groups, rows, cols}. For example, 5 groups take 2 rows of 3, and 33 to 40 groups
  // take 5 rows of 8.
  const int expected[][3] = {{1, 1, 1},  {3, 1, 3},  {4, 2, 2},  {5, 2, 3},  {6, 2, 3},  {7, 2, 4},
                             {8, 2, 4},  {9, 4, 3},  {12, 4, 3}, {13, 4, 4}, {16, 4, 4}, {17, 4, 6},
                             {24, 4, 6}, {25, 4, 8}, {32, 4, 8}, {33, 5, 8}, {40, 5, 8}};
  for (const auto& e : expected) {
    const PanelGrid g = PanelGridFor(e[0]);
    EXPECT_EQ(g.rows, e[1]) << e[0] << " groups";
    EXPECT_EQ(g.cols, e[2]) << e[0] << " groups";
  }
}

namespace {
// This keeps the settings and the overlay count across calls, because PreparePlot stores overlays
// through the count and may rewrite the settings. run() wires them to the shared grouping and
// TestRun with a raw bin of 0.016 µs by default.
struct Prepared {
  PlotSettings settings;
  int overlays = 0;
  PreparedPlot run(GroupingState& gs, double dt = 0.016) {
    PlotInputs in;
    in.settings = &settings;
    in.grouping = &gs;
    in.run = &TestRun();
    in.rawBinUs = dt;
    return PreparePlot(in, overlays);
  }
};
}  // namespace

TEST(PreparePlot, AllGroupsGiveOnePanelPerGroup) {
  GroupingState& gs = Filled(5, 20);
  Prepared p;
  p.settings.DataGroup = dgAllGroups;
  p.settings.Mode = pmFBAsym;  // becomes "Asym plot"
  p.settings.XUnits = xuRawBin;
  // With all groups selected, the F-B asymmetry mode is replaced in the settings themselves by the
  // per-group asymmetry mode. The 5 groups give a 2×3 grid.
  const PreparedPlot out = p.run(gs);
  EXPECT_EQ(out.rows, 2);
  EXPECT_EQ(out.cols, 3);
  ASSERT_EQ(out.panels.size(), 5u);
  EXPECT_EQ(p.settings.Mode, pmAsym);
  EXPECT_EQ(out.panels[2].title, "Grp3 (Decay Corrected Count)");
  EXPECT_EQ(out.yTitle, "Norm Count");
  EXPECT_EQ(out.xTitle, "Raw bin number");
  ASSERT_EQ(out.panels[2].curves.size(), 1u);
  const PlotCurve& c = out.panels[2].curves[0];
  EXPECT_EQ(c.x.size(), 20u);
  EXPECT_NEAR(c.x[0], 0.04 / 0.016 + 103, 1e-4);  // x/Δt + grpt0 of group 3
  // The current series collects all 5 groups × 20 points, and NumPoints is written back with that
  // count.
  EXPECT_EQ(gs.PlotSeries[0].x.size(), 100u);     // all groups in the current series
  EXPECT_EQ(p.settings.NumPoints, 100);
}

TEST(PreparePlot, TitlesAndUnitsPerMode) {
  GroupingState& gs = Filled(4, 10);
  Prepared p;
  // Default settings plot the F-B asymmetry in microseconds and write the title into the settings.
  PreparedPlot out = p.run(gs);
  EXPECT_EQ(out.title, "F-B Asymmetry");
  EXPECT_EQ(p.settings.Title, "F-B Asymmetry");
  EXPECT_EQ(out.yTitle, "% Asymmetry");
  EXPECT_EQ(out.xTitle, "Time in microseconds");

  p.settings.Mode = pmFBOverlay;
  p.settings.XUnits = xuNanoseconds;
  out = p.run(gs);
  EXPECT_EQ(out.title, "F,B Overlay");
  EXPECT_EQ(out.yTitle, "Norm Count");
  EXPECT_EQ(out.xTitle, "Time in nanoseconds");
  ASSERT_EQ(out.panels.size(), 1u);
  ASSERT_EQ(out.panels[0].curves.size(), 2u);
  EXPECT_EQ(out.panels[0].curves[1].overlay, 1);
  // Point 2 is at 0.12 µs and is shown as 120 in nanoseconds. The backward curve is marked as
  // overlay 1.
  EXPECT_NEAR(out.panels[0].curves[0].x[1], 120, 1e-3);

  p.settings.DataGroup = dgSelectedGroup;
  p.settings.SelectedGroup = 9;  // beyond the 4 groups
  p.settings.Mode = pmRaw;
  out = p.run(gs);
  EXPECT_EQ(out.title, "Grp4");
  EXPECT_EQ(out.yTitle, "Count");
  // Selected group 9 is clamped to group 4, whose raw value is 4000/5 = 800.
  EXPECT_FLOAT_EQ(static_cast<float>(out.panels[0].curves[0].y[0]), 800);

  p.settings.Mode = pmLog;
  out = p.run(gs);
  EXPECT_FALSE(out.showErrors);
  EXPECT_EQ(out.yTitle, "Log Count");

  // These inputs give no spectrum source, so the frequency mode is reported unavailable and
  // autoscale is forced, in the settings as well.
  p.settings.Mode = pmFreq;
  out = p.run(gs);
  EXPECT_TRUE(out.forceAutoscale);
  EXPECT_TRUE(p.settings.AutoscaleXY);
  EXPECT_FALSE(out.unavailable.empty());
}

TEST(PreparePlot, OverlaysAreStoredUntilUnticked) {
  GroupingState& gs = Filled(2, 10);
  Prepared p;
  p.settings.Overlay = true;
  PreparedPlot out = p.run(gs);
  EXPECT_EQ(p.overlays, 1);
  EXPECT_EQ(out.panels[0].curves.size(), 1u);
  out = p.run(gs);  // the same series is not stored twice
  EXPECT_EQ(p.overlays, 1);
  // Changing one count makes the series differ, so it is stored as a second overlay.
  gs.GroupedData.C.at(1, 1) = 5000;  // a new run
  out = p.run(gs);
  EXPECT_EQ(p.overlays, 2);
  ASSERT_EQ(out.panels[0].curves.size(), 2u);
  EXPECT_NE(out.panels[0].curves[0].y[0], out.panels[0].curves[1].y[0]);
  // 150 different series exceed the limit, so the count stops at kMaxOverlays.
  for (int i = 0; i < 150; ++i) {
    gs.GroupedData.C.at(1, 2) = static_cast<float>(100 + i);
    p.run(gs);
  }
  EXPECT_EQ(p.overlays, kMaxOverlays);
  // Unticking overlay drops every stored series and leaves only the current curve.
  p.settings.Overlay = false;
  out = p.run(gs);
  EXPECT_EQ(p.overlays, 0);
  EXPECT_EQ(out.panels[0].curves.size(), 1u);
}

TEST(PreparePlot, FitCurveFollowsEveryPoint) {
  GroupingState& gs = Filled(2, 10);
  Prepared p;
  PlotInputs in;
  in.settings = &p.settings;
  in.grouping = &gs;
  in.run = &TestRun();
  in.rawBinUs = 0.016;
  // The model receives the group and the time. The asymmetry curve asks for group 0, so at point 3
  // (t = 0.2) it returns 0·100 + 0.2.
  in.fit.curve = [](int group, double t) { return group * 100 + t; };
  const PreparedPlot out = PreparePlot(in, p.overlays);
  const PlotCurve& c = out.panels[0].curves[0];
  ASSERT_EQ(c.fit.size(), c.x.size());
  EXPECT_NEAR(c.fit[2], 0.2, 1e-6);  // group 0: the asymmetry curve
}

// A curve made from a fit is drawn over the range fitted on, and its legend entry says so;
// beyond it there is no curve (the model's tables end there).
TEST(PreparePlot, FitCurveIsDrawnOverTheFitRange) {
  GroupingState& gs = Filled(2, 10);
  Prepared p;
  PlotInputs in;
  in.settings = &p.settings;
  in.grouping = &gs;
  in.run = &TestRun();
  in.rawBinUs = 0.016;
  in.fit.curve = [](int, double t) { return t; };
  // Points outside 0.2 to 0.5 get NaN in the fit, so no curve is drawn there. The check allows
  // 1e-6 for the float x values.
  in.fit.range = std::make_pair(0.2, 0.5);
  const PreparedPlot out = PreparePlot(in, p.overlays);
  const PlotCurve& c = out.panels[0].curves[0];
  ASSERT_EQ(c.fit.size(), c.x.size());
  int drawn = 0;
  for (std::size_t i = 0; i < c.x.size(); ++i) {
    const bool inside = c.x[i] >= 0.2 - 1e-6 && c.x[i] <= 0.5 + 1e-6;
    EXPECT_EQ(std::isnan(c.fit[i]), !inside) << c.x[i];
    drawn += inside;
  }
  EXPECT_GT(drawn, 0);
  EXPECT_TRUE(out.legend);
  EXPECT_EQ(out.fitLabel, "Fit, drawn over the fit range 0.2 to 0.5 µs");
}

TEST(PreparePlot, OverlayOfAllGroupsShowsOnlyTheOwnGroupInOnePanel) {
  GroupingState& gs = Filled(3, 10);
  Prepared p;
  p.settings.Overlay = true;
  p.settings.DataGroup = dgAllGroups;
  p.settings.Mode = pmRaw;
  // One overlay is stored while all three groups are plotted. The selected-group view must then
  // show, from each stored series, only group 2's 10 points in time order, at 2000/5 = 400.
  p.run(gs);
  p.settings.DataGroup = dgSelectedGroup;
  p.settings.SelectedGroup = 2;
  const PreparedPlot out = p.run(gs);
  ASSERT_EQ(out.panels.size(), 1u);
  for (const PlotCurve& c : out.panels[0].curves) {
    EXPECT_EQ(c.x.size(), 10u);
    EXPECT_TRUE(std::is_sorted(c.x.begin(), c.x.end()));
    EXPECT_FLOAT_EQ(static_cast<float>(c.y[0]), 400);  // group 2: 2000 counts / 5 bins
  }
}

TEST(PreparePlot, LegendNamesEveryOverlayByItsRunAndTheForwardBackwardPair) {
  GroupingState& gs = Filled(2, 10);
  Prepared p;
  p.settings.Overlay = true;
  std::vector<std::string> labels;
  PlotInputs in;
  in.settings = &p.settings;
  in.grouping = &gs;
  in.run = &TestRun();
  in.rawBinUs = 0.016;
  in.overlayLabels = &labels;
  in.runCaption = "Run 101, 5.000 K, 100.00 G";
  // Each overlay curve is labelled with the run caption given when it was stored, and the caption
  // is also passed on to the prepared plot.
  PreparedPlot out = PreparePlot(in, p.overlays);
  EXPECT_EQ(out.runCaption, in.runCaption);
  gs.GroupedData.C.at(1, 1) = 5000;  // the next run
  in.runCaption = "Run 102, 20.000 K, 100.00 G";
  out = PreparePlot(in, p.overlays);
  EXPECT_TRUE(out.legend);
  ASSERT_EQ(out.panels[0].curves.size(), 2u);
  EXPECT_EQ(out.panels[0].curves[0].label, "Run 101, 5.000 K, 100.00 G");
  EXPECT_EQ(out.panels[0].curves[1].label, "Run 102, 20.000 K, 100.00 G");

  p.settings.Overlay = false;
  // With overlay off, the single curve gets no legend.
  EXPECT_FALSE(PreparePlot(in, p.overlays).legend);

  // The F,B overlay mode labels its two curves by direction and group name instead of by run.
  p.settings.Mode = pmFBOverlay;
  out = PreparePlot(in, p.overlays);
  EXPECT_TRUE(out.legend);
  ASSERT_EQ(out.panels[0].curves.size(), 2u);
  EXPECT_EQ(out.panels[0].curves[0].label, "Forward: Grp1");
  EXPECT_EQ(out.panels[0].curves[1].label, "Backward: Grp2");
}
