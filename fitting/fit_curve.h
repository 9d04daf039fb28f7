#pragma once
// The fit curve drawn over the plotted data: the per-point model of the current parameter
// set for each plotted series, taken at the moment the curve is made (later edits need a
// new curve). Group 0 is the forward/backward asymmetry in percent; group g the
// decay-corrected counts per raw bin of group g.
#include <optional>
#include <utility>

#include "fitting/asym_fit_function.h"
#include "fitting/fit_model.h"

namespace pelta {

class FitCurve {
public:
  FitCurve(const FitState& state, const GroupingSummary& grouping, CountLossBase base = {});

  // The model of series `group` at time t (us); NaN when the fit does not describe that
  // series (the counts of a group in an asymmetry fit, another group than the one fitted).
  double Value(int group, double t);
  // N0 and background (counts per raw bin) the fit gives a group, for the rotating-frame
  // view of its counts; nullopt when the fit has none for it.
  std::optional<std::pair<double, double>> Normalisation(int group) const;

private:
  bool ModelsGroup(int group) const;
  double ValueOrThrow(int group, double t);
  std::span<const double> Params() const { return {params_.data(), ParamVector::count}; }

  PointModel model_;
  ParamVector params_;
  GroupingSummary grouping_;
};

}  // namespace pelta
