#pragma once
// How the points of a fit are weighted, and the statistic each choice minimises.
//
// Count data hold few counts per point late in a run. Weights from the data (1/σ² with σ the
// square root of the counts a point holds) then favour the points that fluctuated low and
// pull every fitted level down by about one count per point (Neyman's bias). Two choices
// avoid it where the points are counts:
//   model:   σ² from the model value (the variance of a Poisson count is its mean); the
//            weights are taken from the model at the start of each iteration and held through
//            its step, and the sum reported is Pearson's χ² = Σ (d − m)² / m.
//   poisson: Poisson maximum likelihood: the fit minimises the likelihood-ratio statistic
//            (the deviance) D = 2 Σ [m − d + d ln(d/m)], reported in place of χ² with the
//            same degrees of freedom (for many counts per point the two agree).
// Both take their steps with the weights 1/m, so both end where the Poisson likelihood is
// largest; they differ in the statistic reported. The errors come from the curvature of
// that statistic at its minimum, in the Gauss-Newton form with the counts at their expected
// values: ½ ∂²/∂p² ≈ Σ (∂m/∂p)²/m, the Fisher information of the counts.
//
// A point's value y is the counts it holds times a known scale s (the decay correction over
// the raw bins merged, for the count modes): d = y/s, m = model/s. An asymmetry is no count
// and has no such scale: its fits are weighted by the errors of the data whatever is chosen.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelta {

enum class FitWeighting {
  kData,     // 1/σ² from the errors of the data
  kModel,    // σ² from the model value; Pearson χ²
  kPoisson,  // Poisson maximum likelihood; the deviance counted as χ²
};

// "data", "model", "poisson" (the pelta-cli names); nullopt for any other text.
const char* WeightingName(FitWeighting weighting);
std::optional<FitWeighting> WeightingNamed(std::string_view name);

// The weighting a fit uses: the chosen one where the points are counts with their scale,
// data weights otherwise.
FitWeighting EffectiveWeighting(FitWeighting chosen, bool countData);

// A model below this many counts is taken as this many by the weights and the deviance: a
// model at or below zero where counts were seen is then very unlikely, and not infinitely so.
inline constexpr double kLeastModelCounts = 1e-3;

// σ² of a point from the model value (in the units of y): s · m, m kept at least
// kLeastModelCounts counts.
double ModelVariance(double model, double scale);

// The point's share of the deviance, 2 [μ − k + k ln(k/μ)] with k = y/s and μ = model/s
// (μ kept as above; a count k ≤ 0 adds 2 (μ − k)).
double PoissonDeviance(double y, double model, double scale);

// The point's share of the statistic the weighting minimises: ((y − m)/σ)² (0 when σ ≤ 0)
// for data weights, (y − m)²/ModelVariance for weights from the model, the deviance for
// Poisson.
double PointStatistic(FitWeighting weighting, double y, double model, double sigma, double scale);

// The fit log's lines that name the weighting (a line and an empty line); none for data
// weights chosen, so that such a log reads as it always did.
std::vector<std::string> WeightingLogLines(FitWeighting chosen, bool countData);

}  // namespace pelta
