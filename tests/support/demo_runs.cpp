/*
 * Sets up a workspace and fit state for the demo runs: a one-component fit model with its starting
 * values and varied or fixed flags, forward and backward groups from histograms 1 and 2, and the
 * data folder with its run-file naming.
 */
#include "tests/support/demo_runs.h"

#include "fitting/fit_model.h"
#include "grouping/grouping_model.h"
#include "readers/loader.h"

namespace pelta::test {

void DemoModel(FitState& s) {
  Tfitpar& fp = s.Fitpar;
  fp.grp = fgFBAsym;
  fp.TimeFrom = 0.05;
  fp.TimeTo = 6.0;
  // Sel is cleared first so only component 1 stays selected.
  fp.Sel.fill(false);
  fp.Sel[1] = true;
  fp.ncomp = 1;
  fp.Osc[1] = 1;
  fp.Rel[1] = 2;
  SetParamNames(s);
  ParamVector& p = s.ParamValue;
  p[pidx::Alpha] = 0.78;  // forward over backward counts at time zero
  p[pidx::AInit] = p[pidx::ARelax] = 20.0;
  p[pidx::BslnBeta] = 1.0;
  p[pidx::OscP(1, 1)] = 1.36;
  p[pidx::OscP(1, 2)] = 0.0;
  p[pidx::RelP(1, 1)] = 0.4;
  s.ParamVaried.fill(false);
  s.ParamFixed.fill(false);
  // Parameters in neither list are left unflagged after the two clears.
  for (int i : {pidx::ARelax, pidx::OscP(1, 1), pidx::OscP(1, 2), pidx::RelP(1, 1)})
    s.ParamVaried[i] = true;
  for (int i : {pidx::AFinal, pidx::BslnLambda, pidx::BslnBeta, pidx::TzOffset, pidx::Alpha})
    s.ParamFixed[i] = true;
  ParamsToRecord(s, 2);
}

void DemoForwardBackward(Workspace& ws) {
  ws.grouping.block.nhist = static_cast<std::uint8_t>(ws.runs.CurrentRun.info.numhis);
  ApplyGroupTableText(ws.grouping, "Group1 :  1\nGroup2 :  2\n");
  ws.grouping.block.forward = 1;
  ws.grouping.block.backward = 2;
}

void UseDemoNaming(Workspace& ws, const std::string& folder) {
  ParseRunFileName(folder + "deltat_demo_00101.bin", ws.settings, ws.loader);
  ws.settings.Muondir = folder;
}

}  // namespace pelta::test
