// Preparation of the plot: the series of every group ("All groups", 16 x 8,192 points) and
// the asymmetry of a long run (262,144 points), with the rotating frame and smoothing.
#include <benchmark/benchmark.h>

#include "bench_fill.h"
#include "plot/plot_data.h"

using namespace pelta;

namespace {
struct Fixture {
  RunStore runs;
  GroupingState gs;
};
Fixture& Data(int groups, long points) {
  static auto* f = new Fixture();
  FillForBench(f->runs, f->gs, groups, points);
  return *f;
}

void Prepare(benchmark::State& state, int dataGroup, int mode, bool frame) {
  const int groups = static_cast<int>(state.range(0));
  const long points = state.range(1);
  Fixture& f = Data(groups, points);
  PlotSettings s;
  s.DataGroup = static_cast<std::uint8_t>(dataGroup);
  s.Mode = static_cast<std::uint8_t>(mode);
  PlotInputs in;
  in.settings = &s;
  in.grouping = &f.gs;
  in.run = &f.runs.CurrentRun;
  in.rawBinUs = 0.016;
  in.frame.On = frame;
  in.frame.SmoothingUs = 0.3354;
  int overlays = 0;
  PreparedPlot out;  // kept from one redraw to the next, as the plot window keeps it
  for (auto _ : state) {
    f.gs.GroupedData.npts = static_cast<std::int32_t>(points);
    PreparePlot(in, overlays, out);
    benchmark::DoNotOptimize(out.panels.data());
  }
  state.SetItemsProcessed(state.iterations() * groups * points);
}
}  // namespace

static void BM_PrepareAllGroupsAsym(benchmark::State& state) {
  Prepare(state, dgAllGroups, pmAsym, false);
}
BENCHMARK(BM_PrepareAllGroupsAsym)->Args({16, 8192})->Unit(benchmark::kMicrosecond);

static void BM_PrepareFBAsymmetry(benchmark::State& state) {
  Prepare(state, dgFBGroup, pmFBAsym, false);
}
BENCHMARK(BM_PrepareFBAsymmetry)->Args({2, 8192})->Args({2, 262144})->Unit(benchmark::kMicrosecond);

static void BM_PrepareFBAsymmetryRotatingFrame(benchmark::State& state) {
  Prepare(state, dgFBGroup, pmFBAsym, true);
}
BENCHMARK(BM_PrepareFBAsymmetryRotatingFrame)->Args({2, 262144})->Unit(benchmark::kMicrosecond);
