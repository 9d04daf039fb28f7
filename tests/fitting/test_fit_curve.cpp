// The fit curve the plot draws: which series each fit mode describes, the forward/backward
// asymmetry formed from the fitted counts, and the normalisations of the counts.
#include <gtest/gtest.h>

#include <cmath>

#include "fitting/asym_fit_function.h"
#include "fitting/fit_curve.h"
#include "fitting/fit_model.h"

using namespace pelta;

namespace {

// One precessing, relaxing component of a-relaxing 20 % over a baseline of 5 %.
FitState PrecessionModel(Fitgrp mode) {
  FitState s;
  Tfitpar& fp = s.Fitpar;
  fp.grp = mode;
  fp.gnum = 2;
  fp.Osc[1] = 1;
  fp.Rel[1] = 1;
  fp.AFinal = 5.0;
  fp.ARelax = 20.0;
  fp.OscP1[1] = 1.4;
  fp.OscP2[1] = 30.0;
  fp.RelP1[1] = 0.4;
  fp.Alpha = 1.2;
  fp.N0 = 800.0;
  fp.BG = fp.BGF = fp.BGB = 0.0;
  for (int g = 1; g <= kMaxGroups; ++g) {
    fp.GrpN0[g] = 500.0 + g;
    fp.GrpBG[g] = 2.0;
    fp.GrpPhas[g] = 180.0 * (g % 2);
  }
  fp.OscP1Fix[1] = false;
  RecordToParams(fp, s.ParamValue, 40);
  Collect(s, 40);
  return s;
}

double Model(const FitState& s, double t, double group) {
  PointModel m(s.Fitpar, s.Options);
  return m.Value({s.ParamValue.data(), ParamVector::count}, t, group);
}

double Asymmetry(const FitState& s, double t) {
  PointModel m(s.Fitpar, s.Options);
  return m.Asymmetry({s.ParamValue.data(), ParamVector::count}, t, 0);
}

const GroupingSummary kGrouping{40, 1.2, 1, 2};

}  // namespace

TEST(FitCurve, EachModeDrawsTheSeriesItDescribes) {
  struct Case {
    Fitgrp mode;
    int modelled, notModelled;
  };
  const Case cases[] = {
      {fgFB, 2, 3},        // forward and backward groups only
      {fgAll, 38, 39},     // the vector holds 38 groups
      {fgSelected, 2, 1},  // gnum only
      {fgForward, 2, 1},  {fgBackward, 2, 1},
  };
  for (const Case& c : cases) {
    const FitState s = PrecessionModel(c.mode);
    FitCurve curve(s, kGrouping);
    for (double t : {0.0, 0.37, 2.5}) {
      EXPECT_DOUBLE_EQ(curve.Value(c.modelled, t), Model(s, t, c.modelled)) << int(c.mode);
      EXPECT_TRUE(std::isnan(curve.Value(c.notModelled, t))) << int(c.mode);
    }
    EXPECT_FALSE(curve.Normalisation(c.notModelled)) << int(c.mode);
  }
  // The asymmetry fit has no counts of any group.
  const FitState s = PrecessionModel(fgFBAsym);
  FitCurve curve(s, kGrouping);
  EXPECT_DOUBLE_EQ(curve.Value(0, 0.37), Model(s, 0.37, 0));
  EXPECT_TRUE(std::isnan(curve.Value(1, 0.37)));
  EXPECT_FALSE(curve.Normalisation(1));
}

TEST(FitCurve, ForwardBackwardAsymmetryOfTheFittedCounts) {
  // Without backgrounds and with the grouping's alpha equal to the fitted one, the
  // asymmetry of the fitted forward and backward counts is the model asymmetry itself.
  const FitState fb = PrecessionModel(fgFB);
  FitCurve curve(fb, kGrouping);
  for (double t : {0.0, 0.2, 1.1, 4.0}) EXPECT_NEAR(curve.Value(0, t), Asymmetry(fb, t), 1e-9) << t;
  // Another alpha distorts it as it distorts the data.
  GroupingSummary other = kGrouping;
  other.alpha = 1.0;
  FitCurve distorted(fb, other);
  const double f = Model(fb, 0.2, 1), b = Model(fb, 0.2, 2);
  EXPECT_NEAR(distorted.Value(0, 0.2), 100.0 * (f - b) / (f + b), 1e-9);
  // A single-group fit describes the asymmetry directly.
  const FitState single = PrecessionModel(fgForward);
  EXPECT_NEAR(FitCurve(single, kGrouping).Value(0, 0.7), Asymmetry(single, 0.7), 1e-12);
}

TEST(FitCurve, NormalisationsOfTheFittedGroups) {
  const FitState fb = PrecessionModel(fgFB);
  const double s = std::sqrt(1.2);
  auto fwd = FitCurve(fb, kGrouping).Normalisation(1);
  auto bwd = FitCurve(fb, kGrouping).Normalisation(2);
  ASSERT_TRUE(fwd && bwd);
  EXPECT_DOUBLE_EQ(fwd->first, 800.0 * s);
  EXPECT_DOUBLE_EQ(bwd->first, 800.0 / s);
  auto all = FitCurve(PrecessionModel(fgAll), kGrouping).Normalisation(7);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->first, 507.0);
  EXPECT_EQ(all->second, 2.0);
}

TEST(FitCurve, AModelThatCannotBeEvaluatedDrawsNoCurve) {
  // Count loss needs the run's frame counts, which this state has not got.
  FitState s = PrecessionModel(fgSelected);
  s.Options.CountLossModChecked = true;
  FitCurve curve(s, kGrouping);
  EXPECT_TRUE(std::isnan(curve.Value(2, 1.0)));
}
