// The model's reuse of computed terms: a copy that takes over the base evaluation and then
// changes any one parameter gives the same bits as a model that computes everything anew,
// and so do whole fits; the vector cosine and exponential behind the terms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "core/safe_math.h"
#include "fitting/asym_fit_function.h"
#include "fitting/fit_model.h"
#include "fitting/minimiser.h"
#include "fitting/vector_math.h"

using namespace pelta;

namespace {

// One model setup to test: a name printed with each failing assertion, the fitting mode, and
// whether the double-pulse option is on.
struct Case {
  const char* name;
  Fitgrp mode;
  bool doublePulse;
};

// Two precessing components (Gaussian and exponential relaxation), a static Kubo-Toyabe in
// a field and a dynamic one, a relaxing baseline; three groups in the count modes.
struct Fixture {
  Tfitpar fp;
  TFitFunctionOptions opt;
  ParamVector p{};
  // Time and group of each point, in step with each other: x2 holds the group number 1..3 in the
  // count modes and 0 in the asymmetry mode.
  std::vector<double> x, x2;

  // The constructor deselects every component and clears the relaxation types, then selects
  // components 1..4 from the two type tables before setting the parameter values.
  explicit Fixture(const Case& c) {
    fp.grp = c.mode;
    fp.Sel.fill(false);
    fp.Rel.fill(0);
    fp.TimeTo = 8.0;
    opt.NCompMax = 4;
    opt.DoublePulseChecked = c.doublePulse;
    opt.dblp_c1 = 0.93;
    opt.dblp_c2 = 1.08;
    // Entry 0 of each table is a placeholder, so component k reads osc[k] and rel[k] directly.
    const int osc[] = {0, 1, 1, 3, 3}, rel[] = {0, 2, 1, 0, 6};
    for (int k = 1; k <= 4; ++k) {
      fp.Sel[k] = true;
      fp.Osc[k] = static_cast<std::uint8_t>(osc[k]);
      fp.Rel[k] = static_cast<std::uint8_t>(rel[k]);
    }
    p[pidx::AInit] = p[pidx::ARelax] = 24.0;
    p[pidx::AFinal] = 2.0;
    p[pidx::BslnLambda] = 0.05;
    p[pidx::BslnBeta] = 1.3;
    p[pidx::TzOffset] = 3.0;
    p[pidx::Amp(1)] = 8.0;
    p[pidx::Amp(2)] = 6.0;
    p[pidx::Amp(3)] = 4.0;
    p[pidx::Amp(4)] = 3.0;
    p[pidx::OscP(1, 1)] = 2.0;
    p[pidx::OscP(1, 2)] = 10.0;
    p[pidx::RelP(1, 1)] = 0.4;
    p[pidx::OscP(2, 1)] = 2.3;
    p[pidx::RelP(2, 1)] = 0.8;
    p[pidx::OscP(3, 1)] = 0.3;
    p[pidx::OscP(3, 2)] = 20.0;
    p[pidx::OscP(4, 1)] = 0.35;
    p[pidx::OscP(4, 3)] = 0.5;
    p[pidx::RelP(4, 1)] = 0.02;
    p[pidx::N0] = 1000.0;
    p[pidx::BG] = 4.0;
    // The group parameters are set for all three groups in every mode, but points are built for
    // each group only in the count modes. For example, fgAll gives 3 × 120 = 360 points, while
    // fgFBAsym gives 120 points, all with x2 = 0.
    const bool grouped = c.mode != fgFBAsym;
    for (int g = 1; g <= 3; ++g) {
      p[pidx::GrpN0(g)] = 900.0 + 50.0 * g;
      p[pidx::GrpBG(g)] = 2.0 + g;
      p[pidx::GrpAmpl(g)] = 0.9 + 0.05 * g;
      p[pidx::GrpPhas(g)] = 40.0 * g;
      for (int i = 0; i < 120 && (grouped || g == 1); ++i) {
        // Times run from 0.01 to 0.01 + 0.05 × 119 = 5.96, inside the range ending at TimeTo =
        // 8.0.
        x.push_back(0.01 + 0.05 * i);
        x2.push_back(grouped ? g : 0.0);
      }
    }
    // Called last so that it sees the finished parameter values.
    SetFitKTSteps(fp, {p.data(), ParamVector::count});
  }
  std::span<const double> Params() const { return {p.data(), ParamVector::count}; }
};

const Case kCases[] = {
    {"asymmetry", fgFBAsym, false},
    {"all groups", fgAll, false},
    {"forward, double pulse", fgForward, true},
};

// Copies the output so that two results compare with exact equality, element by element, with no
// tolerance.
std::vector<double> Result(const ArrayFitFunction& f) {
  return {f.FunctionResult().begin(), f.FunctionResult().end()};
}

TEST(FitTermCache, ACopyTakingOverTheBaseFollowsEveryParameter) {
  for (const Case& c : kCases) {
    const Fixture fx(c);
    // pristine is never evaluated. Each fresh copy made from it computes everything anew, while
    // base is evaluated once and its evaluation is handed to the copies.
    const TAsymFitFunction pristine(fx.opt, fx.fp, fx.x, fx.x2, fx.Params());
    TAsymFitFunction base = pristine;
    base.ArrayMusrFunc();
    for (int index = 1; index <= kParamCount; ++index) {
      // Scaling a zero would leave it at zero, so zero entries get 1e-3 instead. Other entries
      // move by a factor of 1.0003, for example 2.0 becomes 2.0006.
      const double changed = fx.p[index] == 0.0 ? 1e-3 : fx.p[index] * 1.0003;
      TAsymFitFunction fresh = pristine;
      fresh.AdjustParameter(index, changed);
      fresh.ArrayMusrFunc();

      // The copy evaluates the changed parameter twice (whole array, then only the points it
      // touches), then goes back to the base values.
      std::unique_ptr<ArrayFitFunction> copy = base.Clone();
      copy->SetParameters(fx.Params());
      // The copy takes the base values first and then the base's evaluation, so any stored term it
      // reuses must notice the single parameter changed on the next line.
      copy->ShareEvaluation(base);
      copy->AdjustParameter(index, changed);
      copy->ArrayMusrFunc();
      ASSERT_EQ(Result(*copy), Result(fresh)) << c.name << ", entry " << index;
      // Recomputing only the points the parameter touches must leave the whole array equal to the
      // fresh result.
      copy->ArrayMusrFuncRange(copy->AffectedPoints(index));
      ASSERT_EQ(Result(*copy), Result(fresh)) << c.name << ", entry " << index << " (range)";
      // Restoring the value must give back the base result bit for bit, so nothing computed for
      // the stepped value may linger.
      copy->AdjustParameter(index, fx.p[index]);
      copy->ArrayMusrFunc();
      ASSERT_EQ(Result(*copy), Result(base)) << c.name << ", entry " << index << " (back)";
    }
  }
}

TEST(FitTermCache, ACopySteppingTwoParametersBorrowsWhatOtherCopiesStepped) {
  // Pairs in separate factors, in one factor, and with a parameter of no factor.
  const std::pair<int, int> pairs[] = {{pidx::OscP(1, 1), pidx::RelP(2, 1)},
                                       {pidx::OscP(1, 1), pidx::OscP(1, 2)},
                                       {pidx::BslnLambda, pidx::OscP(4, 3)},
                                       {pidx::TzOffset, pidx::OscP(2, 1)},
                                       {pidx::Amp(2), pidx::RelP(1, 1)}};
  for (const Case& c : kCases) {
    const Fixture fx(c);
    const TAsymFitFunction pristine(fx.opt, fx.fp, fx.x, fx.x2, fx.Params());
    TAsymFitFunction base = pristine;
    base.ArrayMusrFunc();
    for (const auto& [j, k] : pairs) {
      // The added 1e-4 moves zero entries too. For example, 0.05 becomes 0.05 × 1.0003 + 1e-4 =
      // 0.050115.
      const double pj = fx.p[j] * 1.0003 + 1e-4, pk = fx.p[k] * 1.0003 + 1e-4;
      TAsymFitFunction fresh = pristine;
      fresh.AdjustParameter(j, pj);
      fresh.AdjustParameter(k, pk);
      fresh.ArrayMusrFunc();

      // One copy steps j, another k; then the first steps both.
      std::unique_ptr<ArrayFitFunction> copies[2] = {base.Clone(), base.Clone()};
      // Each copy starts from the base values and evaluation, then steps only its own parameter:
      // copy 0 steps j and copy 1 steps k.
      for (int s = 0; s < 2; ++s) {
        copies[s]->SetParameters(fx.Params());
        copies[s]->ShareEvaluation(base);
        copies[s]->AdjustParameter(s == 0 ? j : k, s == 0 ? pj : pk);
        copies[s]->ArrayMusrFunc();
      }
      ArrayFitFunction* const list[] = {copies[0].get(), copies[1].get()};
      // After base hands out both copies' evaluations, copy 0 steps k as well. Its result must
      // then equal the fresh model with both parameters changed.
      base.ShareEvaluations(list);
      copies[0]->AdjustParameter(k, pk);
      copies[0]->ArrayMusrFunc();
      ASSERT_EQ(Result(*copies[0]), Result(fresh)) << c.name << ", entries " << j << ", " << k;
      // The copy that lent its factors moves on without changing what it lent.
      copies[1]->AdjustParameter(k, fx.p[k]);
      copies[1]->ArrayMusrFunc();
      ASSERT_EQ(Result(*copies[1]), Result(base)) << c.name << ", entry " << k << " (back)";
      copies[0]->ArrayMusrFuncRange(copies[0]->AffectedPoints(j));
      ASSERT_EQ(Result(*copies[0]), Result(fresh)) << c.name << ", entries " << j << ", " << k;
    }
  }
}

// The model without any reuse: every evaluation on a fresh copy of a model never evaluated.
class Uncached final : public ArrayFitFunction {
public:
  // pristine_ stays unevaluated, and work_ is rebuilt from it on each evaluation, so no stored
  // term survives between evaluations.
  explicit Uncached(const TAsymFitFunction& pristine) : pristine_(pristine), work_(pristine) {}
  std::unique_ptr<ArrayFitFunction> Clone() const override {
    // A clone starts from the unevaluated model with an empty p_, so SetParameters must come
    // before AdjustParameter, which indexes p_ without a check.
    return std::make_unique<Uncached>(pristine_);
  }
  void SetParameters(std::span<const double> p) override { p_.assign(p.begin(), p.end()); }
  void AdjustParameter(int index, double value) override {
    p_[static_cast<std::size_t>(index)] = value;
  }
  void ArrayMusrFunc() override {
    // Overwriting work_ with the pristine model discards whatever the previous evaluation stored.
    work_ = pristine_;
    work_.SetParameters(p_);
    work_.ArrayMusrFunc();
  }
  std::span<const double> FunctionResult() const override { return work_.FunctionResult(); }

private:
  TAsymFitFunction pristine_, work_;
  std::vector<double> p_;
};

TEST(FitTermCache, FitsGiveTheChiSquareAndErrorsOfAModelWithoutReuse) {
  for (const Case& c : {kCases[0], kCases[1]}) {
    Fixture fx(c);
    // Data from the model at the fixture's values with a fixed wobble as noise.
    TAsymFitFunction truth(fx.opt, fx.fp, fx.x, fx.x2, fx.Params());
    truth.ArrayMusrFunc();
    // The noise is deterministic: each error is 0.3 plus 1% of |y|, for example y = 10 gives e =
    // 0.4. Each y is then shifted by at most one error bar, via sin(7.7 i), so both fits see
    // identical data.
    std::vector<double> y = Result(truth), e(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
      e[i] = 0.3 + 0.01 * std::fabs(y[i]);
      y[i] += e[i] * std::sin(7.7 * static_cast<double>(i));
    }
    ParamFlags varied{};
    for (int i :
         {pidx::ARelax, pidx::Amp(2), pidx::OscP(1, 1), pidx::OscP(1, 2), pidx::RelP(1, 1),
          pidx::OscP(2, 1), pidx::RelP(2, 1), pidx::OscP(3, 1), pidx::OscP(4, 3), pidx::BslnLambda})
      varied[i] = true;
    // In the all-groups mode the fit also varies each group's N0 and phase, so group parameters
    // pass through the reuse path too.
    if (c.mode == fgAll)
      for (int g = 1; g <= 3; ++g) varied[pidx::GrpN0(g)] = varied[pidx::GrpPhas(g)] = true;
    // Two start values are moved off the truth (2.0 to 1.99 and 0.8 to 0.7), so the minimiser has
    // to iterate.
    fx.p[pidx::OscP(1, 1)] = 1.99;
    fx.p[pidx::RelP(2, 1)] = 0.7;
    const FitPoints points{fx.x, fx.x2, y, e, 1.0};
    for (int order : {1, 2}) {
      FitSettings settings;
      settings.order = order;
      // Separate vectors, because each fit leaves its values in its own vector; the final loop
      // compares them entry by entry.
      ParamVector reused = fx.p, anew = fx.p;
      TAsymFitFunction model(fx.opt, fx.fp, fx.x, fx.x2, fx.Params());
      Uncached reference(model);
      const std::span<const bool> v(varied.data(), ParamFlags::count);
      const FitOutcome a =
          FITE(model, points, {reused.data(), ParamVector::count}, v, settings, {});
      const FitOutcome b =
          FITE(reference, points, {anew.data(), ParamVector::count}, v, settings, {});
      ASSERT_TRUE(a.success && b.success) << a.message << b.message;
      // Exact equality throughout: reuse may change no bit of the iteration count, chi-square,
      // errors or fitted values.
      EXPECT_EQ(a.iterations, b.iterations) << c.name << " order " << order;
      EXPECT_EQ(a.chiSquare, b.chiSquare) << c.name << " order " << order;
      EXPECT_EQ(a.errors, b.errors) << c.name << " order " << order;
      for (int i = 1; i <= kParamCount; ++i)
        EXPECT_EQ(reused[i], anew[i]) << c.name << " entry " << i;
    }
  }
}

TEST(VectorMath, AgreesWithTheScalarFunctionsAndIgnoresWhereAnArrayStarts) {
  std::vector<double> x;
  for (int i = -2000; i <= 2000; ++i) x.push_back(0.0731 * i);
  // Edge values added to the regular grid: large magnitudes of both signs and both signed zeros,
  // followed by NaN and infinity.
  for (double v : {150.0, 100.0, -99.99, -100.0, -100.5, -800.0, 1e6, 0.0, -0.0}) x.push_back(v);
  x.push_back(std::numeric_limits<double>::quiet_NaN());
  x.push_back(std::numeric_limits<double>::infinity());

  std::vector<double> c = x, ex = x;
  CosInPlace(c);
  SafeExpInPlace(ex);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double rc = std::cos(x[i]), re = SafeExp(x[i]);
    // A NaN never equals itself, so NaN results are checked with isnan.
    if (std::isnan(rc)) EXPECT_TRUE(std::isnan(c[i])) << x[i];
    else EXPECT_NEAR(c[i], rc, 4e-16) << x[i];
    if (std::isnan(re)) EXPECT_TRUE(std::isnan(ex[i])) << x[i];
    else if (re == 0.0) EXPECT_EQ(ex[i], 0.0) << x[i];
    else EXPECT_NEAR(ex[i], re, 4e-16 * re) << x[i];
  }

  // Every short tail and offset gives the bits of the whole array.
  for (std::size_t first = 0; first < 5; ++first)
    for (std::size_t n = 0; n < 9; ++n) {
      std::vector<double> part(x.begin() + static_cast<long>(first),
                               x.begin() + static_cast<long>(first + n));
      std::vector<double> partExp = part;
      CosInPlace(part);
      SafeExpInPlace(partExp);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(part[i], c[first + i]);
        ASSERT_EQ(partExp[i], ex[first + i]);
      }
    }
}

}  // namespace
