// The asymmetry fit function against closed forms, and the per-point model against the
// array evaluation in every mode.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "core/constants.h"
#include "core/errors.h"
#include "fitting/asym_fit_function.h"
#include "fitting/fit_model.h"
#include "fitting/relaxation.h"

using namespace pelta;

namespace {

constexpr double kPi = std::numbers::pi;

// Gathers everything a TAsymFitFunction is built from. Tests change fp, opt or p and then call
// Values, which builds a fresh function each time, so every change takes effect on the next call.
struct Model {
  Tfitpar fp;
  TFitFunctionOptions opt;
  ParamVector p{};
  std::vector<double> x, x2;

  // With every selection and relaxation code cleared, only components added through Component take
  // part. A baseline beta of 1 makes the baseline a plain exponential: AFinal 2 with lambda 0.2
  // gives 2 exp(-0.2 t) in the first test.
  Model() {
    fp.Sel.fill(false);
    fp.Rel.fill(0);
    p[pidx::BslnBeta] = 1.0;
  }
  // Marks component k as selected and stores its codes, narrowed to bytes.
  void Component(int k, int osc, int rel) {
    fp.Sel[k] = true;
    fp.Osc[k] = static_cast<std::uint8_t>(osc);
    fp.Rel[k] = static_cast<std::uint8_t>(rel);
  }
  // n points from t0 in steps dt, all of group g.
  void Points(int n, double t0, double dt, double g = 0.0) {
    // Appends rather than replaces, so repeated calls lay out group after group in call order, and
    // AffectedPoints ranges follow that order.
    for (int i = 0; i < n; ++i) {
      x.push_back(t0 + i * dt);
      x2.push_back(g);
    }
  }
  TAsymFitFunction Function() const {
    return TAsymFitFunction(opt, fp, x, x2, std::span<const double>(p.data(), p.count));
  }
  std::vector<double> Values() const {
    TAsymFitFunction f = Function();
    f.ArrayMusrFunc();
    return {f.FunctionResult().begin(), f.FunctionResult().end()};
  }
};

// Weight of the background in the expected counts below: the signal part of a count carries no
// decay factor, while the background is multiplied by E(t).
double E(double t) { return std::exp(t * kMuonDecayRate); }

}  // namespace

// Rotating at 1.0 MHz with phase 10 turns 1.3 MHz and 30 degrees into 0.3 MHz and 20 degrees. The
// Gaussian rate 0.4 gives exp(-0.16 t^2).
TEST(FitFunction, PrecessingGaussianInTheLabAndRotatingFrames) {
  Model m;
  m.Component(1, 1, 2);
  m.p[pidx::AFinal] = 2.0;
  m.p[pidx::ARelax] = 18.0;
  m.p[pidx::OscP(1, 1)] = 1.3;
  m.p[pidx::OscP(1, 2)] = 30.0;
  m.p[pidx::RelP(1, 1)] = 0.4;
  m.p[pidx::BslnLambda] = 0.2;
  m.Points(200, 0.0, 0.05);
  for (bool rotating : {false, true}) {
    m.opt.RotatingReferenceFrameOn = rotating;
    m.opt.RotatingFrequency = rotating ? 1.0 : 0.0;
    m.opt.RotatingPhase = rotating ? 10.0 : 0.0;
    const std::vector<double> y = m.Values();
    for (std::size_t i = 0; i < y.size(); ++i) {
      const double t = m.x[i];
      const double f = rotating ? 0.3 : 1.3, phase = rotating ? 20.0 : 30.0;
      const double expected =
          2.0 * std::exp(-0.2 * t) +
          18.0 * std::cos(2 * kPi * f * t + phase * kPi / 180) * std::exp(-0.16 * t * t);
      ASSERT_NEAR(y[i], expected, 1e-12) << "t=" << t << " rotating=" << rotating;
    }
  }
}

