#pragma once
// The asymmetry fit function: the parameter vector turned into model values at the fitted
// points, for every fit mode. Two layers: the asymmetry A(t) in percent (components and a
// relaxing baseline) and the observable of the mode (A itself, or lifetime-corrected
// counts of one, two or all groups), with double pulses, a time-zero offset and count
// loss applied on top.
#include <array>
#include <memory>
#include <span>
#include <vector>

#include "fitting/array_fit_function.h"
#include "fitting/fit_parameters.h"
#include "fitting/relaxation.h"
#include "fitting/work_memory.h"

namespace pelta {

// Points of a longitudinal-field sequence split at every change of the field.
struct TmultifitX2 {
  std::vector<double> B;           // field of each chunk (gauss)
  std::vector<PointRange> chunks;  // the points of each chunk
};

// One object per evaluating thread: the fixed inputs are shared by copies (Clone is cheap),
// while parameters, results and work arrays belong to each copy. Library functions in the
// options (UserOsc, UserRel) are called from every copy's thread; outside multi-run fits
// they receive the options' RunField, which the caller sets from the run header.
class TAsymFitFunction final : public ArrayFitFunction {
public:
  // InitialiseFunction: copies the options and the record, keeps the times x and second
  // values x2 (group number in count modes, field in multi-run fits) and sets the
  // parameters u (entries 0..228). Throws RangeError when a point's group is outside the
  // mode's groups (more than 38 in the all-groups mode), when count loss is on without
  // positive frame counts, bunching, members and bin width, and when a component needs a
  // library function that is not bound.
  TAsymFitFunction(const TFitFunctionOptions& options, const Tfitpar& record,
                   std::span<const double> x, std::span<const double> x2,
                   std::span<const double> u);

  std::unique_ptr<ArrayFitFunction> Clone() const override;
  // A fit makes a copy per derivative column: the copies take work memory, as their arrays do.
  static void* operator new(std::size_t bytes) { return TakeWorkMemory(bytes); }
  static void operator delete(void* p, std::size_t bytes) noexcept { GiveWorkMemory(p, bytes); }
  // Takes over the terms `base` last computed over the whole array (a copy of this model
  // made by Clone); a term whose parameters this copy then changes is computed anew.
  void ShareEvaluation(const ArrayFitFunction& base) override;
  void ShareEvaluations(std::span<ArrayFitFunction* const> copies) override;
  void SetParameters(std::span<const double> parameters) override;
  void AdjustParameter(int index, double value) override;
  // Throws OverflowError, naming the function, when a library function gives a value that
  // is not finite.
  void ArrayMusrFunc() override;
  std::span<const double> FunctionResult() const override { return result_; }
  PointRange AffectedPoints(int index) const override;
  void ArrayMusrFuncRange(PointRange range) override;

  // A(t) in percent at the given times (model time, after the time-zero offset), as the
  // points [first, first + times.size()) would see it (their groups and fields).
  std::vector<double> Asymmetry(std::span<const double> times, std::size_t first = 0) const;

  std::span<const double> Parameters() const { return params_; }
  const TmultifitX2& MultiInfo() const;
  std::size_t N() const { return result_.size(); }

private:
  struct Shared;     // the fixed inputs, shared by every copy
  class BufferPool;  // whole-array buffers the term caches of every copy let go
  // Kubo-Toyabe factor of one component over the whole array, kept while its parameters
  // and table step stay the same, so that derivative columns of other parameters do not
  // rebuild the table.
  struct KTCacheEntry {
    bool valid = false;
    double delta = 0, field = 0, nu = 0, step = 0, offset = 0;
    std::shared_ptr<const std::vector<double>> values;
  };
  // One factor of A(t) (the baseline relaxation, a component's oscillation or its
  // relaxation) over the whole array, with the inputs it was computed from. The values are
  // never changed once kept: copies share them read-only.
  struct TermCacheEntry {
    std::array<double, 4> params{};     // the parameters the factor depends on
    double offset = 0;                  // time-zero offset of the times
    std::vector<double> groupPhases;    // all-groups phases when they enter the factor
    std::shared_ptr<WorkArray> values;  // null: nothing kept
  };
  // Two sets of values per factor, so that a copy stepping one parameter after another
  // keeps the base values beside the stepped ones.
  struct TermCacheWays {
    std::array<TermCacheEntry, 2> way;
    int recent = 0;  // the way used last
  };
  // Factor 0 is the baseline relaxation, 2k - 1 the oscillation and 2k the relaxation of
  // component k.
  static constexpr int kTermCount = 2 * kMaxComponents + 1;
  // Factors kept by other copies, [slot][term] as in the term cache.
  using BorrowedTerms = std::array<std::vector<TermCacheEntry>, 2 * kTermCount>;

