#pragma once
// Settings of the "Frequency Domain Transform" window, with the window's defaults, and the
// per-group phase table. The window only binds its controls to these fields.
#include <cstdint>

#include "core/bounded_array.h"
#include "core/constants.h"
#include "grouping/groupingblock.h"

namespace pelta {

// Spectrum types in the order of the "Spectrum" list (type codes 0..5).
enum SpectrumType : std::uint8_t {
  stFrequency = 0,
  stAveFrequency = 1,
  stCorrelation = 2,
  stAveCorrelation = 3,
  stField = 4,
  stAveField = 5,
};
enum FilterShape : std::uint8_t { fsLorentzian, fsGaussian, fsNone };
enum TransformKind : std::uint8_t { tkFFT, tkAllPoles };
enum SpectrumOutput : std::uint8_t { soPower, soPhaseSpectrum, soCos, soSin, soPhase };
enum AutoPhaseMode : std::uint8_t { apAve, apPeak };

bool IsAveragedType(int type);
bool IsFieldType(int type);
bool IsCorrelationType(int type);

constexpr int kExclusionRanges = 10;
struct ExclusionRange {
  double mid = 0;        // MHz
  double halfWidth = 0;  // MHz
  bool operator==(const ExclusionRange&) const = default;
};

// The PSI cyclotron harmonics, MHz.
constexpr double kPsiRfHarmonics[] = {50.63, 101.26, 151.89, 202.52, 253.15};

struct FFTSettings {
  int type = stAveField;
  double windowUs = 9.5;
  int paddingFactor = 1;  // 1, 2, 4, 8 or 16
  FilterShape filter = fsGaussian;
  double filterStartUs = 0;  // t_s
  double filterTauUs = 4;    // τ_f
  TransformKind transform = tkFFT;
  bool subtractAverage = true;
  bool diamagneticSubtraction = false;
  // "t=0 extrap (FB mode)".
  bool t0Extrapolation = false;
  double a0Percent = 25;
  double t0OffsetNs = 0;
  // "Apply Frequency Response Compensation".
  bool responseCompensation = false;
  double pulseDecayNs = 40;
  // Output and phase.
  SpectrumOutput output = soPower;
  double phaseDeg = -101;
  bool phaseTable = false;
  bool autoPhase = false;
  AutoPhaseMode autoPhaseMode = apAve;
  bool useT0 = false;
  double t0CorrectionTenths = 0;  // tenths of a raw bin
  // Diamagnetic line: the correlation "Field"; its "Frequency" is derived.
  double correlationFieldG = 3000;
  double negShiftG = 300, posShiftG = 300;
  double negShiftMHz = 4, posShiftMHz = 4;
  bool plotRangeFromShift = true;
  double correlationOrder = 2;
  // "Ranges for Exclusion"; range 1 is the diamagnetic line.
  BoundedArray<ExclusionRange, 1, kExclusionRanges> ranges{};
  bool exclude = false;
  bool bgOffset = false;
  bool psiRfHarmonics = false;
  BoundedArray<bool, 1, kMaxGroups> excludedGroups{};
  bool varianceInAveMode = true;
  // "All Poles Transform": pole-count scan.
  int scanFrom = 15;
  int polesTo = 30;

  double correlationFrequencyMHz() const { return correlationFieldG * kMuonGyromagnetic; }
  void setCorrelationFrequencyMHz(double f) { correlationFieldG = f / kMuonGyromagnetic; }
};

// One phase per group, degrees; filled by the "Table" phase estimation.
using PhaseTable = BoundedArray<float, 1, kMaxGroups>;

// "Cos" sets the phase to 0 and "Sin" to 90; other outputs keep it.
void SelectOutput(FFTSettings& s, SpectrumOutput output);

// "use PSI RF harmonics": ranges 1..7 at the diamagnetic line, the five harmonics and 0,
// all of the half-width the filter allows; switches "Exclude" on.
void ApplyPsiRfPreset(FFTSettings& s, double rawBinUs, long npts);

}  // namespace pelta