// Traced: the fractions times a-relaxing 20 give 4 for C1, 10 for the dependent C2 and 6 for C3.
// The three terms are added to AFinal 5 in the expected value.
TEST(FitFunction, DependentAmplitudeWithFractions) {
  Model m;
  m.Component(1, 1, 1);
  // Oscillation code 0 gives C2 no cosine, and relaxation code 0 leaves C3 undamped.
  m.Component(2, 0, 2);
  m.Component(3, 2, 0);
  m.fp.Dparam = dpRelaxing;  // a-relaxing = 25 - 5
  m.opt.UseFractions = true;
  m.opt.DependentIndex = 1;  // C2 takes 1 - 0.2 - 0.3
  m.p[pidx::AInit] = 25;
  m.p[pidx::AFinal] = 5;
  m.p[pidx::ARelax] = 99;  // ignored: a-relaxing is dependent
  m.p[pidx::Amp(1)] = 0.2;
  m.p[pidx::Amp(2)] = 0.9;  // ignored: dependent
  m.p[pidx::Amp(3)] = 0.3;
  m.p[pidx::OscP(1, 1)] = 2.0;
  m.p[pidx::OscP(1, 2)] = -15.0;
  m.p[pidx::RelP(1, 1)] = -0.7;  // the rate is taken in absolute value
  m.p[pidx::RelP(2, 1)] = 0.25;
  // Oscillation code 2 takes a field: 150 times 0.01355342 gives about 2.033 MHz in the expected
  // cosine.
  m.p[pidx::OscP(3, 1)] = 150.0;  // gauss
  m.p[pidx::OscP(3, 2)] = 45.0;
  m.Points(120, 0.01, 0.07);
  const std::vector<double> y = m.Values();
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double t = m.x[i];
    const double expected =
        5.0 + 4.0 * std::cos(2 * kPi * 2.0 * t - 15 * kPi / 180) * std::exp(-0.7 * t) +
        10.0 * std::exp(-0.0625 * t * t) +
        6.0 * std::cos(2 * kPi * 0.01355342 * 150 * t + 45 * kPi / 180);
    ASSERT_NEAR(y[i], expected, 1e-12) << t;
  }
}

// Each relaxation code is checked against its closed form on a non-precessing component of
// amplitude 20. The 1e-5 tolerance here is looser than the 1e-12 of the other closed-form tests.
TEST(FitFunction, RelaxationFormulas) {
  struct Case {
    int code;
    double r, s;
    double (*expected)(double t, double r, double s);
  };
  const Case cases[] = {
      {1, 0.8, 0, [](double t, double r, double) { return std::exp(-r * t); }},
      {2, 0.6, 0, [](double t, double r, double) { return std::exp(-r * r * t * t); }},
      {3, 0.6, 0, [](double t, double r, double) { return std::exp(-r * r * t * t / 2); }},
      {4, 0.9, 0.6, [](double t, double r, double s) { return std::exp(-std::pow(r * t, s)); }},
      {5, 0.4, 0,
       [](double t, double r, double) { return std::exp(r * t) * std::erfc(std::sqrt(r * t)); }},
      {6, 0.3, 0, [](double t, double r, double) { return std::exp(-r * t * t); }},
      {7, 0.5, 2.0,
       [](double t, double r, double s) {
         // Code 7 with r = 0.5 and s = 2: (r/s)^2 = 0.0625 times (exp(-2t) + 2t - 1).
         return std::exp(-(r / s) * (r / s) * (std::exp(-s * t) + s * t - 1));
       }},
      // Normalised to 2 pi alone when the component does not precess at a frequency.
      {8, 0.05, 1.5,
       [](double t, double r, double s) { return std::exp(-std::pow(2 * kPi * r * t, s)); }},
  };
  for (const Case& c : cases) {
    Model m;
    m.Component(1, 0, c.code);
    m.p[pidx::ARelax] = 20;
    m.p[pidx::RelP(1, 1)] = c.r;
    m.p[pidx::RelP(1, 2)] = c.s;
    m.Points(60, 0.02, 0.1);
    const std::vector<double> y = m.Values();
    for (std::size_t i = 0; i < y.size(); ++i)
      ASSERT_NEAR(y[i], 20 * c.expected(m.x[i], c.r, c.s), 1e-5)
          << "code " << c.code << " t=" << m.x[i];
  }
}