  void Evaluate(PointRange range);
  // A(t) for the points [first, first + t.size()); cacheSlot 0 or 1 keeps the factors of
  // the times x + offset (+/- the pulse separation for slot 0/1 with double pulses), -1
  // keeps nothing.
  void AsymmetryInto(std::span<const double> t, std::size_t first, std::span<double> out,
                     int cacheSlot, double offset);
  // Factor `term` from the cache or computed (into the work array `work` unless kept).
  std::span<const double> Term(int term, std::span<const double> t, std::size_t first,
                               int cacheSlot, double offset, WorkArray& work);
  // What factor `term` depends on besides the times: parameters, and whether the group
  // phases enter it.
  std::array<double, 4> TermParams(int term, bool& usesGroupPhases) const;
  void BaselineTerm(std::span<const double> t, std::span<double> out);
  void OscillationTerm(int k, std::span<const double> t, std::size_t first, std::span<double> out,
                       int cacheSlot, double offset);
  void RelaxationTerm(int k, std::span<const double> t, std::size_t first, std::span<double> out);
  void KuboToyabeComponent(int k, std::span<const double> t, std::size_t first,
                           std::span<double> out, int cacheSlot, double offset);
  // The phase offset of the points [first, first + count) in degrees: the group's phase in
  // the all-groups mode (true, in scratch_.phi) or the rotating-frame phase `phi0`.
  bool PointPhases(std::size_t first, std::size_t count, double& phi0);

  std::shared_ptr<const Shared> shared_;
  std::vector<double> params_;  // entries 0..228
  WorkArray result_;
  // Work arrays of an evaluation, kept between calls so that evaluating allocates nothing.
  // A copy starts with empty ones: they hold nothing worth copying.
  struct Scratch {
    Scratch() = default;
    Scratch(const Scratch&) {}
    Scratch& operator=(const Scratch&) { return *this; }
    WorkArray shifted, a, am, phi, baseline, decay;
    std::vector<double> groupPhases;
    std::array<WorkArray, kMaxComponents> osc, relax;  // per component
  };
  Scratch scratch_;
  std::array<KTCacheEntry, 2 * kMaxComponents> ktCache_;
  std::array<TermCacheWays, 2 * kTermCount> termCache_;  // [slot][term]
  std::shared_ptr<const BorrowedTerms> borrowed_;        // null: none
  // The times x + offset of every point for one offset, shared read-only by copies.
  struct TimesEntry {
    double offset = 0.0;
    WorkArray t;
  };
  std::shared_ptr<const TimesEntry> times_;        // the last this model computed
  std::shared_ptr<const TimesEntry> sharedTimes_;  // the base's, from ShareEvaluation
  std::span<const double> Times(double offset);
};

// Count-loss coefficients subtracted by the per-point model when the analysis window's
// "Changes" box is not ticked (the grouping's own dead-time coefficients).
struct CountLossBase {
  double DT = 0.0, C2 = 0.0, C3 = 0.0, C4 = 0.0;
};

// The per-point model: the same formulas as TAsymFitFunction one point at a time, with a
// cached dynamic Kubo-Toyabe table per component. For the fit curve, the chi-square
// update, the background curve and the point form of the minimiser. One object per
// evaluating thread.
class PointModel {
public:
  PointModel(const Tfitpar& record, const TFitFunctionOptions& options, CountLossBase base = {});
  // Model at time t (before the time-zero offset) with second variable x2, for the
  // parameter vector p (entries 0..228).
  double Value(std::span<const double> p, double t, double x2);
  // A(t) in percent at model time t.
  double Asymmetry(std::span<const double> p, double t, double x2);

  const Tfitpar& Record() const { return record_; }
  const TFitFunctionOptions& Options() const { return options_; }
  const DynamicKTCache& KTCache() const { return kt_; }

private:
  Tfitpar record_;
  TFitFunctionOptions options_;
  CountLossBase base_;
  DynamicKTCache kt_;
};

}  // namespace pelta
