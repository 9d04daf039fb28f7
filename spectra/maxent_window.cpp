// Sizes and spectral window of the maximum-entropy settings, and the series the plot draws
// from the engine's results.
#include <algorithm>
#include <cmath>

#include "core/constants.h"
#include "core/format.h"
#include "spectra/maxent.h"

namespace pelta {
namespace {

constexpr double kGaussPerMHz = 73.78211;  // 1/γμ as the display writes it

long RoundIndex(double v) { return static_cast<long>(std::nearbyint(v)); }

}  // namespace

MaxentWindow ComputeMaxentWindow(MaxentSettings& s, double rawBinUs, int bunch,
                                 double correlationFieldG) {
  MaxentWindow win;
  const int b = std::max(bunch, 1);
  win.rawPointsLimit = std::max(s.pointsUsed, 0L) / b;
  win.groupPoints = 512;
  while (win.groupPoints < win.rawPointsLimit) win.groupPoints *= 2;
  for (long m = kMaxentMinSize; m <= kMaxentMaxSize; m *= 2)
    if (m >= win.rawPointsLimit) win.sizes.push_back(m);
  if (std::find(win.sizes.begin(), win.sizes.end(), s.spectrumSize) == win.sizes.end())
    s.spectrumSize = win.sizes.empty() ? 0 : win.sizes.front();
  win.spectrumSize = s.spectrumSize;

  if (s.autoWindow) {
    const double centre = s.fieldMode ? correlationFieldG : kMuonGyromagnetic * correlationFieldG;
    s.windowMin = std::max(centre - s.autoMinus, 0.0);
    s.windowMax = centre + s.autoPlus;
    const char* fmt = s.fieldMode ? "%8.1f" : "%8.3f";
    win.minText = Format(fmt, s.windowMin);
    win.maxText = Format(fmt, s.windowMax);
  }

  win.pointWidthUs = rawBinUs * b;
  const long M = win.spectrumSize;
  if (M == 0 || !(win.pointWidthUs > 0)) {
    win.windowMin = s.windowMin;
    win.windowMax = s.windowMax;
    return win;
  }
  win.spacingMHz = 1.0 / (2.0 * win.pointWidthUs * M);
  const double maxMHz = win.spacingMHz * M;
  if (s.fieldMode) {
    win.resolutionText = Format("Resolution %4.2g G", win.spacingMHz / kMuonGyromagnetic);
    win.maximumText =
        Format("Maximum is %d G", static_cast<int>(std::nearbyint(maxMHz / kMuonGyromagnetic)));
  } else {
    win.resolutionText = Format("Resolution %4.2g MHz", win.spacingMHz);
    win.maximumText = Format("Maximum is %6.5g MHz", maxMHz);
  }

  const double toMHz = s.fieldMode ? kMuonGyromagnetic : 1.0;
  win.jmin = RoundIndex(s.windowMin * toMHz / win.spacingMHz);
  win.jmax = RoundIndex(s.windowMax * toMHz / win.spacingMHz);
  if (win.jmin < 2 || win.jmin >= M) {
    win.jmin = 1;
    s.windowMin = 0;
    win.minText = "0";
  }
  if (win.jmax > M || win.jmax < 2) {
    win.jmax = M;
    s.windowMax = maxMHz / toMHz;
    win.maxText = Format(s.fieldMode ? "%6.4g" : "%5.3g", s.windowMax);
  }
  win.windowMin = s.windowMin;
  win.windowMax = s.windowMax;
  return win;
}

void SetMaxentFieldMode(MaxentSettings& s, bool fieldMode) {
  if (s.fieldMode == fieldMode) return;
  const double factor = fieldMode ? 1.0 / kMuonGyromagnetic : kMuonGyromagnetic;
  s.windowMin *= factor;
  s.windowMax *= factor;
  s.autoMinus *= factor;
  s.autoPlus *= factor;
  s.fieldMode = fieldMode;
}

double MaxentSpectrumError(const MaxentEngine& e) {
  if (!e.hasSpectrum()) return 0;
  const auto f = e.spectrum();
  const long nw = e.jmax() - e.jmin() + 1;
  const double mu = e.meanSignalToNoise();
  if (nw <= 2 || mu == 0) return 0;
  double sum = 0;
  for (long j = e.jmin(); j <= e.jmax(); ++j) sum += f[j - 1];
  const double av = e.averageAsymmetry();
  // An average asymmetry between -100 and 0 % would put a negative number under the root.
  const double asymFactor = av == 0 ? std::sqrt(5.0) : std::sqrt(std::fabs((av + 100) / av));
  return sum / static_cast<double>(nw - 2) / mu * asymFactor;
}

MaxentSeries MaxentSpectrumSeries(const MaxentEngine& e, const MaxentSettings& s) {
  MaxentSeries out;
  if (!e.hasSpectrum()) return out;
  const auto f = e.spectrum();
  const double e0 = MaxentSpectrumError(e);
  const double offset = s.offsetDefault ? e.defaultLevel() : 0.0;
  const double unit = s.fieldMode ? kGaussPerMHz : 1.0;
  for (long j = e.jmin(); j <= e.jmax(); ++j) {
    out.x.push_back(static_cast<double>(j - 1) * e.spacingMHz() * unit);
    out.y.push_back(f[j - 1] - offset);
    out.err.push_back(e0);
  }
  return out;
}

MaxentSeries MaxentMuCorrelationSeries(const MaxentEngine& e, double correlationFieldG) {
  MaxentSeries out;
  if (!e.hasSpectrum() || !(e.spacingMHz() > 0)) return out;
  const auto f = e.spectrum();
  const double dnu = e.spacingMHz();
  const long M = e.spectrumSize();
  const long j0 = RoundIndex(kMuonGyromagnetic * correlationFieldG / dnu);
  const double c = 1.394225 * correlationFieldG, b = 2.81555 * correlationFieldG;
  for (long j = std::max(j0, 1L); j <= e.jmax(); ++j) {
    // ν at the negative frequency of point j and its partner ν' = −(c − b²/(4(c − ν))).
    const double nu = -static_cast<double>(j) * dnu;
    const double signedPartner = (c - nu) == 0 ? 0 : -(c - b * b / (4 * (c - nu)));
    const double pos = std::fabs(signedPartner) / dnu;
    const long i = static_cast<long>(std::trunc(pos));
    if (i < 1 || i > e.jmax() || i + 1 > M) continue;
    const double fPartner = f[i - 1] + (pos - static_cast<double>(i)) * (f[i] - f[i - 1]);
    out.x.push_back(std::fabs(nu + signedPartner));
    out.y.push_back(std::sqrt(std::fabs(f[j - 1] * fPartner)));
    out.err.push_back(0);
  }
  return out;
}

MaxentSeries MaxentSpectrumLessBG(const MaxentEngine& e, const MaxentSettings& s) {
  MaxentSeries out = MaxentSpectrumSeries(e, s);
  if (out.y.empty()) return out;
  const double y0 = out.y.front();
  const double wg = s.slowBgGaussWidth > 0 ? s.slowBgGaussWidth : 0.001;
  const double wl = s.slowBgLorentzWidth > 0 ? s.slowBgLorentzWidth : 0.001;
  const double p = std::clamp(s.slowBgLorentzFraction, 0.0, 1.0);
  for (std::size_t i = 0; i < out.y.size(); ++i) {
    const double x = out.x[i];
    const double gauss = std::exp(-std::pow(x / (1.201 * wg), 2));
    const double lorentz = 1.0 / (std::pow(x / wl, 2) + 1);
    out.y[i] -= y0 * ((1 - p) * gauss + p * lorentz);
  }
  return out;
}

}  // namespace pelta
