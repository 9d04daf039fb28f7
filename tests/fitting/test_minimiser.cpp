// The least-squares minimiser: recovery of known parameters, the sparse derivative columns
// against the dense algorithm, the point form against the array form, statistical coverage
// of the error bars, and every way a fit can stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/thread_pool.h"
#include "fitting/minimiser.h"
#include "tests/fitting/fit_test_models.h"

namespace pelta {
namespace {

using testing::GroupedData;
using testing::GroupedModel;

// Views the whole fixed-size parameter array, index 0 included, as a span. The fits below use
// entries from 1 on.
std::span<double> All(ParamVector& p) { return {p.data(), ParamVector::count}; }
std::span<const bool> All(const ParamFlags& f) { return {f.data(), ParamFlags::count}; }

// A model given point by point, wrapped for the array form (no sparsity).
class FunctionModel : public ArrayFitFunction {
public:
  // r_ is sized once to the number of points. The parameters stay empty until SetParameters fills
  // them.
  FunctionModel(PointFunction f, std::vector<double> x)
      : f_(std::move(f)), x_(std::move(x)), r_(x_.size()) {}
  // A copy carries its own parameter and result buffers, so copies can be evaluated apart from the
  // original.
  std::unique_ptr<ArrayFitFunction> Clone() const override {
    return std::make_unique<FunctionModel>(*this);
  }
  void SetParameters(std::span<const double> p) override { p_.assign(p.begin(), p.end()); }
  // This writes into p_ by index, so SetParameters must have been called first to size it.
  void AdjustParameter(int i, double v) override { p_[static_cast<std::size_t>(i)] = v; }
  // Every point is recomputed on each call, with group argument 0. With no sparsity, each
  // derivative column costs a full evaluation.
  void ArrayMusrFunc() override {
    for (std::size_t i = 0; i < x_.size(); ++i) r_[i] = f_(x_[i], 0.0, p_);
  }
  std::span<const double> FunctionResult() const override { return r_; }

private:
  PointFunction f_;
  std::vector<double> x_, p_, r_;
};

struct FitRun {
  FitOutcome out;
  std::vector<std::string> log;
  // Joins the captured lines with newlines so tests can search the whole log for substrings.
  std::string Log() const {
    std::string all;
    for (const auto& l : log) all += l + "\n";
    return all;
  }
};

// Fits y(x) = f with the array form; data are given without noise unless `y` says otherwise.
FitRun FitFunction(const PointFunction& f, std::vector<double> x, std::vector<double> y,
                   ParamVector& p, const ParamFlags& varied, FitSettings settings = {},
                   const std::atomic<bool>* abort = nullptr) {
  // Unit errors make the chi-square equal the plain sum of squared residuals.
  std::vector<double> e(x.size(), 1.0);
  FunctionModel model(f, x);
  FitRun run;
  FitCallbacks cb;
  // The callback captures log lines by reference into run, which is returned afterwards.
  cb.log = [&](const std::string& l) { run.log.push_back(l); };
  cb.abort = abort;
  run.out = FITE(model, FitPoints{x, {}, y, e, 1.0}, All(p), All(varied), settings, cb);
  return run;
}

std::vector<double> Grid(int n, double dt) {
  std::vector<double> x(static_cast<std::size_t>(n));
  // Points sit at bin midpoints: n = 50 and dt = 0.1 give 0.05 to 4.95. That is why the NaN
  // message below names x = 0.05 for point 1.
  for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = (i + 0.5) * dt;
  return x;
}

TEST(ThreadPool, RunsEveryIndexOnceAndPassesTheFirstErrorOn) {
  ThreadPool pool(3);
  std::vector<std::atomic<int>> hits(1000);
  pool.ParallelFor(hits.size(), [&](std::size_t i) {
    hits[i]++;
    // An inner ParallelFor called from a worker must run serially. If it waited on the same busy
    // pool, it would deadlock.
    pool.ParallelFor(2, [](std::size_t) {});  // nested loops run serially, without deadlock
  });
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
  // Index 7 throws and the exception reaches the caller. The pool must then still accept and
  // finish the ten-index loop below.
  EXPECT_THROW(pool.ParallelFor(50,
                                [](std::size_t i) {
                                  if (i == 7) throw std::runtime_error("x");
                                }),
               std::runtime_error);
  std::atomic<int> after{0};
  pool.ParallelFor(10, [&](std::size_t) { after++; });  // still usable
  EXPECT_EQ(after.load(), 10);
}

TEST(Minimiser, RecoversTheParametersOfSimulatedGroupedCounts) {
  const int groups = 4;
  const ParamVector truth = testing::GroupedTruth(groups);
  // Four groups of 400 points give the 1600 points behind the dof check below.
  const GroupedData d =
      testing::SimulateGrouped({truth.data(), ParamVector::count}, groups, 400, 0.02, 11);
  ParamVector p = truth;
  p[testing::kFreq] = 1.95;
  p[testing::kRate] = 0.5;
  p[testing::kAmp] = 20.0;
  // The start is moved off the truth in frequency, rate, amplitude and every group phase, so the
  // fit has real work to do.
  for (int g = 1; g <= groups; ++g) p[testing::PhaseIndex(g)] += 10.0;
  const ParamFlags varied = testing::GroupedVaried(groups);
  GroupedModel model(d.x, d.x2, groups);
  std::vector<std::string> log;
  FitCallbacks cb;
  std::vector<std::string> progress;
  cb.progress = [&](const std::string& s) { progress.push_back(s); };
  const FitOutcome out = FITE(model, d.Points(), All(p), All(varied), FitSettings{}, cb);
  ASSERT_TRUE(out.success) << out.message;
  EXPECT_TRUE(out.converged);
  // Three shared parameters (amplitude, frequency, rate) plus three per group: 3 + 3 × 4 = 15
  // varied.
  EXPECT_EQ(out.varied, 3 + 3 * groups);
  EXPECT_EQ(out.dof, 1600 - out.varied);
  EXPECT_NEAR(out.chiSquare / out.dof, 1.0, 0.15);
  for (int i : {testing::kAmp, testing::kFreq, testing::kRate, testing::N0Index(2),
                testing::PhaseIndex(3)}) {
    EXPECT_GT(out.errors[static_cast<std::size_t>(i)], 0.0);
    // Each recovered value must lie within four of its own error bars of the truth.
    EXPECT_NEAR(p[i], truth[i], 4 * out.errors[static_cast<std::size_t>(i)]) << i;
  }
  ASSERT_GE(progress.size(), 3u);
  // The progress stream is bracketed by empty strings. The first real line reports iteration 1.
  EXPECT_EQ(progress.front(), "");
  EXPECT_EQ(progress.back(), "");
  EXPECT_EQ(progress[1].rfind("Iter 1 : Chi^2 =", 0), 0u) << progress[1];
  // After FITE returns, no fit is marked as running.
  EXPECT_FALSE(FitInProgress());
}

// The sparse columns skip points and pairs that are zero by construction; the fit must not
// notice, in either order, while the model evaluates far fewer points.
TEST(Minimiser, SparseColumnsGiveTheDenseResult) {
  const int groups = 6;
  const ParamVector truth = testing::GroupedTruth(groups);
  const GroupedData d =
      testing::SimulateGrouped({truth.data(), ParamVector::count}, groups, 300, 0.03, 5);
  // Both first and second order run. Sparse and dense must take the same number of iterations and
  // agree to relative 1e-9 in parameters and chi-square.
  for (int order : {1, 2}) {
    ParamVector start = truth;
    start[testing::kFreq] = 2.03;
    start[testing::kRate] = 0.2;
    const ParamFlags varied = testing::GroupedVaried(groups);
    FitSettings settings;
    settings.order = order;
    ParamVector sparse = start, dense = start;
    GroupedModel sparseModel(d.x, d.x2, groups), denseModel(d.x, d.x2, groups);
    const FitOutcome a = FITE(sparseModel, d.Points(), All(sparse), All(varied), settings, {});
    const FitOutcome b = FITEDense(denseModel, d.Points(), All(dense), All(varied), settings, {});
    ASSERT_TRUE(a.success && b.success) << a.message << b.message;
    EXPECT_EQ(a.iterations, b.iterations);
    EXPECT_NEAR(a.chiSquare, b.chiSquare, 1e-9 * b.chiSquare);
    for (int i = 1; i <= kParamCount; ++i) {
      if (!varied[i]) continue;
      EXPECT_NEAR(sparse[i], dense[i], 1e-9 * std::fabs(dense[i]) + 1e-12)
          << "order " << order << " entry " << i;
      EXPECT_NEAR(a.errors[static_cast<std::size_t>(i)], b.errors[static_cast<std::size_t>(i)],
                  1e-7 * b.errors[static_cast<std::size_t>(i)]);
    }
  }
}

// Large enough for the columns to run on the pool: the second-order terms reach each slope
// in one fixed order, so the threads change no bit of the result.
TEST(Minimiser, AFitGivesTheSameBitsOnAnyNumberOfThreads) {
  const int groups = 8;
  const ParamVector truth = testing::GroupedTruth(groups);
  const GroupedData d =
      testing::SimulateGrouped({truth.data(), ParamVector::count}, groups, 2000, 0.01, 3);
  const ParamFlags varied = testing::GroupedVaried(groups);
  FitSettings settings;
  settings.order = 2;
  auto fit = [&](ThreadPool& pool) {
    ParamVector p = truth;
    p[testing::kFreq] = 2.03;
    p[testing::kRate] = 0.2;
    GroupedModel model(d.x, d.x2, groups);
    // The pool is passed last. The single-thread run is the reference that every four-thread
    // repeat must match bit for bit.
    const FitOutcome out = FITE(model, d.Points(), All(p), All(varied), settings, {}, {}, &pool);
    EXPECT_TRUE(out.success) << out.message;
    return std::pair(p, out.errors);
  };
  ThreadPool oneThread(1), threads(4);
  const auto reference = fit(oneThread);
  // Six repeats give thread scheduling several chances to reorder work. Exact equality, not a
  // tolerance, is required.
  for (int repeat = 0; repeat < 6; ++repeat) {
    const auto again = fit(threads);
    for (int i = 1; i <= kParamCount; ++i) {
      ASSERT_EQ(again.first[i], reference.first[i]) << "entry " << i << ", repeat " << repeat;
      ASSERT_EQ(again.second[static_cast<std::size_t>(i)],
                reference.second[static_cast<std::size_t>(i)]);
    }
  }
}

TEST(Minimiser, PointFormAgreesWithTheArrayForm) {
  const int groups = 2;
  const ParamVector truth = testing::GroupedTruth(groups);
  const GroupedData d =
      testing::SimulateGrouped({truth.data(), ParamVector::count}, groups, 300, 0.03, 9);
  ParamVector a = truth, b = truth;
  a[testing::kFreq] = b[testing::kFreq] = 2.05;
  const ParamFlags varied = testing::GroupedVaried(groups);
  GroupedModel model(d.x, d.x2, groups);
  const FitOutcome arr = FITE(model, d.Points(), All(a), All(varied), FitSettings{}, {});
  const PointFunction f = [](double t, double g, std::span<const double> p) {
    // The point form receives the group as a double and casts it back to int to evaluate the same
    // grouped model.
    return testing::GroupedValue(t, static_cast<int>(g), p);
  };
  const FitOutcome pt = FITE(f, d.Points(), All(b), All(varied), FitSettings{}, {});
  ASSERT_TRUE(arr.success && pt.success);
  EXPECT_NEAR(arr.chiSquare, pt.chiSquare, 1e-9 * pt.chiSquare);
  // The point and array forms must land on the same frequency from the same start.
  EXPECT_NEAR(a[testing::kFreq], b[testing::kFreq], 1e-9);
}

// Over many simulated data sets about 68 % of the fitted values lie within one error bar.
TEST(Minimiser, ErrorBarsCoverTheTruthAboutTwoThirdsOfTheTime) {
  const std::vector<double> x = Grid(200, 0.05);
  const PointFunction f = [](double t, double, std::span<const double> p) {
    return p[1] * std::exp(-p[2] * t) + p[3];
  };
  // Entry 0 is unused, so truth[i] lines up with p[i] for i = 1 to 3.
  const double truth[] = {0, 500.0, 0.8, 20.0};
  std::mt19937_64 rng(2024);
  int inside[4] = {0, 0, 0, 0};
  const int sets = 300;
  for (int s = 0; s < sets; ++s) {
    std::vector<double> y, e;
    for (double t : x) {
      std::poisson_distribution<long> c(f(t, 0, truth));
      y.push_back(static_cast<double>(c(rng)));
      // Errors from the Poisson counts themselves would weight low fluctuations more and bias the
      // fit. Using the true rate removes that, so coverage tests only the error bars.
      e.push_back(std::sqrt(f(t, 0, truth)));  // errors from the true rate: no low-count bias
    }
    ParamVector p{};
    p[1] = 400;
    p[2] = 1.0;
    p[3] = 10;
    ParamFlags v{};
    v[1] = v[2] = v[3] = true;
    FunctionModel model(f, x);
    const FitOutcome out =
        FITE(model, FitPoints{x, {}, y, e, 1.0}, All(p), All(v), FitSettings{}, {});
    ASSERT_TRUE(out.success);
    for (int i = 1; i <= 3; ++i)
      if (std::fabs(p[i] - truth[i]) <= out.errors[static_cast<std::size_t>(i)]) ++inside[i];
  }
  for (int i = 1; i <= 3; ++i)
    EXPECT_NEAR(inside[i] / double(sets), 0.683, 0.07) << "parameter " << i;
}

// A fit that keeps iterating after it has converged (a convergence ratio no shift can meet)
// sees its chi-square wobble at the rounding level; that is no divergence.
TEST(Minimiser, RoundingWobbleOfAConvergedFitIsNotDivergence) {
  const int groups = 3;
  const ParamVector truth = testing::GroupedTruth(groups);
  const GroupedData d =
      testing::SimulateGrouped({truth.data(), ParamVector::count}, groups, 500, 0.02, 3);
  for (int order : {1, 2}) {
    ParamVector p = truth;
    const ParamFlags varied = testing::GroupedVaried(groups);
    GroupedModel model(d.x, d.x2, groups);
    FitSettings settings;
    settings.order = order;
    // No shift can meet this ratio, so the fit runs all 400 iterations. It must still report
    // success and log the iteration-limit line rather than stop as divergent.
    settings.convergenceRatio = 1e-30;
    settings.maxIterations = 400;
    std::vector<std::string> log;
    FitCallbacks cb;
    cb.log = [&](const std::string& l) { log.push_back(l); };
    const FitOutcome out = FITE(model, d.Points(), All(p), All(varied), settings, cb);
    EXPECT_TRUE(out.success) << out.message;
    EXPECT_EQ(out.iterations, 400);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "ITERATION LIMIT REACHED BUT REQUIRED ACCURACY HAS NOT BEEN ACHIEVED"),
              log.end());
  }
}

// The divergence limit starts far above any chi-square and closes in on it over some twenty
// iterations: an uphill step by a factor of 37 at iteration 8 is still allowed, and the fit
// goes on to its end. Only a step above the limit stops it as divergent.
TEST(Minimiser, TheDivergenceLimitClosesInSlowly) {
  const std::vector<double> x = Grid(50, 0.1);
  // A decay whose model is pushed off the data by `kick` during iteration 8 only.
  double kick = 0.0;
  const PointFunction f = [&kick](double t, double, std::span<const double> p) {
    return p[1] * std::exp(-p[2] * t) + kick;
  };
  std::vector<double> y;
  for (std::size_t i = 0; i < x.size(); ++i)
    y.push_back(100.0 * std::exp(-1.3 * x[i]) + (i % 2 ? 0.5 : -0.5));
  ParamFlags v{};
  v[1] = v[2] = true;
  struct Case {
    double size;
    bool stops;
  };
  for (const Case c : {Case{3.0, false}, Case{3e5, true}}) {
    ParamVector p{};
    p[1] = 90;
    p[2] = 1.0;
    FunctionModel model(f, x);
    std::vector<double> e(x.size(), 1.0);
    FitSettings settings;
    settings.order = 1;
    settings.convergenceRatio = 1e-30;  // never met: the fit runs to its last iteration
    settings.maxIterations = 12;
    std::vector<double> chi(13, 0.0);
    FitCallbacks cb;
    // The callback reports iteration k and arms the kick only when k is 7. The kick is cleared on
    // every other call, so only the evaluations that follow (iteration 8) see the offset.
    cb.iteration = [&](int k, double s, std::span<const double>) {
      chi[static_cast<std::size_t>(k)] = s;
      kick = k == 7 ? c.size : 0.0;
    };
    // kick is captured by reference and shared across both cases, so it is reset before each fit.
    kick = 0.0;
    const FitOutcome out = FITE(model, FitPoints{x, {}, y, e, 1.0}, All(p), All(v), settings, cb);
    if (c.stops) {
      EXPECT_EQ(out.message, "FIT TERMINATED - PARAMETER VALUES UNREALISTIC      ");
      EXPECT_EQ(out.iterations, 8);
    } else {
      ASSERT_TRUE(out.success) << out.message;
      EXPECT_EQ(out.iterations, 12);
      // A kick of 3 makes squared residuals about (3 ± 0.5)², about 50 × 9.25 = 462.5. That is 37
      // times 12.5, and the limit still lets it through. A kick of 3e5 exceeds the limit and stops
      // the fit at iteration 8.
      EXPECT_GT(chi[8], 30 * chi[7]);  // the uphill step the limit let through
      EXPECT_NEAR(p[2], 1.3, 0.01);
    }
  }
}

