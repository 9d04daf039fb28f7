// Fit-table operations on a 10,000-line table, and batch fitting of 100 demo-size runs
// (runs per second, each fit from the same start or from the previous result).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "core/dialogs.h"
#include "core/format.h"
#include "fitting/fit_log.h"
#include "fitting/fit_model.h"
#include "grouping/grouping_load_hooks.h"
#include "grouping/grouping_model.h"
#include "workspace/batch_runs.h"
#include "tests/support/demo_runs.h"
#include "tests/support/temp_dir.h"

namespace pelta {
namespace {

namespace fs = std::filesystem;

// The fixed seed makes every call build the same table: five comment lines, then 10,000 rows.
TableLines BigTable() {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> u(0.0, 300.0);
  TableLines lines = {"!", "! (1)   (2)    (3)      (4)     ( 5)  ( 6)", "!",
                      "! Run   Chi^2  Field    Temp    Asym (Err)", "!"};
  for (int run = 1; run <= 10000; ++run)
    lines.push_back(Format("%d %6.3f %7.2f %8.3f  %.3f %.3f  %.4f %.4f", run,
                           1.0 + u(random) / 1000, 100.0, u(random), 20 + u(random) / 100, 0.2,
                           1.355, 0.002));
  return lines;
}

void BM_ColumnAverage(benchmark::State& state) {
  const TableLines lines = BigTable();
  for (auto _ : state) benchmark::DoNotOptimize(AverageColumnValues(lines, 4));
  // The item count includes the five comment lines.
  state.SetItemsProcessed(state.iterations() * static_cast<long>(lines.size()));
}
BENCHMARK(BM_ColumnAverage)->Unit(benchmark::kMillisecond);

void BM_SortByTemperature(benchmark::State& state) {
  const TableLines lines = BigTable();
  for (auto _ : state) {
    // Copying inside the loop gives every sort the same unsorted input; the copy itself is part of
    // the timing.
    TableLines copy = lines;
    SortTableLines(copy, 4, SortOrder::kAscending);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(lines.size()));
}
BENCHMARK(BM_SortByTemperature)->Unit(benchmark::kMillisecond);

void BM_ResampleByTemperature(benchmark::State& state) {
  const TableLines lines = BigTable();
  for (auto _ : state) benchmark::DoNotOptimize(ResampleTable(lines, {4, 5, 6}, 1.0));
}
BENCHMARK(BM_ResampleByTemperature)->Unit(benchmark::kMillisecond);

void BM_AtomicSave(benchmark::State& state) {
  const test::TempDir dir("pelta-bench");
  FitTable table;
  table.lines = BigTable();
  table.FitTableFileName = dir.file("table.dat");
  // Every iteration writes the whole table again under the same file name.
  for (auto _ : state) SaveFitTable(table);
}
BENCHMARK(BM_AtomicSave)->Unit(benchmark::kMillisecond);

// 100 runs of the demo's size: copies of the three demo runs, numbered 1..100.
void BM_Batch100DemoRuns(benchmark::State& state) {
  const test::TempDir folder("pelta-bench");
  const std::string& dir = folder.path();
  fs::create_directories(dir + "temp");
  // Run r is a copy of demo run 101 + (r − 1) % 3; for example, run 4 copies 101 and run 5 copies
  // 102.
  for (int run = 1; run <= 100; ++run)
    fs::copy_file(Format("%s/deltat_demo_%05d.bin", PELTA_DEMO_DIR, 101 + (run - 1) % 3),
                  dir + Format("deltat_demo_%05d.bin", run));
  std::vector<std::int32_t> runs;
  for (int run = 1; run <= 100; ++run) runs.push_back(run);
  int succeeded = 0;
  for (auto _ : state) {
    // A fresh workspace each iteration keeps a loaded run, grouping or fit from carrying over into
    // the next batch.
    auto ws = std::make_unique<Workspace>();
    ws->settings.Tempdir = dir + "temp/";
    ws->settings.Analdir = dir;
    test::UseDemoNaming(*ws, dir);
    test::DemoModel(ws->fit);
    UnattendedDialogs dialogs;
    GroupingLoadHooks hooks(ws->grouping);
    BatchSource source{*ws, dialogs, hooks, {}, FitSettings{}, "", "", test::DemoForwardBackward};
    source.settings.animatedFitting = false;
    FitTable table;
    table.FitTableFileName = dir + "scan.dat";
    WorkspaceBatch batch;
    // The argument named previous selects whether each fit starts from the preceding run's result
    // (1) or from the same start (0).
    batch.options.previousStart = state.range(0) != 0;
    succeeded = RunWorkspaceBatch(source, table, runs, batch).succeeded;
  }
  // kIsRate divides 100 runs per iteration by the elapsed time, giving runs per second.
  state.counters["runs_per_s"] =
      benchmark::Counter(100.0 * state.iterations(), benchmark::Counter::kIsRate);
  // Reports the success count of the last iteration only.
  state.counters["fits_succeeded"] = succeeded;
}
// Two iterations measured by wall clock, since each iteration fits 100 runs and takes seconds.
BENCHMARK(BM_Batch100DemoRuns)
    ->ArgName("previous")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace
}  // namespace pelta
