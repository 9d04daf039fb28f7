/*
 * Keeps the grouping record in a GroupingState consistent with runs, hand edits and files on disk.
 * Most edits change gs.block, then call RebuildHistToGroup to refresh the histogram-to-group map
 * and MarkEdited. Grouping files are decoded into a copy of the record according to their size.
 * AfterGroupingLoad then loads the ".exclude" companion and "detector.map" and copies the stored
 * time zeros into the per-histogram table. SaveGroupingFile does the reverse, so time zeros
 * round-trip through grpt0. The group table and time-zero rules also work on copies, so a thrown
 * error leaves the grouping as it was.
 */
#include "grouping/grouping_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/constants.h"
#include "core/format.h"
#include "core/text.h"

namespace pelta {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- files

Bytes LoadFileBytes(const std::string& path) {
  // Binary mode reads the bytes unchanged; an unopenable path throws InOutError before anything is
  // read.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InOutError("Unable to open " + path);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching end of file only sets eof/fail, so bad() alone marks a real read error.
  if (in.bad()) throw InOutError("Unable to read " + path);
  return bytes;
}

void SaveTextFile(const std::string& path, const std::string& text) {
  // trunc replaces any existing content of the file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw InOutError("Unable to create " + path);
  out << text;
  // Flushing before the check lets buffered write failures surface here rather than unseen in the
  // destructor.
  out.flush();
  if (!out) throw InOutError("Unable to write " + path);
}

bool RegularFileExists(const std::string& path) {
  // The error_code overload turns a missing path or access failure into false instead of an
  // exception.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// ---------------------------------------------------------------- defaults

std::string DefaultGroupName(int g) { return Format("Hist%2d", g); }

// Each of the n groups gets m = nhist / n consecutive histograms, and the remainder is left
// ungrouped. For example, nhist 64 and n 3 give m 21: 1..21, 22..42 and 43..63, while 64 belongs
// to no group. ngroups is not changed here, so callers set it themselves.
void DefaultGrouping(groupingblock& b, int n) {
  if (n < 1) n = 1;
  if (n > kMaxGroups) ThrowIndexError(n, 1, kMaxGroups);
  const int m = b.nhist / n;
  // Every group slot is cleared, not just the first n, so groups above n keep no stale members.
  for (long g = 1; g <= kMaxGroups; ++g) {
    b.members[g].fill(0);
    b.grpcount[g] = 0;
  }
  for (int g = 1; g <= n; ++g) {
    b.grpcount[g] = static_cast<std::uint8_t>(m);
    for (int k = 1; k <= m; ++k) b.members[g][k] = static_cast<std::uint8_t>(m * (g - 1) + k);
  }
}

// A histogram in several groups maps to the highest-numbered group, because later groups
// overwrite. Histograms in no group map to 0.
void RebuildHistToGroup(GroupingState& gs) {
  gs.histToGroup.fill(0);
  const auto& b = gs.block;
  for (long g = 1; g <= b.ngroups; ++g)
    for (long k = 1; k <= b.grpcount[g]; ++k) {
      const int h = b.members[g][k];
      // The map covers histograms 1..32; larger members are grouped but not mapped.
      if (h >= 1 && h <= kHistToGroupSize) gs.histToGroup[h] = static_cast<std::uint8_t>(g);
    }
}

void ResetGrouping(GroupingState& gs) {
  groupingblock b;  // the record's own defaults: 2 groups of 32 histograms, bunch 5, ...
  for (int g = 1; g <= 38; ++g) b.grpname[g] = DefaultGroupName(g);
  // DefaultGrouping does not touch histToGroup, hence the rebuild below.
  DefaultGrouping(b, b.ngroups);
  gs.block = b;
  gs.deadtime.fill(0);
  gs.detperhist = 1;
  gs.selhist = 1;
  gs.seldt = 1;
  gs.fileName.clear();
  gs.modified = false;
  gs.detectormap.clear();
  gs.detectorMapPresent = false;
  RebuildHistToGroup(gs);
  gs.regroupNeeded = true;
}

GroupingState::GroupingState() { ResetGrouping(*this); }

// Reports any member of groups 1..ngroups above nhist. Callers then replace the grouping with the
// default one.
static bool NamesHistogramAbove(const groupingblock& b, int nhist) {
  for (long g = 1; g <= b.ngroups; ++g)
    for (long k = 1; k <= b.grpcount[g]; ++k)
      if (b.members[g][k] > nhist) return true;
  return false;
}

bool AdaptToRun(GroupingState& gs, int runHistograms) {
  const bool adjusted = AdaptBlockToRun(gs.block, runHistograms);
  if (adjusted) RebuildHistToGroup(gs);
  return adjusted;
}

// The steps run in order. For example, with nhist 64, ngroups 2 and a 16-histogram run, nhist
// becomes 16 and the groups become 1..8 and 9..16. A 1-histogram run with 2 groups first gives two
// empty groups, then ngroups 1 holding histogram 1. The re-default at the last step does not set
// adjusted, so it returns false.
bool AdaptBlockToRun(groupingblock& b, int runHistograms) {
  // A run reporting no histograms leaves the record untouched.
  if (runHistograms < 1) return false;
  bool adjusted = false;
  if (runHistograms != b.nhist) {
    b.nhist = static_cast<std::uint8_t>(std::min(runHistograms, kMaxHist));
    DefaultGrouping(b, b.ngroups);
    adjusted = true;
  }
  if (b.ngroups > runHistograms) {
    b.ngroups = static_cast<std::uint8_t>(runHistograms);
    DefaultGrouping(b, b.ngroups);
    adjusted = true;
  }
  if (NamesHistogramAbove(b, b.nhist)) DefaultGrouping(b, b.ngroups);
  return adjusted;
}

// Non-pulsed runs may use any count from 1 to min(H, kMaxGroups). Pulsed runs get every divisor of
// H in ascending order: for H 12 that is 1, 2, 3, 4, 6, 12, and divisors above kMaxGroups are
// included.
std::vector<int> GroupCountChoices(int H, bool pulsedSource) {
  std::vector<int> choices;
  for (int n = 1; n <= std::min(H, kMaxGroups); ++n)
    if (!pulsedSource || H % n == 0) choices.push_back(n);
  if (pulsedSource && H > kMaxGroups) {
    for (int n = kMaxGroups + 1; n <= H; ++n)
      if (H % n == 0) choices.push_back(n);
  }
  return choices;
}

// Names follow the rules below. Groups with several members on a non-pulsed run keep their
// previous names.
void ChooseGroupCount(GroupingState& gs, int n, int runHistograms) {
  if (n < 1 || n > kMaxGroups) ThrowIndexError(n, 1, kMaxGroups);
  auto& b = gs.block;
  b.ngroups = static_cast<std::uint8_t>(n);
  DefaultGrouping(b, n);
  for (int g = 1; g <= n; ++g) {
    // Pulsed runs with fewer groups than histograms get "Group" names. Otherwise a
    // single-histogram group takes that histogram's name, cut to kGroupNameLength.
    if (gs.pulsedSource && n != runHistograms) {
      b.grpname[g] = Format("Group%-2d", g);
    } else if (b.grpcount[g] == 1) {
      const std::string& name = gs.histNames[b.members[g][1]];
      if (!name.empty()) b.grpname[g] = name.substr(0, kGroupNameLength);
    }
  }
  RebuildHistToGroup(gs);
  MarkEdited(gs);
}

// ---------------------------------------------------------------- group table text

std::string GroupTableText(const groupingblock& b) {
  // One line per group: the name padded with spaces, ": ", then each member in a 3-character
  // field. For example, "Fwd" with members 1 and 2 gives "Fwd" padded, then ":   1  2".
  std::string text;
  for (long g = 1; g <= b.ngroups; ++g) {
    std::string name(kGroupNameLength, ' ');
    name.replace(0, std::min(b.grpname[g].size(), kGroupNameLength), b.grpname[g]);
    std::string line = name + ": ";
    for (long k = 1; k <= b.grpcount[g]; ++k) line += Format("%3d", b.members[g][k]);
    text += line + "\n";
  }
  return text;
}

void ApplyGroupTableText(GroupingState& gs, const std::string& text) {
  // All parsing happens on this copy, which is committed only after every line passed. Any throw
  // therefore leaves gs unchanged.
  groupingblock b = gs.block;
  int groups = 0, lineNumber = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    ++lineNumber;
    // Strips the carriage return of CRLF text so it does not reach the member list.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    // Lines without a colon are skipped and do not count as groups.
    if (colon == std::string::npos) continue;
    // Members are histogram numbers and ranges ("1-16"), as pelta-cli's --groups takes them.
    std::vector<long> members;
    try {
      members = ParseNumberList(line.substr(colon + 1));
    } catch (const PeltaError& e) {
      const std::string where = Format("Group table line %d (\"%s\"): ", lineNumber,
                                       Trim(line).c_str());
      // Syntax errors get a hint on the expected layout. Other parse errors are rethrown as
      // RangeError with the same location prefix.
      if (dynamic_cast<const ConvertError*>(&e))
        throw ConvertError(where + e.what() +
                           "; write the group name, a colon, then histogram numbers");
      throw RangeError(where + e.what());
    }
    // A line with a name but no members is skipped, so group numbers follow the non-empty lines
    // only.
    if (members.empty()) continue;
    ++groups;
    if (groups > kMaxGroups)
      throw RangeError(Format("The group table holds more than %d groups", int{kMaxGroups}));
    if (static_cast<long>(members.size()) > kMaxHist)
      throw RangeError(Format("Group table line %d: %zu members, more than the %d a group holds",
                              lineNumber, members.size(), int{kMaxHist}));
    b.grpname[groups] = line.substr(0, std::min(colon, kGroupNameLength));
    // The row is cleared because the new group may have fewer members than the one it replaces.
    b.members[groups].fill(0);
    b.grpcount[groups] = static_cast<std::uint8_t>(members.size());
    for (std::size_t k = 0; k < members.size(); ++k) {
      if (members[k] < 1 || members[k] > kMaxHist)
        throw RangeError(Format("Group table line %d: histogram %ld is outside 1..%d",
                                lineNumber, members[k], int{kMaxHist}));
      b.members[groups][static_cast<long>(k) + 1] = static_cast<std::uint8_t>(members[k]);
    }
  }
  if (groups == 0) throw RangeError("The group table holds no group");
  b.ngroups = static_cast<std::uint8_t>(groups);
  gs.block = b;
  RebuildHistToGroup(gs);
  MarkEdited(gs);
}

std::vector<std::string> GroupListItems(const groupingblock& b) {
  std::vector<std::string> items;
  for (long g = 1; g <= b.ngroups; ++g) items.push_back("Group: " + b.grpname[g]);
  return items;
}

// ---------------------------------------------------------------- exclusion

BoundedArray<bool, 1, kMaxDetectors> ParseExclusionText(const std::string& text) {
  // Scans digit runs; any other character separates them. For example, "3, 7-5 ,9" excludes 3, 5,
  // 6, 7 and 9: the range 7-5 is swapped, and spaces around the dash are allowed.
  BoundedArray<bool, 1, kMaxDetectors> excluded{};
  auto mark = [&](long from, long to) {
    if (from > to) std::swap(from, to);
    // Ranges are clipped to 1..kMaxDetectors rather than rejected.
    for (long d = std::max(from, 1L); d <= std::min(to, static_cast<long>(kMaxDetectors)); ++d)
      excluded[d] = true;
  };
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto readNumber = [&](long& value) {
    value = 0;
    bool any = false;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
      // Capping the value keeps long digit runs from overflowing long.
      value = std::min(value * 10 + (text[i] - '0'), 1000000L);
      ++i;
      any = true;
    }
    return any;
  };
  while (i < n) {
    long a;
    if (!readNumber(a)) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && text[j] == ' ') ++j;
    // A dash not followed by a digit leaves i just after a. The number stands alone, and the dash
    // is then skipped as a separator, so "-3" excludes 3.
    if (j < n && text[j] == '-') {
      ++j;
      while (j < n && text[j] == ' ') ++j;
      if (j < n && std::isdigit(static_cast<unsigned char>(text[j]))) {
        i = j;
        long b;
        readNumber(b);
        mark(a, b);
        continue;
      }
    }
    // A lone number outside 1..kMaxDetectors is ignored.
    if (a >= 1 && a <= kMaxDetectors) excluded[a] = true;
  }
  return excluded;
}

