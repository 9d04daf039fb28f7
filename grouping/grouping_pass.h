#pragma once
// The grouping pass: from the run's histograms to the grouped, corrected and binned data
// set; and the series derived from it (forward/backward asymmetry, single groups), the
// event counts and the main window's Events line.
#include <optional>
#include <string>

#include "core/run_record.h"
#include "grouping/grouping_state.h"

namespace pelta {

struct RegroupResult {
  bool ran = false;               // false for a field scan
  bool groupingAdjusted = false;  // the grouping was fitted to the run: show the window
};

// Rebuilds gs.GroupedData from runs.CurrentRun. `fitRangeEnd`, when given, is lowered to
// the last point's centre. Range and overflow errors stop the pass.
RegroupResult Regroup(GroupingState& gs, RunStore& runs, float* fitRangeEnd = nullptr);

// Raw histogram summed over each group's members, bins 1..lenhis; also counts the events.
void GroupSums(GroupingState& gs, const PeltaRun& run);

// Raw bin width of the current run in µs.
double BinWidthUs(const RunStore& runs);

struct AsymPoint {
  double A = 0;  // fraction, not percent
  double sigma = 0;
};
AsymPoint FBAsymmetry(const GroupingState& gs, const PeltaRun& run, long k);
// The point count after the zero-count cut of the asymmetry (also stored in npts).
long ApplyAsymmetryCut(GroupingState& gs);

// Rotating reference frame of the plot.
struct RotatingFrame {
  bool on = false;
  double omega = 0;  // rad/µs
  double phase = 0;  // rad
};
void FBAsymmetrySeries(GroupingState& gs, const PeltaRun& run, const RotatingFrame& rrf,
                       SeriesData& out);

enum GroupPlotMode { gpRaw, gpLog, gpAsym };
struct GroupFit {
  double N0 = 0;  // fitted N0 of the group, 0 when none
  double BG = 0;
};
void GroupSeries(const GroupingState& gs, int g, GroupPlotMode mode, double lifetimeNs,
                 const RotatingFrame& rrf, const GroupFit& fit, SeriesData& out);

// Weight of the run's frames in the event counts: the red or the green frame fraction, or
// their sum when the two states are combined; 1 for a run of one state.
double FrameDisplayWeight(const RedGreenSettings& rg, bool redGreenRun);

// Event texts.
std::string MegaEvents(double events);  // "%5.1f" / "%5.2f" / "%8.6f" of millions, trimmed
std::string EventsLine(const GroupingState& gs, double degradeFactor = 0);
std::string EventsPerFrameText(const GroupingState& gs);
std::string EventsPerDetectorFrameText(const GroupingState& gs);
// "green minus red", "red", "green", "green plus red": what a red/green run's data show.
std::string RedGreenViewName(RGView view);

// What the two figures mean, and why one reads "###", for their tooltips.
std::string EventsPerFrameHint(const GroupingState& gs);
std::string EventsPerDetectorFrameHint(const GroupingState& gs);

}  // namespace pelta
