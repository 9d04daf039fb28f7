// The fit run without windows: preparing the points of each mode, fitting simulated runs,
// the worker and its abort, links during a fit, phase normalisation, the χ verdict, Revert,
// backgrounds handed to the grouping and the two-stage fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "fitting/fit_model.h"
#include "fitting/fit_run.h"
#include "tests/fitting/fit_run_fixtures.h"

namespace pelta {
namespace {

using testing::FillForwardBackward;
using testing::TFSignal;
using testing::TFState;

std::span<const double> Values(const FitState& s) {
  return {s.ParamValue.data(), ParamVector::count};
}

FitRequest Request(const FitArrays& data) {
  FitRequest rq;
  rq.data = data;
  rq.log.dataFile = "deltat_test_0001.bin";
  rq.log.date = "2026-12-13";
  rq.log.time = "01:00:00";
  rq.completedTime = "01:00:01";
  return rq;
}

bool Contains(const std::vector<std::string>& lines, const std::string& s) {
  return std::find(lines.begin(), lines.end(), s) != lines.end();
}

class FitRunTest : public ::testing::Test {
protected:
  GroupingState gs;
};

TEST_F(FitRunTest, FitsTheAsymmetryOfASimulatedTransverseFieldRun) {
  const TFSignal truth;
  FillForwardBackward(gs, truth, 2000, 0.005, 42);
  auto s = TFState(0.0, 10.0);
  const PreparedData prep = PrepareData(gs, s->Fitpar, Values(*s));
  ASSERT_EQ(prep.arrays.N(), 1999u);  // the bin at t = 0 lies in the exclusion range 0..0
  for (int order : {1, 2}) {
    auto st = TFState(0.0, 10.0);
    FitRequest rq = Request(prep.arrays);
    rq.settings.order = order;
    std::vector<std::string> progress;
    FitRunCallbacks cb;
    cb.progress = [&](const std::string& p) { progress.push_back(p); };
    const ParamVector start = st->ParamValue;
    const FitRunResult r = RunTimeDomainFit(*st, rq, cb, nullptr);
    ASSERT_TRUE(r.success) << r.failure << "\n" << r.outcome.message;
    const auto& e = r.outcome.errors;
    EXPECT_NEAR(st->ParamValue[pidx::OscP(1, 1)], truth.frequency, 4 * e[pidx::OscP(1, 1)]);
    EXPECT_NEAR(st->ParamValue[pidx::ARelax], truth.amplitude, 4 * e[pidx::ARelax]);
    EXPECT_NEAR(st->ParamValue[pidx::OscP(1, 2)], truth.phase, 4 * e[pidx::OscP(1, 2)]);
    EXPECT_NEAR(st->ParamValue[pidx::RelP(1, 1)], truth.sigma, 4 * e[pidx::RelP(1, 1)]);
    EXPECT_NEAR(r.chiPerDof, 1.0, 0.1);
    EXPECT_EQ(st->Fitpar.OscP1[1], st->ParamValue[pidx::OscP(1, 1)]);  // copied into the record
    EXPECT_TRUE(st->ParamSaved == start);
    EXPECT_EQ(r.log.front(), "PELTA fit for data file deltat_test_0001.bin");
    EXPECT_TRUE(Contains(
        r.log, "Fitting FB Asym with 1999 data points from  0.000 to 10.000 microseconds"));
    EXPECT_TRUE(Contains(r.log, "Fit completed at 01:00:01"));
    EXPECT_TRUE(Contains(r.log, "Fitted parameter values:"));
    EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [](const std::string& l) {
      return l.rfind("Target range for Chi squared per dof is ", 0) == 0;
    }));
    EXPECT_GE(progress.size(), 3u);
  }
}

