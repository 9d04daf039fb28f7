#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/constants.h"
#include "core/safe_math.h"
#include "fitting/relaxation.h"

using namespace pelta;

namespace {

constexpr double kOmegaPerGauss = kMuonGyromagneticAngularFull;

double FieldFor(double omega) { return omega / kOmegaPerGauss; }

// Composite 8-point Gauss-Legendre over [a, b].
template <class F>
double Integrate(F f, double a, double b, int panels) {
  static const double x[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267,
                              0.9602898564975363};
  static const double w[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745,
                              0.1012285362903763};
  const double h = (b - a) / panels;
  double total = 0.0;
  for (int p = 0; p < panels; ++p) {
    const double mid = a + (p + 0.5) * h;
    for (int k = 0; k < 4; ++k) total += 0.5 * h * w[k] * (f(mid - 0.5 * h * x[k]) + f(mid + 0.5 * h * x[k]));
  }
  return total;
}

// Longitudinal polarisation of muons at rest in a static Gaussian field distribution
// (width delta in each component) plus an applied field omega0 along z, averaged over the
// local field in spherical coordinates: P = < mu^2 + (1 - mu^2) cos(|w| t) >.
double FieldAverage(double delta, double omega0, double t) {
  const double norm = 2.0 * std::numbers::pi * std::pow(2.0 * std::numbers::pi * delta * delta, -1.5);
  const double lo = std::max(0.0, omega0 - 9.0 * delta);
  const double hi = omega0 + 9.0 * delta;
  return Integrate(
      [&](double w) {
        const double c = std::cos(w * t);
        auto overMu = [&](double mu) {
          const double e = std::exp(-(w * w + omega0 * omega0 - 2.0 * w * omega0 * mu) / (2.0 * delta * delta));
          return e * (mu * mu + (1.0 - mu * mu) * c);
        };
        // The weight peaks at mu = 1 with width Delta^2/(w omega0): resolve that end finely.
        const double split = std::max(-1.0, 1.0 - 40.0 * delta * delta / std::max(w * omega0, 1e-300));
        double inner = Integrate(overMu, split, 1.0, 60);
        if (split > -1.0) inner += Integrate(overMu, -1.0, split, 30);
        return norm * w * w * inner;
      },
      lo, hi, 150);
}

}  // namespace

TEST(SafeMath, ClampsAndSpecialCases) {
  EXPECT_EQ(SafeExp(150.0), std::exp(100.0));
  EXPECT_EQ(SafeExp(-100.5), 0.0);
  EXPECT_DOUBLE_EQ(SafeExp(-2.0), std::exp(-2.0));
  EXPECT_EQ(SafePow(-3.0, 1.0), -3.0);
  EXPECT_EQ(SafePow(0.0, -2.0), 0.0);
  EXPECT_DOUBLE_EQ(SafePow(-2.0, 3.0), 8.0);  // the sign is dropped
  EXPECT_EQ(FloatExp(-90.5f), 0.0f);
  EXPECT_EQ(FloatExp(100.0f), std::exp(80.0f));
}

TEST(StaticKT, KnownValuesAndLimits) {
  EXPECT_EQ(StaticKT(0.7, 0.0), 1.0);
  EXPECT_EQ(StaticKT(0.7, 0.0), StaticKT(-0.7, 0.0));
  EXPECT_EQ(StaticKT(1.0, 6.8), 1.0 / 3.0);  // (Delta t)^2 > 45: the 1/3 tail exactly
  EXPECT_NEAR(StaticKT(1.0, 6.7), 1.0 / 3.0, 1e-8);
  // The minimum at Delta t = sqrt(3): (1 - 4 exp(-3/2))/3.
  EXPECT_NEAR(StaticKT(2.0, std::sqrt(3.0) / 2.0), (1.0 - 4.0 * std::exp(-1.5)) / 3.0, 1e-7);
}

TEST(StaticKTLF, MatchesTheFieldAverageAtEveryField) {
  // omega0/Delta from far below to above the switch of form at 10.
  const double delta = 0.8;
  for (double ratio : {0.05, 0.5, 1.0, 2.0, 4.0, 7.0, 9.9, 10.1, 14.0}) {
    for (double u : {0.4, 1.7, 3.0, 6.0}) {
      const double t = u / delta;
      const double omega = ratio * delta;
      // Below 10 Delta the derivative form is exact to rounding; above it the closed form
      // is as good as its Romberg tolerance, 1e-6/(2 r^2 omega0) relative.
      const double tolerance = ratio <= 10.0 ? 1e-9 : 3e-5;
      EXPECT_NEAR(StaticKTLF(delta, FieldFor(omega), t), FieldAverage(delta, omega, t), tolerance)
          << "omega0/Delta " << ratio << " Delta t " << u;
    }
  }
}

