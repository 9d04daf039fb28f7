/*
 * Bridges the spectrum computation and the plot. It turns a `SpectrumResult` into plot series,
 * works out the x range for phase estimation and the shift-based plot range, and builds the
 * per-group source the plot calls. Each call of that source recomputes the spectrum from the
 * settings and phase table in `SpectrumState`. It then stores either the result or the error text
 * back there.
 */
#include "plot/plot_spectrum.h"

#include <algorithm>

#include "core/constants.h"
#include "core/errors.h"
#include "grouping/grouping_pass.h"
#include "spectra/diamagnetic_fit.h"

namespace pelta {

PlotSpectrum ToPlotSpectrum(const SpectrumResult& r) {
  PlotSpectrum p;
  p.title = r.title;
  p.fieldAxis = r.fieldAxis;
  p.correlationAxis = r.correlationAxis;
  // Every point is tagged with one group: the group used when there was exactly one, otherwise 0.
  const std::uint8_t group = r.groups.size() == 1 ? static_cast<std::uint8_t>(r.groups.front()) : 0;
  for (std::size_t j = 0; j < r.x.size(); ++j) {
    p.series.x.push_back(static_cast<float>(r.x[j]));
    p.series.y.push_back(static_cast<float>(r.y[j]));
    p.series.err.push_back(static_cast<float>(r.err[j]));
    p.series.group.push_back(group);
  }
  return p;
}

std::optional<std::pair<double, double>> PhaseRangeMHz(const FFTSettings& s,
                                                       const PlotState& plot) {
  // For field types the plot's x range is in gauss, so it is scaled by `kMuonGyromagnetic` into
  // MHz.
  const double toMHz = IsFieldType(s.type) ? kMuonGyromagnetic : 1.0;
  // A set plot x range takes precedence over the shift range.
  if (plot.xRange) return std::make_pair(plot.xRange->from * toMHz, plot.xRange->to * toMHz);
  if (s.plotRangeFromShift) {
    const double f = s.correlationFrequencyMHz();
    // The centre is `correlationFrequencyMHz()` in both cases; only the shifts of field types need
    // converting from gauss.
    if (IsFieldType(s.type))
      return std::make_pair(f - s.negShiftG * kMuonGyromagnetic,
                            f + s.posShiftG * kMuonGyromagnetic);
    return std::make_pair(f - s.negShiftMHz, f + s.posShiftMHz);
  }
  return std::nullopt;
}

std::optional<std::pair<double, double>> ShiftPlotRange(const FFTSettings& s) {
  if (!s.plotRangeFromShift || IsCorrelationType(s.type)) return std::nullopt;
  const bool field = IsFieldType(s.type);
  const double centre = field ? s.correlationFieldG : s.correlationFrequencyMHz();
  const double lower = centre - (field ? s.negShiftG : s.negShiftMHz);
  const double upper = centre + (field ? s.posShiftG : s.posShiftMHz);
  // With centre 10, negative shift 15 and positive shift 3, lower is -5, clamped to 0, giving (0,
  // 13). A positive shift of -12 gives upper -2, which is not above 0, so the range is unset.
  if (!(upper > std::max(lower, 0.0))) return std::nullopt;
  return std::make_pair(std::max(lower, 0.0), upper);
}

PlotSpectrumSource MakePlotSpectrumSource(SpectrumState& state, RunStore& runs, GroupingState& gs,
                                          const PlotState& plot, SpectrumReports reports) {
  // `state`, `runs`, `gs` and `plot` are captured by reference and must outlive the returned
  // source; `reports` is copied.
  return [&state, &runs, &gs, &plot, reports](int group) -> std::optional<PlotSpectrum> {
    SpectrumSource src;
    src.grouping = &gs;
    src.run = &runs.CurrentRun;
    src.rawBinUs = BinWidthUs(runs);
    src.rawBinPs = src.rawBinUs * 1e6;
    src.lifetimeNs = plot.settings.Lifetime;
    src.forwardBackward = group == 0;
    src.group = group;
    src.events = static_cast<double>(gs.events.raw);
    src.phaseRangeMHz = PhaseRangeMHz(state.settings, plot);
    src.status = reports.status;
    src.diamagneticFit = FitDiamagneticLine;
    try {
      SpectrumResult r = ComputeSpectrum(state.settings, state.phases, runs, src);
      if (reports.message)
        for (const std::string& m : r.messages) reports.message(m);
      PlotSpectrum p = ToPlotSpectrum(r);
      // The range comes from the current settings, not from the computed result.
      p.plotRange = ShiftPlotRange(state.settings);
      // Moved only after `ToPlotSpectrum` has copied the series out of `r`.
      state.last = std::move(r);
      state.error.clear();
      return p;
    } catch (const PeltaError& e) {
      state.last.reset();
      state.error = e.what();
      PlotSpectrum p;
      p.title = "No spectrum: " + state.error;
      p.fieldAxis = IsFieldType(state.settings.type);
      return p;
    }
  };
}

}  // namespace pelta
