#include "fitting/fit_curve.h"

#include <cmath>
#include <limits>

#include "core/errors.h"

namespace pelta {

namespace {
constexpr double kNoCurve = std::numeric_limits<double>::quiet_NaN();
}

FitCurve::FitCurve(const FitState& state, const GroupingSummary& grouping, CountLossBase base)
    : model_(state.Fitpar, state.Options, base), params_(state.ParamValue), grouping_(grouping) {}

bool FitCurve::ModelsGroup(int group) const {
  const Tfitpar& fp = model_.Record();
  switch (fp.grp) {
    case fgFBAsym:
      return false;
    case fgFB:
      return group == grouping_.forwardGroup || group == grouping_.backwardGroup;
    case fgAll:
      return group >= 1 && group <= std::min(grouping_.groupCount, kMaxFitGroups);
    case fgSelected:
    case fgForward:
    case fgBackward:
      return group == fp.gnum;
  }
  return false;
}

double FitCurve::Value(int group, double t) {
  // A model that cannot be evaluated here (count loss without the run's frame counts, an
  // unbound library function) draws no curve rather than stopping the plot.
  try {
    return ValueOrThrow(group, t);
  } catch (const PeltaError&) {
    return kNoCurve;
  }
}

double FitCurve::ValueOrThrow(int group, double t) {
  const Tfitpar& fp = model_.Record();
  if (group != 0) return ModelsGroup(group) ? model_.Value(Params(), t, group) : kNoCurve;
  switch (fp.grp) {
    case fgFBAsym:
      return model_.Value(Params(), t, 0);
    case fgFB:
    case fgAll: {
      // The asymmetry of the fitted forward and backward counts, formed as the data are,
      // with the grouping's alpha.
      if (!ModelsGroup(grouping_.forwardGroup) || !ModelsGroup(grouping_.backwardGroup))
        return kNoCurve;
      const double f = model_.Value(Params(), t, grouping_.forwardGroup);
      const double b = grouping_.alpha * model_.Value(Params(), t, grouping_.backwardGroup);
      return f + b != 0.0 ? 100.0 * (f - b) / (f + b) : 0.0;
    }
    default:
      // A single-group fit describes the asymmetry itself.
      return model_.Asymmetry(Params(), t + params_[pidx::TzOffset] / 1000.0, 0);
  }
}

std::optional<std::pair<double, double>> FitCurve::Normalisation(int group) const {
  if (!ModelsGroup(group)) return std::nullopt;
  const Tfitpar& fp = model_.Record();
  const auto& p = params_;
  switch (fp.grp) {
    case fgAll:
      return std::pair{p[pidx::GrpN0(group)], p[pidx::GrpBG(group)]};
    case fgFB: {
      const double s = std::sqrt(std::fabs(p[pidx::Alpha]));
      if (group == grouping_.forwardGroup) return std::pair{p[pidx::N0] * s, p[pidx::BGF]};
      return std::pair{s > 0 ? p[pidx::N0] / s : 0.0, p[pidx::BGB]};
    }
    default:
      return std::pair{p[pidx::N0], p[pidx::BG]};
  }
}

}  // namespace pelta