TEST(StaticKTLF, StaysAPolarisationAcrossTheLowFieldRange) {
  const double delta = 0.5;
  for (double ratio = 0.02; ratio < 12.0; ratio *= 1.3) {
    for (double t = 0.0; t < 40.0; t += 0.37) {
      const double g = StaticKTLF(delta, FieldFor(ratio * delta), t);
      ASSERT_GE(g, 0.0) << ratio << " " << t;
      ASSERT_LE(g, 1.0 + 1e-12) << ratio << " " << t;
    }
  }
}

TEST(StaticKTLF, LimitsAndContinuity) {
  const double delta = 0.3;
  for (double t : {0.0, 0.5, 3.0, 12.0, 100.0}) {
    EXPECT_EQ(StaticKTLF(delta, 0.0, t), StaticKT(delta, t));
    // A vanishing field approaches the zero-field function.
    EXPECT_NEAR(StaticKTLF(delta, FieldFor(1e-4 * delta), t), StaticKT(delta, t), 1e-7) << t;
    // A strong field decouples: 1 - 4 (Delta/omega0)^2 at least.
    EXPECT_NEAR(StaticKTLF(delta, 5000.0, t), 1.0, 4.0 * std::pow(delta / (5000 * kOmegaPerGauss), 2)) << t;
    EXPECT_EQ(StaticKTLF(-delta, -100.0, t), StaticKTLF(delta, 100.0, t));
  }
  // The two forms meet at omega0 = 10 Delta.
  for (double t : {0.7, 2.0, 5.0, 9.0, 30.0}) {
    const double below = StaticKTLF(delta, FieldFor(10.0 * delta) * (1 - 1e-9), t);
    const double above = StaticKTLF(delta, FieldFor(10.0 * delta) * (1 + 1e-9), t);
    EXPECT_NEAR(below, above, 3e-5) << t;
  }
  // At long times the function settles to a constant.
  EXPECT_NEAR(StaticKTLF(delta, FieldFor(delta), 50.0), StaticKTLF(delta, FieldFor(delta), 500.0), 1e-12);
}

TEST(StaticKTLFGrid, AgreesWithThePointFunctionInBothForms) {
  std::vector<double> times;
  for (double t = 0.0; t < 25.0; t += 0.013 + 0.002 * static_cast<double>(times.size() % 7)) times.push_back(t);
  for (double field : {0.0, 3.0, 40.0, 400.0}) {
    const std::vector<double> grid = StaticKTLFGrid(0.4, field, times);
    ASSERT_EQ(grid.size(), times.size());
    for (std::size_t i = 0; i < times.size(); i += 37)
      EXPECT_NEAR(grid[i], StaticKTLF(0.4, field, times[i]), field < 10.0 ? 1e-12 : 3e-5)
          << field << " " << times[i];
  }
}

namespace {

std::vector<double> Grid(double step, int n) {
  std::vector<double> t(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) t[static_cast<std::size_t>(i)] = i * step;
  return t;
}

// Laplace transform integral_0^inf f(t) e^{-st} dt of samples on a uniform grid (trapezoid).
double Laplace(const std::vector<double>& f, double step, double s) {
  double sum = 0.5 * f[0];
  for (std::size_t i = 1; i < f.size(); ++i) sum += f[i] * std::exp(-s * step * i);
  return sum * step;
}

}  // namespace

TEST(DynamicKT, SatisfiesTheStrongCollisionLaplaceIdentity) {
  // For strong collisions G~(s) = g~(s + nu) / (1 - nu g~(s + nu)), g the static function.
  const double delta = 1.0, s = 0.7;
  for (double field : {0.0, FieldFor(1.5)}) {
    for (double nu : {0.3, 1.0, 4.0}) {
      const double step = 0.005 / std::max(nu, delta);
      const std::vector<double> times = Grid(step, static_cast<int>(35.0 / step));
      const std::vector<double> G = DynamicKTArray(delta, field, nu, 40.0, 0.01, times);
      const double gs = Integrate([&](double t) { return StaticKTLF(delta, field, t) * std::exp(-(s + nu) * t); },
                                  0.0, 40.0, 400);
      EXPECT_NEAR(Laplace(G, step, s), gs / (1.0 - nu * gs), 1e-3) << field << " " << nu;
    }
  }
}

TEST(DynamicKT, ApproachesTheStaticFunctionForSlowFluctuations) {
  const double delta = 0.5, step = 0.05 / delta;
  const std::vector<double> times = Grid(step, 300);
  for (double field : {0.0, 10.0, 200.0}) {
    const std::vector<double> G = DynamicKTArray(delta, field, 1e-6, 30.0, step, times);
    for (std::size_t i = 0; i < times.size(); i += 13)
      EXPECT_NEAR(G[i], StaticKTLF(delta, field, times[i]), 2e-5) << field << " " << times[i];
  }
}

TEST(DynamicKT, ApproachesMotionalNarrowingForFastFluctuations) {
  const double delta = 0.2, nu = 30.0, step = 0.005 / nu;
  const std::vector<double> times = Grid(0.01, 1000);
  const std::vector<double> G = DynamicKTArray(delta, 0.0, nu, 10.0, step, times);
  for (std::size_t i = 0; i < times.size(); i += 7) {
    const double t = times[i];
    if (nu * t <= 10.0) {  // from the table: close to the Abragam form of the same width
      EXPECT_NEAR(G[i], Abragam(std::sqrt(2.0) * delta, nu, t), 1e-4) << t;
    } else {
      EXPECT_NEAR(G[i], std::exp(-2.0 * delta * delta * t / nu), 1e-4) << t;
    }
  }
  // Table and narrowing limit join at nu t = 10, just above nu = 10 Delta too, and in a
  // field the limit relaxes more slowly than in zero field.
  for (double field : {0.0, FieldFor(60.0)}) {
    for (double rate : {11.0 * delta, nu}) {
      const std::vector<double> edge{10.0 / rate - 1e-9, 10.0 / rate + 1e-9};
      const std::vector<double> G2 = DynamicKTArray(delta, field, rate, 10.0, 0.005 / rate, edge);
      EXPECT_NEAR(G2[0], G2[1], 1e-3) << field << " " << rate;  // the bare exponential: 1.4e-2
    }
  }
  const double t = 20.0 / nu;
  EXPECT_GT(DynamicKTArray(delta, FieldFor(60.0), nu, 10.0, step, std::vector<double>{t})[0],
            std::exp(-2.0 * delta * delta * t / nu) + 2e-4);
}

TEST(DynamicKT, CoarseStepsAreRefinedAndValuesStayBounded) {
  const double delta = 1.0, nu = 5.0, tmax = 7.0;
  const std::vector<double> times = Grid(0.02, 351);
  const std::vector<double> fine = DynamicKTArray(delta, 0.0, nu, tmax, 0.002, times);
  for (double step : {0.02, 0.1, 0.4, 1.0, 3.0}) {  // q = nu*step from 0.1 to 15
    DynamicKTReport report;
    const std::vector<double> G = DynamicKTArray(delta, 0.0, nu, tmax, step, times, &report);
    EXPECT_TRUE(report.refined) << step;
    EXPECT_TRUE(report.coversRange) << step;
    EXPECT_LE(nu * report.step, 0.05 + 1e-12);
    for (std::size_t i = 0; i < times.size(); ++i) {
      ASSERT_TRUE(std::isfinite(G[i]));
      ASSERT_LE(G[i], 1.0 + 1e-9) << step << " " << times[i];
      ASSERT_NEAR(G[i], fine[i], 2e-3) << step << " " << times[i];
    }
  }
  DynamicKTReport report;
  DynamicKTArray(delta, 0.0, nu, tmax, 0.01, times, &report);
  EXPECT_FALSE(report.refined);
  // A table that cannot reach tmax in 4000 steps says so.
  DynamicKTArray(delta, 0.0, nu, tmax, 0.001, times, &report);
  EXPECT_FALSE(report.coversRange);
  // A step of 0 means 0.1/nu; times beyond tmax give 0, times before zero 1.
  const std::vector<double> ends{-0.5, 0.0, 9.99, 10.01};
  const std::vector<double> G = DynamicKTArray(delta, 0.0, 2.0, 10.0, 0.0, ends);
  EXPECT_EQ(G[0], 1.0);
  EXPECT_EQ(G[1], 1.0);
  EXPECT_GT(G[2], 0.0);
  EXPECT_EQ(G[3], 0.0);
}

TEST(DynamicKTPoint, FollowsTheArrayAndCachesOneTablePerSlot) {
  DynamicKTCache cache;
  const double delta = 0.6, nu = 0.8, step = 0.05 / delta, tmax = 12.0;
  const std::vector<double> times{0.0, 0.33, 1.0, 2.71, 5.5, 11.9};
  for (double field : {0.0, 25.0}) {
    const std::vector<double> G = DynamicKTArray(delta, field, nu, tmax, step, times);
    for (std::size_t i = 0; i < times.size(); ++i)
      EXPECT_NEAR(cache.DynamicKTPoint(delta, field, times[i], nu, tmax, step, 2), G[i], 1e-12);
  }
  EXPECT_EQ(cache.rebuilds(), 2);  // one table per parameter set, whatever the time
  cache.DynamicKTPoint(delta, 25.0, 1.0, nu, tmax, step, 3);
  cache.DynamicKTPoint(delta, 25.0, 2.0, nu, tmax, step, 2);
  EXPECT_EQ(cache.rebuilds(), 3);  // slot 3 built its own, slot 2 kept its table
  EXPECT_EQ(cache.DynamicKTPoint(delta, 0.0, 12.5, nu, tmax, step, 2), 0.0);  // beyond tmax
  // Slots beyond the range share the end slots; a step of 0 means 0.1/nu.
  EXPECT_EQ(cache.DynamicKTPoint(delta, 0.0, 3.0, nu, tmax, 0.0, 42),
            cache.DynamicKTPoint(delta, 0.0, 3.0, nu, tmax, 0.1 / nu, 10));
  // Fast fluctuations at long times need no table.
  const long before = cache.rebuilds();
  EXPECT_NEAR(cache.DynamicKTPoint(0.1, 0.0, 2.0, 20.0, tmax, 0.0025, 1), std::exp(-2 * 0.01 * 2.0 / 20.0), 1e-4);
  EXPECT_EQ(cache.rebuilds(), before);
}

TEST(Keren, LimitsMatchTheAbragamForm) {
  const double delta = 0.4;
  for (double nu : {0.05, 0.7, 5.0}) {
    for (double t : {0.1, 1.0, 4.0, 15.0}) {
      const double zeroField = KerenLF(delta, 0.0, nu, t);
      EXPECT_NEAR(zeroField, Abragam(std::sqrt(2.0) * delta, nu, t), 1e-14);
      EXPECT_NEAR(KerenLF(delta, 1e-5, nu, t), zeroField, 1e-8) << nu << " " << t;
    }
  }
  // Static limits: a Gaussian in zero field; in a field 2 Delta^2 (1 - cos w t)/w^2.
  EXPECT_NEAR(KerenLF(delta, 0.0, 0.0, 2.0), std::exp(-0.64), 1e-15);
  const double w = 0.0851586494 * 50.0;
  EXPECT_NEAR(KerenLF(delta, 50.0, 0.0, 2.0), std::exp(-2 * delta * delta * (1 - std::cos(2 * w)) / (w * w)), 1e-14);
  // Fast fluctuations in a field: rate 2 Delta^2 nu / (w^2 + nu^2) at long times.
  const double nu = 3.0, rate = 2 * delta * delta * nu / (w * w + nu * nu);
  EXPECT_NEAR(std::log(KerenLF(delta, 50.0, nu, 20.0) / KerenLF(delta, 50.0, nu, 30.0)), 10.0 * rate, 1e-9);
}

TEST(Abragam, GaussianAndNarrowedLimits) {
  EXPECT_DOUBLE_EQ(Abragam(0.5, 0.0, 2.0), std::exp(-0.5));
  // Slow: the Gaussian, to first order in nu t, without cancellation.
  EXPECT_NEAR(Abragam(0.5, 1e-7, 2.0), std::exp(-0.5 * (1.0 - 2e-7 / 3.0)), 1e-12);
  EXPECT_NEAR(Abragam(0.5, 1e-3, 1e-4), std::exp(-0.5 * 0.25e-8), 1e-16);
  const double sigma = 0.5, nu = 50.0, t = 3.0;  // fast: exp(-sigma^2 t / nu) beyond the correlation time
  EXPECT_NEAR(Abragam(sigma, nu, t), std::exp(-sigma * sigma * (t / nu - 1.0 / (nu * nu))), 1e-12);
}

TEST(RischKehr, FollowsTheScaledErfcWithoutAJump) {
  EXPECT_NEAR(RischKehr(0.0, 5.0), 1.0, 2e-7);
  for (double n : {0.01, 1.0, 5.0, 19.99, 20.0, 20.01, 80.0, 400.0}) {
    const double exact = std::exp(n) * std::erfc(std::sqrt(n));
    EXPECT_NEAR(RischKehr(n, 1.0), exact, 1.3e-7 * exact) << n;
    EXPECT_NEAR(RischKehr(-n, 1.0), 2.0 - exact, 1.3e-7) << n;
  }
  EXPECT_NEAR(RischKehr(1e6, 1.0), (1.0 - 0.5e-6) / std::sqrt(std::numbers::pi * 1e6), 1e-10);  // asymptotic series
}
