/*
 * Runs the grouping pass only when it is marked as needed, a run is loaded and no multi-run window
 * holds the grouped data. A changed grouping alpha is always handed to the fit parameters first.
 * RegroupNow sets the mark and then does the same.
 */
#include "workspace/regroup.h"

#include <cmath>

#include "core/errors.h"
#include "grouping/grouping_pass.h"

namespace pelta {

bool GiveGroupingAlphaToFit(Workspace& ws) {
  GroupingState& gs = ws.grouping;
  const float alpha = gs.block.Alpha;
  // alphaGivenToFit remembers the last alpha handed over; a non-finite or non-positive alpha is
  // neither handed over nor remembered.
  if (alpha == gs.alphaGivenToFit || !std::isfinite(alpha) || !(alpha > 0)) return false;
  gs.alphaGivenToFit = alpha;
  ws.fit.Fitpar.Alpha = alpha;
  ws.fit.ParamValue[pidx::Alpha] = alpha;
  return true;
}

RegroupOutcome RegroupIfNeeded(Workspace& ws) {
  RegroupOutcome out;
  out.alphaGivenToFit = GiveGroupingAlphaToFit(ws);
  GroupingState& gs = ws.grouping;
  const bool haveRun = ws.runs.CurrentRun.info.lenhis > 0;
  if (!haveRun || !gs.regroupNeeded || gs.multiRunWindowOpen) return out;
  try {
    const RegroupResult r = Regroup(gs, ws.runs);
    out.ran = r.ran;
    out.groupingAdjusted = r.groupingAdjusted;
  } catch (const PeltaError& e) {
    out.error = DescribeError(e);
    return out;
  }
  if (out.ran) ws.view.events = EventsLine(gs);
  return out;
}

RegroupOutcome RegroupNow(Workspace& ws) {
  ws.grouping.regroupNeeded = true;
  return RegroupIfNeeded(ws);
}

}  // namespace pelta
