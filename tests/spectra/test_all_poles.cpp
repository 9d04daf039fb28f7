/*
 * Tests the Burg coefficient fit and the all-poles spectrum built from it. The fits are checked on
 * a cosine and on a constant, whose coefficients are known exactly, and on a random first-order
 * series, whose amplitude spectrum has a closed form. Other checks cover the input errors, the
 * peak position and label, and how the pole-scan range is corrected when it is reversed or too
 * long for the data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "core/errors.h"
#include "core/format.h"
#include "spectra/all_poles.h"

namespace pelta {
namespace {

TEST(Burg, RecoversAnAutoregressiveProcess) {
  // A sampled cosine obeys x_i = 2cos(ω)·x_{i−1} − x_{i−2}, forwards and backwards.
  const double w = 0.3;
  std::vector<double> x;
  for (int i = 0; i < 400; ++i) x.push_back(std::cos(w * i + 0.2));
  // With w = 0.3, d[0] should be 2cos(0.3) ≈ 1.9107 and d[1] should be −1.
  const BurgResult r = BurgCoefficients(x, 2);
  EXPECT_NEAR(r.d[0], 2 * std::cos(w), 1e-3);
  EXPECT_NEAR(r.d[1], -1, 1e-3);
  // A second pole must bring the error power P down by at least a factor of 10^4 from the order-1
  // fit.
  EXPECT_LT(r.P, 1e-4 * BurgCoefficients(x, 1).P);
}

TEST(Burg, FirstOrderOfAConstantAndOrdersBeyondTheData) {
  const std::vector<double> c(10, 3.0);
  const BurgResult r = BurgCoefficients(c, 1);
  // A constant series obeys x_i = x_{i−1} exactly, so d[0] is 1 and the residual is 0.
  EXPECT_DOUBLE_EQ(r.d[0], 1);
  EXPECT_DOUBLE_EQ(r.P, 0);
  EXPECT_EQ(BurgCoefficients(c, 12).fpe, 0);  // m ≥ N
  // A single data point and order 0 are both refused with RangeError.
  EXPECT_THROW(BurgCoefficients(std::vector<double>{1}, 1), RangeError);
  EXPECT_THROW(BurgCoefficients(c, 0), RangeError);
}

TEST(AllPoles, SineOn64PointsGivesASharpPeak) {
  const double w = 0.01, f0 = 12.5;
  std::vector<double> y(64);
  for (int i = 0; i < 64; ++i) y[i] = std::sin(2 * std::numbers::pi * f0 * i * w + 0.3);
  const AllPolesResult r = AllPolesSpectrum(y, 4, w, 2, 4);
  // The Nyquist frequency 1/(2·0.01) = 50 is spread over 128 values, so df = 50/128.
  EXPECT_NEAR(r.df, 50.0 / 128, 1e-12);
  ASSERT_EQ(r.values.size(), 128u);
  long p = 0;
  for (long j = 1; j < 128; ++j)
    if (r.values[j] > r.values[p]) p = j;
  EXPECT_NEAR(p * r.df, f0, r.df);
  // The peak must be more than 100 times the value 10 steps away, about 3.9 units of frequency
  // off.
  EXPECT_GT(r.values[p], 100 * r.values[p + 10]);
  EXPECT_EQ(r.label, "Log of optimum FPE = " + Format("%6.3f", r.logFpe) +
                         Format(" for %d poles", r.optimumPoles));
}

// An AR(1) series x_i = a·x_{i−1} + e_i has the amplitude spectrum σ_e/|1 − a·e^{iθ}|: at
// zero frequency σ_e/(1 − a), at the Nyquist frequency σ_e/(1 + a). The spectrum is an
// amplitude (scaled by 30), not a power.
TEST(AllPoles, FirstOrderSeriesGivesItsAmplitudeSpectrum) {
  const double a = 0.5, sigma = 0.1;
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, sigma);
  std::vector<double> y(65536);
  double previous = 0;
  for (double& v : y) v = previous = a * previous + noise(rng);
  const AllPolesResult r = AllPolesSpectrum(y, 1, 0.01, 1, 1);
  ASSERT_EQ(r.optimumPoles, 1);
  // 30·0.1/(1−0.5) = 6 at zero frequency and 30·0.1/1.5 = 2 at Nyquist, each within 3 %; their
  // ratio is 3.
  EXPECT_NEAR(r.values.front(), 30 * sigma / (1 - a), 0.03 * 30 * sigma / (1 - a));
  EXPECT_NEAR(r.values.back(), 30 * sigma / (1 + a), 0.03 * 30 * sigma / (1 + a));
  EXPECT_NEAR(r.values.front() / r.values.back(), (1 + a) / (1 - a), 0.1);
}

TEST(AllPoles, ScanRangeCorrections) {
  std::vector<double> y(32);
  for (int i = 0; i < 32; ++i) y[i] = std::cos(0.7 * i) + 0.01 * ((i * 7919) % 13);
  // The range from 20 to 10 is reversed and collapses to the single order 10.
  const AllPolesResult reversed = AllPolesSpectrum(y, 1, 0.01, 20, 10);
  EXPECT_EQ(reversed.scanFrom, 10);
  EXPECT_EQ(reversed.scanTo, 10);
  EXPECT_EQ(reversed.optimumPoles, 10);
  EXPECT_FALSE(reversed.atRangeEnd());  // one count: no warning
  const AllPolesResult beyond = AllPolesSpectrum(y, 1, 0.01, 5, 100);
  // The requested upper end of 100 is cut to 31, one less than the 32 points.
  EXPECT_EQ(beyond.scanTo, 31);
  for (double v : beyond.values) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace pelta
