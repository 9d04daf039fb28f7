/*
 * Turns the grouping options shared by several commands into a GroupingOptions record, checks
 * them, and applies them to a Workspace while a run is loaded and grouped. A command's parser
 * calls ParseGroupingOption on each argument, then CheckGroupingOptions (or GroupingOptionsAgree)
 * checks the combination without the run. LoadAndGroup then runs a fixed order of steps:
 * PrepareGrouping before the run opens (grouping file, mapping preset, dead-time mode),
 * RunLoader::OpenRun, ApplyGroupingOptions against the loaded run's info, and RegroupNow. Limits
 * that depend on the run, such as bin and histogram counts or mapping items, are checked only in
 * the apply step and thrown as errors, which LoadAndGroup turns into messages.
 */
#include "grouping_options.h"

#include <cmath>
#include <filesystem>
#include <locale>
#include <sstream>

#include "cli_support.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/text.h"
#include "grouping/corrections.h"
#include "grouping/grouping_load_hooks.h"
#include "grouping/grouping_model.h"
#include "grouping/grouping_pass.h"
#include "grouping/period_mapping.h"
#include "grouping/run_labels.h"
#include "workspace/regroup.h"
#include "workspace/workspace.h"

namespace pelta::cli {

namespace fs = std::filesystem;

const char* const kGroupingUsage =
    "FILE [--grouping G.mgp | --no-default-grouping] [--deadtime dt.dat | --file-deadtimes] [--bunch N | "
    "--variable BIN0 BIN10 | --consterr BIN0] [--alpha A] [--forward F --backward B "
    "--groups \"1-4 5-8\"] [--t0 BIN | --t0 H=BIN ...] [--good-offset BINS] [--last-good BIN] "
    "[--bg-region FROM TO | --bg-manual \"COUNTS...\"] [--mapping ITEM] [--periods \"R G I ...\"] "
    "[--red-green red|green|green-red|green+red]";

const char* const kGroupingHelp =
    "  FILE                   the run file\n"
    "  --grouping G.mgp       grouping file (groups, binning, corrections, alpha); without\n"
    "                         it the run folder's default.mgp is used, as the program does\n"
    "  --no-default-grouping  do not use the run folder's default.mgp\n"
    "  --deadtime dt.dat      dead-time file (one value a histogram, in us); correction on\n"
    "  --file-deadtimes       dead times stored with the run (or dt*.dat in its folder)\n"
    "  --bunch N              fixed binning: N raw bins a point (1..65535)\n"
    "  --variable BIN0 BIN10  variable binning: point width (us) at 0 and 10 us\n"
    "  --consterr BIN0        constant-error binning from a first width (us)\n"
    "  --alpha A              forward/backward balance (finite, above 0)\n"
    "  --forward F            forward group number\n"
    "  --backward B           backward group number (not the forward group)\n"
    "  --groups \"1-4 5-8\"     groups, blank-separated, each a comma list of histograms\n"
    "  --t0 BIN               time zero (raw bin) of every histogram and group\n"
    "  --t0 H=BIN             time zero of histogram H (repeatable)\n"
    "  --good-offset BINS     first good bin counted from time zero (0..32767)\n"
    "  --last-good BIN        last good raw bin\n"
    "  --bg-region FROM TO    background averaged over raw bins FROM..TO of every group\n"
    "  --bg-manual \"C...\"     background in counts per raw bin: one value, or one a histogram\n"
    "  --mapping ITEM         detector-mapping choice (\"All\", \"1-20\", \"ring 1\", ...)\n"
    "  --periods \"R G I\"      periods of a multi-period run onto red (R), green (G) or\n"
    "                         ignored (I), from period 1; default: first data period red,\n"
    "                         second green, dwell periods ignored\n"
    "  --red-green VIEW       what a red/green run shows: red, green, green-red (green minus\n"
    "                         red, the default) or green+red; with no period on one side\n"
    "                         the other set is shown alone\n"
    "Time zero and good-range options replace the run file's own values.\n";

// The classic locale makes "1.5" parse the same under any global locale. The eof test demands that
// the whole text be consumed, so "1.5x" and "1.5 " are rejected, and the isfinite test rejects
// non-finite values.
double NumberArgument(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double v;
  if (!(in >> v) || !in.eof() || !std::isfinite(v))
    throw ConvertError("'" + text + "' is not a valid number");
  return v;
}

// The value is read as a double, so "1e3" gives 1000, while "2.5" fails the comparison with its
// cast. The magnitude test comes before the cast so that the cast is never out of range; it also
// rejects -2147483648.
int IntegerArgument(const std::string& text) {
  const double v = NumberArgument(text);
  if (!(std::fabs(v) < 2147483648.0) || v != static_cast<int>(v))
    throw ConvertError("'" + text + "' is not a valid integer value");
  return static_cast<int>(v);
}

namespace {

// "BIN" for every histogram or "H=BIN" for one.
void ParseTimeZero(const std::string& text, GroupingOptions& o) {
  // "--t0 120" sets t0All, and a later plain value replaces it. "--t0 5=120" appends the pair (5,
  // 120). "=120" fails, because the empty histogram text is not a number.
  const auto eq = text.find('=');
  if (eq == std::string::npos) {
    o.t0All = IntegerArgument(text);
    return;
  }
  o.t0Histogram.emplace_back(IntegerArgument(text.substr(0, eq)),
                             IntegerArgument(text.substr(eq + 1)));
}

}  // namespace

// Returns false, leaving i alone, when a is not a grouping option. Otherwise it returns true with
// i on the last value consumed. A later occurrence replaces an earlier one, except that "--t0
// H=BIN" accumulates and every binning option adds to binnings: "--bunch 4 --bunch 8" makes
// binnings 2, which CheckGroupingOptions rejects.
bool ParseGroupingOption(const Args& args, std::size_t& i, GroupingOptions& o) {
  const std::string& a = args[i];
  // Throws when the option is the last argument, so a missing value is reported rather than read
  // past the end.
  auto next = [&]() -> const std::string& {
    if (i + 1 >= args.size()) throw ConvertError(a + " needs a value");
    return args[++i];
  };
  if (a == "--grouping") o.grouping = next();
  else if (a == "--no-default-grouping") o.noDefaultGrouping = true;
  else if (a == "--deadtime") o.deadtime = next();
  else if (a == "--bunch") {
    o.bunch = IntegerArgument(next());
    ++o.binnings;
  } else if (a == "--variable") {
    // The first width is read into a named variable, because the order in which make_pair's
    // arguments are evaluated is unspecified; this keeps BIN0 before BIN10. The same holds for
    // FROM and TO below.
    const double b0 = NumberArgument(next());
    o.variable = std::make_pair(b0, NumberArgument(next()));
    ++o.binnings;
  } else if (a == "--consterr") {
    o.consterr = NumberArgument(next());
    ++o.binnings;
  } else if (a == "--alpha") o.alpha = NumberArgument(next());
  else if (a == "--forward") o.forward = IntegerArgument(next());
  else if (a == "--backward") o.backward = IntegerArgument(next());
  else if (a == "--groups") o.groups = next();
  else if (a == "--t0") ParseTimeZero(next(), o);
  else if (a == "--good-offset") o.goodOffset = IntegerArgument(next());
  else if (a == "--last-good") o.lastGood = IntegerArgument(next());
  else if (a == "--bg-region") {
    const int from = IntegerArgument(next());
    o.bgRegion = std::make_pair(from, IntegerArgument(next()));
  } else if (a == "--bg-manual") {
    // Every value comes in one blank-separated argument, and a repeated option replaces the
    // earlier list rather than extending it.
    std::istringstream values(next());
    o.bgManual.clear();
    for (std::string v; values >> v;) o.bgManual.push_back(NumberArgument(v));
    if (o.bgManual.empty()) throw ConvertError("--bg-manual needs at least one value");
  } else if (a == "--file-deadtimes") o.fileDeadTimes = true;
  else if (a == "--mapping") o.mapping = next();
  else if (a == "--periods") {
    o.periods = next();
    // The period list is parsed into a throwaway settings object only for the checks
    // ParsePeriodRoles makes. ApplyGroupingOptions parses the list again into the workspace once
    // the run is loaded.
    RedGreenSettings check;
    ParsePeriodRoles(check, o.periods);
  } else if (a == "--red-green") {
    // Lower-casing accepts "Green-Red" as well as the short forms such as "g-r".
    const std::string v = Lower(next());
    if (v == "red" || v == "r") o.redGreen = rgRed;
    else if (v == "green" || v == "g") o.redGreen = rgGreen;
    else if (v == "green-red" || v == "g-r") o.redGreen = rgGminusR;
    else if (v == "green+red" || v == "g+r") o.redGreen = rgGplusR;
    else throw ConvertError("--red-green: '" + v + "' is not red, green, green-red or green+red");
  } else return false;
  return true;
}

// Serves commands whose own parsers take the positional argument. The messages match those of
// group's Parse, and false means a message was already written.
bool TakeRunFileArgument(const std::string& command, const std::string& usage,
                         const std::string& arg, GroupingOptions& o, std::ostream& err) {
  if (!arg.empty() && arg[0] == '-') {
    err << "pelta-cli " << command << ": unknown option " << arg << "\nusage: pelta-cli " << command
        << " " << usage << "\n";
    return false;
  }
  if (!o.file.empty()) {
    err << "pelta-cli " << command << ": only one run file\n";
    return false;
  }
  o.file = arg;
  return true;
}

bool GroupingOptionsAgree(const std::string& command, const GroupingOptions& o, std::ostream& err) {
  const std::string problem = CheckGroupingOptions(o);
  if (!problem.empty()) err << "pelta-cli " << command << ": " << problem << "\n";
  return problem.empty();
}

// Returns the first problem found, or an empty string when none. Only limits that need no run are
// checked here; bin counts, histogram counts and group counts are checked against the loaded run
// in the apply step.
std::string CheckGroupingOptions(const GroupingOptions& o) {
  if (!o.grouping.empty() && o.noDefaultGrouping)
    return "--grouping and --no-default-grouping exclude each other";
  if (o.binnings > 1) return "--bunch, --variable and --consterr exclude each other";
  // The 1..65535 range keeps the uint16_t cast in ApplyGroupingOptions exact, as 0..32767 does for
  // the int16_t good offset.
  if (o.bunch && (*o.bunch < 1 || *o.bunch > 65535))
    return "the bunching factor must lie in 1..65535";
  if ((o.variable && (o.variable->first <= 0 || o.variable->second <= 0)) ||
      (o.consterr && *o.consterr <= 0))
    return "bin widths must be positive";
  if (o.alpha && !(*o.alpha > 0)) return "alpha must be above 0";
  if (o.forward && *o.forward < 1) return "the forward group must be 1 or more";
  if (o.backward && *o.backward < 1) return "the backward group must be 1 or more";
  if (o.forward && o.backward && *o.forward == *o.backward)
    return "the forward and backward groups must differ";
  if (!o.deadtime.empty() && o.fileDeadTimes)
    return "--deadtime and --file-deadtimes exclude each other";
  if (o.bgRegion && !o.bgManual.empty()) return "--bg-region and --bg-manual exclude each other";
  // For example, "--bg-region 10 5" is rejected here, while a TO beyond the run's bins is caught
  // only after loading.
  if (o.bgRegion && (o.bgRegion->first < 1 || o.bgRegion->second < o.bgRegion->first))
    return "the background region needs 1 <= FROM <= TO";
  if (o.goodOffset && (*o.goodOffset < 0 || *o.goodOffset > 32767))
    return "the good offset must lie in 0..32767 bins";
  if (o.lastGood && *o.lastGood < 1) return "the last good bin must be 1 or more";
  if (o.t0All && *o.t0All < 0) return "time zero must be bin 0 or later";
  for (const auto& [h, bin] : o.t0Histogram)
    if (h < 1 || bin < 0) return Format("--t0 %d=%d: histogram from 1, bin from 0", h, bin);
  for (double v : o.bgManual)
    if (v < 0) return "background counts must be 0 or more";
  return "";
}

// Builds the "GroupN: h h ..." text that ApplyGroupTableText reads, one line per blank-separated
// item. With 4 histograms, "1,2 3,4" gives "Group1 :  1 2" and "Group2 :  3 4". Any member outside
// 1..histograms throws, and so do more groups than histograms.
std::string GroupTableText(const std::string& groupList, int histograms) {
  std::string table;
  std::istringstream groups(groupList);
  int g = 0;
  for (std::string item; groups >> item;) {
    std::string line = Format("Group%-2d: ", ++g);
    std::istringstream parts(item);
    for (std::string part; std::getline(parts, part, ',');) {
      const std::vector<long> members = ParseNumberList(part);
      for (long h : members)
        if (h < 1 || h > histograms)
          throw RangeError(
              Format("Histograms %s outside 1..%d of the run", part.c_str(), histograms));
      for (long h : members) line += Format(" %ld", h);
    }
    table += line + "\n";
  }
  // The grouping keeps at most one group per histogram (a larger count is reset to the
  // default grouping when the run is grouped).
  if (g > histograms)
    throw RangeError(Format("--groups names %d groups; a run of %d histograms takes at most %d",
                            g, histograms, histograms));
  return table;
}

// Returns the path of default.mgp beside the run file, or an empty string when no such regular
// file exists. Filesystem errors go to ec instead of throwing.
std::string RunFolderGrouping(const std::string& runFile) {
  std::error_code ec;
  const fs::path folder = fs::absolute(runFile, ec).lexically_normal().parent_path();
  const fs::path grouping = folder / "default.mgp";
  return fs::is_regular_file(grouping, ec) ? grouping.string() : std::string();
}

namespace {

// The detector-mapping choice asked for, so that the reader keeps it when it offers the
// choice for the run.
void PresetMapping(GroupingState& gs, const std::string& item) {
  gs.mapping.items = {item};
  gs.mapping.itemIndex = 0;
}

// Run after the run has loaded. If the reader did not keep the preset item, the message lists the
// items it offered, such as "All", "1-20".
void CheckMapping(const GroupingState& gs, const std::string& item) {
  if (!gs.mapping.visible)
    throw RangeError(
        "--mapping: the run has as many detectors as histograms; there is no mapping to choose");
  if (gs.mapping.chosenItem() != item) {
    std::string items;
    for (const std::string& i : gs.mapping.items)
      items += (items.empty() ? "\"" : ", \"") + i + "\"";
    throw RangeError("--mapping: \"" + item + "\" is not one of " + items);
  }
}

// Time zeros and good range typed on the command line replace the run file's values.
void ApplyTimeOptions(const GroupingOptions& o, GroupingState& gs, const infoblock& info) {
  // With no time option given, usefilevalues and the block's time values are left as they are.
  if (!o.t0All && o.t0Histogram.empty() && !o.goodOffset && !o.lastGood) return;
  groupingblock& b = gs.block;
  // Clearing usefilevalues is what lets the values set below replace the run file's own.
  b.usefilevalues = false;
  const int lenhis = static_cast<int>(info.lenhis);
  // Only the upper limit needs the run; CheckGroupingOptions has already rejected negative bins.
  auto checkBin = [&](int bin, const char* what) {
    if (bin > lenhis)
      throw RangeError(Format("%s %d lies beyond the %d bins of the run", what, bin, lenhis));
  };
  if (o.t0All) {
    checkBin(*o.t0All, "time zero");
    gs.histt0.fill(*o.t0All);
    b.grpt0.fill(*o.t0All);
  }
  // The per-histogram values are applied after the common one, so "--t0 100 --t0 3=120" leaves
  // histogram 3 at 120 and every other histogram at 100. The grpcount test keeps an empty group
  // from matching on its first member slot.
  for (const auto& [h, bin] : o.t0Histogram) {
    if (h > info.numhis)
      throw RangeError(Format("--t0: histogram %d is not one of the %d of the run", h,
                              static_cast<int>(info.numhis)));
    checkBin(bin, "time zero");
    gs.histt0[h] = bin;
    // A group takes the time zero of its first histogram.
    for (long g = 1; g <= b.ngroups; ++g)
      if (b.grpcount[g] >= 1 && b.members[g][1] == h) b.grpt0[g] = bin;
  }
  if (o.goodOffset) b.goodoffset = static_cast<std::int16_t>(*o.goodOffset);
  if (o.lastGood) {
    checkBin(*o.lastGood, "the last good bin");
    b.lastgood = *o.lastGood;
  }
  // firstgood is recomputed even when only the last good bin was given: a group 1 time zero of 100
  // with an offset of 10 gives 110.
  b.firstgood = b.grpt0[1] + b.goodoffset;
}

void ApplyBackgroundOptions(const GroupingOptions& o, GroupingState& gs, const infoblock& info,
                            double binWidthUs) {
  groupingblock& b = gs.block;
  // The lower bound was checked without the run; the end is checked here against the run's length.
  // The three background flags are set so that only the region mode remains on.
  if (o.bgRegion) {
    if (o.bgRegion->second > static_cast<long>(info.lenhis))
      throw RangeError(Format("the background region ends beyond the %d bins of the run",
                              static_cast<int>(info.lenhis)));
    b.autobg = b.manualbg = false;
    b.regionbg = true;
    b.bgfrom.fill(o.bgRegion->first);
    b.bgto.fill(o.bgRegion->second);
  }
  if (!o.bgManual.empty()) {
    const long H = info.numhis;
    // A single value is used for every histogram; any other count must equal numhis, so 2 values
    // for 3 histograms throw.
    if (o.bgManual.size() != 1 && static_cast<long>(o.bgManual.size()) != H)
      throw RangeError(
          Format("--bg-manual needs one value or one for each of the %ld histograms", H));
    // Guards the division below: 2 counts per bin with 0.016 us bins gives 125 per us.
    if (!(binWidthUs > 0)) throw RangeError("the run has no bin width to convert the background");
    b.autobg = b.regionbg = false;
    b.manualbg = true;
    for (long h = 1; h <= H; ++h)  // stored per microsecond
      b.manbg[h] = static_cast<float>(o.bgManual[o.bgManual.size() == 1 ? 0 : h - 1] / binWidthUs);
  }
}

}  // namespace

// Runs before the run is opened. It returns the grouping file used, an empty string when none, or
// nullopt after a message. The named files are checked before anything in the workspace changes,
// and the folder's default.mgp is used only when it exists and was not refused.
std::optional<std::string> PrepareGrouping(const GroupingOptions& o, const std::string& runFile,
                                           Workspace& ws, std::ostream& err,
                                           const std::string& command) {
  GroupingState& gs = ws.grouping;
  const std::string prefix = "pelta-cli " + command + ": ";
  std::error_code ec;
  for (const std::string& f : {o.grouping, o.deadtime})
    if (!f.empty() && !fs::is_regular_file(f, ec)) {
      err << prefix << "file not found: " << f << "\n";
      return std::nullopt;
    }
  std::string grouping = o.grouping;
  if (grouping.empty() && !o.noDefaultGrouping) {
    grouping = RunFolderGrouping(runFile);
    if (!grouping.empty())
      err << prefix << "using the grouping " << grouping
          << " of the run's folder (--no-default-grouping to go without it)\n";
  }
  if (!grouping.empty()) {
    try {
      LoadGroupingFile(gs, grouping, ws.runs.CurrentRun.info, FolderOf(grouping));
    } catch (const PeltaError& e) {
      err << prefix << "bad grouping file " << grouping << ": " << e.what() << "\n";
      return std::nullopt;
    }
  }
  if (!o.mapping.empty()) PresetMapping(gs, o.mapping);
  // File dead times are set up before the run opens, whereas --deadtime is loaded and switched to
  // Manual only after the run has loaded.
  if (o.fileDeadTimes) SetDeadTimeMode(gs, DeadTimeMode::AutoLoad);
  return grouping;
}

// Runs after the run has loaded and throws on any conflict with it. The order matters: the groups
// are set before the forward and backward groups are checked against ngroups, and time zeros are
// applied after the groups because a group takes the time zero of its first member.
void ApplyGroupingOptions(const GroupingOptions& o, bool groupingFile, Workspace& ws,
                          const GroupingLoadHooks& hooks, std::ostream* notes,
                          const std::string& command) {
  GroupingState& gs = ws.grouping;
  const infoblock& info = ws.runs.CurrentRun.info;
  const int H = info.numhis;
  if (!o.mapping.empty()) CheckMapping(gs, o.mapping);
  if (!o.deadtime.empty()) {
    try {
      LoadDeadTimes(gs, o.deadtime, H);
    } catch (const PeltaError& e) {
      throw InOutError("bad dead-time file " + o.deadtime + ": " + e.what());
    }
    SetDeadTimeMode(gs, DeadTimeMode::Manual);
  }
  if (!o.groups.empty()) {
    // nhist is set to the run's histogram count before the table is applied, and GroupTableText
    // has already bounded members and group count by that same count.
    gs.block.nhist = static_cast<std::uint8_t>(H);
    ApplyGroupTableText(gs, GroupTableText(o.groups, H));
  } else {
    // Without a grouping file the run's own labels, when they name forward and backward
    // counters that the default grouping does not pair, are offered as the pairing.
    const auto& labels = hooks.runLabels();
    const auto pairing = PairingFromLabels(labels, H);
    // The suggestion is printed only when notes were asked for, no grouping file was loaded, the
    // labels yield a pairing, and the default grouping does not already pair it.
    if (notes && !groupingFile && pairing &&
        !GroupingPairs(GroupingForRun(gs.block, H), *pairing))
      *notes << "pelta-cli " << command << ": the run's labels name "
             << LabelList(labels, pairing->forward) << " forward and "
             << LabelList(labels, pairing->backward)
             << " backward; the default grouping does not pair them: --groups \""
             << LabelGroupsArgument(*pairing) << "\" --forward 1 --backward 2 does\n";
    AdaptToRun(gs, H);
  }
  // The value is clamped into uint8_t, so "--forward 300" becomes 255 and then fails the
  // group-count check that follows unless there are that many groups.
  if (o.forward) gs.block.forward = static_cast<std::uint8_t>(std::min(*o.forward, 255));
  if (o.backward) gs.block.backward = static_cast<std::uint8_t>(std::min(*o.backward, 255));
  // The check covers the final forward and backward groups, whether they came from options, a
  // grouping file or defaults.
  for (int g : {int{gs.block.forward}, int{gs.block.backward}})
    if (g < 1 || g > gs.block.ngroups)
      throw RangeError(Format("group %d is not one of the %d groups", g, gs.block.ngroups));
  if (gs.block.forward == gs.block.backward)
    throw RangeError(
        Format("group %d is both the forward and the backward group", gs.block.forward));
  ApplyTimeOptions(o, gs, info);
  ApplyBackgroundOptions(o, gs, info, BinWidthUs(ws.runs));
  if (o.bunch) {
    gs.block.bintype = BinType::Fixed;
    gs.block.bunch = static_cast<std::uint16_t>(*o.bunch);
  } else if (o.variable) {
    gs.block.bintype = BinType::Variable;
    gs.block.bin0 = static_cast<float>(o.variable->first);
    gs.block.bin10 = static_cast<float>(o.variable->second);
  } else if (o.consterr) {
    gs.block.bintype = BinType::ConstantError;
    gs.block.bin0 = static_cast<float>(*o.consterr);
  }
  if (o.alpha) gs.block.Alpha = static_cast<float>(*o.alpha);
  // Alpha is checked after the option is applied, so a value from the grouping file is held to the
  // same rule.
  if (!(gs.block.Alpha > 0) || !std::isfinite(gs.block.Alpha))
    throw RangeError(Format("alpha %g must be above 0", static_cast<double>(gs.block.Alpha)));
  if (gs.fieldScan) throw RangeError("a field scan has no histograms to group");
  // Both --periods and --red-green need a run in red/green mode and are refused otherwise.
  if ((!o.periods.empty() || o.redGreen) && !info.rgmode)
    throw RangeError("the run has no red and green data (--periods, --red-green)");
  if (!o.periods.empty()) {
    ParsePeriodRoles(gs.rg, o.periods);
    MapPeriods(gs.rg, ws.runs.CurrentRun);
  }
  if (o.redGreen) gs.rg.view = *o.redGreen;
}

// Returns true only when the run opened and regrouped without error. Each failure writes one line
// prefixed with the command name; a false from OpenRun returns without a line of its own, and
// dialogs during loading are written to err through StreamDialogs.
bool LoadAndGroup(const GroupingOptions& o, Workspace& ws, std::ostream& err,
                  const std::string& command) {
  StreamDialogs dialogs(err);
  const std::string prefix = "pelta-cli " + command + ": ";
  std::error_code ec;
  if (!fs::is_regular_file(o.file, ec)) {
    err << prefix << "file not found: " << o.file << "\n";
    return false;
  }
  try {
    const std::optional<std::string> grouping = PrepareGrouping(o, o.file, ws, err, command);
    if (!grouping) return false;
    GroupingLoadHooks hooks(ws.grouping);
    RunLoader loader(ws.runs, ws.settings, ws.loader, dialogs, hooks);
    if (!loader.OpenRun(OpenSender::FileDialog, fs::absolute(o.file).lexically_normal().string()))
      return false;
    // Whether a grouping file was loaded decides whether the labels suggestion may be printed.
    ApplyGroupingOptions(o, !grouping->empty(), ws, hooks, &err, command);
    const RegroupOutcome grouped = RegroupNow(ws);
    if (!grouped.error.empty()) {
      err << prefix << PlainMessage(grouped.error) << "\n";
      return false;
    }
  } catch (const NoRunLoadedError& e) {
    err << prefix << e.what() << "\n";
    return false;
  } catch (const PeltaError& e) {
    err << prefix << e.what() << "\n";
    return false;
  }
  return true;
}

// Returns nullptr after a message on any failure. The workspace's Tempdir points into temp, so the
// caller must keep temp alive for as long as the returned workspace.
std::unique_ptr<Workspace> LoadGroupedRun(const GroupingOptions& o, const PrivateTempFolder& temp,
                                          std::ostream& err, const std::string& command) {
  if (temp.path().empty()) {
    err << "Unable to create temp directory\n";
    return nullptr;
  }
  auto ws = std::make_unique<Workspace>();
  ws->settings.Tempdir = temp.path();
  if (!LoadAndGroup(o, *ws, err, command)) return nullptr;
  return ws;
}

}  // namespace pelta::cli