void RebuildExclusion(GroupingState& gs) {
  if (gs.excludeEnabled) gs.exclude = ParseExclusionText(gs.excludeText);
  else gs.exclude.fill(false);
}

// What pads an instrument name in a header, or ends a line of an exclude file.
static constexpr std::string_view kTrailingBlanks{" \0\r", 3};

std::string InstrumentName(const infoblock& info) {
  return TrimRight(Text(info.area), kTrailingBlanks);
}

// For example, "run.grp" becomes "run.exclude"; a name without an extension gets ".exclude"
// appended.
std::string ExcludeFileName(const std::string& groupingFile) {
  return fs::path(groupingFile).replace_extension(".exclude").string();
}

void LoadExcludeFile(GroupingState& gs, const std::string& path, const infoblock& run,
                     bool tableWindowVisible) {
  // Line one holds the instrument name, line two the exclusion text.
  const Bytes bytes = LoadFileBytes(path);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string instrument, text;
  std::getline(in, instrument);
  std::getline(in, text);
  gs.excludeText = TrimRight(text, kTrailingBlanks);
  // While the table window is visible, the text is replaced but the enabled state stays as it was.
  // Otherwise exclusion is on only when the file's instrument matches the run's.
  if (!tableWindowVisible)
    gs.excludeEnabled = TrimRight(instrument, kTrailingBlanks) == InstrumentName(run);
  RebuildExclusion(gs);
}

