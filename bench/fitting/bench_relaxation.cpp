// Cost of the relaxation functions as a fit uses them.
#include <benchmark/benchmark.h>

#include <vector>

#include "fitting/relaxation.h"

namespace {

std::vector<double> Times(int n, double tmax) {
  std::vector<double> t(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) t[static_cast<std::size_t>(i)] = tmax * (i + 0.5) / n;
  return t;
}

}  // namespace

// One dynamic Kubo-Toyabe table of 4000 steps (Delta 0.5 MHz, nu 1 MHz, 0..20 us) and
// 2000 fitted times; the field in gauss is the argument (0: zero field; 20 G: below
// omega0 = 10 Delta; 200 G: above it).
static void BM_DynamicKTArray(benchmark::State& state) {
  const double field = static_cast<double>(state.range(0));
  const std::vector<double> times = Times(2000, 20.0);
  for (auto _ : state)
    benchmark::DoNotOptimize(pelta::DynamicKTArray(0.5, field, 1.0, 20.0, 0.005, times));
}
BENCHMARK(BM_DynamicKTArray)->Arg(0)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

// The same with the step a fit gives the table, min(0.05/nu, 0.05/Delta) = 0.05 us: 400 steps,
// refined to resolve the Larmor precession at 200 G.
static void BM_DynamicKTArrayFitStep(benchmark::State& state) {
  const double field = static_cast<double>(state.range(0));
  const std::vector<double> times = Times(2000, 20.0);
  pelta::DynamicKTReport report;
  for (auto _ : state)
    benchmark::DoNotOptimize(pelta::DynamicKTArray(0.5, field, 1.0, 20.0, 0.05, times, &report));
  state.counters["steps"] = report.steps;
}
BENCHMARK(BM_DynamicKTArrayFitStep)->Arg(0)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

// Fast fluctuations (Delta 1 MHz, nu 100 MHz): 4000 steps must reach 20 us.
static void BM_DynamicKTArrayFast(benchmark::State& state) {
  const std::vector<double> times = Times(2000, 20.0);
  for (auto _ : state)
    benchmark::DoNotOptimize(pelta::DynamicKTArray(1.0, 0.0, 100.0, 20.0, 0.0005, times));
}
BENCHMARK(BM_DynamicKTArrayFast)->Unit(benchmark::kMillisecond);

// The static longitudinal-field function over 2000 ascending times (0..20 us, Delta 0.5).
static void BM_StaticKTLFGrid(benchmark::State& state) {
  const double field = static_cast<double>(state.range(0));
  const std::vector<double> times = Times(2000, 20.0);
  for (auto _ : state) benchmark::DoNotOptimize(pelta::StaticKTLFGrid(0.5, field, times));
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_StaticKTLFGrid)->Arg(5)->Arg(50)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

static void BM_KerenLF(benchmark::State& state) {
  const double field = static_cast<double>(state.range(0));
  const std::vector<double> times = Times(10000, 20.0);
  std::vector<double> out(times.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < times.size(); ++i)
      out[i] = pelta::KerenLF(0.5, field, 2.0, times[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_KerenLF)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

static void BM_Abragam(benchmark::State& state) {
  const std::vector<double> times = Times(10000, 20.0);
  std::vector<double> out(times.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < times.size(); ++i) out[i] = pelta::Abragam(0.3, 1.5, times[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Abragam)->Unit(benchmark::kMicrosecond);

// Drawing a curve point by point from the cached table (no rebuild after the first).
static void BM_DynamicKTPointCached(benchmark::State& state) {
  pelta::DynamicKTCache cache;
  const std::vector<double> times = Times(2000, 20.0);
  for (auto _ : state) {
    double sum = 0.0;
    for (double t : times) sum += cache.DynamicKTPoint(0.5, 20.0, t, 1.0, 20.0, 0.005, 1);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_DynamicKTPointCached)->Unit(benchmark::kMicrosecond);