TEST_F(FitRunTest, PreparesThePointsOfEachMode) {
  const TFSignal signal;
  FillForwardBackward(gs, signal, 100, 0.01, 1, false);
  gs.GroupedData.C.at(2, 10) = 0;  // no backward counts: the asymmetry skips the bin
  gs.GroupedData.N.at(1, 20) = 0;  // no raw counts: error 0 in the count modes
  gs.GroupedData.nraw[30] = 4;     // four raw bins merged
  auto s = TFState(0.0, 0.995);
  s->Fitpar.TimeFrom2 = 0.5;
  s->Fitpar.TimeTo2 = 0.595;

  const PreparedData asym = PrepareData(gs, s->Fitpar, Values(*s));
  EXPECT_EQ(asym.arrays.N(), 100u - 10 - 1);  // the second range and the empty bin
  EXPECT_NEAR(asym.arrays.Y[0], 100 * signal.Asymmetry(0.0), 0.05);

  s->Fitpar.grp = fgFB;
  const PreparedData fb = PrepareData(gs, s->Fitpar, Values(*s));
  ASSERT_EQ(fb.arrays.N(), 2u * (100 - 10));
  EXPECT_EQ(fb.arrays.X2.front(), 1.0);
  EXPECT_EQ(fb.arrays.X2.back(), 2.0);
  const double t = gs.GroupedData.x[30];
  const std::size_t at30 = 30 - 1;
  EXPECT_NEAR(fb.arrays.Y[at30], gs.GroupedData.C.at(1, 30) * std::exp(t / kMuonLifetime) / 4,
              1e-6);
  EXPECT_NEAR(fb.arrays.E[at30],
              std::sqrt(gs.GroupedData.N.at(1, 30)) * std::exp(t / kMuonLifetime) / 4, 1e-6);
  EXPECT_EQ(fb.arrays.E[20 - 1], 0.0);

  s->Fitpar.grp = fgSelected;
  s->Fitpar.gnum = 2;
  const PreparedData one = PrepareData(gs, s->Fitpar, Values(*s));
  EXPECT_EQ(one.arrays.N(), 90u);
  EXPECT_EQ(one.arrays.X2.front(), 2.0);

  gs.block.kickernoise = true;
  s->Fitpar.grp = fgFBAsym;
  const PreparedData kicked = PrepareData(gs, s->Fitpar, Values(*s));
  EXPECT_NEAR(kicked.arrays.E[70 - 12] - asym.arrays.E[70 - 12], 0.5, 1e-12);  // t = 0.69
  s->Fitpar.TimeFrom2 = s->Fitpar.TimeTo2 = 0.0;
  EXPECT_EQ(PrepareData(gs, s->Fitpar, Values(*s)).arrays.X.front(),
            gs.GroupedData.x[2]);  // t = 0 excluded
}

TEST_F(FitRunTest, LimitsTheFitToTheMaximumNumberOfPoints) {
  GroupedData& d = gs.GroupedData;
  gs.block.ngroups = 2;
  d.npts = 200000;
  for (long k = 1; k <= d.npts; ++k) {
    d.x[k] = static_cast<float>(k * 1e-4);
    d.nraw[k] = 1;
    d.N.at(1, k) = d.N.at(2, k) = 10;
    d.C.at(1, k) = d.C.at(2, k) = 10;
  }
  auto s = TFState(0.0, 100.0);
  s->Fitpar.grp = fgAll;
  const PreparedData p = PrepareData(gs, s->Fitpar, Values(*s));
  EXPECT_TRUE(p.truncated);
  EXPECT_EQ(p.message, "Fitting limited to 262144 points");
  EXPECT_EQ(p.arrays.N(), 262144u);
}

TEST_F(FitRunTest, NoPointsInTheRangeFailsWithoutTouchingTheParameters) {
  auto s = TFState(0.0, 10.0);
  const ParamVector before = s->ParamValue;
  const FitRunResult r = RunTimeDomainFit(*s, Request({}), {}, nullptr);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.failure, "No data points in selected fitting range!");
  EXPECT_TRUE(s->ParamValue == before);
}

TEST_F(FitRunTest, AbortBeforeTheFirstIterationAndRevert) {
  FillForwardBackward(gs, TFSignal{}, 500, 0.01, 7);
  auto s = TFState(0.0, 5.0);
  const ParamVector before = s->ParamValue;
  const PreparedData prep = PrepareData(gs, s->Fitpar, Values(*s));
  std::vector<std::string> log;
  FitRunCallbacks cb;
  cb.log = [&](const std::string& l) { log.push_back(l); };
  // "Abort Fit" before the minimiser's first iteration (the job layer that names the abort
  // "Fit aborted" is tested with the steps after a fit, tests/workspace/test_fit_finish.cpp).
  const std::atomic<bool> abort{true};
  const FitRunResult r = RunFit(*s, Request(prep.arrays), {}, cb, &abort);
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(s->ParamValue == before);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "FIT ABORTED");

  // a fit that fails (a parameter without effect), then Revert
  s->ParamVaried[pidx::OscP(1, 3)] = true;  // the rotation frequency has no third parameter
  FitRunResult failed = RunTimeDomainFit(*s, Request(prep.arrays), {}, nullptr);
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.failure, "Unable to fit: fit aborted");
  s->ParamValue[pidx::OscP(1, 1)] = 99.0;
  Revert(*s, 2);
  EXPECT_TRUE(s->ParamValue == before);
  EXPECT_EQ(s->Fitpar.OscP1[1], before[pidx::OscP(1, 1)]);
}