// The rate is scaled by 2 pi times the component's 2 MHz: 2 pi x 0.03 x 2 is about 0.377 per us,
// and (0.377 t) is raised to the power 0.8. The unset phase is 0.
TEST(FitFunction, NormalisedStretchedExponentialFollowsThePrecessionFrequency) {
  Model m;
  m.Component(1, 1, 8);
  m.p[pidx::ARelax] = 20;
  m.p[pidx::OscP(1, 1)] = 2.0;   // MHz
  m.p[pidx::RelP(1, 1)] = 0.03;  // rate as a fraction of the frequency
  m.p[pidx::RelP(1, 2)] = 0.8;
  m.Points(60, 0.02, 0.1);
  const std::vector<double> y = m.Values();
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double t = m.x[i];
    ASSERT_NEAR(
        y[i], 20 * std::cos(2 * kPi * 2.0 * t) * std::exp(-std::pow(2 * kPi * 0.03 * 2.0 * t, 0.8)),
        1e-12);
  }
}

// Half the separation of 325, divided by 1000, gives s = 0.1625. Each point averages two pulses:
// the first, seen at t + s and weighted by c1, and, only once t exceeds s, the second, seen at t -
// s and weighted by c2.
TEST(FitFunction, DoublePulseSecondPulseStartsAfterHalfTheSeparation) {
  Model m;
  m.Component(1, 1, 1);
  m.p[pidx::ARelax] = 20;
  m.p[pidx::OscP(1, 1)] = 3.0;
  m.p[pidx::RelP(1, 1)] = 0.3;
  m.p[pidx::N0] = 1000;
  m.p[pidx::BG] = 5;
  m.opt.DoublePulseChecked = true;
  SetDoublePulseSeparation(m.opt, 325.0);
  const double s = 0.1625;
  m.Points(40, 0.0, 0.01, 1);
  auto A = [](double t) { return 20 * std::cos(2 * kPi * 3.0 * t) * std::exp(-0.3 * t); };
  // c1 and c2 shift each pulse's decay by s over the muon lifetime, in opposite directions.
  const double c1 = std::exp(-s / kMuonLifetime), c2 = std::exp(s / kMuonLifetime);

  m.fp.grp = fgSelected;
  std::vector<double> y = m.Values();
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double t = m.x[i];
    double F = (A(t + s) / 100 + 1) * c1;
    if (t > s) F += (A(t - s) / 100 + 1) * c2;
    ASSERT_NEAR(y[i], 0.5 * F * 1000 + E(t) * 5, 1e-9) << t;
  }
  // Before the second pulse the asymmetry is that of the first pulse alone.
  m.fp.grp = fgFBAsym;
  // In the asymmetry mode the value is A(t + s) itself, without the 1/100 and the count scaling.
  // The loop stops at the first point past s.
  y = m.Values();
  for (std::size_t i = 0; m.x[i] <= s; ++i) ASSERT_NEAR(y[i], A(m.x[i] + s), 1e-9) << m.x[i];
}