// Failures: the message in the log and the state of the parameters afterwards.
TEST(Minimiser, FailuresReportAndRestore) {
  const std::vector<double> x = Grid(50, 0.1);
  const auto line = [](double t, double, std::span<const double> p) { return p[1] + p[2] * t; };
  std::vector<double> y;
  // Data lie exactly on 3 + 2t, so each failure below comes from the model, not from noise.
  for (double t : x) y.push_back(3.0 + 2.0 * t);
  ParamFlags both{};
  both[1] = both[2] = true;

  struct Case {
    const char* name;
    PointFunction f;
    ParamFlags varied;
    std::string expected;
  };
  ParamFlags three = both;
  three[3] = true;
  // Each case starts at p1 = 0.1 and moves p1 toward 3. Crossing 1.5 triggers the divergence and
  // NaN cases. The line never uses p3, and p1 + p3 gives the two the same column.
  const std::vector<Case> cases = {
      // the model runs away once the offset passes 1.5
      {"divergence",
       [](double t, double, std::span<const double> p) {
         return p[1] < 1.5 ? p[1] + p[2] * t : 1e30;
       },
       both, "FIT TERMINATED - PARAMETER VALUES UNREALISTIC      "},
      {"model NaN",
       [](double t, double, std::span<const double> p) {
         return p[1] < 1.5 ? p[1] + p[2] * t : NAN;
       },
       both, "FIT TERMINATED - MODEL VALUE IS NOT A NUMBER AT POINT 1 (x = 0.05)"},
      {"parameter without effect", line, three, "FIT TERMINATED - p3 DOES NOT CHANGE THE MODEL"},
      {"two parameters alike",
       [](double t, double, std::span<const double> p) { return p[1] + p[3] + p[2] * t; }, three,
       "FIT TERMINATED - p1, p3 CHANGE THE MODEL IN THE SAME WAY"},
      {"model throws",
       [](double, double, std::span<const double>) -> double { throw RangeError("index 41"); },
       both, "FIT TERMINATED - index 41"},
  };
  // Entry 0 is blank so that names[i] labels p[i]. The messages use these names, as "p3" and "p1,
  // p3" show.
  const std::vector<std::string> names = {"", "p1", "p2", "p3"};
  for (const Case& c : cases) {
    ParamVector p{};
    p[1] = 0.1;
    p[2] = 1.0;
    p[3] = 0.5;
    const ParamVector start = p;
    std::vector<double> e(x.size(), 1.0);
    FunctionModel model(c.f, x);
    std::vector<std::string> log;
    FitCallbacks cb;
    cb.log = [&](const std::string& l) { log.push_back(l); };
    FitSettings settings;
    settings.verbose = true;
    const FitOutcome out =
        FITE(model, FitPoints{x, {}, y, e, 1.0}, All(p), All(c.varied), settings, cb, names);
    EXPECT_FALSE(out.success) << c.name;
    EXPECT_EQ(out.message, c.expected) << c.name;
    EXPECT_NE(std::find(log.begin(), log.end(), c.expected), log.end()) << c.name;
    EXPECT_NE(std::find(log.begin(), log.end(), "FIT PARAMETERS HAVE BEEN RESET TO INITIAL VALUES"),
              log.end())
        << c.name;
    // After every failure, all parameters, including p3, must be back at their start values.
    EXPECT_TRUE(p == start) << c.name;
  }
}

