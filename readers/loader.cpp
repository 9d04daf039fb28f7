/*
 * Loads a run file into the program's current run. Run file names are built from Settings (prefix,
 * zero-padded run number, suffix, extension, optional compressed extension), and chosen names are
 * parsed back into those settings. The run is read in place, through a copy in Tempdir, or through
 * an external decompressor. OpenRun drives the load: LoadChosen picks LoadCompressed,
 * LoadThroughCopy or LoadPath, which calls LoadRunFile; that chooses a reader by prefix and
 * extension, and Commit moves the scratch result into CurrentRun. Run number and naming return to
 * those of the run shown when a load fails. LoadHooks let the grouping supply options and receive
 * results without this code knowing the window.
 */
#include "readers/loader.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/dialogs.h"
#include "core/format.h"
#include "core/text.h"
#include "readers/argus_chronus.h"
#include "readers/macq.h"
#include "readers/mdu.h"
#include "readers/mud.h"
#include "readers/nexus.h"
#include "readers/psi_bin.h"
#include "readers/reader_process.h"
#include "readers/record_layout.h"

// Passed to posix_spawn so the decompressor inherits this process's environment.
extern char** environ;

namespace pelta {

namespace fs = std::filesystem;

namespace {

// The file name without folder, cut before its last ".", "-" or "_".
std::string BaseName(const std::string& path) {
  std::string name = FileNameOf(path);
  // Example: "run_12.bin" gives "run_12", and "emu00012345" without a separator stays whole.
  const auto cut = name.find_last_of(".-_");
  return cut == std::string::npos ? name : name.substr(0, cut);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports a missing or unreadable path as false instead of throwing.
  return fs::is_regular_file(path, ec);
}

std::int64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // -1 on error; WaitForOutput treats anything below 1 as no output yet.
  return ec ? -1 : static_cast<std::int64_t>(size);
}

void RemoveFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// A reader this build does not have.
ReaderFn Unsupported(std::string what) {
  // The error is raised only when the reader is called, so it reaches the user as a failed load.
  return [what](const std::string&, const ReaderOptions&, ReaderTarget&) {
    throw FormatError(what + " are not supported by this build");
  };
}

constexpr const char* kNetworkPrefixes[] = {"//MUS", "//EMU", "//HIF", "//CHR", "//ARG", "//NDW"};
constexpr const char* kIsisAreas[] = {"EMU", "MUSR", "HIFI", "CHRONUS", "ARGUS"};

bool HasNetworkPrefix(const std::string& prefix) {
  // Prefixes are matched at the start, ignoring case.
  const std::string up = Upper(prefix);
  return std::any_of(std::begin(kNetworkPrefixes), std::end(kNetworkPrefixes),
                     [&](const char* p) { return up.starts_with(p); });
}

bool IsIsisArea(const std::string& area) {
  return std::any_of(std::begin(kIsisAreas), std::end(kIsisAreas),
                     [&](const char* a) { return area == a; });
}

}  // namespace

// ---------------------------------------------------------------------------------------
// File names

std::string PadRunNumber(std::int32_t run, int ndigits) {
  std::string s = std::to_string(run);
  // Numbers longer than ndigits are kept whole.
  if (static_cast<int>(s.size()) < ndigits)
    s.insert(0, static_cast<std::size_t>(ndigits) - s.size(), '0');
  return s;
}

std::string BuildRunFileName(const Settings& settings, LoaderState& state) {
  // The padded string is also stored in the state, where ParseRunFileName looks for it to locate
  // the run digits.
  state.RunString = PadRunNumber(settings.LastRunLoaded, settings.ndigits);
  std::string name = settings.RunPrefix + state.RunString + settings.RunSuffix +
                     settings.ExtSeparator + settings.RunExtension;
  if (settings.ZippedFile) name += settings.ZipSeparator + settings.ZIPext;
  return name;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  // The folder keeps its trailing slash, so names can be appended directly; without a slash the
  // folder is empty.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

RunNaming RunNaming::Of(const Settings& s) {
  RunNaming n;
  n.RunPrefix = s.RunPrefix;
  n.RunSuffix = s.RunSuffix;
  n.RunExtension = s.RunExtension;
  n.Muondir = s.Muondir;
  n.ExtSeparator = s.ExtSeparator;
  n.ZipSeparator = s.ZipSeparator;
  n.ZippedFile = s.ZippedFile;
  n.ndigits = s.ndigits;
  return n;
}

void RunNaming::restoreInto(Settings& s) const {
  s.RunPrefix = RunPrefix;
  s.RunSuffix = RunSuffix;
  s.RunExtension = RunExtension;
  s.Muondir = Muondir;
  s.ExtSeparator = ExtSeparator;
  s.ZipSeparator = ZipSeparator;
  s.ZippedFile = ZippedFile;
  s.ndigits = ndigits;
}

std::vector<std::int32_t> ListRunNumbers(const Settings& settings) {
  const std::string folder = FolderOf(settings.RunPrefix);
  const std::string head = FileNameOf(settings.RunPrefix);
  // The tail is built exactly as BuildRunFileName builds it, so only names of the current naming
  // scheme are listed.
  std::string tail = settings.RunSuffix + settings.ExtSeparator + settings.RunExtension;
  if (settings.ZippedFile) tail += settings.ZipSeparator + settings.ZIPext;
  std::vector<std::int32_t> runs;
  std::error_code ec;
  for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Names must be strictly longer than head plus tail, so the run part is never empty.
    if (name.size() <= head.size() + tail.size() || !name.starts_with(head) ||
        !name.ends_with(tail))
      continue;
    const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    std::int32_t run = 0;
    const auto [next, error] = std::from_chars(digits.data(), digits.data() + digits.size(), run);
    // Only names the rule builds: all digits, padded to exactly ndigits (or longer runs).
    if (error != std::errc() || next != digits.data() + digits.size() || run <= 0 ||
        PadRunNumber(run, settings.ndigits) != digits || !FileExists(it->path().string()))
      continue;
    runs.push_back(run);
  }
  std::sort(runs.begin(), runs.end());
  runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
  return runs;
}