void SaveExcludeFile(const GroupingState& gs, const std::string& path, const infoblock& run) {
  // Writes the same two-line layout that LoadExcludeFile reads.
  SaveTextFile(path, InstrumentName(run) + "\n" + gs.excludeText + "\n");
}

// ---------------------------------------------------------------- detector map

void LoadDetectorMap(GroupingState& gs, const std::string& folder) {
  const std::string path = (fs::path(folder) / "detector.map").string();
  // A missing folder or file is not an error; the map is just cleared.
  if (folder.empty() || !RegularFileExists(path)) {
    gs.detectormap.clear();
    gs.detectorMapPresent = false;
    return;
  }
  const Bytes bytes = LoadFileBytes(path);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::vector<std::uint8_t> map;
  std::string line;
  while (map.size() < kMaxDetectorMapLines && std::getline(in, line)) {
    // Only the first character counts: "F" gives 1, "B" gives 2, and anything else, including an
    // empty line or lower case, gives 0.
    const char c = line.empty() ? ' ' : line[0];
    map.push_back(c == 'F' ? 1 : c == 'B' ? 2 : 0);
  }
  gs.detectormap = std::move(map);
  gs.detectorMapPresent = true;
}

// ---------------------------------------------------------------- detector mapping choice

std::uint8_t ComputeDetPerHist(const GroupingState& gs, bool emu) {
  // Returns 1 unless the mapping is visible, enabled, has items and "All" is chosen ("All *"
  // counts too on emu). Then 640 detectors give 16, emu with 192 gives 3, and otherwise detectors
  // / 32 is clamped to 1..255. For example, 64 detectors give 2 and 16 give 0, clamped to 1.
  const auto& m = gs.mapping;
  if (!m.visible || !m.enabled || m.items.empty()) return 1;
  const std::string& choice = m.chosenItem();
  if (!(choice == "All" || (emu && choice == "All *"))) return 1;
  int d;
  if (m.detectors == 640) d = 16;
  else if (emu && m.detectors == 192) d = 3;
  else d = m.detectors / 32;
  return static_cast<std::uint8_t>(std::clamp(d, 1, 255));
}

