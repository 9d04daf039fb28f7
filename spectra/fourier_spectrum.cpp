/*
 * Turns grouped time data into a frequency, field or correlation spectrum. ComputeSpectrum forces
 * fixed-width bins and chooses the groups. For each group it builds a time series, optionally
 * subtracts a fitted diamagnetic line and extrapolates to t = 0, then subtracts the average and
 * apodises. It transforms by FFT or all-poles, scales, blanks exclusion ranges, applies the output
 * and phase, optionally correlates, and accumulates an average with errors. ComputeWindowValues
 * supplies the point count and padding choices. The settings and phase table passed in are written
 * back with the fitted field, estimated phases, range 1 and a corrected scan start.
 */
#include "spectra/fourier_spectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/constants.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/text.h"
#include "core/safe_math.h"
#include "grouping/grouping_pass.h"
#include "spectra/all_poles.h"
#include "spectra/fft.h"

namespace pelta {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
// Zero-padding factors whose padded size would reach this many points are not offered.
constexpr long kMaxPaddedPoints = 2097152;

// One group's spectrum on its way from the time data to the average.
struct GroupSpectrum {
  // Each vector covers the first half of the transform, the frequencies j·df for j = 0..M/2 − 1.
  std::vector<double> amp, re, im, err;  // M/2 points
};

struct TimeSeries {
  std::vector<double> t, y, sigma;
};

// Grouped data are indexed from 1, so point k fills slot k − 1. Group 0 takes the forward/backward
// asymmetry. Any other group takes values from C and errors from √N, both multiplied by
// exp(t/lifetime); t is in µs and the lifetime in ns, hence the factor 1000.
TimeSeries TimeData(const GroupingState& gs, const PeltaRun& run, int group, long n,
                    double lifetimeNs) {
  const auto& d = gs.GroupedData;
  TimeSeries ts;
  ts.t.resize(n);
  ts.y.resize(n);
  ts.sigma.resize(n);
  for (long k = 1; k <= n; ++k) {
    ts.t[k - 1] = d.x[k];
    if (group == 0) {
      const AsymPoint p = FBAsymmetry(gs, run, k);
      ts.y[k - 1] = p.A;
      ts.sigma[k - 1] = p.sigma;
    } else {
      const double decay = SafeExp(d.x[k] * 1000.0 / lifetimeNs);
      ts.y[k - 1] = decay * d.C.at(group, k);
      ts.sigma[k - 1] = decay * std::sqrt(std::max(0.0, static_cast<double>(d.N.at(group, k))));
    }
  }
  return ts;
}

// "t=0 extrap": s points ahead of the data rising from a0 towards the first point.
void ExtrapolateToTimeZero(TimeSeries& ts, long s, double a0Percent, double pointUs) {
  if (s <= 0 || ts.y.empty()) return;
  const double a0 = a0Percent / 100, first = ts.y.front(), firstSigma = ts.sigma.front();
  // t0 is read here because the times are shifted further down.
  const double t0 = ts.t.front();
  std::vector<double> y(s), sigma(s, firstSigma), t(s);
  for (long j = 0; j < s; ++j) {
    const double r = static_cast<double>(j) / static_cast<double>(s + 1);
    // Example: s = 3, a0 = 25% and a first value of 0.2 give r = 0, 1/4, 1/2 and values 0.25,
    // 0.246875, 0.2375, which approach the data without reaching it.
    y[j] = a0 - (a0 - first) * r * r;
  }
  ts.y.insert(ts.y.begin(), y.begin(), y.end());
  ts.sigma.insert(ts.sigma.begin(), sigma.begin(), sigma.end());
  // The points keep the times of their slots: the data move s points later.
  for (long j = 0; j < s; ++j) t[j] = t0 + static_cast<double>(j) * pointUs;
  for (double& v : ts.t) v += static_cast<double>(s) * pointUs;
  ts.t.insert(ts.t.begin(), t.begin(), t.end());
}

// Average subtraction (weights 1/σ) and apodisation; returns the signal ratio R.
double SubtractAverageAndFilter(TimeSeries& ts, const FFTSettings& s) {
  double mean = 0;
  if (s.subtractAverage) {
    // The weights are 1/σ, not 1/σ². Points with σ ≤ 0 are left out, and if none remain the mean
    // stays 0.
    double num = 0, den = 0;
    for (std::size_t k = 0; k < ts.y.size(); ++k)
      if (ts.sigma[k] > 0) {
        num += ts.y[k] / ts.sigma[k];
        den += 1 / ts.sigma[k];
      }
    if (den > 0) mean = num / den;
  }
  double sumY = 0, sumSigma = 0;
  for (std::size_t k = 0; k < ts.y.size(); ++k) {
    const double f = FilterFactor(s.filter, ts.t[k], s.filterStartUs, s.filterTauUs);
    ts.y[k] = (ts.y[k] - mean) * f;
    ts.sigma[k] *= f;
    sumY += std::fabs(ts.y[k]);
    sumSigma += ts.sigma[k];
  }
  // R compares the summed filtered signal with the summed filtered errors. ComputeSpectrum divides
  // the mean amplitude by R to get the error level. R is 0 when every σ is 0.
  return sumSigma > 0 ? sumY / sumSigma * std::numbers::pi / 2 : 0;
}

void SubtractBackgroundOffset(std::vector<double>& amp) {
  if (amp.empty()) return;
  const double n = static_cast<double>(amp.size());
  double m1 = 0, s1 = 0;
  for (double v : amp) m1 += v;
  m1 /= n;
  for (double v : amp) s1 += (v - m1) * (v - m1);
  s1 = std::sqrt(s1 / n);
  double sum = 0;
  long count = 0;
  for (double v : amp)
    if (std::fabs(v - m1) < 2 * s1) {
      sum += v;
      ++count;
    }
  const double m2 = count > 0 ? sum / static_cast<double>(count) : m1;
  for (double& v : amp) v -= m2;
}

std::vector<double> Frequencies(long count, double df) {
  std::vector<double> f(count);
  for (long j = 0; j < count; ++j) f[j] = static_cast<double>(j) * df;
  return f;
}

// Correlation of each point with its partner line, for correlation field B.
void Correlate(std::vector<double>& v, std::vector<double>& e, double df, double fieldG,
               double order) {
  if (fieldG == 0) return;
  const long count = static_cast<long>(v.size());
  std::vector<double> cv(count, 0.0), ce(count, 0.0);
  // start is the first bin above the diamagnetic frequency of the field. Bins below it stay 0.
  const long start = static_cast<long>(std::trunc(fieldG * kMuonGyromagnetic / df)) + 1;
  for (long j = std::max(start, 0L); j < count; ++j) {
    // pos is the partner frequency in bins, read by linear interpolation: pos = 12.3 takes 70% of
    // point 12 and 30% of point 13. A partner outside the data leaves the point at 0.
    const double pos = CorrelationPartner(static_cast<double>(j) * df, fieldG) / df;
    const long i = static_cast<long>(std::floor(pos));
    if (i < 0 || i + 1 >= count) continue;
    const double frac = pos - static_cast<double>(i);
    const double a = v[j], ap = v[i] + frac * (v[i + 1] - v[i]);
    const double ep = e[i] + frac * (e[i + 1] - e[i]);
    cv[j] = CorrelationProduct(a, ap, order);
    ce[j] = std::fabs(a) * ep + std::fabs(ap) * e[j];
  }
  // The results go to separate buffers so that every partner is read from the uncorrelated values.
  v = std::move(cv);
  e = std::move(ce);
}

std::string TitleFor(const FFTSettings& s, const groupingblock& b, const std::vector<int>& groups) {
  auto name = [&](int g) { return Trim(b.grpname[g]); };
  const std::string kind = IsFieldType(s.type) ? "Field" : "Freq";
  // Group 0 only arises for a non-averaged type, so this branch sees stFrequency, stCorrelation or
  // stField.
  if (groups.front() == 0)  // the forward/backward asymmetry
    return s.type == stCorrelation ? "Paramagnetic Correlation Spectrum of FB"
                                   : kind + " Spectrum of FB";
  std::string names;
  for (int g : groups) names += name(g) + " ";
  switch (s.type) {
    case stAveFrequency:
    case stAveField:
      return "Ave of " + kind + " Spectra for Groups " + names;
    case stCorrelation:
      return "Paramagnetic Correlation Spectrum for Group " + name(groups.front());
    case stAveCorrelation:
      return "Average Paramagnetic Correlation Spectrum for Groups " + names;
    default:
      return kind + " Spectrum for Group " + name(groups.front());
  }
}

std::vector<int> GroupsToTransform(const FFTSettings& s, const groupingblock& b,
                                   const SpectrumSource& src) {
  std::vector<int> groups;
  // Averaged types take every group not marked excluded, in order, and ignore the forward/backward
  // flag.
  if (IsAveragedType(s.type)) {
    for (int g = 1; g <= b.ngroups; ++g)
      if (!s.excludedGroups[g]) groups.push_back(g);
    if (groups.empty()) throw RangeError("Every group is excluded from the average");
  } else if (src.forwardBackward) {
    groups.push_back(0);
  } else {
    if (src.group < 1 || src.group > b.ngroups)
      throw RangeError(Format("Group %d is not one of the %d groups", src.group, int{b.ngroups}));
    groups.push_back(src.group);
  }
  return groups;
}

// FB mode ends the data before the last point where either group counted nothing.
void CutAtLastZeroCount(GroupingState& gs) {
  auto& d = gs.GroupedData;
  const auto& b = gs.block;
  long lastZero = 0;
  for (long k = 1; k <= d.npts; ++k)
    if (d.N.at(b.forward, k) == 0 || d.N.at(b.backward, k) == 0) lastZero = k;
  // Example: a zero count at point 500 leaves points 1..499. If there is no zero count, npts is
  // left alone.
  if (lastZero == 0) return;
  if (lastZero - 1 < 2)
    throw RangeError(
        Format("No spectrum: the forward or backward group has no counts at point %ld, "
               "which leaves fewer than two points before it",
               lastZero));
  d.npts = static_cast<std::int32_t>(lastZero - 1);
}

double PhaseShiftUs(const FFTSettings& s, const groupingblock& b, double rawBinUs) {
  // Example: goodoffset 5 and a correction of 3 tenths give 5.3 raw bins, which is 0.0053 µs for
  // 0.001 µs bins.
  return s.useT0 ? (b.goodoffset + s.t0CorrectionTenths / 10) * rawBinUs : 0;
}

// Points of the spectrum inside the phase-estimation range.
void PointsInRange(const std::vector<double>& f, const GroupSpectrum& gsp,
                   const std::optional<std::pair<double, double>>& range, std::vector<double>& fr,
                   std::vector<double>& re, std::vector<double>& im) {
  for (std::size_t j = 0; j < f.size(); ++j) {
    if (range && (f[j] < range->first || f[j] > range->second)) continue;
    fr.push_back(f[j]);
    re.push_back(gsp.re[j]);
    im.push_back(gsp.im[j]);
  }
}

}  // namespace