bool RunInProgressReachable(const Settings& settings) {
  // A network prefix counts as reachable without looking for any file.
  if (HasNetworkPrefix(settings.RunPrefix)) return true;
  // A copy is used so the caller's LastRunLoaded is untouched; run 0 gives the all-zero name used
  // for the run in progress.
  Settings live = settings;
  live.LastRunLoaded = 0;
  LoaderState scratch;
  std::vector<std::string> candidates{BuildRunFileName(live, scratch)};
  for (char c = 'a'; c <= 'e'; ++c) candidates.push_back(settings.RunPrefix + "auto_" + c + ".tmp");
  for (char c = 'A'; c <= 'D'; ++c)
    candidates.push_back(FolderOf(settings.RunPrefix) + "macq" + c + ".tmp");
  return std::any_of(candidates.begin(), candidates.end(), FileExists);
}

void ParseRunFileName(const std::string& path, Settings& settings, LoaderState& state,
                      bool keepPrefix) {
  const auto slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;

  // Extension: after the last "." of the file name (a "." in a folder name is no extension).
  const auto dotPos = path.rfind('.');
  // A dot before the last slash belongs to a folder and is not taken as the extension.
  const bool hasDot = dotPos != std::string::npos && dotPos >= nameStart;
  const std::size_t stemEnd = hasDot ? dotPos : path.size();
  if (hasDot) {
    settings.RunExtension = path.substr(dotPos + 1);
    // Only the first three characters, lower-cased, choose the reader: "NXS" becomes "nxs".
    state.FileExt = Lower(settings.RunExtension.substr(0, 3));
    if (state.FileExt == settings.ZIPext) settings.ZipSeparator = path[dotPos];
    else settings.ExtSeparator = path[dotPos];
  } else {
    settings.RunExtension.clear();
    state.FileExt.clear();
  }

  // A name built from a run number splits around its run digits; a name from a dialog
  // (LastRunLoaded -1) or a time slice is scanned for its last digit group instead.
  const std::string base = BaseName(path);
  const bool runStringUsable = !state.RunString.empty() &&
                               std::all_of(state.RunString.begin(), state.RunString.end(), IsDigit);
  // The run string is searched in the file name without its folder, so nameStart is added to place
  // it in the path.
  const auto at = runStringUsable ? base.find(state.RunString) : std::string::npos;
  std::size_t first, last;  // the run digits: [first, last)
  if (at != std::string::npos && settings.LastRunLoaded > 0 && !state.TimeSlice) {
    first = nameStart + at;
    last = first + state.RunString.size();
  } else {
    // Fallback: the last group of digits before the extension. For example, "run_123_a.bin" gives
    // digits "123", prefix "…run_" and suffix "_a". A name without digits gives run 0, ndigits 0,
    // and the whole stem as prefix.
    last = stemEnd;
    while (last > nameStart && !IsDigit(path[last - 1])) --last;
    first = last;
    while (first > nameStart && IsDigit(path[first - 1])) --first;
    if (first == last) first = last = stemEnd;  // no digits: the run in progress
  }

  const std::string digits = path.substr(first, last - first);
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    // Checked digit by digit: a 64-bit value at most INT32_MAX times 10 plus 9 cannot overflow
    // before the check.
    if (value > INT32_MAX)
      throw OverflowError("The run number " + digits + " of " + FileNameOf(path) +
                          " does not fit 32 bits");
  }
  settings.ndigits = static_cast<int>(digits.size());
  settings.LastRunLoaded = static_cast<std::int32_t>(value);
  // keepPrefix lets a file in Tempdir set number and extension while the prefix still points at
  // the folder the run came from.
  if (!keepPrefix) settings.RunPrefix = path.substr(0, first);
  settings.RunSuffix = path.substr(last, stemEnd - last);
  // Rebuilt from the parsed number, so "0042" gives back "0042" and later calls find it again.
  state.RunString = PadRunNumber(settings.LastRunLoaded, settings.ndigits);
}

