#include "fitting/relaxation.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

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

// Dynamic tables: at most 4000 steps (indices 0..4000). The step resolves the fluctuation
// rate and the width (0.05/nu, 0.05/Delta) and, inside the table, the Larmor precession of
// the static function (0.3/omega0), whose amplitude 2 (Delta/omega0)^2 a coarser grid would
// alias.
constexpr int kMaxTableSteps = 4000;
constexpr double kMaxStepRate = 0.05;
constexpr double kMaxStepPhase = 0.3;
constexpr double kNoFluctuationStep = 0.1;
// Fast fluctuations (nu > 10 Delta): beyond nu t = 40 the function is a single exponential
// to double precision (see NarrowingPole).
constexpr double kNarrowingRatio = 10.0;
constexpr double kPoleFrom = 40.0;

// --- Panel quadrature ---------------------------------------------------------------------

constexpr double kGaussNodes[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267,
                                   0.9602898564975363};
constexpr double kGaussWeights[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745,
                                     0.1012285362903763};

// Integral of f over [a, b] (either order) by 8-point Gauss-Legendre on equal panels no
// wider than maxPanel. With panels of at most 1.5 radians of any oscillation of f and half
// the width of its Gaussian factor the error is far below 1e-12 of the integrand's scale.
template <class F>
double PanelIntegral(F&& f, double a, double b, double maxPanel) {
  if (a == b) return 0.0;
  if (!std::isfinite(b - a)) return std::nan("");  // a non-finite Delta or time
  const int panels = static_cast<int>(std::ceil(std::fabs(b - a) / maxPanel));
  const double width = (b - a) / panels;
  const double half = 0.5 * width;
  double total = 0.0;
  for (int p = 0; p < panels; ++p) {
    const double mid = a + (p + 0.5) * width;
    double sum = 0.0;
    for (int k = 0; k < 4; ++k)
      sum += kGaussWeights[k] * (f(mid - half * kGaussNodes[k]) + f(mid + half * kGaussNodes[k]));
    total += sum * half;
  }
  return total;
}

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

double LowFieldIntegral(double ua, double ub, double b) {
  const double maxPanel = std::min(0.5, 1.5 / std::max(b, 1e-300));
  return PanelIntegral([b](double u) { return LowFieldSlope(u, b); }, ua, ub, maxPanel);
}

// --- Static longitudinal field, direct form ---------------------------------------------
//   G = 1 - [2r(1 - e cos(omega0 t)) - 2 r^2 omega0 I],  r = (Delta/omega0)^2,
//   e = exp(-(Delta t)^2/2),  I = integral_0^t exp(-Delta^2 tau^2/2) sin(omega0 tau) dtau.
// The integral is taken on the same panels as the low-field form: an adaptive rule stops
// early on this oscillating integrand (3e-5 in G at omega0 = 10 Delta).
struct DirectLF {
  double delta;  // |Delta|
  double omega;  // omega0
  double r;

  DirectLF(double d, double w) : delta(d), omega(w), r((d / w) * (d / w)) {}

  double Piece(double a, double b) const {
    if (r <= 0.0 || a == b) return 0.0;
    const double d2 = 0.5 * delta * delta;
    const double w = omega;
    const double maxPanel = std::min(0.5 / delta, 1.5 / omega);
    return PanelIntegral(
        [d2, w](double tau) { return std::exp(-d2 * tau * tau) * std::sin(w * tau); }, a, b,
        maxPanel);
  }

  double Clip(double t) const { return std::min(std::fabs(t), kDirectCut / delta); }