double FilterFactor(FilterShape shape, double t, double startUs, double tauUs) {
  if (shape == fsNone) return 1;
  if (!(tauUs > 0)) throw RangeError("The filter time constant must be above 0 µs");
  if (shape == fsLorentzian) {
    // This form is 1 at t = 0 and (e^{−t_s/τ} + 1)/2 at t = t_s, and falls off as a logistic curve
    // beyond that.
    if (startUs > 0) return (SafeExp(-startUs / tauUs) + 1) / (SafeExp((t - startUs) / tauUs) + 1);
    return SafeExp(-t / tauUs);
  }
  // Gaussian. With a start time the data up to t_s are kept whole and the Gaussian decay
  // begins there, so the factor never exceeds 1.
  if (startUs > 0) {
    if (t <= startUs) return 1;
    const double u = (t - startUs) / tauUs;
    return SafeExp(-u * u);
  }
  const double u = t / tauUs;
  // Example: τ = 4 µs at t = 4 µs gives e^{−1} ≈ 0.368, both here and in the plain Lorentzian
  // case.
  return SafeExp(-u * u);
}

double CorrelationProduct(double a, double ap, double q) {
  const double prod = std::fabs(a * ap);
  if (q < 1 || a == 0 || ap == 0) return prod;
  // Matched amplitudes keep the full product and mismatched ones are damped: a = 2, ap = 1, q = 2
  // gives 2·2/(4 + 0.25) ≈ 0.94 instead of 2.
  return 2 * prod / (SafePow(a / ap, q) + SafePow(ap / a, q));
}

