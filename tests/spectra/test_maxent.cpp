// The maximum-entropy engine on simulated counts of known field distributions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "core/constants.h"
#include "core/format.h"
#include "grouping/grouping_state.h"
#include "spectra/maxent.h"

namespace pelta {
namespace {

using MaxentSpectrum = std::vector<double>;

// One Gaussian line of the field distribution.
struct Line {
  double fieldG, widthG, weight;
  double rateMHz = 0;  // exponential damping
};

// Grouped counts of groups precessing in a field distribution, written directly into a
// grouping state: N0·exp(−t/τμ)·(1 + A0·P(t)), Poisson noise, point k at t = (k − 1)·Δt.
struct MaxentFixture {
  std::unique_ptr<GroupingState> gs = std::make_unique<GroupingState>();
  double rawBinUs = 0.01;
  int goodoffset = 0;  // raw bins from time zero to the first point

  void fill(long npts, const std::vector<double>& phasesDeg, const std::vector<Line>& lines,
            double n0 = 2000, double a0 = 0.25, unsigned seed = 7,
            const std::vector<double>& n0PerGroup = {}) {
    auto& b = gs->block;
    const int G = static_cast<int>(phasesDeg.size());
    b.ngroups = static_cast<std::uint8_t>(G);
    b.bunch = 1;
    b.goodoffset = static_cast<std::int16_t>(goodoffset);
    b.firstgood = 0;
    b.lastgood = static_cast<std::int32_t>(npts);
    b.Alpha = 1;
    auto& d = gs->GroupedData;
    d.npts = static_cast<std::int32_t>(npts);
    std::mt19937 rng(seed);
    for (int g = 1; g <= G; ++g) {
      b.grpcount[g] = 1;
      const double norm = n0PerGroup.empty() ? n0 : n0PerGroup[g - 1];
      const double phi = phasesDeg[g - 1] * std::numbers::pi / 180;
      for (long k = 1; k <= npts; ++k) {
        const double t = (goodoffset + k - 1) * rawBinUs;
        double p = 0;
        for (const Line& l : lines) {
          const double s = 2 * std::numbers::pi * kMuonGyromagnetic * l.widthG * t;
          p += l.weight * std::exp(-0.5 * s * s - l.rateMHz * t) *
               std::cos(2 * std::numbers::pi * kMuonGyromagnetic * l.fieldG * t + phi);
        }
        const double mean = norm * std::exp(-t / kMuonLifetime) * (1 + a0 * p);
        const double c = std::poisson_distribution<long>(mean)(rng);
        d.C.at(g, k) = static_cast<float>(c);
        d.N.at(g, k) = static_cast<std::int32_t>(c);
        d.x[k] = static_cast<float>(t);
      }
    }
  }

  double total() const {
    double t = 0;
    for (int g = 1; g <= gs->block.ngroups; ++g)
      for (long k = 1; k <= gs->GroupedData.npts; ++k)
        t += std::nearbyint(gs->GroupedData.C.at(g, k));
    return t;
  }