// Two components share one linked frequency: the follower moves with its leader during
// the fit, not only afterwards.
TEST_F(FitRunTest, LinkedParametersMoveTogetherDuringTheFit) {
  TFSignal truth;
  truth.amplitude = 12.0;
  truth.amplitude2 = 10.0;
  truth.sigma2 = 1.2;
  FillForwardBackward(gs, truth, 1500, 0.005, 3);
  for (bool pointForm : {false, true}) {
    auto s = TFState(0.0, 7.5);
    Tfitpar& fp = s->Fitpar;
    fp.Sel[2] = true;
    fp.ncomp = 2;
    fp.Osc[2] = 1;
    fp.Rel[2] = 2;
    SetDependentIndex(*s, 1);  // C2 takes the rest of a-relaxing
    SetParamNames(*s);
    ParamVector& p = s->ParamValue;
    p[pidx::Amp(1)] = 10.0;
    p[pidx::OscP(1, 2)] = p[pidx::OscP(2, 2)] = truth.phase;
    p[pidx::OscP(2, 1)] = 1.5;  // replaced by its leader's value
    p[pidx::RelP(2, 1)] = 1.0;
    s->ParamVaried[pidx::OscP(1, 2)] = false;
    s->ParamFixed[pidx::OscP(1, 2)] = s->ParamFixed[pidx::OscP(2, 2)] = true;
    s->ParamVaried[pidx::Amp(1)] = s->ParamVaried[pidx::RelP(2, 1)] = true;
    s->ParamVaried[pidx::OscP(2, 1)] = true;
    s->ParamLinkGroup[pidx::OscP(1, 1)] = s->ParamLinkGroup[pidx::OscP(2, 1)] = 1;
    ResolveLinkLeaders(*s);
    ASSERT_EQ(s->Links.LinkLeader[1], pidx::OscP(2, 1));  // the last varied member leads
    ASSERT_EQ(p[pidx::OscP(1, 1)], 1.5);
    ASSERT_FALSE(s->ParamVaried[pidx::OscP(1, 1)]);
    ParamsToRecord(*s, 2);
    FitRequest rq = Request(PrepareData(gs, fp, Values(*s)).arrays);
    rq.settings.multiThreadingOff = pointForm;
    const FitRunResult r = RunTimeDomainFit(*s, rq, {}, nullptr);
    ASSERT_TRUE(r.success) << r.outcome.message << " point form " << pointForm;
    const auto& e = r.outcome.errors;
    EXPECT_NEAR(p[pidx::OscP(2, 1)], truth.frequency, 4 * e[pidx::OscP(2, 1)]) << pointForm;
    EXPECT_NEAR(p[pidx::Amp(1)], truth.amplitude, 4 * e[pidx::Amp(1)]) << pointForm;
    EXPECT_NEAR(p[pidx::RelP(2, 1)], truth.sigma2, 4 * e[pidx::RelP(2, 1)]) << pointForm;
    EXPECT_EQ(fp.OscP1[1], p[pidx::OscP(2, 1)]);  // the follower took the fitted value
    EXPECT_TRUE(Contains(r.log, "Linked parameters:"));
    EXPECT_NEAR(r.chiPerDof, 1.0, 0.1);
  }
}