// ---------------------------------------------------------------- grouping files

static void AfterGroupingLoad(GroupingState& gs, const std::string& path, const infoblock& run,
                              const std::string& groupingFolder, bool tableWindowVisible) {
  auto& b = gs.block;
  gs.fileName = path;
  gs.modified = false;
  const std::string exclude = ExcludeFileName(path);
  if (RegularFileExists(exclude)) LoadExcludeFile(gs, exclude, run, tableWindowVisible);
  LoadDetectorMap(gs, groupingFolder);
  // With neither background mode on, the stored manual backgrounds are zeroed.
  if (!b.autobg && !b.manualbg)
    for (long g = 1; g <= b.ngroups; ++g) b.manbg[g] = 0;
  // A file naming histograms beyond nhist falls back to the default grouping before the map is
  // rebuilt.
  if (NamesHistogramAbove(b, b.nhist)) DefaultGrouping(b, b.ngroups);
  RebuildHistToGroup(gs);
  for (long e = 1; e <= kMaxHist; ++e) gs.histt0[e] = b.grpt0[e];
  gs.regroupNeeded = true;
}

bool LoadGroupingFile(GroupingState& gs, const std::string& path, const infoblock& run,
                      const std::string& groupingFolder, bool tableWindowVisible) {
  // A read failure throws here, before gs is touched.
  const Bytes bytes = LoadFileBytes(path);
  groupingblock b = gs.block;
  const GroupingLayout layout = LayoutForFileSize(bytes.size());
  switch (layout) {
    case GroupingLayout::Current:
      b = GroupingblockFromBytes(bytes);
      break;
    case GroupingLayout::Hist40:
      ConvertHist40Layout(bytes, b);
      break;
    case GroupingLayout::Hist32:
      ConvertHist32Layout(bytes, b);
      break;
    // An unknown size keeps the current record, yet the file name is still taken and modified
    // cleared.
    case GroupingLayout::Unknown:
      break;  // not read; the steps after loading still run
  }
  gs.block = b;
  AfterGroupingLoad(gs, path, run, groupingFolder, tableWindowVisible);
  return layout != GroupingLayout::Unknown;
}

