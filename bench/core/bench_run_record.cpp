// Cost of the event totals over a typical run (16 histograms x 8,192 bins).
#include <benchmark/benchmark.h>

#include "core/run_record.h"
#include "tests/support/run_builders.h"

static void BM_EventTotals(benchmark::State& state) {
  static pelta::RunStore runs;
  pelta::test::FillRun(runs, 16, state.range(0), 16000,
                       [](int, long b) { return static_cast<std::int32_t>(b % 97); });
  pelta::PeltaRun& run = runs.CurrentRun;
  run.info.tgood_beg[1] = 10;
  for (auto _ : state) benchmark::DoNotOptimize(pelta::EventTotals(run));
  state.SetItemsProcessed(state.iterations() * 16 * state.range(0));
}
BENCHMARK(BM_EventTotals)->Arg(8192)->Arg(262144);