  double Value(double t, double integral) const {
    const double e = std::exp(-0.5 * (delta * t) * (delta * t));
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

// The step a fit gives a table: min(0.05/nu, 0.05/Delta), widened where 4000 steps would not
// reach tmax (the fit's own rule, DynamicKTStep of the fit model, is the same).
double DefaultStep(double nu, double delta, double tmax) {
  double step = kMaxStepRate / std::max(nu, delta);
  if (tmax > 0.0 && std::isfinite(tmax)) step = std::max(step, tmax / kMaxTableSteps);
  return std::isfinite(step) && step > 0.0 ? step : kNoFluctuationStep;
}

// The finest step a table needs for these parameters (before the 4000-step limit).
double StepLimit(double nu, double delta, double omega) {
  double limit = std::numeric_limits<double>::infinity();
  if (nu > 0.0) limit = kMaxStepRate / nu;
  if (delta > 0.0) limit = std::min(limit, kMaxStepRate / delta);
  if (omega > 0.0) limit = std::min(limit, kMaxStepPhase / omega);
  return std::isfinite(limit) ? limit : kNoFluctuationStep;
}

// Chooses the table step and length for times up to `needed` (at most tmax): the given
// step (or the default one) refined where it is too coarse for nu, Delta or the field, and
// coarsened where 4000 steps would not reach tmax. The step count is a multiple of 4, for
// the extrapolation from the tables of twice and four times the step.
TablePlan PlanTable(double delta, double omega, double nu, double tmax, double step,
                    double needed) {
  TablePlan plan;
  if (!std::isfinite(tmax)) tmax = std::isfinite(needed) ? needed : 0.0;
  tmax = std::max(tmax, 0.0);
  if (!(step > 0.0) || !std::isfinite(step)) step = DefaultStep(nu, delta, tmax);
  const double limit = StepLimit(nu, delta, omega);
  if (step > limit) {
    step /= std::ceil(step / limit);
    plan.refined = true;
  }
  if (tmax / step > kMaxTableSteps) step = tmax / kMaxTableSteps;
  plan.step = step;
  const double full = std::ceil(tmax / step * (1.0 - 1e-12));  // the last step reaches tmax
  const double wanted = std::min(full, std::floor(std::clamp(needed, 0.0, tmax) / step) + 3.0);
  int steps = static_cast<int>(std::clamp(wanted, 4.0, static_cast<double>(kMaxTableSteps)));
  steps += (4 - steps % 4) % 4;
  plan.steps = steps;
  plan.covers = steps * step >= std::min(needed, tmax) * (1.0 - 1e-12);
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

// alpha = integral_0^1 (1 - s) e^{-qs} ds and beta = integral_0^1 s e^{-qs} ds: the weights
// of the two ends of a step when the exponential is integrated exactly.
void ExponentialWeights(double q, double& alpha, double& beta) {
  if (q < 0.5) {  // series: the closed forms cancel at small q
    alpha = 0.0;
    beta = 0.0;
    double term = 1.0;  // (-q)^k / k!
    for (int k = 0; k < 20; ++k) {
      alpha += term / ((k + 1.0) * (k + 2.0));
      beta += term / (k + 2.0);
      term *= -q / (k + 1.0);
    }
    return;
  }
  const double oneMinus = -std::expm1(-q);
  beta = (oneMinus - q * std::exp(-q)) / (q * q);
  alpha = oneMinus / q - beta;
}

// Strong-collision renewal equation, G(t) = g(t) e^{-nu t} + nu int_0^t g(s) e^{-nu s} G(t - s) ds,
// by product integration: g(s) G(t - s) is taken linear over each step and e^{-nu s}
// integrated exactly, so the error is that of the smooth factor alone, O(step^2) with an
// expansion in even powers, for any q = nu*step. With a_j = g_j e^{-jq} and
// k_j = g_j (alpha e^{-jq} + beta e^{-(j-1)q}):
//   G_i (1 - q alpha) = a_i + q beta g_i e^{-(i-1)q} + q sum_{j=1}^{i-1} k_j G_{i-j}.
// Returns G_0..G_n.
std::vector<double> StrongCollisionTable(const std::vector<double>& g, double q) {
  const int n = static_cast<int>(g.size()) - 1;
  double alpha, beta;
  ExponentialWeights(q, alpha, beta);
  std::vector<double> direct(g.size());
  std::vector<double> kernel(g.size());
  for (int j = 0; j <= n; ++j) {
    const double now = std::exp(-j * q);
    const double before = std::exp(-(j - 1) * q);
    const double gj = g[static_cast<std::size_t>(j)];
    direct[static_cast<std::size_t>(j)] = gj * (now + q * beta * before);
    kernel[static_cast<std::size_t>(j)] = gj * (alpha * now + beta * before);
  }
  const double scale = 1.0 / (1.0 - q * alpha);
  // reversed[n - k] holds G_k, so that G_{i-j} for j = 1.. runs forward in memory.
  std::vector<double> reversed(static_cast<std::size_t>(n) + 1);
  reversed[static_cast<std::size_t>(n)] = 1.0;
  std::vector<double> G(static_cast<std::size_t>(n) + 1);
  G[0] = 1.0;
  for (int i = 1; i <= n; ++i) {
    const double sum = Dot(kernel.data() + 1, reversed.data() + (n - i + 1), i - 1);
    const double value = scale * (direct[static_cast<std::size_t>(i)] + q * sum);
    G[static_cast<std::size_t>(i)] = value;
    reversed[static_cast<std::size_t>(n - i)] = value;
  }
  return G;
}

// Cubic (4-point Lagrange) interpolation of y_0..y_n at x (in units of the grid spacing),
// from the four nodes around x, or the first or last four at the ends; linear for n < 3.
double CubicInterpolate(const double* y, int n, double x) {
  if (n < 3) {
    const int k = std::clamp(static_cast<int>(x), 0, std::max(n - 1, 0));
    if (n == 0) return y[0];
    return y[k] + (x - k) * (y[k + 1] - y[k]);
  }
  const int k0 = std::clamp(static_cast<int>(std::floor(x)) - 1, 0, n - 3);
  const double s = x - k0;
  const double s1 = s - 1.0, s2 = s - 2.0, s3 = s - 3.0;
  return (-s1 * s2 * s3 * y[k0] + 3.0 * s * s2 * s3 * y[k0 + 1] - 3.0 * s * s1 * s3 * y[k0 + 2] +
          s * s1 * s2 * y[k0 + 3]) /
         6.0;
}

// Every `stride`-th entry of a table.
std::vector<double> Thinned(const std::vector<double>& y, int stride) {
  std::vector<double> out((y.size() - 1) / static_cast<std::size_t>(stride) + 1);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = y[i * static_cast<std::size_t>(stride)];
  return out;
}

// The dynamic function on the grid i*step, i = 0..n (n a multiple of 4), extrapolated to
// step zero from the tables of steps h, 2h and 4h (Richardson, errors in h^2 and h^4). The
// h^2 correction is exact at the even nodes, the small h^4 one at every fourth node; both
// are smooth and are interpolated to the nodes between. The error falls from about
// q^2 nu t / 12 to below 1e-6 at q = 0.05, and stays below 2e-5 at q = 0.5 (4000 steps
// over 20 us at nu = 100 MHz), the price of the 4000-step limit.
std::vector<double> DynamicTable(const std::vector<double>& g, double q) {
  std::vector<double> G = StrongCollisionTable(g, q);
  const std::vector<double> G2 = StrongCollisionTable(Thinned(g, 2), 2.0 * q);
  const std::vector<double> G4 = StrongCollisionTable(Thinned(g, 4), 4.0 * q);
  const int n = static_cast<int>(g.size()) - 1;
  const int half = n / 2, quarter = n / 4;
  std::vector<double> fourth(static_cast<std::size_t>(quarter) + 1);
  for (int m = 0; m <= quarter; ++m) {
    const std::size_t i = 4 * static_cast<std::size_t>(m), i2 = 2 * static_cast<std::size_t>(m);
    const double fine = (4.0 * G[i] - G2[i2]) / 3.0;
    const double coarse = (4.0 * G2[i2] - G4[static_cast<std::size_t>(m)]) / 3.0;
    fourth[static_cast<std::size_t>(m)] = (fine - coarse) / 15.0;
  }
  std::vector<double> correction(static_cast<std::size_t>(half) + 1);
  for (int m = 0; m <= half; ++m) {
    const std::size_t i = 2 * static_cast<std::size_t>(m);
    const double h4 = m % 2 == 0 ? fourth[static_cast<std::size_t>(m / 2)]
                                 : CubicInterpolate(fourth.data(), quarter, 0.5 * m);
    correction[static_cast<std::size_t>(m)] = (G[i] - G2[static_cast<std::size_t>(m)]) / 3.0 + h4;
  }
  for (int i = 0; i <= n; ++i) {
    const double c = i % 2 == 0 ? correction[static_cast<std::size_t>(i / 2)]
                                : CubicInterpolate(correction.data(), half, 0.5 * i);
    // A polarisation that starts at 1 never exceeds it.
    G[static_cast<std::size_t>(i)] = std::min(G[static_cast<std::size_t>(i)] + c, 1.0);
  }
  return G;
}

double Interpolate(const std::vector<double>& G, double step, double t) {
  if (t <= 0.0) return 1.0;
  const int n = static_cast<int>(G.size()) - 1;
  const double x = std::min(t / step, static_cast<double>(n));
  return std::min(CubicInterpolate(G.data(), n, x), 1.0);
}

// Motional narrowing, exactly. The Laplace transform of the strong-collision function is
// G~(s) = g~(s + nu)/(1 - nu g~(s + nu)), g~ that of the static function. For nu > 10 Delta
// its singularity nearest zero is a simple pole at s = -lambda with lambda close to
// 2 Delta^2 nu/(nu^2 + omega0^2); every other one lies near Re s = -nu (within 1.5 Delta),
// so beyond nu t = 40 G(t) = A e^{-lambda t} to far below 1e-12, with nu g~(nu - lambda) = 1
// and A = 1/(nu^2 M1), M1 = integral t g(t) e^{-(nu - lambda) t} dt. (Keren's and Abragam's
// forms approximate this pole: 4e-3 off at nu = 10 Delta.)
struct NarrowingPole {
  bool valid = false;
  double lambda = 0.0;
  double amplitude = 1.0;
};

NarrowingPole FindNarrowingPole(double delta, double field, double nu) {
  NarrowingPole pole;
  const double omega = kOmegaPerGauss * field;
  // Gauss-Legendre nodes on [0, T] with e^{-0.8 nu T} = e^{-50}; panels follow e^{-nu t},
  // the width and the precession.
  const double end = 50.0 / (0.8 * nu);
  double width = 1.0 / nu;
  if (delta > 0.0) width = std::min(width, 0.5 / delta);
  if (omega > 0.0) width = std::min(width, 1.5 / omega);
  const int panels = static_cast<int>(std::min(std::ceil(end / width), 1e5));
  width = end / panels;
  std::vector<double> nodes, weights;
  nodes.reserve(8 * static_cast<std::size_t>(panels));
  weights.reserve(nodes.capacity());
  for (int p = 0; p < panels; ++p) {
    const double mid = (p + 0.5) * width;
    for (int k = 3; k >= 0; --k) {
      nodes.push_back(mid - 0.5 * width * kGaussNodes[k]);
      weights.push_back(0.5 * width * kGaussWeights[k]);
    }
    for (int k = 0; k < 4; ++k) {
      nodes.push_back(mid + 0.5 * width * kGaussNodes[k]);
      weights.push_back(0.5 * width * kGaussWeights[k]);
    }
  }
  const std::vector<double> g = StaticKTLFGrid(delta, field, nodes);
  double lambda = 2.0 * delta * delta * nu / (nu * nu + omega * omega);
  double m1 = 0.0;
  for (int iteration = 0; iteration < 50; ++iteration) {
    double m0 = 0.0;
    m1 = 0.0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const double term = weights[i] * g[i] * std::exp(-(nu - lambda) * nodes[i]);
      m0 += term;
      m1 += term * nodes[i];
    }
    const double change = (nu * m0 - 1.0) / (nu * m1);
    lambda -= change;
    if (!std::isfinite(lambda) || lambda < -1e-12 * nu || lambda > 0.2 * nu) return pole;
    if (std::fabs(change) <= 1e-15 * nu) {
      pole.valid = true;
      break;
    }
  }
  if (!pole.valid) return pole;
  pole.lambda = std::max(lambda, 0.0);
  pole.amplitude = 1.0 / (nu * nu * m1);
  pole.valid = std::isfinite(pole.amplitude) && pole.amplitude > 0.0;
  return pole;
}

bool UsesPole(const NarrowingPole& pole, double nu, double t) {
  return pole.valid && nu * t > kPoleFrom;
}

double PoleValue(const NarrowingPole& pole, double t) {
  return std::min(pole.amplitude * std::exp(-pole.lambda * t), 1.0);
}

// The pole of the strong-collision function, where it serves (fast fluctuations).
NarrowingPole PoleFor(double delta, double field, double nu) {
  return nu > kNarrowingRatio * delta ? FindNarrowingPole(delta, field, nu) : NarrowingPole{};
}

// How far a table must reach: tmax, or only to nu t = 40 (and a few steps) where the pole
// takes over.
double TableReach(const NarrowingPole& pole, double nu, double tmax) {
  return pole.valid ? std::min(tmax, 1.01 * kPoleFrom / nu) : tmax;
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
  const double e = x > 45.0 ? 0.0 : std::exp(-0.5 * x);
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
  const NarrowingPole pole = PoleFor(delta, field, nu);
  double needed = 0.0;
  for (double t : times)
    if (t <= tmax && !UsesPole(pole, nu, t)) needed = std::max(needed, t);
  const double reach = TableReach(pole, nu, tmax);
  const TablePlan plan = PlanTable(delta, kOmegaPerGauss * field, nu, reach, step, needed);
  const std::vector<double> G =
      DynamicTable(StaticTable(delta, field, plan.step, plan.steps), nu * plan.step);
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double t = times[i];
    if (t > tmax) out[i] = 0.0;
    else out[i] = UsesPole(pole, nu, t) ? PoleValue(pole, t) : Interpolate(G, plan.step, t);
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
  Slot& s = slots_[static_cast<std::size_t>(std::clamp(slot, 1, kSlots) - 1)];
  if (!s.valid || s.delta != delta || s.field != field || s.nu != nu || s.tmax != tmax ||
      s.step != step) {
    const NarrowingPole pole = PoleFor(delta, field, nu);
    s.pole.valid = pole.valid;
    s.pole.lambda = pole.lambda;
    s.pole.amplitude = pole.amplitude;
    const double reach = TableReach(pole, nu, tmax);
    const TablePlan plan = PlanTable(delta, kOmegaPerGauss * field, nu, reach, step, reach);
    s.g = StaticTable(delta, field, plan.step, plan.steps);
    s.G = DynamicTable(s.g, nu * plan.step);
    s.tableStep = plan.step;
    s.delta = delta;
    s.field = field;
    s.nu = nu;
    s.tmax = tmax;
    s.step = step;
    s.valid = true;
    ++rebuilds_;
  }
  if (t > tmax) return 0.0;
  const NarrowingPole pole{s.pole.valid, s.pole.lambda, s.pole.amplitude};
  return UsesPole(pole, nu, t) ? PoleValue(pole, t) : Interpolate(s.G, s.tableStep, t);
}

double KerenLF(double delta, double field, double nu, double t) {
  if (field > 0.0) {
    // Gamma = 2 Delta^2 integral_0^t (t - s) e^{-nu s} cos(omega0 s) ds = 2 Delta^2 t^2 Re phi(zt),
    // z = nu + i omega0, phi(x) = (e^{-x} + x - 1)/x^2. The closed form cancels to first order
    // in t, so small |zt| takes the series phi(x) = sum (-x)^k/(k + 2)!.
    const double w = kMuonGyromagneticAngular * field;
    const double a = nu * t, b = w * t;
    if (a * a + b * b < 1.0) {
      const std::complex<double> x(a, b);
      std::complex<double> power = 1.0;
      double factorial = 2.0;
      double sum = 0.0;
      for (int k = 0; k < 20; ++k) {
        sum += power.real() / factorial;
        power *= -x;
        factorial *= k + 3.0;
      }
      return SafeExp(-2.0 * (delta * t) * (delta * t) * sum);
    }
    const double w2 = w * w;
    const double n2 = nu * nu;
    const double sum = w2 + n2;
    const double decay = SafeExp(-a);
    const double decayMinusOne = std::fabs(a) < 0.5 ? std::expm1(-a) : decay - 1.0;
    const double sinHalf = std::sin(0.5 * b);
    const double cosHalf = std::cos(0.5 * b);
    // 1 - e^{-nu t} cos(omega0 t) without cancellation, and sin(omega0 t).
    const double notCos = -decayMinusOne + 2.0 * decay * sinHalf * sinHalf;
    const double sinFull = 2.0 * sinHalf * cosHalf;
    const double ratio = delta / sum;
    const double gamma =
        2.0 * ratio * ratio * (sum * a + (w2 - n2) * notCos - 2.0 * nu * w * decay * sinFull);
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
