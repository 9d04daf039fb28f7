#include "fitting/numerics.h"

#include <array>
#include <cmath>

#include "core/errors.h"
#include "core/safe_math.h"

namespace pelta {

namespace {

// -z^2 is left out: the exponent of the Chebyshev fit of erfc without its Gaussian part.
double ErfccPoly(double u) {
  return -1.26551223 +
         u * (1.00002368 +
              u * (0.37409196 +
                   u * (0.09678418 +
                        u * (-0.18628806 +
                             u * (0.27886807 +
                                  u * (-1.13520398 +
                                       u * (1.48851587 + u * (-0.82215223 + 0.17087277 * u))))))));
}

}  // namespace

double Erfcc(double x) {
  const double z = std::fabs(x);
  const double u = 1.0 / (1.0 + 0.5 * z);
  const double s = u * SafeExp(-z * z + ErfccPoly(u));
  return x >= 0.0 ? s : 2.0 - s;
}

double ScaledErfcc(double x) {
  const double u = 1.0 / (1.0 + 0.5 * std::fabs(x));
  return u * std::exp(ErfccPoly(u));
}

PolIntResult PolInt(std::span<const double> xa, std::span<const double> ya, double x) {
  constexpr std::size_t kMaxPoints = 15;
  const std::size_t n = xa.size();
  if (n < 1 || n > kMaxPoints || ya.size() != n)
    throw RangeError("POLINT needs 1 to 15 points with one value each");
  std::array<double, kMaxPoints> c{};
  std::array<double, kMaxPoints> d{};
  std::size_t ns = 0;
  double dif = std::fabs(x - xa[0]);
  for (std::size_t i = 0; i < n; ++i) {
    const double dift = std::fabs(x - xa[i]);
    if (dift < dif) {
      ns = i;
      dif = dift;
    }
    c[i] = ya[i];
    d[i] = ya[i];
  }
  PolIntResult r;
  r.value = ya[ns];
  long pos = static_cast<long>(ns);  // position of the path through the tableau
  for (std::size_t m = 1; m < n; ++m) {
    for (std::size_t i = 0; i < n - m; ++i) {
      const double ho = xa[i] - x;
      const double hp = xa[i + m] - x;
      const double w = c[i + 1] - d[i];
      const double den = ho - hp;
      if (den == 0.0) throw OverflowError("Pause in POLINT: two equal abscissae");
      d[i] = hp * w / den;
      c[i] = ho * w / den;
    }
    // Take the correction that keeps the path centred on the closest abscissa.
    if (2 * pos < static_cast<long>(n - m)) {
      r.error = c[static_cast<std::size_t>(pos)];
    } else {
      r.error = d[static_cast<std::size_t>(pos - 1)];
      --pos;
    }
    r.value += r.error;
  }
  return r;
}

ZeroBrentResult ZeroBrent(const std::function<double(double)>& f, double x1, double x2,
                          double tol) {
  constexpr int kMaxIterations = 100;
  constexpr double kEps = 3.0e-8;
  ZeroBrentResult res;
  double a = x1, b = x2, c = x2, d = 0.0, e = 0.0;
  double fa = f(a), fb = f(b);
  res.bracketed = !((fa > 0.0 && fb > 0.0) || (fa < 0.0 && fb < 0.0));
  res.root = b;
  if (!res.bracketed) return res;
  double fc = fb;
  for (int iter = 1; iter <= kMaxIterations; ++iter) {
    if ((fb > 0.0 && fc > 0.0) || (fb < 0.0 && fc < 0.0)) {
      c = a;
      fc = fa;
      e = d = b - a;
    }
    if (std::fabs(fc) < std::fabs(fb)) {
      a = b;
      b = c;
      c = a;
      fa = fb;
      fb = fc;
      fc = fa;
    }
    const double tol1 = 2.0 * kEps * std::fabs(b) + 0.5 * tol;
    const double xm = 0.5 * (c - b);
    if (std::fabs(xm) <= tol1 || fb == 0.0) {
      res.root = b;
      res.converged = true;
      return res;
    }
    if (std::fabs(e) >= tol1 && std::fabs(fa) > std::fabs(fb)) {
      const double s = fb / fa;
      double p, q;
      if (a == c) {
        p = 2.0 * xm * s;
        q = 1.0 - s;
      } else {
        const double qa = fa / fc;
        const double r = fb / fc;
        p = s * (2.0 * xm * qa * (qa - r) - (b - a) * (r - 1.0));
        q = (qa - 1.0) * (r - 1.0) * (s - 1.0);
      }
      if (p > 0.0) q = -q;
      p = std::fabs(p);
      const double min1 = 3.0 * xm * q - std::fabs(tol1 * q);
      const double min2 = std::fabs(e * q);
      if (2.0 * p < std::min(min1, min2)) {
        e = d;
        d = p / q;
      } else {
        d = xm;
        e = d;
      }
    } else {
      d = xm;
      e = d;
    }
    a = b;
    fa = fb;
    b += std::fabs(d) > tol1 ? d : std::copysign(tol1, xm);
    fb = f(b);
  }
  res.root = b;
  return res;
}

double LnGamma(double xx) {
  static constexpr double kCof[6] = {76.18009173,  -86.50532033,   24.01409822,
                                     -1.231739516, 0.120858003e-2, -0.536382e-5};
  double x = xx - 1.0;
  double tmp = x + 5.5;
  tmp -= (x + 0.5) * std::log(tmp);
  double ser = 1.0;
  for (double cof : kCof) {
    x += 1.0;
    ser += cof / x;
  }
  return -tmp + std::log(2.50662827465 * ser);
}

namespace {

constexpr double kGammaEps = 3.0e-7;
constexpr double kFpMin = 1.0e-30;

// 100 terms serve small a; near x = a both expansions need of the order of sqrt(a) terms,
// and a fit over many points (a = half the degrees of freedom, thousands) needs them all:
// cut short, P(a, a) falls from 0.5 to 0.34 at 20,000 degrees of freedom.
int GammaMaxTerms(double a) { return 100 + static_cast<int>(20.0 * std::sqrt(a)); }

// The series stops when its whole tail, not its last term, is below the accuracy: near
// x = a the terms fall by only 1 - n/a each, and a tail of a/n times the last term (P(a, a)
// off by 7e-6 at a = 5e4) would be lost. The ratio of successive terms, x/(a + n + 1), bounds
// the tail by a geometric series.
double GammaSeries(double a, double x) {
  if (x <= 0.0 || a <= 0.0) return 0.0;
  double ap = a;
  double del = 1.0 / a;
  double sum = del;
  const int terms = GammaMaxTerms(a);
  for (int n = 1; n <= terms; ++n) {
    ap += 1.0;
    del *= x / ap;
    sum += del;
    const double ratio = x / (ap + 1.0);
    if (std::fabs(del) * ratio < std::fabs(sum) * kGammaEps * (1.0 - ratio)) break;
  }
  return sum * std::exp(-x + a * std::log(x) - LnGamma(a));
}

// Q(a, x) = 1 - P(a, x) by the continued fraction (modified Lentz).
double GammaContinuedFraction(double a, double x) {
  double b = x + 1.0 - a;
  double c = 1.0 / kFpMin;
  double d = 1.0 / b;
  double h = d;
  const int terms = GammaMaxTerms(a);
  for (int i = 1; i <= terms; ++i) {
    const double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < kFpMin) d = kFpMin;
    c = b + an / c;
    if (std::fabs(c) < kFpMin) c = kFpMin;
    d = 1.0 / d;
    const double del = d * c;
    h *= del;
    if (std::fabs(del - 1.0) < kGammaEps) break;
  }
  return std::exp(-x + a * std::log(x) - LnGamma(a)) * h;
}

// x where P(n/2, x/2) = target, searched from [lo, hi]; the upper end is widened until it
// brackets the root (for few degrees of freedom the quantile can lie beyond 5n). The root is
// found to a relative accuracy: at one degree of freedom and high confidence the lower
// quantile is of order 1e-5 (3.93e-5 at c = 0.99), far below any absolute tolerance.
double ChiSqQuantile(double target, double n, double lo, double hi) {
  auto f = [&](double x) { return IncompleteGammaP(0.5 * n, 0.5 * x) - target; };
  for (int widen = 0; widen < 60 && f(hi) < 0.0; ++widen) {
    lo = hi;
    hi *= 2.0;
  }
  return ZeroBrent(f, lo, hi, 0.0).root;
}

}  // namespace

double IncompleteGammaP(double a, double x) {
  a = std::fabs(a);
  x = std::fabs(x);
  if (x < a + 1.0) return GammaSeries(a, x);
  if (a <= 0.0) return 1.0;  // P(0, x) is 1 for every x > 0
  return 1.0 - GammaContinuedFraction(a, x);
}

double ChiSqLow(double c, double n) {
  if (!(n >= 1.0)) return 0.0;
  return ChiSqQuantile(0.5 * (1.0 - c), n, 0.0, n) / n;
}

double ChiSqHigh(double c, double n) {
  if (!(n >= 1.0)) return 0.0;
  return ChiSqQuantile(0.5 * (1.0 + c), n, n, 5.0 * n) / n;
}

}  // namespace pelta
