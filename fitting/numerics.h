#pragma once
// Small numerical library beside the relaxation functions: complementary error
// function, Neville interpolation, open-interval Romberg integration, Brent root
// finding and the incomplete gamma function with the chi-square confidence bounds.
#include <array>
#include <cmath>
#include <functional>
#include <span>

namespace pelta {

// Complementary error function by the Chebyshev fit of Numerical Recipes (erfcc);
// fractional error below 1.2e-7 everywhere.
double Erfcc(double x);

// exp(x^2)*erfc(x) for x >= 0 from the same fit, without forming exp(x^2): finite and
// accurate for every x >= 0 (the fit is u*exp(-x^2 + poly(u)), and the x^2 cancels).
double ScaledErfcc(double x);

struct PolIntResult {
  double value = 0.0;
  double error = 0.0;  // size of the last correction, an error estimate
};

// Neville polynomial interpolation through the points (xa[i], ya[i]) (1 to 15 points),
// evaluated at x. Two equal abscissae throw OverflowError; a bad point count RangeError.
PolIntResult PolInt(std::span<const double> xa, std::span<const double> ya, double x);

// Romberg integration of f over the open interval (a, b) with the extended midpoint
// rule (tripling the points per stage). From stage 5 on the last five estimates are
// extrapolated to step zero; the result is returned once the error estimate is below
// eps times the estimate, or at most absFloor (so that an integral that vanishes, such
// as an underflowed Gaussian, stops at once), and after stage 14 in any case.
template <class F>
double Romberg(F&& f, double a, double b, double eps, double absFloor = 0.0) {
  constexpr int kMaxStages = 14;
  constexpr int kPoints = 5;
  std::array<double, kMaxStages + 1> h{};
  std::array<double, kMaxStages + 1> s{};
  const double width = b - a;
  double estimate = 0.0;  // running extended-midpoint sum
  long count = 1;         // points in the current estimate
  double result = 0.0;
  h[0] = 1.0;
  for (int j = 0; j < kMaxStages; ++j) {
    if (j == 0) {
      estimate = width * f(0.5 * (a + b));
    } else {
      const double del = width / (3.0 * static_cast<double>(count));
      const double ddel = del + del;
      double x = a + 0.5 * del;
      double sum = 0.0;
      for (long k = 0; k < count; ++k) {
        sum += f(x);
        x += ddel;
        sum += f(x);
        x += del;
      }
      estimate = (estimate + width * sum / static_cast<double>(count)) / 3.0;
      count *= 3;
    }
    s[j] = estimate;
    if (j + 1 >= kPoints) {
      const int first = j + 1 - kPoints;
      const PolIntResult p = PolInt(std::span<const double>(h.data() + first, kPoints),
                                    std::span<const double>(s.data() + first, kPoints), 0.0);
      result = p.value;
      const double err = std::fabs(p.error);
      if (err < eps * std::fabs(p.value) || err <= absFloor) return p.value;
    }
    h[j + 1] = h[j] / 9.0;
  }
  return result;
}

struct ZeroBrentResult {
  double root = 0.0;
  bool bracketed = false;  // f(a) and f(b) differ in sign (or one is zero)
  bool converged = false;  // within the tolerance in at most 100 iterations
};

// Brent's root finding (Numerical Recipes zbrent, machine epsilon 3e-8).
ZeroBrentResult ZeroBrent(const std::function<double(double)>& f, double a, double b, double tol);

// ln Gamma(x) for x > 0 by the Lanczos series of Numerical Recipes (gammln).
double LnGamma(double x);

// Regularised lower incomplete gamma function P(a, x) (Numerical Recipes gammp): series
// for x < a + 1, continued fraction otherwise, relative accuracy 3e-7 (with enough terms
// for large a). Both arguments are taken in absolute value.
double IncompleteGammaP(double a, double x);

// Lower and upper bound of chi-square/n for the central confidence interval c with n
// degrees of freedom: where P(n/2, x/2) reaches (1 - c)/2 and (1 + c)/2, divided by n.
// Both are 0 when n < 1.
double ChiSqLow(double c, double n);
double ChiSqHigh(double c, double n);

}  // namespace pelta