// The simple count-loss correction, traced: perRate = 1 / (100000 x 0.5 x 2 x 4) / (0.016 x 1000)
// = 1 / 6.4e6. Each count drops by the factor 1 - DT0 x r, with DT0 = 8.
TEST(FitFunction, CountLoss) {
  Model m;
  m.fp.grp = fgSelected;
  m.Component(1, 1, 1);
  m.p[pidx::ARelax] = 20;
  m.p[pidx::OscP(1, 1)] = 1.0;
  m.p[pidx::RelP(1, 1)] = 0.2;
  m.p[pidx::N0] = 5000;
  m.p[pidx::BG] = 20;
  m.Points(100, 0.0, 0.1, 2);
  m.opt.TotalMuonFrames = 100000;
  m.opt.GroupFrameFraction = 0.5;
  m.opt.dataBunch = 2;
  m.opt.grpnhis[2] = 4;
  m.opt.PlotTres = 0.016f;
  const std::vector<double> plain = m.Values();

  m.opt.CountLossModChecked = true;
  for (bool simple : {true, false}) {
    m.opt.SimpleButtonChecked = simple;
    m.opt.PolynomialButtonChecked = !simple;
    // While DT0 and the polynomial coefficients are still zero, both correction forms must leave
    // every value bit for bit unchanged.
    EXPECT_EQ(m.Values(), plain) << "zero coefficients, simple=" << simple;
  }
  m.opt.SimpleButtonChecked = true;
  m.opt.PolynomialButtonChecked = false;
  m.p[pidx::DT0] = 8.0;
  const std::vector<double> lossy = m.Values();
  // 0.016f stays a float, so the expected value rounds exactly as the options field does.
  const double perRate = 1.0 / (100000 * 0.5 * 2 * 4) / (0.016f * 1000.0);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const double r = plain[i] * std::exp(-m.x[i] * kMuonDecayRate) * perRate;
    ASSERT_NEAR(lossy[i], plain[i] * (1 - 8.0 * r), 1e-9);
  }
  // No frame count: the loss cannot be modelled, and the fit function says so.
  m.opt.TotalMuonFrames = 0;
  // A frame count of 0 would put a zero in perRate's denominator; the function throws RangeError
  // instead.
  EXPECT_THROW(m.Values(), RangeError);
}

// Three groups of 30 points, with group g stored at [30(g-1), 30g). Each group's phase is added to
// the component phase of 10, its amplitude factor scales the asymmetry, and it has its own N0 and
// background.
TEST(FitFunction, AllGroupsPhasesAmplitudesAndRanges) {
  Model m;
  m.fp.grp = fgAll;
  m.Component(1, 1, 1);
  m.p[pidx::AFinal] = 1.0;
  m.p[pidx::ARelax] = 22;
  m.p[pidx::OscP(1, 1)] = 1.5;
  m.p[pidx::OscP(1, 2)] = 10;
  m.p[pidx::RelP(1, 1)] = 0.1;
  const double phase[] = {0, 0, 90, 200}, ampl[] = {0, 1, 0.8, 1.1}, n0[] = {0, 1000, 900, 1100},
               bg[] = {0, 2, 3, 4};
  for (int g = 1; g <= 3; ++g) {
    m.p[pidx::GrpPhas(g)] = phase[g];
    m.p[pidx::GrpAmpl(g)] = ampl[g];
    m.p[pidx::GrpN0(g)] = n0[g];
    m.p[pidx::GrpBG(g)] = bg[g];
    m.Points(30, 0.05, 0.1, g);
  }
  TAsymFitFunction f = m.Function();
  f.ArrayMusrFunc();
  for (std::size_t i = 0; i < m.x.size(); ++i) {
    const int g = static_cast<int>(m.x2[i]);
    const double t = m.x[i];
    const double a = (1.0 + 22 * std::cos(2 * kPi * 1.5 * t + (10 + phase[g]) * kPi / 180) *
                                std::exp(-0.1 * t)) /
                     100;
    ASSERT_NEAR(f.FunctionResult()[i], (a * ampl[g] + 1) * n0[g] + E(t) * bg[g], 1e-9)
        << g << " " << t;
  }

  // A group's own parameter touches only that group's points.
  const PointRange r = f.AffectedPoints(pidx::GrpN0(2));
  EXPECT_EQ(r.first, 30u);
  EXPECT_EQ(r.count, 30u);
  EXPECT_EQ(f.AffectedPoints(pidx::OscP(1, 1)).count, 90u);
  const std::vector<double> before(f.FunctionResult().begin(), f.FunctionResult().end());
  f.AdjustParameter(pidx::GrpPhas(2), 95);
  // Re-evaluating only the range that GrpPhas(2) affects must match a copy re-evaluated in full.
  // Points outside group 2 must stay bit for bit equal to their earlier values.
  f.ArrayMusrFuncRange(f.AffectedPoints(pidx::GrpPhas(2)));
  TAsymFitFunction full = f;
  full.ArrayMusrFunc();
  for (std::size_t i = 0; i < before.size(); ++i) {
    ASSERT_DOUBLE_EQ(f.FunctionResult()[i], full.FunctionResult()[i]) << i;
    if (i < 30 || i >= 60) {
      ASSERT_EQ(f.FunctionResult()[i], before[i]);
    }
  }
}

