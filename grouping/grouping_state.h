#pragma once
// The grouping as the program holds it: the saved record plus the working tables beside
// it, the grouped data set, the displayed series and the regroup-needed mark.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/bounded_array.h"
#include "core/run_record.h"
#include "grouping/grouped_data.h"
#include "grouping/groupingblock.h"
#include "readers/detector_mapping.h"

namespace pelta {

constexpr int kMaxDetectors = 1280;
constexpr int kMaxDetectorMapLines = 640;
constexpr int kHistToGroupSize = 32;

// How the two states of a red/green run are combined into N and C.
enum RGView { rgRed, rgGreen, rgGminusR, rgGplusR };
// Assignment of a period to the red or green data set.
enum PeriodRole { prIgnore = 0, prRed = 1, prGreen = 2 };

struct RedGreenSettings {
  RGView view = rgGminusR;
  // A difference or sum needs both sets: while the mapping leaves one of them without a
  // period, the pass shows the other alone (view) and keeps the choice here to return to.
  bool viewNarrowed = false;
  RGView chosenView = rgGminusR;
  // Period mapping: active once the mapping window has assigned the periods.
  bool periodMappingActive = false;
  BoundedArray<PeriodRole, 1, kMaxPeriods> periodRole{};
  // Frame fractions of the red and green sets; 0 until the mapping was first computed,
  // which leaves red and green counts without dead-time correction.
  double redFraction = 0;
  double greenFraction = 0;
  // The defaults (first data period red, second green) are given once; later runs keep the
  // user's choices.
  bool redDefaultGiven = false;
  bool greenDefaultGiven = false;
  // Frames of the last mapping: all data periods, and those mapped onto red and green.
  std::int64_t totalDataFrames = 0;
  std::int64_t redFrames = 0;
  std::int64_t greenFrames = 0;
};

// Negative-muon subtraction amounts per raw bin and point (filled by that analysis).
enum NegMuFitGrouping { nfForwardBackward, nfForwardOnly, nfBackwardOnly };
struct NegMuSubtraction {
  bool on = false;
  NegMuFitGrouping grouping = nfForwardBackward;
  std::vector<float> aF, aB;  // index k - 1
};

// Event totals of the last pass.
struct EventCounts {
  BoundedArray<std::int64_t, 1, kMaxHist> histTotal{};
  BoundedArray<std::int64_t, 1, kMaxHist> histGood{};
  std::int64_t grouped = 0;  // good-range events of every grouped histogram
  std::int64_t raw = 0;      // all events of histograms 1..numhis
  double frames = 0;
};

// The per-histogram working tables beside the block; not saved in the grouping file.
struct GroupingTables {
  BoundedArray<std::int32_t, 1, kMaxHist> histt0{};
  BoundedArray<float, 1, kMaxHist> deadtime{};  // ns; above 500 the histogram is not corrected
  std::uint8_t detperhist = 1;
  BoundedArray<bool, 1, kMaxDetectors> exclude{};
  bool excludeEnabled = false;  // "Exclude detectors listed here:"
  std::string excludeText;
  std::vector<std::uint8_t> detectormap;  // one entry per line: 1 forward, 2 backward, 0 neither
  bool detectorMapPresent = false;
  BoundedArray<std::uint8_t, 1, kHistToGroupSize> histToGroup{};
};

// What the Grouping window and its companions show and choose.
struct GroupingView {
  int selhist = 1;
  int seldt = 1;
  // Detector mapping choice as the Grouping window shows it; the readers apply it.
  DetectorMappingChoice mapping;
  bool tfx8w = false;  // CHRONUS transverse-field option
  bool multiRunWindowOpen = false;
  std::array<SeriesData, kMaxOverlays + 1> PlotSeries;  // 0 is the current plot
};

// Set by the run loader on every load.
struct LoadedRunFacts {
  bool pulsedSource = false;
  bool kekControls = false;  // KEK-only controls shown
  double kekFrames = 0;      // the loader's running KEK frame total
  double coaddFrames = 0;    // frames summed over co-added runs; 0: the run's framestotal
  bool fieldScan = false;    // the current run is an ALC field scan
  BoundedArray<std::string, 1, kMaxHist> histNames{};
  // Instrument and histogram count of the previous load, and what the Grouping window says
  // about the grouping a run of another instrument or size got; `announceGrouping` asks the
  // next regrouping to show the window.
  std::string lastInstrument;
  int lastHistograms = 0;
  std::string groupingNote;
  bool announceGrouping = false;
};

// Choices and intermediate results of the histogram corrections that are not saved.
struct CorrectionState {
  bool kekDeadTimeMethod = false;  // the "KEK" dead-time method
  double estimatedDeadTime = 0;    // ns, last "Auto Estimate" result
  bool estimateShown = false;
  std::string estimateProblem;  // why "Auto Estimate" gave no value; empty when it did
  bool bgFileOn = false;        // "File" background correction
  std::int32_t bgRunNumber = 41000;
  // The background run, in a run store of its own; present only while "File" is on.
  std::unique_ptr<RunStore> bgRun;
  bool bgRunLoaded = false;
  RedGreenSettings rg;
  NegMuSubtraction negmu;
  std::vector<float> backgroundAsymmetry;  // per point, percent; empty when off
};

// What the grouping pass builds.
struct GroupingResults {
  pelta::GroupedData GroupedData;
  EventCounts events;
  bool regroupNeeded = true;
};

// The one grouping of the process: the saved record and its file, and beside them the parts
// that are never saved. The parts are bases so that every field keeps its plain name.
struct GroupingState : GroupingTables,
                       GroupingView,
                       LoadedRunFacts,
                       CorrectionState,
                       GroupingResults {
  groupingblock block;   // saved: the grouping file is this record
  std::string fileName;  // grouping file last loaded or saved
  bool modified = false;
  // The alpha the fit parameters last took from this grouping. A grouping file, "Estimate"
  // or a typed value that changes block.Alpha is handed to the fit once; a fitted alpha of
  // the forward-and-backward mode stands until the grouping's alpha changes again.
  float alphaGivenToFit = 1.0f;

  GroupingState();
};

// Marks the grouping edited: modified, and the data set to be rebuilt.
inline void MarkEdited(GroupingState& gs) {
  gs.modified = true;
  gs.regroupNeeded = true;
}

}  // namespace pelta
