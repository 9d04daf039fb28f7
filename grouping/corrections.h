#pragma once
// Histogram corrections: detector dead time (per raw count) and a flat background per
// group, plus the dead-time files "dt*.dat".
#include <optional>
#include <string>

#include "core/constants.h"
#include "core/dialogs.h"
#include "core/safe_math.h"
#include "core/run_record.h"
#include "grouping/grouping_state.h"

namespace pelta {

constexpr float kDeadTimeLimitNs = 500;  // larger dead times switch the correction off

// What one raw count's dead-time correction depends on, fixed for a whole pass.
struct DeadTimeContext {
  bool off = true;          // "Off" selected
  bool kek = false;         // the KEK method
  double kekFrames = 0;     // F of the KEK method
  double X = 1;             // exposure of one raw bin, seconds
  bool polynomial = false;  // "Model" with "Polynom."
  double DT0 = 0, C2 = 0, C3 = 0, C4 = 0;
};

// Exposure X = F·Δt·1e-6 s for the pulsed instruments, the KEK frame count for KEK, else 1 s.
double ExposureSeconds(const infoblock& run, double binWidthUs, double kekFrames);
DeadTimeContext MakeDeadTimeContext(const GroupingState& gs, const infoblock& run,
                                    double binWidthUs);

// Corrected count of N raw counts in one bin with dead time tau (ns). Where the correction
// is undefined (r·tau ≥ 1, a polynomial bracket ≥ 1, N ≥ F for KEK) N is returned.
float CorrectDeadTime(double N, int detperhist, double tau, const DeadTimeContext& c);
float CorrectDeadTimeRG(double N, int detperhist, double tau, double fraction,
                        const DeadTimeContext& c);

// Dead-time files.
void SaveDeadTimes(const GroupingState& gs, const std::string& path, const std::string& runName);
// Reads "dt*.dat"; returns the calibration run's name. The table is unchanged on error:
// another histogram count raises FormatError("Incorrect number of histograms").
std::string LoadDeadTimes(GroupingState& gs, const std::string& path, int runHistograms);
// The calibration run number in a run name (its last group of digits), 0 when none.
std::int32_t RunNumberInName(const std::string& name);

// Dead-time mode changes.
void SetDeadTimeMode(GroupingState& gs, DeadTimeMode dtmode);
void SetManualDeadTime(GroupingState& gs, double ns);  // every histogram and DT0
// "Auto Estimate" and "Cal": two-parameter fits of the early decay (need a run loaded).
// The estimate needs a pulsed source (a known exposure per frame), counts in every bin of
// the fit and a fitted value that the rates determine (above 0, within the 500 ns limit);
// otherwise the dead times are left as they were, estimateProblem says why, and the
// previous estimate is returned.
double EstimateDeadTime(GroupingState& gs, const PeltaRun& run, double binWidthUs);
// What the window shows beside the mode buttons: "= %5.2f ns", the reason, or nothing.
std::string DeadTimeEstimateText(const GroupingState& gs);
void CalibrateDeadTimes(GroupingState& gs, const PeltaRun& run, double binWidthUs);
// Double-click presets of the polynomial coefficients.
constexpr double kPresetC2 = 1.5, kPresetC3 = 2.6666666666666665, kPresetC4 = 5.208333333333333;

// Background.
double GroupBackground(const GroupingState& gs, const PeltaRun& run, int g, double binWidthUs);
double AutoBackground(const GroupingState& gs, int g);
double RegionBackground(const GroupingState& gs, const PeltaRun& run, int g, double binWidthUs);
double ManualBackground(const GroupingState& gs, int g);
// The "BG" field shows and takes counts per raw bin.
std::string ManualBackgroundText(const GroupingState& gs, double binWidthUs);
void SetManualBackground(GroupingState& gs, double countsPerBin, double binWidthUs);
// "File" background: allocates the background run record, and unticks the other three.
void SetFileBackground(GroupingState& gs, bool on);
std::string FileBackgroundCaption(const GroupingState& gs);
// ρ of the background-run correction, 0 when it does not apply.
double BackgroundRunRatio(const GroupingState& gs, const infoblock& current);

}  // namespace pelta
