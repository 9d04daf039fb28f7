// pelta-cli fit-runs --from FITLOG (--runs "LIST" [--like RUNFILE | --ini PELTA.INI] | RUNFILE...)
// [--previous] [--coadd C [--bin]] [fit options] [grouping options] [--table OUT.dat]
// [--log OUT.bfit]:
// fits a sequence of runs with the model of a fit log, as the program's batch fitting does,
// and prints one fit-table line per fitted run under the table's header block. Runs are
// given by number or by path; numbered runs are found as the program finds them, by the data
// folder and file naming of its pelta.ini, or by the naming of a --like file (folder, prefix,
// digits, extension). With --table the table file is replaced atomically after every run.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

#include "cli.h"
#include "cli_support.h"
#include "fit_options.h"
#include "grouping_options.h"
#include "core/errors.h"
#include "core/format.h"
#include "fitting/fit_log.h"
#include "fitting/fit_model.h"
#include "grouping/grouping_load_hooks.h"
#include "grouping/grouping_model.h"
#include "core/settings.h"
#include "readers/loader.h"
#include "workspace/batch_runs.h"
#include "workspace/workspace.h"

namespace pelta::cli {
namespace {

namespace fs = std::filesystem;

// Printed after every error of the run selection, including when pelta-cli fit was given --runs,
// since that form takes these options.
const std::string kUsage =
    "--from FITLOG (--runs \"LIST\" [--like RUNFILE | --ini PELTA.INI] | RUNFILE...)"
    " [--previous] [--coadd C [--bin]] " +
    std::string(kFitRangeUsage) + " [--verbose] [--table OUT.dat] [--log OUT.bfit]" +
    std::string(kGroupingUsage).substr(4);  // the grouping options without FILE

// Only the text after the first line of kGroupingHelp is kept.
const std::string kHelp =
    std::string(
        "Fits a sequence of runs with the model of a fit log (.fit) and prints the fit-table\n"
        "lines. Each run (or co-added set) is grouped as pelta-cli group groups it.\n"
        "  --from FITLOG     fit log whose model, fit range and parameters start each fit\n"
        "  --runs \"LIST\"     run numbers: \"101-103, 110\" (ranges up or down, chained as in\n"
        "                    \"5-9-12\", at most 5000 runs)\n"
        "  --like RUNFILE    a run file whose folder and naming the numbered runs follow\n"
        "  --ini PELTA.INI   the settings whose data folder and naming the numbered runs follow\n"
        "                    (default without --like: the program's pelta.ini, in the working\n"
        "                    folder or in $XDG_CONFIG_HOME/Pelta/)\n"
        "  --previous        start each fit from the previous fit's result (default: the log's\n"
        "                    values)\n"
        "  --coadd C         co-add the C following runs to each run (0..20)\n"
        "  --bin             with --coadd: runs i..i+C, then i+C+1.. (default: sliding by one\n"
        "                    run)\n") +
    kFitRangeHelp +
    "  --verbose         write the minimiser's diagnostics into the batch log\n"
    "  --table OUT.dat   also write the table there, replaced atomically after every run\n"
    "  --log OUT.bfit    write the batch log there\n"
    "Grouping (without --grouping the first run's folder's default.mgp, as in pelta-cli fit):\n" +
    std::string(kGroupingHelp).substr(std::string(kGroupingHelp).find('\n') + 1) +
    "Output: the table's header block (Field in G, Temp in K, Chi^2 per degree of freedom,\n"
    "amplitudes in %, frequencies and rates in MHz, phases in degrees), one line per fit.\n";

struct Options {
  std::string from, runs, like, ini, table, log;
  std::vector<std::string> files;
  GroupingOptions grouping;  // its file stays empty: the runs are the files
  FitRangeOptions fit;
  bool previous = false, bin = false, verbose = false;
  // The number of runs co-added to each fitted run; Parse accepts 0 to 20.
  int coadd = 0;
};

// `command` is "fit-runs", or "fit" when pelta-cli fit was given --runs.
std::optional<Options> Parse(const std::string& command, const Args& args, std::ostream& err) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= args.size()) throw ConvertError(a + " needs a value");
      return args[++i];
    };
    // Grouping and fit options are offered first; only the words that neither takes reach the
    // comparisons below.
    if (ParseGroupingOption(args, i, o.grouping) || ParseFitRangeOption(args, i, o.fit)) continue;
    if (a == "--from") o.from = next();
    else if (a == "--runs") o.runs = next();
    else if (a == "--like") o.like = next();
    else if (a == "--ini") o.ini = next();
    else if (a == "--table") o.table = next();
    else if (a == "--log") o.log = next();
    else if (a == "--previous") o.previous = true;
    else if (a == "--bin") o.bin = true;
    else if (a == "--verbose") o.verbose = true;
    else if (a == "--coadd") {
      const std::string v = next();
      char* end = nullptr;
      // strtol with the end check refuses empty text and trailing characters, and the range test
      // refuses the rest: "3x" and "21" both throw, while "0" keeps plain single runs.
      const long c = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || c < 0 || c > 20)
        throw ConvertError("--coadd takes 0..20, not " + v);
      o.coadd = static_cast<int>(c);
    } else if (!a.empty() && a[0] == '-') {
      if (command == "fit")
        err << "pelta-cli fit: " << a
            << " is not taken with --runs (the options of a run list: pelta-cli fit-runs --help)\n";
      else
        err << "pelta-cli fit-runs: unknown option " << a << "\n";
      return std::nullopt;
    } else {
      // Every remaining word is a run file, kept in the order given.
      o.files.push_back(a);
    }
  }
  std::string problem;
  // The first rule that fails wins. runs.empty() == files.empty() holds when both or neither are
  // given, so exactly one of the two must be present.
  if (o.from.empty()) problem = "--from FITLOG is needed";
  else if (o.runs.empty() == o.files.empty()) problem = "give either --runs, or run files";
  else if (!o.like.empty() && !o.ini.empty()) problem = "give --like or --ini, not both";
  else if (o.runs.empty() && !(o.like.empty() && o.ini.empty()))
    problem = "--like and --ini name numbered runs: give --runs";
  if (!problem.empty()) {
    err << "pelta-cli " << command << ": " << problem << "\nusage: pelta-cli fit-runs " << kUsage
        << "\n";
    return std::nullopt;
  }
  // Problems with the fit options are reported without the usage line.
  if (problem = CheckFitRangeOptions(o.fit); !problem.empty()) {
    err << "pelta-cli " << command << ": " << problem << "\n";
    return std::nullopt;
  }
  if (!GroupingOptionsAgree(command, o.grouping, err)) return std::nullopt;
  return o;
}

