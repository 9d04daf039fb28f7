/*
 * Rebins a fit table: RebinRuns walks lines sorted by a column, gathers consecutive lines into
 * bins and calls the hooks to load or co-add each run and to fit each bin that is not empty.
 * RebinFitTable connects those hooks to the workspace: loading a batch run, regrouping, running a
 * fit job and collecting the table lines of each successful fit. It then replaces the table's
 * lines with them and saves. A failed load sets a flag that skips the rest of that bin, loads and
 * fit alike, until the next bin's first load clears it.
 */
#include "workspace/rebin.h"

#include <cmath>

#include "core/errors.h"
#include "core/format.h"
#include "workspace/fit_session.h"
#include "workspace/regroup.h"

namespace pelta {

std::vector<std::vector<std::int32_t>> RebinRuns(const TableLines& data, const RebinOptions& o,
                                                 const RebinHooks& hooks) {
  const double w = o.binSize;
  if (!(w > 0.0) || !std::isfinite(w)) throw RangeError(Format("bin size %g is not positive", w));
  const std::size_t n = data.size();
  std::vector<double> x(n);
  std::vector<std::int32_t> run(n);
  // Every value is read and checked before any hook runs, so a bad line throws before anything is
  // loaded; the run number is column 1, rounded.
  for (std::size_t k = 0; k < n; ++k) {
    x[k] = ColumnValue(data[k], o.column);
    if (!std::isfinite(x[k]))
      throw RangeError(Format("line %zu has no finite value in column %d", k + 1, o.column));
    run[k] = static_cast<std::int32_t>(std::nearbyint(ColumnValue(data[k], 1)));
  }
  std::vector<std::vector<std::int32_t>> fitted;
  if (n == 0) return fitted;
  // The start bin is x[0]/w rounded: with w=2 and x[0]=3, j=2 and the bin ends at (2+0.5)*2=5.
  double j = std::trunc(x[0] / w + 0.5);  // bin counter: bin j is centred on j*w
  std::size_t i = 0, k = 0;
  bool first = true;
  while (i < n) {
    double upper = 0.0;
    // A smooth window starts one line after the previous window's start, so windows overlap and a
    // run can be loaded into several. Example: x=0,0.5,1.2 and w=1 give {0,0.5} and {0.5,1.2}. The
    // walk stops once a window reaches the last line.
    if (o.smooth) {
      k = first ? 0 : k + 1;
      i = k;
      upper = x[k] + w;
    } else {
      k = i;
      upper = (j + 0.5) * w;
    }
    first = false;
    std::vector<std::int32_t> set;
    while (i < n) {
      // With events as the measure, the column value never closes a bin; a bin closes before the
      // next line once it holds a run and more than binSize million events.
      if (!o.mevents && x[i] >= upper) break;
      if (o.mevents && !set.empty() && hooks.events() > w * 1e6) break;
      // The first line of a bin (i == k) loads alone, which replaces the earlier data; the lines
      // after it co-add.
      hooks.load(run[i], i != k);
      set.push_back(run[i]);
      ++i;
      if (hooks.progress) hooks.progress(static_cast<int>(i), static_cast<int>(n));
    }
    // A bin is empty only in fixed mode, when the next line already lies past its upper edge.
    // Example: w=1, j=0, next x=3.2 gives j=max(1, floor(3.7))=3.
    if (!set.empty()) {
      hooks.fit(set);
      fitted.push_back(std::move(set));
      j += 1.0;
    } else {
      // An empty bin: go straight to the bin that holds the next line.
      j = std::max(j + 1.0, std::floor(x[i] / w + 0.5));
    }
  }
  return fitted;
}

std::string NewTableFileName(const std::string& analysisDir, const std::string& name) {
  std::string file = name;
  const std::size_t slash = file.find_last_of('/');
  const std::size_t dot = file.find_last_of('.');
  // The extension is cut only when the last dot comes after the last slash. An absolute name skips
  // the analysis folder, and "fits.txt" becomes the analysis folder plus "fits.dat".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) file.erase(dot);
  return (!file.empty() && file.front() == '/' ? std::string() : analysisDir) + file + ".dat";
}

RebinRun RebinFitTable(BatchSource& source, FitTable& table, const std::string& newName,
                       const RebinOptions& options, bool includeAuxLogs,
                       std::function<void(int, int)> progress) {
  Workspace& ws = source.ws;
  SaveFitTableAs(table, NewTableFileName(ws.settings.Analdir, newName));
  table.SortColumn = options.column;
  // Sorting and dropping the comments act on a copy; table.lines is replaced only at the end, by
  // the new fit lines.
  TableLines data = table.lines;
  SortTableLines(data, options.column, SortOrder::kAscending);
  data = DataLines(data);

  RebinRun result;
  TableLines added;
  bool loadFailed = false;
  RebinHooks hooks;
  hooks.load = [&](std::int32_t run, bool coAdd) {
    // A regroup error is rethrown as FormatError so that it takes the same skip-and-log path as a
    // failed load.
    if (!coAdd) loadFailed = false;
    if (loadFailed) return;
    try {
      LoadBatchRun(source, run, coAdd);
      const RegroupOutcome r = RegroupNow(ws);
      if (!r.error.empty()) throw FormatError(r.error);
    } catch (const std::exception& e) {
      loadFailed = true;
      result.log.push_back(Format("Run %d skipped: %s", run, e.what()));
    }
  };
  hooks.events = [&ws] { return static_cast<double>(ws.grouping.events.raw); };
  hooks.fit = [&](const std::vector<std::int32_t>& runs) {
    if (loadFailed) return;
    ++result.fits;
    FitJobInput input = FitJobFor(ws, source.date, source.time);
    input.request.settings = source.settings;
    DirectJobContext context;
    FitJobResult done = RunFitJob(std::move(input), context);
    // The refits of a table leave no log files of their own.
    FinishFit(ws, done, {.saveLog = false});
    const FitRunResult& fit = done.run;
    // fits counts every fit attempted; succeeded counts only the fits that added table lines.
    if (!fit.success) {
      result.log.push_back(Format("Fit of run %d failed: %s", runs.front(), fit.failure.c_str()));
      return;
    }
    ++result.succeeded;
    const std::vector<std::string> lines = FitTableLinesOfLastFit(ws, false, includeAuxLogs);
    added.insert(added.end(), lines.begin(), lines.end());
  };
  hooks.progress = std::move(progress);
  RebinRuns(data, options, hooks);
  table.lines = std::move(added);
  SaveFitTable(table);
  return result;
}

}  // namespace pelta
