/*
 * Checks the spectrum side of the plot: a field spectrum prepared through a PlotSpectrumSource in
 * the frequency plot modes, the phase and shift ranges in the spectrum's units, and the per-mode
 * axes kept by KeepAxesPerMode. The spectrum test wires PreparePlot to a SpectrumState and to the
 * fixture's runs and grouping, so each PreparePlot call in frequency mode updates state.last.
 */
#include <gtest/gtest.h>

#include "plot/plot_data.h"
#include "plot/plot_spectrum.h"
#include "tests/spectra/spectra_fixtures.h"

namespace pelta {
namespace {

using test::Precession;
using test::SpectrumFixture;

TEST(PlotSpectrum, FieldSpectrumDrawnInTheFrequencyPlotModes) {
  SpectrumFixture fx;
  // The fixture holds 1024 points of 0.01 µs in two groups that precess with opposite amplitudes.
  fx.fill(1024, 0.01, 1, 2,
          [](int g, double t) { return Precession(t, 8000, g == 1 ? 0.2 : -0.2, 2); });
  fx.runs->CurrentRun.info.res_pscnds = 10000;
  SpectrumState state;
  state.settings.type = stField;
  PlotState plot;
  std::vector<std::string> messages;
  PlotInputs in;
  in.settings = &plot.settings;
  in.grouping = fx.gs.get();
  in.run = &fx.runs->CurrentRun;
  in.rawBinUs = 0.01;
  in.spectrum = MakePlotSpectrumSource(state, *fx.runs, *fx.gs, plot,
                                       {[&](const std::string& m) { messages.push_back(m); }, {}});
  plot.settings.Mode = pmFBFreq;
  int overlays = 0;
  PreparedPlot p = PreparePlot(in, overlays);
  EXPECT_EQ(p.title, "Field Spectrum of FB");
  EXPECT_EQ(p.xTitle, "Field in G");
  ASSERT_EQ(p.panels.size(), 1u);
  ASSERT_FALSE(p.panels[0].curves.empty());
  // The field spectrum of 1024 time points has 512 points, and no message is sent on success.
  EXPECT_EQ(p.panels[0].curves.back().x.size(), 512u);
  ASSERT_TRUE(state.last.has_value());
  EXPECT_TRUE(messages.empty());

  // A failing pass shows its reason as the title instead of data.
  state.settings.filterTauUs = 0;
  // A filter time constant of 0 makes the pass fail, which also clears state.last.
  p = PreparePlot(in, overlays);
  EXPECT_EQ(p.title, "No spectrum: The filter time constant must be above 0 µs");
  EXPECT_FALSE(state.last.has_value());
}

TEST(PlotSpectrum, PhaseRangeFollowsThePlotOrTheShift) {
  FFTSettings s;
  s.type = stField;
  PlotState plot;
  auto r = PhaseRangeMHz(s, plot);
  ASSERT_TRUE(r);
  // Without a plot x range, the phase range comes from the shift range, whose lower end of 2700 G
  // is converted by kMuonGyromagnetic. A plot range of 100 to 200 takes precedence.
  EXPECT_NEAR(r->first, 2700 * kMuonGyromagnetic, 1e-9);
  plot.xRange = XRange{100, 200};
  r = PhaseRangeMHz(s, plot);
  EXPECT_NEAR(r->second, 200 * kMuonGyromagnetic, 1e-9);
  plot.xRange.reset();
  s.plotRangeFromShift = false;
  // With neither a plot range nor a shift range there is no phase range.
  EXPECT_FALSE(PhaseRangeMHz(s, plot));
}

// "Plot range from shift": the shift range around the diamagnetic line in the spectrum's units.
TEST(PlotSpectrum, ShiftRangeAroundTheDiamagneticLine) {
  FFTSettings s;
  s.correlationFieldG = 3000;
  s.type = stField;
  ASSERT_TRUE(ShiftPlotRange(s));
  // In field units the range is the correlation field ±300 G. In frequency units it is ±4 around
  // the converted field.
  EXPECT_EQ(*ShiftPlotRange(s), std::make_pair(2700.0, 3300.0));
  s.type = stFrequency;
  const double f = 3000 * kMuonGyromagnetic;
  EXPECT_NEAR(ShiftPlotRange(s)->first, f - 4, 1e-9);
  EXPECT_NEAR(ShiftPlotRange(s)->second, f + 4, 1e-9);
  s.type = stField;
  s.correlationFieldG = 100;  // never below zero
  // 100 − 300 is clamped to 0, while the upper end stays 400.
  EXPECT_EQ(*ShiftPlotRange(s), std::make_pair(0.0, 400.0));
  s.type = stCorrelation;
  // Correlation spectra have no shift range.
  EXPECT_FALSE(ShiftPlotRange(s));
  s.type = stField;
  s.plotRangeFromShift = false;
  EXPECT_FALSE(ShiftPlotRange(s));
}

// Each plot mode keeps its own axes; a mode seen for the first time starts autoscaled.
TEST(PlotState, EachModeKeepsItsOwnAxes) {
  PlotState state;
  PlotSettings& s = state.settings;
  s.Mode = pmFBAsym;
  s.AutoscaleXY = false;
  s.Xmin = 0;
  s.Xmax = 8;
  // The first call only records the current mode, so nothing changes and it returns false.
  EXPECT_FALSE(KeepAxesPerMode(state));
  s.Mode = pmFBFreq;
  // The first visit to the frequency mode starts autoscaled. The asymmetry axes 0 to 8 are saved
  // for their own mode.
  EXPECT_TRUE(KeepAxesPerMode(state));
  EXPECT_TRUE(s.AutoscaleXY);
  s.AutoscaleXY = false;
  s.Xmin = 50;
  s.Xmax = 250;
  s.Mode = pmFBAsym;
  // Returning to the asymmetry mode restores its fixed axes 0 to 8, and switching back then
  // restores 50 to 250.
  EXPECT_TRUE(KeepAxesPerMode(state));
  EXPECT_FALSE(s.AutoscaleXY);
  EXPECT_EQ(s.Xmax, 8.0f);
  s.Mode = pmFBFreq;
  KeepAxesPerMode(state);
  EXPECT_FALSE(s.AutoscaleXY);
  EXPECT_EQ(s.Xmin, 50.0f);
  EXPECT_EQ(s.Xmax, 250.0f);
  EXPECT_FALSE(KeepAxesPerMode(state));  // no change: nothing moves
  EXPECT_EQ(s.Xmax, 250.0f);
}

}  // namespace
}  // namespace pelta