// ---------------------------------------------------------------------------------------
// External programs and the clock

std::string StartProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workdir) {
  // argv[0] is the program path; posix_spawn does not search PATH, so the program must be given as
  // a path.
  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard input is /dev/null so it never waits for input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // On failure the returned text describes the error; an empty string means the program started.
  if (rc != 0) return std::strerror(rc);
  // The loader only polls for the output; reap the child whenever it ends.
  std::thread([pid] {
    int status = 0;
    // The wait is retried only when interrupted by a signal.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

LoaderEnv SystemLoaderEnv() {
  LoaderEnv env;
  // These system versions also fill any function a caller leaves empty in the RunLoader
  // constructor.
  env.now = [] { return LoaderEnv::Clock::now(); };
  env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  env.startProgram = StartProgram;
  return env;
}

// ---------------------------------------------------------------------------------------
// Reader table

RunReaders DefaultRunReaders() {
  RunReaders r;
  r.alcScan = Unsupported("ALC scan files");
  r.argusFamily = ReadArgusChronus;
  r.twoColumnText = ReadTwoColumnText;
  r.negMuonText = Unsupported("Negative-muon text files");
  r.mud = ReadMud;
  r.nexus = ReadNexusContained;  // a crash inside the HDF libraries must not end the program
  r.macq = ReadMacq;
  r.mdu = ReadMdu;
  r.psiBin = ReadPsiBin;
  r.recordLayout = ReadRecordLayout;
  return r;
}

void ReadTwoColumnText(const std::string& path, const ReaderOptions& options,
                       ReaderTarget& target) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw InOutError("Unable to open " + path);
  std::string text;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) throw InOutError("Read error in " + path);

  auto& scratch = target.scratch;
  long line = 0, bins = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view row(text.data() + pos, end - pos);
    pos = end + 1;
    ++line;
    // Lines of only spaces, tabs or CR are skipped without becoming bins.
    if (row.find_first_not_of(" \t\r") == std::string_view::npos) continue;  // blank line
    double values[3];
    const char* p = row.data();
    const char* stop = row.data() + row.size();
    // Three numbers separated by spaces, tabs or commas are required; the first is read but not
    // stored, and anything after the third is ignored.
    for (double& v : values) {
      while (p < stop && (*p == ' ' || *p == '\t' || *p == ',')) ++p;
      const auto [next, ec] = std::from_chars(p, stop, v);
      if (ec != std::errc() || !std::isfinite(v))
        throw ConvertError(
            Format("Line %ld of %s does not hold three numbers", line, FileNameOf(path).c_str()));
      p = next;
    }
    // The bin count is raised before storing, so bins run from 1 to kMaxBin at most.
    if (++bins > kMaxBin)
      throw RangeError(
          Format("%s has more than %d data lines (MAXDAT)", FileNameOf(path).c_str(), kMaxBin));
    for (int h = 1; h <= 2; ++h) {
      // The second and third columns are rounded to the nearest integer and become histograms 1
      // and 2 at this bin.
      const double c = std::nearbyint(values[h]);
      if (c > INT32_MAX || c < INT32_MIN)
        throw OverflowError(Format("Count %g on line %ld does not fit 32 bits", values[h], line));
      scratch.histos.at(h, bins) = static_cast<std::int32_t>(c);
    }
  }

  infoblock& info = target.header;
  const bool kek = options.fileExt == "kek";
  info.numhis = 2;
  info.lenhis = static_cast<std::uint32_t>(bins);
  info.rgmode = false;
  info.nrun = static_cast<std::uint32_t>(options.runNumber);
  for (auto* field : {&info.start_date, &info.stop_date, &info.orientation}) SetText(*field, "");
  SetText(info.title, "");
  SetText(info.temperature, "");
  SetText(info.field, "");
  SetText(info.comment, "");
  SetText(info.start_time, "");
  SetText(info.stop_time, "");
  for (int h = 1; h <= 2; ++h) {
    info.t0bin[h] = 1;
    info.tgood_beg[h] = 1;
    // Every bin from 1 to the last data line is taken as good, with time zero at bin 1.
    info.tgood_end[h] = static_cast<std::uint32_t>(bins);
  }
  SetText(info.area, kek ? "KEK(ASC)" : "ISIS(ASC)", '\0');
  // The bin width depends only on the extension: 20000 ps for "kek", 16000 ps otherwise.
  target.BinWidthPs = kek ? 20000.0 : 16000.0;
  info.res_pscnds = static_cast<std::uint32_t>(std::nearbyint(*target.BinWidthPs));
}

bool IsPulsedArea(const std::string& area) {
  static const char* const pulsed[] = {"MUSR",    "EMU",       "MUT", "HIFI", "ARGUS",
                                       "CHRONUS", "CHRONOS",   "KEK", "MS1",  "MD1",
                                       "MD2",     "ISIS(ASC)", "MCS"};
  // Exact comparison, so callers pass the area already trimmed.
  return std::any_of(std::begin(pulsed), std::end(pulsed),
                     [&](const char* a) { return area == a; });
}

