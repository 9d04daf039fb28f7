/*
 * Minimises a weighted chi-square over two parameters by Levenberg-Marquardt. Chi2 scores a
 * parameter pair, and Step picks a forward-difference increment for each parameter. FitTwoParams
 * builds the 2x2 normal equations from those differences, then raises the damping until a trial
 * step does not increase chi2. The result holds the last accepted parameters, their chi2, the
 * iteration count and whether the search stopped.
 */
#include "grouping/two_param_fit.h"

#include <algorithm>
#include <cmath>

namespace pelta {

namespace {

double Chi2(long n, std::span<const double> y, std::span<const double> s, const TwoParamModel& f,
            double p1, double p2) {
  double chi2 = 0;
  for (long i = 0; i < n; ++i) {
    const double r = (y[i] - f(i, p1, p2)) / s[i];
    chi2 += r * r;
  }
  return chi2;
}

// The step is a millionth of |p|, so p = 2 gives 2e-6; a parameter at or near zero gets the
// absolute step 1e-12, so the difference quotients never divide by zero.
double Step(double p) { return std::fabs(p) > 1e-300 ? 1e-6 * std::fabs(p) : 1e-12; }

}  // namespace

TwoParamFitResult FitTwoParams(long n, std::span<const double> y, std::span<const double> sigma,
                               const TwoParamModel& model, double p1, double p2,
                               int maxIterations) {
  TwoParamFitResult res;
  double lambda = 1e-3;
  double chi2 = Chi2(n, y, sigma, model, p1, p2);
  // A non-finite starting chi2 skips the loop: the starting parameters come back with iterations 0
  // and converged false.
  for (int it = 0; it < maxIterations && std::isfinite(chi2); ++it) {
    res.iterations = it + 1;
    // Normal equations J^T W J and J^T W r.
    double a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0;
    const double h1 = Step(p1), h2 = Step(p2);
    for (long i = 0; i < n; ++i) {
      const double f = model(i, p1, p2);
      const double d1 = (model(i, p1 + h1, p2) - f) / h1;
      const double d2 = (model(i, p1, p2 + h2) - f) / h2;
      const double w = 1 / (sigma[i] * sigma[i]);
      const double r = y[i] - f;
      a11 += w * d1 * d1;
      a12 += w * d1 * d2;
      a22 += w * d2 * d2;
      b1 += w * d1 * r;
      b2 += w * d2 * r;
    }
    bool improved = false;
    // Lambda scales the diagonal by (1 + lambda); each singular or rejected trial multiplies it by
    // ten, and once it reaches 1e12 the search gives up with improved still false.
    while (lambda < 1e12) {
      const double m11 = a11 * (1 + lambda), m22 = a22 * (1 + lambda);
      const double det = m11 * m22 - a12 * a12;
      if (det == 0 || !std::isfinite(det)) {
        lambda *= 10;
        continue;
      }
      // Cramer's rule on the damped system [[m11 a12][a12 m22]]·(dp1, dp2) = (b1, b2).
      const double q1 = p1 + (b1 * m22 - b2 * a12) / det;
      const double q2 = p2 + (m11 * b2 - a12 * b1) / det;
      const double c = Chi2(n, y, sigma, model, q1, q2);
      // An equal chi2 is accepted, so a flat valley ends through the small-gain test rather than
      // by driving lambda to its limit.
      if (std::isfinite(c) && c <= chi2) {
        // A gain of at most 1e-10 of chi2 counts as converged; for chi2 = 100 that is a drop of
        // 1e-8 or less, and the 1e-30 keeps the test usable when chi2 is 0.
        const bool small = chi2 - c <= 1e-10 * (chi2 + 1e-30);
        p1 = q1;
        p2 = q2;
        chi2 = c;
        lambda = std::max(lambda / 10, 1e-12);
        improved = true;
        if (small) res.converged = true;
        break;
      }
      lambda *= 10;
    }
    // Both an exhausted damping search and a negligible gain end the fit and are reported as
    // converged.
    if (!improved || res.converged) {
      res.converged = true;
      break;
    }
  }
  res.p1 = p1;
  res.p2 = p2;
  res.chi2 = chi2;
  return res;
}

}  // namespace pelta
