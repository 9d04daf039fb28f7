#pragma once
// The fit table's rules that need more than the table itself: the questions of the disk
// check, saving (with Save As when the table has no file yet), the analysis folder that
// follows the table, and the lines the fit, the plot and a batch add to it. The Fit Table
// window shows the result; every other window changes the table only through these.
#include <string>
#include <vector>

#include "core/dialogs.h"
#include "plot/plot_data.h"
#include "tables/fit_table_file.h"

namespace pelta {

struct Settings;
struct Workspace;

// The analysis folder moves to the folder of a table saved or loaded elsewhere, when the
// user agrees.
void FollowAnalysisFolder(Settings& settings, Dialogs& dialogs, const std::string& path);

// "Save As": asks for a name (".dat" added when it has no extension), saves the lines under
// it and offers its folder as the analysis folder. False when cancelled or failed (reported).
bool SaveFitTableAsAsked(Workspace& ws, Dialogs& dialogs);
// Saves the lines; Save As is asked when the table has no file yet. False when not saved.
bool SaveFitTableOrAsk(Workspace& ws, Dialogs& dialogs);

// When another program wrote the table's file since the lines were read: asks to switch to
// the file, to overwrite it, or to save the lines under another name; with three "no" both
// stay and the question comes again at the next change of the file. True when the lines
// were read from the file.
bool CheckFitTableOnDisk(Workspace& ws, Dialogs& dialogs);

// Lines from a fit, the plot, the moments: the disk check first, then appended, sorted when
// "Auto sort" is on, and saved.
void AppendFitTableLines(Workspace& ws, Dialogs& dialogs, const std::vector<std::string>& lines);

// The table's file was written by this program (a batch): its lines are read again. A file
// that cannot be read is reported and the lines stay.
void ReloadFitTable(Workspace& ws, Dialogs& dialogs);

// The plot's "Add to fit table": run, field, temperature (the mean of the auxiliary log when
// the table includes it) and point k of the curve. k is clamped to the curve.
std::string FitTableLineForPlotPoint(const Workspace& ws, const PlotCurve& curve, long k);

}  // namespace pelta