// ---------------------------------------------------------------------------------------
// ACC shift and the moving of counts

std::string DetectAccShift(const PeltaRun& run, const infoblock& header,
                           BoundedArray<std::int32_t, 1, kMaxHist>& edges, AccShiftTable& shifts) {
  // numhis and lenhis come from the header; bins outside 1..lenhis count as 0.
  const long numhis = header.numhis;
  const long lenhis = header.lenhis;
  if (numhis < 1) return {};
  auto count = [&](long h, long b) -> double {
    return b >= 1 && b <= lenhis ? run.histos.at(h, b) : 0;
  };
  double sum = 0;
  for (long h = 1; h <= numhis; ++h) {
    double best = 0;
    std::int32_t edge = 0;
    // The scan runs from bin 100 down to bin 24. At each bin with a positive count c, it measures
    // the rise (count(i+3) - count(i-3))/c and keeps the largest. It stops once that exceeds 0.25.
    // A histogram with no positive rise gets edge 0.
    for (long i = 100; i >= 24; --i) {
      const double c = count(h, i);
      if (c <= 0) continue;
      const double r = (count(h, i + 3) - count(h, i - 3)) / c;
      if (r > best) {
        best = r;
        edge = static_cast<std::int32_t>(i);
      }
      if (best > 0.25) break;
    }
    edges[h] = edge;
    sum += edge;
  }
  const double mean = sum / static_cast<double>(numhis);
  std::string which, amounts;
  for (long h = 1; h <= numhis; ++h) {
    const double above = edges[h] - mean;
    // Only edges more than 8 bins above the mean get a shift. The shift doubles from 16 until it
    // is within 8 of the excess. For example, an excess of 30 gives 32 and an excess of 20 gives
    // 16. Other entries of the table are left as the caller set them.
    if (above <= 8) continue;
    std::int32_t s = 16;
    while (above > s + 8) s *= 2;
    shifts[h] = s;
    which += Format(which.empty() ? "%2ld" : ",%2ld", h);
    amounts += Format(amounts.empty() ? "%3d" : ",%3d", s);
  }
  if (which.empty()) return {};
  // The message lists histogram numbers and their shifts as comma-separated columns.
  return "ACC shift detected in histograms:" + which + "\r\n" + "with corresponding shifts " +
         amounts;
}

