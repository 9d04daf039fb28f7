#pragma once
// What the maximum-entropy windows, the phase table, the moments window and the plot share
// without Qt: the engine with its window settings, the mode switches, the exchange of phases
// with the Fourier phase table, the text of the phase and dead-time editors, the moments of
// the spectrum, the series the plot draws and the files a run leaves behind.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "grouping/groupingblock.h"
#include "plot/plot_data.h"
#include "spectra/fft_settings.h"
#include "spectra/maxent.h"
#include "spectra/moments.h"

namespace pelta {

struct Workspace;

struct MomentsState {
  MomentSettings settings;
  MomentAverages averages;
  std::optional<MomentResult> last;  // of the spectrum computed last
  long averagedSpectrum = 0;         // serial of the last spectrum taken into the averages
};

struct MaxentState {
  MaxentSettings settings;
  MomentsState moments;
  long spectrumSerial = 0;  // increases with every run that leaves a spectrum
  bool running = false;     // the engine is busy on its worker: only it may touch the engine
  // The fitted time-domain curve of each group (counts per raw bin at the data's points),
  // copied from the engine after a run for the "Time" display.
  std::map<int, std::vector<double>> curves;
  // The spectrum the plot draws (nullopt: none, or the "Time" display); during a run the
  // spectrum of the last complete cycle.
  std::optional<PlotSpectrum> shown;
  // The data the engine's last run read: its spectrum and curves are drawn over these only.
  PlotDataStamp madeFor;
  // The engine is made on first use: its working arrays are large.
  MaxentEngine& engine();
  const MaxentEngine* engineIfMade() const { return engine_.get(); }
  // A run takes the engine to its worker (made first when there is none) and hands it back
  // when it ends; meanwhile engineIfMade() is null and `running` is set.
  std::unique_ptr<MaxentEngine> lendEngine() {
    engine();
    return std::move(engine_);
  }
  void returnEngine(std::unique_ptr<MaxentEngine> e) { engine_ = std::move(e); }

private:
  std::unique_ptr<MaxentEngine> engine_;
};

// ---- settings the window fills in -----------------------------------------------------

// "Raw Histogram Points to Use" left empty is filled with lastgood − firstgood.
void FillPointsUsed(MaxentSettings& s, const groupingblock& block);
// "ZF Mode" is offered only for a grouping of exactly two groups.
bool ZfModeAllowed(const groupingblock& block);
// "ZF Mode": phases are not fitted and start at 0 and 180 degrees, time zeros are used.
void ChooseZfMode(MaxentState& m);
// "TF Mode": the "Spectrum less BG" display goes with ZF mode only.
void ChooseTfMode(MaxentState& m);

// Sizes and window of the current settings for the current data (the "auto window:" is
// centred on the Fourier window's correlation field).
MaxentWindow MaxentWindowFor(MaxentState& m, const Workspace& ws);
// The engine's inputs from the workspace. The regroup is left to the caller.
MaxentSource MaxentSourceFor(Workspace& ws);

// ---- phases and dead times -------------------------------------------------------------

// The phase table of the Fourier transform: one line "%15s %8.3f" (group name, phase in
// degrees) for each group 1..ngroups.
std::string PhaseTableText(const groupingblock& block, const PhaseTable& phases);
// The edited text back into the table: line g gives the phase of group g as the last
// number on it. A line without a readable number (or a missing line) leaves its group alone.
void ReadPhaseTableText(const std::string& text, int ngroups, PhaseTable& phases);
// "Get from Maxent": the engine's phases of groups 1..ngroups into the table.
void CopyMaxentPhasesToTable(MaxentState& m, int ngroups, PhaseTable& phases);
// "Send to Maxent": the table into the engine's phases, which are then held.
void SendTableToMaxent(const PhaseTable& phases, int ngroups, MaxentState& m);

// The editors of the engine's phases ("%2d : %8.3f ") and dead times ("%2d : %9.7f "):
// one line per group, values[0] being group 1.
constexpr const char* kPhaseEditorFormat = "%2d : %8.3f ";
constexpr const char* kDeadTimeEditorFormat = "%2d : %9.7f ";
std::string ValueEditorText(const std::vector<double>& values, const char* format);
// "Done": line g sets values[g-1] to the first blank-delimited token after the line's first
// ":". A line with no ":" or no number there leaves its value alone; lines beyond the
// values are ignored.
void ReadValueEditorText(const std::string& text, std::vector<double>& values);
// The engine's phases or dead times of groups 1..ngroups, and back.
std::vector<double> MaxentPhases(MaxentState& m, int ngroups);
std::vector<double> MaxentDeadtimes(MaxentState& m, int ngroups);
// "Edit Phases" ... "Done": the phases are held for the next fresh run.
void SetMaxentPhases(MaxentState& m, const std::vector<double>& phases);
void SetMaxentDeadtimes(MaxentState& m, const std::vector<double>& deadtimesUs);

// ---- results ---------------------------------------------------------------------------

// What the plot draws for the window's plot domain: the spectrum, the spectrum less the slow
// background, or the muonium correlation; nullopt when there is no spectrum or the domain is
// "Time". Titled "Maxent Spectrum".
std::optional<PlotSpectrum> MaxentPlotSpectrum(const MaxentEngine& e, const MaxentSettings& s,
                                               double correlationFieldG);
// "Time": the engine's fitted curve of a group at time t (µs), in counts per raw bin, or
// decay corrected (times exp(t/τμ)) for the decay-corrected display; nullopt without one.
std::optional<double> MaxentTimeCurve(const MaxentState& m, const GroupingState& gs, int group,
                                      double t, bool decayCorrected);

// The engine's fitted curves into m.curves and the spectrum to draw into m.shown, after a
// run or a change of what the plot shows.
void RefreshMaxentDisplay(MaxentState& m, double correlationFieldG);

// The moments of the current spectrum (positions in gauss in field mode, values less the
// displayed offset) into m.moments.last; a spectrum not averaged yet joins the running
// averages. False when there is no spectrum.
bool UpdateMoments(MaxentState& m);

// ---- files -----------------------------------------------------------------------------

// The analysis folder plus the run file's name with the extension ("mlog", "max").
std::string MaxentFileName(const std::string& analysisDir, const std::string& runFile,
                           const std::string& extension);
// The log as it stands, one line each, written through a temporary file and a rename.
void WriteMaxentLog(const std::string& path, const std::vector<std::string>& lines);
// The spectrum of the displayed series as columns under a "!" header naming the units.
void WriteMaxentSpectrum(const std::string& path, const PlotSpectrum& spectrum, bool fieldMode);

}  // namespace pelta
