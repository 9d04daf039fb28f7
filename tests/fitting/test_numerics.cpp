#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/errors.h"
#include "fitting/numerics.h"

using namespace pelta;

TEST(Erfcc, MatchesTheLibraryErfcWithinTheFitAccuracy) {
  for (double x : {-3.0, -1.2, -0.3, 0.0, 0.2, 0.7, 1.5, 2.5, 4.0, 6.0}) {
    const double exact = std::erfc(x);
    EXPECT_NEAR(Erfcc(x), exact, 1.3e-7 * exact) << x;
  }
  // The scaled form stays finite where exp(x^2) alone would overflow.
  for (double x : {0.0, 1.0, 4.5, 10.0, 26.0}) {
    const double exact = std::exp(x * x) * std::erfc(x);
    EXPECT_NEAR(ScaledErfcc(x), exact, 1.3e-7 * exact) << x;
  }
  EXPECT_NEAR(ScaledErfcc(1000.0), 1.0 / (1000.0 * std::sqrt(std::numbers::pi)), 1e-9);
}

TEST(PolInt, InterpolatesPolynomialsExactly) {
  const std::vector<double> xs{0.0, 1.0, 2.5, 4.0};
  std::vector<double> ys;
  for (double x : xs) ys.push_back(2.0 - x + 0.5 * x * x * x);
  for (double x : {0.0, 0.3, 1.7, 3.9, 5.0}) {
    const PolIntResult r = PolInt(xs, ys, x);
    EXPECT_NEAR(r.value, 2.0 - x + 0.5 * x * x * x, 1e-12) << x;
  }
  // A fourth point on a line gives a zero last correction.
  const std::vector<double> line{1.0, 3.0, 6.0, 9.0};
  EXPECT_NEAR(PolInt(xs, line, 2.0).error, 0.0, 1e-12 + 1e-9);
}

TEST(PolInt, ReportsRepeatedAbscissaeAndBadSizes) {
  const std::vector<double> xs{0.0, 1.0, 1.0};
  const std::vector<double> ys{1.0, 2.0, 3.0};
  EXPECT_THROW(PolInt(xs, ys, 0.5), OverflowError);
  const std::vector<double> many(16, 1.0);
  EXPECT_THROW(PolInt(many, many, 0.5), RangeError);
  EXPECT_THROW(PolInt(std::vector<double>{}, std::vector<double>{}, 0.5), RangeError);
}

TEST(Romberg, IntegratesOverTheOpenInterval) {
  EXPECT_NEAR(Romberg([](double x) { return std::sin(x); }, 0.0, std::numbers::pi, 1e-8), 2.0,
              1e-7);
  // The end points are never evaluated: sin(x)/x over (0, 1).
  EXPECT_NEAR(Romberg([](double x) { return std::sin(x) / x; }, 0.0, 1.0, 1e-10),
              0.9460830703671830, 1e-10);
  EXPECT_NEAR(Romberg([](double x) { return std::exp(-x * x); }, -1.0, 2.0, 1e-10),
              0.5 * std::sqrt(std::numbers::pi) * (std::erf(2.0) + std::erf(1.0)), 1e-9);
}

TEST(Romberg, StopsAtOnceOnAVanishingIntegral) {
  long calls = 0;
  const double v = Romberg(
      [&](double x) {
        ++calls;
        return std::exp(-x * x * 1e4) * std::sin(x);  // underflows to exactly 0
      },
      30.0, 31.0, 1e-6);
  EXPECT_EQ(v, 0.0);
  EXPECT_LE(calls, 81);  // five stages: 1 + 2 + 6 + 18 + 54 points
}

TEST(ZeroBrent, FindsBracketedRootsAndReportsOthers) {
  const ZeroBrentResult r = ZeroBrent([](double x) { return std::cos(x); }, 1.0, 2.0, 1e-10);
  EXPECT_TRUE(r.bracketed);
  EXPECT_TRUE(r.converged);
  EXPECT_NEAR(r.root, std::numbers::pi / 2, 2e-7);  // limited by the 3e-8 machine epsilon
  const ZeroBrentResult cubic =
      ZeroBrent([](double x) { return x * x * x - 2.0; }, 0.0, 3.0, 1e-12);
  EXPECT_NEAR(cubic.root, std::cbrt(2.0), 2e-7);
  const ZeroBrentResult none = ZeroBrent([](double x) { return x * x + 1.0; }, -1.0, 1.0, 1e-6);
  EXPECT_FALSE(none.bracketed);
  EXPECT_FALSE(none.converged);
}

