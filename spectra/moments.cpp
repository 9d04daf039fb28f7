/*
 * Reduces a field spectrum to its moments. SpectralMoments finds the highest point and refines its
 * position with a least-squares parabola through the five points around it. It then takes the
 * weighted mean, the widths and the skew over the points above a cutoff inside an x range.
 * MomentLines formats one result for display, and MomentAverages keeps running sums of the seven
 * values over successive results for their mean and spread. The table functions write the same
 * seven values as "!" header lines and data lines of a fit table.
 */
#include "spectra/moments.h"

#include <algorithm>
#include <cmath>

#include "core/format.h"
#include "core/value_error.h"

namespace pelta {
namespace {

// Vertex of the least-squares parabola y = c2·u² + c1·u + c0 through the points
// (u_i, y_i); false when it is not a maximum.
bool ParabolaVertex(std::span<const double> u, std::span<const double> y, double& vertex) {
  // s[k] collects Σu^k for k = 0..4 and t[k] collects Σy·u^k for k = 0..2, with p running through
  // the powers of u.
  double s[5] = {0, 0, 0, 0, 0}, t[3] = {0, 0, 0};  // Σu^k, Σy·u^k
  for (std::size_t i = 0; i < u.size(); ++i) {
    double p = 1;
    for (int k = 0; k < 5; ++k) {
      if (k < 3) t[k] += y[i] * p;
      s[k] += p;
      p *= u[i];
    }
  }
  // Normal equations [s4 s3 s2; s3 s2 s1; s2 s1 s0]·(c2, c1, c0) = (t2, t1, t0), by Cramer's rule.
  const double a[3][3] = {{s[4], s[3], s[2]}, {s[3], s[2], s[1]}, {s[2], s[1], s[0]}};
  // Cofactor expansion along the first row.
  auto det3 = [](const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  const double det = det3(a);
  // The matrix is singular when there are fewer than three distinct u, which leaves no unique
  // parabola.
  if (det == 0 || !std::isfinite(det)) return false;
  double m2[3][3], m1[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Cramer's rule: c2's matrix has column 0 replaced by the right-hand side and c1's has
      // column 1 replaced; row r pairs with t[2 − r] to match the order of the normal equations.
      m2[r][c] = c == 0 ? t[2 - r] : a[r][c];
      m1[r][c] = c == 1 ? t[2 - r] : a[r][c];
    }
  const double c2 = det3(m2) / det, c1 = det3(m1) / det;
  // Only a downward-opening parabola has a maximum; a NaN coefficient also fails this test.
  if (!(c2 < 0)) return false;
  vertex = -c1 / (2 * c2);
  return std::isfinite(vertex);
}

const char* const kMomentFormats[8] = {"Bpk           \t = %7.3f G", "Bave          \t = %7.3f G",
                                       "<Bave-Bpk>    \t = %7.3f G", "Brms (vs Bave)\t = %7.3f G",
                                       "Brms (vs Bpk) \t = %7.3f G", "Alpha         \t = %7.4g",
                                       "Beta          \t = %7.4g",   "Points        \t = %d"};

}  // namespace

MomentResult SpectralMoments(std::span<const double> x, std::span<const double> y,
                             const MomentSettings& settings) {
  MomentResult r;
  // Only as many points as both spans hold are used.
  const long n = static_cast<long>(std::min(x.size(), y.size()));
  if (n == 0) return r;
  // When several values tie for highest, the first of them is taken.
  const long p = std::max_element(y.begin(), y.begin() + n) - y.begin();
  r.Bpk = x[p];
  // Refinement needs two points on each side of the peak and a non-zero step to the right
  // neighbour.
  if (p >= 2 && p + 2 < n && x[p + 1] != x[p]) {
    const double step = x[p + 1] - x[p];
    double u[5], v[5], vertex;
    for (int i = 0; i < 5; ++i) {
      // Offsets are in steps to the right neighbour: evenly spaced x gives u = −2, −1, 0, 1, 2,
      // and a vertex at 0.4 moves Bpk by 0.4·step.
      u[i] = (x[p - 2 + i] - x[p]) / step;
      v[i] = y[p - 2 + i];
    }
    // The vertex counts only as a maximum lying between the peak's neighbours.
    if (ParabolaVertex(u, v, vertex) && vertex >= u[1] && vertex <= u[3])
      r.Bpk = x[p] + vertex * step;
  }
  // A point counts only when it lies strictly above this share of the peak value and inside
  // xMin..xMax; 4 % of a peak of 50 gives a threshold of 2.
  const double threshold = settings.cutoffPercent / 100 * y[p];
  double sy = 0, sxy = 0;
  auto used = [&](long i) {
    return y[i] > threshold && x[i] >= settings.xMin && x[i] <= settings.xMax;
  };
  for (long i = 0; i < n; ++i)
    if (used(i)) {
      sy += y[i];
      sxy += y[i] * x[i];
      ++r.points;
    }
  // In this case only Bpk and the point count are filled in, and every other value stays 0.
  if (r.points == 0 || sy == 0) return r;
  r.Bave = sxy / sy;
  double m2 = 0, m3 = 0, m2pk = 0;
  for (long i = 0; i < n; ++i)
    if (used(i)) {
      const double d = x[i] - r.Bave, dp = x[i] - r.Bpk;
      m2 += y[i] * d * d;
      m3 += y[i] * d * d * d;
      m2pk += y[i] * dp * dp;
    }
  m2 /= sy;
  m3 /= sy;
  m2pk /= sy;
  r.BaveMinusBpk = r.Bave - r.Bpk;
  r.BrmsAve = std::sqrt(std::max(m2, 0.0));
  r.BrmsPk = std::sqrt(std::max(m2pk, 0.0));
  // Skewness is the signed cube root of the third moment over the RMS width, so m3 = −8 with
  // BrmsAve = 4 gives −0.5.
  if (r.BrmsAve > 0) r.alpha = std::copysign(std::cbrt(std::fabs(m3)), m3) / r.BrmsAve;
  if (r.BrmsPk > 0) r.beta = r.BaveMinusBpk / r.BrmsPk;
  return r;
}

std::array<std::string, 8> MomentLines(const MomentResult& r) {
  std::array<std::string, 8> lines;
  const auto v = r.values();
  // The seven values print as doubles, while the point count is passed as an int to match "%d".
  for (int i = 0; i < 7; ++i) lines[i] = Format(kMomentFormats[i], v[i]);
  lines[7] = Format(kMomentFormats[7], static_cast<int>(r.points));
  return lines;
}

void MomentAverages::add(const MomentResult& r) {
  const auto v = r.values();
  ++n_;
  for (int i = 0; i < 7; ++i) {
    sum_[i] += v[i];
    sumSquares_[i] += v[i] * v[i];
  }
}

std::string MomentAverages::countText() const { return Format("n = %d", n_); }

double MomentAverages::mean(int i) const { return n_ > 0 ? sum_.at(i) / n_ : 0; }

// This is the population spread: values 1, 2 and 3 give sums of 6 and 14, then (14 − 36/3)/3 ≈
// 0.667, a spread of about 0.816.
double MomentAverages::spread(int i) const {
  if (n_ == 0) return 0;
  const double v = (sumSquares_.at(i) - sum_.at(i) * sum_.at(i) / n_) / n_;
  return v > 0 ? std::sqrt(v) : 0;
}

std::string MomentAverages::text(int i) const {
  // Fewer than three spectra show as a blank.
  if (n_ < 3) return "";
  return PlusMinusSpaced(mean(i), spread(i));
}

// Every header line begins with "!", so the fit-table code reads each of them as a comment.
std::string MomentTableHeader() {
  return "!\n! Run   Field    Temp    Bave    Bpk   Bave-Bpk   RMSa    RMSp   Alpha   Beta\n!\n";
}

std::string MomentTableLine(int run, double fieldG, double temperatureK,
                            const std::array<double, 7>& v) {
  // The table lists Bave before Bpk.
  return Format("%5d %7.2f %8.3f ", run, fieldG, temperatureK) +
         Format("%7.3f %7.3f %7.3f %7.3f %7.3f %7.4f %7.4f", v[1], v[0], v[2], v[3], v[4], v[5],
                v[6]);
}

}  // namespace pelta