// Forward points come first, then backward. The sign of alpha is ignored with or without double
// pulse, and sqrt(1.21) = 1.1 multiplies N0 for forward and divides it for backward.
TEST(FitFunction, ForwardBackwardRangesAndNegativeAlpha) {
  Model m;
  m.fp.grp = fgFB;
  m.opt.GroupFGnum = 1;
  m.Component(1, 1, 1);
  m.p[pidx::ARelax] = 20;
  m.p[pidx::OscP(1, 1)] = 0.8;
  m.p[pidx::RelP(1, 1)] = 0.3;
  m.p[pidx::N0] = 800;
  m.p[pidx::BGF] = 3;
  m.p[pidx::BGB] = 6;
  m.Points(25, 0.0, 0.2, 1);
  m.Points(25, 0.0, 0.2, 2);
  for (bool doublePulse : {false, true}) {
    m.opt.DoublePulseChecked = doublePulse;
    m.p[pidx::Alpha] = 1.21;
    const std::vector<double> positive = m.Values();
    m.p[pidx::Alpha] = -1.21;
    EXPECT_EQ(m.Values(), positive) << doublePulse;
  }
  m.opt.DoublePulseChecked = false;
  const std::vector<double> y = m.Values();
  for (std::size_t i = 0; i < 25; ++i) {
    const double t = m.x[i], a = 0.2 * std::cos(2 * kPi * 0.8 * t) * std::exp(-0.3 * t);
    // Backward counts take 1 - a, so the asymmetry enters with the opposite sign. Each side has
    // its own background: 3 forward and 6 backward.
    ASSERT_NEAR(y[i], (1 + a) * 800 * 1.1 + E(t) * 3, 1e-9);
    ASSERT_NEAR(y[i + 25], (1 - a) * 800 / 1.1 + E(t) * 6, 1e-9);
  }
  const TAsymFitFunction f = m.Function();
  EXPECT_EQ(f.AffectedPoints(pidx::BGF).first, 0u);
  EXPECT_EQ(f.AffectedPoints(pidx::BGF).count, 25u);
  EXPECT_EQ(f.AffectedPoints(pidx::BGB).first, 25u);
  EXPECT_EQ(f.AffectedPoints(pidx::BGB).count, 25u);
  EXPECT_EQ(f.AffectedPoints(pidx::N0).count, 50u);
}

// TzOffset is in ns: 1000 shifts every time by 1.0 us, the same as evaluating a copy at times t +
// 1.
TEST(FitFunction, TimeZeroOffsetShiftsEveryTime) {
  Model m;
  m.fp.grp = fgSelected;
  m.Component(1, 2, 4);
  m.p[pidx::ARelax] = 15;
  m.p[pidx::OscP(1, 1)] = 100;
  m.p[pidx::RelP(1, 1)] = 0.5;
  m.p[pidx::RelP(1, 2)] = 1.7;
  m.p[pidx::N0] = 300;
  m.p[pidx::BG] = 1;
  m.Points(50, 0.0, 0.1, 1);
  Model later = m;
  for (double& t : later.x) t += 1.0;
  m.p[pidx::TzOffset] = 1000.0;  // ns
  const std::vector<double> shifted = m.Values(), expected = later.Values();
  for (std::size_t i = 0; i < shifted.size(); ++i) ASSERT_NEAR(shifted[i], expected[i], 1e-9);
  m.p[pidx::TzOffset] = 0.0;
  later.x = m.x;
  EXPECT_EQ(m.Values(), later.Values());
}

