// Cost of one model evaluation over 262,144 points, as the minimiser asks for it, against
// the cost of the exponentials and cosines alone. "per_point" is the time per point.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/safe_math.h"
#include "fitting/asym_fit_function.h"

using namespace pelta;

namespace {

constexpr std::size_t kPoints = 262144;
constexpr double kTimeTo = 32.0;

struct Setup {
  Tfitpar fp;
  TFitFunctionOptions opt;
  std::vector<double> p = std::vector<double>(kParamCount + 1, 0.0);
  std::vector<double> x, x2;

  Setup() {
    fp.Sel.fill(false);
    fp.TimeTo = kTimeTo;
    p[pidx::BslnBeta] = 1.0;
    p[pidx::AFinal] = 1.0;
    p[pidx::ARelax] = 20.0;
  }
  void Points(std::size_t n, double group) {
    for (std::size_t i = 0; i < n; ++i) {
      x.push_back(kTimeTo * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
      x2.push_back(group);
    }
  }
};

void Report(benchmark::State& state) {
  // Seconds per point, shown with its SI prefix ("41ns").
  state.counters["per_point"] = benchmark::Counter(
      static_cast<double>(kPoints),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Run(benchmark::State& state, const Setup& s) {
  TAsymFitFunction f(s.opt, s.fp, s.x, s.x2, s.p);
  for (auto _ : state) {
    f.ArrayMusrFunc();
    benchmark::DoNotOptimize(f.FunctionResult().data());
  }
  state.SetItemsProcessed(static_cast<long>(state.iterations() * kPoints));
}

Setup TransverseField() {
  Setup s;
  s.fp.Sel[1] = s.fp.Sel[2] = true;
  s.fp.Osc[1] = s.fp.Osc[2] = 1;
  s.fp.Rel[1] = 2;  // Gaussian
  s.fp.Rel[2] = 1;  // exponential
  s.opt.DependentIndex = 1;
  s.p[pidx::Amp(1)] = 12.0;
  s.p[pidx::OscP(1, 1)] = 1.35;
  s.p[pidx::OscP(1, 2)] = 10.0;
  s.p[pidx::RelP(1, 1)] = 0.3;
  s.p[pidx::OscP(2, 1)] = 1.36;
  s.p[pidx::RelP(2, 1)] = 0.05;
  s.Points(kPoints, 0);
  return s;
}

}  // namespace

// Two transverse-field components, cos x Gaussian and cos x exponential, in the asymmetry mode.
static void BM_TransverseField(benchmark::State& state) {
  Run(state, TransverseField());
  Report(state);
}
BENCHMARK(BM_TransverseField)->Unit(benchmark::kMillisecond);

// The floor for that model: its two cosines and three exponentials per point and nothing else.
static void BM_TransverseFieldFloor(benchmark::State& state) {
  const Setup s = TransverseField();
  std::vector<double> out(kPoints);
  const double w1 = 2 * std::numbers::pi * 1.35, w2 = 2 * std::numbers::pi * 1.36;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kPoints; ++i) {
      const double t = s.x[i];
      out[i] = SafeExp(-0.0 * t) +
               12.0 * std::cos(w1 * t + 0.17) * SafeExp(-(0.3 * t) * (0.3 * t)) +
               8.0 * std::cos(w2 * t) * SafeExp(-0.05 * t);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<long>(state.iterations() * kPoints));
  Report(state);
}
BENCHMARK(BM_TransverseFieldFloor)->Unit(benchmark::kMillisecond);

// Zero-field dynamic Kubo-Toyabe (Delta 0.35 MHz, nu 0.8 MHz): the argument 1 rebuilds the
// table every evaluation (a derivative column of nu), 0 keeps it (a column of another
// parameter).
static void BM_DynamicKuboToyabe(benchmark::State& state) {
  Setup s;
  s.fp.Sel[1] = true;
  s.fp.Osc[1] = 3;
  s.fp.Rel[1] = 0;
  s.p[pidx::OscP(1, 1)] = 0.35;
  s.p[pidx::OscP(1, 3)] = 0.8;
  s.Points(kPoints, 0);
  const bool rebuild = state.range(0) != 0;
  TAsymFitFunction f(s.opt, s.fp, s.x, s.x2, s.p);
  long i = 0;
  for (auto _ : state) {
    if (rebuild) f.AdjustParameter(pidx::OscP(1, 3), 0.8 + 1e-7 * static_cast<double>(++i % 2));
    else f.AdjustParameter(pidx::ARelax, 20.0 + 1e-7 * static_cast<double>(++i % 2));
    f.ArrayMusrFunc();
    benchmark::DoNotOptimize(f.FunctionResult().data());
  }
  state.SetItemsProcessed(static_cast<long>(state.iterations() * kPoints));
  Report(state);
}
BENCHMARK(BM_DynamicKuboToyabe)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// All groups: 16 groups of 16,384 points, each with its own N0, background, amplitude
// and phase, one precessing exponential component.
static void BM_AllGroups16(benchmark::State& state) {
  Setup s;
  s.fp.grp = fgAll;
  s.fp.Sel[1] = true;
  s.fp.Osc[1] = 1;
  s.fp.Rel[1] = 1;
  s.p[pidx::OscP(1, 1)] = 1.35;
  s.p[pidx::RelP(1, 1)] = 0.1;
  for (int g = 1; g <= 16; ++g) {
    s.p[static_cast<std::size_t>(pidx::GrpN0(g))] = 1000.0;
    s.p[static_cast<std::size_t>(pidx::GrpBG(g))] = 5.0;
    s.p[static_cast<std::size_t>(pidx::GrpAmpl(g))] = 1.0;
    s.p[static_cast<std::size_t>(pidx::GrpPhas(g))] = 22.5 * g;
    s.Points(kPoints / 16, g);
  }
  Run(state, s);
  Report(state);
}
BENCHMARK(BM_AllGroups16)->Unit(benchmark::kMillisecond);