bool OpenGroupingFile(GroupingState& gs, const std::string& path, const infoblock& run,
                      const std::string& groupingFolder, Dialogs& dialogs,
                      bool tableWindowVisible) {
  // The same file already loaded and unmodified does nothing. If it is modified, the user must
  // confirm a revert. Any other path loads without asking.
  if (path == gs.fileName) {
    if (!gs.modified) return false;
    if (!dialogs.askYesNo("Revert to saved grouping file " + path + " ?")) return false;
  }
  // The layout result is ignored, so true is returned whenever a load was attempted without a
  // throw.
  LoadGroupingFile(gs, path, run, groupingFolder, tableWindowVisible);
  return true;
}

void SaveGroupingFile(GroupingState& gs, const std::string& path, const infoblock& run) {
  // Per-histogram time zeros are written back into the record, because only the record is
  // serialised.
  for (long e = 1; e <= kMaxHist; ++e) gs.block.grpt0[e] = gs.histt0[e];
  const Bytes bytes = GroupingblockToBytes(gs.block);
  SaveTextFile(path, std::string(bytes.begin(), bytes.end()));
  const std::string exclude = ExcludeFileName(path);
  // A disabled exclusion removes any old companion file, ignoring removal errors.
  if (gs.excludeEnabled) {
    SaveExcludeFile(gs, exclude, run);
  } else {
    std::error_code ec;
    fs::remove(exclude, ec);
  }
  // Reached only when both writes succeeded, since SaveTextFile throws on failure.
  gs.modified = false;
  gs.fileName = path;
}

// ---------------------------------------------------------------- time zero, good range