// With no component selected, ARelax 17 is added unrelaxed. Beta 2 with lambda 0.5 turns the
// baseline into 3 exp(-(0.5 t)^2).
TEST(FitFunction, NoComponentGivesBaselinePlusRelaxingAsymmetry) {
  Model m;
  m.p[pidx::AFinal] = 3;
  m.p[pidx::ARelax] = 17;
  m.p[pidx::BslnLambda] = 0.5;
  m.p[pidx::BslnBeta] = 2;
  m.Points(10, 0.0, 0.3);
  const std::vector<double> y = m.Values();
  for (std::size_t i = 0; i < y.size(); ++i)
    ASSERT_NEAR(y[i], 3 * std::exp(-std::pow(0.5 * m.x[i], 2)) + 17, 1e-12);
}

TEST(FitFunction, KuboToyabeStepFollowsTheEvaluatedRate) {
  // The record's step was set for the starting rate; the fit has moved nu far above it.
  Model m;
  m.Component(1, 3, 0);
  m.fp.TimeTo = 10;
  m.opt.dpsep2 = 0;
  m.p[pidx::ARelax] = 20;
  m.p[pidx::OscP(1, 1)] = 0.5;
  m.p[pidx::OscP(1, 3)] = 4.0;
  m.Points(200, 0.0, 0.05);
  // With 0.5 and 4.0 as the evaluated parameters, min(0.05/4.0, 0.05/0.5) = 0.0125 is the table
  // step passed below. The step stored in KTtstep has no effect, as the identical results for 0.1
  // and 0.0001 show.
  m.fp.KTtstep[1] = 0.1;
  const std::vector<double> coarseStart = m.Values();
  m.fp.KTtstep[1] = 0.0001;
  EXPECT_EQ(m.Values(), coarseStart);
  // The table runs with min(0.05/nu, 0.05/Delta) of the evaluated nu, and stays close to
  // a table five times finer.
  const std::vector<double> rule = DynamicKTArray(0.5, 0, 4.0, 10, 0.05 / 4.0, m.x);
  // 10/4000 = 0.0025, one fifth of 0.0125. The coarse and fine tables must agree within 0.05 on
  // the amplitude-20 scale.
  const std::vector<double> fine = DynamicKTArray(0.5, 0, 4.0, 10, 10.0 / 4000, m.x);
  for (std::size_t i = 0; i < fine.size(); ++i) {
    ASSERT_DOUBLE_EQ(coarseStart[i], 20 * rule[i]) << m.x[i];
    ASSERT_NEAR(coarseStart[i], 20 * fine[i], 0.05) << m.x[i];
  }
}

// The group check happens when the function is built: fgAll accepts group 38 but not 39, and
// fgSelected refuses group 0.
TEST(FitFunction, RefusesGroupsOutsideTheMode) {
  Model m;
  m.fp.grp = fgAll;
  m.Component(1, 1, 1);
  m.Points(5, 0, 0.1, 38);
  EXPECT_NO_THROW(m.Function());
  m.Points(5, 0, 0.1, 39);
  EXPECT_THROW(m.Function(), RangeError);
  m.fp.grp = fgSelected;
  m.x2.assign(m.x.size(), 0.0);
  EXPECT_THROW(m.Function(), RangeError);
}

// A clone with N0 doubled gives twice the value at point 10. Re-evaluating the original afterwards
// returns its first results unchanged, so the clone does not share parameters with it.
TEST(FitFunction, CopiesEvaluateIndependently) {
  Model m;
  m.fp.grp = fgSelected;
  m.Component(1, 3, 1);
  m.p[pidx::ARelax] = 20;
  m.p[pidx::OscP(1, 1)] = 0.3;
  m.p[pidx::OscP(1, 3)] = 0.5;
  m.p[pidx::N0] = 100;
  m.Points(80, 0, 0.1, 1);
  TAsymFitFunction f = m.Function();
  f.ArrayMusrFunc();
  const std::vector<double> original(f.FunctionResult().begin(), f.FunctionResult().end());
  std::unique_ptr<ArrayFitFunction> copy = f.Clone();
  copy->AdjustParameter(pidx::N0, 200);
  copy->ArrayMusrFunc();
  EXPECT_NEAR(copy->FunctionResult()[10], 2 * original[10], 1e-9);
  f.ArrayMusrFunc();
  EXPECT_EQ(std::vector<double>(f.FunctionResult().begin(), f.FunctionResult().end()), original);
}

