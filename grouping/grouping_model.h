#pragma once
// Editing the grouping: defaults, the default grouping, run changes, the group table text,
// detector exclusion, grouping files with their ".exclude" companions, "detector.map",
// time zeros and good range, alpha estimation, and the KEK and CHRONUS options.
#include <string>
#include <vector>

#include "core/dialogs.h"
#include "core/run_record.h"
#include "grouping/grouping_state.h"

namespace pelta {

// Start-up state of the grouping and its working tables.
void ResetGrouping(GroupingState& gs);

// n groups of nhist div n consecutive histograms each; fills the histogram-to-group map.
void DefaultGrouping(groupingblock& b, int n);
void RebuildHistToGroup(GroupingState& gs);
std::string DefaultGroupName(int g);  // "Hist" + group number in two characters

// Adjusts the grouping to a run with `runHistograms` histograms; true when it changed
// (the window is then shown).
bool AdaptToRun(GroupingState& gs, int runHistograms);
// The same rule on the record alone (the histogram-to-group map is not touched).
bool AdaptBlockToRun(groupingblock& b, int runHistograms);

// Group counts offered for a run of H histograms (only divisors of H for pulsed sources).
std::vector<int> GroupCountChoices(int H, bool pulsedSource);
void ChooseGroupCount(GroupingState& gs, int n, int runHistograms);

// The group table as edited in the table window, and reading it back. A failed read
// leaves the grouping unchanged.
std::string GroupTableText(const groupingblock& b);
void ApplyGroupTableText(GroupingState& gs, const std::string& text);
std::vector<std::string> GroupListItems(const groupingblock& b);  // "Group: %s"

// Detector exclusion: numbers separated by any non-digit, "a-b" ranges in either order,
// numbers outside 1..1280 ignored.
BoundedArray<bool, 1, kMaxDetectors> ParseExclusionText(const std::string& text);
void RebuildExclusion(GroupingState& gs);  // from excludeText when the box is ticked
std::string InstrumentName(const infoblock& info);
void LoadExcludeFile(GroupingState& gs, const std::string& path, const infoblock& run,
                     bool tableWindowVisible);
void SaveExcludeFile(const GroupingState& gs, const std::string& path, const infoblock& run);
std::string ExcludeFileName(const std::string& groupingFile);  // same name, ".exclude"

// "detector.map" in the grouping folder: one detector per line, "F" forward, "B" backward.
void LoadDetectorMap(GroupingState& gs, const std::string& folder);

// Detectors summed into one histogram, from the detector-mapping choice.
std::uint8_t ComputeDetPerHist(const GroupingState& gs, bool emu);

// Grouping files. LoadGroupingFile reads by file size and runs the steps after loading;
// the grouping in memory is unchanged when the file cannot be read or is invalid.
// Returns false when the size matches no layout (the name is still taken).
bool LoadGroupingFile(GroupingState& gs, const std::string& path, const infoblock& run,
                      const std::string& groupingFolder, bool tableWindowVisible = false);
// The "Load" button: asks before reverting a modified grouping to the file already loaded.
// Returns true when a file was read.
bool OpenGroupingFile(GroupingState& gs, const std::string& path, const infoblock& run,
                      const std::string& groupingFolder, Dialogs& dialogs,
                      bool tableWindowVisible = false);
void SaveGroupingFile(GroupingState& gs, const std::string& path, const infoblock& run);

// Time zeros and good range from the run file, "All Same T0"; on a bad value nothing
// changes and a RangeError tells why.
void ApplyTimeZeroRules(GroupingState& gs, const infoblock& run);
// "Search for T0": the peak of each group's summed histogram (needs GroupSums).
void SearchForT0(GroupingState& gs);

// Change handlers shared by the window and scripts.
void SetCommonT0(GroupingState& gs, std::int32_t t0);
void SetHistogramT0(GroupingState& gs, int h, std::int32_t t0);

// Alpha estimate from the forward and backward groups of the current data set.
double AlphaFigureOfMerit(const GroupingState& gs, double a);
float EstimateAlpha(GroupingState& gs);

// KEK port: sets the run's bin width (ps) and the port flags.
void SetKekPort(GroupingState& gs, bool pionPort, RunStore& runs);
// CHRONUS "TFx8w" after the run was reloaded: 8 groups, or 32 single-histogram groups.
void ApplyChronusTF(GroupingState& gs, bool on, infoblock& run);

// File helpers.
Bytes LoadFileBytes(const std::string& path);
void SaveTextFile(const std::string& path, const std::string& text);
bool RegularFileExists(const std::string& path);

}  // namespace pelta
