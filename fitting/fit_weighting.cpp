/*
 * Names the three weightings, falls back to data weights when the points are not counts, and gives
 * each point's share of the minimised statistic. The minimiser takes its weights from
 * ModelVariance and sums PointStatistic over the points.
 */
#include "fitting/fit_weighting.h"

#include <algorithm>
#include <cmath>

namespace pelta {

// kData breaks out of the switch to the shared "data" return, which also covers any value outside
// the three cases.
const char* WeightingName(FitWeighting w) {
  switch (w) {
    case FitWeighting::kModel:
      return "model";
    case FitWeighting::kPoisson:
      return "poisson";
    case FitWeighting::kData:
      break;
  }
  return "data";
}

// Names must match exactly; "Model" or "data " give nullopt.
std::optional<FitWeighting> WeightingNamed(std::string_view name) {
  for (FitWeighting w : {FitWeighting::kData, FitWeighting::kModel, FitWeighting::kPoisson})
    if (name == WeightingName(w)) return w;
  return std::nullopt;
}

FitWeighting EffectiveWeighting(FitWeighting chosen, bool countData) {
  return countData ? chosen : FitWeighting::kData;
}

double ModelVariance(double model, double scale) {
  // The floor is kLeastModelCounts counts, expressed in units of y. For example, with scale 2 and
  // model 0 the variance is 2 · 0.002 = 0.004.
  return scale * std::max(model, scale * kLeastModelCounts);
}

double PoissonDeviance(double y, double model, double scale) {
  const double mu = std::max(model / scale, kLeastModelCounts);
  const double k = y / scale;
  // The test catches zero, negative and NaN counts, and the k ln(k/μ) term (limit 0 at k = 0) is
  // dropped. For y = 0, model 3 and scale 1, the result is 6.
  if (!(k > 0.0)) return 2.0 * (mu - k);
  return 2.0 * (mu - k + k * std::log(k / mu));
}

double PointStatistic(FitWeighting w, double y, double model, double sigma, double scale) {
  switch (w) {
    case FitWeighting::kModel: {
      const double r = y - model;
      return r * r / ModelVariance(model, scale);
    }
    case FitWeighting::kPoisson:
      return PoissonDeviance(y, model, scale);
    case FitWeighting::kData:
      break;
  }
  // A point with σ ≤ 0 or a NaN σ adds nothing to the data-weighted sum.
  if (!(sigma > 0.0)) return 0.0;
  const double r = (y - model) / sigma;
  return r * r;
}

std::vector<std::string> WeightingLogLines(FitWeighting chosen, bool countData) {
  if (chosen == FitWeighting::kData) return {};
  if (!countData)
    return {"Weights: from the errors of the data (weights from the model and Poisson fits "
            "need counts, not an asymmetry)",
            ""};
  if (chosen == FitWeighting::kModel)
    return {"Weights: from the model (sigma^2 = model counts, taken again every iteration); "
            "chi squared is Pearson's",
            ""};
  return {"Weights: Poisson maximum likelihood; chi squared is the deviance "
          "2*sum[m - d + d*ln(d/m)]",
          ""};
}

}  // namespace pelta
