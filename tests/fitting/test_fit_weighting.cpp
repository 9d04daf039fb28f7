// Weights of count fits: a simulated run with a low background per point, fitted with the
// data's errors (the fitted backgrounds come out low), with weights from the model and by
// Poisson maximum likelihood (both right within their errors); the statistic each reports,
// the χ button's agreement with it, and the fit log's naming of the weighting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "core/constants.h"
#include "fitting/fit_log.h"
#include "fitting/fit_model.h"
#include "fitting/fit_run.h"
#include "fitting/fit_weighting.h"
#include "tests/fitting/fit_run_fixtures.h"

namespace pelta {
namespace {

constexpr int kGroups = 4;
constexpr double kN0 = 60.0;  // counts per raw bin at t = 0
constexpr double kBackground[kGroups + 1] = {0, 2.0, 1.8, 2.2, 2.0};  // counts per raw bin
constexpr double kPhase[kGroups + 1] = {0, 0, 90, 180, 270};
constexpr double kAsymmetry = 20.0, kFrequency = 1.5, kSigma = 0.3;

double Asymmetry(double t, int g) {
  return kAsymmetry / 100.0 * std::cos(2 * M_PI * kFrequency * t + kPhase[g] * M_PI / 180.0) *
         std::exp(-kSigma * kSigma * t * t);
}

// Four groups of `points` points of two raw bins each (bunch 2) from 0 to 20 µs: a precessing
// signal on top of the background, Poisson counts from a fixed seed.
void SimulateRun(GroupingState& gs, int points) {
  GroupedData& d = gs.GroupedData;
  gs.block.ngroups = kGroups;
  gs.block.forward = 1;
  gs.block.backward = 3;
  d.npts = points;
  const double dt = 20.0 / points;
  std::mt19937_64 rng(20261214);
  for (long k = 1; k <= points; ++k) {
    const double t = (k - 1) * dt;
    d.x[k] = static_cast<float>(t);
    d.w[k] = static_cast<float>(dt);
    d.nraw[k] = 2;
    for (int g = 1; g <= kGroups; ++g) {
      const double mean =
          2.0 * (kN0 * std::exp(-t / kMuonLifetime) * (1.0 + Asymmetry(t, g)) + kBackground[g]);
      const auto n = static_cast<std::int32_t>(std::poisson_distribution<long>(mean)(rng));
      d.N.at(g, k) = n;
      d.C.at(g, k) = static_cast<float>(n);
    }
  }
}

// All groups fitted: N0 and background of each group, the amplitude, frequency and width;
// the groups' phases and amplitude factors fixed at the truth.
std::unique_ptr<FitState> AllGroupsState() {
  auto s = testing::TFState(0.0, 20.0);
  Tfitpar& fp = s->Fitpar;
  fp.grp = fgAll;
  SetParamNames(*s);
  ParamVector& p = s->ParamValue;
  p[pidx::ARelax] = 18.0;
  p[pidx::OscP(1, 1)] = 1.49;
  p[pidx::OscP(1, 2)] = 0.0;
  p[pidx::RelP(1, 1)] = 0.35;
  s->ParamVaried.fill(false);
  s->ParamFixed.fill(false);
  for (int i : {pidx::ARelax, pidx::OscP(1, 1), pidx::RelP(1, 1)}) s->ParamVaried[i] = true;
  for (int i : {pidx::AFinal, pidx::BslnLambda, pidx::BslnBeta, pidx::TzOffset, pidx::OscP(1, 2)})
    s->ParamFixed[i] = true;
  for (int g = 1; g <= kGroups; ++g) {
    p[pidx::GrpN0(g)] = 30.0;
    p[pidx::GrpBG(g)] = 0.0;  // as the mode starts: the model far below the late counts
    p[pidx::GrpAmpl(g)] = 1.0;
    p[pidx::GrpPhas(g)] = kPhase[g];
    s->ParamVaried[pidx::GrpN0(g)] = s->ParamVaried[pidx::GrpBG(g)] = true;
    s->ParamFixed[pidx::GrpAmpl(g)] = s->ParamFixed[pidx::GrpPhas(g)] = true;
  }
  ParamsToRecord(*s, kGroups);
  return s;
}

// The all-groups points of a simulated run of `points` bins per group.
FitArrays SimulatedPoints(int points) {
  GroupingState gs;
  SimulateRun(gs, points);
  const auto start = AllGroupsState();
  return PrepareData(gs, start->Fitpar, {start->ParamValue.data(), ParamVector::count}).arrays;
}

struct Fitted {
  FitRunResult result;
  std::unique_ptr<FitState> state;
};

Fitted Fit(const FitArrays& data, FitWeighting weighting) {
  Fitted f{{}, AllGroupsState()};
  FitRequest rq;
  rq.data = data;
  rq.groupCount = kGroups;
  rq.settings.weighting = weighting;
  rq.settings.animatedFitting = false;
  f.result = RunTimeDomainFit(*f.state, rq, {}, nullptr);
  return f;
}

bool Contains(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

TEST(FitWeighting, BackgroundsOfALowCountRun) {
  const FitArrays data = SimulatedPoints(3000);
  ASSERT_TRUE(data.CountData());
  ASSERT_EQ(data.N(), static_cast<std::size_t>(kGroups * 2999));  // t = 0 is excluded

  for (FitWeighting w : {FitWeighting::kData, FitWeighting::kModel, FitWeighting::kPoisson}) {
    SCOPED_TRACE(WeightingName(w));
    const Fitted f = Fit(data, w);
    ASSERT_TRUE(f.result.success) << f.result.outcome.message;
    EXPECT_TRUE(f.result.outcome.converged);
    EXPECT_EQ(f.result.outcome.weighting, w);
    for (int g = 1; g <= kGroups; ++g) {
      const double bg = f.state->ParamValue[pidx::GrpBG(g)];
      const double error = f.result.outcome.errors[pidx::GrpBG(g)];
      ASSERT_GT(error, 0.0);
      EXPECT_LT(error, 0.1);
      if (w == FitWeighting::kData) {
        // Points that fluctuated low weigh most: every background comes out low.
        EXPECT_LT(bg, kBackground[g] - 3.0 * error) << "group " << g;
      } else {
        EXPECT_NEAR(bg, kBackground[g], 3.0 * error) << "group " << g;
      }
    }
    EXPECT_NEAR(f.state->ParamValue[pidx::OscP(1, 1)], kFrequency,
                3.0 * f.result.outcome.errors[pidx::OscP(1, 1)]);
    // The statistic of each choice has its degrees of freedom as expectation.
    const int nu = f.result.points - f.result.varied;
    if (w != FitWeighting::kData) {
      EXPECT_NEAR(f.result.chiPerDof, 1.0, 5.0 * std::sqrt(2.0 / nu));
    }
    // The χ button computes what the fit reported.
    const ChiVerdict v = ChiSquareVerdict(*f.state, data, f.result.varied, true, 0.95, {}, w);
    EXPECT_NEAR(v.chiSquare, f.result.chiSquare, 1e-6 * f.result.chiSquare);
    EXPECT_EQ(v.nu, nu);
    // The log names a weighting other than the data's.
    EXPECT_EQ(Contains(f.result.log, "Weights: from the model"), w == FitWeighting::kModel);
    EXPECT_EQ(Contains(f.result.log, "Weights: Poisson maximum likelihood; chi squared is the "
                                     "deviance"),
              w == FitWeighting::kPoisson);
    EXPECT_EQ(Contains(f.result.log, "Weights:"), w != FitWeighting::kData);
    // The line does not disturb reading the log back.
    const FitLogModel back = ReadFitLogModel(f.result.log);
    EXPECT_EQ(back.mode, fgAll);
    EXPECT_EQ(back.varied.size(), static_cast<std::size_t>(f.result.varied));
  }
}

// Both new weightings step to the maximum of the Poisson likelihood: the same parameters and,
// from the same curvature, the same errors; only the statistic reported differs.
TEST(FitWeighting, ModelWeightsAndPoissonAgreeOnTheParameters) {
  const FitArrays data = SimulatedPoints(1000);
  const Fitted model = Fit(data, FitWeighting::kModel);
  const Fitted poisson = Fit(data, FitWeighting::kPoisson);
  ASSERT_TRUE(model.result.success && poisson.result.success);
  for (int i = 1; i <= kParamCount; ++i) {
    if (!model.state->ParamVaried[i]) continue;
    const double e = model.result.outcome.errors[i];
    EXPECT_NEAR(model.state->ParamValue[i], poisson.state->ParamValue[i], 0.01 * e) << i;
    EXPECT_NEAR(poisson.result.outcome.errors[i], e, 0.01 * e) << i;
  }
  EXPECT_NE(model.result.chiSquare, poisson.result.chiSquare);
}

// An asymmetry is not a count: its fit keeps the data's weights whatever is chosen, and the
// log says so.
TEST(FitWeighting, AsymmetryFitsKeepDataWeights) {
  GroupingState gs;
  testing::FillForwardBackward(gs, testing::TFSignal{}, 600, 0.01, 7);
  auto s = testing::TFState(0.0, 6.0);
  const FitArrays data = PrepareData(gs, s->Fitpar, {s->ParamValue.data(), ParamVector::count}).arrays;
  ASSERT_FALSE(data.CountData());
  auto reference = testing::TFState(0.0, 6.0);
  FitRequest rq;
  rq.data = data;
  const FitRunResult plain = RunTimeDomainFit(*reference, rq, {}, nullptr);
  rq.settings.weighting = FitWeighting::kPoisson;
  const FitRunResult r = RunTimeDomainFit(*s, rq, {}, nullptr);
  ASSERT_TRUE(r.success && plain.success);
  EXPECT_EQ(r.outcome.weighting, FitWeighting::kData);
  EXPECT_EQ(r.chiSquare, plain.chiSquare);
  EXPECT_TRUE(Contains(r.log, "Weights: from the errors of the data"));
  EXPECT_FALSE(Contains(plain.log, "Weights:"));
}

TEST(FitWeighting, PointStatistics) {
  struct Case {
    FitWeighting w;
    double y, model, sigma, scale, expected;
  };
  const Case cases[] = {
      {FitWeighting::kData, 5, 3, 2, 1, 1.0},
      {FitWeighting::kData, 0, 3, 0, 1, 0.0},  // no error: the point counts for nothing
      {FitWeighting::kModel, 5, 4, 2, 1, 0.25},
      {FitWeighting::kModel, 10, 8, 2, 2, 0.25},  // 5 counts against 4 scaled by 2
      {FitWeighting::kModel, 0, 4, 0, 1, 4.0},    // a zero count still weighs
      {FitWeighting::kPoisson, 4, 4, 2, 1, 0.0},
      {FitWeighting::kPoisson, 0, 3, 0, 1, 6.0},  // 2 m
      {FitWeighting::kPoisson, 2, 1, 1, 1, 2.0 * (1.0 - 2.0 + 2.0 * std::log(2.0))},
      {FitWeighting::kPoisson, 4, 2, 1, 2, 2.0 * (1.0 - 2.0 + 2.0 * std::log(2.0))},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(PointStatistic(c.w, c.y, c.model, c.sigma, c.scale), c.expected, 1e-12)
        << WeightingName(c.w) << " " << c.y << " " << c.model;
  // A model at or below zero where counts were seen: very unlikely, not infinitely so.
  EXPECT_TRUE(std::isfinite(PointStatistic(FitWeighting::kPoisson, 3, -1, 1, 1)));
  EXPECT_GT(PointStatistic(FitWeighting::kPoisson, 3, -1, 1, 1), 30.0);
  EXPECT_TRUE(std::isfinite(PointStatistic(FitWeighting::kModel, 3, 0, 1, 1)));
  for (FitWeighting w : {FitWeighting::kData, FitWeighting::kModel, FitWeighting::kPoisson})
    EXPECT_EQ(WeightingNamed(WeightingName(w)), w);
  EXPECT_FALSE(WeightingNamed("pearson").has_value());
}

}  // namespace
}  // namespace pelta
