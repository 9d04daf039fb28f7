/*
 * Fits a damped cosine plus an offset to one group's time data with FITE. It returns the fitted
 * frequency and the model sampled at every time. DiamagneticModel is both the function being
 * fitted and the curve evaluated afterwards for subtraction.
 */
#include "spectra/diamagnetic_fit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/safe_math.h"
#include "fitting/minimiser.h"

namespace pelta {

double DiamagneticModel(double t, double p1, double p2, double p3, double p4, double p5) {
  const double decay = std::fabs(p4 * t);
  // Beyond |p4·t| = 100 the cosine term is below e^{−100}, so only the offset is returned and no
  // exponential is evaluated.
  if (decay > 100) return p5;
  return p1 * std::cos(2 * std::numbers::pi * (p2 * t + p3)) * SafeExp(-decay) + p5;
}

SpectrumSource::DiamagneticFit FitDiamagneticLine(const std::vector<double>& t,
                                                  const std::vector<double>& y,
                                                  const std::vector<double>& sigma,
                                                  double startFrequencyMHz, bool frequencyFixed,
                                                  bool forwardBackward) {
  SpectrumSource::DiamagneticFit result;
  // Fewer than six points or unequal lengths return the result as constructed, without ok being
  // set.
  if (t.size() < 6 || t.size() != y.size() || t.size() != sigma.size()) return result;
  // A point without an error (no counts) carries no weight.
  std::vector<double> s(sigma);
  for (double& v : s)
    if (!(v > 0)) v = 1e15;
  const std::vector<double> x2(t.size(), 0.0);
  std::vector<double> p = {0,    forwardBackward ? 1.0 : 1000.0, startFrequencyMHz, 0.5,
                           0.02, forwardBackward ? 0.1 : 1000.0};
  // The model never reads q[0], so parameter 0 is held fixed. The x2 zeros fill the unused second
  // coordinate.
  const bool varied[6] = {false, true, !frequencyFixed, true, true, true};
  FitSettings settings;
  settings.animatedFitting = false;
  FitPoints points{t, x2, y, s};
  const PointFunction model = [](double x, double, std::span<const double> q) {
    return DiamagneticModel(x, q[1], q[2], q[3], q[4], q[5]);
  };
  const FitOutcome outcome = FITE(model, points, p, std::span<const bool>(varied, 6), settings, {});
  if (!outcome.success) return result;
  // A fit that reports success but has any non-finite parameter is still treated as a failure.
  for (double v : p)
    if (!std::isfinite(v)) return result;
  result.ok = true;
  result.frequencyMHz = p[2];
  result.model.resize(t.size());
  for (std::size_t k = 0; k < t.size(); ++k)
    result.model[k] = DiamagneticModel(t[k], p[1], p[2], p[3], p[4], p[5]);
  return result;
}

}  // namespace pelta
