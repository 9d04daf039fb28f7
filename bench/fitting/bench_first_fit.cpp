// The first fit of a process against the same fit repeated: the demo run 101 grouped as
// `pelta-cli fit` groups it with --bunch 4 (its folder's default.mgp), the forward/backward
// asymmetry from 0.095 to 8 us (1912 points), one Gaussian-damped precession with four
// parameters varied, run as the fit job of the analysis window and of pelta-cli.
//
// Each iteration starts this program anew as a child (nothing of an earlier fit left in the
// process: no memory kept, no page of the fit's arrays mapped yet); the child loads and groups
// the run, then fits it once and again `kRepeats` times, and reports the minimiser's own time
// (fit_seconds) and the minor page faults of each fit. The benchmark's time is that of the
// first fit; the counters give the repeated fit's median and the ratio first / repeated.
//
//   bench_first_fit --benchmark_filter=BM_FirstAgainstRepeatedFit
//   PELTA_FIT_DATA=/tmp/demo.txt bench_first_fit   (also writes the points, "t y sigma",
//                                                  for scipy_first_fit.py)
//
// On this machine a page touched for the first time costs 10-20 us (a fault and its mapping
// in the hypervisor), so a fit that reaches a few hundred new pages pays more for them than
// for its arithmetic; instruction counts (valgrind --tool=callgrind) and page faults are the
// figures to compare between builds, the times only as ratios taken in one run. Under
// callgrind the child writes the instructions of each fit job as a part of its own:
//   PELTA_FIRST_FIT_CHILD=2 valgrind --tool=callgrind bench_first_fit
//       --benchmark_filter=^BM_ChildFits/ > /dev/null
// (part 1 the first fit, parts 2 and on the repeats).
//
// Measured on a shared two-core virtual machine, medians of 15 children in one run each:
//  - before the work memory was cut from huge pages: first fit 3.6 ms with 184 minor page
//    faults, repeated 0.34 ms with none: 10.5x. The faults were the fit's arrays (model values,
//    factors, derivative columns, the fit function's copies) reaching new heap pages, each
//    fault 10-20 us here; the instructions of the first and a repeated fit differ by 1 %
//    (3.17 and 3.13 million).
//  - after: first 0.39-0.52 ms with 11 faults, repeated 0.19-0.27 ms: 1.8-2.3x. What is left is
//    the first run of the code (a warm-up fit on 70 other points before it brings the first
//    to 1.2x) and one fault for the huge page.
//  - scipy_first_fit.py (least_squares trf, 2-point, on the same points, 5 evaluations to the
//    same chi-square): 2.1 ms, 7-9x the repeated fit, 4x the first.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include "core/dialogs.h"
#include "grouping/grouping_load_hooks.h"
#include "grouping/grouping_model.h"
#include "readers/loader.h"
#include "tests/support/demo_runs.h"
#include "tests/support/temp_dir.h"
#include "workspace/fit_session.h"
#include "workspace/job.h"
#include "workspace/regroup.h"

extern char** environ;

