/*
 * Builds the texts shown under the plot for the point at the cursor. NearestPoint finds the index
 * of the point under the cursor. The readout functions format that point, radical frequencies, a
 * local parabola peak or a range average through Format and FormatValueError. FitLogLinesForPrint
 * filters a fit log for printing. The functions keep no state: callers pass the series spans on
 * each call.
 */
#include "plot/cursor.h"

#include <algorithm>
#include <cmath>

#include "core/format.h"
#include "core/value_error.h"

namespace pelta {

long NearestPoint(std::span<const double> x, double at) {
  // Best stays -1 for an empty span. Only a strictly smaller distance replaces the current best,
  // so on a tie the earlier index wins.
  long best = -1;
  double bestDistance = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double d = std::fabs(x[i] - at);
    if (best < 0 || d < bestDistance) {
      best = static_cast<long>(i);
      bestDistance = d;
    }
  }
  return best;
}

std::string CursorReadout(long index, double x, double y, double err, std::optional<double> fit) {
  // Readouts number points from 1, so index 0 shows as "[1]".
  const int number = static_cast<int>(index + 1);
  // A zero error selects the short form, which has no error and no S/N, so y/err is never computed
  // with err = 0.
  if (err == 0) return Format("[%d] X: %.7g  Y: %.5g", number, x, y);
  const ValueErrorText t = FormatValueError(y, err);
  std::string s = Format("[%d] X: %.7g  Y: %s+/-%s (S/N=%.5g)", number, x, t.value.c_str(),
                         t.error.c_str(), std::fabs(y / err));
  // A curve that has no value here (a model that does not describe this series) says nothing.
  if (fit && std::isfinite(*fit)) s += Format(" FIT: %.5g", *fit);
  return s;
}

RadicalPair RadicalFrequencies(double A, double fieldG) {
  // A non-positive A sets c to 1e20 instead of dividing by it.
  const double c = A <= 0 ? 1e20 : 2.81595342 * fieldG / A;
  const double root = std::sqrt(c * c + 1);
  return {A / 2 * (0.99037 * c - root + 1), A / 2 * (1 - (0.99037 * c - root))};
}

std::string RadicalFrequencyReadout(double A, double fieldG) {
  const RadicalPair f = RadicalFrequencies(A, fieldG);
  return Format("   B=%.6g G  f1=%.5g MHz f2= %.5g MHz", fieldG, f.f1, f.f2);
}

double RadicalPartner(double nu, double fieldG) {
  const double c = 1.394225 * fieldG, b = 2.81555 * fieldG;
  return -(c - b * b / (4 * (c - nu)));
}

std::string RadicalMatchReadout(double x, double y, double fieldG, std::span<const double> xs,
                                std::span<const double> ys) {
  // Partners are taken for both +x and -x. Each partner's value is the y of the nearest point in
  // xs, or 0 when xs is empty. The implied constants are |x + f1| and |x - f2|, and corr is the
  // absolute product of the cursor y and the partner's y.
  const double f1 = RadicalPartner(x, fieldG), f2 = RadicalPartner(-x, fieldG);
  auto valueAt = [&](double f) {
    const long i = NearestPoint(xs, f);
    return i < 0 ? 0.0 : ys[static_cast<std::size_t>(i)];
  };
  const double y1 = valueAt(f1), y2 = valueAt(f2);
  return Format(
      "   B=%.6g G  f1=%.5g MHz Y1=%.4g (A = %.5g MHz corr=%.3g) f2= %.5g Y2=%.4g (A= %.5g MHz "
      "corr=%.3g)",
      fieldG, f1, y1, std::fabs(x + f1), std::fabs(y * y1), f2, y2, std::fabs(x - f2),
      std::fabs(y * y2));
}

