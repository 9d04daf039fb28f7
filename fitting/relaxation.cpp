#include "fitting/relaxation.h"

#include <algorithm>
#include <cmath>

#include "core/constants.h"
#include "fitting/numerics.h"

namespace pelta {

namespace {

constexpr double kOmegaPerGauss = kMuonGyromagneticAngularFull;

// Above omega0 = 10 Delta the closed form with its field integral is accurate; below it
// the closed form's terms grow as (Delta/omega0)^2 and cancel, so the polarisation is
// integrated from its time derivative instead.
constexpr double kDirectFieldRatio = 10.0;
// Beyond Delta*t = 10 the static field-dependent function is constant to double precision
// (its derivative is below 1e-19); beyond Delta*t = 12 the Gaussian of the field integral
// is below 1e-31.
constexpr double kLowFieldCut = 10.0;
constexpr double kDirectCut = 12.0;

// Dynamic tables: at most 4000 steps (indices 0..4000), and a step is refined until
// q = nu*step is at most 0.05, the step a fit starts with. The trapezoidal recursion errs
// by about q^2/2 (1e-3 at q = 0.05), exceeds 1 by q^2 nu t/12 when fluctuations are fast,
// loses its bound near q = 0.5 and divides by zero at q = 2.
constexpr int kMaxTableSteps = 3999;
constexpr double kMaxStepRate = 0.05;
// Fast fluctuations (nu > 10 Delta) at nu*t > 10 use the motional-narrowing limit.
constexpr double kNarrowingRatio = 10.0;

// --- Static longitudinal field, low-field form -----------------------------------------
// With u = Delta*t and b = omega0/Delta the polarisation obeys
//   dG/du = exp(-u^2/2) [2u^3 S(bu) - 2u sin(bu)/(bu)],  S(x) = (sin x - x cos x)/x^3,
// which is bounded for every b (b = 0 gives the zero-field function), so G = 1 + integral
// carries no cancellation.

// (sin x - x cos x)/x^3 and sin x / x, by their series where the direct forms cancel.
inline void SphericalTerms(double x, double& s, double& sinc) {
  if (std::fabs(x) < 0.3) {
    const double x2 = x * x;
    s = 1.0 / 3.0 +
        x2 * (-1.0 / 30.0 +
              x2 * (1.0 / 840.0 +
                    x2 * (-1.0 / 45360.0 + x2 * (1.0 / 3991680.0 - x2 * (12.0 / 6227020800.0)))));
    sinc = 1.0 + x2 * (-1.0 / 6.0 + x2 * (1.0 / 120.0 + x2 * (-1.0 / 5040.0 + x2 / 362880.0)));
    return;
  }
  const double sn = std::sin(x);
  const double cs = std::cos(x);
  s = (sn - x * cs) / (x * x * x);
  sinc = sn / x;
}

inline double LowFieldSlope(double u, double b) {
  double s, sinc;
  SphericalTerms(b * u, s, sinc);
  return std::exp(-0.5 * u * u) * (2.0 * u * u * u * s - 2.0 * u * sinc);
}

constexpr double kGaussNodes[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267,
                                   0.9602898564975363};
constexpr double kGaussWeights[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745,
                                     0.1012285362903763};

// Integral of the slope over [ua, ub] by 8-point Gauss-Legendre on panels short enough for
// the oscillation at b (error far below 1e-12).
double LowFieldIntegral(double ua, double ub, double b) {
  if (ua == ub) return 0.0;
  if (!std::isfinite(ub - ua)) return std::nan("");  // a non-finite Delta or time
  const double maxPanel = std::min(0.5, 1.5 / std::max(b, 1e-300));
  const int panels = static_cast<int>(std::ceil(std::fabs(ub - ua) / maxPanel));
  const double width = (ub - ua) / panels;
  double total = 0.0;
  for (int p = 0; p < panels; ++p) {
    const double mid = ua + (p + 0.5) * width;
    const double half = 0.5 * width;
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) {
      sum += kGaussWeights[k] *
             (LowFieldSlope(mid - half * kGaussNodes[k], b) + LowFieldSlope(mid + half * kGaussNodes[k], b));
    }
    total += sum * half;
  }
  return total;
}

// --- Static longitudinal field, direct form ---------------------------------------------
//   G = 1 - [2r(1 - e cos(omega0 t)) - 2 r^2 omega0 I],  r = (Delta/omega0)^2,
//   e = exp(-(Delta t)^2/2),  I = integral_0^t exp(-Delta^2 tau^2/2) sin(omega0 tau) dtau.
struct DirectLF {
  double delta;  // |Delta|
  double omega;  // omega0
  double r;
  double tolerance;  // relative tolerance of the integral
  double floor;      // absolute floor: 1e-10 in G

