/*
 * Gives a new fit state its defaults: double-pulse weights, the parameter vector filled from the
 * record, entry names, and a saved copy that Revert restores.
 */
#include "fitting/fit_parameters.h"

#include "core/constants.h"
#include "core/safe_math.h"
#include "fitting/fit_model.h"

namespace pelta {

void SetDoublePulseSeparation(TFitFunctionOptions& options, double separationNs) {
  // E.g. the default 324.5 ns gives 0.16225 us.
  options.dpsep2 = separationNs / 2000.0;  // half the separation, in us
  options.dblp_c1 = SafeExp(-options.dpsep2 / kMuonLifetime);
  options.dblp_c2 = SafeExp(options.dpsep2 / kMuonLifetime);
}

FitState::FitState() {
  SetDoublePulseSeparation(Options, DoublePulseSeparationNs);
  RecordToParams(Fitpar, ParamValue, 0);
  SetParamNames(*this);
  ParamSaved = ParamValue;
}

}  // namespace pelta
