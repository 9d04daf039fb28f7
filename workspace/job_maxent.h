#pragma once
// A maximum-entropy run as a job: the engine, lent by the workspace, runs on the worker with
// a copy of the grouped data it reads; after every complete cycle the spectrum to draw is
// handed on as a frame, and the engine goes back with the result.
#include <memory>
#include <optional>

#include "grouping/grouping_state.h"
#include "spectra/maxent.h"
#include "workspace/job.h"
#include "workspace/maxent_session.h"

namespace pelta {

enum class MaxentRunKind { Start, Continue, Converge };

struct MaxentJobInput {
  std::unique_ptr<MaxentEngine> engine;
  MaxentRunKind kind = MaxentRunKind::Start;
  int cycles = 10;  // of a continued run
  MaxentSettings settings;
  MaxentSource source;  // its grouping is `grouping`
  std::unique_ptr<GroupingState> grouping;
};

struct MaxentJobResult {
  std::unique_ptr<MaxentEngine> engine;
  MaxentOutcome outcome = MaxentOutcome::Done;
  MaxentEngine::ConvergeResult converge;  // of "Converge"
};

// Takes the engine from `m` (m.running set) and copies what the engine reads of the
// workspace: the grouping record and the corrected counts of its groups, the bin width,
// the frames and the correlation field.
MaxentJobInput MaxentJobFor(Workspace& ws, MaxentRunKind kind, int cycles);

// The run. Progress: "Cycle %d  iteration %d  chisq %.1f  entropy %.5g"; the engine's log
// lines; a std::optional<PlotSpectrum> frame (MaxentPlotSpectrum) after every complete
// cycle. Cancel: the run stops after the current iteration with the last complete cycle.
MaxentJobResult RunMaxentJob(MaxentJobInput input, JobContext& context);

// The engine back in the workspace (m.running cleared).
void ReturnMaxentEngine(MaxentState& m, MaxentJobResult& result);

}  // namespace pelta
