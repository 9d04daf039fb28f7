#pragma once
// Fitting a list of runs one after another with the current model: the run-list syntax, the
// co-added sets of each fit, and the sequence itself with its log, one fit-table line per
// successful fit and the average chi-square. Loading and preparing a run is handed in, so
// the sequence runs the same from the windows, from pelta-cli and from tests.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fitting/fit_run.h"
#include "fitting/fit_table_line.h"

namespace pelta {

inline constexpr std::size_t kMaxBatchRuns = 5000;

// The one reader of run lists (batch and multi-run windows, plot, pelta-cli): "5, 7-9" gives
// 5, 7, 8, 9; "3-1" gives 3, 2, 1. A number followed directly by "-" starts a range that the
// next number ends, and that end may start the next range: "5-7-9" gives 5..9. Blanks,
// commas, semicolons and tabs separate numbers.
// Throws FormatError for letters or other characters, RangeError for more than 5000 runs
// or a number beyond the run-number range.
std::vector<std::int32_t> ParseRunList(std::string_view text);

// The runs of each fit: with co-adding c, run i with the c runs after it. "Bin" steps by
// c + 1 runs, "Smooth" by one; a set that would run past the list's end is not fitted.
std::vector<std::vector<std::int32_t>> BatchFitSets(const std::vector<std::int32_t>& runs,
                                                    int coAdd, bool bin);

struct BatchOptions {
  bool previousStart = false;  // start each fit from the previous fit's result
  int coAdd = 0;               // 0..20 runs co-added to each
  bool bin = false;            // "Bin": sets do not overlap; "Smooth": they slide by one run
  FitTableLayout layout;       // the table's columns (coAddRuns is set from coAdd)
};

// A loaded and prepared set of runs, ready to fit.
struct BatchRunData {
  FitRequest request;
  std::string runText;   // the run display from its 14th character on (" 100+101")
  std::string fileName;  // the run's file name, for the status line and the saved files
  double field = 0.0, temperature = 0.0, laser = 0.0, device = 0.0;
  std::vector<double> aux;
};

struct BatchHooks {
  // Loads and prepares the runs of one fit; throws PeltaError when a run cannot be loaded.
  std::function<BatchRunData(const std::vector<std::int32_t>& runs)> load;
  // One fit-table line to append (and save at once).
  std::function<void(const std::string& line)> tableLine;
  // Log lines as they are written.
  std::function<void(const std::string& line)> log;
  // Fit `index` of `count` (from 1) is about to start, and the chi-square per degree of
  // freedom of the last successful fit (0 before the first).
  std::function<void(int index, int count, const std::string& runText, double lastChi)> progress;
  // After a successful fit: the auto-save of data, fit curve and graph.
  std::function<void(const BatchRunData& data, const FitRunResult& result)> fitted;
};

struct BatchSummary {
  int fits = 0;  // fits attempted
  int succeeded = 0;
  int skipped = 0;  // sets whose runs could not be loaded
  bool cancelled = false;
  double chiSum = 0.0;
  std::vector<std::string> log;           // the whole batch log
  std::vector<std::string> tableTrailer;  // "!", "! " + average line, "!"
};

// The parameters a batch lists in its table: those varied now, in index order.
std::vector<int> ListedParameters(const FitState& state);
std::vector<std::string> ListedNames(const FitState& state, const std::vector<int>& listed);

// The header block of a new batch table.
std::vector<std::string> BatchTableHeader(const FitState& state, const BatchOptions& options);

// The data line of a fit of the sequence.
std::string BatchTableLine(const FitState& state, const std::vector<int>& listed,
                           const BatchOptions& options, const BatchRunData& data,
                           const FitRunResult& result);

// "Average chi squared for sequence is %6.3f", or the statement that no fit succeeded.
std::string AverageChiLine(const BatchSummary& summary);

// Runs the sequence. A set that cannot be loaded or fitted is reported in the log and
// skipped. `cancel` is read between fits: the fit in progress ends, and the lines written
// so far stay.
BatchSummary RunBatchFit(FitState& state, const std::vector<std::int32_t>& runs,
                         const BatchOptions& options, const BatchHooks& hooks,
                         const std::atomic<bool>* cancel = nullptr);

// The combined data set of the multiple-run window: the points of each run follow those of
// the run before, every point tagged with its run's field (a longitudinal-field sequence) or
// delay, which the fit reads as the point's second variable.
struct MultiRunData {
  bool fieldSequence = true;  // "LF Sequence"; else "Delay Sequence"
  std::vector<std::int32_t> runs;
  std::vector<double> values;       // field (G) or delay of each run
  std::vector<long> points;         // data-set points of each run
  std::vector<std::string> files;   // the file each run was read from
  std::vector<double> pointValues;  // per data-set point k - 1: its run's value
  void clear() { *this = MultiRunData{}; }
};

// Each run's value repeated over its points.
std::vector<double> MultiRunPointValues(const MultiRunData& data);

// The graph script saved beside each fit: data with fit ("<stem>.dat") and fit curve
// ("<stem>.tab") of `points` plotted points within the axis limits.
std::vector<std::string> BatchGleScript(const std::string& stem, int points, double xmn, double xmx,
                                        double ymn, double ymx);

}  // namespace pelta
