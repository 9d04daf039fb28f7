#pragma once
// FITE: weighted non-linear least squares by Gauss-Newton iteration with numerical
// derivatives, an optional second-order correction of the derivatives, a divergence guard
// that restores the starting values, and a per-parameter convergence test.
//
// Two forms share the algorithm: the array form works on an ArrayFitFunction and computes
// the derivative columns in parallel, each on its own copy of the model; the point form calls
// a model function point by point on the calling thread. Neither throws: every failure ends
// as a result with success = false and its message written to the log.
#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "fitting/array_fit_function.h"
#include "fitting/fit_parameters.h"
#include "fitting/fit_weighting.h"

namespace pelta {

class ThreadPool;

// The settings of the "Fit Options" window.
struct FitSettings {
  int order = 2;  // derivative passes per iteration: 1 or 2
  int maxIterations = 30;
  double convergenceRatio = 1e-4;   // converged when |shift| <= ratio * |value|
  double initialStep = 1e-4;        // relative step of the numerical derivatives
  bool verbose = false;             // write the iteration diagnostics
  double goodFitConfidence = 0.95;  // R of the chi-square target range
  bool animatedFitting = true;      // redraw the fit curve after every iteration
  bool multiThreadingOff = false;   // use the point form
  // Weights from the errors of the data, from the model, or a Poisson likelihood fit (the
  // last two on count data only: see fit_weighting.h).
  FitWeighting weighting = FitWeighting::kData;
};

// R as the fit uses it: 0.999 when R >= 1, 0.5 when R < 0.5.
double ClampedConfidence(double r);

// The fitted points. x2 is the per-point second variable (group number or field).
struct FitPoints {
  std::span<const double> x, x2, y, sigma;
  double weightExponent = 1.0;  // weights sigma^-b; 0 fits unweighted
  // Per point, y over the counts it holds; empty when the points are not counts. Weights
  // from the model and the Poisson fit need it (otherwise the data weights are used).
  std::span<const double> countScale = {};
  std::size_t size() const { return y.size(); }
};

struct FitCallbacks {
  std::function<void(const std::string&)> log;       // one log line per call
  std::function<void(const std::string&)> progress;  // status text ("" at start and end)
  // After each applied iteration: the iteration, chi-square and the new parameters.
  std::function<void(int, double, std::span<const double>)> iteration;
  const std::atomic<bool>* abort = nullptr;  // read once per iteration
};

struct FitOutcome {
  bool success = false;
  double chiSquare = 0.0;  // the statistic of the last pass (weighted sum of squares, deviance)
  FitWeighting weighting = FitWeighting::kData;  // the weighting the fit used
  int iterations = 0;      // iterations started
  int varied = 0;
  int dof = 1;             // max(1, N - varied)
  bool converged = false;  // every parameter met the convergence test
  bool aborted = false;
  std::string message;         // the failure message, empty on success
  std::vector<double> errors;  // per parameter (229 entries, 0 where not varied)
  double seconds = 0.0;        // wall time of the call
};

// Model of the point form: value at (x, x2) for the parameter vector (entries 0..228).
using PointFunction =
    std::function<double(double x, double x2, std::span<const double> parameters)>;

// parameters: entries 0..n (n = 1..228) updated in place; varied: same length.
// names: parameter names for messages (may be empty). pool: null uses the shared pool.
FitOutcome FITE(ArrayFitFunction& model, const FitPoints& points, std::span<double> parameters,
                std::span<const bool> varied, const FitSettings& settings,
                const FitCallbacks& callbacks, std::span<const std::string> names = {},
                ThreadPool* pool = nullptr);

FitOutcome FITE(const PointFunction& model, const FitPoints& points, std::span<double> parameters,
                std::span<const bool> varied, const FitSettings& settings,
                const FitCallbacks& callbacks, std::span<const std::string> names = {});

// The array form with every derivative column over all points and every pair of parameters
// evaluated: the reference the sparse columns are checked against.
FitOutcome FITEDense(ArrayFitFunction& model, const FitPoints& points, std::span<double> parameters,
                     std::span<const bool> varied, const FitSettings& settings,
                     const FitCallbacks& callbacks, std::span<const std::string> names = {},
                     ThreadPool* pool = nullptr);

// The process-wide flag that is set while a minimiser runs.
bool FitInProgress();

}  // namespace pelta
