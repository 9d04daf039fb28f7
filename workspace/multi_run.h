#pragma once
// Multiple-run fitting on the workspace: a list of runs loaded one after another into one
// combined data set, each run's points tagged with its field or delay, so that one fit
// describes them all (a longitudinal-field sequence sharing its Kubo-Toyabe parameters).
// While the window holds the combined set, the grouping pass leaves it alone.
#include <cstdint>
#include <string>
#include <vector>

#include "fitting/batch_fit.h"
#include "workspace/batch_runs.h"
#include "workspace/regroup.h"

namespace pelta {

// The window is shown: fits read the points' second values as fields (field sequence) or
// delays, and the grouped data set belongs to the window.
void BeginMultiRun(Workspace& ws, bool fieldSequence);

// Loads each run alone, groups it (without the cut at the first empty bin, so that every run
// keeps its bins) and puts its points after those of the runs before; a run's value is its
// header field, or 0 in a delay sequence. Throws InOutError for a run that cannot be loaded,
// the grouping's error, or RangeError when the runs hold more points together than a data
// set takes; the data set is then the last run's own.
void LoadMultiRunSet(BatchSource& source, const std::vector<std::int32_t>& runs);

// The run list: "%6d   %7.2f" (run, field in G) in a field sequence, "%6d         0" in a
// delay sequence.
std::vector<std::string> MultiRunMemoLines(const MultiRunData& data);

// The edited run list: the k-th line that is not blank gives the k-th run's value, read
// from its 10th character on; the points follow. Lines beyond the runs are ignored, and runs
// beyond the lines keep their values.
void ApplyMultiRunMemo(MultiRunData& data, const std::vector<std::string>& lines);

// The window is closed: the flags are cleared, the combined set is dropped and the current
// run's own data set is marked for rebuilding.
void EndMultiRun(Workspace& ws);

}  // namespace pelta