// The pelta.ini the program itself would read when started here.
std::string ProgramSettingsFile() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const std::string config = xdg && *xdg ? xdg : std::string(home ? home : "") + "/.config";
  return SettingsFolder(fs::current_path().string(),
                        ec ? std::string() : exe.parent_path().string(), config) +
         "pelta.ini";
}

int Run(const std::string& command, const Options& o, std::ostream& out, std::ostream& err) {
  // A settings file is read only for numbered runs without --like: the --ini file if given, else
  // the program's own. With run files or --like it stays empty.
  const std::string ini =
      !o.runs.empty() && o.like.empty() ? (o.ini.empty() ? ProgramSettingsFile() : o.ini) : "";
  // The fit log, the --like file and the settings file must all exist before anything is loaded;
  // empty names are skipped.
  for (const std::string& f : std::vector<std::string>{o.from, o.like, ini})
    if (!f.empty() && !fs::exists(f)) {
      err << "file not found: " << f << "\n";
      if (f == ini)
        err << "(numbered runs are named by the program's pelta.ini, --ini FILE or --like "
               "RUNFILE)\n";
      return 1;
    }
  // The runs cannot be loaded without the private folder, so an empty path ends the command here.
  PrivateTempFolder temp;
  if (temp.path().empty()) {
    err << "Unable to create temp directory\n";
    return 1;
  }
  auto ws = std::make_unique<Workspace>();
  ws->settings.Tempdir = temp.path();
  StreamDialogs dialogs(err);
  GroupingLoadHooks hooks(ws->grouping);

  // Run numbers for the batch. paths maps a number to its file only when runs are given by path.
  std::vector<std::int32_t> runs;
  std::map<std::int32_t, std::string> paths;
  std::string firstRunFile;
  if (!o.runs.empty()) {
    // A malformed list throws, like the other failures inside Run, and FitRunList reports it.
    runs = ParseRunList(o.runs);
    if (!ini.empty()) {
      SettingsFile file;
      file.path = ini;
      // Tempdir is set again after loading, so the private folder remains the temporary folder
      // whatever the settings file holds. A read error throws as an InOutError.
      LoadSettings(ws->settings, file, SettingsEnvironment{FolderOf(ini), {}, {}, temp.path()});
      if (!file.readError.empty()) throw InOutError(file.readError);
      ws->settings.Tempdir = temp.path();
    } else {
      // The --like file's name sets the run naming, and its folder becomes the data folder; both
      // come from the same absolute, normalised path.
      ParseRunFileName(fs::absolute(o.like).lexically_normal().string(), ws->settings, ws->loader);
      ws->settings.Muondir = FolderOf(fs::absolute(o.like).lexically_normal().string());
    }
    if (!runs.empty()) {
      // Copies of the settings and loader state build the first run's path for the grouping lookup
      // without changing the workspace.
      Settings naming = ws->settings;
      naming.LastRunLoaded = runs.front();
      LoaderState probe = ws->loader;
      firstRunFile = naming.Muondir + BuildRunFileName(naming, probe);
    }
  } else {
    // Files given by path are numbered 1..n in the order given.
    for (std::size_t k = 0; k < o.files.size(); ++k) {
      runs.push_back(static_cast<std::int32_t>(k + 1));
      paths[runs.back()] = fs::absolute(o.files[k]).lexically_normal().string();
    }
    // The map's first entry is run 1, the first file given; Parse guarantees at least one file on
    // this branch.
    firstRunFile = paths.begin()->second;
  }
  // The grouping of every run: the named file or the data folder's default.mgp, then the
  // options applied to each run (or co-added set) once it is loaded.
  const std::optional<std::string> grouping =
      PrepareGrouping(o.grouping, firstRunFile, *ws, err, command);
  // A grouping that cannot be prepared ends the command with exit 1.
  if (!grouping) return 1;

  const FitLogModel model = ReadFitLogModel(ReadTextLines(o.from));
  // At least 2 groups are passed, so the model is set up even when the grouping block reports
  // fewer.
  ApplyFitLogModel(model, ws->fit, std::max<int>(2, ws->grouping.block.ngroups));
  // Applied after the model, so --range and --exclude replace the fit log's times.
  ApplyFitRange(o.fit, ws->fit);

  BatchSource source{
      *ws, dialogs, hooks, paths, FitSettings{}, NowText("%Y-%m-%d"), NowText("%H:%M:%S"), {}};
  source.settings.animatedFitting = false;
  ApplyFitSettings(o.fit, source.settings);
  source.settings.verbose = o.verbose;
  bool firstSet = true;  // the run labels' suggestion is made once, not for every run
  source.afterLoad = [&](Workspace& w) {
    // The second argument tells whether a grouping file was found. err is passed only for the
    // first loaded set.
    ApplyGroupingOptions(o.grouping, !grouping->empty(), w, hooks, firstSet ? &err : nullptr,
                         command);
    firstSet = false;
  };
  FitTable table;
  table.FitTableFileName = o.table;
  WorkspaceBatch batch;
  batch.options.previousStart = o.previous;
  batch.options.coAdd = o.coadd;
  batch.options.bin = o.bin;
  batch.batchLogFile = o.log;
  BatchHooks print;
  // Of the batch log's lines, only the "Run ... skipped: ..." ones reach the error stream; the
  // rest are kept off the terminal.
  print.log = [&err](const std::string& line) {
    if (line.rfind("Run ", 0) == 0 && line.find(" skipped: ") != std::string::npos)
      err << line << "\n";
  };
  const BatchSummary s = RunWorkspaceBatch(source, table, runs, batch, print);
  // The table lines reach out only after the whole batch has run, whereas --table is rewritten
  // after each run.
  for (const std::string& line : table.lines) out << line << "\n";
  // Exits 1 only when no fit succeeded, including an empty run list. Any single success with other
  // failures still exits 0.
  if (s.succeeded == 0) {
    err << "pelta-cli " << command << ": no fit succeeded\n";
    return 1;
  }
  return 0;
}

}  // namespace

// Parse takes the command name, so a lambda adapts it to the two-argument form ParseArguments
// calls. A PeltaError raised inside it becomes exit 2.
int FitRunList(const std::string& command, const Args& args, std::ostream& out,
               std::ostream& err) {
  const std::optional<Options> o =
      ParseArguments(command, args, err, [&command](const Args& a, std::ostream& e) {
        return Parse(command, a, e);
      });
  if (!o) return 2;
  try {
    return Run(command, *o, out, err);
  } catch (const FormatError& e) {
    err << "pelta-cli " << command << ": " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    err << "pelta-cli " << command << ": " << DescribeError(e) << "\n";
    return 1;
  }
}

namespace {

// Passes the command's own name, so messages read "pelta-cli fit-runs".
int FitRuns(const Args& args, std::ostream& out, std::ostream& err) {
  return FitRunList("fit-runs", args, out, err);
}

// Registers the command during static initialisation.
const CliCommand kFitRunsCommand("fit-runs", kUsage, FitRuns, kHelp);

}  // namespace
}  // namespace pelta::cli
