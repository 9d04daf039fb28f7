/*
 * Loads, regroups and fits a list of run sets, and writes the fit table, a batch log and, if
 * asked, data files for each run. LoadBatchSet loads each run of a set, with the later runs
 * co-added onto the first, then regroups and builds the fit request. RunWorkspaceBatch gives that
 * loader, a table writer and the steps after each fit as hooks to RunBatchFit. BatchJobFor copies
 * the workspace for a background job, and RunBatchJob runs the batch on that copy, collecting
 * messages instead of showing them and turning any exception into a log line.
 */
#include "workspace/batch_runs.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include "core/errors.h"
#include "core/format.h"
#include "fitting/asym_fit_function.h"
#include "fitting/fit_log.h"
#include "grouping/grouping_load_hooks.h"
#include "readers/loader.h"
#include "workspace/fit_session.h"
#include "workspace/regroup.h"
#include "workspace/run_view.h"

namespace pelta {
namespace {

std::span<const double> Values(const FitState& s) {
  // The first ParamVector::count parameter values, the vector the point model evaluates.
  return {s.ParamValue.data(), ParamVector::count};
}

}  // namespace

void LoadBatchRun(BatchSource& src, std::int32_t run, bool coAdd) {
  Workspace& ws = src.ws;
  RunLoader loader(ws.runs, ws.settings, ws.loader, src.dialogs, src.hooks);
  // Co-add mode makes this run add onto the runs already loaded; it is set back to false after the
  // attempt.
  ws.loader.CoAddMode = coAdd;
  ws.loader.CoSubMode = false;
  bool loaded = false;
  std::string name;
  try {
    // A path given for this run number is opened directly. Otherwise the run is opened by number,
    // and name is only the expected file, used for the error message.
    if (const auto p = src.paths.find(run); p != src.paths.end()) {
      name = p->second;
      loaded = loader.OpenRun(OpenSender::FileDialog, name);
    } else {
      ws.settings.LastRunLoaded = run;
      // The file name is built on a copy of the loader state, not on the workspace's own.
      LoaderState probe = ws.loader;
      name = ws.settings.Muondir + BuildRunFileName(ws.settings, probe);
      loaded = loader.OpenRun(OpenSender::RunNumber);
    }
  } catch (const NoRunLoadedError&) {
    // A run that is not found is reported below as a missing file, with its name.
    loaded = false;
  }
  ws.loader.CoAddMode = false;
  if (!loaded) throw InOutError("file not found: " + name);
  DescribeCurrentRun(ws, coAdd);
}

BatchRunData LoadBatchSet(BatchSource& src, const std::vector<std::int32_t>& runs) {
  Workspace& ws = src.ws;
  // k > 0 co-adds every run after the first: a set {101, 102, 103} ends as one data set of all
  // three.
  for (std::size_t k = 0; k < runs.size(); ++k) LoadBatchRun(src, runs[k], k > 0);
  if (src.afterLoad) src.afterLoad(ws);
  const RegroupOutcome regroup = RegroupNow(ws);
  // A regroup error ends this set by throwing, before any fit request is built.
  if (!regroup.error.empty()) throw FormatError(regroup.error);
  BatchRunData d;
  // The fit request of this set, built as for the analysis window's FIT.
  d.request = BuildFitRequest(ws, src.date, src.time);
  d.request.settings = src.settings;
  d.runText = RunTextFromDisplay(ws.view.lines.RunNumber);
  const std::string& file = ws.loader.LoadedFileName;
  d.fileName =
      file.substr(file.find_last_of('/') == std::string::npos ? 0 : file.find_last_of('/') + 1);
  d.field = RunFieldGauss(ws);
  d.temperature = ws.view.header.temperature;
  // aux holds the mean of the auxiliary log series only when that series has values.
  if (!ws.logSeries.auxiliary.empty()) d.aux = {ws.logSeries.auxiliary.mean()};
  return d;
}

void SaveBatchFitFiles(const std::string& folder, const std::string& stem, const FitState& state,
                       const BatchRunData& data) {
  const FitArrays& a = data.request.data;
  PointModel model(state.Fitpar, state.Options, data.request.countLossBase);
  std::vector<std::string> withFit, fitOnly;
  double ymn = std::numeric_limits<double>::max(), ymx = -ymn;
  for (std::size_t k = 0; k < a.N(); ++k) {
    // Points beyond the length of X2 get 0 as their second coordinate.
    const double x2 = k < a.X2.size() ? a.X2[k] : 0.0;
    const double f = model.Value(Values(state), a.X[k], x2);
    withFit.push_back(Format("%.6g %.6g %.6g %.6g", a.X[k], a.Y[k], a.E[k], f));
    fitOnly.push_back(Format("%.6g %.6g", a.X[k], f));
    // The y range includes the error bars and sets the axes of the GLE script.
    ymn = std::min(ymn, a.Y[k] - a.E[k]);
    ymx = std::max(ymx, a.Y[k] + a.E[k]);
  }
  const std::string base = folder + stem;
  WriteTextLines(base + ".dat", withFit);
  WriteTextLines(base + ".tab", fitOnly);
  const double xmn = a.N() ? a.X.front() : 0.0, xmx = a.N() ? a.X.back() : 1.0;
  // With no points, the script gets an x range of 0..1 and a y range of -1..1.
  if (a.N() == 0) ymn = -1, ymx = 1;
  WriteTextLines(base + ".gle", BatchGleScript(stem, static_cast<int>(a.N()), xmn, xmx, ymn, ymx));
}

BatchSummary RunWorkspaceBatch(BatchSource& src, FitTable& table,
                               const std::vector<std::int32_t>& runs, const WorkspaceBatch& batch,
                               BatchHooks extra, const std::atomic<bool>* cancel) {
  // A new table starts with the header alone and is saved at once.
  if (batch.newTable) {
    table.lines = BatchTableHeader(src.ws.fit, batch.options);
    SaveFitTable(table);
  }
  BatchHooks hooks = extra;
  // The log grows on disk line by line, so a batch that dies part-way keeps its log so far.
  std::ofstream logFile;
  if (!batch.batchLogFile.empty()) {
    logFile.open(batch.batchLogFile, std::ios::binary | std::ios::trunc);
    if (!logFile) throw InOutError("cannot write " + batch.batchLogFile);
    // Each line is written and flushed, then passed to the caller's log; logFile lives until
    // RunBatchFit returns.
    hooks.log = [&logFile, extra](const std::string& line) {
      logFile << line << '\n' << std::flush;
      if (extra.log) extra.log(line);
    };
  }
  hooks.load = [&src](const std::vector<std::int32_t>& set) { return LoadBatchSet(src, set); };
  // Each result line is saved to the table file as soon as it arrives.
  hooks.tableLine = [&table, extra](const std::string& line) {
    table.lines.push_back(line);
    SaveFitTable(table);
    if (extra.tableLine) extra.tableLine(line);
  };
  // The steps after each fit; the batch log takes the place of the fit's own log file.
  hooks.fitted = [&src, extra, autoSave = batch.autoSave](const BatchRunData& data,
                                                          const FitRunResult& result) {
    FinishFit(src.ws, result, std::string(), {.saveLog = false});
    if (autoSave) {
      // The stem ends at the first '.', so "run123.nxs.bz2" gives run123.dat, run123.tab and
      // run123.gle in the analysis folder.
      std::string stem = data.fileName.substr(0, data.fileName.find('.'));
      SaveBatchFitFiles(src.ws.settings.Analdir, stem, src.ws.fit, data);
    }
    if (extra.fitted) extra.fitted(data, result);
  };
  BatchSummary s = RunBatchFit(src.ws.fit, runs, batch.options, hooks, cancel);
  // The trailer from RunBatchFit goes after the last fit line and is saved.
  table.lines.insert(table.lines.end(), s.tableTrailer.begin(), s.tableTrailer.end());
  SaveFitTable(table);
  if (logFile.is_open()) {
    logFile.close();
    // An error state after close means the log was not fully written.
    if (!logFile) throw InOutError("cannot write " + batch.batchLogFile);
  }
  return s;
}

}  // namespace pelta

