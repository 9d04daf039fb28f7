#pragma once
// Moments of a field spectrum: peak, mean, widths and asymmetry, with running averages
// over successive spectra and the fit-table lines they are written as.
#include <array>
#include <span>
#include <string>

namespace pelta {

struct MomentSettings {
  double cutoffPercent = 4;  // "Cutoff at ... % of peak"
  double xMin = 0, xMax = 30000;
};

struct MomentResult {
  double Bpk = 0, Bave = 0, BaveMinusBpk = 0, BrmsAve = 0, BrmsPk = 0, alpha = 0, beta = 0;
  long points = 0;
  std::array<double, 7> values() const {
    return {Bpk, Bave, BaveMinusBpk, BrmsAve, BrmsPk, alpha, beta};
  }
};

// x: the spectrum's positions, y: its values less the display offset. The peak position is
// refined by a parabola through the five points around the highest one, when that parabola
// has its maximum between the peak's neighbours; otherwise the highest point stands.
MomentResult SpectralMoments(std::span<const double> x, std::span<const double> y,
                             const MomentSettings& settings);

// The display lines ("Bpk           \t = %7.3f G", ...).
std::array<std::string, 8> MomentLines(const MomentResult& r);

// Running sums since the last "Reset Ave".
class MomentAverages {
public:
  void add(const MomentResult& r);
  void reset() { *this = MomentAverages{}; }
  int count() const { return n_; }
  std::string countText() const;  // "n = %d"
  double mean(int i) const;
  double spread(int i) const;  // √((Σv² − (Σv)²/n)/n), 0 when not positive
  // "%s +/- %s" of result i (0..6); blank below three spectra.
  std::string text(int i) const;

private:
  int n_ = 0;
  std::array<double, 7> sum_{}, sumSquares_{};
};

// "Add to Fit Table": the header lines of an empty table, and one line per spectrum.
std::string MomentTableHeader();
std::string MomentTableLine(int run, double fieldG, double temperatureK,
                            const std::array<double, 7>& values);

}  // namespace pelta
