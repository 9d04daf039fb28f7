// The maximum-entropy engine on simulated precession: a fresh run followed by "Converge", and
// single cycles, at the sizes of a typical transverse-field run and of a large detector array.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>

#include "core/constants.h"
#include "grouping/grouping_state.h"
#include "spectra/maxent.h"

namespace pelta {
namespace {

constexpr double kRawBinUs = 0.005;
constexpr int kBunch = 2;

// groups × points grouped points of kBunch raw bins: a 1000 G line seen by every group at
// its own phase, with Poisson noise.
std::unique_ptr<GroupingState> Simulate(int groups, long points) {
  auto gs = std::make_unique<GroupingState>();
  auto& b = gs->block;
  b.ngroups = static_cast<std::uint8_t>(groups);
  b.bunch = kBunch;
  b.goodoffset = 0;
  b.firstgood = 0;
  b.lastgood = static_cast<std::int32_t>(points * kBunch);
  auto& d = gs->GroupedData;
  d.npts = static_cast<std::int32_t>(points);
  std::mt19937 rng(3);
  const double w = kRawBinUs * kBunch;
  for (int g = 1; g <= groups; ++g) {
    b.grpcount[g] = 1;
    const double phi = 2 * std::numbers::pi * (g - 1) / groups + 0.3;
    for (long k = 1; k <= points; ++k) {
      const double t = (k - 1) * w;
      const double s = 2 * std::numbers::pi * kMuonGyromagnetic * 15 * t;
      const double p = std::exp(-0.5 * s * s) *
                       std::cos(2 * std::numbers::pi * kMuonGyromagnetic * 1000 * t + phi);
      const double mean = 4000 * std::exp(-t / kMuonLifetime) * (1 + 0.25 * p);
      d.C.at(g, k) = static_cast<float>(std::poisson_distribution<long>(mean)(rng));
    }
  }
  return gs;
}

MaxentSettings Settings(long points) {
  MaxentSettings s;
  s.autoWindow = false;
  s.windowMin = 500;
  s.windowMax = 1500;
  s.pointsUsed = points * kBunch;
  s.spectrumSize = 0;  // the first size that holds the points
  return s;
}

MaxentSource Source(GroupingState& gs) {
  MaxentSource src;
  src.grouping = &gs;
  src.rawBinUs = kRawBinUs;
  src.framesTotal = 1;
  return src;
}

// Start (10 cycles) and Converge to the window's default limit.
void BM_MaxentConverge(benchmark::State& state) {
  const int groups = static_cast<int>(state.range(0));
  const long points = state.range(1);
  auto gs = Simulate(groups, points);
  const MaxentSettings s = Settings(points);
  int cycles = 0;
  for (auto _ : state) {
    MaxentEngine e;
    e.StartRun(s, Source(*gs));
    cycles = 10 + e.Converge(s, Source(*gs)).cycles;
    benchmark::DoNotOptimize(e.spectrum().data());
  }
  state.counters["cycles"] = cycles;
}
BENCHMARK(BM_MaxentConverge)->Args({4, 1000})->Args({16, 8192})->Unit(benchmark::kMillisecond);

// One further cycle of a converged run ("+1").
void BM_MaxentCycle(benchmark::State& state) {
  const int groups = static_cast<int>(state.range(0));
  const long points = state.range(1);
  auto gs = Simulate(groups, points);
  const MaxentSettings s = Settings(points);
  MaxentEngine e;
  e.StartRun(s, Source(*gs));
  for (auto _ : state) {
    e.ContinueRun(1, s, Source(*gs));
    benchmark::DoNotOptimize(e.spectrum().data());
  }
}
BENCHMARK(BM_MaxentCycle)->Args({4, 1000})->Args({16, 8192})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelta
