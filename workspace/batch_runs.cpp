#include "workspace/batch_runs.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include "core/errors.h"
#include "core/format.h"
#include "fitting/asym_fit_function.h"
#include "fitting/fit_log.h"
#include "readers/loader.h"
#include "workspace/regroup.h"
#include "workspace/run_view.h"

namespace pelta {
namespace {

std::span<const double> Values(const FitState& s) {
  return {s.ParamValue.data(), ParamVector::count};
}

}  // namespace

void LoadBatchRun(BatchSource& src, std::int32_t run, bool coAdd) {
  Workspace& ws = src.ws;
  RunLoader loader(ws.runs, ws.settings, ws.loader, src.dialogs, src.hooks);
  ws.loader.CoAddMode = coAdd;
  ws.loader.CoSubMode = false;
  bool loaded = false;
  std::string name;
  try {
    if (const auto p = src.paths.find(run); p != src.paths.end()) {
      name = p->second;
      loaded = loader.OpenRun(OpenSender::FileDialog, name);
    } else {
      ws.settings.LastRunLoaded = run;
      LoaderState probe = ws.loader;
      name = ws.settings.Muondir + BuildRunFileName(ws.settings, probe);
      loaded = loader.OpenRun(OpenSender::RunNumber);
    }
  } catch (const NoRunLoadedError&) {
    loaded = false;
  }
  ws.loader.CoAddMode = false;
  if (!loaded) throw InOutError("file not found: " + name);
  DescribeCurrentRun(ws, coAdd);
}

BatchRunData LoadBatchSet(BatchSource& src, const std::vector<std::int32_t>& runs) {
  Workspace& ws = src.ws;
  for (std::size_t k = 0; k < runs.size(); ++k) LoadBatchRun(src, runs[k], k > 0);
  if (src.afterLoad) src.afterLoad(ws);
  const RegroupOutcome regroup = RegroupNow(ws);
  if (!regroup.error.empty()) throw FormatError(regroup.error);
  BatchRunData d;
  d.request.data = PrepareData(ws.grouping, ws.fit.Fitpar, Values(ws.fit)).arrays;
  d.request.settings = src.settings;
  d.request.log.dataFile = ws.loader.LoadedFileName;
  d.request.log.date = src.date;
  d.request.log.time = src.time;
  d.request.completedTime = src.time;
  d.request.groupCount = ws.grouping.block.ngroups;
  d.runText = RunTextFromDisplay(ws.view.lines.RunNumber);
  const std::string& file = ws.loader.LoadedFileName;
  d.fileName =
      file.substr(file.find_last_of('/') == std::string::npos ? 0 : file.find_last_of('/') + 1);
  d.field = RunFieldGauss(ws);
  d.temperature = ws.view.header.temperature;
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
    const double x2 = k < a.X2.size() ? a.X2[k] : 0.0;
    const double f = model.Value(Values(state), a.X[k], x2);
    withFit.push_back(Format("%.6g %.6g %.6g %.6g", a.X[k], a.Y[k], a.E[k], f));
    fitOnly.push_back(Format("%.6g %.6g", a.X[k], f));
    ymn = std::min(ymn, a.Y[k] - a.E[k]);
    ymx = std::max(ymx, a.Y[k] + a.E[k]);
  }
  const std::string base = folder + stem;
  WriteTextLines(base + ".dat", withFit);
  WriteTextLines(base + ".tab", fitOnly);
  const double xmn = a.N() ? a.X.front() : 0.0, xmx = a.N() ? a.X.back() : 1.0;
  if (a.N() == 0) ymn = -1, ymx = 1;
  WriteTextLines(base + ".gle", BatchGleScript(stem, static_cast<int>(a.N()), xmn, xmx, ymn, ymx));
}

BatchSummary RunWorkspaceBatch(BatchSource& src, FitTable& table,
                               const std::vector<std::int32_t>& runs, const WorkspaceBatch& batch,
                               BatchHooks extra, const std::atomic<bool>* cancel) {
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
    hooks.log = [&logFile, extra](const std::string& line) {
      logFile << line << '\n' << std::flush;
      if (extra.log) extra.log(line);
    };
  }
  hooks.load = [&src](const std::vector<std::int32_t>& set) { return LoadBatchSet(src, set); };
  hooks.tableLine = [&table, extra](const std::string& line) {
    table.lines.push_back(line);
    SaveFitTable(table);
    if (extra.tableLine) extra.tableLine(line);
  };
  if (batch.autoSave) {
    hooks.fitted = [&src, extra](const BatchRunData& data, const FitRunResult& result) {
      std::string stem = data.fileName.substr(0, data.fileName.find('.'));
      SaveBatchFitFiles(src.ws.settings.Analdir, stem, src.ws.fit, data);
      if (extra.fitted) extra.fitted(data, result);
    };
  }
  BatchSummary s = RunBatchFit(src.ws.fit, runs, batch.options, hooks, cancel);
  table.lines.insert(table.lines.end(), s.tableTrailer.begin(), s.tableTrailer.end());
  SaveFitTable(table);
  if (logFile.is_open()) {
    logFile.close();
    if (!logFile) throw InOutError("cannot write " + batch.batchLogFile);
  }
  return s;
}

}  // namespace pelta
