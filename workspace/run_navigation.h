#pragma once
// Stepping to the previous or next run from the main window. Plain C++: the file name rule
// and the existence test are handed in, so the rules are testable without files.
#include <cstdint>
#include <functional>
#include <string>

namespace pelta {

enum class StepSender { Step, Load, CoAdd };  // "<< STEP"/"STEP >>", "<< LOAD"/"LOAD >>", CO-ADD

struct StepContext {
  std::int32_t& lastRunLoaded;  // LastRunLoaded, changed in place
  std::int32_t currentRun;      // nrun of the current run
  std::function<bool(std::int32_t run)> runFileExists;
  bool pulsedSource = false;  // the loaded run came from a pulsed source
  std::string previousArea;   // area of the run loaded before
  bool timeSlice = false;
};

// One run back; from run 0 (the run in progress) to the current run's number minus 1. A step
// onto a missing file is undone unless the sender is "<< STEP".
void PrevRun(StepContext& c, StepSender sender);
// One run on. Past the last file of a pulsed source (not MD1/MS1, no time slice) the run in
// progress (0) follows; otherwise the step is undone unless the sender is "STEP >>".
void NextRun(StepContext& c, StepSender sender);

}  // namespace pelta
