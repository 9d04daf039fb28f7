// Cost of the event totals over a typical run (16 histograms x 8,192 bins).
#include <benchmark/benchmark.h>

#include "core/run_record.h"

static void BM_EventTotals(benchmark::State& state) {
  static pelta::PeltaRun run;
  run.info.numhis = 16;
  run.info.lenhis = static_cast<std::uint32_t>(state.range(0));
  run.info.tgood_beg[1] = 10;
  for (long h = 1; h <= 16; ++h)
    for (long b = 1; b <= state.range(0); ++b) run.histos.at(h, b) = static_cast<int>(b % 97);
  for (auto _ : state) benchmark::DoNotOptimize(pelta::EventTotals(run));
  state.SetItemsProcessed(state.iterations() * 16 * state.range(0));
}
BENCHMARK(BM_EventTotals)->Arg(8192)->Arg(262144);