namespace {

// A model of three random components drawn so that every catalogue function appears in
// some mode; random parameters of physical size.
Model RandomModel(std::mt19937& rng, Fitgrp mode, bool doublePulse) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Model m;
  m.fp.grp = mode;
  m.fp.TimeTo = 8.0;
  m.opt.NCompMax = 4;
  m.opt.DependentIndex = 1;
  m.opt.DoublePulseChecked = doublePulse;
  SetDoublePulseSeparation(m.opt, 324.5);
  m.opt.GroupFGnum = 1;
  // Braced initialisers evaluate in order, so each draw is reproducible from the seed. Component 2
  // always takes oscillation code 3 and component 3 always takes relaxation code 1; the other
  // codes range over 0-5 and 0-8.
  const int osc[3] = {static_cast<int>(rng() % 6), 3, static_cast<int>(rng() % 6)};
  const int rel[3] = {static_cast<int>(rng() % 9), static_cast<int>(rng() % 9), 1};
  for (int k = 1; k <= 3; ++k) m.Component(k, osc[k - 1], rel[k - 1]);
  m.p[pidx::Alpha] = 0.8 + 0.4 * u(rng);
  m.p[pidx::AFinal] = 3 * u(rng);
  m.p[pidx::ARelax] = 15 + 10 * u(rng);
  m.p[pidx::BslnLambda] = 0.2 * u(rng);
  m.p[pidx::BslnBeta] = 0.5 + u(rng);
  m.p[pidx::TzOffset] = 20 * (u(rng) - 0.5);
  for (int k = 1; k <= 3; ++k) {
    m.p[pidx::Amp(k)] = 2 + 5 * u(rng);
    m.p[pidx::OscP(k, 1)] = 0.2 + 2 * u(rng);
    // Component 2's second and third oscillation parameters are exactly zero in about half and 30
    // % of draws.
    m.p[pidx::OscP(k, 2)] = k == 2 ? (u(rng) < 0.5 ? 0.0 : 20 * u(rng)) : 360 * u(rng);
    m.p[pidx::OscP(k, 3)] = k == 2 ? (u(rng) < 0.3 ? 0.0 : 3 * u(rng)) : 1 + u(rng);
    m.p[pidx::RelP(k, 1)] = 0.05 + 0.5 * u(rng);
    m.p[pidx::RelP(k, 2)] = 0.5 + 1.5 * u(rng);
  }
  // Four groups for fgAll, two for fgFB and one otherwise. Asymmetry points carry group 0.
  const int groups = mode == fgAll ? 4 : mode == fgFB ? 2 : 1;
  for (int g = 1; g <= groups; ++g) {
    m.p[pidx::GrpN0(g)] = 500 + 1000 * u(rng);
    m.p[pidx::GrpBG(g)] = 10 * u(rng);
    m.p[pidx::GrpAmpl(g)] = 0.5 + u(rng);
    m.p[pidx::GrpPhas(g)] = 360 * u(rng);
    // 60 points from 0.01 in 0.13 steps end at 7.68, inside TimeTo 8.
    m.Points(60, 0.01, 0.13, mode == fgFBAsym ? 0 : g);
  }
  if (mode == fgFB) m.p[pidx::BGB] = 7 * u(rng);
  if (mode != fgFBAsym) {
    m.opt.CountLossModChecked = true;
    m.opt.SimpleButtonChecked = u(rng) < 0.5;
    m.opt.PolynomialButtonChecked = !m.opt.SimpleButtonChecked;
    m.opt.TotalMuonFrames = 200000;
    m.opt.dataBunch = 1;
    m.opt.PlotTres = 0.0625f;
    m.opt.grpnhis.fill(8);
    m.p[pidx::DT0] = 10 * u(rng);
    m.p[pidx::C2] = u(rng);
    m.p[pidx::C3] = u(rng);
    m.p[pidx::C4] = u(rng);
  }
  return m;
}