namespace pelta {

BatchJobInput BatchJobFor(const Workspace& ws, FitTable table, std::vector<std::int32_t> runs,
                          WorkspaceBatch batch) {
  BatchJobInput in;
  in.ws = WorkspaceForJob(ws);
  in.table = std::move(table);
  in.runs = std::move(runs);
  in.batch = std::move(batch);
  // Fits in a background job are never animated.
  in.settings.animatedFitting = false;
  // Date and time are taken once, when the job is set up, and every fit request of the batch uses
  // them.
  in.date = NowText("%Y-%m-%d");
  in.time = NowText("%H:%M:%S");
  return in;
}

BatchJobResult RunBatchJob(BatchJobInput in, JobContext& context) {
  Workspace& ws = *in.ws;
  // Messages of the loader go into the batch log instead of message boxes, and every
  // question is answered "no".
  CollectingDialogs quiet;
  GroupingLoadHooks hooks(ws.grouping);
  hooks.nexusState = &ws.nexus;
  hooks.logSeries = &ws.logSeries;
  BatchSource source{ws, quiet, hooks, {}, in.settings, in.date, in.time, {}};
  BatchHooks extra;
  extra.progress = [&context](int i, int n, const std::string& run, double chi) {
    // Progress counts the fits finished before run i: run 3 of 10 reports 0.2.
    context.progress(n > 0 ? static_cast<double>(i - 1) / n : 0.0,
                     Format("Fitting run %d of %d: %s\nLast chi squared per dof: %.3f", i, n,
                            run.c_str(), chi));
  };
  extra.log = [&context](const std::string& line) { context.log(line); };
  BatchJobResult out;
  try {
    out.summary = RunWorkspaceBatch(source, in.table, in.runs, in.batch, extra, context.cancelFlag());
  } catch (const std::exception& e) {
    // An error ends the batch but not the job: the summary then holds its description, followed by
    // the collected messages.
    out.summary.log.push_back(DescribeError(e));
  }
  for (const std::string& m : quiet.messages) out.summary.log.push_back(m);
  // The fit state is returned even when the batch stopped part-way.
  out.fit = ws.fit;
  return out;
}

}  // namespace pelta