  DirectLF(double d, double w) : delta(d), omega(w), r((d / w) * (d / w)) {
    const double scale = 2.0 * r * r * omega;
    tolerance = 1e-6 / scale;
    floor = 1e-10 / scale;
  }

  double Piece(double a, double b) const {
    if (r <= 0.0 || a == b) return 0.0;
    const double d2 = 0.5 * delta * delta;
    const double w = omega;
    return Romberg([d2, w](double tau) { return std::exp(-d2 * tau * tau) * std::sin(w * tau); }, a,
                   b, tolerance, floor);
  }

  double Clip(double t) const { return std::min(std::fabs(t), kDirectCut / delta); }

  double Value(double t, double integral) const {
    const double e = FloatExp(static_cast<float>(-0.5 * (delta * t) * (delta * t)));
    return 1.0 - (2.0 * r * (1.0 - e * std::cos(omega * t)) - 2.0 * r * r * omega * integral);
  }
};

bool UsesDirectForm(double delta, double omega) { return omega > kDirectFieldRatio * delta; }

// --- Dynamic tables ---------------------------------------------------------------------

struct TablePlan {
  double step = 0;
  int steps = 0;
  bool refined = false;
  bool covers = true;
};

double DefaultStep(double nu, double step) {
  if (step > 0.0 && std::isfinite(step)) return step;
  return 0.1 / nu;
}

// Chooses the table step and length for times up to `needed` (at most tmax).
TablePlan PlanTable(double nu, double tmax, double step, double needed) {
  TablePlan plan;
  double q = nu * step;
  double factor = 1.0;
  if (q > kMaxStepRate) {
    factor = std::ceil(q / kMaxStepRate);
    plan.refined = true;
  }
  plan.step = step / factor;
  const double full = std::nearbyint(std::max(tmax, 0.0) / plan.step);
  const double wanted = std::min(full, std::floor(std::max(needed, 0.0) / plan.step) + 1.0);
  plan.covers = wanted <= kMaxTableSteps;
  plan.steps = wanted >= 0.0 ? static_cast<int>(std::min(wanted, static_cast<double>(kMaxTableSteps))) : 0;
  return plan;
}

// The static function g_0..g_n on the grid i*step (g_0 = 1).
std::vector<double> StaticTable(double delta, double field, double step, int n) {
  std::vector<double> times(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) times[static_cast<std::size_t>(i)] = (i + 1) * step;
  std::vector<double> g = StaticKTLFGrid(delta, field, times);
  g.insert(g.begin(), 1.0);
  return g;
}

// Four independent sums so that the loop pipelines and vectorises.
inline double Dot(const double* a, const double* b, int n) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  int j = 0;
  for (; j + 4 <= n; j += 4) {
    s0 += a[j] * b[j];
    s1 += a[j + 1] * b[j + 1];
    s2 += a[j + 2] * b[j + 2];
    s3 += a[j + 3] * b[j + 3];
  }
  for (; j < n; ++j) s0 += a[j] * b[j];
  return (s0 + s1) + (s2 + s3);
}

