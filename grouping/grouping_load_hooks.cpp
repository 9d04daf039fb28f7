/*
 * Links the run loader to the grouping state. Before reading, fillReaderOptions passes on the
 * grouping's time zeros, offset, mapping and exclusions. After reading, readerResult takes the
 * mapping, labels and dead times the file supplied. afterLoad then offers default groupings,
 * describes the grouping, applies time-zero rules and auto-loads dead-time files, in that order,
 * and marks a regroup. LoadBackgroundRun reads a second run into its own store for the file
 * background.
 */
#include "grouping/grouping_load_hooks.h"

#include <algorithm>
#include <filesystem>

#include "core/format.h"
#include "grouping/corrections.h"
#include "grouping/grouping_model.h"
#include "grouping/run_labels.h"

namespace pelta {

namespace fs = std::filesystem;

void GroupingLoadHooks::fillReaderOptions(ReaderOptions& options) {
  const auto& b = gs_.block;
  options.kekPionPort = b.kekpiport;
  for (long h = 1; h <= kMaxHist; ++h)
    options.groupingT0[h] = static_cast<std::uint32_t>(std::max(gs_.histt0[h], 0));
  options.goodOffset = b.goodoffset;
  options.mapping = gs_.mapping;
  options.deadTimeAutoLoad = b.dtmode == DeadTimeMode::AutoLoad;
  // Index 0 is unused. All entries stay false when exclusion is disabled.
  options.excludedDetectors.assign(kMaxDetectors + 1, false);
  if (gs_.excludeEnabled)
    for (long d = 1; d <= kMaxDetectors; ++d) options.excludedDetectors[d] = gs_.exclude[d];
  options.nexusState = nexusState;
  options.logSeries = logSeries;
}

void GroupingLoadHooks::readerResult(const ReaderTarget& target) {
  if (target.mapping) {
    gs_.mapping = *target.mapping;
    // The CHRONUS transverse-field option keeps the choice disabled.
    if (gs_.tfx8w) gs_.mapping.enabled = false;
  } else {
    // A file without a mapping leaves the current mapping hidden rather than in use.
    gs_.mapping = HiddenMapping(gs_.mapping);
  }
  runLabels_ = RunHistogramLabels(target.header, target.histNames ? &*target.histNames : nullptr);
  // Reset for each run, so dead times from an earlier run's file never count as supplied now.
  runDeadTimesLoaded_ = false;
  // The file's dead times replace the table only in AutoLoad mode, for at most kMaxHist
  // histograms.
  if (target.deadTimesNs && gs_.block.dtmode == DeadTimeMode::AutoLoad) {
    const long H = std::min<long>(target.header.numhis, kMaxHist);
    for (long h = 1; h <= H; ++h) gs_.deadtime[h] = static_cast<float>((*target.deadTimesNs)[h]);
    runDeadTimesLoaded_ = true;
  }
}

void GroupingLoadHooks::showKekControls(bool shown) {
  gs_.kekControls = shown;
  // Clearing the flag means MakeDeadTimeContext no longer selects the KEK formula once its
  // controls are hidden.
  if (!shown) gs_.kekDeadTimeMethod = false;
}

void GroupingLoadHooks::setPulsedSource(bool pulsed) {
  gs_.pulsedSource = pulsed;
  gs_.block.samet0 = pulsed;
}

void GroupingLoadHooks::setHistogramNames(const BoundedArray<std::string, 1, kMaxHist>& names,
                                          bool areGroupNames) {
  gs_.histNames = names;
  // Only names marked as group names rename groups. Non-empty names among the first kMaxGroups are
  // used, cut to kGroupNameLength.
  if (!areGroupNames) return;
  for (long g = 1; g <= kMaxGroups; ++g)
    if (!names[g].empty()) gs_.block.grpname[g] = names[g].substr(0, kGroupNameLength);
}

void GroupingLoadHooks::setHistogramTotals(const BoundedArray<std::int64_t, 1, kMaxHist>& totals) {
  runTotals = totals;
}

void GroupingLoadHooks::afterLoad(AfterLoadContext& context) {
  const infoblock& info = context.runs.CurrentRun.info;
  // Set first, because DescribeGroupingForRun and AutoLoadDeadTimes both skip field scans.
  gs_.fieldScan = InstrumentName(info) == "ALC";
  const std::string taken = OfferDefaultGroupings(gs_, context, tableWindowOpen && tableWindowOpen());
  // Co-added loads skip the description, so lastInstrument and lastHistograms keep their values.
  if (!context.state.CoAddMode) DescribeGroupingForRun(gs_, context, runLabels_, taken);
  // After the offers: a grouping file taken now brings its own time zeros and good range,
  // which with "Use File values" must give way to this run's.
  try {
    ApplyTimeZeroRules(gs_, info);
  } catch (const PeltaError& e) {
    context.dialogs.error(e.what());
  }
  // Runs after the grouping file offers, whose files do not carry the run's dead times. The flag
  // from readerResult lets the run's own values stand.
  AutoLoadDeadTimes(gs_, context, runDeadTimesLoaded_);
  gs_.regroupNeeded = true;
  if (onGroupingChanged) onGroupingChanged();
}

// Loads a default grouping; a file that cannot be read is reported and changes nothing.
static bool LoadDefault(GroupingState& gs, AfterLoadContext& c, const std::string& folder,
                        bool loadExclude) {
  const infoblock& info = c.runs.CurrentRun.info;
  try {
    const std::string exclude = folder + "default.exclude";
    // LoadGroupingFile may replace the exclusion. When exclusions are not to be loaded, the
    // earlier state is restored and rebuilt.
    const bool hadExclude = gs.excludeEnabled;
    const std::string hadText = gs.excludeText;
    LoadGroupingFile(gs, folder + "default.mgp", info, folder, true);
    if (loadExclude && RegularFileExists(exclude)) LoadExcludeFile(gs, exclude, info, false);
    else if (!loadExclude) {
      gs.excludeEnabled = hadExclude;
      gs.excludeText = hadText;
      RebuildExclusion(gs);
    }
    return true;
  } catch (const PeltaError& e) {
    c.dialogs.error(DescribeError(e));
    return false;
  }
}

// The data-directory default is offered only when Muondir changed since the last load. Once it is
// taken, the analysis directory may be moved to Muondir, which skips the second offer. The
// analysis-directory default is offered once per directory through LastGroupingDir. With the table
// window open, it keeps the current exclusion. Returns the last file taken, or empty.
std::string OfferDefaultGroupings(GroupingState& gs, AfterLoadContext& c, bool tableWindowOpen) {
  Settings& s = c.settings;
  LoaderState& st = c.state;
  std::string taken;
  if (s.Muondir != st.PrevMuondir && RegularFileExists(s.Muondir + "default.mgp") &&
      c.dialogs.askYesNo("Switch to default grouping stored in data directory \r\n\r\n" +
                         s.Muondir + " ?")) {
    const bool loaded = LoadDefault(gs, c, s.Muondir, true);
    if (loaded) taken = s.Muondir + "default.mgp";
    if (loaded && s.Analdir != s.Muondir &&
        c.dialogs.askYesNo("Switch analysis directory from \r\n\r\n" + s.Analdir +
                           "\r\n\r\n to \r\n\r\n" + s.Muondir + " ?"))
      s.Analdir = s.Muondir;
  }
  if (s.Analdir != s.Muondir && RegularFileExists(s.Analdir + "default.mgp") &&
      (st.LastGroupingDir.empty() || s.Analdir != st.LastGroupingDir) &&
      c.dialogs.askYesNo("Switch to default grouping found in analysis directory \r\n\r\n" +
                         s.Analdir)) {
    if (LoadDefault(gs, c, s.Analdir, !tableWindowOpen)) {
      st.LastGroupingDir = s.Analdir;
      taken = s.Analdir + "default.mgp";
    }
  }
  return taken;
}

void DescribeGroupingForRun(GroupingState& gs, AfterLoadContext& c,
                            const BoundedArray<std::string, 1, kMaxHist>& labels,
                            const std::string& takenFile) {
  const infoblock& info = c.runs.CurrentRun.info;
  const std::string instrument = InstrumentName(info);
  const int H = info.numhis;
  // A zero histogram count marks the first run, so its grouping note is kept but not announced.
  const bool firstRun = gs.lastHistograms == 0;
  const bool changed = instrument != gs.lastInstrument || H != gs.lastHistograms;
  gs.lastInstrument = instrument;
  gs.lastHistograms = H;
  // The note is rebuilt only when the instrument or histogram count changes.
  if (!changed || gs.fieldScan || H < 1) return;
  const std::string run = instrument.empty() ? std::string("this run") : "this " + instrument + " run";
  std::string source;
  if (!takenFile.empty()) {
    source = "Grouping file " + takenFile;
  } else {
    const groupingblock next = GroupingForRun(gs.block, H);
    const std::optional<LabelPairing> pairing = PairingFromLabels(labels, H);
    std::vector<int> labelled;
    for (int h = 1; h <= std::min(H, kMaxHist); ++h)
      if (!labels[h].empty()) labelled.push_back(h);
    // The labels' pairing is offered only when the grouping for H histograms does not already pair
    // them that way.
    if (pairing && !GroupingPairs(next, *pairing) &&
        c.dialogs.askYesNo("The histograms of " + run + " are labelled " +
                           LabelList(labels, labelled) + ".\r\n\r\nGroup " +
                           LabelList(labels, pairing->forward) + " as forward against " +
                           LabelList(labels, pairing->backward) +
                           " as backward (the others a group each)?")) {
      ApplyLabelPairing(gs, *pairing, labels, H);
      source = "Grouped by the run's labels";
    } else if (next.nhist != gs.block.nhist || next.ngroups != gs.block.ngroups) {
      source = Format("Default grouping for %d histograms (the grouping held %d)", H,
                      int{gs.block.nhist});
    } else if (!gs.fileName.empty()) {
      source = "Grouping file " + gs.fileName + " kept for " + run;
    } else {
      source = "Default grouping kept for " + run;
    }
  }
  gs.groupingNote = GroupingSummary(GroupingForRun(gs.block, H), source);
  gs.announceGrouping = !firstRun;
}

std::string DeadTimeFolder(const std::string& muondir) {
  std::error_code ec;
  const std::string cal = muondir + "cal/";
  // The error_code overload makes a missing or unreadable cal/ folder fall back to Muondir instead
  // of throwing.
  return fs::is_directory(cal, ec) ? cal : muondir;
}

void AutoLoadDeadTimes(GroupingState& gs, AfterLoadContext& c, bool runSuppliedDeadTimes) {
  LoaderState& st = c.state;
  const infoblock& info = c.runs.CurrentRun.info;
  // Files are searched only once per loader state. After one loads, DeadTimeLoaded stops further
  // searches.
  if (gs.block.dtmode == DeadTimeMode::AutoLoad && !gs.fieldScan && !st.DeadTimeLoaded) {
    const std::string folder = DeadTimeFolder(c.settings.Muondir);
    std::vector<std::string> matches;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      // Names must start with "dt" and end with ".dat"; six characters is the shortest such name.
      // After sorting, the alphabetically first match is used.
      if (entry.is_regular_file(ec) && name.size() >= 6 && name.rfind("dt", 0) == 0 &&
          name.substr(name.size() - 4) == ".dat")
        matches.push_back(name);
    }
    std::sort(matches.begin(), matches.end());
    // The run file's own dead times stand when the folder holds no dead-time file.
    if (matches.empty() && runSuppliedDeadTimes) return;
    if (matches.empty()) {
      c.dialogs.inform("No deadtime file found in " + folder + "\r\n" + "\r\n" +
                       "Deadtimes must be calibrated or loaded manually ");
      // With neither a file nor run-supplied values, correction is switched off rather than left
      // using stale dead times.
      SetDeadTimeMode(gs, DeadTimeMode::Off);
      return;
    }
    try {
      const std::string runName = LoadDeadTimes(gs, folder + matches.front(), info.numhis);
      st.DeadTimeLoaded = true;
      st.CalibrationRun = RunNumberInName(runName);
      c.dialogs.inform("Deadtime file " + matches.front() + " found and loaded from " + folder +
                       "\r\n\r\n" + "These deadtimes were derived from calibration run " + runName);
    } catch (const PeltaError& e) {
      c.dialogs.error(e.what());
      return;
    }
  }
  // Checked on every load once a file is loaded: runs numbered before the calibration run draw a
  // warning.
  if (st.DeadTimeLoaded && static_cast<std::int64_t>(info.nrun) < st.CalibrationRun)
    c.dialogs.warn(
        Format("These deadtimes were derived from calibration run %d", st.CalibrationRun) +
        ", which is later than the loaded run\r\n" +
        "please check whether an earlier deadtime file applies to your data");
}

bool LoadBackgroundRun(GroupingState& gs, const Settings& settings, const LoaderState& loader,
                       Dialogs& dialogs, std::int32_t number) {
  auto store = std::make_unique<RunStore>();
  // Copies of the settings and loader state let the background load pick its own run number
  // without co-adding. The current run's settings are left untouched.
  Settings s = settings;
  s.LastRunLoaded = number;
  LoaderState st = loader;
  st.CoAddMode = false;
  LoadHooks noOffers;  // the background run changes neither grouping nor folders
  try {
    RunLoader runLoader(*store, s, st, dialogs, noOffers);
    if (!runLoader.OpenRun(OpenSender::RunNumber)) return false;
  } catch (const PeltaError&) {
    return false;  // the loader has shown why
  }
  // The File option is ticked before the new store replaces the one SetFileBackground may create.
  // A failed load leaves any earlier background run in place.
  if (!gs.bgFileOn) SetFileBackground(gs, true);
  gs.bgRun = std::move(store);
  gs.bgRunLoaded = true;
  gs.bgRunNumber = number;
  MarkEdited(gs);
  return true;
}

}  // namespace pelta