void ExpectPointModelMatches(const Model& m, const char* what) {
  const std::vector<double> array = m.Values();
  PointModel point(m.fp, m.opt);
  const std::span<const double> p(m.p.data(), m.p.count);
  // The tolerance is relative, 1e-6 times (1 + |value|), so counts in the thousands may differ by
  // about 1e-3.
  for (std::size_t i = 0; i < array.size(); ++i)
    ASSERT_NEAR(point.Value(p, m.x[i], m.x2[i]), array[i], 1e-6 * (1 + std::fabs(array[i])))
        << what << " point " << i << " t=" << m.x[i];
}

}  // namespace

TEST(FitPointModel, MatchesTheArrayInEveryMode) {
  std::mt19937 rng(20261213);
  // Walks the enum as integers from fgFBAsym to fgBackward. With both double-pulse settings and
  // four draws each, every mode sees eight random models from one seeded generator.
  for (int mode = fgFBAsym; mode <= fgBackward; ++mode)
    for (bool doublePulse : {false, true})
      for (int draw = 0; draw < 4; ++draw) {
        const Model m = RandomModel(rng, static_cast<Fitgrp>(mode), doublePulse);
        const std::string what =
            "mode " + std::to_string(mode) + (doublePulse ? " double pulse" : "") + " osc " +
            std::to_string(m.fp.Osc[1]) + "/" + std::to_string(m.fp.Osc[3]) + " rel " +
            std::to_string(m.fp.Rel[1]) + "/" + std::to_string(m.fp.Rel[2]);
        ExpectPointModelMatches(m, what.c_str());
      }
}

TEST(FitPointModel, LongitudinalFieldSequenceInChunks) {
  Model m;
  m.opt.DoMultiFit = true;
  m.opt.MultiFitLFSequence = true;
  m.fp.TimeTo = 6;
  m.Component(1, 3, 0);  // dynamic Kubo-Toyabe
  m.Component(2, 3, 0);  // static Kubo-Toyabe
  m.Component(3, 4, 0);  // Keren
  m.opt.DependentIndex = 3;
  for (int k = 1; k <= 3; ++k) {
    m.p[pidx::Amp(k)] = 5 + k;
    m.p[pidx::OscP(k, 1)] = 0.4;
    m.p[pidx::OscP(k, 2)] = 999;  // replaced by each chunk's field
    m.p[pidx::OscP(k, 3)] = k == 2 ? 0.0 : 0.7;
  }
  // In this mode x2 carries each chunk's field rather than a group: three chunks of 50 points at
  // 0, 20 and 100 G.
  for (double field : {0.0, 20.0, 100.0}) m.Points(50, 0.02, 0.11, field);
  const TAsymFitFunction f = m.Function();
  // The fields are listed in chunk order, and chunk 2 starts at point 100.
  ASSERT_EQ(f.MultiInfo().B, (std::vector<double>{0.0, 20.0, 100.0}));
  EXPECT_EQ(f.MultiInfo().chunks[2].first, 100u);
  ExpectPointModelMatches(m, "LF sequence");
  // Each chunk's own field acts: 100 G decouples the muons from the nuclear fields, so the
  // asymmetry stays higher than in zero field at the same time.
  const std::vector<double> y = m.Values();
  // Points 49 and 149 are the last of their chunks, both at t = 0.02 + 49 x 0.11 = 5.41.
  EXPECT_GT(y[149], y[49] + 3.0);
  // Evaluating the single point 149 by itself, with its index, must give the array value exactly.
  EXPECT_EQ(f.Asymmetry(std::span<const double>(m.x).subspan(149, 1), 149)[0], y[149]);
}