TEST(Minimiser, AbortBeforeTheFirstIterationLeavesTheParameters) {
  const std::vector<double> x = Grid(20, 0.1);
  std::vector<double> y(x.size(), 4.0);
  ParamVector p{};
  p[1] = 1.0;
  ParamFlags v{};
  v[1] = true;
  // With abort already set, the fit stops before iterating. The abort line is second to last
  // because the log ends with an empty line.
  std::atomic<bool> abort{true};
  const FitRun run = FitFunction([](double, double, std::span<const double> q) { return q[1]; }, x,
                                 y, p, v, {}, &abort);
  EXPECT_FALSE(run.out.success);
  EXPECT_TRUE(run.out.aborted);
  EXPECT_EQ(p[1], 1.0);
  ASSERT_GE(run.log.size(), 3u);
  EXPECT_EQ(run.log[run.log.size() - 2], "FIT ABORTED");
}

TEST(Minimiser, EdgeCasesOfTheArguments) {
  const auto f = [](double t, double, std::span<const double> p) { return p[1] * t + p[2]; };
  const std::vector<double> x = Grid(10, 1.0);
  std::vector<double> y;
  for (double t : x) y.push_back(2.0 * t + 1.0 + (t > 5 ? 0.5 : 0.0));

  {  // nothing varied: the chi-square of the parameters as they are
    ParamVector p{};
    p[1] = 2.0;
    p[2] = 1.0;
    const FitRun run = FitFunction(f, x, y, p, ParamFlags{});
    EXPECT_TRUE(run.out.success);
    EXPECT_EQ(run.out.iterations, 0);
    // With nothing varied, the start 2t + 1 is left as is: five residuals of 0.5 give 5 × 0.25 =
    // 1.25. No iteration runs and nothing is logged.
    EXPECT_DOUBLE_EQ(run.out.chiSquare, 5 * 0.25);
    EXPECT_TRUE(run.log.empty());
  }
  {  // a parameter at 0 gets the absolute step and still converges
    // Both parameters start at exactly 0. A step proportional to the value would be zero, so an
    // absolute step is needed to move them.
    ParamVector p{};
    ParamFlags v{};
    v[1] = v[2] = true;
    const FitRun run = FitFunction(f, x, y, p, v);
    EXPECT_TRUE(run.out.converged);
    EXPECT_NEAR(p[1], 2.0, 0.3);
  }
  {  // as many parameters as points: dof 1 and no errors
    const std::vector<double> x2 = {1.0, 2.0};
    const std::vector<double> y2 = {3.0, 5.0};
    ParamVector p{};
    p[1] = 1.0;
    p[2] = 1.0;
    ParamFlags v{};
    v[1] = v[2] = true;
    const FitRun run = FitFunction(f, x2, y2, p, v);
    EXPECT_TRUE(run.out.success);
    // Two points and two varied parameters would leave zero degrees of freedom. The outcome
    // reports dof 1 and zero errors, and the exact line through (1, 3) and (2, 5) is still found.
    EXPECT_EQ(run.out.dof, 1);
    EXPECT_EQ(run.out.errors[1], 0.0);
    EXPECT_NEAR(p[1], 2.0, 1e-9);
    EXPECT_NEAR(p[2], 1.0, 1e-9);
  }
  {  // wrong argument counts
    // 300 parameters and flags do not match what the minimiser accepts. The fit is suppressed
    // before any work, and the only log lines are the message between two empty lines.
    std::vector<double> p(300, 1.0);
    std::unique_ptr<bool[]> v(new bool[300]());
    std::vector<double> e(x.size(), 1.0);
    FunctionModel model(f, x);
    std::vector<std::string> log;
    FitCallbacks cb;
    cb.log = [&](const std::string& l) { log.push_back(l); };
    const FitOutcome out =
        FITE(model, FitPoints{x, {}, y, e, 1.0}, p, std::span<const bool>(v.get(), 300), {}, cb);
    EXPECT_FALSE(out.success);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "", "FIT SUPPRESSED - SPECIFIED ARGUMENTS INVALID       ", ""}));
  }
}

