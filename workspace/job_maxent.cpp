/*
 * Lends the maximum-entropy engine to a job and takes it back. MaxentJobFor takes the engine out
 * of the workspace and builds an input with a private copy of the grouping record and corrected
 * counts, so the worker never reads the live grouping. RunMaxentJob calls the engine entry point
 * for the chosen kind and turns its callbacks into progress, log lines and frames.
 * ReturnMaxentEngine puts the engine back and clears `running`; it must follow every MaxentJobFor.
 */
#include "workspace/job_maxent.h"

#include <algorithm>

#include "core/format.h"
#include "workspace/workspace.h"

namespace pelta {

MaxentJobInput MaxentJobFor(Workspace& ws, MaxentRunKind kind, int cycles) {
  MaxentJobInput in;
  in.kind = kind;
  in.cycles = cycles;
  in.settings = ws.maxent.settings;
  in.source = MaxentSourceFor(ws);
  // The engine reads the record and the corrected counts of each group.
  const GroupingState& gs = ws.grouping;
  in.grouping = std::make_unique<GroupingState>();
  in.grouping->block = gs.block;
  const GroupedData& from = gs.GroupedData;
  GroupedData& to = in.grouping->GroupedData;
  // Both counts are clamped so copy_n stays inside the tables; a negative npts or group count
  // copies nothing.
  const long points = std::clamp<long>(from.npts, 0, kMaxPoints);
  const int groups = std::clamp<int>(gs.block.ngroups, 0, kMaxGroups);
  for (int g = 1; g <= groups; ++g) std::copy_n(from.C.row(g), points, to.C.row(g));
  to.npts = static_cast<std::int32_t>(points);
  to.writtenPoints = points;
  to.writtenGroups = groups;
  in.grouping->regroupNeeded = false;
  // This replaces the live grouping set by MaxentSourceFor with the copy; the pointer stays valid
  // while `in` owns the unique_ptr, since moving `in` does not move the GroupingState.
  in.source.grouping = in.grouping.get();
  // Until ReturnMaxentEngine, the workspace holds no engine.
  in.engine = ws.maxent.lendEngine();
  ws.maxent.running = true;
  return in;
}

MaxentJobResult RunMaxentJob(MaxentJobInput in, JobContext& context) {
  MaxentJobResult out;
  MaxentEngine& engine = *in.engine;
  MaxentCallbacks cb;
  cb.progress = [&context](const MaxentProgress& p) {
    context.progress(JobContext::kUnknownFraction,
                     Format("Cycle %d  iteration %d  chisq %.1f  entropy %.5g", p.cycle,
                            p.iteration, p.chisq, p.entropy));
  };
  cb.logLine = [&context](const std::string& line) { context.log(line); };
  cb.cycleEnd = [&](int) {
    context.frame(MaxentPlotSpectrum(engine, in.settings, in.source.correlationFieldG));
  };
  // The engine polls the context's flag itself.
  cb.cancel = context.cancelFlag();
  switch (in.kind) {
    case MaxentRunKind::Start:
      out.outcome = engine.StartRun(in.settings, in.source, cb);
      break;
    case MaxentRunKind::Continue:
      out.outcome = engine.ContinueRun(in.cycles, in.settings, in.source, cb);
      break;
    case MaxentRunKind::Converge:
      out.converge = engine.Converge(in.settings, in.source, cb);
      out.outcome = out.converge.outcome;
      break;
  }
  // The engine goes back with the result whatever the outcome, including after a cancel.
  out.engine = std::move(in.engine);
  return out;
}

void ReturnMaxentEngine(MaxentState& m, MaxentJobResult& result) {
  if (result.engine) m.returnEngine(std::move(result.engine));
  m.running = false;
}

}  // namespace pelta
