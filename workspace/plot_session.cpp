#include "workspace/plot_session.h"

#include "plot/cursor.h"
#include "workspace/run_view.h"
#include "workspace/workspace.h"

namespace pelta {

std::vector<std::string> PlotDetailLines(const Workspace& ws) {
  std::vector<std::string> lines = RunInformationLines(ws);
  lines.push_back("");
  lines.push_back("");
  if (!ws.fitRun.log.empty() && ws.plot.settings.Mode == pmFBAsym)
    for (const std::string& l : FitLogLinesForPrint(ws.fitRun.log)) lines.push_back(l);
  return lines;
}

}  // namespace pelta