// A Gaussian width started below zero fits to -sigma (the model takes sigma squared): the
// result is shown as +sigma and the log says so.
TEST_F(FitRunTest, AWidthFittedBelowZeroIsShownPositive) {
  const TFSignal truth;
  FillForwardBackward(gs, truth, 2000, 0.005, 42);
  auto s = TFState(0.0, 10.0);
  s->ParamValue[pidx::RelP(1, 1)] = -truth.sigma;
  const PreparedData prep = PrepareData(gs, s->Fitpar, Values(*s));
  const FitRunResult r = RunTimeDomainFit(*s, Request(prep.arrays), {}, nullptr);
  ASSERT_TRUE(r.success) << r.failure;
  EXPECT_NEAR(s->ParamValue[pidx::RelP(1, 1)], truth.sigma, 4 * r.outcome.errors[pidx::RelP(1, 1)]);
  EXPECT_EQ(s->Fitpar.RelP1[1], s->ParamValue[pidx::RelP(1, 1)]);
  EXPECT_TRUE(Contains(r.log, "Shown positive, as the model takes only their size: C1 Sigma"));
}

// Only what the model takes by its size is made positive: the Kubo-Toyabe width, field and
// fluctuation rate, the Lorentzian, Gaussian and Abragam rates; not a stretched
// exponential's rate, a Risch-Kehr rate (its sign matters), a linked parameter or a
// component that is not selected.
TEST(FitRun, OnlySizesAreShownPositive) {
  FitState s;
  s.Fitpar.Sel[1] = s.Fitpar.Sel[2] = s.Fitpar.Sel[3] = true;
  s.Fitpar.Sel[4] = false;
  s.Fitpar.Osc[1] = 3;  // Kubo-Toyabe
  s.Fitpar.Osc[2] = 1;  // rotation frequency
  s.Fitpar.Rel[1] = 4;  // stretched exponential
  s.Fitpar.Rel[2] = 5;  // Risch-Kehr
  s.Fitpar.Rel[3] = s.Fitpar.Rel[4] = 2;  // Gaussian
  SetParamNames(s);
  for (int p = 1; p <= 3; ++p) s.ParamValue[pidx::OscP(1, p)] = -1.0;
  s.ParamValue[pidx::RelP(1, 1)] = -0.1;
  s.ParamValue[pidx::OscP(2, 1)] = -2.0;  // a frequency keeps its sign
  s.ParamValue[pidx::RelP(2, 1)] = -0.5;
  s.ParamValue[pidx::RelP(3, 1)] = -0.3;
  s.ParamLinkGroup[pidx::RelP(3, 1)] = 1;
  s.ParamValue[pidx::RelP(4, 1)] = -0.3;
  const std::vector<std::string> changed = ShowSizesPositive(s);
  EXPECT_EQ(changed, (std::vector<std::string>{"C1 Delta", "C1 Field", "C1 Fluct rate"}));
  for (int p = 1; p <= 3; ++p) EXPECT_EQ(s.ParamValue[pidx::OscP(1, p)], 1.0);
  EXPECT_EQ(s.ParamValue[pidx::RelP(1, 1)], -0.1);
  EXPECT_EQ(s.ParamValue[pidx::OscP(2, 1)], -2.0);
  EXPECT_EQ(s.ParamValue[pidx::RelP(2, 1)], -0.5);
  EXPECT_EQ(s.ParamValue[pidx::RelP(3, 1)], -0.3);
  EXPECT_EQ(s.ParamValue[pidx::RelP(4, 1)], -0.3);
}

TEST(FitRun, PhasesAreBroughtIntoRange) {
  struct Case {
    double in, out;
  };
  for (const Case c :
       {Case{190, -170}, Case{-190, 170}, Case{540, 180}, Case{720, 0}, Case{-45, -45}})
    EXPECT_NEAR(WrapPhase(c.in), c.out, 1e-12) << c.in;
  FitState s;
  s.Fitpar.Osc[1] = 1;
  SetParamNames(s);
  s.ParamValue[pidx::OscP(1, 2)] = 400.0;  // "C1 Phase"
  s.ParamValue[pidx::GrpAmpl(3)] = -0.8;
  s.ParamValue[pidx::GrpPhas(3)] = 30.0;
  NormalisePhases(s, 4);
  EXPECT_NEAR(s.ParamValue[pidx::OscP(1, 2)], 40.0, 1e-12);
  EXPECT_EQ(s.ParamValue[pidx::GrpAmpl(3)], 0.8);
  EXPECT_NEAR(s.ParamValue[pidx::GrpPhas(3)], -150.0, 1e-12);
}

