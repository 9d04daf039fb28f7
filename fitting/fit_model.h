#pragma once
// Rules of the fit parameter set that the analysis window applies: parameter names, the
// collect step (flags, link leaders, vector to record), dependent amplitudes and
// asymmetries, the dependent-amplitude choice and the fit-mode choice. No controls here:
// the window reads its edits into FitState.ParamValue and its fix boxes into the record
// and FitState.Fix, then calls these.
#include <span>
#include <string>
#include <vector>

#include "fitting/fit_parameters.h"

namespace pelta {

// The modes that fit counts of groups rather than the asymmetry, and those of one group.
inline bool IsCountFit(Fitgrp mode) { return mode != fgFBAsym; }
inline bool IsSingleGroupFit(Fitgrp mode) {
  return mode == fgSelected || mode == fgForward || mode == fgBackward;
}

// ---- names --------------------------------------------------------------------------

// Names of entries 1..206 for the functions each component has chosen (entries 5..46
// follow the chosen oscillation and relaxation functions and the fractions switch).
void SetParamNames(FitState& state);
// Names of the negative-muon entries 207..228.
void SetNegativeMuonParamNames(ParamNames& names);

// ---- record and vector --------------------------------------------------------------

// Record to vector (what a redraw writes into the edits and ParamValue).
void RecordToParams(const Tfitpar& fitpar, ParamVector& values, int groupCount);
// Vector to record, after giving every linked component parameter its leader's value.
void ParamsToRecord(FitState& state, int groupCount);

// Varied and fixed flags of every entry from the record's and the window's fix boxes and
// what is active in the current mode.
void SetParamFlags(FitState& state, int groupCount);
// Chooses the leader of each link group (the last varied member, else the first member),
// copies the leader's value to the members and clears the members' flags.
void ResolveLinkLeaders(FitState& state);
// The collect step run before every fit, plot and table operation: names, flags, link
// leaders, vector to record, and the entry points of the chosen library functions.
void Collect(FitState& state, int groupCount);

// Number of varied parameters.
int VariedCount(const FitState& state);

// ---- dependent amplitudes and asymmetries --------------------------------------------

struct ResolvedAmplitudes {
  int ncomp = 0;                 // selected components among the first NCompMax
  double aRelaxing = 0.0;        // a-relaxing after the "Total" rule
  double arel = 0.0;             // relaxing asymmetry shared by the components
  double baseline = 0.0;         // amplitude of the baseline term
  ComponentArray<double> amp{};  // amplitude of each component (0 when not selected)
};
// Amplitudes the model uses for the parameter vector `p` (entries 0..228).
ResolvedAmplitudes ResolveAmplitudes(const Tfitpar& fitpar, const TFitFunctionOptions& options,
                                     std::span<const double> p);

// Writes the dependent values into the record, as a redraw does.
void RewriteDependentValues(FitState& state);

// The "Dependent Amplitude" items: "C1" .. "Cn", and "Total" unless a-relaxing is the
// dependent asymmetry.
std::vector<std::string> DependentAmplitudeItems(int nCompMax, DepParam dparam);
// A valid choice for `index`: "Total" falls back to C1 while a-relaxing is dependent, an
// unselected component moves on to the next index (modulo the item count). Also sets
// the record's Dep flags.
void SetDependentIndex(FitState& state, int index);
// "Use fractions" is offered only with more than one component and a-relaxing not dependent.
bool FractionsAvailable(const FitState& state);
void SetDependentAsymmetry(FitState& state, DepParam dparam);
// Raises or lowers the number of component columns (3..6), keeping the dependent choice.
void SetComponentColumns(FitState& state, int nCompMax);
// Switches component k on or off (off also sets its amplitude to 0).
void SetComponentSelected(FitState& state, int k, bool on);

// ---- fit mode -----------------------------------------------------------------------

// What the fit-mode rules need to know of the grouping.
struct GroupingSummary {
  int groupCount = 2;
  double alpha = 1.0;
  int forwardGroup = 1;
  int backwardGroup = 2;
};

enum PlotViewChoice { pvFBAsym, pvFBOverlay, pvAllGroups, pvSelectedGroup };

// What the window shows after a fit-mode choice.
struct FitModeView {
  Fitgrp mode = fgFBAsym;
  bool showAlphaN0BG = false;  // "Alpha, N0 && BG" (fgFB)
  bool showN0BG = false;       // "N0 && BG" (single-group modes)
  bool showGroupBox = false;   // per-group box (fgAll)
  bool showSetBG = false;      // "Set BG" / "Unset BG"
  bool countLossEnabled = false;
  PlotViewChoice plot = pvFBAsym;
  int plotSelectedGroup = 0;  // group the plot selects (0 = unchanged)
};

// Applies the choice of mode `requested` (0..5), reached by stepping `direction` (+1 up,
// -1 down, 0 chosen directly), to the state. Throws RangeError for the all-groups mode
// with a grouping of more than 38 groups (the vector holds 38).
FitModeView ChooseFitMode(FitState& state, int requested, int direction,
                          const GroupingSummary& grouping);

// The "Group to Fit" text of a mode ("Sel Grp (3)").
std::string FitModeLabel(Fitgrp mode, int gnum);

// Refuses an all-groups fit of more groups than the vector holds.
void CheckAllGroupsLimit(int groupCount);

// ---- display ------------------------------------------------------------------------

// The text an edit of the analysis window shows for parameter `index`: fixed-point,
// right-aligned to the width of its kind ("%7.5f" alpha, "%6.3f" asymmetries and
// baseline, "%8.5f" t0 offset, "%5.2f" DT0, "%6.4f" DT1 and amplitudes, "%6.3f" C2..C4,
// "%7.2f" N0, backgrounds and group values), "%g" for function parameters.
std::string ParamEditText(int index, double value);

// ---- dynamic Kubo-Toyabe step --------------------------------------------------------

// Step (us) of the dynamic Kubo-Toyabe table for fluctuation rate nu and width delta:
// min(0.05/|nu|, 0.05/|delta|), coarsened so that the table up to tmax needs at most
// 4000 steps; 0.1 us when nu = 0.
double DynamicKTStep(double nu, double delta, double tmax);
// The steps of every Kubo-Toyabe component for the parameters `p` (fit start), and the
// twice coarser steps of a plotted curve (a component with nu = 0 keeps its step).
void SetFitKTSteps(Tfitpar& fitpar, std::span<const double> p);
void SetPlotKTSteps(Tfitpar& fitpar, std::span<const double> p);

}  // namespace pelta
