// The grouping pass against one plain pass summing the same raw bins: on 32 histograms of
// 262,144 bins (fixed bunching 1 and 5, variable binning, dead-time correction with
// bunching 5 and 1, one dead time per histogram) and on a typical run of 16 histograms of 8,192
// bins.
#include <benchmark/benchmark.h>

#include <memory>

#include "grouping/grouping_model.h"
#include "grouping/grouping_pass.h"
#include "tests/support/run_builders.h"

namespace pelta {
namespace {

struct Setup {
  std::unique_ptr<RunStore> runs = std::make_unique<RunStore>();
  std::unique_ptr<GroupingState> gs = std::make_unique<GroupingState>();
  // deadTime: 0 off, 1 the same 10 ns for every histogram, 2 a different one for each.
  Setup(int H, long L, int bintype, int bunch, int deadTime) {
    test::FillRun(*runs, H, L, 16000,
                  [](int h, long b) { return static_cast<std::int32_t>(1000 + (b * 7 + h) % 97); });
    auto& g = gs->block;
    g.nhist = static_cast<std::uint8_t>(H);
    g.ngroups = 2;
    DefaultGrouping(g, 2);
    RebuildHistToGroup(*gs);
    g.usefilevalues = false;
    g.grpt0.fill(0);
    gs->histt0.fill(0);
    g.goodoffset = 1;
    g.lastgood = static_cast<std::int32_t>(L);
    g.bintype = static_cast<BinType>(bintype);
    g.bunch = static_cast<std::uint16_t>(bunch);
    // Variable binning on 0.1 ns bins: widths grow from 1 ns to about 0.4 µs over 26 µs.
    if (g.bintype == BinType::Variable) runs->BinWidthPs = 100;
    g.bin0 = 0.001f;
    g.bin10 = 0.01f;
    if (deadTime) {
      g.dtmode = DeadTimeMode::Manual;
      gs->deadtime.fill(10);
      if (deadTime == 2)
        for (int h = 1; h <= H; ++h) gs->deadtime[h] = 10.0f + 0.25f * static_cast<float>(h);
    }
  }
};

void BM_Regroup(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)), state.range(1), static_cast<int>(state.range(2)),
          static_cast<int>(state.range(3)), static_cast<int>(state.range(4)));
  for (auto _ : state) {
    Regroup(*s.gs, *s.runs);
    benchmark::DoNotOptimize(s.gs->GroupedData.C.row(1));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * state.range(1) * 4);
}
// H, L, bintype, bunch, dead time
BENCHMARK(BM_Regroup)
    ->Args({32, 262144, 0, 1, 0})
    ->Args({32, 262144, 0, 5, 0})
    ->Args({32, 262144, 1, 1, 0})
    ->Args({32, 262144, 0, 5, 1})
    ->Args({32, 262144, 0, 1, 1})
    ->Args({32, 262144, 0, 5, 2})
    ->Args({16, 8192, 0, 5, 0})
    ->Args({16, 8192, 0, 5, 1})
    ->Unit(benchmark::kMillisecond);

// One plain pass summing the same raw bins: the memory-bandwidth baseline.
void BM_PlainSum(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)), state.range(1), 0, 1, 0);
  for (auto _ : state) {
    std::int64_t total = 0;
    for (int h = 1; h <= state.range(0); ++h) {
      const std::int32_t* r = s.runs->CurrentRun.histos.row(h).data();
      for (long b = 1; b <= state.range(1); ++b) total += r[b];
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * state.range(1) * 4);
}
BENCHMARK(BM_PlainSum)->Args({32, 262144})->Args({16, 8192})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelta
