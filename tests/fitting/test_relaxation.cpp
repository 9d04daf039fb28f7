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
    for (int k = 0; k < 4; ++k)
      total += 0.5 * h * w[k] * (f(mid - 0.5 * h * x[k]) + f(mid + 0.5 * h * x[k]));
  }
  return total;
}

// Longitudinal polarisation of muons at rest in a static Gaussian field distribution
// (width delta in each component) plus an applied field omega0 along z, averaged over the
// local field in spherical coordinates: P = < mu^2 + (1 - mu^2) cos(|w| t) >.
double FieldAverage(double delta, double omega0, double t) {
  const double norm =
      2.0 * std::numbers::pi * std::pow(2.0 * std::numbers::pi * delta * delta, -1.5);
  const double lo = std::max(0.0, omega0 - 9.0 * delta);
  const double hi = omega0 + 9.0 * delta;
  return Integrate(
      [&](double w) {
        const double c = std::cos(w * t);
        auto overMu = [&](double mu) {
          const double e =
              std::exp(-(w * w + omega0 * omega0 - 2.0 * w * omega0 * mu) / (2.0 * delta * delta));
          return e * (mu * mu + (1.0 - mu * mu) * c);
        };
        // The weight peaks at mu = 1 with width Delta^2/(w omega0): resolve that end finely.
        const double split =
            std::max(-1.0, 1.0 - 40.0 * delta * delta / std::max(w * omega0, 1e-300));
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
  for (double ratio : {0.05, 0.5, 1.0, 2.0, 4.0, 7.0, 9.9, 10.1, 14.0, 40.0, 150.0}) {
    for (double u : {0.4, 1.7, 3.0, 6.0}) {
      const double t = u / delta;
      const double omega = ratio * delta;
      EXPECT_NEAR(StaticKTLF(delta, FieldFor(omega), t), FieldAverage(delta, omega, t), 1e-9)
          << "omega0/Delta " << ratio << " Delta t " << u;
    }
  }
  // Just above the switch, long after the Gaussian has died: an adaptive integration of the
  // oscillating field integral stopped early here (0.9802089).
  EXPECT_NEAR(StaticKTLF(1.0, 117.545, 30.0), FieldAverage(1.0, 117.545 * kOmegaPerGauss, 30.0),
              1e-9);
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
    EXPECT_NEAR(StaticKTLF(delta, 5000.0, t), 1.0,
                4.0 * std::pow(delta / (5000 * kOmegaPerGauss), 2))
        << t;
    EXPECT_EQ(StaticKTLF(-delta, -100.0, t), StaticKTLF(delta, 100.0, t));
  }
  // The two forms meet at omega0 = 10 Delta.
  for (double t : {0.7, 2.0, 5.0, 9.0, 30.0}) {
    const double below = StaticKTLF(delta, FieldFor(10.0 * delta) * (1 - 1e-9), t);
    const double above = StaticKTLF(delta, FieldFor(10.0 * delta) * (1 + 1e-9), t);
    EXPECT_NEAR(below, above, 3e-5) << t;
  }
  // At long times the function settles to a constant.
  EXPECT_NEAR(StaticKTLF(delta, FieldFor(delta), 50.0), StaticKTLF(delta, FieldFor(delta), 500.0),
              1e-12);
}

TEST(StaticKTLFGrid, AgreesWithThePointFunctionInBothFormsInAnyOrder) {
  std::vector<double> times;
  for (double t = 0.0; t < 25.0; t += 0.013 + 0.002 * static_cast<double>(times.size() % 7))
    times.push_back(t);
  std::vector<double> shuffled;  // descending, then every third time again
  for (auto it = times.rbegin(); it != times.rend(); ++it) shuffled.push_back(*it);
  for (std::size_t i = 0; i < times.size(); i += 3) shuffled.push_back(times[i]);
  for (double field : {0.0, 3.0, 40.0, 400.0}) {
    for (const std::vector<double>* order : {&times, &shuffled}) {
      const std::vector<double> grid = StaticKTLFGrid(0.4, field, *order);
      ASSERT_EQ(grid.size(), order->size());
      for (std::size_t i = 0; i < order->size(); i += 17)
        EXPECT_NEAR(grid[i], StaticKTLF(0.4, field, (*order)[i]), 1e-10)
            << field << " " << (*order)[i];
    }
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

// The static function at i*h, i = 0..n: the closed form in zero field, else the field
// integral (checked against the field average above).
std::vector<double> StaticSamples(double delta, double field, double h, std::size_t n) {
  std::vector<double> t(n + 1);
  for (std::size_t i = 0; i <= n; ++i) t[i] = static_cast<double>(i) * h;
  if (field != 0.0) return StaticKTLFGrid(delta, field, t);
  std::vector<double> g(n + 1);
  for (std::size_t i = 0; i <= n; ++i) {
    const double x = (delta * t[i]) * (delta * t[i]);
    g[i] = (1.0 + 2.0 * (1.0 - x) * std::exp(-0.5 * x)) / 3.0;
  }
  return g;
}

// The strong-collision equation G(t) = g(t) e^{-nu t} + nu integral_0^t g(s) e^{-nu s} G(t - s) ds
// solved directly by the plain trapezoid rule at steps h, h/2 and h/4, extrapolated to step
// zero (errors in h^2 and h^4). Kernel terms below e^{-45} are left out. G at i*h, i = 0..n.
std::vector<double> StrongCollisionReference(double delta, double field, double nu, double h,
                                             std::size_t n) {
  std::vector<std::vector<double>> levels;
  for (std::size_t refine : {1u, 2u, 4u}) {
    const std::size_t m = n * refine;
    const double q = nu * h / static_cast<double>(refine);
    const std::vector<double> g = StaticSamples(delta, field, h / static_cast<double>(refine), m);
    std::vector<double> a(m + 1), G(m + 1);
    for (std::size_t j = 0; j <= m; ++j) a[j] = g[j] * std::exp(-q * static_cast<double>(j));
    const std::size_t memory = std::min(m, static_cast<std::size_t>(45.0 / q) + 1);
    G[0] = 1.0;
    for (std::size_t i = 1; i <= m; ++i) {
      double sum = 0.5 * a[i];
      for (std::size_t j = 1; j <= std::min(i - 1, memory); ++j) sum += a[j] * G[i - j];
      G[i] = (a[i] + q * sum) / (1.0 - 0.5 * q);
    }
    levels.push_back(std::move(G));
  }
  std::vector<double> G(n + 1);
  for (std::size_t i = 0; i <= n; ++i) {
    const double fine = (4.0 * levels[2][4 * i] - levels[1][2 * i]) / 3.0;
    const double coarse = (4.0 * levels[1][2 * i] - levels[0][i]) / 3.0;
    G[i] = (16.0 * fine - coarse) / 15.0;
  }
  return G;
}

// Fast fluctuations: once nu t >> 1, G(t) = A exp(-lambda t), where -lambda is the pole of
// G~(s) = g~(s + nu)/(1 - nu g~(s + nu)) next to zero and A its residue; the other poles lie
// near s = -nu. Found by Newton's method on the Laplace transform of the static function.
struct Pole {
  double lambda;
  double amplitude;
};

Pole StrongCollisionPole(double delta, double field, double nu) {
  // 8-point Gauss-Legendre nodes on [0, T], far beyond e^{-p t} for every p tried.
  static const double x[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267,
                              0.9602898564975363};
  static const double w[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745,
                              0.1012285362903763};
  const int panels = 400;
  const double width = 80.0 / (0.9 * nu) / panels;
  std::vector<double> nodes, weights;
  for (int p = 0; p < panels; ++p) {
    for (int k = 3; k >= 0; --k)
      nodes.push_back((p + 0.5) * width - 0.5 * width * x[k]),
          weights.push_back(0.5 * width * w[k]);
    for (int k = 0; k < 4; ++k)
      nodes.push_back((p + 0.5) * width + 0.5 * width * x[k]),
          weights.push_back(0.5 * width * w[k]);
  }
  const std::vector<double> g = StaticKTLFGrid(delta, field, nodes);
  auto moment = [&](double p, int power) {
    double sum = 0.0;
    for (std::size_t i = 0; i < nodes.size(); ++i)
      sum += weights[i] * (power ? nodes[i] : 1.0) * g[i] * std::exp(-p * nodes[i]);
    return sum;
  };
  double lambda = 2.0 * delta * delta / nu;
  for (int it = 0; it < 12; ++it)
    lambda -= (nu * moment(nu - lambda, 0) - 1.0) / (nu * moment(nu - lambda, 1));
  return {lambda, 1.0 / (nu * nu * moment(nu - lambda, 1))};
}

}  // namespace

TEST(DynamicKT, MatchesTheStrongCollisionModelFromSlowToFastFluctuations) {
  struct Case {
    double delta, field, nu, span;  // the reference runs to `span`
  };
  const Case cases[] = {
      {1.0, 0.0, 0.01, 20.0},  {1.0, 0.0, 0.5, 20.0},   {1.0, 20.0, 1.0, 20.0},
      {1.0, 200.0, 5.0, 10.0},  // the trapezoid table at q = 0.05 erred by 7.5e-3 at 10 us
      {0.5, 0.0, 5.0, 20.0},   {1.0, 0.0, 12.0, 12.0},  {0.5, 1000.0, 1.0, 2.0},
      {0.2, 60.0, 0.3, 19.8},  // tmax is 356.4 table steps: the last one must reach it
      {0.2, 0.0, 8.0, 20.0},   {0.5, 100.0, 6.0, 20.0},  // narrowing: a table to nu t = 40, then
                                                         // the pole
  };
  for (const Case& c : cases) {
    const double h = 0.04 / std::max({c.nu, c.delta, c.field * kOmegaPerGauss});
    const auto n = static_cast<std::size_t>(c.span / h);
    const std::vector<double> reference = StrongCollisionReference(c.delta, c.field, c.nu, h, n);
    const std::vector<double> times = Grid(h, static_cast<int>(n) + 1);
    // The step a fit gives the table: min(0.05/nu, 0.05/Delta), and 4000 steps reach tmax.
    const double tmax = times.back();
    const double step = std::max(0.05 / std::max(c.nu, c.delta), tmax / 4000);
    const std::vector<double> G = DynamicKTArray(c.delta, c.field, c.nu, tmax, step, times);
    for (std::size_t i = 0; i <= n; ++i) {
      ASSERT_NEAR(G[i], reference[i], 1e-5)
          << c.delta << " " << c.field << " " << c.nu << " t " << times[i];
      ASSERT_LE(G[i], 1.0);
    }
  }
}

TEST(DynamicKT, FastFluctuationsDecayAtTheStrongCollisionPole) {
  struct Case {
    double delta, field, nu;
  };
  // From just above nu = 10 Delta, where a motional-narrowing form is 4e-3 off, to 100 Delta,
  // where 4000 steps must cover 20 us at q = 0.5.
  const Case cases[] = {
      {1.0, 0.0, 11.0}, {1.0, 0.0, 100.0}, {0.5, 117.545, 20.0}, {0.3, 1000.0, 30.0}};
  for (const Case& c : cases) {
    const Pole pole = StrongCollisionPole(c.delta, c.field, c.nu);
    std::vector<double> times;
    for (double t = 50.0 / c.nu; t <= 20.0; t += 0.37) times.push_back(t);
    const std::vector<double> G =
        DynamicKTArray(c.delta, c.field, c.nu, 20.0, 0.05 / std::max(c.nu, c.delta), times);
    for (std::size_t i = 0; i < times.size(); ++i)
      ASSERT_NEAR(G[i], pole.amplitude * std::exp(-pole.lambda * times[i]), 3e-5)
          << c.delta << " " << c.field << " " << c.nu << " t " << times[i];
  }
}

TEST(DynamicKT, StaysOneWithoutAFieldDistribution) {
  // Delta = 0: every collision finds the same polarisation (the trapezoid table rose to 1.0021
  // at nu = 20 MHz, t = 0.5 us).
  for (double field : {0.0, 100.0}) {
    const std::vector<double> times = Grid(0.01, 2000);
    for (double G : DynamicKTArray(0.0, field, 20.0, 20.0, 0.0025, times)) {
      ASSERT_LE(G, 1.0);
      ASSERT_GT(G, 1.0 - 1e-12);
    }
  }
}

TEST(DynamicKT, SatisfiesTheStrongCollisionLaplaceIdentity) {
  // For strong collisions G~(s) = g~(s + nu) / (1 - nu g~(s + nu)), g the static function.
  const double delta = 1.0, s = 0.7;
  for (double field : {0.0, FieldFor(1.5)}) {
    for (double nu : {0.3, 1.0, 4.0}) {
      const double step = 0.005 / std::max(nu, delta);
      const std::vector<double> times = Grid(step, static_cast<int>(35.0 / step));
      const std::vector<double> G = DynamicKTArray(delta, field, nu, 40.0, 0.01, times);
      const double gs =
          Integrate([&](double t) { return StaticKTLF(delta, field, t) * std::exp(-(s + nu) * t); },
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
      ASSERT_LE(G[i], 1.0) << step << " " << times[i];
      ASSERT_NEAR(G[i], fine[i], 1e-6) << step << " " << times[i];
    }
  }
  DynamicKTReport report;
  DynamicKTArray(delta, 0.0, nu, tmax, 0.01, times, &report);
  EXPECT_FALSE(report.refined);
  // A step too fine to reach tmax in 4000 steps is widened to reach it.
  DynamicKTArray(delta, 0.0, nu, tmax, 0.001, times, &report);
  EXPECT_TRUE(report.coversRange);
  EXPECT_DOUBLE_EQ(report.step, tmax / 4000);
  // Slow fluctuations: a step of 0 follows Delta (0.05/Delta), not 0.1/nu, which was 0.5/Delta
  // at nu = 0.1 Delta and erred by 5e-2.
  const std::vector<double> slow = DynamicKTArray(delta, 0.0, 0.1, 20.0, 0.0, times);
  const std::vector<double> slowFine = DynamicKTArray(delta, 0.0, 0.1, 20.0, 0.005, times);
  for (std::size_t i = 0; i < times.size(); ++i)
    ASSERT_NEAR(slow[i], slowFine[i], 1e-5) << times[i];
  // Times beyond tmax give 0, times before zero 1.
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
  // Fast fluctuations: a table to nu t = 40, the narrowing pole beyond, as in the array form.
  const std::vector<double> late{0.1, 1.0, 4.0, 7.9, 8.1, 15.0};
  const std::vector<double> fast = DynamicKTArray(0.2, 30.0, 5.0, 20.0, 0.01, late);
  for (std::size_t i = 0; i < late.size(); ++i)
    EXPECT_NEAR(cache.DynamicKTPoint(0.2, 30.0, late[i], 5.0, 20.0, 0.01, 4), fast[i], 1e-12)
        << late[i];
  // Slots beyond the range share the end slots; a step of 0 means min(0.05/nu, 0.05/Delta).
  EXPECT_EQ(cache.DynamicKTPoint(delta, 0.0, 3.0, nu, tmax, 0.0, 42),
            cache.DynamicKTPoint(delta, 0.0, 3.0, nu, tmax, 0.05 / std::max(nu, delta), 10));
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
  EXPECT_NEAR(KerenLF(delta, 50.0, 0.0, 2.0),
              std::exp(-2 * delta * delta * (1 - std::cos(2 * w)) / (w * w)), 1e-14);
  // Fast fluctuations in a field: rate 2 Delta^2 nu / (w^2 + nu^2) at long times.
  const double nu = 3.0, rate = 2 * delta * delta * nu / (w * w + nu * nu);
  EXPECT_NEAR(std::log(KerenLF(delta, 50.0, nu, 20.0) / KerenLF(delta, 50.0, nu, 30.0)),
              10.0 * rate, 1e-9);
}

TEST(Keren, MatchesItsRelaxationIntegral) {
  // Gamma(t) = 2 Delta^2 integral_0^t (t - s) e^{-nu s} cos(omega0 s) ds, the field-fluctuation
  // correlation integrated twice; the function is exp(-Gamma).
  struct Case {
    double delta, field, nu, t;
  };
  const Case cases[] = {
      {0.5, 20.0, 1.0, 1.0},  // a flipped sign of the e^{-nu t} sin(omega0 t) term: 7 % off
      {0.3, 100.0, 2.0, 15.0}, {2.0, 5.0, 0.3, 3.0},  {0.5, 1000.0, 50.0, 0.2},
      {3.0, 1e-3, 1e-3, 0.05},  // tiny nu t and omega0 t: the closed form cancels
      {0.8, 0.02, 1e-5, 0.3},  {1.0, 2.0, 0.0, 0.01},
  };
  for (const Case& c : cases) {
    const double w = c.field * 0.0851586494;
    const double gamma =
        2.0 * c.delta * c.delta *
        Integrate([&](double s) { return (c.t - s) * std::exp(-c.nu * s) * std::cos(w * s); }, 0.0,
                  c.t, 200);
    EXPECT_NEAR(KerenLF(c.delta, c.field, c.nu, c.t), std::exp(-gamma), 1e-14)
        << c.delta << " " << c.field << " " << c.nu << " " << c.t;
  }
}

TEST(Abragam, GaussianAndNarrowedLimits) {
  EXPECT_DOUBLE_EQ(Abragam(0.5, 0.0, 2.0), std::exp(-0.5));
  // Slow: the Gaussian, to first order in nu t, without cancellation.
  EXPECT_NEAR(Abragam(0.5, 1e-7, 2.0), std::exp(-0.5 * (1.0 - 2e-7 / 3.0)), 1e-12);
  EXPECT_NEAR(Abragam(0.5, 1e-3, 1e-4), std::exp(-0.5 * 0.25e-8), 1e-16);
  const double sigma = 0.5, nu = 50.0,
               t = 3.0;  // fast: exp(-sigma^2 t / nu) beyond the correlation time
  EXPECT_NEAR(Abragam(sigma, nu, t), std::exp(-sigma * sigma * (t / nu - 1.0 / (nu * nu))), 1e-12);
}

TEST(RischKehr, FollowsTheScaledErfcWithoutAJump) {
  EXPECT_NEAR(RischKehr(0.0, 5.0), 1.0, 2e-7);
  for (double n : {0.01, 1.0, 5.0, 19.99, 20.0, 20.01, 80.0, 400.0}) {
    const double exact = std::exp(n) * std::erfc(std::sqrt(n));
    EXPECT_NEAR(RischKehr(n, 1.0), exact, 1.3e-7 * exact) << n;
    EXPECT_NEAR(RischKehr(-n, 1.0), 2.0 - exact, 1.3e-7) << n;
  }
  EXPECT_NEAR(RischKehr(1e6, 1.0), (1.0 - 0.5e-6) / std::sqrt(std::numbers::pi * 1e6),
              1e-10);  // asymptotic series
}
