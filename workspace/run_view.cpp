/*
 * Fills the workspace's run view from the loaded run and serves it to the windows as printed
 * header lines, the header field in gauss and a context for stepping runs. RunInformationLines
 * reads the lines DescribeCurrentRun stores. The step callbacks capture ws by reference, so ws
 * must outlive the context.
 */
#include "workspace/run_view.h"

#include <filesystem>

namespace pelta {

void DescribeCurrentRun(Workspace& ws, bool coAdd) {
  RunView& v = ws.view;
  const LoaderState& st = ws.loader;
  v.lines = DescribeLoadedRun(ws.runs.CurrentRun, ws.runs.BinWidthPs, coAdd, st.CoSubMode,
                              v.lastLoad, v.header);
  // Only the file's name, without its folders, reaches the status text.
  v.status = StatusText(ws.runs.CurrentRun.info,
                        std::filesystem::path(st.LoadedFileName).filename().string(),
                        ws.settings.LastRunLoaded == 0, st.LoadedCompressed, v.lastLoad);
}

std::vector<std::string> RunInformationLines(const Workspace& ws) {
  const RunHeaderLines& l = ws.view.lines;
  return {l.RunNumber, l.Title,   l.Temperature, l.Field,       l.Comment,
          l.Started,   l.Stopped, l.Histograms,  ws.view.events};
}

double RunFieldGauss(const Workspace& ws) {
  return FieldFromText(Text(ws.runs.CurrentRun.info.field));
}

StepContext StepContextFor(Workspace& ws) {
  StepContext c{ws.settings.LastRunLoaded,
                static_cast<std::int32_t>(ws.runs.CurrentRun.info.nrun),
                [&ws](std::int32_t run) {
                  // Copies of settings and loader let the file name be built for another run
                  // number without touching the workspace.
                  Settings s = ws.settings;
                  s.LastRunLoaded = run;
                  LoaderState copy = ws.loader;
                  // The error_code form of exists gives false on a filesystem error instead of
                  // throwing.
                  std::error_code ec;
                  return std::filesystem::exists(BuildRunFileName(s, copy), ec);
                },
                ws.loader.PulsedSource,
                Trimmed(ws.runs.CurrentRun.info.area),
                ws.loader.TimeSlice,
                [&ws] { return ListRunNumbers(ws.settings); },
                RunInProgressReachable(ws.settings),
                FolderOf(ws.settings.RunPrefix)};
  return c;
}

}  // namespace pelta