void ApplyTimeZeroRules(GroupingState& gs, const infoblock& run) {
  groupingblock b = gs.block;
  auto histt0 = gs.histt0;
  const long lenhis = run.lenhis;
  if (b.usefilevalues) {
    for (long h = 1; h <= kMaxHist; ++h) {
      const std::uint32_t t0 = run.t0bin[h];
      // Only histograms up to numhis are checked; a time zero equal to lenhis is allowed.
      if (h <= run.numhis && t0 > static_cast<std::uint32_t>(lenhis))
        throw RangeError(
            Format("Time zero bin %u of histogram %ld lies outside the histogram "
                   "(0..%ld)",
                   t0, h, lenhis));
      histt0[h] = static_cast<std::int32_t>(std::min<std::uint32_t>(t0, kMaxBin));
    }
    // Group e takes the time zero of histogram e.
    for (long e = 1; e <= kMaxGroups; ++e) b.grpt0[e] = histt0[e];
    b.firstgood = static_cast<std::int32_t>(std::min<std::uint32_t>(run.tgood_beg[1], kMaxBin));
    // An end of 0 means the good range runs to the histogram's end.
    const std::uint32_t last = run.tgood_end[1] == 0 ? run.lenhis : run.tgood_end[1];
    b.lastgood = static_cast<std::int32_t>(std::min<std::uint32_t>(last, kMaxBin));
    // For example, first good bin 120 and time zero 100 give offset 20. A first good bin before
    // time zero throws.
    const long offset = static_cast<long>(b.firstgood) - b.grpt0[1];
    if (offset < 0 || offset > 32767)
      throw RangeError(
          Format("First good bin %d lies %ld bins from time zero %d; it must lie "
                 "0 to 32767 bins after it",
                 b.firstgood, offset, b.grpt0[1]));
    b.goodoffset = static_cast<std::int16_t>(offset);
  }
  if (b.samet0) {
    // Every group, also groups beyond the histogram count (a histogram in several groups).
    const std::int32_t t0 = b.grpt0[gs.selhist];
    const long last = std::min<long>(std::max<long>(run.numhis, b.ngroups), kMaxGroups);
    for (long i = 1; i <= last; ++i) b.grpt0[i] = t0;
  }
  // Committed only after every check above passed.
  gs.block = b;
  gs.histt0 = histt0;
}

void SearchForT0(GroupingState& gs) {
  auto& b = gs.block;
  const long N = std::min<long>(gs.GroupedData.npts, kMaxBin);
  for (long g = 1; g <= b.ngroups; ++g) {
    const auto sums = gs.GroupedData.groupsum.row(g);
    long best = 0;
    std::int32_t most = 0;
    // Scans downward with a strict comparison, so on equal peaks the highest bin wins; bin 1 is
    // never chosen. best stays 0 only when fewer than 2 bins exist, and that group is skipped.
    for (long bin = N; bin >= 2; --bin)
      if (best == 0 || sums[bin] > most) {
        most = sums[bin];
        best = bin;
      }
    if (best == 0) continue;
    b.grpt0[g] = static_cast<std::int32_t>(best);
    // On non-pulsed runs the group's first histogram takes the found time zero.
    if (!gs.pulsedSource && b.grpcount[g] >= 1) gs.histt0[b.members[g][1]] = b.grpt0[g];
  }
  MarkEdited(gs);
}

void SetCommonT0(GroupingState& gs, std::int32_t t0) {
  // Ignored unless "All Same T0" is on and file values are off.
  if (!gs.block.samet0 || gs.block.usefilevalues) return;
  gs.histt0.fill(t0);
  gs.block.grpt0.fill(t0);
  MarkEdited(gs);
}

void SetHistogramT0(GroupingState& gs, int h, std::int32_t t0) {
  gs.histt0[h] = t0;
  auto& b = gs.block;
  // On non-pulsed runs, every group whose first member is h follows its time zero.
  if (!gs.pulsedSource)
    for (long g = 1; g <= b.ngroups; ++g)
      if (b.grpcount[g] >= 1 && b.members[g][1] == h) b.grpt0[g] = t0;
  MarkEdited(gs);
}

// ---------------------------------------------------------------- alpha

