#pragma once
// Clamped exponentials used by every model formula, the grouping and the Fourier
// transform: they never overflow and never produce denormal work.
#include <algorithm>
#include <cmath>

namespace pelta {

// exp(x) with the argument clamped to 100 from above and 0 returned below -100.
inline double SafeExp(double x) {
  if (x > 100.0) return std::exp(100.0);
  if (x < -100.0) return 0.0;
  return std::exp(x);
}

// v^a computed through SafeExp(a*ln|v|); v itself when a = 1 and 0 when v = 0.
// The sign of v is dropped for other powers.
inline double SafePow(double v, double a) {
  if (a == 1.0) return v;
  if (v == 0.0) return 0.0;
  return SafeExp(a * std::log(std::fabs(v)));
}

// Single-precision exponential for the Kubo-Toyabe tables: 0 below -90, argument
// clamped to 80 from above.
inline float FloatExp(float x) {
  if (x < -90.0f) return 0.0f;
  return std::exp(std::min(x, 80.0f));
}

}  // namespace pelta
