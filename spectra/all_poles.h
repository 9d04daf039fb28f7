#pragma once
// All-poles (autoregressive) spectra: Burg's linear-prediction coefficients, the pole count
// chosen by the smallest final prediction error, and the spectrum of the prediction filter.
#include <span>
#include <string>
#include <vector>

namespace pelta {

constexpr int kMaxPoles = 65534;  // pole counts stay below 65,535

struct BurgResult {
  std::vector<double> d;  // d[0..m−1] are the coefficients d_1..d_m
  double P = 0;           // mean-square residual of order m
  double fpe = 0;         // normalised final prediction error of order m (0 for m ≥ N)
};
// Burg's recursion on x[0..N−1] up to order m (RangeError for m outside 1..kMaxPoles or N < 2).
BurgResult BurgCoefficients(std::span<const double> x, int m);

struct AllPolesResult {
  std::vector<double> values;  // at f_w = w·df, w = 0..r−1
  double df = 0;               // MHz
  int optimumPoles = 0;
  double logFpe = 0;             // ln of the optimum FPE
  int scanFrom = 0, scanTo = 0;  // the range scanned, after correction
  std::string label;             // "Log of optimum FPE = %6.3f for %d poles"
  // The optimum lies at an end of a range of more than one count.
  bool atRangeEnd() const {
    return scanFrom != scanTo && (optimumPoles == scanFrom || optimumPoles == scanTo);
  }
};
// y holds the N points to use; pointWidthUs = Δt·bunch. A scan start above its end is lowered
// to the end; a scan that reaches N is cut to N − 1 poles, since higher orders have no
// prediction error to compare.
AllPolesResult AllPolesSpectrum(std::span<const double> y, int paddingFactor, double pointWidthUs,
                                int scanFrom, int scanTo);

}  // namespace pelta
