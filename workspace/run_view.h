#pragma once
// What the windows derive from the workspace without Qt: the main window's lines about the
// current run, the run's field, and the context for stepping to a neighbouring run.
#include <string>
#include <vector>

#include "workspace/run_navigation.h"
#include "workspace/workspace.h"

namespace pelta {

// Rewrites ws.view (header lines and status text) after a successful load; `coAdd`: the load
// added into (or, in co-sub mode, subtracted from) the previous run.
void DescribeCurrentRun(Workspace& ws, bool coAdd);

// The header lines and the Events line, top to bottom, as printed beside a plot.
std::vector<std::string> RunInformationLines(const Workspace& ws);

// The field of the current run's header, in gauss.
double RunFieldGauss(const Workspace& ws);

// Stepping from the run number in ws.settings.LastRunLoaded; the context refers to `ws`.
// A neighbouring run "exists" when the file its number names is there.
StepContext StepContextFor(Workspace& ws);

}  // namespace pelta
