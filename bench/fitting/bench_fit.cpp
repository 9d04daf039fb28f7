// The minimiser on the program's own fit function, timed without the data preparation:
//  - a transverse-field fit of the forward/backward asymmetry, two components, 2000 points,
//    first and second order (scipy_fit_compare.py fits the same data with
//    scipy.optimize.least_squares);
//  - a zero-field dynamic Kubo-Toyabe fit of 2000 points;
//  - an all-groups fit of 16 groups x 16384 points, two precessing components and 64 group
//    parameters (70 varied), second order, with the sparse columns and with the dense algorithm.
// Every fit starts from the same point in each repetition; the data have fixed seeds.
//
// Measured on a shared two-core machine under load (absolute times swing with the load, so
// only ratios taken in the same session are quoted). Processor time per fit, medians of eight
// repetitions in three rounds that alternate with the version before and with
// scipy_fit_compare.py (scipy least_squares on the same points and model, only its call timed):
//  - transverse field, order 1: 0.26-0.29 ms, 0.57-0.62x the version before (0.45-0.47 ms);
//    scipy with xtol 1e-4: trf 2-point 2.9-3.2 ms (10.8-11.2x), lm 2.2-2.4 ms (7.8-8.5x);
//    with scipy's default tolerances: trf 3.5-3.8 ms (13-13.5x), lm 2.5-2.7 ms (9.5x).
//  - transverse field, order 2: 0.40-0.49 ms, 0.39-0.47x the version before (1.0 ms); scipy
//    trf 3-point 4.0-4.5 ms with xtol 1e-4 (9-10x; 10-11x on the minima), 4.8-5.5 ms with its
//    defaults (10.5-12x). Run each order in a process of its own
//    (--benchmark_filter=BM_TransverseField/2): after the order-1 runs the order-2 figure
//    comes out two to three times higher, for the old and new code alike.
//    Where order 2 spends its time: adding up the components 16 %, the second-order terms
//    15 % (bound by their divisions), cosines and exponentials 20 %, normal-equation sums 7 %.
//  - dynamic Kubo-Toyabe: 0.51 / 0.62 ms for orders 1 / 2, 0.9x the version before.
//  - all groups, second order: 1.5 s wall (0.81x the version before, 1.9 s), the dense
//    algorithm 22 s (0.65x, 33 s), both four iterations.
// The fitted values, errors and chi-square of the transverse-field and Kubo-Toyabe fits are
// the same bits as the version before's (PELTA_FIT_RESULT=file writes them). The all-groups
// fits run their derivative columns on several threads; the second-order terms reach each
// slope in the order one thread adds them, so every run gives the same bits (they used to
// differ by up to 2e-7 relative in the values); the fixed order costs nothing measurable
// (1.22-1.31 s before, 1.30-1.33 s after, alternating in one session).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "core/constants.h"
#include "core/thread_pool.h"
#include "fitting/asym_fit_function.h"
#include "fitting/fit_model.h"
#include "fitting/minimiser.h"

