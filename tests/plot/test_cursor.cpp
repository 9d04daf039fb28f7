/*
 * Exercises the cursor readouts of the plot: the X/Y line, the nearest point by x, the
 * radical-pair frequencies and their match, the parabola peak fit, the y average over an x range,
 * the fit table line and the printed fit log. Each function takes plain vectors or values, so the
 * tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/format.h"
#include "plot/cursor.h"

using namespace pelta;

// The index is zero-based and shown one higher. Without an error there is no +/- or S/N part. With
// error 0.05 the value takes three decimals and S/N = 21.3456 / 0.05 = 426.912 shows as 426.91.
// For -21.3456 with error 2.5 the S/N stays positive at 8.5382, and a NaN fit value drops the FIT
// part.
TEST(Cursor, ReadoutFormsWithAndWithoutErrorAndFit) {
  EXPECT_EQ(CursorReadout(0, 0.04, 2.5, 0, std::nullopt), "[1] X: 0.04  Y: 2.5");
  EXPECT_EQ(CursorReadout(9, 1.234, 21.3456, 0.05, std::nullopt),
            "[10] X: 1.234  Y: 21.346+/-0.050 (S/N=426.91)");
  EXPECT_EQ(CursorReadout(9, 1.234, -21.3456, 2.5, 20.0),
            "[10] X: 1.234  Y: -21.3+/-2.5 (S/N=8.5382) FIT: 20");
  EXPECT_EQ(CursorReadout(9, 1.234, -21.3456, 2.5, std::nan("")),
            "[10] X: 1.234  Y: -21.3+/-2.5 (S/N=8.5382)");
}

TEST(Cursor, NearestPointByX) {
  const std::vector<double> x = {0, 1, 2, 3};
  // 1.4 lies nearer 1 than 2, so index 1. A value past the end gives the last index, and an empty
  // vector gives -1.
  EXPECT_EQ(NearestPoint(x, 1.4), 1);
  EXPECT_EQ(NearestPoint(x, 99), 3);
  EXPECT_EQ(NearestPoint(std::vector<double>{}, 1), -1);
}

TEST(Cursor, RadicalFrequencies) {
  const double A = 500, B = 3000;
  const double c = 2.81595342 * B / A, root = std::sqrt(c * c + 1);
  const RadicalPair f = RadicalFrequencies(A, B);
  EXPECT_NEAR(f.f1, A / 2 * (0.99037 * c - root + 1), 1e-9);
  EXPECT_NEAR(f.f2, A / 2 * (1 - (0.99037 * c - root)), 1e-9);
  // A <= 0 stands for an infinite c.
  const RadicalPair z = RadicalFrequencies(-1, B);
  // Only the finiteness of f1 is checked for A <= 0. The readout prints B and both frequencies
  // with %.5g.
  EXPECT_TRUE(std::isfinite(z.f1));
  EXPECT_EQ(RadicalFrequencyReadout(A, B),
            Format("   B=3000 G  f1=%.5g MHz f2= %.5g MHz", f.f1, f.f2));
}

TEST(Cursor, RadicalMatchesUseThePartnerFrequencies) {
  const double B = 1000;
  const double cc = 1.394225 * B, b = 2.81555 * B;
  // The partner of 100 at B = 1000 is checked against -(cc - b²/(4(cc - 100))) with cc =
  // 1.394225·B and b = 2.81555·B.
  EXPECT_NEAR(RadicalPartner(100, B), -(cc - b * b / (4 * (cc - 100))), 1e-9);
  std::vector<double> xs, ys;
  for (int i = -600; i <= 600; ++i) {
    xs.push_back(i);
    ys.push_back(i * 0.5);
  }
  // The input is 1201 points on y = x/2 from -600 to 600. Only the leading field text and the
  // presence of a correlation part are checked, not their numbers.
  const std::string s = RadicalMatchReadout(100, 2, B, xs, ys);
  EXPECT_EQ(s.rfind("   B=1000 G  f1=", 0), 0u) << s;
  EXPECT_NE(s.find("corr="), std::string::npos);
}

TEST(Cursor, ParabolaPeakAndItsFailures) {
  std::vector<double> x, y;
  for (int i = 0; i < 9; ++i) {
    x.push_back(i * 0.5);
    y.push_back(10 - (x.back() - 2.1) * (x.back() - 2.1));
  }
  // These are nine exact samples of 10 - (x - 2.1)² at step 0.5, so a fit around index 4 returns
  // the vertex 2.1 and height 10 up to rounding.
  auto peak = FitParabolaPeak(x, y, 4);  // x = 2.0
  ASSERT_TRUE(peak.has_value());
  EXPECT_NEAR(peak->x, 2.1, 1e-9);
  EXPECT_NEAR(peak->height, 10, 1e-9);
  EXPECT_EQ(PeakfitReadout(*peak), "  Peakfit: (2.1 10)");
  // Indices 1 and 7 each leave fewer than two points on one side of the centre, so no fit is made.
  EXPECT_FALSE(FitParabolaPeak(x, y, 1).has_value());  // within two points of the start
  EXPECT_FALSE(FitParabolaPeak(x, y, 7).has_value());  // within two points of the end
  std::vector<double> up(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) up[i] = -y[i];
  EXPECT_FALSE(FitParabolaPeak(x, up, 4).has_value());  // opens upwards
  std::vector<double> flat(9, 0.0);
  EXPECT_FALSE(FitParabolaPeak(flat, y, 4).has_value());  // singular
}

TEST(Cursor, AverageOverTheXRange) {
  const std::vector<double> x = {0, 1, 2, 3, 4}, y = {1, 2, 3, 4, 100};
  // x from 0.5 to 3.5 picks x = 1, 2, 3 with y = 2, 3, 4, which leaves out the outlier 100. The
  // mean is 3, and the error is √(Σy² − n·mean²)/n = √(29 − 27)/3 ≈ 0.47.
  auto a = AverageInRange(x, y, 0.5, 3.5);
  ASSERT_TRUE(a.has_value());
  EXPECT_DOUBLE_EQ(a->mean, 3);
  EXPECT_NEAR(a->error, std::sqrt(29.0 - 27.0) / 3, 1e-12);
  EXPECT_EQ(a->points, 3);
  EXPECT_EQ(YAverageReadout(*a), "  Yave: 3.00 +/- 0.47 (3 points)");
  EXPECT_FALSE(AverageInRange(x, y, 10, 20).has_value());
  const std::vector<double> same = {0.1, 0.1, 0.1};
  EXPECT_DOUBLE_EQ(AverageInRange(same, same, 0, 1)->error, 0);  // never the root of < 0
}

TEST(Cursor, FitTableLine) {
  FitTableCursorLine p;
  p.run = 1234;
  p.fieldG = 100;
  p.temperatureK = 1.5;
  p.x = 0.365;
  p.y = 21.3456;
  p.err = 0.05;
  // The columns are run, field with two decimals, temperature with three, then x, y and error. y
  // takes three decimals from the error 0.05.
  EXPECT_EQ(FitTableLineForCursor(p), " 1234  100.00    1.500 0.365  21.346  0.050");
  // Extra columns go between the temperature and x, each with two decimals in a wider field.
  p.extraColumns = {3.5, 7};
  EXPECT_EQ(FitTableLineForCursor(p),
            " 1234  100.00    1.500       3.50        7.00  0.365  21.346  0.050");
}

TEST(Cursor, PrintedFitLogLeavesOutStartingValues) {
  const std::vector<std::string> log = {
      "Run 1",       "Variable parameter starting values:", "  A = 20", "Fitted parameter values:",
      "  A = 21(1)", "Variable parameter starting values:", "  B = 1"};
  // The starting-value block before the fitted values is left out. A starting-value block at the
  // end, with no fitted values after it, is kept.
  EXPECT_EQ(FitLogLinesForPrint(log),
            (std::vector<std::string>{"Run 1", "Fitted parameter values:", "  A = 21(1)",
                                      "Variable parameter starting values:", "  B = 1"}));
}
