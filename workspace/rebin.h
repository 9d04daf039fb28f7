#pragma once
// Rebinning a fit table along an ordinate column: the runs of the table are regrouped into
// bins of that column (fixed bins, a window sliding from every line, or a count of events),
// each group of runs is co-added and fitted again, and the table is replaced by the new fits.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/dialogs.h"
#include "workspace/batch_runs.h"
#include "tables/fit_table_file.h"

namespace pelta {

struct RebinOptions {
  int column = 1;        // the ordinate column
  double binSize = 1.0;  // in the column's unit, or millions of events
  bool smooth =
      false;  // a window of width binSize from every line; else bins centred on multiples of it
  bool mevents = false;  // a bin closes once its runs hold more than binSize million events
};

struct RebinHooks {
  // Loads the run of a line, alone (the first of a bin) or co-added, and prepares the data.
  std::function<void(std::int32_t run, bool coAdd)> load;
  // Events of the data loaded so far.
  std::function<double()> events;
  // Fits the runs of a bin, loaded and co-added.
  std::function<void(const std::vector<std::int32_t>& runs)> fit;
  // Lines taken so far, of all.
  std::function<void(int done, int total)> progress;
};

// Walks the data lines (sorted by the column, no comments) bin by bin and calls the hooks;
// returns the runs of every bin that was fitted. Throws RangeError for a bin size that is
// not positive or a column value that is not finite.
std::vector<std::vector<std::int32_t>> RebinRuns(const TableLines& sortedData,
                                                 const RebinOptions& options,
                                                 const RebinHooks& hooks);

// The whole operation on the program's table: the table is saved under `newName` (in the
// analysis folder, extension ".dat"), sorted by the column, its comments dropped, and its
// lines replaced by one fit line per bin (with the comment naming co-added runs). A run that
// cannot be loaded or a fit that fails ends the bin with a log line and no table line.
struct RebinRun {
  std::vector<std::string> log;  // runs skipped, fits failed
  int fits = 0, succeeded = 0;
};
RebinRun RebinFitTable(BatchSource& source, FitTable& table, const std::string& newName,
                       const RebinOptions& options, bool includeAuxLogs,
                       std::function<void(int, int)> progress = {});

// The analysis folder plus the name with its extension changed to ".dat".
std::string NewTableFileName(const std::string& analysisDir, const std::string& name);

}  // namespace pelta
