// Loading a 16 x 65,000 PSI binary run: a co-add through the loader, and the whole
// `pelta-cli info` command against copying the file to a temporary folder and reading it once.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "core/dialogs.h"
#include "readers/loader.h"
#include "readers/run_writers.h"
#include "readers/word_reader.h"
#include "tests/support/run_builders.h"
#include "tests/support/temp_dir.h"

// Declared so that posix_spawn can hand this process's own environment to each child it starts.
extern char** environ;

namespace pelta {
namespace {

namespace fs = std::filesystem;

// Sixteen histograms of 65,000 bins each; the fixture writes counts as 32-bit values, one per bin.
constexpr int kHistograms = 16;
constexpr int kBins = 65000;

// One fixture folder and run file for the whole program.
struct Fixture {
  // The folder is declared first because members are built in declaration order, so dir reads the
  // path only after the folder exists.
  test::TempDir folder{"bench-loader"};
  std::string dir = folder.path();
  std::string file;
  Fixture() {
    RunFileData run;
    run.header = test::MakeHeader(2024, kHistograms, kBins, run.BinWidthPs);
    for (int h = 1; h <= kHistograms; ++h) {
      // The header arrays are indexed from 1 here, while the counts below are indexed from 0.
      run.header.t0bin[h] = 100;
      run.header.tgood_beg[h] = 110;
      run.header.tgood_end[h] = kBins;
    }
    run.counts.assign(kHistograms, std::vector<std::uint32_t>(kBins));
    for (int h = 0; h < kHistograms; ++h)
      for (int b = 0; b < kBins; ++b)
        run.counts[h][b] = static_cast<std::uint32_t>(5000 * std::exp(-b / 9000.0) + h);
    file = dir + "deltat_02024.bin";
    WritePsiBin(file, run);
  }
};

// Built on the first call and shared by every benchmark in the program, so the run file is written
// only once.
Fixture& Data() {
  static Fixture f;
  return f;
}

// The arguments are taken by value so the char pointers stay valid during the spawn. argv[0] must
// be a full path, because posix_spawn does not search PATH. Returns the exit code, or -1 if the
// spawn fails or the child does not exit normally.
int RunAndWait(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output is sent to /dev/null; standard error is left as it is.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_CoAddRun(benchmark::State& state) {
  auto runs = std::make_unique<RunStore>();
  Settings settings;
  settings.Tempdir = Data().dir + "temp/";
  LoaderState loaderState;
  ScriptedDialogs dialogs;
  LoadHooks hooks;
  RunLoader loader(*runs, settings, loaderState, dialogs, hooks);
  // This first load happens outside the timing, so that each timed call co-adds onto a run that is
  // already loaded.
  loader.OpenRun(OpenSender::FileDialog, Data().file);
  for (auto _ : state) {
    loaderState.CoAddMode = true;
    if (!loader.OpenRun(OpenSender::FileDialog, Data().file)) state.SkipWithError("co-add failed");
  }
  // Each iteration counts as one pass over the whole run file.
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(fs::file_size(Data().file)));
}
BENCHMARK(BM_CoAddRun)->Unit(benchmark::kMillisecond);

void BM_PlainLoad(benchmark::State& state) {
  auto runs = std::make_unique<RunStore>();
  Settings settings;
  settings.Tempdir = Data().dir + "temp/";
  LoaderState loaderState;
  ScriptedDialogs dialogs;
  LoadHooks hooks;
  RunLoader loader(*runs, settings, loaderState, dialogs, hooks);
  for (auto _ : state)
    if (!loader.OpenRun(OpenSender::FileDialog, Data().file)) state.SkipWithError("load failed");
}
BENCHMARK(BM_PlainLoad)->Unit(benchmark::kMillisecond);

// The reference: the file copied into a temporary folder and read once.
void BM_CopyAndReadOnce(benchmark::State& state) {
  const std::string temp = Data().dir + "copy/";
  fs::create_directories(temp);
  for (auto _ : state) {
    const std::string copy = temp + "deltat_02024.bin";
    // The copy from an earlier iteration would otherwise make copy_file fail.
    fs::copy_file(Data().file, copy, fs::copy_options::overwrite_existing);
    Bytes bytes = ReadWholeFile(copy);
    benchmark::DoNotOptimize(bytes.data());
    fs::remove(copy);
  }
}
BENCHMARK(BM_CopyAndReadOnce)->Unit(benchmark::kMillisecond);

// The whole command, process start included.
void BM_PeltaCliInfo(benchmark::State& state) {
  // Any nonzero exit marks the benchmark as failed, not just slow.
  for (auto _ : state)
    if (RunAndWait({PELTA_CLI, "info", Data().file}) != 0)
      state.SkipWithError("pelta-cli info failed");
}
BENCHMARK(BM_PeltaCliInfo)->Unit(benchmark::kMillisecond);

// The reference as a command: copy into a fresh temporary folder and read once.
void BM_CopyAndReadOnceCommand(benchmark::State& state) {
  for (auto _ : state)
    if (RunAndWait({COPY_READ_ONCE, Data().file}) != 0)
      state.SkipWithError("copy_read_once failed");
}
BENCHMARK(BM_CopyAndReadOnceCommand)->Unit(benchmark::kMillisecond);

// Starting any process, for scale.
void BM_StartTrue(benchmark::State& state) {
  // Gives the cost of process start-up alone, to subtract from the two command benchmarks.
  for (auto _ : state) RunAndWait({"/usr/bin/true"});
}
BENCHMARK(BM_StartTrue)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelta
