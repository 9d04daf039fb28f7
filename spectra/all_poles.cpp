/*
 * Fits an autoregressive model to the data by Burg's recursion and evaluates the spectrum of its
 * prediction filter. AllPolesSpectrum clamps the pole-count scan and runs BurgCoefficients once
 * for each count to find the smallest final prediction error. It then runs BurgCoefficients again
 * at that count and evaluates 30·√(P / |1 − Σ d_k e^{ikθ}|²) at r frequencies spaced df apart.
 */
#include "spectra/all_poles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/errors.h"
#include "core/format.h"
#include "spectra/fft.h"

namespace pelta {

BurgResult BurgCoefficients(std::span<const double> x, int m) {
  const long N = static_cast<long>(x.size());
  if (N < 2) throw RangeError(Format("Burg coefficients need at least 2 points, not %ld", N));
  if (m < 1 || m > kMaxPoles) throw RangeError(Format("Pole count %d outside 1..%d", m, kMaxPoles));
  double p = 0;
  for (double v : x) p += v * v;
  p /= static_cast<double>(N);
  const double q0 = p * (N + 1) / (N - 1);
  // Forward errors start as x_1..x_{N−1}, backward errors as x_2..x_N.
  std::vector<double> ef(x.begin(), x.end() - 1), eb(x.begin() + 1, x.end());
  BurgResult r;
  r.d.assign(m, 0.0);
  std::vector<double> previous(m, 0.0);
  for (int j = 1; j <= m; ++j) {
    const long pairs = N - j;
    double num = 0, den = 0;
    for (long i = 0; i < pairs; ++i) {
      num += 2 * ef[i] * eb[i];
      den += ef[i] * ef[i] + eb[i] * eb[i];
    }
    // k is the coefficient of order j. When the errors are all zero, den is 0 and k is 0, which
    // leaves p and the lower coefficients unchanged.
    const double k = den != 0 ? num / den : 0;
    p *= 1 - k * k;
    r.fpe = j < N && q0 != 0 ? p * (N + j) / ((N - j) * q0) : 0;
    // The update of d_1..d_{j−1} needs their old values, so they are copied before d_j is set and
    // the lower ones are rewritten.
    previous.assign(r.d.begin(), r.d.begin() + j);
    r.d[j - 1] = k;
    for (int i = 1; i < j; ++i) r.d[i - 1] = previous[i - 1] - k * previous[j - i - 1];
    // Errors of the next order: one pair fewer.
    for (long i = 0; i + 1 < pairs; ++i) {
      // The order matters. ef[i] uses the old eb[i] before eb[i] is overwritten, and eb[i] reads
      // ef[i+1] before the next pass updates it.
      ef[i] -= k * eb[i];
      eb[i] = eb[i + 1] - k * ef[i + 1];
    }
  }
  r.P = p;
  return r;
}

AllPolesResult AllPolesSpectrum(std::span<const double> y, int paddingFactor, double pointWidthUs,
                                int scanFrom, int scanTo) {
  const long N = static_cast<long>(y.size());
  if (N < 2) throw RangeError(Format("An all-poles spectrum needs at least 2 points, not %ld", N));
  if (pointWidthUs <= 0) throw RangeError("The point width must be positive");
  AllPolesResult out;
  // Example: with N = 20, a scan of 15..30 becomes 15..19, and a requested start of 25 would
  // become 19.
  scanTo = static_cast<int>(std::clamp<long>(scanTo, 1, std::min<long>(N - 1, kMaxPoles)));
  scanFrom = std::clamp(scanFrom, 1, scanTo);
  out.scanFrom = scanFrom;
  out.scanTo = scanTo;

  const double nyquist = 1 / (2 * pointWidthUs);
  // Example: N = 1000, padding 2 and 0.01 µs points give L = 2048, r = 1024 and df = 50 MHz / 1024
  // ≈ 0.0488 MHz.
  const long L = PowerOfTwoAtLeast(N) * paddingFactor;
  const long r = L / 2;
  out.df = nyquist / static_cast<double>(r);

  double best = 1e8;
  int bestPoles = scanFrom;
  for (int m = scanFrom; m <= scanTo; ++m) {
    const double logFpe = std::log(BurgCoefficients(y, m).fpe);
    // The strict < keeps the smaller pole count on a tie.
    if (logFpe < best) {
      best = logFpe;
      bestPoles = m;
    }
  }
  const BurgResult burg = BurgCoefficients(y, bestPoles);
  out.optimumPoles = bestPoles;
  out.logFpe = std::log(burg.fpe);

  out.values.resize(r);
  for (long w = 0; w < r; ++w) {
    const double theta = 2 * std::numbers::pi * (w * out.df) * pointWidthUs;
    // Σ d_k·e^{ikθ} by the rotation recurrence.
    const double c = std::cos(theta), s = std::sin(theta);
    // ck and sk advance to cos kθ and sin kθ before d_k is used, so re ends as 1 − Σ d_k cos kθ
    // and im as −Σ d_k sin kθ.
    double ck = 1, sk = 0, re = 1, im = 0;
    for (int k = 0; k < bestPoles; ++k) {
      const double cn = ck * c - sk * s;
      sk = sk * c + ck * s;
      ck = cn;
      re -= burg.d[k] * ck;
      im -= burg.d[k] * sk;
    }
    const double mod2 = re * re + im * im;
    out.values[w] = mod2 > 0 ? 30 * std::sqrt(burg.P / mod2) : 0;
  }
  out.label = Format("Log of optimum FPE = %6.3f for %d poles", out.logFpe, bestPoles);
  return out;
}

}  // namespace pelta