TEST(FitRun, ChiSquareVerdict) {
  auto s = TFState(0.0, 10.0);
  s->ParamValue[pidx::ARelax] = 0.0;  // the model is 0 everywhere
  ParamsToRecord(*s, 2);
  struct Case {
    double residual;  // in error bars, the same at every point
    bool succeeded;
    FitQuality quality;
    const char* text;
  };
  for (const Case c : {Case{1.0, true, FitQuality::kGood, "Quality of fit = good"},
                       Case{1.5, true, FitQuality::kPoor, "Quality of fit = poor"},
                       Case{0.5, true, FitQuality::kOverdone, "Quality of fit = overdone"},
                       Case{1.0, false, FitQuality::kFailed, "Failed to converge"}}) {
    FitArrays d;
    for (int i = 0; i < 400; ++i) {
      d.X.push_back(0.01 * i);
      d.X2.push_back(0);
      d.E.push_back(2.0);
      d.Y.push_back(2.0 * c.residual * (i % 2 ? 1 : -1));
    }
    d.E[5] = 0.0;  // skipped
    const ChiVerdict v = ChiSquareVerdict(*s, d, 4, c.succeeded, 0.95);
    EXPECT_NEAR(v.chiSquare, 399 * c.residual * c.residual, 1e-9);
    EXPECT_EQ(v.nu, 396);
    EXPECT_EQ(v.quality, c.quality);
    EXPECT_EQ(v.qualityText, c.text);
    EXPECT_EQ(v.chiText, Format("= %.5g (%.6g)", v.chiSquare / 396, v.chiSquare));
    EXPECT_EQ(v.targetText.rfind("Target 0.", 0), 0u) << v.targetText;
  }
  FitArrays four;
  four.X = four.Y = four.E = four.X2 = {1, 1, 1, 1};
  EXPECT_EQ(ChiSquareVerdict(*s, four, 4, true, 0.95).chiText, "");  // nu = 0: label unchanged
}

// The confidence R typed in "Fit Options" is used within 0.5..0.999: an R of 1 would make
// the target range the whole line and every fit good.
TEST(FitRun, ConfidenceIsClampedBeforeTheVerdict) {
  struct Case {
    double typed, used;
  };
  for (const Case c : {Case{0.2, 0.5}, Case{0.5, 0.5}, Case{0.75, 0.75}, Case{0.999, 0.999},
                       Case{1.0, 0.999}, Case{1.5, 0.999}})
    EXPECT_EQ(ClampedConfidence(c.typed), c.used) << c.typed;

  auto s = TFState(0.0, 10.0);
  s->ParamValue[pidx::ARelax] = 0.0;  // the model is 0 everywhere
  ParamsToRecord(*s, 2);
  FitArrays d;
  for (int i = 0; i < 400; ++i) {
    d.X.push_back(0.01 * i);
    d.X2.push_back(0);
    d.E.push_back(1.0);
    d.Y.push_back(i % 2 ? 1.5 : -1.5);  // chi-square 2.25 per point
  }
  for (double typed : {0.95, 1.0, 2.0})
    EXPECT_EQ(ChiSquareVerdict(*s, d, 4, true, typed).quality, FitQuality::kPoor) << typed;
}