TEST(IncompleteGamma, MatchesClosedForms) {
  for (double x : {0.01, 0.5, 1.0, 2.0, 5.0, 20.0}) {
    EXPECT_NEAR(IncompleteGammaP(1.0, x), 1.0 - std::exp(-x), 1e-6) << x;      // exponential
    EXPECT_NEAR(IncompleteGammaP(0.5, x), std::erf(std::sqrt(x)), 1e-6) << x;  // chi-square, 1 dof
    EXPECT_NEAR(IncompleteGammaP(2.0, x), 1.0 - (1.0 + x) * std::exp(-x), 1e-6) << x;
  }
  EXPECT_NEAR(IncompleteGammaP(-2.0, -3.0), IncompleteGammaP(2.0, 3.0), 0.0);  // absolute values
  EXPECT_EQ(IncompleteGammaP(3.0, 0.0), 0.0);
  EXPECT_NEAR(std::exp(LnGamma(5.0)), 24.0, 1e-6);
  EXPECT_NEAR(std::exp(LnGamma(0.5)), std::sqrt(std::numbers::pi), 1e-6);
}

TEST(ChiSquareBounds, MatchTabulatedQuantiles) {
  struct Case {
    double c, n, low, high;  // tabulated chi-square quantiles at (1 -/+ c)/2
  };
  const Case cases[] = {
      {0.95, 10, 3.247, 20.483},
      {0.95, 30, 16.791, 46.979},
      {0.90, 100, 77.929, 124.342},
      {0.95, 1000, 914.257, 1089.531},
      {0.95, 1, 0.000982, 5.024},  // upper quantile beyond 5n: the bracket widens
      {0.999, 2, -2.0 * std::log(0.9995), -2.0 * std::log(0.0005)},
      {0.999, 4, 0.06392, 19.9974},  // closed form for 4 dof
  };
  for (const Case& k : cases) {
    EXPECT_NEAR(ChiSqLow(k.c, k.n) * k.n, k.low, 1e-3 + 1e-4 * k.low) << k.n << " " << k.c;
    EXPECT_NEAR(ChiSqHigh(k.c, k.n) * k.n, k.high, 2e-3 + 1e-4 * k.high) << k.n << " " << k.c;
  }
  // Many degrees of freedom (fits over all groups): the Wilson-Hilferty cube is exact to
  // about 1e-6 there, and P(a, a) tends to 1/2 + 1/(3 sqrt(2 pi a)).
  for (double n : {20000.0, 100000.0}) {
    const double k = 2.0 / (9.0 * n);
    EXPECT_NEAR(ChiSqLow(0.95, n), std::pow(1.0 - k - 1.959964 * std::sqrt(k), 3), 1e-5) << n;
    EXPECT_NEAR(ChiSqHigh(0.95, n), std::pow(1.0 - k + 1.959964 * std::sqrt(k), 3), 1e-5) << n;
    EXPECT_NEAR(IncompleteGammaP(0.5 * n, 0.5 * n),
                0.5 + 1.0 / (3.0 * std::sqrt(std::numbers::pi * n)), 1e-5);
  }
  EXPECT_EQ(ChiSqLow(0.95, 0), 0.0);
  EXPECT_EQ(ChiSqHigh(0.95, -3), 0.0);
}

namespace {

// P(a, x) for integer a from the Poisson sum Q(a, x) = e^{-x} sum_{i<a} x^i/i!, term by term
// in logarithms.
double PoissonP(int a, double x) {
  long double q = 0.0L;
  for (int i = 0; i < a; ++i)
    q += std::exp(static_cast<long double>(-x + i * std::log(x) - std::lgamma(i + 1.0)));
  return static_cast<double>(1.0L - q);
}

}  // namespace

TEST(IncompleteGamma, KeepsItsAccuracyForManyDegreesOfFreedom) {
  // Near x = a the series terms fall by only 1 - n/a each: stopping on the last term lost 7e-6.
  // Both expansions are good to their relative accuracy, 3e-7.
  for (int a : {500, 50000}) {
    for (double offset : {-3.0, 0.0, 0.5, 2.0, 40.0}) {
      const double x = a + offset * std::sqrt(static_cast<double>(a));
      const double exact = PoissonP(a, x);
      EXPECT_NEAR(IncompleteGammaP(a, x), exact, 3e-7 * exact) << a << " " << x;
    }
  }
}

TEST(ChiSquareBounds, LowerBoundIsRelativelyAccurateAtOneDegreeOfFreedom) {
  // P(1/2, x/2) = erf(sqrt(x/2)): the lower quantile at high confidence is tiny (3.93e-5 at
  // c = 0.99), far below an absolute tolerance of 1e-4 (which gave 7.55e-5, and 0 at 0.999).
  for (double c : {0.9, 0.99, 0.999, 0.99999}) {
    const double x = ChiSqLow(c, 1.0);
    ASSERT_GT(x, 0.0) << c;
    EXPECT_NEAR(std::erf(std::sqrt(0.5 * x)), 0.5 * (1.0 - c), 1e-6 * 0.5 * (1.0 - c)) << c;
  }
  EXPECT_NEAR(ChiSqLow(0.99, 1.0), 3.927e-5, 0.001e-5);
}