double AlphaFigureOfMerit(const GroupingState& gs, double a) {
  // Clamping keeps 1/m and the sqrt(a) terms finite however far the search steps.
  a = std::clamp(a, 0.1, 10.0);
  const auto& d = gs.GroupedData;
  const float* F = d.C.row(gs.block.forward);
  const float* B = d.C.row(gs.block.backward);
  // Diamagnetic: sums the squared ratio of the asymmetry at this alpha to its error, over bins
  // with positive forward and backward counts.
  if (gs.block.alphamethod == AlphaMethod::Diamagnetic) {
    double f = 0;
    for (long k = 0; k < d.npts; ++k) {
      const double Fk = F[k], Bk = B[k];
      if (Fk <= 0 || Bk <= 0 || Fk + a * Bk == 0) continue;
      const double A = (Fk - a * Bk) / (Fk + a * Bk);
      const double r = Fk / Bk, h = std::sqrt(1 / Fk + 1 / Bk);
      const double sigma = 2 * a * r * h / ((r + a) * (r + a));
      f += (A / sigma) * (A / sigma);
    }
    return f;
  }
  // Otherwise: the lifetime-corrected combination v and its weight m give a relative spread of v
  // around its weighted mean abar. With no usable bin the result is 0.
  const double sa = std::sqrt(a);
  double svm = 0, s1m = 0, svm2 = 0, s1m2 = 0, sv2m2 = 0;
  const float* x = d.x.data();
  for (long k = 0; k < d.npts; ++k) {
    const double Fk = F[k], Bk = B[k];
    if (Fk <= 0 || Bk <= 0 || Fk + a * Bk == 0) continue;
    const double e = std::exp(x[k] / kMuonLifetime);
    const double v = (Fk / sa + Bk * sa) * e;
    const double m = std::sqrt(std::fabs(Fk / sa + Bk * sa)) * e;
    svm += v / m;
    s1m += 1 / m;
    svm2 += v / (m * m);
    s1m2 += 1 / (m * m);
    sv2m2 += (v / m) * (v / m);
  }
  if (s1m == 0 || s1m2 == 0) return 0;
  const double abar = svm / s1m;
  const double inner = sv2m2 / s1m2 + abar * abar - 2 * abar * svm2 / s1m2;
  return std::sqrt(std::max(inner, 0.0)) / abar;
}

float EstimateAlpha(GroupingState& gs) {
  // Steps by 0.1 while a neighbour has a lower figure, then refines to 0.01 and 0.001. It stops
  // once no neighbour is lower at 0.001, or once alpha passes 4.
  double alpha = gs.block.Alpha, s = 0.1;
  while (alpha <= 4) {
    const double f0 = AlphaFigureOfMerit(gs, alpha);
    if (f0 > AlphaFigureOfMerit(gs, alpha + s)) alpha += s;
    else if (AlphaFigureOfMerit(gs, alpha - s) < f0) alpha -= s;
    else if (s > 0.02) s = 0.01;
    else if (s > 0.002) s = 0.001;
    else break;
  }
  gs.block.Alpha = static_cast<float>(alpha);
  MarkEdited(gs);
  return gs.block.Alpha;
}

// ---------------------------------------------------------------- KEK, CHRONUS

void SetKekPort(GroupingState& gs, bool pionPort, RunStore& runs) {
  gs.block.kekpiport = pionPort;
  gs.block.kekmuport = !pionPort;
  // The pion port uses 20000 ps bins and the muon port 16000. Both the run store and the current
  // run's header are set.
  runs.BinWidthPs = pionPort ? 20000 : 16000;
  runs.CurrentRun.info.res_pscnds = pionPort ? 20000 : 16000;
  MarkEdited(gs);
}

void ApplyChronusTF(GroupingState& gs, bool on, infoblock& run) {
  gs.tfx8w = on;
  // Detector mapping is disabled while TFx8w is on, and the run's histogram count is rewritten
  // too.
  gs.mapping.enabled = !on;
  auto& b = gs.block;
  const int n = on ? 8 : 32;
  run.numhis = static_cast<std::uint16_t>(n);
  b.nhist = static_cast<std::uint8_t>(n);
  b.ngroups = static_cast<std::uint8_t>(n);
  DefaultGrouping(b, n);  // 8 groups of one histogram, or 32 groups of one (grpcount 1)
  RebuildHistToGroup(gs);
  MarkEdited(gs);
}

}  // namespace pelta