double CorrelationPartner(double fMHz, double fieldG) {
  const double c = 1.394225 * fieldG, b = 2.81555 * fieldG;
  const double nu = -fMHz;
  if (c - nu == 0) return 0;
  // The result is |c − b²/(4(c + f))|, with c and b proportional to the field. A zero denominator
  // returns 0.
  return std::fabs(-(c - b * b / (4 * (c - nu))));
}

WindowValues ComputeWindowValues(const FFTSettings& s, long npts, double rawBinUs, int bunch,
                                 int previousFactor) {
  WindowValues v;
  const double pointUs = rawBinUs * bunch;
  if (!(pointUs > 0)) throw RangeError("The data have no bin width");
  v.windowPoints = static_cast<long>(std::trunc(s.windowUs / pointUs));
  if (npts < v.windowPoints) {
    v.windowPoints = npts;
    v.windowShortened = true;
    v.windowText = Format("%6.3f", static_cast<double>(npts) * pointUs);
  }
  v.pointsLabel = Format("µs (%ld binned points)", v.windowPoints);
  v.powerOfTwo = PowerOfTwoAtLeast(v.windowPoints);
  // Above kMaxWindowPoints only that many points are transformed; otherwise the whole window is.
  v.transformPoints = v.powerOfTwo > kMaxWindowPoints ? kMaxWindowPoints : v.windowPoints;
  v.fmaxMHz = 1 / (2 * pointUs);
  v.bmaxG = v.fmaxMHz / kMuonGyromagnetic;
  v.fmaxText = Format("%8.2f", v.fmaxMHz);
  v.bmaxText = Format("%8.0f", v.bmaxG);
  const long P = v.powerOfTwo;
  auto entry = [&](int factor) {
    const long m = P * factor;
    const std::string head = factor == 1 ? "None (" : Format(" x %d (", factor);
    if (IsCorrelationType(s.type)) return head + Format("%ld pts)", m);
    if (IsFieldType(s.type))
      return head + Format("%ld pts@%4.2fG)", m, v.bmaxG / static_cast<double>(m));
    return head + Format("%ld pts@%4.1fkHz)", m, v.fmaxMHz * 1000 / static_cast<double>(m));
  };
  v.paddingEntries.push_back(entry(1));
  v.paddingFactors.push_back(1);
  for (int factor : {2, 4, 8, 16}) {
    // The list always holds 1, followed by 2, 4, 8 and 16 up to the first factor whose padded size
    // reaches kMaxPaddedPoints.
    if (P * factor >= kMaxPaddedPoints) break;
    v.paddingEntries.push_back(entry(factor));
    v.paddingFactors.push_back(factor);
  }
  const auto kept = std::find(v.paddingFactors.begin(), v.paddingFactors.end(), previousFactor);
  // A previous factor that is no longer offered falls back to the largest one that is.
  v.paddingIndex = kept != v.paddingFactors.end()
                       ? static_cast<int>(kept - v.paddingFactors.begin())
                       : static_cast<int>(v.paddingFactors.size()) - 1;
  return v;
}

