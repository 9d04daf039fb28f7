#pragma once
// Grouped data sets made by the tests: forward and backward counts of a precessing,
// relaxing muon polarisation, exact or with Poisson noise, and a parameter set that
// describes them (one component, rotation frequency with Gaussian relaxation).
#include <cmath>
#include <functional>
#include <memory>
#include <random>

#include "core/constants.h"
#include "fitting/fit_model.h"
#include "fitting/fit_parameters.h"
#include "grouping/grouping_state.h"

namespace pelta::testing {

struct TFSignal {
  double amplitude = 22.0;  // percent
  double frequency = 2.0;   // MHz
  double phase = 15.0;      // degrees
  double sigma = 0.25;      // MHz
  double n0 = 3000.0;       // counts per bin at t = 0
  double amplitude2 = 0.0;  // a second component at the same frequency and phase
  double sigma2 = 0.0;
  double Asymmetry(double t) const {
    return std::cos(2 * M_PI * frequency * t + phase * M_PI / 180.0) *
           (amplitude * std::exp(-sigma * sigma * t * t) +
            amplitude2 * std::exp(-sigma2 * sigma2 * t * t)) /
           100.0;
  }
};

// Fills groups 1 (forward) and 2 (backward) with npts points t = (k - 1) dt.
inline void FillForwardBackward(GroupingState& gs, const TFSignal& s, int npts, double dt,
                                unsigned seed, bool noise = true) {
  GroupedData& d = gs.GroupedData;
  gs.block.ngroups = 2;
  gs.block.forward = 1;
  gs.block.backward = 2;
  d.npts = npts;
  std::mt19937_64 rng(seed);
  for (long k = 1; k <= npts; ++k) {
    const double t = (k - 1) * dt;
    d.x[k] = static_cast<float>(t);
    d.w[k] = static_cast<float>(dt);
    d.nraw[k] = 1;
    const double a = s.Asymmetry(t);
    for (int g = 1; g <= 2; ++g) {
      const double mean = s.n0 * std::exp(-t / kMuonLifetime) * (1.0 + (g == 1 ? a : -a));
      double n = std::nearbyint(mean);
      if (noise) {
        std::poisson_distribution<long> c(mean);
        n = static_cast<double>(c(rng));
      }
      d.N.at(g, k) = static_cast<std::int32_t>(n);
      d.C.at(g, k) = static_cast<float>(n);
    }
  }
}

// One component (rotation frequency, Gaussian relaxation) fitted to the asymmetry: the
// relaxing amplitude, frequency, phase and width varied, the baseline fixed at 0.
inline std::unique_ptr<FitState> TFState(double from, double to) {
  auto s = std::make_unique<FitState>();
  Tfitpar& fp = s->Fitpar;
  fp.grp = fgFBAsym;
  fp.TimeFrom = from;
  fp.TimeTo = to;
  fp.Sel.fill(false);
  fp.Sel[1] = true;
  fp.ncomp = 1;
  fp.Osc[1] = 1;
  fp.Rel[1] = 2;
  SetParamNames(*s);
  ParamVector& p = s->ParamValue;
  p[pidx::Alpha] = 1.0;
  p[pidx::AInit] = 20.0;
  p[pidx::AFinal] = 0.0;
  p[pidx::ARelax] = 20.0;
  p[pidx::BslnBeta] = 1.0;
  p[pidx::OscP(1, 1)] = 1.97;
  p[pidx::OscP(1, 2)] = 5.0;
  p[pidx::RelP(1, 1)] = 0.3;
  s->ParamVaried.fill(false);
  s->ParamFixed.fill(false);
  for (int i : {pidx::ARelax, pidx::OscP(1, 1), pidx::OscP(1, 2), pidx::RelP(1, 1)})
    s->ParamVaried[i] = true;
  for (int i : {pidx::AFinal, pidx::BslnLambda, pidx::BslnBeta, pidx::TzOffset})
    s->ParamFixed[i] = true;
  ParamsToRecord(*s, 2);
  return s;
}

}  // namespace pelta::testing