// Strong-collision recursion (trapezoidal rule on the renewal equation), q = nu*step:
//   G_i = (1 + q/2)/(1 - q/2) g_i e^{-iq} + q/(1 - q/2) sum_{j=1}^{i-1} g_j G_{i-j} e^{-jq}.
// Returns G_0..G_n and G_{n+1} = G_n.
std::vector<double> StrongCollisionTable(const std::vector<double>& g, double q) {
  const int n = static_cast<int>(g.size()) - 1;
  std::vector<double> a(g.size());
  for (int j = 0; j <= n; ++j)
    a[static_cast<std::size_t>(j)] = g[static_cast<std::size_t>(j)] * FloatExp(static_cast<float>(-j * q));
  const double direct = (1.0 + 0.5 * q) / (1.0 - 0.5 * q);
  const double history = q / (1.0 - 0.5 * q);
  // reversed[n - k] holds G_k, so that G_{i-j} for j = 1.. runs forward in memory.
  std::vector<double> reversed(static_cast<std::size_t>(n) + 1);
  reversed[static_cast<std::size_t>(n)] = 1.0;
  std::vector<double> G(static_cast<std::size_t>(n) + 2);
  G[0] = 1.0;
  for (int i = 1; i <= n; ++i) {
    const double sum = Dot(a.data() + 1, reversed.data() + (n - i + 1), i - 1);
    const double value = direct * a[static_cast<std::size_t>(i)] + history * sum;
    G[static_cast<std::size_t>(i)] = value;
    reversed[static_cast<std::size_t>(n - i)] = value;
  }
  G[static_cast<std::size_t>(n) + 1] = G[static_cast<std::size_t>(n)];
  return G;
}

double Interpolate(const std::vector<double>& G, double step, double t) {
  if (t <= 0.0) return 1.0;
  const int n = static_cast<int>(G.size()) - 2;
  const double x = t / step;
  const int k = x >= n ? n : static_cast<int>(x);
  const double w = x - k;
  return G[static_cast<std::size_t>(k)] + w * (G[static_cast<std::size_t>(k) + 1] - G[static_cast<std::size_t>(k)]);
}

bool InNarrowingLimit(double delta, double nu, double t) {
  return nu > kNarrowingRatio * delta && nu * t > 10.0;
}

// Motional narrowing. The bare exp(-2 Delta^2 t / nu) leaves out the offset
// exp(2 Delta^2/nu^2) of the Abragam form (a 2 % step against the table at nu = 10 Delta)
// and, in a field, the slower rate 2 Delta^2 nu / (omega0^2 + nu^2); Keren's function
// carries both and joins the table smoothly.
double NarrowingLimit(double delta, double field, double nu, double t) {
  return KerenLF(delta, field, nu, t);
}

// e^{-x} + x - 1 without cancellation at small x.
double AbragamShape(double x) {
  if (std::fabs(x) < 0.05) {
    return x * x * (0.5 - x * (1.0 / 6.0 - x * (1.0 / 24.0 - x * (1.0 / 120.0 - x / 720.0))));
  }
  return SafeExp(-x) + x - 1.0;
}

}  // namespace

double StaticKT(double delta, double t) {
  const double x = (delta * t) * (delta * t);
  const double e = x > 45.0 ? 0.0 : FloatExp(static_cast<float>(-0.5 * x));
  return (1.0 + 2.0 * (1.0 - x) * e) / 3.0;
}

double StaticKTLF(double delta, double field, double t) {
  delta = std::fabs(delta);
  const double omega = kOmegaPerGauss * std::fabs(field);
  if (omega == 0.0) return StaticKT(delta, t);
  if (UsesDirectForm(delta, omega)) {
    const DirectLF lf(delta, omega);
    return lf.Value(t, lf.Piece(0.0, lf.Clip(t)));
  }
  const double u = std::min(delta * std::fabs(t), kLowFieldCut);
  return 1.0 + LowFieldIntegral(0.0, u, omega / delta);
}

std::vector<double> StaticKTLFGrid(double delta, double field, std::span<const double> times) {
  delta = std::fabs(delta);
  const double omega = kOmegaPerGauss * std::fabs(field);
  std::vector<double> out(times.size());
  if (omega == 0.0) {
    for (std::size_t i = 0; i < times.size(); ++i) out[i] = StaticKT(delta, times[i]);
    return out;
  }
  double integral = 0.0;
  double reached = 0.0;  // upper end of the integral so far
  if (UsesDirectForm(delta, omega)) {
    const DirectLF lf(delta, omega);
    for (std::size_t i = 0; i < times.size(); ++i) {
      const double end = lf.Clip(times[i]);
      integral += lf.Piece(reached, end);
      reached = end;
      out[i] = lf.Value(times[i], integral);
    }
    return out;
  }
  const double b = omega / delta;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double end = std::min(delta * std::fabs(times[i]), kLowFieldCut);
    integral += LowFieldIntegral(reached, end, b);
    reached = end;
    out[i] = 1.0 + integral;
  }
  return out;
}

