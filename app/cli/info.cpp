// pelta-cli info FILE... [--coadd|--cosub FILE...]: loads run files through the program's
// run loader and prints the header and totals of what was loaded, one "key: value" line
// each, for scripts.
#include <unistd.h>
#include <sys/mman.h>

#include <filesystem>
#include <numeric>
#include <ostream>

#include "cli.h"
#include "cli_support.h"
#include "core/run_record.h"
#include "core/settings.h"
#include "readers/loader.h"
#include "core/dialogs.h"
#include "core/format.h"

namespace pelta::cli {
namespace {

namespace fs = std::filesystem;

// A fresh process first touches the banks while loading; with huge pages that costs a few
// faults instead of one per 4 KB page.
void AdviseHugePages(CountBank& bank) {
  // Only whole pages inside the span from the first row's start to the last row's end are advised:
  // the start is rounded up and the end rounded down to the page size. With 4096-byte pages, a
  // start at 0x1010 and an end at 0x5ff0 give 0x2000 to 0x5000, so 0x3000 bytes. When the span
  // holds no whole page, nothing is advised.
  const auto first = bank.row(1), last = bank.row(bank.histograms());
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin =
      (reinterpret_cast<std::uintptr_t>(first.data()) + page - 1) & ~(page - 1);
  const std::uintptr_t end =
      reinterpret_cast<std::uintptr_t>(last.data() + last.size()) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Fields are indexed from 1, up to numhis but never past kMaxHist, and joined with single spaces;
// with numhis 3 and t0bin values 100, 101, 99 this gives "100 101 99", and with numhis 0 an empty
// string.
template <class Field>
std::string Joined(const infoblock& info, const Field& field) {
  std::string s;
  for (long h = 1; h <= info.numhis && h <= kMaxHist; ++h)
    s += (h > 1 ? " " : "") + std::to_string(field[h]);
  return s;
}

// Plain runs sum bins 1..lenhis of the row, skipping element 0, in 64 bits. Red/green runs add
// TotalCount bin by bin instead. A lenhis of 0 gives 0.
std::int64_t HistogramSum(const PeltaRun& run, long h) {
  const long lenhis = run.info.lenhis;
  if (!run.info.rgmode) {
    const auto row = run.histos.row(h);
    return std::accumulate(row.begin() + 1, row.begin() + 1 + lenhis, std::int64_t{0});
  }
  std::int64_t sum = 0;
  for (long b = 1; b <= lenhis; ++b) sum += TotalCount(run, h, b);
  return sum;
}

// What the command loads into: the run store, the naming settings and the loader state.
struct CliState {
  RunStore runs;
  Settings settings;
  LoaderState loader;
};

// EventTotals is called before any field is printed so that last_good already shows the repaired
// tgood_end[1].
void PrintRun(CliState& ws, std::ostream& out) {
  PeltaRun& run = ws.runs.CurrentRun;
  const EventSums events = EventTotals(run);  // repairs tgood_end[1] as the program does
  const infoblock& info = run.info;
  out << "run: " << info.nrun << "\n";
  out << "title: " << Trimmed(info.title) << "\n";
  out << "temperature: " << Trimmed(info.temperature) << "\n";
  out << "field: " << Trimmed(info.field) << "\n";
  out << "comment: " << Trimmed(info.comment) << "\n";
  out << "start: " << Trimmed(info.start_date) << " " << Trimmed(info.start_time) << "\n";
  out << "stop: " << Trimmed(info.stop_date) << " " << Trimmed(info.stop_time) << "\n";
  out << "area: " << Trimmed(info.area) << "\n";
  out << "histograms: " << info.numhis << "\n";
  out << "bins: " << info.lenhis << "\n";
  out << "binwidth_ps: " << Format("%.10g", ws.runs.BinWidthPs) << "\n";
  // KEK runs keep a running frame total over co-added files.
  const bool kek = Trimmed(info.area) == "KEK";
  // framestotal is widened to 64 bits so both branches of the choice print the same type.
  out << "frames: " << (kek ? ws.loader.KekFrames : std::int64_t{info.framestotal}) << "\n";
  out << "t0: " << Joined(info, info.t0bin) << "\n";
  out << "first_good: " << Joined(info, info.tgood_beg) << "\n";
  out << "last_good: " << Joined(info, info.tgood_end) << "\n";
  out << "events_good: " << events.good << "\n";
  out << "events_total: " << events.total << "\n";
  // Built like Joined, with the same 1..numhis and kMaxHist bounds, so the sums line up with the
  // t0 and good-range lines.
  std::string sums;
  for (long h = 1; h <= info.numhis && h <= kMaxHist; ++h)
    sums += (h > 1 ? " " : "") + std::to_string(HistogramSum(run, h));
  out << "sums: " << sums << "\n";
}

const char* const kUsage = "FILE... [--coadd|--cosub FILE...]";
const char* const kHelp =
    "Loads the run files and prints the header and totals of each loaded run as key: value\n"
    "lines (bin width in ps, time zero and good range in raw bins, sums in counts).\n"
    "  --coadd FILE...   add the following runs to the one before\n"
    "  --cosub FILE...   subtract the following runs from the one before\n";

// --coadd sets coAdd only; --cosub sets both coAdd and coSub, so coAdd alone marks every file that
// joins the run before it.
struct LoadStep {
  std::string file;
  bool coAdd = false;
  bool coSub = false;
};

// Returns 2 for a usage error, 1 when a file is missing or a load fails, and 0 after printing
// every run.
int Info(const Args& args, std::ostream& out, std::ostream& err) {
  std::vector<LoadStep> steps;
  bool coAdd = false, coSub = false;
  for (const auto& a : args) {
    if (a == "--coadd" || a == "--cosub") {
      // An option before any file leaves steps empty, which the check after the loop turns into a
      // usage error.
      if (steps.empty()) break;  // a co-add needs a run to add to
      coAdd = true;
      coSub = a == "--cosub";
    } else if (!a.empty() && a[0] == '-') {
      err << "pelta-cli info: unknown option " << a << "\n"
          << "usage: pelta-cli info " << kUsage << "\n";
      return 2;
    } else {
      // Every file after a --coadd or --cosub carries that mode; a later --cosub or --coadd
      // switches the mode but never turns it off.
      steps.push_back({fs::absolute(a).lexically_normal().string(), coAdd, coSub});
    }
  }
  // Also catches a trailing option with no file after it: for "a.bin --coadd", a's coAdd is false
  // while coAdd is true.
  if (steps.empty() || steps.back().coAdd != coAdd) {
    err << "usage: pelta-cli info " << kUsage << "\n";
    return 2;
  }
  // All files are checked before the first load, so a missing last file stops the command before
  // any work is done.
  for (const LoadStep& step : steps) {
    std::error_code ec;
    if (!fs::is_regular_file(step.file, ec)) {
      err << "pelta-cli info: file not found: " << step.file << "\n";
      return 1;
    }
  }

  PrivateTempFolder temp;
  if (temp.path().empty()) {
    err << "pelta-cli info: unable to create a temporary folder\n";
    return 1;
  }
  auto ws = std::make_unique<CliState>();
  ws->settings.Tempdir = temp.path();
  // Advised before the loader first touches the banks, which is when the advice pays.
  AdviseHugePages(ws->runs.CurrentRun.histos);
  AdviseHugePages(ws->runs.ScratchRun.histos);
  StreamDialogs dialogs(err);
  LoadHooks hooks;
  RunLoader loader(ws->runs, ws->settings, ws->loader, dialogs, hooks);

  bool first = true;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // The mode is set again for each step, so a plain first file loads fresh and the files after
    // it join it.
    ws->loader.CoAddMode = steps[i].coAdd;
    ws->loader.CoSubMode = steps[i].coSub;
    bool loaded = false;
    try {
      loaded = loader.OpenRun(OpenSender::FileDialog, steps[i].file);
    } catch (const NoRunLoadedError& e) {
      err << "pelta-cli info: " << e.what() << "\n";
      return 1;
    }
    if (!loaded) return 1;
    // A run is printed only after the last file of its co-add chain. For "a --coadd b c" it prints
    // once, after c; for "a b" it prints twice, with a blank line between.
    const bool groupEnds = i + 1 == steps.size() || !steps[i + 1].coAdd;
    if (groupEnds) {
      if (!first) out << "\n";
      PrintRun(*ws, out);
      first = false;
    }
  }
  return 0;
}

// Constructed during static initialisation; the constructor appends the command to the registry
// that main() searches by name.
const CliCommand kInfo("info", kUsage, Info, kHelp);

}  // namespace
}  // namespace pelta::cli