TEST_F(FitRunTest, BackgroundsAndCountLossGoToTheGrouping) {
  groupingblock& b = gs.block;
  b.ngroups = 2;
  b.forward = 1;
  b.backward = 2;
  b.grpcount[1] = 2;
  b.members[1][1] = 3;
  b.members[1][2] = 4;
  b.grpcount[2] = 1;
  b.members[2][1] = 7;
  b.manbg[3] = 100.0f;

  {  // single group: replaced, Man on, Auto off, the fit's background zeroed
    auto s = TFState(0.0, 10.0);
    s->Fitpar.grp = fgSelected;
    s->Fitpar.gnum = 1;
    s->ParamValue[pidx::BG] = 12.0;
    b.autobg = false;
    HandBackgroundToGrouping(*s, gs, 0.01, 2);
    EXPECT_FLOAT_EQ(b.manbg[3], 600.0f);
    EXPECT_FLOAT_EQ(b.manbg[4], 600.0f);
    EXPECT_TRUE(b.manualbg);
    EXPECT_EQ(s->ParamValue[pidx::BG], 0.0);
    EXPECT_EQ(s->Fitpar.BG, 0.0);
    EXPECT_TRUE(gs.regroupNeeded);
  }
  {  // forward/backward with a correction on: added; alpha handed over
    auto s = TFState(0.0, 10.0);
    s->Fitpar.grp = fgFB;
    s->ParamValue[pidx::Alpha] = 1.1;
    s->ParamValue[pidx::BGF] = 1.0;
    s->ParamValue[pidx::BGB] = 2.0;
    b.manualbg = false;
    b.autobg = true;
    HandBackgroundToGrouping(*s, gs, 0.01, 2);
    EXPECT_FLOAT_EQ(b.manbg[3], 650.0f);
    EXPECT_FLOAT_EQ(b.manbg[7], 200.0f);
    EXPECT_FLOAT_EQ(b.Alpha, 1.1f);
    EXPECT_FALSE(b.autobg);
    EXPECT_EQ(s->ParamValue[pidx::BGB], 0.0);
  }
  {  // count loss: moved when the grouping has no model, added to it with "Changes"
    auto s = TFState(0.0, 10.0);
    s->Fitpar.grp = fgFBAsym;
    s->Options.CountLossModChecked = true;
    s->Options.SimpleButtonChecked = true;
    s->ParamValue[pidx::DT0] = 5.0;
    b.dtmode = DeadTimeMode::Off;
    b.DT0 = 1.0;
    const float before = b.manbg[3];
    HandBackgroundToGrouping(*s, gs, 0.01, 2);
    EXPECT_EQ(b.dtmode, DeadTimeMode::ModelSimple);
    EXPECT_EQ(b.DT0, 5.0);
    EXPECT_EQ(s->ParamValue[pidx::DT0], 0.0);
    EXPECT_EQ(b.manbg[3], before);  // no background from the asymmetry
    s->ParamValue[pidx::DT0] = 0.5;
    s->CountLossChanges = true;
    HandBackgroundToGrouping(*s, gs, 0.01, 2);
    EXPECT_EQ(b.DT0, 5.5);
    EXPECT_EQ(s->ParamValue[pidx::DT0], 0.0);
  }
}

TEST_F(FitRunTest, SetBackgroundSubtractsTheRememberedModel) {
  const TFSignal signal;
  FillForwardBackward(gs, signal, 300, 0.01, 1, false);
  auto s = TFState(0.0, 3.0);
  s->ParamValue[pidx::ARelax] = signal.amplitude;
  s->ParamValue[pidx::OscP(1, 1)] = signal.frequency;
  s->ParamValue[pidx::OscP(1, 2)] = signal.phase;
  s->ParamValue[pidx::RelP(1, 1)] = signal.sigma;
  ParamsToRecord(*s, 2);
  BackgroundCurve bg;
  SetBackground(bg, *s, gs.GroupedData);
  s->ParamValue[pidx::ARelax] = 1.0;  // later changes do not move the curve
  SetBackground(bg, *s, gs.GroupedData);
  PrepareOptions opt;
  opt.background = bg.values;
  const PreparedData p = PrepareData(gs, s->Fitpar, Values(*s), opt);
  for (double y : p.arrays.Y) EXPECT_NEAR(y, 0.0, 0.05);
  UnsetBackground(bg);
  EXPECT_FALSE(bg.on);
  EXPECT_TRUE(bg.values.empty());
}

TEST_F(FitRunTest, TwoStageFitUsesBothSnapshots) {
  FillForwardBackward(gs, TFSignal{}, 1000, 0.005, 9);
  auto s = TFState(0.0, 5.0);
  const ParamVector before = s->ParamValue;
  TwoStageFit two;
  s->ParamVaried.fill(false);
  s->ParamVaried[pidx::OscP(1, 1)] = true;
  EXPECT_TRUE(ToggleSnapshot(two.first, *s));
  auto full = TFState(0.0, 5.0);
  EXPECT_TRUE(ToggleSnapshot(two.second, *full));
  const FitRunResult r =
      RunFit(*s, Request(PrepareData(gs, s->Fitpar, Values(*s)).arrays), two, {}, nullptr);
  ASSERT_TRUE(r.success);
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "Fitted parameter values:"), 2);
  EXPECT_EQ(r.varied, 4);
  EXPECT_TRUE(s->ParamSaved == before);
  EXPECT_FALSE(ToggleSnapshot(two.first, *s));
}

}  // namespace
}  // namespace pelta
