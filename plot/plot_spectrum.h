#pragma once
// The Fourier spectrum as the plot window draws it in "Freq plot" and "FB freq": the
// transform settings and phase table the program keeps, and the source the plot asks for a
// spectrum of a group (0: the forward/backward asymmetry).
#include <functional>
#include <optional>
#include <string>

#include "core/run_record.h"
#include "grouping/grouping_state.h"
#include "plot/plot_data.h"
#include "plot/plot_state.h"
#include "spectra/fft_settings.h"
#include "spectra/fourier_spectrum.h"

namespace pelta {

struct SpectrumState {
  FFTSettings settings;
  PhaseTable phases{};
  std::optional<SpectrumResult> last;  // the spectrum drawn last
  std::string error;                   // why the last spectrum could not be made, or empty
};

// The series of a spectrum (x in MHz, the plot scales field spectra to gauss).
PlotSpectrum ToPlotSpectrum(const SpectrumResult& r);

// x range (MHz) over which phases are estimated: the plot's x range when one is set (in
// gauss for field spectra), else the shift range around the diamagnetic line when "Plot
// range from shift" is on, else every point.
std::optional<std::pair<double, double>> PhaseRangeMHz(const FFTSettings& s, const PlotState& plot);

// "Plot range from shift": the x range (display units: gauss for field spectra, else MHz)
// from the negative to the positive shift around the diamagnetic line, not below 0; unset
// when the option is off or for correlation spectra, whose axis is the hyperfine frequency.
std::optional<std::pair<double, double>> ShiftPlotRange(const FFTSettings& s);

struct SpectrumReports {
  std::function<void(const std::string&)> message;  // warnings of a pass ("BG fit failed ...")
  std::function<void(const std::string&)> status;   // status-line texts
};
// A spectrum source for the plot preparation: each call computes the spectrum with the
// current settings; a failure leaves an empty spectrum titled with its reason.
PlotSpectrumSource MakePlotSpectrumSource(SpectrumState& state, RunStore& runs, GroupingState& gs,
                                          const PlotState& plot, SpectrumReports reports);

}  // namespace pelta
