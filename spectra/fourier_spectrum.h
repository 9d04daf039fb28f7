#pragma once
// Frequency, field and correlation spectra of the grouped data: the values the transform
// window derives from its settings, and the spectrum computed for one frequency plot.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/run_record.h"
#include "grouping/grouping_state.h"
#include "spectra/fft_settings.h"

namespace pelta {

constexpr long kMaxWindowPoints = 262144;

// What the window shows beside its fields once it knows the data.
struct WindowValues {
  long windowPoints = 0;         // n_w
  bool windowShortened = false;  // the window was longer than the data
  std::string windowText;        // the rewritten "Window" field ("%6.3f"), when shortened
  std::string pointsLabel;       // "µs (%d binned points)"
  long powerOfTwo = 0;           // P
  long transformPoints = 0;      // n_w, or 262,144 when P exceeds it
  double fmaxMHz = 0, bmaxG = 0;
  std::string fmaxText, bmaxText;  // "%8.2f", "%8.0f"
  std::vector<std::string> paddingEntries;
  std::vector<int> paddingFactors;  // factor of each entry
  int paddingIndex = 0;             // the entry chosen after the rebuild
};
// `previousFactor` is the padding factor chosen before; it is kept when it is still offered,
// else the last entry is chosen.
WindowValues ComputeWindowValues(const FFTSettings& s, long npts, double rawBinUs, int bunch,
                                 int previousFactor);

// Where the spectrum comes from.
struct SpectrumSource {
  GroupingState* grouping = nullptr;
  const PeltaRun* run = nullptr;
  double rawBinUs = 0;  // Δt
  double rawBinPs = 0;  // Δt in picoseconds (the spacing of the frequencies)
  double lifetimeNs = 2197;
  bool forwardBackward = true;  // "FB freq"; false: single groups ("Freq plot")
  int group = 1;                // the group of a single, non-averaged spectrum
  double events = 0;            // events of the run, for the "Freq plot" normalisation
  // x range of the plot (MHz) for the phase estimation; all points when not given.
  std::optional<std::pair<double, double>> phaseRangeMHz;
  // The diamagnetic fit: given a time series, fitted model values to subtract, or nullopt
  // when the fit failed. Empty: "Fit and Subtract Diamagnetic Signal" is not available.
  struct DiamagneticFit {
    bool ok = false;
    std::vector<double> model;
    double frequencyMHz = 0;
  };
  std::function<DiamagneticFit(const std::vector<double>& t, const std::vector<double>& y,
                               const std::vector<double>& sigma, double startFrequencyMHz,
                               bool frequencyFixed, bool forwardBackward)>
      diamagneticFit;
  // Status line while the phase table is filled.
  std::function<void(const std::string&)> status;
};

struct SpectrumResult {
  std::vector<double> x, y, err;  // x in MHz; field types are drawn in gauss
  std::string title;
  bool fieldAxis = false;
  bool correlationAxis = false;
  double aveError = 0;
  double signalToNoise = 0;
  std::string aveErrorLabel;          // "Ave error %6.3f"
  std::string snLabel;                // "S/N at peak %5.1f"
  std::vector<std::string> messages;  // "BG fit failed ...", "Pole scan range too small ..."
  std::string polesLabel;             // "Log of optimum FPE = ..." of the last group
  std::vector<int> groups;            // the groups or series transformed (0: F/B asymmetry)
  long transformSize = 0;             // M
  double df = 0;                      // MHz
};

// One pass of the spectrum computation. May write back into the settings what the window
// shows (the estimated phase, a fitted correlation field, a corrected pole range) and the
// phase table; regroups with fixed binning when the binning is not fixed.
SpectrumResult ComputeSpectrum(FFTSettings& s, PhaseTable& phases, RunStore& runs,
                               const SpectrumSource& src);

// The spectrum's quality labels over its points: mean error, and y/e at the highest y
// beyond the first eighth of the points (0 when that error is 0).
void SetQualityLabels(SpectrumResult& r);

// Apodisation factor at time t (µs) for a filter; 1 for "None".
double FilterFactor(FilterShape shape, double t, double startUs, double tauUs);

// Phase estimation over spectrum points with frequencies f (MHz), real and imaginary
// parts; tShiftUs is the "Use T0" shift. Returns the winning phase in degrees, or nullopt
// when the "Peak" method finds no maximum for any phase.
std::optional<int> EstimatePhase(AutoPhaseMode mode, const std::vector<double>& f,
                                 const std::vector<double>& re, const std::vector<double>& im,
                                 double tShiftUs);

// The correlation product of two amplitudes with order q.
double CorrelationProduct(double a, double aPartner, double q);
// Partner frequency (MHz, taken positive) of the frequency f (MHz) at correlation field B (G).
double CorrelationPartner(double fMHz, double fieldG);

}  // namespace pelta
