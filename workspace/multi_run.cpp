/*
 * Builds the data of a multi-run fit by joining runs end to end. BeginMultiRun sets the fit
 * options and window flags; LoadMultiRunSet loads and regroups each run in turn, appends its
 * grouped points to a scratch table, then copies the whole back into the live grouped data and
 * records each run's number, field, point count and file. The memo functions show and edit the
 * per-run field values, and EndMultiRun clears the flags and the run list and asks for a regroup,
 * after which the live data stop holding the combined runs.
 */
#include "workspace/multi_run.h"

#include <algorithm>
#include <memory>

#include "core/errors.h"
#include "core/format.h"
#include "grouping/grouping_pass.h"
#include "tables/fit_table.h"
#include "workspace/run_view.h"

namespace pelta {
namespace {

// Points 1..count of `from` become points offset+1..offset+count of `to`.
void CopyPoints(const GroupedData& from, GroupedData& to, long count, long offset, int groups) {
  for (long k = 1; k <= count; ++k) {
    to.x.at(offset + k) = from.x.at(k);
    to.w.at(offset + k) = from.w.at(k);
    to.nraw.at(offset + k) = from.nraw.at(k);
  }
  // All six per-group tables move with the points.
  for (int g = 1; g <= groups; ++g) {
    std::copy_n(from.N.row(g), count, to.N.row(g) + offset);
    std::copy_n(from.C.row(g), count, to.C.row(g) + offset);
    std::copy_n(from.NR.row(g), count, to.NR.row(g) + offset);
    std::copy_n(from.NG.row(g), count, to.NG.row(g) + offset);
    std::copy_n(from.CR.row(g), count, to.CR.row(g) + offset);
    std::copy_n(from.CG.row(g), count, to.CG.row(g) + offset);
  }
}

}  // namespace

void BeginMultiRun(Workspace& ws, bool fieldSequence) {
  ws.fit.Options.DoMultiFit = true;
  ws.fit.Options.MultiFitLFSequence = fieldSequence;
  ws.multiRun.fieldSequence = fieldSequence;
  ws.grouping.multiRunWindowOpen = true;
}

void LoadMultiRunSet(BatchSource& source, const std::vector<std::int32_t>& runs) {
  Workspace& ws = source.ws;
  GroupingState& gs = ws.grouping;
  MultiRunData& multi = ws.multiRun;
  const bool fieldSequence = multi.fieldSequence;
  // clear() also resets fieldSequence, so it is saved and restored.
  multi.clear();
  multi.fieldSequence = fieldSequence;
  // The tables are zero-filled by the system: only the points written cost memory.
  auto combined = std::make_unique<GroupedData>();
  long total = 0;
  int groups = 0;
  for (const std::int32_t run : runs) {
    LoadBatchRun(source, run, false);
    gs.multiRunWindowOpen = true;
    // Without this flag Regroup would leave the previous run's grouping in place.
    gs.regroupNeeded = true;
    Regroup(gs, ws.runs);
    ws.view.events = EventsLine(gs);
    const long n = gs.GroupedData.npts;
    // Checked before copying, so the scratch table never goes past kMaxPoints.
    if (total + n > kMaxPoints)
      throw RangeError(Format("The runs hold more than %ld points together; fit fewer runs at once",
                              kMaxPoints));
    // The largest group count over all runs, so the final copy covers every group any run had.
    groups = std::max(groups, static_cast<int>(gs.block.ngroups));
    CopyPoints(gs.GroupedData, *combined, n, total, gs.block.ngroups);
    total += n;
    multi.runs.push_back(run);
    multi.values.push_back(fieldSequence ? RunFieldGauss(ws) : 0.0);
    multi.points.push_back(n);
    multi.files.push_back(ws.loader.LoadedFileName);
  }
  GroupedData& d = gs.GroupedData;
  CopyPoints(*combined, d, total, 0, groups);
  d.npts = static_cast<std::int32_t>(total);
  // These counters only grow, so they still cover points written by an earlier, longer fill.
  d.writtenPoints = std::max(d.writtenPoints, total);
  d.writtenGroups = std::max<long>(d.writtenGroups, groups);
  d.redGreenPoints = std::max(d.redGreenPoints, total);
  // Cleared so the combined points stand as the current grouped data.
  gs.regroupNeeded = false;
  multi.pointValues = MultiRunPointValues(multi);
}

std::vector<std::string> MultiRunMemoLines(const MultiRunData& data) {
  std::vector<std::string> lines;
  for (std::size_t k = 0; k < data.runs.size(); ++k)
    lines.push_back(data.fieldSequence ? Format("%6d   %7.2f", data.runs[k], data.values[k])
                                       : Format("%6d         0", data.runs[k]));
  return lines;
}

void ApplyMultiRunMemo(MultiRunData& data, const std::vector<std::string>& lines) {
  std::size_t k = 0;
  for (const std::string& line : lines) {
    if (k >= data.values.size()) break;
    // Blank lines do not use up a value; the values are filled in order from the non-blank lines,
    // and a line of nine characters or fewer sets its value to 0.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    data.values[k++] = line.size() > 9 ? ColumnValue(std::string_view(line).substr(9), 1) : 0.0;
  }
  data.pointValues = MultiRunPointValues(data);
}

void EndMultiRun(Workspace& ws) {
  ws.fit.Options.DoMultiFit = false;
  ws.fit.Options.MultiFitLFSequence = false;
  ws.grouping.multiRunWindowOpen = false;
  ws.multiRun.clear();
  ws.plot.settings.NumPoints = 0;
  // The next regroup replaces the combined data with the current run's own.
  ws.grouping.regroupNeeded = true;
}

}  // namespace pelta