std::optional<int> EstimatePhase(AutoPhaseMode mode, const std::vector<double>& f,
                                 const std::vector<double>& re, const std::vector<double>& im,
                                 double tShiftUs) {
  const long n = static_cast<long>(f.size());
  if (n == 0) return std::nullopt;
  std::vector<double> y(n);
  std::optional<int> best;
  double bestValue = 0;
  // Each whole degree from −180 to 180 rotates every point by φ plus the time-shift phase, the
  // same rotation the Phase output uses, and scores the real part.
  for (int phi = -180; phi <= 180; ++phi) {
    for (long j = 0; j < n; ++j) {
      const double theta = kTwoPi * (phi / 360.0 + f[j] * tShiftUs);
      y[j] = std::cos(theta) * re[j] - std::sin(theta) * im[j];
    }
    double value;
    if (mode == apAve) {
      value = 0;
      for (double v : y) value += v;
    } else {
      // Peak mode needs a positive first maximum with two points on each side, and a downward
      // parabola whose vertex lies within two points. Any angle that fails a test is skipped, and
      // the score is the parabola's height at its vertex.
      const long p = std::max_element(y.begin(), y.end()) - y.begin();
      if (y[p] <= 0 || p < 2 || p > n - 3) continue;
      // Parabola through p−1, p, p+1 in u = x − x_p.
      const double u0 = f[p - 1] - f[p], u2 = f[p + 1] - f[p];
      const double det = u0 * u2 * (u2 - u0);
      if (det == 0) continue;
      const double c2 = ((y[p + 1] - y[p]) * u0 - (y[p - 1] - y[p]) * u2) / det;
      const double c1 = ((y[p - 1] - y[p]) * u2 * u2 - (y[p + 1] - y[p]) * u0 * u0) / det;
      if (c2 >= 0) continue;
      const double uv = -c1 / (2 * c2);
      if (f[p] + uv < f[p - 2] || f[p] + uv > f[p + 2]) continue;
      value = y[p] + c1 * uv + c2 * uv * uv;
    }
    // The strict > keeps the lowest angle on a tie. nullopt means no angle qualified.
    if (!best || value > bestValue) {
      best = phi;
      bestValue = value;
    }
  }
  return best;
}

