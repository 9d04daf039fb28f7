#pragma once
// The fit run behind the analysis window's "FIT" button, without windows: the points in the
// fit range turned into the observable of the fit mode, the minimiser run on the fit
// function, the results normalised and logged; and the χ button's verdict, "Revert",
// "Set BG" / "Unset BG", "BG etc->Grp" and the two-stage fit.
#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "fitting/asym_fit_function.h"
#include "fitting/fit_log.h"
#include "fitting/fit_parameters.h"
#include "fitting/minimiser.h"
#include "grouping/grouping_state.h"

namespace pelta {

class ThreadPool;

// The points of one fit: time (µs), value, error and second variable (group number in the
// count modes, field in multi-run fits). S is, per point of the count modes, the value over
// the counts it holds (the decay correction over the raw bins merged); empty for an
// asymmetry.
struct FitArrays {
  std::vector<double> X, Y, E, X2, S;
  std::size_t N() const { return Y.size(); }
  bool CountData() const { return !S.empty() && S.size() == Y.size(); }
  FitPoints Points() const {
    return {X, X2, Y, E, 1.0, CountData() ? std::span<const double>(S) : std::span<const double>()};
  }
};

struct PreparedData {
  FitArrays arrays;
  bool truncated = false;  // more than kMaxFitPoints points were in the range
  std::string message;     // "Fitting limited to 262144 points" when truncated
};

// What prepare data reads besides the data set.
struct PrepareOptions {
  bool redGreenRun = false;             // the run has red and green data
  std::span<const double> background;   // per data-set point k-1; empty when off
  std::span<const double> secondValue;  // per data-set point k-1 (multi-run); empty: 0
};

// The used bins of the current data set (TimeFrom <= t <= TimeTo, outside the second range)
// as the mode's observable; alpha is parameter 1 of `values`.
PreparedData PrepareData(const GroupingState& grouping, const Tfitpar& fitpar,
                         std::span<const double> values, const PrepareOptions& options = {});

// The "Fit Status" window's side of a running fit: progress texts, log lines, animated
// redraws. Each is called on the fit's own thread.
struct FitRunCallbacks {
  std::function<void(const std::string&)> progress;
  std::function<void(const std::string&)> log;
  std::function<void(std::span<const double>)> animate;  // parameters after an iteration
};

// One fit request: everything the worker reads.
struct FitRequest {
  FitArrays data;
  FitSettings settings;
  FitLogContext log;            // file name, date and time of the header
  std::string completedTime;    // time written after "Fit completed at "
  int groupCount = 2;           // groups of the grouping (phases normalised, fgAll record)
  CountLossBase countLossBase;  // per-point model without "Changes"
  ThreadPool* pool = nullptr;
};

struct FitRunResult {
  bool success = false;
  bool aborted = false;
  std::string failure;  // the message to show; empty on success and after an abort
  FitOutcome outcome;   // what the minimiser reported
  double chiSquare = 0.0;
  double chiPerDof = 0.0;  // 0 when N - varied < 1
  int points = 0;
  int varied = 0;
  std::vector<std::string> log;  // the whole fit log
};

// The time-domain driver: log header, minimiser (array form, or the point form when
// multi-threading is off or the muons are negative), normalisation, result lines, record
// updated. ParamSaved is set to the starting values first.
FitRunResult RunTimeDomainFit(FitState& state, const FitRequest& request,
                              const FitRunCallbacks& callbacks, const std::atomic<bool>* abort);

// Phases of entries 5..25 whose names contain "Phas" into -180..180; per group of `fgAll`,
// a negative amplitude made positive with 180 added to the phase, the phase into -180..180.
void NormalisePhases(FitState& state, int groupCount);
double WrapPhase(double degrees);
// Parameters of the selected components that the model takes only by their size (a width,
// a field, a fluctuation rate) made positive, unless linked to another parameter; returns the
// names of those changed.
std::vector<std::string> ShowSizesPositive(FitState& state);

// The analysis directory plus the run file's name with the extension ".fit".
std::string FitLogFileName(const std::string& analysisDir, const std::string& runFile);

// ---- the χ button ---------------------------------------------------------------------

enum class FitQuality { kNone, kGood, kPoor, kOverdone, kFailed };

struct ChiVerdict {
  double chiSquare = 0.0;
  int nu = 0;           // N - varied parameters of the last fit
  std::string chiText;  // "= %.5g (%.6g)"; empty when nu = 0 (label unchanged)
  FitQuality quality = FitQuality::kNone;
  std::string qualityText;  // "Quality of fit = good" ...; "Failed to converge"
  double targetLow = 0.0, targetHigh = 0.0;
  std::string targetText;  // "Target %5.3f to %5.3f"
};

// chi-square of the data against the per-point model at the current parameters and its
// verdict with confidence R. With data weights the points with E = 0 are skipped; with
// weights from the model it is Pearson's χ², for a Poisson fit the deviance (count data;
// an asymmetry always takes data weights, as its fit does).
ChiVerdict ChiSquareVerdict(const FitState& state, const FitArrays& data, int lastVaried,
                            bool lastFitSucceeded, double confidence, CountLossBase base = {},
                            FitWeighting weighting = FitWeighting::kData);

// ---- Revert, backgrounds, hand-over to the grouping ------------------------------------

// "Revert": the values from before the last fit, copied into the record.
void Revert(FitState& state, int groupCount);

// The background curve of the forward/backward asymmetry ("Set BG").
struct BackgroundCurve {
  bool on = false;
  ParamVector params{};
  std::vector<double> values;  // per data-set point k-1
};
// The first call remembers the current parameters; every call evaluates the model with the
// remembered ones at every bin of the data set.
void SetBackground(BackgroundCurve& bg, const FitState& state, const GroupedData& data);
void UnsetBackground(BackgroundCurve& bg);

// "BG etc->Grp": fitted count-loss coefficients and backgrounds handed to the grouping;
// the grouping is marked for regrouping. rawBinWidthUs: the run's raw bin width.
void HandBackgroundToGrouping(FitState& state, GroupingState& grouping, double rawBinWidthUs,
                              int groupCount);

// ---- two-stage fit ------------------------------------------------------------------

struct FlagSnapshot {
  bool taken = false;
  ParamFlags varied{}, fixed{};
};
struct TwoStageFit {
  FlagSnapshot first;   // right click on "FIT"
  FlagSnapshot second;  // right click on "Add to Fit table"
  bool active() const { return first.taken && second.taken; }
};
// Toggles a snapshot: on takes the current flags, off drops them. Returns the new state.
bool ToggleSnapshot(FlagSnapshot& snapshot, const FitState& state);

// The fit as the worker runs it: once, or twice with the two snapshots' flags.
FitRunResult RunFit(FitState& state, const FitRequest& request, const TwoStageFit& twoStage,
                    const FitRunCallbacks& callbacks, const std::atomic<bool>* abort);

// ---- what the program keeps between fits ---------------------------------------------

struct FitRunState {
  FitSettings settings;        // "Fit Options"
  BackgroundCurve background;  // "Set BG"
  TwoStageFit twoStage;
  bool lastSucceeded = false;
  std::string lastFailure;
  int lastVaried = 0;  // varied parameters of the last fit
  double chiSquare = 0.0, chiPerDof = 0.0;
  std::vector<double> errors;  // of the last successful fit, per parameter entry 0..228
  double targetLow = 0.0, targetHigh = 0.0;
  std::string logFileName;       // the fit log file of the current run
  std::vector<std::string> log;  // the Fit Log window's text
  std::string status;            // the Fit Log window's status line (the last progress text)
};

// Keeps what a finished fit leaves for the χ label, the fit table and the log window.
void RememberFit(FitRunState& run, const FitRunResult& result);

}  // namespace pelta
