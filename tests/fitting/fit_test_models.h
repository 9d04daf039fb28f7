#pragma once
// Small models for the minimiser tests and benchmarks: a precessing, relaxing signal on the
// counts of several groups (each group's normalisation, background and phase touch only its
// own points) and Poisson data drawn from it with a fixed seed.
#include <cmath>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "fitting/array_fit_function.h"
#include "fitting/fit_parameters.h"
#include "fitting/minimiser.h"

namespace pelta::testing {

// Raw counts of a positron detector: N0 exp(-t/tau) (1 + a P(t)) + background.
// Parameter layout (in the 1-based vector): 5 amplitude (%), 6 frequency (MHz), 9 rate (MHz);
// per group g: 4g+43 N0, 4g+44 background, 4g+46 phase (degrees).
constexpr int kAmp = 5, kFreq = 6, kRate = 9;
inline int N0Index(int g) { return 4 * g + 43; }
inline int BgIndex(int g) { return 4 * g + 44; }
inline int PhaseIndex(int g) { return 4 * g + 46; }

inline double GroupedValue(double t, int g, std::span<const double> p) {
  const double a = p[kAmp] / 100.0;
  const double osc = std::cos(2.0 * M_PI * (p[kFreq] * t + p[PhaseIndex(g)] / 360.0));
  const double decay = std::exp(-t / 2.1969811);
  return p[N0Index(g)] * decay * (1.0 + a * osc * std::exp(-std::fabs(p[kRate]) * t)) +
         p[BgIndex(g)];
}

// Points are stored group by group: group g holds points [(g-1)*perGroup, g*perGroup).
class GroupedModel : public ArrayFitFunction {
public:
  GroupedModel(std::vector<double> x, std::vector<double> x2, int groups)
      : x_(std::move(x)), x2_(std::move(x2)), groups_(groups), result_(x_.size()) {}

  std::unique_ptr<ArrayFitFunction> Clone() const override {
    return std::make_unique<GroupedModel>(*this);
  }
  void SetParameters(std::span<const double> p) override { p_.assign(p.begin(), p.end()); }
  void AdjustParameter(int index, double value) override {
    p_[static_cast<std::size_t>(index)] = value;
  }
  void ArrayMusrFunc() override { ArrayMusrFuncRange({0, x_.size()}); }
  std::span<const double> FunctionResult() const override { return result_; }
  PointRange AffectedPoints(int index) const override {
    const std::size_t per = x_.size() / static_cast<std::size_t>(groups_);
    for (int g = 1; g <= groups_; ++g)
      if (index == N0Index(g) || index == BgIndex(g) || index == PhaseIndex(g))
        return {static_cast<std::size_t>(g - 1) * per, per};
    return {0, x_.size()};
  }
  void ArrayMusrFuncRange(PointRange r) override {
    evaluated += static_cast<long>(r.count);
    for (std::size_t i = r.first; i < r.first + r.count; ++i)
      result_[i] = GroupedValue(x_[i], static_cast<int>(x2_[i]), p_);
  }

  long evaluated = 0;  // points evaluated by this copy

private:
  std::vector<double> x_, x2_;
  int groups_;
  std::vector<double> p_;
  std::vector<double> result_;
};

// Simulated counts of the grouped model: Poisson numbers with a fixed seed.
struct GroupedData {
  std::vector<double> x, x2, y, e;
  FitPoints Points() const { return {x, x2, y, e, 1.0}; }
};

inline GroupedData SimulateGrouped(std::span<const double> truth, int groups, int perGroup,
                                   double dt, unsigned seed) {
  GroupedData d;
  std::mt19937_64 rng(seed);
  for (int g = 1; g <= groups; ++g)
    for (int i = 0; i < perGroup; ++i) {
      const double t = (i + 0.5) * dt;
      std::poisson_distribution<long> counts(GroupedValue(t, g, truth));
      const double n = static_cast<double>(counts(rng));
      d.x.push_back(t);
      d.x2.push_back(g);
      d.y.push_back(n);
      d.e.push_back(n > 0 ? std::sqrt(n) : 1.0);
    }
  return d;
}

// A true parameter vector of the grouped model: groups with different N0 and phases.
inline ParamVector GroupedTruth(int groups) {
  ParamVector p{};
  p[kAmp] = 25.0;
  p[kFreq] = 2.0;
  p[kRate] = 0.3;
  for (int g = 1; g <= groups; ++g) {
    p[N0Index(g)] = 800.0 + 50.0 * g;
    p[BgIndex(g)] = 5.0 + g;
    p[PhaseIndex(g)] = 360.0 * g / groups - 20.0;
  }
  return p;
}

inline ParamFlags GroupedVaried(int groups) {
  ParamFlags v{};
  v[kAmp] = v[kFreq] = v[kRate] = true;
  for (int g = 1; g <= groups; ++g) v[N0Index(g)] = v[BgIndex(g)] = v[PhaseIndex(g)] = true;
  return v;
}

}  // namespace pelta::testing