void SetQualityLabels(SpectrumResult& r) {
  const long n = static_cast<long>(r.y.size());
  double sum = 0;
  for (double e : r.err) sum += e;
  r.aveError = n > 0 ? sum / static_cast<double>(n) : 0;
  r.signalToNoise = 0;
  // The first eighth of the points is skipped when looking for the peak; with 1024 points the
  // search starts at index 128.
  const long from = n / 8;
  if (from < n) {
    const long p = std::max_element(r.y.begin() + from, r.y.end()) - r.y.begin();
    if (r.err[p] > 0) r.signalToNoise = r.y[p] / r.err[p];
  }
  r.aveErrorLabel = Format("Ave error %6.3f", r.aveError);
  r.snLabel = Format("S/N at peak %5.1f", r.signalToNoise);
}

SpectrumResult ComputeSpectrum(FFTSettings& s, PhaseTable& phases, RunStore& runs,
                               const SpectrumSource& src) {
  if (!src.grouping) throw RangeError("No grouped data to transform");
  GroupingState& gs = *src.grouping;
  groupingblock& b = gs.block;
  const PeltaRun& run = src.run ? *src.run : runs.CurrentRun;
  // Fourier spectra need points of one width.
  if (b.bintype != BinType::Fixed) {
    // The caller's grouping is switched to fixed bins, regrouped, and stays that way after return.
    b.bintype = BinType::Fixed;
    Regroup(gs, runs);
  }
  auto& d = gs.GroupedData;
  if (d.npts < 2)
    throw RangeError(Format("A spectrum needs at least two data points, not %d", d.npts));
  const std::vector<int> groups = GroupsToTransform(s, b, src);
  // The cut must come before ComputeWindowValues below, which reads the shortened npts.
  if (groups.front() == 0) CutAtLastZeroCount(gs);
  if (s.paddingFactor != 1 && s.paddingFactor != 2 && s.paddingFactor != 4 &&
      s.paddingFactor != 8 && s.paddingFactor != 16)
    throw RangeError(Format("Zero padding x %d is not one of 1, 2, 4, 8, 16", s.paddingFactor));
  if (s.filter != fsNone && !(s.filterTauUs > 0))
    throw RangeError("The filter time constant must be above 0 µs");

  const int bunch = b.bunch;
  const double pointUs = src.rawBinUs * bunch;
  const WindowValues wv = ComputeWindowValues(s, d.npts, src.rawBinUs, bunch, s.paddingFactor);
  const long n = wv.transformPoints;
  if (n < 2) throw RangeError("The transform window holds fewer than two points");
  // Example: in forward/backward mode, a 20 ns offset on 0.001 µs raw bins adds 20 points.
  const long extra =
      s.t0Extrapolation && groups.front() == 0
          ? static_cast<long>(std::trunc(std::fabs(s.t0OffsetNs) * 0.001 / src.rawBinUs))
          : 0;
  // Example: 950 points, no extrapolation and padding 2 give 1900, which rounds up to M = 2048 and
  // half = 1024.
  const long M = PowerOfTwoAtLeast((n + extra) * s.paddingFactor);
  if (M > kMaxFFTPoints)
    throw RangeError(
        Format("A transform of %ld points exceeds the %ld the program handles", M, kMaxFFTPoints));
  const long half = M / 2;
  const double rawBinPs = src.rawBinPs > 0 ? src.rawBinPs : src.rawBinUs * 1e6;
  // df comes out in MHz from the transformed span in ps: 1e6 / (2048 · 1000 ps · 10) ≈ 0.0488 MHz.
  // rawBinUs is used when rawBinPs is not positive.
  double df = 1e6 / (static_cast<double>(M) * rawBinPs * bunch);
  // Range 1 follows the current diamagnetic frequency while the RF preset is on.
  if (s.psiRfHarmonics) s.ranges[1].mid = s.correlationFrequencyMHz();

  SpectrumResult result;
  result.groups = groups;
  result.transformSize = M;
  std::vector<double> sumY, sumE;
  // With at least two averaged frequency or field spectra, the error comes from the scatter
  // between groups rather than from each group's error level.
  const bool varianceMode = s.varianceInAveMode && groups.size() >= 2 &&
                            (s.type == stAveFrequency || s.type == stAveField);
  std::vector<double> padded(M);
  AmplitudeSpectrumResult fft;
  int counted = 0;
  bool frequencyFixed = false;
  for (int g : groups) {
    TimeSeries ts = TimeData(gs, run, g, n, src.lifetimeNs);
    if (s.diamagneticSubtraction) {
      if (!src.diamagneticFit) {
        // Messages tied to counted == 0 are added only once, for the first group.
        if (counted == 0) result.messages.push_back("The diamagnetic fit is not available");
      } else {
        const auto fit = src.diamagneticFit(ts.t, ts.y, ts.sigma, s.correlationFrequencyMHz(),
                                            frequencyFixed, g == 0);
        if (fit.ok && fit.model.size() == ts.y.size()) {
          for (std::size_t k = 0; k < ts.y.size(); ++k) ts.y[k] -= fit.model[k];
          // The fitted frequency is written back as a field rounded to two decimals. For an
          // averaged correlation, the first successful fit fixes that frequency for the later
          // groups.
          if (!frequencyFixed)
            s.correlationFieldG = std::stod(Format("%8.2f", fit.frequencyMHz / kMuonGyromagnetic));
          if (s.type == stAveCorrelation) frequencyFixed = true;
        } else {
          result.messages.push_back(Format("BG fit failed for group %d", g));
        }
      }
    }
    ExtrapolateToTimeZero(ts, extra, s.a0Percent, pointUs);
    const double R = SubtractAverageAndFilter(ts, s);

    GroupSpectrum sp;
    if (s.transform == tkFFT) {
      std::fill(padded.begin(), padded.end(), 0.0);
      // The series holds n + extra ≤ M points, and the rest stays zero as padding. Only the first
      // half of the transform is kept.
      std::copy(ts.y.begin(), ts.y.end(), padded.begin());
      AmplitudeSpectrum(padded, M, fft);
      sp.amp.assign(fft.amplitude.begin(), fft.amplitude.begin() + half);
      sp.re.assign(fft.re.begin(), fft.re.begin() + half);
      sp.im.assign(fft.im.begin(), fft.im.begin() + half);
    } else {
      const AllPolesResult ap =
          AllPolesSpectrum(ts.y, s.paddingFactor, pointUs, s.scanFrom, s.polesTo);
      // A scan start above the end is lowered in the settings too, as AllPolesSpectrum did for
      // this group.
      if (s.polesTo < s.scanFrom) s.scanFrom = s.polesTo;
      sp.amp = ap.values;
      sp.amp.resize(half, 0.0);
      sp.re.assign(half, 0.0);
      // All-poles spectra have no phase, so re and im are zero and every output except Power comes
      // out zero.
      sp.im.assign(half, 0.0);
      result.polesLabel = ap.label;
      if (ap.atRangeEnd())
        result.messages.push_back(
            Format("Pole scan range too small for group %d\n(range %d to %d, optimum = %d)", g,
                   ap.scanFrom, ap.scanTo, ap.optimumPoles));
    }
    const std::vector<double> f = Frequencies(half, df);
    double sumAmp = 0;
    for (double a : sp.amp) sumAmp += a;
    // Every point gets the same error: the mean amplitude divided by R. R = 0 gives zero errors.
    const double level = R > 0 ? sumAmp / static_cast<double>(half) / R : 0;
    sp.err.assign(half, level);

    if (s.responseCompensation) {
      for (long j = 0; j < half; ++j) {
        const double u = f[j] * std::numbers::pi * s.pulseDecayNs / 1000;
        // Example: a 40 ns pulse decay at 5 MHz gives u ≈ 0.628 and a gain of e^{0.395} ≈ 1.48;
        // the gain grows quickly with frequency.
        const double c = SafeExp(u * u);
        sp.amp[j] *= c;
        sp.err[j] *= c;
        sp.re[j] *= c;
        sp.im[j] *= c;
      }
    }
    if (!src.forwardBackward && src.events > 0) {
      // Group spectra are scaled to 10^4 events. Asymmetries are not scaled.
      const double scale = 1e4 / src.events;
      for (long j = 0; j < half; ++j) {
        sp.amp[j] *= scale;
        sp.err[j] *= scale;
        sp.re[j] *= scale;
        sp.im[j] *= scale;
      }
    }
    if (s.bgOffset) SubtractBackgroundOffset(sp.amp);
    if (s.exclude) {
      for (long j = 0; j < half; ++j)
        for (const ExclusionRange& r : s.ranges)
          if (r.halfWidth > 0 && f[j] >= r.mid - r.halfWidth && f[j] <= r.mid + r.halfWidth) {
            sp.amp[j] = sp.re[j] = sp.im[j] = 0;
            break;
          }
    }

    // Phase of the output.
    const double tShift = PhaseShiftUs(s, b, src.rawBinUs);
    // phi starts from s.phaseDeg, which an earlier group's estimate may already have replaced. A
    // group whose own estimate fails uses that phase.
    double phi = s.phaseDeg;
    const bool inTable = g >= 1 && g <= kMaxGroups;
    if (s.output == soPhase && s.autoPhase) {
      if (s.phaseTable && src.status && inTable)
        src.status("Estimating phase for group " + b.grpname[g]);
      std::vector<double> fr, re, im;
      PointsInRange(f, sp, src.phaseRangeMHz, fr, re, im);
      if (const auto est = EstimatePhase(s.autoPhaseMode, fr, re, im, tShift)) {
        phi = *est;
        s.phaseDeg = phi;
        if (s.phaseTable && inTable) phases[g] = static_cast<float>(phi);
      }
    } else if (s.output == soPhase && s.phaseTable) {
      if (inTable) phi = phases[g];
      else if (counted == 0)
        result.messages.push_back(
            "The phase table holds no phase for the forward/backward asymmetry; the typed "
            "phase is used");
    }
    std::vector<double> v(half);
    for (long j = 0; j < half; ++j) {
      switch (s.output) {
        case soPower:
          v[j] = sp.amp[j];
          break;
        case soPhaseSpectrum:
          v[j] = std::atan2(sp.im[j], sp.re[j]);
          break;
        case soCos:
          v[j] = sp.re[j];
          break;
        case soSin:
          v[j] = sp.im[j];
          break;
        case soPhase: {
          const double theta = kTwoPi * (phi / 360 + f[j] * tShift);
          v[j] = std::cos(theta) * sp.re[j] - std::sin(theta) * sp.im[j];
          break;
        }
      }
    }
    if (IsCorrelationType(s.type))
      Correlate(v, sp.err, df, s.correlationFieldG, s.correlationOrder);

    ++counted;
    if (counted == 1) {
      sumY = v;
      sumE.resize(half);
      for (long j = 0; j < half; ++j) sumE[j] = varianceMode ? v[j] * v[j] : sp.err[j];
    } else {
      // With equal errors e, the running value after c groups is √c·e, and the final division by c
      // gives e/√c. For two groups with errors e1 and e2 the result is (e1 + e2)/(2√2).
      const double a = std::sqrt(counted - 1.0), c = std::sqrt(static_cast<double>(counted));
      for (long j = 0; j < half; ++j) {
        sumY[j] += v[j];
        if (varianceMode) sumE[j] += v[j] * v[j];
        else sumE[j] = (a * sumE[j] + sp.err[j]) / c;
      }
    }
  }
  // counted equals the number of groups, which is at least one, since no group is skipped.
  const double groupsCount = counted;
  for (long j = 0; j < half; ++j) {
    // sumY must already be the mean before the variance below uses it. Example in variance mode:
    // values 1 and 3 give mean 2 and mean square 5, so the error is √((5 − 4)/2) ≈ 0.707.
    sumY[j] /= groupsCount;
    sumE[j] = varianceMode
                  ? std::sqrt(std::fabs(sumE[j] / groupsCount - sumY[j] * sumY[j]) / groupsCount)
                  : sumE[j] / groupsCount;
  }
  result.x = Frequencies(half, df);
  result.y = std::move(sumY);
  result.err = std::move(sumE);
  result.df = df;
  result.fieldAxis = IsFieldType(s.type);
  result.correlationAxis = IsCorrelationType(s.type);
  result.title = TitleFor(s, b, groups);
  SetQualityLabels(result);
  return result;
}

}  // namespace pelta
