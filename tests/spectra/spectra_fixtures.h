#pragma once
// Grouped data sets written directly, for the spectrum tests.
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>

#include "core/constants.h"
#include "core/format.h"
#include "core/run_record.h"
#include "grouping/grouping_state.h"
#include "spectra/fourier_spectrum.h"

namespace pelta::test {

struct SpectrumFixture {
  std::unique_ptr<RunStore> runs = std::make_unique<RunStore>();
  std::unique_ptr<GroupingState> gs = std::make_unique<GroupingState>();
  double rawBinUs = 0.001;

  // npts points of fixed width Δt·bunch; counts(g, t) gives the corrected counts of group g
  // at the point centre t, and the raw counts are their nearest integers.
  void fill(long npts, double binUs, int bunch, int groups,
            const std::function<double(int, double)>& counts) {
    rawBinUs = binUs;
    runs->BinWidthPs = binUs * 1e6;
    auto& b = gs->block;
    b.ngroups = static_cast<std::uint8_t>(groups);
    b.bunch = static_cast<std::uint16_t>(bunch);
    b.bintype = BinType::Fixed;
    b.forward = 1;
    b.backward = 2;
    b.Alpha = 1;
    b.goodoffset = 0;
    for (int g = 1; g <= groups; ++g) b.grpname[g] = Format("G%d", g);
    auto& d = gs->GroupedData;
    d.npts = static_cast<std::int32_t>(npts);
    const double w = binUs * bunch;
    for (long k = 1; k <= npts; ++k) {
      const double t = (static_cast<double>(k) - 0.5) * w;
      d.x[k] = static_cast<float>(t);
      d.w[k] = static_cast<float>(w);
      d.nraw[k] = static_cast<std::uint16_t>(bunch);
      for (int g = 1; g <= groups; ++g) {
        const double c = counts(g, t);
        d.C.at(g, k) = static_cast<float>(c);
        d.N.at(g, k) = static_cast<std::int32_t>(std::nearbyint(c));
      }
    }
  }

  SpectrumSource source(bool fb, int group = 1) {
    SpectrumSource s;
    s.grouping = gs.get();
    s.run = &runs->CurrentRun;
    s.rawBinUs = rawBinUs;
    s.rawBinPs = rawBinUs * 1e6;
    s.lifetimeNs = kMuonLifetime * 1000;
    s.forwardBackward = fb;
    s.group = group;
    return s;
  }
};

// Decaying counts with a precession of amplitude a (fraction) at f MHz and phase φ (rad).
inline double Precession(double t, double n0, double a, double fMHz, double phase = 0) {
  return n0 * std::exp(-t / kMuonLifetime) *
         (1 + a * std::cos(2 * std::numbers::pi * fMHz * t + phase));
}

inline long PeakIndex(const std::vector<double>& y, long from = 1) {
  long p = from;
  for (long j = from; j < static_cast<long>(y.size()); ++j)
    if (y[j] > y[p]) p = j;
  return p;
}

}  // namespace pelta::test