  MaxentSource source() {
    MaxentSource s;
    s.grouping = gs.get();
    s.rawBinUs = rawBinUs;
    s.framesTotal = 1;
    return s;
  }
};

MaxentSettings FieldWindow(double minG, double maxG, long points, long size) {
  MaxentSettings s;
  s.autoWindow = false;
  s.windowMin = minG;
  s.windowMax = maxG;
  s.pointsUsed = points;
  s.spectrumSize = size;
  return s;
}

// Sum and centroid (G) of the spectrum between two fields.
struct Peak {
  double area = 0, centreG = 0;
};
Peak PeakBetween(const MaxentEngine& e, double fromG, double toG) {
  Peak p;
  const auto f = e.spectrum();
  const double level = e.defaultLevel();
  double moment = 0;
  for (long j = e.jmin(); j <= e.jmax(); ++j) {
    const double b = (j - 1) * e.spacingMHz() / kMuonGyromagnetic;
    if (b < fromG || b > toG) continue;
    const double v = std::max(f[j - 1] - level, 0.0);
    p.area += v;
    moment += v * b;
  }
  p.centreG = p.area > 0 ? moment / p.area : 0;
  return p;
}

double AngleDiff(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return d;
}

MaxentSpectrum Copy(const MaxentEngine& e) { return {e.spectrum().begin(), e.spectrum().end()}; }

// The field of the highest point of the spectrum.
double PeakField(const MaxentEngine& e) {
  const auto f = e.spectrum();
  long best = e.jmin();
  for (long j = e.jmin(); j <= e.jmax(); ++j)
    if (f[j - 1] > f[best - 1]) best = j;
  return (best - 1) * e.spacingMHz() / kMuonGyromagnetic;
}

TEST(MaxentEngine, ReconstructsTwoLinesWithTheirWeightsAndPhases) {
  MaxentFixture fx;
  const std::vector<double> phases = {20, 95, 200, 265};
  fx.fill(2000, phases, {{1000, 15, 0.6}, {1250, 25, 0.4}}, 20000);
  MaxentEngine e;
  MaxentSettings s = FieldWindow(500, 1800, 2000, 2048);
  ASSERT_EQ(e.StartRun(s, fx.source()), MaxentOutcome::Done) << e.log().back();
  const auto converge = e.Converge(s, fx.source());
  ASSERT_EQ(converge.outcome, MaxentOutcome::Done);

  const Peak low = PeakBetween(e, 900, 1120), high = PeakBetween(e, 1130, 1400);
  EXPECT_NEAR(low.centreG, 1000, 3);
  EXPECT_NEAR(high.centreG, 1250, 5);
  EXPECT_NEAR(low.area / (low.area + high.area), 0.6, 0.04);
  for (int g = 1; g <= 4; ++g)
    EXPECT_NEAR(AngleDiff(e.group()[g].phase, phases[g - 1]), 0, 3) << "group " << g;
  // The errors are scaled so that a fit to the noise has chi-square N·G.
  EXPECT_NEAR(e.chisq() / (e.groupPoints() * 4.0), 1, 0.01);
  EXPECT_NEAR(e.chisq() / e.chiTarget(), 1, 0.01);
  for (double v : e.spectrum()) ASSERT_TRUE(std::isfinite(v) && v > 0);
}

// The phase acceleration factor mixes each fitted phase with the previous one: below 1 the
// phases approach their values more slowly, above 1 faster.
TEST(MaxentEngine, PhaseAccelerationSpeedsThePhasesUp) {
  MaxentFixture fx;
  const std::vector<double> phases = {20, 95, 200, 265};
  fx.fill(2000, phases, {{1000, 15, 0.6}, {1250, 25, 0.4}}, 20000);
  std::vector<double> errors;
  for (double m : {0.5, 1.0, 1.5}) {
    MaxentEngine e;
    MaxentSettings s = FieldWindow(500, 1800, 2000, 2048);
    s.phaseAcceleration = m;
    ASSERT_EQ(e.StartRun(s, fx.source()), MaxentOutcome::Done);
    double error = 0;
    for (int g = 1; g <= 4; ++g) error += std::fabs(AngleDiff(e.group()[g].phase, phases[g - 1]));
    errors.push_back(error / 4);
  }
  EXPECT_GT(errors[0], 2 * errors[1]);
  EXPECT_GT(errors[1], 1.5 * errors[2]);
}

// Phases that still move at the end of a run are reported in the log: a factor above 2
// makes each refit overshoot by more than it corrects, so the phases never settle.
TEST(MaxentEngine, SaysWhenThePhasesHaveNotConverged) {
  MaxentFixture fx;
  fx.fill(2000, {20, 95, 200, 265}, {{1000, 15, 0.6}, {1250, 25, 0.4}}, 20000);
  for (double m : {1.0, 2.5}) {
    MaxentEngine e;
    MaxentSettings s = FieldWindow(500, 1800, 2000, 2048);
    s.phaseAcceleration = m;
    ASSERT_EQ(e.StartRun(s, fx.source()), MaxentOutcome::Done);
    const bool said =
        e.log().back().rfind("Phases not converged: the last cycle changed them", 0) == 0;
    EXPECT_EQ(said, m > 2) << "factor " << m << ": " << e.log().back();
    for (double v : e.spectrum()) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(MaxentEngine, SingleFrequencyGivesOneLineAtItsField) {
  for (double field : {400.0, 2200.0}) {
    MaxentFixture fx;
    fx.fill(1500, {0, 120, 240}, {{field, 3, 1}}, 5000, 0.2, 11);
    MaxentEngine e;
    MaxentSettings s = FieldWindow(100, 3000, 1500, 2048);
    ASSERT_EQ(e.StartRun(s, fx.source()), MaxentOutcome::Done) << e.log().back();
    const double dB = e.spacingMHz() / kMuonGyromagnetic;
    EXPECT_NEAR(PeakField(e), field, 1.5 * dB) << field;
    const Peak line = PeakBetween(e, field - 30, field + 30), rest = PeakBetween(e, 100, 3000);
    EXPECT_GT(line.area / rest.area, 0.9) << field;
    EXPECT_NEAR(e.averageAsymmetry(), 20, 3) << field;
    // The default model is flat over the whole window, its first and last point included,
    // and practically nothing outside it: the spectrum follows it there.
    const auto f = e.spectrum();
    const double level = e.defaultLevel();
    for (long j = e.jmin(); j <= e.jmax(); ++j)
      ASSERT_GT(f[j - 1], 1e-20 * level) << field << " point " << j;
    EXPECT_LT(f[e.jmin() - 2], 1e-40 * level) << field;
    EXPECT_LT(f[e.jmax()], 1e-40 * level) << field;
  }
}

TEST(MaxentEngine, UseTzeroRefersThePhasesToTimeZero) {
  const std::vector<double> phases = {10, 100, 190, 280};
  for (bool useTzero : {true, false}) {
    MaxentFixture fx;
    fx.goodoffset = 20;
    fx.fill(1500, phases, {{1000, 5, 1}}, 20000);
    MaxentEngine e;
    MaxentSettings s = FieldWindow(500, 1500, 1500, 2048);
    s.useTzero = useTzero;
    ASSERT_EQ(e.StartRun(s, fx.source()), MaxentOutcome::Done);
    ASSERT_EQ(e.Converge(s, fx.source()).outcome, MaxentOutcome::Done);
    // Without it the first point counts as time zero: the phases advance by ω·t_first.
    const double advance = useTzero ? 0 : 360 * kMuonGyromagnetic * 1000 * 20 * fx.rawBinUs;
    for (int g = 1; g <= 4; ++g)
      EXPECT_NEAR(AngleDiff(e.group()[g].phase, phases[g - 1] + advance), 0, 2)
          << "group " << g << (useTzero ? " with" : " without") << " tzero";
  }
}

// Every response and kernel gives a finite spectrum with the line where it is; the Lorentzian
// kernel of the line's own damping narrows it.
TEST(MaxentEngine, ResponsesAndKernels) {
  MaxentFixture fx;
  fx.fill(1500, {0, 90, 180, 270}, {{1000, 0, 1, 1.0}}, 20000);
  struct Case {
    const char* what;
    MaxentTimeResolution resolution;
    MaxentDeconvolution kernel;
  };
  const Case cases[] = {
      {"plain", trIgnore, dcNone},
      {"single pulse", trSinglePulse, dcNone},
      {"double pulse", trDoublePulse, dcNone},
      {"Lorentzian", trIgnore, dcLorentzian},
      {"Gaussian", trIgnore, dcGaussian},
      {"mu correlation", trIgnore, dcMuCorrelation},
  };
  double plainWidth = 0;
  for (const Case& c : cases) {
    MaxentEngine e;
    MaxentSettings s = FieldWindow(500, 1500, 1500, 2048);
    s.timeResolution = c.resolution;
    s.pulseWidthNs = 10;
    s.deconvolution = c.kernel;
    s.lorentzLambdaMHz = 1.0;
    s.gaussSigmaMHz = 0.3;
    ASSERT_EQ(e.StartRun(s, fx.source()), MaxentOutcome::Done) << c.what << ": " << e.log().back();
    for (double v : e.spectrum()) ASSERT_TRUE(std::isfinite(v)) << c.what;
    const double dB = e.spacingMHz() / kMuonGyromagnetic;
    EXPECT_NEAR(PeakField(e), 1000, 2 * dB) << c.what;
    const Peak line = PeakBetween(e, 900, 1100);
    double spread = 0;
    const auto f = e.spectrum();
    for (long j = e.jmin(); j <= e.jmax(); ++j) {
      const double b = (j - 1) * dB;
      if (b >= 900 && b <= 1100)
        spread += std::max(f[j - 1] - e.defaultLevel(), 0.0) * std::fabs(b - line.centreG);
    }
    const double width = spread / line.area;  // mean distance from the centre, G
    if (c.kernel == dcNone && c.resolution == trIgnore) plainWidth = width;
    if (c.kernel == dcLorentzian) {
      EXPECT_LT(width, 0.5 * plainWidth) << width << " " << plainWidth;
    }
  }
}

TEST(MaxentEngine, LogsTheRunAsItGoes) {
  MaxentFixture fx;
  fx.fill(600, {0, 90, 180, 270}, {{1000, 10, 1}});
  MaxentEngine e;
  std::vector<std::string> streamed;
  std::vector<MaxentProgress> progress;
  MaxentCallbacks cb;
  cb.logLine = [&](const std::string& l) { streamed.push_back(l); };
  cb.progress = [&](const MaxentProgress& p) { progress.push_back(p); };
  ASSERT_EQ(e.StartRun(FieldWindow(500, 1500, 600, 1024), fx.source(), cb), MaxentOutcome::Done);
  const auto& log = e.log();
  EXPECT_EQ(streamed, log);
  ASSERT_GT(log.size(), 12u);
  EXPECT_EQ(log[0], "***** Starting MAXENT run *****");
  EXPECT_EQ(log[1], "");
  EXPECT_EQ(log[3], "Phase start values:    0.000    90.000   180.000   270.000  ");
  EXPECT_EQ(log[4], "Deadtime start values:    0.000     0.000     0.000     0.000  ");
  EXPECT_EQ(log[5].rfind("Exponentials as fitted:  ", 0), 0u);
  EXPECT_EQ(log[8], "CYCLE NUMBER  0");
  EXPECT_EQ(log[9],
            "iteration   test     entropy      chitarget    chisq     sconv(%)   ave asym ");
  // Iteration 0 of the first cycle: no test yet, the target N·G.
  EXPECT_EQ(log[10].substr(0, 22), "  0        1e-07      ");
  EXPECT_NE(log[10].find("  4096.0  "), std::string::npos) << log[10];
  EXPECT_NE(std::find(log.begin(), log.end(), "CYCLE NUMBER  9"), log.end());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().cycle, 0);
  EXPECT_EQ(progress.front().iteration, 0);
  EXPECT_EQ(progress.back().cycle, 9);
  EXPECT_EQ(e.cycle(), 9);
  // Later cycles count their iterations from 1 and run at most 10.
  for (const MaxentProgress& p : progress) {
    EXPECT_LE(p.iteration, 10);
    if (p.cycle > 0) {
      EXPECT_GE(p.iteration, 1);
    }
  }
  for (const char* refit : {"Const BGs: ", "Exponentials: ", "Amplitudes: ", "Phases  : "})
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [&](const std::string& l) { return l.rfind(refit, 0) == 0; }),
              log.end())
        << refit;
}

TEST(MaxentEngine, SpreadsPhasesOnTheFirstRunAndHoldsThemAfter) {
  MaxentFixture fx;
  fx.fill(800, {30, 150, 270}, {{1000, 10, 1}});
  MaxentEngine e;
  const MaxentSettings s = FieldWindow(500, 1500, 800, 1024);
  EXPECT_FALSE(e.phasesHeld());
  ASSERT_EQ(e.StartRun(s, fx.source()), MaxentOutcome::Done);
  EXPECT_EQ(e.log()[3], "Phase start values:    0.000   120.000   240.000  ");
  EXPECT_TRUE(e.phasesHeld());
  EXPECT_TRUE(e.deadtimesHeld());
  std::string held = "Phase start values: ";
  for (int g = 1; g <= 3; ++g) held += Format("%8.3f  ", e.group()[g].phase);
  ASSERT_EQ(e.StartRun(s, fx.source()), MaxentOutcome::Done);
  EXPECT_EQ(e.log()[3], held);

  // Phases typed in by the user are the start of the next run.
  e.setPhase(2, 45);
  e.holdPhases();
  ASSERT_EQ(e.StartRun(s, fx.source()), MaxentOutcome::Done);
  EXPECT_NE(e.log()[3].find("  45.000  "), std::string::npos) << e.log()[3];
}

// Points that carry no weight do not change the spectrum whatever their counts.
TEST(MaxentEngine, PointsWithoutWeightDoNotMatter) {
  struct Case {
    const char* what;
    long points, excludeFrom, excludeTo;
    long spoilFrom, spoilTo;  // points given absurd counts, the total kept
    bool changes;
  };
  const Case cases[] = {
      {"beyond the points used", 300, 0, 0, 301, 512, false},
      {"inside the excluded range", 600, 100, 120, 101, 118, false},
      {"the excluded range's first end", 600, 100, 120, 100, 101, true},
      {"the excluded range's last end", 600, 100, 120, 119, 120, true},
  };
  for (const Case& c : cases) {
    MaxentSettings s = FieldWindow(500, 1500, c.points, 512);
    s.excludeFrom = c.excludeFrom;
    s.excludeTo = c.excludeTo;
    MaxentFixture clean, spoilt;
    clean.fill(600, {0, 180}, {{1000, 10, 1}});
    spoilt.fill(600, {0, 180}, {{1000, 10, 1}});
    for (int g = 1; g <= 2; ++g)
      for (long k = c.spoilFrom; k <= c.spoilTo; ++k)
        spoilt.gs->GroupedData.C.at(g, k) += (k - c.spoilFrom) % 2 ? -3000.0f : 3000.0f;
    ASSERT_EQ(clean.total(), spoilt.total());  // the total sets the scale
    MaxentEngine a, b;
    ASSERT_EQ(a.StartRun(s, clean.source()), MaxentOutcome::Done) << c.what;
    ASSERT_EQ(b.StartRun(s, spoilt.source()), MaxentOutcome::Done) << c.what;
    if (c.points == 300) {
      EXPECT_EQ(a.groupPoints(), 512) << c.what;
    }
    const auto fa = a.spectrum(), fb = b.spectrum();
    double diff = 0, sum = 0;
    for (std::size_t j = 0; j < fa.size(); ++j) {
      diff += std::fabs(fa[j] - fb[j]);
      sum += fa[j];
    }
    if (c.changes) EXPECT_GT(diff / sum, 1e-3) << c.what;
    else EXPECT_LT(diff / sum, 1e-9) << c.what;
  }
}

// "use min error at long times" gives the points with few counts an error and so a weight;
// points beyond the points used stay without one.
TEST(MaxentEngine, MinimumErrorWeighsPointsWithFewCounts) {
  struct Case {
    const char* what;
    bool minError;
    long points;
    float late;  // counts of points 451..600 in the second data set (0 in the first)
    bool changes;
  };
  const Case cases[] = {
      {"below one count, no minimum error", false, 600, 0.4f, false},
      {"below one count, minimum error", true, 600, 0.4f, true},
  };
  for (const Case& c : cases) {
    MaxentSettings s = FieldWindow(500, 1500, c.points, 1024);
    s.minErrorAtLongTimes = c.minError;
    MaxentFixture first, second;
    first.fill(600, {0, 180}, {{1000, 10, 1}});
    second.fill(600, {0, 180}, {{1000, 10, 1}});
    for (int g = 1; g <= 2; ++g)
      for (long k = 451; k <= 600; ++k) {
        first.gs->GroupedData.C.at(g, k) = 0;
        second.gs->GroupedData.C.at(g, k) = c.late;
      }
    MaxentEngine a, b;
    ASSERT_EQ(a.StartRun(s, first.source()), MaxentOutcome::Done) << c.what;
    ASSERT_EQ(b.StartRun(s, second.source()), MaxentOutcome::Done) << c.what;
    if (c.changes) {
      EXPECT_NE(Copy(a), Copy(b)) << c.what;
    } else {
      EXPECT_EQ(Copy(a), Copy(b)) << c.what;
    }
  }
  // Every point used has plenty of counts, so the minimum error changes nothing; the points
  // beyond, which hold no data, are not weighed as zero counts.
  MaxentFixture fx;
  fx.fill(600, {0, 180}, {{1000, 10, 1}});
  MaxentSettings s = FieldWindow(500, 1500, 450, 1024);
  MaxentEngine plain, withMin;
  ASSERT_EQ(plain.StartRun(s, fx.source()), MaxentOutcome::Done);
  s.minErrorAtLongTimes = true;
  ASSERT_EQ(withMin.StartRun(s, fx.source()), MaxentOutcome::Done);
  EXPECT_EQ(Copy(plain), Copy(withMin));
}

TEST(MaxentEngine, ZeroFieldModeKeepsTheAlphaRatio) {
  MaxentFixture fx;
  fx.gs->block.Alpha = 1.2f;
  // Forward and backward counterparts with the backward group 1/1.2 as efficient.
  fx.fill(1000, {0, 180}, {{50, 20, 1}}, 3000, 0.25, 5, {3000, 2500});
  fx.gs->block.Alpha = 1.2f;
  MaxentEngine e;
  MaxentSettings s = FieldWindow(0, 400, 1000, 1024);
  s.zfMode = true;
  s.fitPhases = false;
  e.setPhase(1, 0);
  e.setPhase(2, 180);
  e.holdPhases();
  std::vector<double> ratios;
  MaxentCallbacks cb;
  cb.cycleEnd = [&](int) {
    ratios.push_back(e.group()[1].normalisation / e.group()[2].normalisation);
  };
  ASSERT_EQ(e.StartRun(s, fx.source(), cb), MaxentOutcome::Done) << e.log().back();
  ASSERT_EQ(ratios.size(), 10u);
  for (double r : ratios) EXPECT_NEAR(r, 1.2, 1e-6);
  EXPECT_NEAR(e.group()[1].amplitude / e.group()[2].amplitude, 1.2, 1e-6);
  EXPECT_EQ(e.log()[5].rfind("Exponential as fitted (keeping alpha ratio)", 0), 0u);
  EXPECT_NE(std::find_if(e.log().begin(), e.log().end(),
                         [](const std::string& l) {
                           return l.rfind("Fixed amplitudes (keeping alpha ratio):", 0) == 0;
                         }),
            e.log().end());
}

TEST(MaxentEngine, FitsTheDeadTimeOfCountsThatLostIt) {
  // Counts of one histogram per group over F frames lose the fraction τ·rate: measured m with
  // m·(1 + τ·m/(w·F)) = true counts.
  const double tau = 0.01, frames = 4e5;
  MaxentFixture fx;
  fx.fill(1500, {0, 90, 180, 270}, {{1000, 10, 1}}, 20000);
  auto& d = fx.gs->GroupedData;
  for (int g = 1; g <= 4; ++g)
    for (long k = 1; k <= 1500; ++k) {
      const double t = d.C.at(g, k), c = tau / (fx.rawBinUs * frames);
      d.C.at(g, k) = static_cast<float>((std::sqrt(1 + 4 * c * t) - 1) / (2 * c));
    }
  MaxentEngine e;
  MaxentSettings s = FieldWindow(500, 1500, 1500, 2048);
  s.fitDeadtimes = true;
  MaxentSource src = fx.source();
  src.framesTotal = frames;
  ASSERT_EQ(e.StartRun(s, src), MaxentOutcome::Done) << e.log().back();
  for (int g = 1; g <= 4; ++g) EXPECT_NEAR(e.group()[g].deadtime, tau, 0.002) << g;
  EXPECT_NE(std::find_if(e.log().begin(), e.log().end(),
                         [](const std::string& l) { return l.rfind("Deadtimes: ", 0) == 0; }),
            e.log().end());
}

// With both refits on, the dead-time refit rebuilds the working data from the prepared data:
// the background fitted so far stays subtracted, so the background settles instead of being
// found again, and added again, every cycle.
TEST(MaxentEngine, BackgroundSettlesBesideTheDeadTimeFit) {
  MaxentFixture fx;
  fx.fill(1500, {0, 90, 180, 270}, {{1000, 10, 1}}, 20000);
  const double background = 50;  // counts a point
  for (int g = 1; g <= 4; ++g)
    for (long k = 1; k <= 1500; ++k) fx.gs->GroupedData.C.at(g, k) += background;
  const double scaled = background * 1e7 / fx.total();
  MaxentEngine e;
  MaxentSettings s = FieldWindow(500, 1500, 1500, 2048);
  s.fitDeadtimes = true;
  std::vector<double> bg;
  MaxentCallbacks cb;
  cb.cycleEnd = [&](int) { bg.push_back(e.group()[1].background); };
  MaxentSource src = fx.source();
  src.framesTotal = 4e5;
  ASSERT_EQ(e.StartRun(s, src, cb), MaxentOutcome::Done);
  EXPECT_NEAR(bg.back(), bg[4], 0.01 * scaled);
  EXPECT_NEAR(bg.back(), scaled, 0.3 * scaled);
}

TEST(MaxentEngine, CancelKeepsTheLastCompleteCycle) {
  MaxentFixture fx;
  fx.fill(800, {0, 90, 180, 270}, {{1000, 10, 1}});
  MaxentEngine e;
  std::atomic<bool> cancel = false;
  MaxentSpectrum afterCycle2;
  MaxentCallbacks cb;
  cb.cancel = &cancel;
  cb.cycleEnd = [&](int c) {
    if (c == 2) afterCycle2 = Copy(e);
  };
  bool cancelled = false;
  cb.progress = [&](const MaxentProgress& p) {
    if (p.cycle == 3 && p.iteration == 1 && !cancelled) cancel = cancelled = true;
  };
  EXPECT_EQ(e.StartRun(FieldWindow(500, 1500, 800, 1024), fx.source(), cb),
            MaxentOutcome::Cancelled);
  EXPECT_EQ(e.cycle(), 2);
  EXPECT_EQ(Copy(e), afterCycle2);
  EXPECT_TRUE(e.hasSpectrum());
  EXPECT_TRUE(e.phasesHeld());
  // The run goes on from there.
  cancel = false;
  EXPECT_EQ(e.ContinueRun(1, FieldWindow(500, 1500, 800, 1024), fx.source(), cb),
            MaxentOutcome::Done);
  EXPECT_EQ(e.cycle(), 3);
}

TEST(MaxentEngine, ConvergeGivesUpAfter101Cycles) {
  MaxentFixture fx;
  fx.fill(600, {0, 180}, {{1000, 10, 1}});
  MaxentEngine e;
  MaxentSettings s = FieldWindow(500, 1500, 600, 1024);
  const auto before = e.Converge(s, fx.source());
  EXPECT_EQ(before.outcome, MaxentOutcome::Failed);  // nothing to continue yet
  ASSERT_EQ(e.StartRun(s, fx.source()), MaxentOutcome::Done);
  s.convergenceLimit = -1;  // never reached
  const auto r = e.Converge(s, fx.source());
  EXPECT_EQ(r.cycles, 101);
  EXPECT_FALSE(r.reached);
  EXPECT_EQ(r.message, "Convergence not reached after 100 further iterations");
  EXPECT_EQ(e.cycle(), 9 + 101);
  s.convergenceLimit = 1;
  const auto quick = e.Converge(s, fx.source());
  EXPECT_TRUE(quick.reached);
  EXPECT_EQ(quick.cycles, 1);
  EXPECT_TRUE(quick.message.empty());
}

// Bad input stops the run with a line in the log and keeps the spectrum of the last run.
TEST(MaxentEngine, BadInputStopsAndKeepsTheLastSpectrum) {
  MaxentFixture good;
  good.fill(600, {0, 180}, {{1000, 10, 1}});
  MaxentEngine e;
  const MaxentSettings s = FieldWindow(500, 1500, 600, 1024);
  ASSERT_EQ(e.StartRun(s, good.source()), MaxentOutcome::Done);
  const MaxentSpectrum kept = Copy(e);

  struct Case {
    const char* what;
    std::function<void(MaxentFixture&, MaxentSettings&)> spoil;
    const char* logLine;
  };
  const Case cases[] = {
      {"too few points", [](MaxentFixture&, MaxentSettings& s) { s.pointsUsed = 4; },
       "MAXENT stopped: only 8 data points have counts"},
      {"no counts at all",
       [](MaxentFixture& f, MaxentSettings&) {
         for (int g = 1; g <= 2; ++g)
           for (long k = 1; k <= 600; ++k) f.gs->GroupedData.C.at(g, k) = 0;
       },
       "MAXENT stopped: the grouped data have no counts"},
      {"more points than a spectrum holds",
       [](MaxentFixture&, MaxentSettings& s) { s.pointsUsed = 300000; },
       "MAXENT stopped: 300000 points per group are more than 131072"},
      {"no bin width", [](MaxentFixture& f, MaxentSettings&) { f.rawBinUs = 0; },
       "MAXENT stopped: the data have no bin width"},
      {"ZF with three groups",
       [](MaxentFixture& f, MaxentSettings& s) {
         f.fill(600, {0, 120, 240}, {{1000, 10, 1}});
         s.zfMode = true;
       },
       "MAXENT stopped: ZF mode needs exactly 2 groups"},
  };
  for (const Case& c : cases) {
    MaxentFixture fx;
    fx.fill(600, {0, 180}, {{1000, 10, 1}});
    MaxentSettings bad = s;
    c.spoil(fx, bad);
    EXPECT_EQ(e.StartRun(bad, fx.source()), MaxentOutcome::Failed) << c.what;
    EXPECT_EQ(e.log().back(), c.logLine) << c.what;
    EXPECT_EQ(Copy(e), kept) << c.what;
    EXPECT_TRUE(e.hasSpectrum()) << c.what;
  }
}

TEST(MaxentEngine, RegroupsWithFixedBinning) {
  MaxentFixture fx;
  fx.fill(800, {0, 180}, {{1000, 10, 1}});
  fx.gs->block.bintype = BinType::Variable;
  MaxentEngine e;
  const MaxentSettings s = FieldWindow(500, 1500, 800, 1024);
  EXPECT_EQ(e.StartRun(s, fx.source()), MaxentOutcome::Failed);
  EXPECT_EQ(e.log().back(), "MAXENT stopped: the data need fixed binning");
  MaxentSource src = fx.source();
  int regroups = 0;
  BinType binningAtRegroup = BinType::Variable;
  src.regroup = [&] {
    ++regroups;
    binningAtRegroup = static_cast<BinType>(fx.gs->block.bintype);
  };
  EXPECT_EQ(e.StartRun(s, src), MaxentOutcome::Done);
  EXPECT_EQ(regroups, 1);
  EXPECT_EQ(binningAtRegroup, BinType::Fixed);
  EXPECT_EQ(e.log()[2], "Binning set to Fixed for MAXENT");
}

TEST(MaxentEngine, GroupWithoutCountsIsLeftOut) {
  MaxentFixture fx;
  fx.fill(800, {0, 90, 180}, {{1000, 10, 1}});
  for (long k = 1; k <= 800; ++k) fx.gs->GroupedData.C.at(2, k) = 0;
  fx.gs->GroupedData.C.at(1, 7) = std::nanf("");  // a damaged count is no data either
  MaxentEngine e;
  ASSERT_EQ(e.StartRun(FieldWindow(500, 1500, 800, 1024), fx.source()), MaxentOutcome::Done);
  EXPECT_EQ(e.log()[2], "Group 2 has no counts and is left out");
  EXPECT_FALSE(e.group()[2].used);
  for (double v : e.spectrum()) ASSERT_TRUE(std::isfinite(v));
  EXPECT_NEAR(PeakField(e), 1000, 2 * e.spacingMHz() / kMuonGyromagnetic);
}

// Settings whose numbers run out of range never leave a non-finite spectrum: errors so wide
// that nothing carries weight still give a finite run, and a default level that is not a
// number stops the run at the end of its first cycle with the last good spectrum kept.
TEST(MaxentEngine, NumbersOutOfRangeNeverGiveANonFiniteSpectrum) {
  struct Case {
    const char* what;
    std::function<void(MaxentSettings&)> spoil;
    bool fails;
  };
  const Case cases[] = {
      {"apodisation of 1 ns", [](MaxentSettings& s) { s.apodisationUs = 1e-3; }, false},
      {"default level NaN", [](MaxentSettings& s) { s.defaultLevel = std::nan(""); }, true},
  };
  MaxentFixture fx;
  fx.fill(600, {0, 180}, {{1000, 10, 1}});
  for (const Case& c : cases) {
    MaxentEngine e;
    MaxentSettings s = FieldWindow(500, 1500, 600, 1024);
    ASSERT_EQ(e.StartRun(s, fx.source()), MaxentOutcome::Done);
    const MaxentSpectrum kept = Copy(e);
    const int keptCycle = e.cycle();
    c.spoil(s);
    const MaxentOutcome r = e.StartRun(s, fx.source());
    for (double v : e.spectrum()) ASSERT_TRUE(std::isfinite(v)) << c.what;
    if (!c.fails) {
      EXPECT_EQ(r, MaxentOutcome::Done) << c.what;
      continue;
    }
    EXPECT_EQ(r, MaxentOutcome::Failed) << c.what;
    EXPECT_EQ(e.log().back(),
              "MAXENT stopped: the numbers are no longer finite; the last complete cycle is kept");
    EXPECT_EQ(Copy(e), kept) << c.what;
    EXPECT_EQ(e.cycle(), keptCycle) << c.what;
    EXPECT_EQ(e.ContinueRun(1, FieldWindow(500, 1500, 600, 1024), fx.source()),
              MaxentOutcome::Done);
  }
}

TEST(MaxentWindow, SizesAndIndices) {
  MaxentSettings s;
  s.autoWindow = false;
  s.pointsUsed = 1500;
  s.spectrumSize = 512;  // below the points: the first size offered is taken
  s.fieldMode = false;
  s.windowMin = 0.01;  // below the second point
  s.windowMax = 100;   // beyond the spectrum
  MaxentWindow w = ComputeMaxentWindow(s, 0.01, 1, 3000);
  EXPECT_EQ(w.rawPointsLimit, 1500);
  EXPECT_EQ(w.groupPoints, 2048);
  EXPECT_EQ(w.sizes.front(), 2048);
  EXPECT_EQ(w.sizes.back(), 262144);
  EXPECT_EQ(w.spectrumSize, 2048);
  EXPECT_EQ(s.spectrumSize, 2048);
  EXPECT_DOUBLE_EQ(w.spacingMHz, 1 / (2 * 0.01 * 2048));
  EXPECT_EQ(w.resolutionText, "Resolution 0.024 MHz");
  EXPECT_EQ(w.maximumText, "Maximum is     50 MHz");
  EXPECT_EQ(w.jmin, 1);
  EXPECT_EQ(w.minText, "0");
  EXPECT_EQ(w.jmax, 2048);
  EXPECT_EQ(w.maxText, "   50");

  // Field mode with the auto window around the correlation field.
  s.fieldMode = true;
  s.autoWindow = true;
  s.autoMinus = s.autoPlus = 300;
  w = ComputeMaxentWindow(s, 0.01, 5, 400);
  EXPECT_EQ(w.rawPointsLimit, 300);
  EXPECT_EQ(w.groupPoints, 512);
  EXPECT_EQ(w.minText, "   100.0");
  EXPECT_EQ(w.maxText, "   700.0");
  EXPECT_EQ(w.jmin, std::lround(100 * kMuonGyromagnetic / w.spacingMHz));
  EXPECT_EQ(w.jmax, std::lround(700 * kMuonGyromagnetic / w.spacingMHz));
  EXPECT_EQ(w.maximumText, "Maximum is 738 G");

  // Switching units carries the window over.
  SetMaxentFieldMode(s, false);
  EXPECT_NEAR(s.windowMin, 100 * kMuonGyromagnetic, 1e-9);
  EXPECT_NEAR(s.autoPlus, 300 * kMuonGyromagnetic, 1e-9);
  SetMaxentFieldMode(s, true);
  EXPECT_NEAR(s.windowMin, 100, 1e-9);
}

TEST(MaxentDisplay, SpectrumSeriesAndItsError) {
  MaxentFixture fx;
  fx.fill(800, {0, 90, 180, 270}, {{1000, 10, 1}});
  MaxentEngine e;
  MaxentSettings s = FieldWindow(500, 1500, 800, 1024);
  EXPECT_TRUE(MaxentSpectrumSeries(e, s).x.empty());  // nothing before a run
  ASSERT_EQ(e.StartRun(s, fx.source()), MaxentOutcome::Done);
  const MaxentSeries series = MaxentSpectrumSeries(e, s);
  ASSERT_EQ(series.x.size(), static_cast<std::size_t>(e.jmax() - e.jmin() + 1));
  EXPECT_NEAR(series.x[1] - series.x[0], e.spacingMHz() * 73.78211, 1e-9);
  EXPECT_NEAR(series.y[0], e.spectrum()[e.jmin() - 1] - e.defaultLevel(), 1e-12);
  const double e0 = MaxentSpectrumError(e);
  EXPECT_GT(e0, 0);
  EXPECT_TRUE(std::all_of(series.err.begin(), series.err.end(), [&](double v) { return v == e0; }));
  s.offsetDefault = false;
  EXPECT_NEAR(MaxentSpectrumSeries(e, s).y[0], e.spectrum()[e.jmin() - 1], 1e-12);
  // The slow background takes the first point's value off at x = 0 ...
  s.slowBgGaussWidth = 1e9;
  const MaxentSeries less = MaxentSpectrumLessBG(e, s);
  EXPECT_NEAR(less.y[0], 0, 1e-9);
  // ... and the fitted time curve follows the counts.
  const auto curve = e.fittedCurve(1);
  ASSERT_EQ(curve.size(), static_cast<std::size_t>(e.groupPoints()));
  EXPECT_NEAR(curve[0], fx.gs->GroupedData.C.at(1, 1), 5 * std::sqrt(curve[0]));
}

// Muonium at 10 G precesses at ν12 and ν23 whose sum is the hyperfine frequency; the
// correlation display of a spectrum with both lines peaks there.
TEST(MaxentDisplay, MuCorrelationPeaksAtTheHyperfineFrequency) {
  const double B = 10, c = 1.394225 * B, b = 2.81555 * B;
  const double nu = 1.0, partner = c - b * b / (4 * (c + nu));  // |ν'| of ν = −1 MHz
  MaxentFixture fx;
  fx.fill(2000, {0, 90, 180, 270},
          {{nu / kMuonGyromagnetic, 0.5, 0.5}, {partner / kMuonGyromagnetic, 0.5, 0.5}}, 20000);
  MaxentEngine e;
  MaxentSettings s = FieldWindow(0, 5, 2000, 2048);
  s.fieldMode = false;
  ASSERT_EQ(e.StartRun(s, fx.source()), MaxentOutcome::Done);
  const MaxentSeries corr = MaxentMuCorrelationSeries(e, B);
  ASSERT_FALSE(corr.x.empty());
  const auto top = std::max_element(corr.y.begin(), corr.y.end()) - corr.y.begin();
  EXPECT_NEAR(corr.x[top], nu + partner, 3 * e.spacingMHz());
}

}  // namespace
}  // namespace pelta
