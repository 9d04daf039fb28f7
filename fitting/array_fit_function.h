#pragma once
// The interface between the least-squares minimiser and a model evaluated over whole arrays.
// The minimiser keeps one copy per varied parameter so that derivative columns can be
// computed on separate threads; a copy must therefore be cheap and share nothing mutable.
#include <cstddef>
#include <memory>
#include <span>

namespace pelta {

// A contiguous block of fitted points [first, first + count).
struct PointRange {
  std::size_t first = 0;
  std::size_t count = 0;
};

class ArrayFitFunction {
public:
  virtual ~ArrayFitFunction() = default;

  virtual std::unique_ptr<ArrayFitFunction> Clone() const = 0;

  // Parameter vector in the 1-based layout of the fit parameters (entry 0 unused).
  virtual void SetParameters(std::span<const double> parameters) = 0;
  virtual void AdjustParameter(int index, double value) = 0;

  // Fills FunctionResult() for every point from the current parameters.
  virtual void ArrayMusrFunc() = 0;
  virtual std::span<const double> FunctionResult() const = 0;

  // The points whose model value can depend on parameter `index`. The whole array unless a
  // model knows better (a group's own normalisation touches only that group's points).
  virtual PointRange AffectedPoints(int /*index*/) const { return {0, FunctionResult().size()}; }

  // Recomputes FunctionResult() on `range` only; the rest keeps its values.
  virtual void ArrayMusrFuncRange(PointRange /*range*/) { ArrayMusrFunc(); }

  // Lets this copy reuse intermediate results of `base`, a copy of the same model that has
  // just been evaluated over every point at the parameters this copy was given. `base` must
  // stay unchanged while this copy is evaluated. A model without such results ignores it.
  virtual void ShareEvaluation(const ArrayFitFunction& /*base*/) {}

  // Lets each of `copies` (copies of this model) reuse, until its next ShareEvaluation, the
  // intermediate results that any of them holds now: a copy stepping two parameters finds
  // the part that depends on one of them where another copy stepped that one alone.
  virtual void ShareEvaluations(std::span<ArrayFitFunction* const> /*copies*/) {}
};

}  // namespace pelta
