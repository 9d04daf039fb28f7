/*
 * Small helpers over FFTSettings: spectrum type tests, the output switch that sets the phase, and
 * the PSI RF preset that fills exclusion ranges 1 to 7.
 */
#include "spectra/fft_settings.h"

namespace pelta {

bool IsAveragedType(int type) {
  return type == stAveFrequency || type == stAveCorrelation || type == stAveField;
}
bool IsFieldType(int type) { return type == stField || type == stAveField; }
bool IsCorrelationType(int type) { return type == stCorrelation || type == stAveCorrelation; }

void SelectOutput(FFTSettings& s, SpectrumOutput output) {
  s.output = output;
  if (output == soCos) s.phaseDeg = 0;
  if (output == soSin) s.phaseDeg = 90;
}

void ApplyPsiRfPreset(FFTSettings& s, double rawBinUs, long npts) {
  double halfWidth;
  if (s.filter != fsNone) {
    halfWidth = s.filterTauUs > 0 ? 2 / s.filterTauUs : 1;
  } else {
    // The resolution of the whole data set; a power spectrum's lines are wider.
    halfWidth = rawBinUs > 0 && npts > 0 ? 2 / (rawBinUs * static_cast<double>(npts)) : 1;
    // Example: 0.001 µs raw bins and 10,000 points give 2/10 = 0.2 MHz, which becomes 0.8 MHz for
    // a power spectrum.
    if (s.output == soPower) halfWidth *= 4;
  }
  s.ranges[1] = {s.correlationFrequencyMHz(), halfWidth};
  for (int i = 0; i < 5; ++i) s.ranges[2 + i] = {kPsiRfHarmonics[i], halfWidth};
  // Range 7 blanks the region around zero frequency. Ranges 8 to 10 are left as they were.
  s.ranges[7] = {0, halfWidth};
  s.exclude = true;
}

}  // namespace pelta