std::optional<ParabolaPeak> FitParabolaPeak(std::span<const double> x, std::span<const double> y,
                                            long p) {
  const long n = static_cast<long>(std::min(x.size(), y.size()));
  // The vertex check below reads x[p-2] and x[p+2], so p needs two points on each side; with n =
  // 10, p may run from 2 to 7.
  if (p < 2 || p > n - 3) return std::nullopt;
  // Normal equations of y = c2·u² + c1·u + c0 over u = x - x_p at p-1, p, p+1.
  double s[5] = {0, 0, 0, 0, 0}, t[3] = {0, 0, 0};
  // Accumulates s[k] = Σu^k for k = 0..4 and t[k] = Σu^k·y for k = 0..2. With three points and
  // three unknowns, the least-squares parabola passes through all three points.
  for (long i = p - 1; i <= p + 1; ++i) {
    const double u = x[i] - x[p], v = y[i];
    double power = 1;
    for (int k = 0; k < 5; ++k) {
      s[k] += power;
      if (k < 3) t[k] += power * v;
      power *= u;
    }
  }
  // Unknowns (c0, c1, c2); matrix [[s0 s1 s2][s1 s2 s3][s2 s3 s4]].
  const double m[3][3] = {{s[0], s[1], s[2]}, {s[1], s[2], s[3]}, {s[2], s[3], s[4]}};
  auto det3 = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double det = det3(m);
  if (det == 0 || !std::isfinite(det)) return std::nullopt;
  double c[3];
  // Cramer's rule: replacing column col of m by t and dividing by det gives coefficient c[col].
  for (int col = 0; col < 3; ++col) {
    double r[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r[i][j] = j == col ? t[i] : m[i][j];
    c[col] = det3(r) / det;
  }
  const double c0 = c[0], c1 = c[1], c2 = c[2];
  // A c2 of zero or more is a line or a minimum, not a peak.
  if (c2 >= 0) return std::nullopt;
  // The vertex lies at u = -c1/(2·c2). For example, the points (-1, 0), (0, 1) and (1, 0) with x_p
  // = 0 give c2 = -1, c1 = 0 and c0 = 1, so the vertex is at u = 0 with height 1.
  const double uv = -c1 / (2 * c2);
  const double xv = x[p] + uv;
  if (xv < x[p - 2] || xv > x[p + 2]) return std::nullopt;
  return ParabolaPeak{xv, c2 * uv * uv + c1 * uv + c0};
}

std::string PeakfitReadout(const ParabolaPeak& peak) {
  return Format("  Peakfit: (%.6g %.5g)", peak.x, peak.height);
}

std::optional<YAverage> AverageInRange(std::span<const double> x, std::span<const double> y,
                                       double xmin, double xmax) {
  double sum = 0, sumSq = 0;
  long n = 0;
  for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
    if (x[i] < xmin || x[i] > xmax) continue;
    sum += y[i];
    sumSq += y[i] * y[i];
    ++n;
  }
  if (n == 0) return std::nullopt;
  const double mean = sum / static_cast<double>(n);
  // Rounding can leave the spread a hair below zero for equal values.
  const double spread = std::max(0.0, sumSq - static_cast<double>(n) * mean * mean);
  return YAverage{mean, std::sqrt(spread) / static_cast<double>(n), n};
}

std::string YAverageReadout(const YAverage& a) {
  const ValueErrorText t = FormatValueError(a.mean, a.error);
  return Format("  Yave: %s +/- %s (%d points)", t.value.c_str(), t.error.c_str(),
                static_cast<int>(a.points));
}

std::string FitTableLineForCursor(const FitTableCursorLine& p) {
  // Fixed-width columns hold the run, field and temperature, then each extra value, then x with
  // the formatted value and error.
  std::string line = Format("%5d %7.2f %8.3f ", p.run, p.fieldG, p.temperatureK);
  for (double v : p.extraColumns) line += Format("  %8.2f  ", v);
  const ValueErrorText t = FormatValueError(p.y, p.err);
  line += Format("%.5g  %s  %s", p.x, t.value.c_str(), t.error.c_str());
  return line;
}

std::vector<std::string> FitLogLinesForPrint(const std::vector<std::string>& log) {
  static const std::string kStart = "Variable parameter starting values:";
  static const std::string kEnd = "Fitted parameter values:";
  auto startsWith = [](const std::string& line, const std::string& head) {
    return line.compare(0, head.size(), head) == 0;
  };
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < log.size()) {
    // At a start line the scan looks ahead for an end line. If one is found, i jumps to it, so the
    // start line and everything before the end line are dropped, and the end line is pushed on the
    // next pass. If none is found, the start line is kept like any other line.
    if (startsWith(log[i], kStart)) {
      std::size_t end = i + 1;
      while (end < log.size() && !startsWith(log[end], kEnd)) ++end;
      if (end < log.size()) {
        i = end;  // the block is left out; its end line is printed
        continue;
      }
    }
    out.push_back(log[i]);
    ++i;
  }
  return out;
}

}  // namespace pelta
