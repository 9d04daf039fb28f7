/*
 * Carries out the fit table's saves, reloads and additions through the Dialogs interface, so
 * questions and errors go to the user instead of propagating to the caller. AppendFitTableLines
 * checks the file on disk first, then appends the lines, sorts them when Auto sort is on and
 * saves, falling back to Save As when the table has no file. CheckFitTableOnDisk keeps
 * FitTableBusy raised while it asks its questions, and a completed Save As offers the table's
 * folder as the new analysis folder.
 */
#include "workspace/fit_table_session.h"

#include <algorithm>

#include "plot/cursor.h"
#include "tables/fit_table.h"
#include "readers/loader.h"
#include "workspace/run_view.h"
#include "workspace/workspace.h"

namespace pelta {
namespace {

constexpr const char* kSaveFilter = "Fit Table Files (*.dat);;All files (*)";

// The extension is added only when the name has none, and a dot before the last slash does not
// count: "run" becomes "run.dat", while "run.txt" stays as it is.
std::string WithExtension(std::string path, const char* ext) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) path += ext;
  return path;
}

}  // namespace

void FollowAnalysisFolder(Settings& settings, Dialogs& dialogs, const std::string& path) {
  const std::string folder = FolderOf(path);
  // Nothing is asked when the path has no folder or is already in the analysis folder.
  if (folder.empty() || folder == settings.Analdir) return;
  if (dialogs.askYesNo("Change to new analysis directory " + folder)) settings.Analdir = folder;
}

bool SaveFitTableAsAsked(Workspace& ws, Dialogs& dialogs) {
  const auto name = dialogs.chooseFile("Save Fit Table as", ws.settings.Analdir, kSaveFilter, true);
  if (!name) return false;
  try {
    SaveFitTableAs(ws.fitTable, WithExtension(*name, ".dat"));
  } catch (const std::exception& e) {
    dialogs.error(e.what());
    return false;
  }
  // The folder offered is read from the table's file name after the save.
  FollowAnalysisFolder(ws.settings, dialogs, ws.fitTable.FitTableFileName);
  return true;
}

bool SaveFitTableOrAsk(Workspace& ws, Dialogs& dialogs) {
  if (ws.fitTable.FitTableFileName.empty()) return SaveFitTableAsAsked(ws, dialogs);
  try {
    SaveFitTable(ws.fitTable);
    return true;
  } catch (const std::exception& e) {
    dialogs.error(e.what());
    return false;
  }
}

bool CheckFitTableOnDisk(Workspace& ws, Dialogs& dialogs) {
  FitTable& table = ws.fitTable;
  if (!ChangedOnDisk(table)) return false;
  bool reread = false;
  table.FitTableBusy = true;  // the questions must not bring the check back
  try {
    if (dialogs.askYesNo("Switch to the more recent FitTable version found on disk")) {
      LoadFitTable(table, table.FitTableFileName);
      reread = true;
    } else if (dialogs.askYesNo("Overwrite the more recent FitTable version found on disk")) {
      table.FitTableBusy = false;
      SaveFitTable(table);
    } else if (dialogs.askYesNo("Save active FitTable with a different name")) {
      table.FitTableBusy = false;
      SaveFitTableAsAsked(ws, dialogs);
    } else {
      // Both versions stay; the question comes again at the next change of the file.
      table.FitTableStamp = FileTime(table.FitTableFileName);
    }
  } catch (const std::exception& e) {
    // An error from the load or from either save is reported; FitTableBusy is lowered afterwards
    // on both paths.
    dialogs.error(e.what());
  }
  table.FitTableBusy = false;
  return reread;
}

void AppendFitTableLines(Workspace& ws, Dialogs& dialogs, const std::vector<std::string>& lines) {
  // The check's result is not used: the lines are appended to whatever the table holds after it,
  // including lines just read from disk.
  CheckFitTableOnDisk(ws, dialogs);
  FitTable& table = ws.fitTable;
  table.lines.insert(table.lines.end(), lines.begin(), lines.end());
  if (table.options.AutoSort) SortTableLines(table.lines, table.SortColumn, table.sortOrder);
  SaveFitTableOrAsk(ws, dialogs);
}

void ReloadFitTable(Workspace& ws, Dialogs& dialogs) {
  try {
    LoadFitTable(ws.fitTable, ws.fitTable.FitTableFileName);
  } catch (const std::exception& e) {
    dialogs.error(e.what());
  }
}

std::string FitTableLineForPlotPoint(const Workspace& ws, const PlotCurve& curve, long k) {
  // k is clamped to the curve: k = -3 picks point 0, and k = 50 on a 10-point curve picks point 9.
  const auto i =
      static_cast<std::size_t>(std::clamp<long>(k, 0, static_cast<long>(curve.x.size()) - 1));
  FitTableCursorLine point;
  point.run = static_cast<int>(ws.runs.CurrentRun.info.nrun);
  point.fieldG = RunFieldGauss(ws);
  point.temperatureK = ws.view.header.temperature;
  const LogSeries& aux = ws.logSeries.auxiliary;
  if (ws.fitTable.options.IncludeAuxlogs && !aux.empty()) point.extraColumns = {aux.mean()};
  point.x = curve.x[i];
  point.y = curve.y[i];
  point.err = curve.err[i];
  return FitTableLineForCursor(point);
}

}  // namespace pelta
