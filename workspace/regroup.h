#pragma once
// The one regroup step every consumer of the grouped data goes through: rebuild the grouped
// data when they are marked out of date, then refresh what is derived from them.
#include <string>

#include "workspace/workspace.h"

namespace pelta {

struct RegroupOutcome {
  bool ran = false;  // the pass ran (not for a field scan, nor when nothing was marked)
  bool groupingAdjusted =
      false;          // the grouping was fitted to the run: the Grouping window shows it
  std::string error;  // the failure as the user reads it; empty on success
  bool alphaGivenToFit = false;  // the fit parameters took a new alpha of the grouping
};

// Rebuilds ws.grouping.GroupedData when it is marked out of date, a run is in memory and no
// multi-run window holds grouped data of its own; the Events line then follows. A failed
// pass (range, overflow, format) leaves the data marked and its message in `error`.
RegroupOutcome RegroupIfNeeded(Workspace& ws);

// The grouping's alpha, when it changed since the fit parameters last took it, becomes the
// fit's alpha (parameter 1 and the record) in every fit mode; true when it did. Run by
// RegroupIfNeeded, so that a loaded grouping file, an estimate or a typed alpha reach the fit
// before it reads the grouped data.
bool GiveGroupingAlphaToFit(Workspace& ws);

// Marks the grouped data out of date and runs RegroupIfNeeded.
RegroupOutcome RegroupNow(Workspace& ws);

}  // namespace pelta
