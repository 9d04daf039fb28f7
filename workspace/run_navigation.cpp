/*
 * Moves the shared last-run-loaded number one run back or on, where run 0 stands for the run in
 * progress. The step buttons move by one without looking at any file. The load buttons go to the
 * nearest existing run, found from the listing when there is one, or else by testing the
 * neighbouring number. An empty return means the step was made, and a message means there was no
 * such run.
 */
#include "workspace/run_navigation.h"

#include <algorithm>
#include <optional>

#include "core/format.h"

namespace pelta {

namespace {

// The nearest existing run below `from` (above it when `up`), from the listing when there is
// one, else the neighbouring number when its file exists.
std::optional<std::int32_t> Neighbour(const StepContext& c, std::int32_t from, bool up) {
  // Without a listing only the adjacent number is tried, so any gap in the numbering ends the
  // search.
  if (!c.existingRuns) {
    const std::int32_t next = up ? from + 1 : from - 1;
    if (next > 0 && c.runFileExists(next)) return next;
    return std::nullopt;
  }
  const std::vector<std::int32_t> runs = c.existingRuns();
  if (up) {
    const auto above = std::upper_bound(runs.begin(), runs.end(), from);
    if (above != runs.end()) return *above;
  } else {
    // lower_bound finds the first run not below `from`, and its predecessor is the largest run
    // below it; that run must be positive.
    const auto below = std::lower_bound(runs.begin(), runs.end(), from);
    if (below != runs.begin() && *std::prev(below) > 0) return *std::prev(below);
  }
  return std::nullopt;
}

std::string NoRunMessage(const StepContext& c, std::int32_t from, bool up) {
  std::string text = Format(up ? "No run after %d" : "No run before %d", from);
  if (!c.folder.empty()) text += " in " + c.folder;
  return text;
}

}  // namespace

std::string PrevRun(StepContext& c, StepSender sender) {
  // From run 0 the step back counts from the current run's own number.
  const std::int32_t from = c.lastRunLoaded != 0 ? c.lastRunLoaded : c.currentRun;
  if (sender == StepSender::Step) {
    c.lastRunLoaded = from - 1;
    return {};
  }
  const std::optional<std::int32_t> previous = Neighbour(c, from, false);
  if (!previous) return NoRunMessage(c, from, false);
  c.lastRunLoaded = *previous;
  return {};
}

std::string NextRun(StepContext& c, StepSender sender) {
  const std::int32_t from = c.lastRunLoaded;
  if (from == 0) return {};  // the run in progress stays the run in progress
  // The run in progress is offered after the last file only for a pulsed source, outside MD1 and
  // MS1, without a time slice, and when it can be read.
  const bool liveNext = c.pulsedSource && c.previousArea != "MD1" && c.previousArea != "MS1" &&
                        !c.timeSlice && c.runInProgressReachable;
  if (sender == StepSender::Step) {
    c.lastRunLoaded = from + 1;
    // A step forward onto a missing file of such a source turns into the run in progress.
    if (liveNext && !c.runFileExists(c.lastRunLoaded)) c.lastRunLoaded = 0;
    return {};
  }
  if (const std::optional<std::int32_t> next = Neighbour(c, from, true)) {
    c.lastRunLoaded = *next;
    return {};
  }
  if (liveNext) {
    c.lastRunLoaded = 0;
    return {};
  }
  return NoRunMessage(c, from, true);
}

}  // namespace pelta