namespace {

// Rejects a header whose histogram or bin counts exceed the banks, before anything moves.
void CheckHeaderBounds(const infoblock& info, bool periodMode, const perioddata& periods) {
  // Checked before any move, so counts and bin indices stay inside the banks.
  if (info.numhis > kMaxHist)
    throw RangeError(Format("The run has %d histograms, more than %d", info.numhis, kMaxHist));
  if (info.lenhis > static_cast<std::uint32_t>(kMaxBin))
    throw RangeError(Format("The run has %u bins, more than MAXDAT = %d", info.lenhis, kMaxBin));
  if (info.rgmode && periodMode) {
    if (periods.switch_states < 1 || periods.switch_states > kMaxPeriods)
      throw RangeError(
          Format("The run has %d periods, outside 1..%d", periods.switch_states, kMaxPeriods));
    if (info.lenhis > static_cast<std::uint32_t>(kMaxPeriodBin))
      throw RangeError(Format("A multi-period run has at most %d bins, this one %u", kMaxPeriodBin,
                              info.lenhis));
  }
}

// One bank's move: source bin i + shift[h] lands in bin i of histogram h.
struct BankMove {
  CountBank& dst;
  const CountBank& src;
  const AccShiftTable* shift;  // null: no shift
  // A negative table entry counts as no shift.
  long shiftOf(long h) const { return shift ? std::max<std::int32_t>(0, (*shift)[h]) : 0; }
};

// A co-add that would overflow a count raises before any count changes.
void CheckCoAdd(const BankMove& m, long numhis, long lenhis, int sign) {
  for (long h = 1; h <= numhis; ++h) {
    const auto d = m.dst.row(h);
    const auto s = m.src.row(h);
    const long sh = m.shiftOf(h);
    // The loop covers the same bins as the co-add in ApplyMove, using 64-bit sums. Every bank is
    // checked before any is written, so an overflow changes nothing.
    for (long i = 1; i + sh <= lenhis; ++i) {
      const std::int64_t v = std::int64_t{d[i]} + sign * std::int64_t{s[i + sh]};
      if (v > INT32_MAX || v < INT32_MIN)
        throw OverflowError(Format("Co-adding overflows the count of histogram %ld bin %ld", h, i));
    }
  }
}

// Copies (plain load) or adds with sign (co-add) bins 1..lenhis of histograms 1..numhis.
// Bins whose source lies beyond lenhis are zeroed by a plain load and left by a co-add.
void ApplyMove(const BankMove& m, long numhis, long lenhis, bool coAdd, int sign) {
  for (long h = 1; h <= numhis; ++h) {
    const auto d = m.dst.row(h);
    const auto s = m.src.row(h);
    // Capping at lenhis keeps the copy and fill ranges valid. Example: with lenhis 2000 and shift
    // 32, bins 1..1968 take source bins 33..2000 and bins 1969..2000 become 0.
    const long sh = std::min(m.shiftOf(h), lenhis);
    if (coAdd) {
      for (long i = 1; i + sh <= lenhis; ++i)
        d[i] = static_cast<std::int32_t>(std::int64_t{d[i]} + sign * std::int64_t{s[i + sh]});
    } else {
      std::copy(s.begin() + 1 + sh, s.begin() + 1 + lenhis, d.begin() + 1);
      std::fill(d.begin() + 1 + (lenhis - sh), d.begin() + 1 + lenhis, 0);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The loader

RunLoader::RunLoader(RunStore& runs, Settings& settings, LoaderState& state, Dialogs& dialogs,
                     LoadHooks& hooks, LoaderEnv env, RunReaders readers)
    : runs_(runs),
      settings_(settings),
      state_(state),
      dialogs_(dialogs),
      hooks_(hooks),
      env_(std::move(env)),
      readers_(std::move(readers)) {
  // Any clock, sleep or start function left empty falls back to the system one, so tests may
  // replace only some.
  const LoaderEnv sys = SystemLoaderEnv();
  if (!env_.now) env_.now = sys.now;
  if (!env_.sleep) env_.sleep = sys.sleep;
  if (!env_.startProgram) env_.startProgram = sys.startProgram;
}

bool RunLoader::OpenRun(OpenSender sender, const std::string& chosenFile) {
  // The number a failed load returns to: that of the run loaded last.
  const std::int32_t restoreNumber =
      state_.RunLoaded ? state_.LoadedRunNumber : settings_.LastRunLoaded;
  std::string chosen;
  namedFile_ = sender == OpenSender::FileDialog;
  if (sender == OpenSender::FileDialog) {
    chosen = chosenFile;
    if (chosen.empty()) {
      auto picked = dialogs_.chooseFile("Open", settings_.Muondir,
                                        "All Files (*.*)|*.*|Nexus muon data files|*.nxs|"
                                        "PSI bin,mdu format data files|*.bin;*.mdu",
                                        false);
      if (!picked) return false;
      chosen = *picked;
    }
    // -1 makes ParseRunFileName find the run digits by scanning instead of searching the stored
    // run string.
    settings_.LastRunLoaded = -1;
  }

  bool loaded = false;
  try {
    if (sender == OpenSender::FileDialog) ParseRunFileName(chosen, settings_, state_);
    else {
      chosen = BuildRunFileName(settings_, state_);
      ParseRunFileName(chosen, settings_, state_);
    }
    // Only names from the dialog must already exist here; built names of a run in progress may not
    // exist yet.
    if (namedFile_ && !FileExists(chosen)) dialogs_.error("Unable to find " + chosen);
    else loaded = LoadChosen(chosen);
  } catch (const std::exception& e) {
    // Errors outside a reader (a run number that does not fit, a file system fault).
    // The current run is untouched by a failed load, so a run loaded before stays loaded.
    dialogs_.error("Unable to load data. " + DescribeError(e));
  }
  if (!loaded) {
    // Whatever stopped the load, run number, naming and folder are those of the run shown.
    settings_.LastRunLoaded = restoreNumber;
    // The naming is restored only when a run is loaded; otherwise only the number returns.
    if (state_.RunLoaded) state_.LoadedNaming.restoreInto(settings_);
  }
  state_.CoAddMode = false;
  // Co-add mode is cleared before this throw, so it lasts for one load attempt whatever the
  // outcome.
  if (!state_.RunLoaded) throw NoRunLoadedError();
  return loaded;
}

bool RunLoader::LoadChosen(const std::string& chosen) {
  const std::string previousMuondir = settings_.Muondir;
  // The data folder follows the run prefix parsed just before. A change of folder clears
  // DeadTimeLoaded.
  settings_.Muondir = FolderOf(settings_.RunPrefix);
  hooks_.folderUsed(settings_.Muondir, FileNameOf(chosen));
  if (settings_.Muondir != previousMuondir) state_.DeadTimeLoaded = false;

  bool loaded;
  // A compressed file is recognised by its three-letter extension matching ZIPext.
  if (!settings_.ZIPext.empty() && state_.FileExt == settings_.ZIPext) {
    loaded = LoadCompressed(chosen);
  } else {
    settings_.ZippedFile = false;
    loaded = LoadsInPlace() ? LoadPath(chosen) : LoadThroughCopy(chosen);
  }
  if (loaded) {
    state_.LoadedFileName = chosen;
    state_.LoadedCompressed = settings_.ZippedFile;
    // Recorded only on success; OpenRun restores this naming after a later failure.
    state_.LoadedNaming = RunNaming::Of(settings_);
  }
  return loaded;
}

// The run in progress on an instrument share is read where it lies.
bool RunLoader::LoadsInPlace() const {
  if (!RunInProgress()) return false;
  // Only the run in progress is read in place, and only when its prefix is a network share or the
  // current area is an ISIS instrument.
  return HasNetworkPrefix(settings_.RunPrefix) || IsIsisArea(Trimmed(runs_.CurrentRun.info.area));
}

bool RunLoader::EnsureTempdir() {
  const std::string& dir = settings_.Tempdir;
  std::error_code ec;
  if (!dir.empty() && fs::is_directory(dir, ec)) return true;
  bool made = false;
  if (!dir.empty()) {
    // A trailing slash leaves an empty file name, so the folder itself is taken from parent_path:
    // "tmp/run/" becomes "tmp/run".
    const fs::path p = fs::path(dir).lexically_normal();
    const fs::path target = p.has_filename() ? p : p.parent_path();
    fs::create_directories(target.parent_path(), ec);
    // Copies of run files are the user's data: the folder is the user's alone.
    made = ::mkdir(target.c_str(), 0700) == 0 || fs::is_directory(target, ec);
  }
  if (!made) dialogs_.error("Unable to create temp directory");
  return made;
}

bool RunLoader::CopyToTemp(const std::string& source, const std::string& dest) {
  // The stale copy is removed first; if it survives, copy_file with no options would fail, so that
  // case gets its own message.
  RemoveFile(dest);
  if (!FileExists(source)) {
    dialogs_.error("Unable to open file " + source + ": there is no such file");
    return false;
  }
  if (fs::exists(dest)) {
    dialogs_.error("Unable to open file " + source + ": an earlier copy " + dest +
                   " could not be removed");
    return false;
  }
  std::error_code ec;
  fs::copy_file(source, dest, fs::copy_options::none, ec);
  if (ec) {
    RemoveFile(dest);
    // The message tells whether the source vanished during the copy or the copy itself failed.
    dialogs_.error(FileExists(source) ? "Unable to copy to temp directory: check file and setup "
                                      : "Unable to open " + source);
    return false;
  }
  return true;
}

bool RunLoader::LoadThroughCopy(const std::string& chosen) {
  if (!EnsureTempdir()) return false;
  // Tempdir is joined directly with the file name, so the copy lies in Tempdir only when Tempdir
  // ends with its separator.
  const std::string copy = settings_.Tempdir + FileNameOf(chosen);
  if (!CopyToTemp(chosen, copy)) return false;
  bool loaded = false;
  try {
    loaded = LoadPath(copy);
  } catch (...) {
    // The copy is removed on every path, including a throwing read, before the exception moves on.
    RemoveFile(copy);
    throw;
  }
  RemoveFile(copy);
  std::string name = chosen;
  if (!settings_.ZIPext.empty() && name.ends_with("." + settings_.ZIPext))
    name.resize(name.size() - settings_.ZIPext.size() - 1);
  // The original name is parsed again after the read, whether or not it succeeded, so naming
  // follows the chosen file rather than the copy in Tempdir.
  ParseRunFileName(name, settings_, state_);
  return loaded;
}

bool RunLoader::LoadCompressed(const std::string& chosen) {
  settings_.ZippedFile = true;
  if (!EnsureTempdir()) return false;
  const std::string base = BaseName(chosen);
  // The packed copy keeps the base name plus ZIPext. The decompressor must write the base name
  // alone into Tempdir, which is the file waited for.
  const std::string packed = base + "." + settings_.ZIPext;
  const std::string output = settings_.Tempdir + base;
  // A stale output of an earlier load would be taken for this one's (the decompressor
  // refuses to overwrite it): remove it first.
  RemoveFile(output);
  if (!CopyToTemp(chosen, settings_.Tempdir + packed)) return false;
  const std::string why = env_.startProgram(settings_.UNZIPcmnd, {packed}, settings_.Tempdir);
  if (!why.empty()) {
    RemoveFile(settings_.Tempdir + packed);
    dialogs_.error("Unable to run the decompressor " + settings_.UNZIPcmnd + ": " + why);
    return false;
  }
  const Output result = WaitForOutput(output);
  RemoveFile(settings_.Tempdir + packed);
  // A missing or still growing output is removed before reporting, so it cannot be mistaken for
  // the next load's.
  if (result != Output::Ready) {
    RemoveFile(output);
    dialogs_.error(result == Output::Missing
                       ? "Decompressed file not found: " + output
                       : "Decompressed file still growing after 20 s: " + output);
    return false;
  }
  bool loaded = false;
  try {
    // Parsing the output gives the inner extension that chooses the reader, while keepPrefix
    // leaves the prefix on the source folder.
    ParseRunFileName(output, settings_, state_, /*keepPrefix=*/true);
    settings_.ZippedFile = true;
    loaded = LoadPath(output);
  } catch (...) {
    RemoveFile(output);
    throw;
  }
  RemoveFile(output);
  return loaded;
}

RunLoader::Output RunLoader::WaitForOutput(const std::string& path) {
  const auto start = env_.now();
  auto elapsed = [&] { return env_.now() - start; };
  std::int64_t size = FileSize(path);
  // First phase: wait up to kFirstOutputWait for a non-empty file. Second phase: poll until two
  // sizes in a row match, giving up once kOutputWait has passed since the start.
  while (size < 1 && elapsed() < kFirstOutputWait) {
    env_.sleep(kPollInterval);
    size = FileSize(path);
  }
  if (size < 1) return Output::Missing;
  for (;;) {
    if (elapsed() >= kOutputWait) return Output::Growing;
    env_.sleep(kPollInterval);
    const std::int64_t next = FileSize(path);
    // A file that shrank to empty between polls counts as missing.
    if (next == size) return next >= 1 ? Output::Ready : Output::Missing;
    size = next;
  }
}

// Step before the reader: the file must exist (a run in progress read through the NeXus
// library or a ".ral" file may not yet). Errors of the read are reported here.
bool RunLoader::LoadPath(const std::string& path) {
  // The NeXus reader may read a newer auto-save instead of the named file, so a run in progress
  // with extension "ral" or "nxs" may lack the file itself.
  const bool mayBeAbsent = RunInProgress() && (state_.FileExt == "ral" || state_.FileExt == "nxs");
  if (!mayBeAbsent && !FileExists(path)) {
    dialogs_.error("Unable to find " + (RunInProgress() ? std::string("temporary file") : path));
    return false;
  }
  try {
    // A reader or Commit that throws is reported here and the load returns false.
    if (!LoadRunFile(path)) return false;
  } catch (const std::exception& e) {
    // Readers commit nothing until they succeed: the run shown before stays loaded.
    dialogs_.error("Unable to load data. " + DescribeError(e));
    return false;
  }
  state_.RunLoaded = true;
  state_.LoadedRunNumber = settings_.LastRunLoaded;
  AfterLoadContext context{runs_, settings_, state_, dialogs_};
  // afterLoad runs while PrevMuondir still holds the previous folder, so hooks can tell whether
  // the folder changed.
  hooks_.afterLoad(context);
  state_.LastGroupingDir = settings_.Analdir;
  state_.PrevMuondir = settings_.Muondir;
  return true;
}

bool RunLoader::LoadRunFile(const std::string& path) {
  PeltaRun& scratch = runs_.ScratchRun;
  // The scratch run is cleared so nothing from an earlier read leaks into this one.
  ClearForLoad(scratch);
  ReaderTarget target(runs_.CurrentRun.info, scratch);
  ReaderOptions options;
  options.runNumber = settings_.LastRunLoaded;
  options.muondir = settings_.Muondir;
  options.tempdir = settings_.Tempdir;
  options.fileExt = state_.FileExt;
  options.runPrefix = settings_.RunPrefix;
  options.analdir = settings_.Analdir;
  options.dialogs = &dialogs_;
  options.keepWaiting = keepWaiting_;
  // The hooks run last and may add options or override those set above.
  hooks_.fillReaderOptions(options);

  const std::string& ext = state_.FileExt;
  const std::string& prefix = settings_.RunPrefix;
  const std::string prefixTail =
      Lower(prefix.size() >= 3 ? prefix.substr(prefix.size() - 3) : prefix);
  const bool runInProgress = RunInProgress();
  std::string readPath = path;
  const ReaderFn* reader;
  // The checks run in order and the first match wins. "alc" names beat every other rule, and an
  // ARGUS prefix with "nxs" goes to NeXus. The run in progress reaches the MACQ reader only when
  // no earlier extension rule matched.
  if (BaseName(path).starts_with("alc")) reader = &readers_.alcScan;
  else if (prefix.ends_with("chronus") || prefix.ends_with("slowmu") ||
           (prefix.ends_with("argus") && ext != "nxs"))
    reader = &readers_.argusFamily;
  else if ((ext == "raw" || ext == "kek") && prefixTail != "usr" && prefixTail != "emu" &&
           prefixTail != "mut" && prefixTail != "hif")
    reader = &readers_.twoColumnText;
  else if (ext == "nem") reader = &readers_.negMuonText;
  else if (ext == "mud" || ext == "msr") reader = &readers_.mud;
  else if (ext == "nxs") {
    reader = &readers_.nexus;
    // The run in progress at ISIS: the newest of the instrument's auto-save files.
    if (runInProgress && !HasNetworkPrefix(prefix) &&
        !IsIsisArea(Trimmed(runs_.CurrentRun.info.area))) {
      fs::file_time_type newest{};
      for (char c = 'a'; c <= 'e'; ++c) {
        const std::string candidate = prefix + "auto_" + c + ".tmp";
        std::error_code ec;
        const auto t = fs::last_write_time(candidate, ec);
        // The first auto-save that exists is always taken, and each later one only if it was
        // written more recently. With none present, the chosen path is read.
        if (!ec && (readPath == path || t > newest)) {
          newest = t;
          readPath = candidate;
        }
      }
    }
  } else if (ext == "tmp" || runInProgress) reader = &readers_.macq;
  else if (ext == "mdu") reader = &readers_.mdu;
  else if (ext == "bin") reader = &readers_.psiBin;
  else reader = &readers_.recordLayout;

  (*reader)(readPath, options, target);
  // Taken before Commit, so a following ParseRunFileName sees whether this read was a time slice.
  state_.TimeSlice = target.timeSlice;
  Commit(target);
  return true;
}

// Moves the counts and takes over the header, both only once nothing can fail any more.
void RunLoader::Commit(ReaderTarget& target) {
  PeltaRun& scratch = runs_.ScratchRun;
  PeltaRun& current = runs_.CurrentRun;
  const infoblock& header = target.header;
  CheckHeaderBounds(header, scratch.PeriodMode, scratch.periods);

  // ACC shift: worked out into a table of its own first, so a failed move changes nothing.
  AccShiftTable shifts{};
  std::string accMessage;
  // Red/green runs are never checked for ACC shift. The detected edges are written to
  // runs_.AccEdge at once, while the shifts go into the local table.
  if (hooks_.accShiftRequested() && !header.rgmode)
    accMessage = DetectAccShift(scratch, header, runs_.AccEdge, shifts);

  const bool coAdd = state_.CoAddMode;
  const int sign = state_.CoSubMode ? -1 : 1;
  const long numhis = header.numhis, lenhis = header.lenhis;
  std::vector<BankMove> moves;
  if (!header.rgmode) {
    // Only the single bank is shifted. The red, green and period banks move bin for bin.
    moves.push_back({current.histos, scratch.histos, &shifts});
  } else if (!scratch.PeriodMode) {
    moves.push_back({current.Rhistos, scratch.Rhistos, nullptr});
    moves.push_back({current.Ghistos, scratch.Ghistos, nullptr});
  } else {
    // One move per period, for each of the switch_states periods.
    for (long p = 1; p <= scratch.periods.switch_states; ++p)
      moves.push_back(
          {current.periods.PeriodHistos.bank(p), scratch.periods.PeriodHistos.bank(p), nullptr});
  }
  if (coAdd)
    for (const auto& m : moves) CheckCoAdd(m, numhis, lenhis, sign);
  for (const auto& m : moves) ApplyMove(m, numhis, lenhis, coAdd, sign);

  if (header.rgmode && scratch.PeriodMode) {
    // Period bookkeeping travels with the period counts.
    perioddata& cp = current.periods;
    const perioddata& sp = scratch.periods;
    cp.switch_states = sp.switch_states;
    cp.seqframes = sp.seqframes;
    cp.tag = sp.tag;
    cp.mode = sp.mode;
    cp.names = sp.names;
    if (coAdd) {
      // On co-add the cycles and frames of all kMaxPeriods slots are added with sign, while counts
      // per period and names are replaced.
      cp.cycles += sign * sp.cycles;
      for (long p = 1; p <= kMaxPeriods; ++p) cp.frames[p] += sign * sp.frames[p];
    } else {
      cp.cycles = sp.cycles;
      cp.frames = sp.frames;
    }
  }
  // The period shown is reset to the first after every load.
  current.periods.number = 1;
  current.PeriodMode = scratch.PeriodMode;
  current.info = header;
  // The bin width changes only when the reader set one.
  if (target.BinWidthPs) runs_.BinWidthPs = *target.BinWidthPs;
  if (target.headerTemps) {
    runs_.HeaderTemps = target.headerTemps->HeaderTemps;
    runs_.HeaderTempSpreads = target.headerTemps->HeaderTempSpreads;
  }
  if (target.histNames) hooks_.setHistogramNames(*target.histNames, target.histNamesAreGroupNames);
  hooks_.readerResult(target);
  hooks_.setHistogramTotals(target.histTotals);
  for (const auto& w : target.warnings) dialogs_.warn(w);

  const std::string area = Trimmed(header.area);
  if (area == "KEK") {
    // KEK frames are replaced on a plain load and added with sign on co-add, as counts are.
    state_.KekFrames =
        coAdd ? state_.KekFrames + sign * std::int64_t{header.framestotal} : header.framestotal;
    hooks_.setKekFrames(state_.KekFrames);
  }
  CommonTail(header, shifts, !accMessage.empty());
  // The ACC message is shown only after the grouping's shift table has been updated in CommonTail.
  if (!accMessage.empty()) dialogs_.inform(accMessage);
}

void RunLoader::CommonTail(const infoblock& header, const AccShiftTable& shifts, bool shifted) {
  const std::string area = Trimmed(header.area);
  hooks_.showKekControls(area == "KEK");
  AccShiftTable& acc = hooks_.accShift();
  // Entries 1..numhis are zeroed on every load and take the detected shifts only when a shift was
  // found; entries above numhis are left as they were.
  for (long h = 1; h <= header.numhis; ++h) acc[h] = shifted ? shifts[h] : 0;
  // A run counts as pulsed by its area, by a "tmp" file, or when it is the run in progress.
  state_.PulsedSource = IsPulsedArea(area) || state_.FileExt == "tmp" || RunInProgress();
  hooks_.setPulsedSource(state_.PulsedSource);
}

}  // namespace pelta