TEST(Minimiser, VerboseOutputAndSecondOrderFinish) {
  const std::vector<double> x = Grid(100, 0.05);
  const PointFunction f = [](double t, double, std::span<const double> p) {
    return p[1] * std::exp(-p[2] * t);
  };
  std::vector<double> y;
  // Noise-free data from 100 e^(-1.3t), so the fit can reach the rate to 1e-5.
  for (double t : x) y.push_back(f(t, 0, std::vector<double>{0, 100.0, 1.3}));
  ParamVector p{};
  p[1] = 90;
  p[2] = 1.0;
  ParamFlags v{};
  v[1] = v[2] = true;
  FitSettings settings;
  settings.verbose = true;
  const FitRun run = FitFunction(f, x, y, p, v, settings);
  ASSERT_TRUE(run.out.success);
  EXPECT_NEAR(p[2], 1.3, 1e-5);
  const std::string log = run.Log();
  // Verbose mode logs per-iteration blocks and, at the end, both covariance matrices. These
  // substrings check that each part appears.
  for (const char* s : {" ITERATION  1\n", "  SUMSQ ", "  PARAM ", "  SHIFT ", "CONV TEST (<1): ",
                        "  SUM OF SQUARE DEVIATIONS: ", "  UNNORMALISED COVARIANCES:\n",
                        "  NORMALISED COVARIANCES:\n"})
    EXPECT_NE(log.find(s), std::string::npos) << s;
  EXPECT_NE(log.find("\nFit on iteration "), std::string::npos);
  // A parameter's normalised covariance with itself is 1, so the normalised matrix starts with a
  // row beginning 1.
  EXPECT_NE(log.find("  NORMALISED COVARIANCES:\n1\n"), std::string::npos);
}

}  // namespace
}  // namespace pelta
