#pragma once
// Batch fitting on the program's workspace: each set of runs is loaded as the main window's
// Open does (the first run alone, the others co-added), regrouped, and its points prepared
// for the fit; the fit-table file is written after every fit, so a crash loses at most the
// fit in progress.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/dialogs.h"
#include "fitting/batch_fit.h"
#include "tables/fit_table_file.h"
#include "workspace/job.h"
#include "workspace/workspace.h"

namespace pelta {

class LoadHooks;

struct BatchSource {
  Workspace& ws;
  Dialogs& dialogs;
  LoadHooks& hooks;
  std::map<std::int32_t, std::string> paths;  // runs given by path; others by the naming rule
  FitSettings settings;
  std::string date, time;  // for the fit log headers
  // Called after the runs of a set are loaded, before the regroup (a fixed grouping).
  std::function<void(Workspace&)> afterLoad;
};

// Loads one run as the main window's Open does: alone, or co-added to the runs in memory.
// Runs given by path in `source.paths` are read from there, others by the naming rule.
// Throws InOutError naming the file when the run cannot be loaded.
void LoadBatchRun(BatchSource& source, std::int32_t run, bool coAdd);

// Loads, regroups and prepares one set. Throws InOutError naming the file of a run that
// cannot be loaded, or the regroup's error.
BatchRunData LoadBatchSet(BatchSource& source, const std::vector<std::int32_t>& runs);

// What a whole batch on the workspace writes.
struct WorkspaceBatch {
  BatchOptions options;
  bool newTable = true;      // start a new table with its header; else append to `table`
  bool autoSave = false;     // data, fit curve and graph script of each fit in the analysis folder
  std::string batchLogFile;  // "<table>.bfit"; empty: not written
};

// Runs the batch: header block (new table), one line per fit saved at once, the trailer with
// the average chi-square, and the batch log. Cancel is read between fits.
BatchSummary RunWorkspaceBatch(BatchSource& source, FitTable& table,
                               const std::vector<std::int32_t>& runs, const WorkspaceBatch& batch,
                               BatchHooks extra = {}, const std::atomic<bool>* cancel = nullptr);

// ---- the batch as a job ---------------------------------------------------------------

// What a batch works on: a workspace of its own (WorkspaceForJob), the table to write to
// (its file is written after every fit), the runs, and the default fit settings.
struct BatchJobInput {
  std::shared_ptr<Workspace> ws;
  FitTable table;
  std::vector<std::int32_t> runs;
  WorkspaceBatch batch;
  FitSettings settings;
  std::string date, time;
};
// The summary with the batch log, and the parameter set after the last fit.
struct BatchJobResult {
  BatchSummary summary;
  FitState fit;
};

BatchJobInput BatchJobFor(const Workspace& ws, FitTable table, std::vector<std::int32_t> runs,
                          WorkspaceBatch batch);
// Loads, groups and fits each set in the job's workspace; the loader's messages and any error
// that stops the batch end up in the summary's log. Progress: the set being fitted and the
// last chi-square; the log lines as they are written; cancel is read between fits.
BatchJobResult RunBatchJob(BatchJobInput input, JobContext& context);

// The files auto-saved for one fit: "<stem>.dat" (time, value, error, fit), "<stem>.tab"
// (time, fit) and "<stem>.gle", in `folder`.
void SaveBatchFitFiles(const std::string& folder, const std::string& stem, const FitState& state,
                       const BatchRunData& data);

}  // namespace pelta
