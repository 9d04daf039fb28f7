/*
 * Tests the code that turns grouped muon counts into frequency, field, averaged, correlation and
 * all-poles spectra. ComputeWindowValues and FilterFactor are checked alone on worked numbers;
 * ComputeSpectrum is driven by a SpectrumFixture filled with synthetic precession signals, whose
 * source() chooses the forward-backward asymmetry, one group or all groups. Peaks are compared
 * with the frequency used to make the data, within one point spacing df, alongside titles, sizes,
 * errors, messages and the PhaseTable that ComputeSpectrum both reads and fills. A second
 * namespace block checks fitting and subtracting the diamagnetic line.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.h"
#include "spectra/diamagnetic_fit.h"
#include "spectra/fourier_spectrum.h"
#include "spectra_fixtures.h"

namespace pelta {
namespace {

using test::PeakIndex;
using test::Precession;
using test::SpectrumFixture;

// Checks every amplitude and error together with the two summary numbers, so a single NaN or
// infinity anywhere fails the test cases that feed degenerate data.
bool AllFinite(const SpectrumResult& r) {
  for (std::size_t j = 0; j < r.y.size(); ++j)
    if (!std::isfinite(r.y[j]) || !std::isfinite(r.err[j])) return false;
  return std::isfinite(r.aveError) && std::isfinite(r.signalToNoise);
}

TEST(WindowValues, BinWidthAndBunchingGiveTheNyquistLimits) {
  FFTSettings s;
  s.windowUs = 8;
  // 0.016 µs bins bunched by 5 give 0.08 µs points, so fmax = 1/(2·0.08) = 6.25 MHz,
  // 6.25/kMuonGyromagnetic is shown as 461 G, and the 8 µs window holds 8/0.08 = 100 points.
  const WindowValues v = ComputeWindowValues(s, 1000, 0.016, 5, 1);
  EXPECT_NEAR(v.fmaxMHz, 6.25, 1e-12);
  EXPECT_EQ(v.fmaxText, "    6.25");
  EXPECT_EQ(v.bmaxText, "     461");
  EXPECT_EQ(v.windowPoints, 100);
  EXPECT_EQ(v.pointsLabel, "µs (100 binned points)");
  EXPECT_FALSE(v.windowShortened);
  // Field type (the default): P = 128 and the resolution in gauss.
  ASSERT_EQ(v.paddingEntries.size(), 5u);
  // 100 points round up to 128, and each entry shows fmax spread over the transform points, in
  // gauss for the field type.
  EXPECT_EQ(v.paddingEntries[0], Format("None (128 pts@%4.2fG)", 6.25 / kMuonGyromagnetic / 128));
  EXPECT_EQ(v.paddingEntries[4],
            Format(" x 16 (2048 pts@%4.2fG)", 6.25 / kMuonGyromagnetic / 2048));
}

TEST(WindowValues, ShortensAWindowLongerThanTheDataAndKeepsThePaddingChoice) {
  FFTSettings s;
  s.type = stFrequency;
  // The default window is longer than 50 points of 0.08 µs, so it is cut to 4 µs; 50 points round
  // up to 64, and 6.25 MHz / 64 is 97.7 kHz.
  const WindowValues v = ComputeWindowValues(s, 50, 0.016, 5, 4);
  EXPECT_TRUE(v.windowShortened);
  EXPECT_EQ(v.windowPoints, 50);
  EXPECT_EQ(v.windowText, " 4.000");
  EXPECT_EQ(v.paddingEntries[0], "None (64 pts@97.7kHz)");
  EXPECT_EQ(v.paddingFactors[v.paddingIndex], 4);
  s.type = stCorrelation;
  // Correlation entries show only the point count, with no resolution.
  EXPECT_EQ(ComputeWindowValues(s, 50, 0.016, 5, 1).paddingEntries[1], " x 2 (128 pts)");
  // Large windows: entries stop below 2,097,152 points and a lost choice becomes the last.
  s.windowUs = 1e6;
  // Padding ×16 would pass the limit, so the list ends at ×4 and the lost choice of 16 moves to
  // that last entry.
  const WindowValues big = ComputeWindowValues(s, 200000, 0.001, 1, 16);
  EXPECT_EQ(big.transformPoints, 200000);
  EXPECT_EQ(big.paddingFactors.back(), 4);
  EXPECT_EQ(big.paddingIndex, static_cast<int>(big.paddingFactors.size()) - 1);
}

TEST(FilterFactor, ShapesAndStartTimes) {
  struct Case {
    FilterShape shape;
    double t, start, tau, expected;
  } cases[] = {
      {fsLorentzian, 4, 0, 4, std::exp(-1.0)},
      {fsGaussian, 4, 0, 4, std::exp(-1.0)},
      {fsGaussian, 0, 0, 4, 1},
      {fsNone, 9, 0, 4, 1},
      {fsLorentzian, 2, 2, 4, (std::exp(-0.5) + 1) / 2},
      {fsGaussian, 1, 2, 1, 1},               // before t_s the data stay whole
      {fsGaussian, 3, 2, 1, std::exp(-1.0)},  // and the decay starts at t_s
  };
  for (const Case& c : cases)
    EXPECT_NEAR(FilterFactor(c.shape, c.t, c.start, c.tau), c.expected, 1e-12)
        << int(c.shape) << " t " << c.t << " ts " << c.start;
}

TEST(FilterFactor, GaussianWithStartTimeNeverAmplifies) {
  // The start time is 2τ; the factor must stay within [0, 1] at every 0.01 µs step up to 20 µs.
  for (double t = 0; t < 20; t += 0.01) {
    const double f = FilterFactor(fsGaussian, t, 2 * 1.5, 1.5);
    ASSERT_GE(f, 0);
    ASSERT_LE(f, 1) << "t " << t;
  }
}

TEST(FilterFactor, ZeroTimeConstantIsRefused) {
  // τ = 0 is refused with RangeError for both shapes, even at t = 0.
  EXPECT_THROW(FilterFactor(fsGaussian, 1, 0, 0), RangeError);
  EXPECT_THROW(FilterFactor(fsLorentzian, 0, 0, 0), RangeError);
}

// A 2 MHz precession in every group, seen by each spectrum type.
TEST(Spectrum, PrecessionPeaksAtItsFrequencyAndField) {
  SpectrumFixture fx;
  const double f0 = 2.0;
  // Every group precesses at 2 MHz, with a starting phase of 0.9 radians times the group number.
  fx.fill(2000, 0.005, 2, 4,
          [&](int g, double t) { return Precession(t, 5000, 0.25, f0, g * 0.9); });
  for (int type : {stFrequency, stAveFrequency, stField, stAveField}) {
    for (bool fb : {false, true}) {
      // The asymmetry source is tried only with the averaged types.
      if (fb && !IsAveragedType(type)) continue;
      FFTSettings s;
      s.type = type;
      s.paddingFactor = 4;
      s.windowUs = 20;
      PhaseTable table{};
      const SpectrumResult r = ComputeSpectrum(s, table, *fx.runs, fx.source(fb));
      const long p = PeakIndex(r.y, 5);
      // r.x stays in MHz even when fieldAxis is set; the field check below divides by
      // kMuonGyromagnetic to get gauss, 2 MHz giving about 147.57 G.
      EXPECT_NEAR(r.x[p], f0, r.df) << "type " << type;
      EXPECT_EQ(r.fieldAxis, IsFieldType(type));
      if (r.fieldAxis) {
        EXPECT_NEAR(r.x[p] / kMuonGyromagnetic, 147.57, r.df / kMuonGyromagnetic);
      }
      EXPECT_GT(r.signalToNoise, 3);
      EXPECT_EQ(r.transformSize, 4096 * 4 / 2);  // 2000 points → 2048, padded ×4
    }
  }
}

TEST(Spectrum, ForwardBackwardAsymmetrySpectrum) {
  SpectrumFixture fx;
  fx.fill(1024, 0.01, 1, 2,
          [](int g, double t) { return Precession(t, 20000, g == 1 ? 0.2 : -0.2, 3.5); });
  FFTSettings s;
  s.type = stFrequency;
  s.filter = fsNone;
  PhaseTable table{};
  const SpectrumResult r = ComputeSpectrum(s, table, *fx.runs, fx.source(true));
  EXPECT_NEAR(r.x[PeakIndex(r.y)], 3.5, r.df);
  EXPECT_EQ(r.groups, std::vector<int>{0});
  EXPECT_EQ(r.title, "Freq Spectrum of FB");
  EXPECT_EQ(r.x.size(), 512u);  // 9.5 µs window: 950 points → 1024, M/2 points
  EXPECT_TRUE(AllFinite(r));
}

// The average of two groups against the two single spectra.
TEST(Spectrum, AverageFollowsTheSingleSpectra) {
  SpectrumFixture fx;
  fx.fill(512, 0.01, 1, 2,
          [](int g, double t) { return Precession(t, g == 1 ? 4000 : 9000, 0.3, 5); });
  PhaseTable table{};
  // The spectra of group 1 and group 2 alone, to compare with their average point by point.
  auto single = [&](int g) {
    FFTSettings s;
    s.type = stFrequency;
    return ComputeSpectrum(s, table, *fx.runs, fx.source(false, g));
  };
  const SpectrumResult a = single(1), b = single(2);
  for (bool variance : {false, true}) {
    FFTSettings s;
    s.type = stAveFrequency;
    s.varianceInAveMode = variance;
    const SpectrumResult r = ComputeSpectrum(s, table, *fx.runs, fx.source(false));
    EXPECT_EQ(r.title, "Ave of Freq Spectra for Groups G1 G2 ");
    for (long j = 0; j < static_cast<long>(r.y.size()); j += 17) {
      EXPECT_NEAR(r.y[j], (a.y[j] + b.y[j]) / 2, 1e-9 * (1 + r.y[j]));
      // With varianceInAveMode the error comes from the spread of the two amplitudes, |a −
      // b|/(2√2); without it, the mean of the two errors is divided by √2.
      const double e = variance ? std::fabs(a.y[j] - b.y[j]) / (2 * std::sqrt(2.0))
                                : (a.err[j] + b.err[j]) / std::sqrt(2.0) / 2;
      EXPECT_NEAR(r.err[j], e, 1e-9 * (1 + e)) << "variance " << variance << " j " << j;
    }
  }
}

TEST(Spectrum, VarianceModeWithOneGroupLeftKeepsAnErrorLevel) {
  SpectrumFixture fx;
  fx.fill(512, 0.01, 1, 2, [](int, double t) { return Precession(t, 4000, 0.3, 5); });
  FFTSettings s;
  s.type = stAveField;
  // Group 2 is excluded, which leaves one group in the average; excluding group 1 as well leaves
  // none and throws RangeError.
  s.excludedGroups[2] = true;
  PhaseTable table{};
  const SpectrumResult r = ComputeSpectrum(s, table, *fx.runs, fx.source(false));
  EXPECT_EQ(r.title, "Ave of Field Spectra for Groups G1 ");
  EXPECT_GT(r.aveError, 0);
  EXPECT_GT(r.signalToNoise, 1);
  EXPECT_TRUE(AllFinite(r));
  s.excludedGroups[1] = true;
  EXPECT_THROW(ComputeSpectrum(s, table, *fx.runs, fx.source(false)), RangeError);
}

TEST(Spectrum, PhaseEstimationFindsThePrecessionPhase) {
  SpectrumFixture fx;
  // A line on a frequency of the grid; the transform's time zero lies half a point before
  // the first point's centre, which adds 360°·f·w/2 to the phase seen.
  const double phaseDeg = 40, f0 = 40 / 10.24, seen = phaseDeg + 360 * f0 * 0.005;
  fx.fill(1024, 0.01, 1, 3, [&](int g, double t) {
    return Precession(t, 8000, 0.3, f0, (phaseDeg + 30 * (g - 1)) * std::numbers::pi / 180);
  });
  for (AutoPhaseMode mode : {apAve, apPeak}) {
    FFTSettings s;
    s.type = stAveFrequency;
    s.output = soPhase;
    s.autoPhase = true;
    s.autoPhaseMode = mode;
    s.phaseTable = true;
    s.windowUs = 10.245;
    s.filter = fsNone;
    PhaseTable table{};
    auto src = fx.source(false);
    // The phase search looks only within 0.5 MHz of the line.
    src.phaseRangeMHz = std::make_pair(f0 - 0.5, f0 + 0.5);
    std::vector<std::string> status;
    src.status = [&](const std::string& t) { status.push_back(t); };
    ComputeSpectrum(s, table, *fx.runs, src);
    // The table is indexed by group number, and each group's phase is 30° more than the last; 1.5°
    // is allowed in both search modes.
    for (int g = 1; g <= 3; ++g) EXPECT_NEAR(table[g], seen + 30 * (g - 1), 1.5) << "mode " << mode;
    EXPECT_EQ(status.front(), "Estimating phase for group G1");
    // The phased spectrum of a group is then positive at the line, read back from the table.
    s.autoPhase = false;
    s.type = stFrequency;
    const SpectrumResult r = ComputeSpectrum(s, table, *fx.runs, fx.source(false, 2));
    EXPECT_NEAR(r.x[PeakIndex(r.y)], f0, r.df);
  }
}

// "Use T0": the first point lies (goodoffset + correction/10) raw bins after time zero, and
// the phase typed is the precession's phase at time zero. A line whose phase advances by a
// quarter turn over that time comes out whole in the phased spectrum only with the shift
// taken the right way round.
TEST(Spectrum, UseT0RefersTheTypedPhaseToTimeZero) {
  SpectrumFixture fx;
  const double f0 = 40 / 10.24, w = 0.01, phaseDeg = 25;
  const double tShift = (6 + 4 / 10.0) * w;  // f0·tShift = 1/4
  fx.fill(1024, w, 1, 1, [&](int, double t) {
    return Precession(t + tShift, 8000, 0.3, f0, phaseDeg * std::numbers::pi / 180);
  });
  // A good offset of 6 raw bins and a correction of 4 tenths together give the 0.064 µs shift
  // built into the data.
  fx.gs->block.goodoffset = 6;
  PhaseTable table{};
  FFTSettings s;
  s.type = stFrequency;
  s.windowUs = 10.245;
  s.filter = fsNone;
  const SpectrumResult power = ComputeSpectrum(s, table, *fx.runs, fx.source(false));
  const long p = PeakIndex(power.y, 5);
  ASSERT_NEAR(power.x[p], f0, 1e-9);

  s.output = soPhase;
  s.phaseDeg = phaseDeg + 360 * f0 * w / 2;  // the transform starts at the first point's centre
  s.t0CorrectionTenths = 4;
  struct Case {
    bool useT0;
    double fraction;  // of the amplitude in the phased line
  };
  // Referred to time zero, the phase puts the whole line into the phased output; without it, the
  // quarter turn moves the line out, leaving about none.
  for (const Case c : {Case{true, 1.0}, Case{false, 0.0}}) {
    s.useT0 = c.useT0;
    const SpectrumResult r = ComputeSpectrum(s, table, *fx.runs, fx.source(false));
    EXPECT_NEAR(r.y[p] / power.y[p], c.fraction, 0.02) << "use T0 " << c.useT0;
  }
}

TEST(Spectrum, PhaseTableHasNoEntryForTheAsymmetry) {
  SpectrumFixture fx;
  fx.fill(256, 0.01, 1, 2,
          [](int g, double t) { return Precession(t, 8000, g == 1 ? 0.2 : -0.2, 4); });
  FFTSettings s;
  s.type = stFrequency;
  s.output = soPhase;
  s.phaseTable = true;
  s.phaseDeg = 0;
  PhaseTable table{};
  // Every group's entry holds 90°, but the asymmetry has no entry, so the typed phase of 0 is used
  // and one message says so; y must then match the typed-phase run exactly.
  table.fill(90);
  const SpectrumResult r = ComputeSpectrum(s, table, *fx.runs, fx.source(true));
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_NE(r.messages[0].find("typed phase"), std::string::npos);
  s.phaseTable = false;
  const SpectrumResult typed = ComputeSpectrum(s, table, *fx.runs, fx.source(true));
  EXPECT_EQ(r.y, typed.y);
}

TEST(Spectrum, OutputsCompensationExclusionAndOffset) {
  SpectrumFixture fx;
  fx.fill(512, 0.01, 1, 2,
          [](int g, double t) { return Precession(t, 8000, g == 1 ? 0.2 : -0.2, 6); });
  PhaseTable table{};
  FFTSettings base;
  base.type = stFrequency;
  const SpectrumResult power = ComputeSpectrum(base, table, *fx.runs, fx.source(true));
  const long p = PeakIndex(power.y);

  FFTSettings cos = base, sin = base;
  SelectOutput(cos, soCos);
  SelectOutput(sin, soSin);
  EXPECT_EQ(cos.phaseDeg, 0);
  EXPECT_EQ(sin.phaseDeg, 90);
  const SpectrumResult re = ComputeSpectrum(cos, table, *fx.runs, fx.source(true));
  const SpectrumResult im = ComputeSpectrum(sin, table, *fx.runs, fx.source(true));
  // Cosine and sine outputs are the two quadratures, so their hypotenuse equals the amplitude
  // spectrum at the peak.
  EXPECT_NEAR(std::hypot(re.y[p], im.y[p]), power.y[p], 1e-9 * power.y[p]);

  FFTSettings comp = base;
  comp.responseCompensation = true;
  const SpectrumResult c = ComputeSpectrum(comp, table, *fx.runs, fx.source(true));
  const double u = power.x[p] * std::numbers::pi * 40 / 1000;
  // Compensation multiplies both the amplitude and its error by exp(u²), with u worked from the
  // peak frequency as on the line above.
  EXPECT_NEAR(c.y[p], power.y[p] * std::exp(u * u), 1e-9 * c.y[p]);
  EXPECT_NEAR(c.err[p], power.err[p] * std::exp(u * u), 1e-9 * c.err[p]);

  FFTSettings ex = base;
  ex.exclude = true;
  // Range 3 is centred on 6 MHz with half-width 0.5: points inside are zeroed and all others stay
  // bit for bit equal.
  ex.ranges[3] = {6, 0.5};
  const SpectrumResult e = ComputeSpectrum(ex, table, *fx.runs, fx.source(true));
  for (std::size_t j = 0; j < e.x.size(); ++j)
    if (std::fabs(e.x[j] - 6) <= 0.5) {
      EXPECT_EQ(e.y[j], 0);
    } else {
      EXPECT_EQ(e.y[j], power.y[j]);
    }

  // The offset is the mean of the amplitudes within two deviations of their mean.
  FFTSettings off = base;
  off.bgOffset = true;
  const SpectrumResult o = ComputeSpectrum(off, table, *fx.runs, fx.source(true));
  // The offset is one constant for the whole spectrum, so the drop at point 1 equals the drop at
  // point 200.
  const double shift = power.y[1] - o.y[1];
  EXPECT_GT(shift, 0);
  EXPECT_NEAR(power.y[200] - o.y[200], shift, 1e-9);
}

TEST(Spectrum, PsiRfPresetPlacesTheRanges) {
  FFTSettings s;
  s.correlationFieldG = 1000;
  // The 1000 G field puts range 1 at 13.55342 MHz; range 4's half-width of 0.5 is 2/τ_f with the
  // default τ_f of 4.
  ApplyPsiRfPreset(s, 0.01, 500);
  EXPECT_TRUE(s.exclude);
  EXPECT_NEAR(s.ranges[1].mid, 13.55342, 1e-9);
  EXPECT_EQ(s.ranges[2].mid, 50.63);
  EXPECT_EQ(s.ranges[6].mid, 253.15);
  EXPECT_EQ(s.ranges[7].mid, 0);
  EXPECT_EQ(s.ranges[4].halfWidth, 0.5);  // 2/τ_f with τ_f = 4
  s.filter = fsNone;
  ApplyPsiRfPreset(s, 0.01, 500);
  // With no filter the half-width becomes 4·2/(0.01·500) = 1.6 instead.
  EXPECT_NEAR(s.ranges[4].halfWidth, 4 * 2 / (0.01 * 500), 1e-12);
}

TEST(Spectrum, CorrelationProductAndPartner) {
  // Equal amplitudes give their product, a zero amplitude gives zero, and a negative amplitude
  // still gives a positive product.
  EXPECT_DOUBLE_EQ(CorrelationProduct(2, 2, 2), 4);
  EXPECT_DOUBLE_EQ(CorrelationProduct(2, 0, 2), 0);
  EXPECT_DOUBLE_EQ(CorrelationProduct(-2, 3, 0.5), 6);
  EXPECT_NEAR(CorrelationProduct(1, 2, 2), 2 * 2 / (0.25 + 4), 1e-12);
  const double B = 100, c = 1.394225 * B, b = 2.81555 * B;
  // The partner of 10 MHz at 100 G is checked against the expression written out with the same
  // constants.
  EXPECT_NEAR(CorrelationPartner(10, B), std::fabs(-(c - b * b / (4 * (c + 10)))), 1e-9);
}

TEST(Spectrum, AverageCorrelationIsTheMeanOfTheGroupCorrelations) {
  SpectrumFixture fx;
  fx.fill(512, 0.01, 1, 2,
          [](int g, double t) { return Precession(t, 5000 * g, 0.3, 6) + 100 * std::cos(t); });
  PhaseTable table{};
  FFTSettings s;
  s.type = stCorrelation;
  s.correlationFieldG = 20;
  const SpectrumResult a = ComputeSpectrum(s, table, *fx.runs, fx.source(false, 1));
  const SpectrumResult b = ComputeSpectrum(s, table, *fx.runs, fx.source(false, 2));
  EXPECT_TRUE(a.correlationAxis);
  EXPECT_EQ(a.title, "Paramagnetic Correlation Spectrum for Group G1");
  s.type = stAveCorrelation;
  const SpectrumResult r = ComputeSpectrum(s, table, *fx.runs, fx.source(false));
  EXPECT_EQ(r.title, "Average Paramagnetic Correlation Spectrum for Groups G1 G2 ");
  double total = 0;
  for (std::size_t j = 0; j < r.y.size(); ++j) {
    EXPECT_NEAR(r.y[j], (a.y[j] + b.y[j]) / 2, 1e-9 * (1 + r.y[j]));
    total += r.y[j];
  }
  EXPECT_GT(total, 0);
  // Points below the diamagnetic line carry no correlation.
  const long start = static_cast<long>(20 * kMuonGyromagnetic / r.df) + 1;
  for (long j = 0; j < start; ++j) EXPECT_EQ(r.y[j], 0);
}

// Each point of a correlation spectrum combines its amplitude with the amplitude of the
// power spectrum interpolated at its partner frequency.
TEST(Spectrum, CorrelationPairsEachPointWithItsPartner) {
  SpectrumFixture fx;
  fx.fill(512, 0.01, 1, 1, [](int, double t) { return Precession(t, 5000, 0.3, 6); });
  PhaseTable table{};
  FFTSettings s;
  s.type = stFrequency;
  s.correlationFieldG = 20;
  s.correlationOrder = 1.5;
  const SpectrumResult power = ComputeSpectrum(s, table, *fx.runs, fx.source(false, 1));
  s.type = stCorrelation;
  const SpectrumResult r = ComputeSpectrum(s, table, *fx.runs, fx.source(false, 1));
  // The power spectrum's error at point 0 is taken as the error of every point in the check below.
  const double df = r.df, e = power.err[0];
  const long start = static_cast<long>(20 * kMuonGyromagnetic / df) + 1;
  long checked = 0;
  for (long j = start; j < static_cast<long>(r.y.size()); j += 7) {
    // The partner frequency is turned into a fractional point index and the power amplitude is
    // interpolated linearly between points i and i + 1; pairs running past the end are skipped.
    const double pos = CorrelationPartner(j * df, 20) / df;
    const long i = static_cast<long>(pos);
    if (i + 1 >= static_cast<long>(r.y.size())) continue;
    const double a = power.y[j], ap = power.y[i] + (pos - i) * (power.y[i + 1] - power.y[i]);
    EXPECT_NEAR(r.y[j], CorrelationProduct(a, ap, 1.5), 1e-9 * (1 + r.y[j])) << j;
    EXPECT_NEAR(r.err[j], (a + ap) * e, 1e-9 * r.err[j]) << j;
    ++checked;
  }
  // Guards against the loop skipping nearly every point and passing with nothing checked.
  EXPECT_GT(checked, 10);
}

TEST(Spectrum, BadInputGivesAMessageAndNeverNaN) {
  PhaseTable table{};
  {  // fewer than two points
    SpectrumFixture fx;
    // One point is too few for a spectrum and must throw RangeError.
    fx.fill(1, 0.01, 1, 2, [](int, double) { return 100.0; });
    FFTSettings s;
    EXPECT_THROW(ComputeSpectrum(s, table, *fx.runs, fx.source(true)), RangeError);
  }
  {  // zero counts at the start of the forward group
    SpectrumFixture fx;
    fx.fill(200, 0.01, 1, 2, [](int g, double t) { return g == 1 && t < 0.02 ? 0.0 : 100.0; });
    FFTSettings s;
    s.type = stFrequency;
    try {
      ComputeSpectrum(s, table, *fx.runs, fx.source(true));
      ADD_FAILURE() << "no message";
    } catch (const RangeError& e) {
      // Group 1 has no counts for t < 0.02, so the asymmetry cannot be formed and the error must
      // name the point.
      EXPECT_NE(std::string(e.what()).find("no counts at point 2"), std::string::npos) << e.what();
    }
  }
  {  // zero counts in a single group, a window longer than the data, τ_f = 0
    SpectrumFixture fx;
    fx.fill(100, 0.01, 1, 2, [](int, double) { return 0.0; });
    FFTSettings s;
    s.type = stFrequency;
    s.windowUs = 1000;
    const SpectrumResult r = ComputeSpectrum(s, table, *fx.runs, fx.source(false, 1));
    // The 1000 µs window is cut to the data; 100 points round up to 128, giving 64 output points.
    EXPECT_EQ(r.x.size(), 64u);
    EXPECT_TRUE(AllFinite(r));
    s.filterTauUs = 0;
    EXPECT_THROW(ComputeSpectrum(s, table, *fx.runs, fx.source(false, 1)), RangeError);
    // With no filter, τ_f = 0 is never used, so the same settings give a finite spectrum.
    s.filter = fsNone;
    EXPECT_TRUE(AllFinite(ComputeSpectrum(s, table, *fx.runs, fx.source(false, 1))));
  }
}

TEST(Spectrum, ZeroCountsCutTheAsymmetryBeforeTheLastOne) {
  SpectrumFixture fx;
  fx.fill(300, 0.01, 1, 2, [](int, double t) { return t > 2.5 ? 0.0 : 1000.0; });
  FFTSettings s;
  s.type = stFrequency;
  PhaseTable table{};
  const SpectrumResult r = ComputeSpectrum(s, table, *fx.runs, fx.source(true));
  // The cut ends the data before the last zero count, the final point here.
  EXPECT_EQ(fx.gs->GroupedData.npts, 299);
  // 299 points round up to 512.
  EXPECT_EQ(r.transformSize, 512);
  EXPECT_TRUE(AllFinite(r));
}

TEST(Spectrum, TimeZeroExtrapolationAddsPointsAheadOfTheData) {
  SpectrumFixture fx;
  fx.fill(250, 0.01, 1, 2,
          [](int g, double t) { return Precession(t, 8000, g == 1 ? 0.2 : -0.2, 4); });
  FFTSettings s;
  s.type = stFrequency;
  s.t0Extrapolation = true;
  s.t0OffsetNs = 100;  // 10 raw bins
  PhaseTable table{};
  const SpectrumResult r = ComputeSpectrum(s, table, *fx.runs, fx.source(true));
  // 250 points plus 10 extrapolated ahead of them make 260, which rounds up to 512.
  EXPECT_EQ(r.transformSize, 512);  // 250 + 10 points
  EXPECT_NEAR(r.x[PeakIndex(r.y)], 4, r.df);
}

TEST(Spectrum, AllPolesReplacesTheTransform) {
  SpectrumFixture fx;
  fx.fill(256, 0.01, 1, 2,
          [](int g, double t) { return Precession(t, 20000, g == 1 ? 0.2 : -0.2, 7); });
  FFTSettings s;
  s.type = stFrequency;
  // The all-poles model replaces the FFT, with orders scanned from 2 to 3; its peak is allowed two
  // point spacings.
  s.transform = tkAllPoles;
  s.scanFrom = 2;
  s.polesTo = 3;
  PhaseTable table{};
  const SpectrumResult r = ComputeSpectrum(s, table, *fx.runs, fx.source(true));
  EXPECT_NEAR(r.x[PeakIndex(r.y)], 7, 2 * r.df);
  EXPECT_NE(r.polesLabel.find("Log of optimum FPE = "), std::string::npos);
  s.scanFrom = 4;
  s.polesTo = 4;
  // A scan of order 4 alone must produce no messages.
  EXPECT_TRUE(ComputeSpectrum(s, table, *fx.runs, fx.source(true)).messages.empty());
}

TEST(Spectrum, QualityLabels) {
  SpectrumResult r;
  r.y = {100, 1, 1, 1, 1, 1, 1, 1, 8, 2};
  r.err = {1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
  SetQualityLabels(r);
  // The error average is over all ten points: (8·1 + 2·2)/10 = 1.2; the peak for S/N is 8 at point
  // 8 with error 2, giving 4.0.
  EXPECT_EQ(r.aveErrorLabel, "Ave error  1.200");
  EXPECT_EQ(r.snLabel, "S/N at peak   4.0");  // the first eighth (point 0) is left out
}

}  // namespace
}  // namespace pelta

namespace pelta {
namespace {

TEST(Spectrum, DiamagneticLineFittedAndSubtracted) {
  SpectrumFixture fx;
  // The line sits 0.02 MHz above the frequency of 3000 G, next to a weaker line at 10 MHz that
  // must survive the subtraction.
  const double fd = 3000 * kMuonGyromagnetic + 0.02;  // near the default correlation field
  fx.fill(2000, 0.005, 1, 2, [&](int g, double t) {
    const double a = -0.15 * std::cos(2 * std::numbers::pi * fd * t) * std::exp(-0.05 * t) +
                     0.05 * std::cos(2 * std::numbers::pi * 10 * t);
    return 50000 * std::exp(-t / kMuonLifetime) * (1 + (g == 1 ? a : -a));
  });
  PhaseTable table{};
  FFTSettings s;
  s.type = stFrequency;
  s.paddingFactor = 2;
  auto src = fx.source(true);
  src.diamagneticFit = FitDiamagneticLine;
  const SpectrumResult before = ComputeSpectrum(s, table, *fx.runs, src);
  s.diamagneticSubtraction = true;
  const SpectrumResult after = ComputeSpectrum(s, table, *fx.runs, src);
  EXPECT_TRUE(after.messages.empty());
  // The fit writes the field it found back into the settings, within 0.05 G of the field of the
  // line.
  EXPECT_NEAR(s.correlationFieldG, fd / kMuonGyromagnetic, 0.05);
  auto peakNear = [](const SpectrumResult& r, double f) {
    double best = 0;
    for (std::size_t j = 0; j < r.x.size(); ++j)
      if (std::fabs(r.x[j] - f) < 0.5) best = std::max(best, r.y[j]);
    return best;
  };
  // Near the diamagnetic line under 5% of the amplitude must remain, while the 10 MHz line must
  // change by less than 5%.
  EXPECT_LT(peakNear(after, fd), 0.05 * peakNear(before, fd));
  EXPECT_NEAR(peakNear(after, 10), peakNear(before, 10), 0.05 * peakNear(before, 10));
  // Without a fit to call, the spectrum is made unsubtracted and says so.
  src.diamagneticFit = {};
  // An empty fit function yields an unsubtracted spectrum with exactly one message.
  EXPECT_EQ(ComputeSpectrum(s, table, *fx.runs, src).messages.size(), 1u);
}

}  // namespace
}  // namespace pelta
