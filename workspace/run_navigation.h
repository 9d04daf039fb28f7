#pragma once
// Stepping to the previous or next run from the main window. Plain C++: the file name rule
// and the existence test are handed in, so the rules are testable without files.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pelta {

enum class StepSender { Step, Load, CoAdd };  // "<< STEP"/"STEP >>", "<< LOAD"/"LOAD >>", CO-ADD

struct StepContext {
  std::int32_t& lastRunLoaded;  // LastRunLoaded, changed in place
  std::int32_t currentRun;      // nrun of the current run
  std::function<bool(std::int32_t run)> runFileExists;
  bool pulsedSource = false;  // the loaded run came from a pulsed source
  std::string previousArea;   // area of the run loaded before
  bool timeSlice = false;
  // The runs (ascending) whose files the naming rule names in the data folder. With it a
  // load step goes to the nearest of them, over gaps in the numbering; without it a load
  // step tests the neighbouring number only.
  std::function<std::vector<std::int32_t>()> existingRuns = {};
  // The run in progress can be read (an instrument share, or its files are there).
  bool runInProgressReachable = true;
  std::string folder = {};  // the data folder, for the message when there is no neighbour
};

// One run back; from run 0 (the run in progress) from the current run's number. "<< STEP"
// moves by one whatever exists; the load buttons go to the nearest existing run below.
// Returns "" when the step was made, else a message saying there is no such run (the run
// number is then unchanged).
std::string PrevRun(StepContext& c, StepSender sender);
// One run on (0, the run in progress, stays 0). "STEP >>" moves by one; the load buttons go
// to the nearest existing run above. Past the last file of a pulsed source (not MD1/MS1, no
// time slice) the run in progress (0) follows when it can be read. Returns "" when the step
// was made, else a message saying there is no such run (the run number is then unchanged).
std::string NextRun(StepContext& c, StepSender sender);

}  // namespace pelta
