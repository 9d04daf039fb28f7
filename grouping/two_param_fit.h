#pragma once
// Weighted least squares for the two-parameter fits of the corrections (dead-time
// estimate, calibration, automatic background): Levenberg-Marquardt on
// chi2 = sum ((y - f(x; p1, p2)) / sigma)^2 with numerical derivatives. Like the main
// minimiser it never throws; it returns the parameters as it leaves them.
#include <functional>
#include <span>

namespace pelta {

struct TwoParamFitResult {
  double p1 = 0, p2 = 0;
  double chi2 = 0;
  int iterations = 0;
  bool converged = false;
};

using TwoParamModel = std::function<double(long i, double p1, double p2)>;

TwoParamFitResult FitTwoParams(long n, std::span<const double> y, std::span<const double> sigma,
                               const TwoParamModel& model, double p1Start, double p2Start,
                               int maxIterations = 200);

}  // namespace pelta