namespace pelta {
namespace {

struct Problem {
  std::unique_ptr<FitState> state = std::make_unique<FitState>();
  std::vector<double> x, x2, y, e;
  ParamVector start{};
  int groups = 2;
};

void Component(FitState& s, int k, int osc, int rel) {
  s.Fitpar.Sel[k] = true;
  s.Fitpar.Osc[k] = static_cast<std::uint8_t>(osc);
  s.Fitpar.Rel[k] = static_cast<std::uint8_t>(rel);
}

void Vary(FitState& s, std::initializer_list<int> indices) {
  for (int i : indices) s.ParamVaried[i] = true;
}

// Asymmetry data (percent) with Gaussian noise of `sigma` from the model at the true values.
void SimulateAsymmetry(Problem& p, int n, double dt, double sigma, unsigned seed) {
  FitState& s = *p.state;
  ParamsToRecord(s, p.groups);
  PointModel model(s.Fitpar, s.Options);
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (int i = 0; i < n; ++i) {
    const double t = (i + 0.5) * dt;
    const double err = sigma * std::exp(t / (2 * kMuonLifetime));  // statistics thin out with time
    p.x.push_back(t);
    p.x2.push_back(0.0);
    p.y.push_back(model.Value({s.ParamValue.data(), ParamVector::count}, t, 0.0) +
                  err * noise(rng));
    p.e.push_back(err);
  }
}

// Writes the points as "t y sigma" lines for scipy_fit_compare.py.
void WritePoints(const Problem& p, const char* path) {
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) return;
  for (std::size_t i = 0; i < p.y.size(); ++i)
    std::fprintf(f, "%.17g %.17g %.17g\n", p.x[i], p.y[i], p.e[i]);
  std::fclose(f);
}

// Two precessing components in a transverse field: 2.0 MHz Gaussian and 2.3 MHz Lorentzian.
Problem TransverseField() {
  Problem p;
  FitState& s = *p.state;
  s.Fitpar.Sel.fill(false);
  Component(s, 1, 1, 2);
  Component(s, 2, 1, 1);
  SetDependentIndex(s, 1);
  SetParamNames(s);
  ParamVector& v = s.ParamValue;
  v[pidx::AInit] = v[pidx::ARelax] = 22.0;
  v[pidx::AFinal] = 0.0;
  v[pidx::BslnBeta] = 1.0;
  v[pidx::Amp(1)] = 14.0;
  v[pidx::OscP(1, 1)] = 2.0;
  v[pidx::OscP(1, 2)] = 10.0;
  v[pidx::RelP(1, 1)] = 0.4;
  v[pidx::OscP(2, 1)] = 2.3;
  v[pidx::OscP(2, 2)] = 10.0;
  v[pidx::RelP(2, 1)] = 0.8;
  SimulateAsymmetry(p, 2000, 0.005, 0.4, 1);
  // PELTA_FIT_DATA=file: the points for the scipy fit of the same data.
  if (const char* path = std::getenv("PELTA_FIT_DATA")) WritePoints(p, path);
  s.ParamVaried.fill(false);
  Vary(s, {pidx::ARelax, pidx::Amp(1), pidx::OscP(1, 1), pidx::OscP(1, 2), pidx::RelP(1, 1),
           pidx::OscP(2, 1), pidx::RelP(2, 1)});
  v[pidx::ARelax] = 20.0;
  v[pidx::Amp(1)] = 12.0;
  v[pidx::OscP(1, 1)] = 1.98;
  v[pidx::OscP(1, 2)] = 0.0;
  v[pidx::RelP(1, 1)] = 0.3;
  v[pidx::OscP(2, 1)] = 2.32;
  v[pidx::RelP(2, 1)] = 1.0;
  p.start = v;
  return p;
}

// Zero-field dynamic Kubo-Toyabe: Delta 0.35 MHz, fluctuation rate 0.5 MHz.
Problem DynamicKuboToyabe() {
  Problem p;
  FitState& s = *p.state;
  s.Fitpar.Sel.fill(false);
  Component(s, 1, 3, 0);
  s.Fitpar.TimeTo = 10.0;
  SetParamNames(s);
  ParamVector& v = s.ParamValue;
  v[pidx::AInit] = v[pidx::ARelax] = 24.0;
  v[pidx::BslnBeta] = 1.0;
  v[pidx::OscP(1, 1)] = 0.35;
  v[pidx::OscP(1, 2)] = 0.0;
  v[pidx::OscP(1, 3)] = 0.5;
  SetFitKTSteps(s.Fitpar, {v.data(), ParamVector::count});
  SimulateAsymmetry(p, 2000, 0.005, 0.4, 2);
  s.ParamVaried.fill(false);
  Vary(s, {pidx::ARelax, pidx::OscP(1, 1), pidx::OscP(1, 3)});
  v[pidx::ARelax] = 22.0;
  v[pidx::OscP(1, 1)] = 0.3;
  v[pidx::OscP(1, 3)] = 0.7;
  SetFitKTSteps(s.Fitpar, {v.data(), ParamVector::count});
  p.start = v;
  return p;
}

// All groups: 16 groups of 16384 points, each with its own N0, background, amplitude and
// phase; two components (Gaussian at 2 MHz, Lorentzian at 2.3 MHz with its own phase).
Problem AllGroups() {
  Problem p;
  p.groups = 16;
  FitState& s = *p.state;
  s.Fitpar.grp = fgAll;
  s.Fitpar.Sel.fill(false);
  Component(s, 1, 1, 2);
  Component(s, 2, 1, 1);
  SetDependentIndex(s, 1);
  SetParamNames(s);
  ParamVector& v = s.ParamValue;
  v[pidx::AInit] = v[pidx::ARelax] = 22.0;
  v[pidx::BslnBeta] = 1.0;
  v[pidx::Amp(1)] = 14.0;
  v[pidx::OscP(1, 1)] = 2.0;
  v[pidx::RelP(1, 1)] = 0.4;
  v[pidx::OscP(2, 1)] = 2.3;
  v[pidx::OscP(2, 2)] = 30.0;
  v[pidx::RelP(2, 1)] = 0.8;
  for (int g = 1; g <= p.groups; ++g) {
    v[pidx::GrpN0(g)] = 2000.0 + 50.0 * g;
    v[pidx::GrpBG(g)] = 3.0;
    v[pidx::GrpAmpl(g)] = 1.0;
    v[pidx::GrpPhas(g)] = 22.5 * (g - 1);
  }
  ParamsToRecord(s, p.groups);
  PointModel model(s.Fitpar, s.Options);
  std::mt19937_64 rng(3);
  std::normal_distribution<double> noise(0.0, 1.0);
  const int n = 16384;
  const double dt = 10.0 / n;
  for (int g = 1; g <= p.groups; ++g)
    for (int i = 0; i < n; ++i) {
      const double t = (i + 0.5) * dt;
      const double lifetime = std::exp(t / kMuonLifetime);
      const double value = model.Value({v.data(), ParamVector::count}, t, g);
      const double err = std::sqrt(std::max(value / lifetime, 1.0)) * lifetime;
      p.x.push_back(t);
      p.x2.push_back(g);
      p.y.push_back(value + err * noise(rng));
      p.e.push_back(err);
    }
  s.ParamVaried.fill(false);
  Vary(s, {pidx::Amp(1), pidx::OscP(1, 1), pidx::RelP(1, 1), pidx::OscP(2, 1), pidx::OscP(2, 2),
           pidx::RelP(2, 1)});
  for (int g = 1; g <= p.groups; ++g) {
    Vary(s, {pidx::GrpN0(g), pidx::GrpBG(g), pidx::GrpAmpl(g), pidx::GrpPhas(g)});
    v[pidx::GrpN0(g)] *= 0.99;
    v[pidx::GrpPhas(g)] += 3.0;
  }
  v[pidx::OscP(1, 1)] = 1.99;
  v[pidx::OscP(2, 1)] = 2.31;
  v[pidx::RelP(1, 1)] = 0.35;
  p.start = v;
  return p;
}

enum class Form { kSparse, kDense, kPoint };

void WriteResult(int order, Form form, const FitState& s, const FitOutcome& out, const char* path) {
  std::FILE* f = std::fopen(path, "a");
  if (f == nullptr) return;
  std::fprintf(f, "order %d form %d chi2 %.17g iterations %d\n", order, static_cast<int>(form),
               out.chiSquare, out.iterations);
  for (std::size_t i = 1; i < ParamVector::count; ++i)
    if (s.ParamVaried[i]) std::fprintf(f, "  %zu %.17g %.17g\n", i, s.ParamValue[i], out.errors[i]);
  std::fclose(f);
}

void Fit(benchmark::State& st, Problem& p, int order, Form form) {
  FitSettings settings;
  settings.order = order;
  FitState& s = *p.state;
  ParamsToRecord(s, p.groups);
  const FitPoints points{p.x, p.x2, p.y, p.e, 1.0};
  const std::span<const bool> varied(s.ParamVaried.data(), ParamFlags::count);
  FitOutcome out;
  for (auto _ : st) {
    s.ParamValue = p.start;
    const std::span<double> params(s.ParamValue.data(), ParamVector::count);
    if (form == Form::kPoint) {
      PointModel model(s.Fitpar, s.Options);
      out = FITE(
          [&](double t, double x2, std::span<const double> q) { return model.Value(q, t, x2); },
          points, params, varied, settings, {});
    } else {
      TAsymFitFunction f(s.Options, s.Fitpar, p.x, p.x2, params);
      out = form == Form::kSparse ? FITE(f, points, params, varied, settings, {})
                                  : FITEDense(f, points, params, varied, settings, {});
    }
    if (!out.success) st.SkipWithError(out.message.c_str());
  }
  // PELTA_FIT_RESULT=file: the fitted values, their errors and chi-square to full precision,
  // to compare the results of two builds.
  if (const char* path = std::getenv("PELTA_FIT_RESULT")) WriteResult(order, form, s, out, path);
  st.counters["iterations"] = out.iterations;
  st.counters["varied"] = out.varied;
  st.counters["chi2_per_dof"] = out.chiSquare / out.dof;
  st.counters["threads"] = ThreadPool::Shared().size();
}

void BM_TransverseField(benchmark::State& st) {
  static Problem p = TransverseField();
  Fit(st, p, static_cast<int>(st.range(0)), Form::kSparse);
}
BENCHMARK(BM_TransverseField)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_TransverseFieldPointForm(benchmark::State& st) {
  static Problem p = TransverseField();
  Fit(st, p, static_cast<int>(st.range(0)), Form::kPoint);
}
BENCHMARK(BM_TransverseFieldPointForm)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_DynamicKuboToyabe(benchmark::State& st) {
  static Problem p = DynamicKuboToyabe();
  Fit(st, p, static_cast<int>(st.range(0)), Form::kSparse);
}
BENCHMARK(BM_DynamicKuboToyabe)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_AllGroupsSecondOrder(benchmark::State& st) {
  static Problem p = AllGroups();
  Fit(st, p, 2, Form::kSparse);
}
BENCHMARK(BM_AllGroupsSecondOrder)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_AllGroupsSecondOrderDense(benchmark::State& st) {
  static Problem p = AllGroups();
  Fit(st, p, 2, Form::kDense);
}
BENCHMARK(BM_AllGroupsSecondOrderDense)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace pelta