std::vector<double> DynamicKTArray(double delta, double field, double nu, double tmax, double step,
                                   std::span<const double> times, DynamicKTReport* report) {
  delta = std::fabs(delta);
  field = std::fabs(field);
  nu = std::fabs(nu);
  std::vector<double> out(times.size());
  if (!(nu > 0.0)) {  // no fluctuations: the static function itself
    out = StaticKTLFGrid(delta, field, times);
    if (report) *report = DynamicKTReport{};
    return out;
  }
  step = DefaultStep(nu, step);
  double needed = 0.0;
  for (double t : times)
    if (t <= tmax && !InNarrowingLimit(delta, nu, t)) needed = std::max(needed, t);
  const TablePlan plan = PlanTable(nu, tmax, step, needed);
  const std::vector<double> G =
      StrongCollisionTable(StaticTable(delta, field, plan.step, plan.steps), nu * plan.step);
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double t = times[i];
    if (InNarrowingLimit(delta, nu, t))
      out[i] = NarrowingLimit(delta, field, nu, t);
    else
      out[i] = t > tmax ? 0.0 : Interpolate(G, plan.step, t);
  }
  if (report) *report = DynamicKTReport{plan.step, plan.steps, plan.refined, plan.covers};
  return out;
}

double DynamicKTCache::DynamicKTPoint(double delta, double field, double t, double nu, double tmax,
                                      double step, int slot) {
  delta = std::fabs(delta);
  field = std::fabs(field);
  nu = std::fabs(nu);
  if (!(nu > 0.0)) return StaticKTLF(delta, field, t);
  step = DefaultStep(nu, step);
  if (InNarrowingLimit(delta, nu, t)) return NarrowingLimit(delta, field, nu, t);
  Slot& s = slots_[static_cast<std::size_t>(std::clamp(slot, 1, kSlots) - 1)];
  if (!s.valid || s.delta != delta || s.field != field || s.nu != nu || s.tmax != tmax ||
      s.step != step) {
    const double needed = nu > kNarrowingRatio * delta ? std::min(tmax, 10.0 / nu) : tmax;
    const TablePlan plan = PlanTable(nu, tmax, step, needed);
    s.g = StaticTable(delta, field, plan.step, plan.steps);
    s.G = StrongCollisionTable(s.g, nu * plan.step);
    s.tableStep = plan.step;
    s.delta = delta;
    s.field = field;
    s.nu = nu;
    s.tmax = tmax;
    s.step = step;
    s.valid = true;
    ++rebuilds_;
  }
  return t > tmax ? 0.0 : Interpolate(s.G, s.tableStep, t);
}

double KerenLF(double delta, double field, double nu, double t) {
  if (field > 0.0) {
    const double w = kMuonGyromagneticAngular * field;
    const double w2 = w * w;
    const double n2 = nu * nu;
    const double sum = w2 + n2;
    const double decay = SafeExp(-nu * t);
    const double ratio = delta / sum;
    const double gamma = 2.0 * ratio * ratio *
                         (sum * nu * t + (w2 - n2) * (1.0 - decay * std::cos(w * t)) -
                          2.0 * nu * w * decay * std::sin(w * t));
    return SafeExp(-gamma);
  }
  if (nu > 0.0) return SafeExp(-2.0 * (delta / nu) * (delta / nu) * AbragamShape(nu * t));
  return SafeExp(-(delta * t) * (delta * t));
}

double Abragam(double sigma, double nu, double t) {
  if (nu == 0.0) return SafeExp(-0.5 * (sigma * t) * (sigma * t));
  return SafeExp(-(sigma / nu) * (sigma / nu) * AbragamShape(nu * t));
}

double RischKehr(double gamma, double t) {
  const double n = std::fabs(gamma * t);
  const double f = ScaledErfcc(std::sqrt(n));
  return gamma < 0.0 ? 2.0 - f : f;
}

}  // namespace pelta
