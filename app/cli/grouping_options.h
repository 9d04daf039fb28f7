#pragma once
// The grouping options that pelta-cli commands working on grouped data share: which run,
// which grouping, dead times, binning and groups; and the step that loads and groups the run.
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "cli_support.h"
#include "grouping/grouping_state.h"

namespace pelta {
struct Workspace;
class GroupingLoadHooks;
}

namespace pelta::cli {

extern const char* const kGroupingUsage;

struct GroupingOptions {
  std::string file, grouping, deadtime, groups;
  std::optional<int> bunch, forward, backward;
  std::optional<std::pair<double, double>> variable;
  std::optional<double> consterr, alpha;
  int binnings = 0;  // how many of --bunch, --variable, --consterr were given
  // Time zero (raw bin) for every histogram, and for single histograms (histogram, bin).
  std::optional<int> t0All;
  std::vector<std::pair<int, int>> t0Histogram;
  std::optional<int> goodOffset, lastGood;      // raw bins
  std::optional<std::pair<int, int>> bgRegion;  // raw bins, every group
  std::vector<double> bgManual;                 // counts per raw bin: one, or per histogram
  bool fileDeadTimes = false;                   // dead times of the run (or its folder)
  std::string mapping;                          // item of the detector-mapping choice
  std::string periods;                          // "R G I ...": roles of the run's periods
  std::optional<RGView> redGreen;               // which red/green data a red/green run shows
  // Without --grouping the run folder's default.mgp is used, as the program offers it;
  // --no-default-grouping refuses it.
  bool noDefaultGrouping = false;
};

// The grouping file a command takes for `runFile` when none is named: "default.mgp" in the
// run file's folder, or empty when there is none.
std::string RunFolderGrouping(const std::string& runFile);

// The help text of the grouping options, one option a line.
extern const char* const kGroupingHelp;

// A number or an integer typed on the command line (ConvertError otherwise).
double NumberArgument(const std::string& text);
int IntegerArgument(const std::string& text);

// The grouping's table text ("Group1 : 1 2 3 4", a line a group) of a --groups list such as
// "1-4 5-8" or "1,3 2,4-6": one blank-separated item per group, each a comma list of histograms
// and ranges. A histogram outside 1..histograms is a RangeError, a malformed number a
// ConvertError.
std::string GroupTableText(const std::string& groupList, int histograms);

// Consumes the grouping option at args[i] with its values, advancing i; false when args[i]
// is not a grouping option. A missing or malformed value is a ConvertError.
bool ParseGroupingOption(const Args& args, std::size_t& i, GroupingOptions& o);

// What is wrong with a complete set of options, or empty.
std::string CheckGroupingOptions(const GroupingOptions& o);

// An argument of `command` that is none of its options: the run file the first time; an
// unknown option (with the usage line) or a second run file is written to err and gives false.
bool TakeRunFileArgument(const std::string& command, const std::string& usage,
                         const std::string& arg, GroupingOptions& o, std::ostream& err);

// After the arguments: false, with its message on err, when the grouping options disagree.
bool GroupingOptionsAgree(const std::string& command, const GroupingOptions& o, std::ostream& err);

// The steps of LoadAndGroup, for commands that load the runs themselves (one after another):
// PrepareGrouping before the first load reads the grouping file (the named one, or else the
// default.mgp of `runFile`'s folder, said on err) and presets the mapping choice and the
// dead-time mode. It gives the grouping file taken ("" for none), or nullopt after its message
// on err. ApplyGroupingOptions, after each load, applies the rest of the options to the run in
// memory (groups, dead-time file, time zeros, background, binning, alpha, red/green periods);
// `notes` (may be null) takes what the run's labels suggest. What does not fit the run is a
// PeltaError with a plain text.
std::optional<std::string> PrepareGrouping(const GroupingOptions& o, const std::string& runFile,
                                           Workspace& ws, std::ostream& err,
                                           const std::string& command);
void ApplyGroupingOptions(const GroupingOptions& o, bool groupingFile, Workspace& ws,
                          const GroupingLoadHooks& hooks, std::ostream* notes,
                          const std::string& command);

// Loads o.file into the workspace (whose Tempdir is set) and groups it as the options say.
// On failure the message is written to err (prefixed with "pelta-cli COMMAND: " where it is
// the command's own) and false is returned.
bool LoadAndGroup(const GroupingOptions& o, Workspace& ws, std::ostream& err,
                  const std::string& command);

// A fresh workspace whose copies go to `temp`, with o.file loaded and grouped (LoadAndGroup);
// null, after the message on err, when `temp` could not be made or loading failed.
std::unique_ptr<Workspace> LoadGroupedRun(const GroupingOptions& o, const PrivateTempFolder& temp,
                                          std::ostream& err, const std::string& command);

}  // namespace pelta::cli
