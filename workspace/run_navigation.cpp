#include "workspace/run_navigation.h"

namespace pelta {

void PrevRun(StepContext& c, StepSender sender) {
  const std::int32_t before = c.lastRunLoaded;
  c.lastRunLoaded = before != 0 ? before - 1 : c.currentRun - 1;
  if (!c.runFileExists(c.lastRunLoaded) && sender != StepSender::Step) c.lastRunLoaded += 1;
}

void NextRun(StepContext& c, StepSender sender) {
  const std::int32_t before = c.lastRunLoaded;
  if (before != 0) c.lastRunLoaded = before + 1;
  if (c.runFileExists(c.lastRunLoaded)) return;
  const bool pulsedNeighbour =
      c.pulsedSource && c.previousArea != "MD1" && c.previousArea != "MS1" && !c.timeSlice;
  if (pulsedNeighbour) c.lastRunLoaded = 0;
  else if (sender != StepSender::Step)
    c.lastRunLoaded = before;  // undo; from run 0 there was no step to undo
}

}  // namespace pelta