namespace pelta {
namespace {

constexpr const char* kChildVariable = "PELTA_FIRST_FIT_CHILD";  // the fd to report to
constexpr int kRepeats = 20;

struct FitFigures {
  double seconds = 0.0;  // the minimiser's own time
  long faults = 0;       // minor page faults of the fit job
};

struct ChildReport {
  FitFigures first;
  std::vector<FitFigures> repeated;
  double chiSquare = 0.0;
  int points = 0;
};

long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// The demo run in a workspace of its own, grouped as pelta-cli groups it, with the model of
// a fit log that names neither alpha nor the range's end.
std::unique_ptr<Workspace> DemoWorkspace(const std::string& tempdir) {
  const std::string folder = std::string(PELTA_DEMO_DIR) + "/";
  auto ws = std::make_unique<Workspace>();
  ws->settings.Tempdir = tempdir;
  if (!LoadGroupingFile(ws->grouping, folder + "default.mgp", ws->runs.CurrentRun.info, folder))
    return nullptr;
  UnattendedDialogs dialogs;
  GroupingLoadHooks hooks(ws->grouping);
  RunLoader loader(ws->runs, ws->settings, ws->loader, dialogs, hooks);
  if (!loader.OpenRun(OpenSender::FileDialog, folder + "deltat_demo_00101.bin")) return nullptr;
  ws->grouping.block.bintype = BinType::Fixed;
  ws->grouping.block.bunch = 4;
  FitState& s = ws->fit;
  test::DemoModel(s);
  s.Fitpar.TimeFrom = 0.095;
  s.Fitpar.TimeTo = 8.0;
  s.ParamValue[pidx::RelP(1, 1)] = 0.3;
  if (!RegroupNow(*ws).error.empty()) return nullptr;
  s.ParamValue[pidx::Alpha] = ws->grouping.block.Alpha;
  ParamsToRecord(s, ws->grouping.block.ngroups);
  return ws;
}

void WritePoints(const FitArrays& data, const char* path) {
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) return;
  for (std::size_t i = 0; i < data.N(); ++i)
    std::fprintf(f, "%.17g %.17g %.17g\n", data.X[i], data.Y[i], data.E[i]);
  std::fclose(f);
}

// One fit job of the workspace's current parameters, from the same start every time.
FitFigures FitOnce(Workspace& ws, const FitState& start, ChildReport& report) {
  ws.fit = start;
  FitJobInput input = FitJobFor(ws, "2026-01-01", "00:00:00");
  if (const char* path = std::getenv("PELTA_FIT_DATA"); path && report.points == 0)
    WritePoints(input.request.data, path);
  DirectJobContext context;
  const long faults = MinorFaults();
  CALLGRIND_ZERO_STATS;
  const FitJobResult done = RunFitJob(std::move(input), context);
  CALLGRIND_DUMP_STATS_AT(report.points == 0 ? "first fit" : "repeated fit");
  FitFigures f{done.run.outcome.seconds, MinorFaults() - faults};
  report.chiSquare = done.run.chiSquare;
  report.points = done.run.points;
  if (!done.run.success) f.seconds = -1.0;
  return f;
}

// The child: the first fit of this process and the repeats, written to the parent's pipe.
void BM_ChildFits(benchmark::State& state) {
  const int fd = std::atoi(std::getenv(kChildVariable));
  const test::TempDir temp("pelta-bench");
  std::unique_ptr<Workspace> ws = DemoWorkspace(temp.path());
  ChildReport r;
  if (ws) {
    const FitState start = ws->fit;
    r.first = FitOnce(*ws, start, r);
    for (int i = 0; i < kRepeats; ++i) r.repeated.push_back(FitOnce(*ws, start, r));
  }
  std::string text = std::to_string(r.points) + " " + std::to_string(r.chiSquare) + " " +
                     std::to_string(r.first.seconds) + " " + std::to_string(r.first.faults);
  for (const FitFigures& f : r.repeated)
    text += " " + std::to_string(f.seconds) + " " + std::to_string(f.faults);
  text += "\n";
  if (::write(fd, text.data(), text.size()) < 0) state.SkipWithError("cannot report");
  for (auto _ : state) {
  }
}

// Starts this program as a child and reads its report; false when it failed.
bool RunChild(ChildReport& r, std::string& error) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) {
    error = "pipe";
    return false;
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(std::string(kChildVariable) + "=" + std::to_string(pipefd[1]));
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", filter = "--benchmark_filter=^BM_ChildFits/";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; spawned == 0 && (n = ::read(pipefd[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    error = "the child fit did not run";
    return false;
  }
  std::vector<double> v;
  for (const char* p = text.c_str(); *p != '\0' && *p != '\n';) {
    char* end = nullptr;
    v.push_back(std::strtod(p, &end));
    if (end == p) break;
    p = end;
  }
  if (v.size() != 4 + 2 * kRepeats) {
    error = "the child's report is incomplete";
    return false;
  }
  r.points = static_cast<int>(v[0]);
  r.chiSquare = v[1];
  r.first = {v[2], static_cast<long>(v[3])};
  for (int i = 0; i < kRepeats; ++i)
    r.repeated.push_back({v[4 + 2 * i], static_cast<long>(v[5 + 2 * i])});
  return r.first.seconds > 0.0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_FirstAgainstRepeatedFit(benchmark::State& state) {
  std::vector<double> first, repeated, firstFaults, repeatedFaults;
  ChildReport last;
  for (auto _ : state) {
    ChildReport r;
    std::string error;
    if (!RunChild(r, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(r.first.seconds);
    first.push_back(r.first.seconds);
    firstFaults.push_back(static_cast<double>(r.first.faults));
    std::vector<double> s, f;
    for (const FitFigures& x : r.repeated) {
      s.push_back(x.seconds);
      f.push_back(static_cast<double>(x.faults));
    }
    repeated.push_back(Median(s));
    repeatedFaults.push_back(Median(f));
    last = r;
  }
  const double firstMs = 1e3 * Median(first), repeatedMs = 1e3 * Median(repeated);
  state.counters["points"] = last.points;
  state.counters["chi2"] = last.chiSquare;
  state.counters["first_ms"] = firstMs;
  state.counters["repeated_ms"] = repeatedMs;
  state.counters["first_per_repeated"] = repeatedMs > 0 ? firstMs / repeatedMs : 0.0;
  state.counters["first_faults"] = Median(firstFaults);
  state.counters["repeated_faults"] = Median(repeatedFaults);
}
BENCHMARK(BM_FirstAgainstRepeatedFit)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The child's benchmark exists only in the child.
[[maybe_unused]] const bool kChildRegistered = [] {
  if (std::getenv(kChildVariable) != nullptr)
    benchmark::RegisterBenchmark("BM_ChildFits", BM_ChildFits)->Iterations(1);
  return true;
}();

}  // namespace
}  // namespace pelta
