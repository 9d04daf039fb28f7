/*
 * Turns a typed run list into run numbers, groups them into sets of runs to co-add, and fits each
 * set in turn through RunFit, logging every step and producing table lines and a summary.
 * RunBatchFit calls the hooks in this order for each set: progress, load, progress again with the
 * loaded run text, then tableLine and fitted after a successful fit. A failed load counts as
 * skipped and a failed fit only logs. Before each fit the varied parameters are reset, either from
 * their starting values or from the last successful fit. It also spreads per-run values over the
 * points of a multi-run fit and writes a GLE script that plots a batch result.
 */
#include "fitting/batch_fit.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "core/errors.h"
#include "core/format.h"

namespace pelta {
namespace {

// Space, comma, semicolon, tab, CR and LF all separate entries.
bool IsSeparatorChar(char c) {
  return c == ' ' || c == ',' || c == ';' || c == '\t' || c == '\r' || c == '\n';
}

// The cap counts every run a range expands to, so "1-100000" throws as soon as the limit is
// reached.
void Append(std::vector<std::int32_t>& runs, std::int32_t run) {
  if (runs.size() >= kMaxBatchRuns)
    throw RangeError(Format("More than %zu runs in the run list", kMaxBatchRuns));
  runs.push_back(run);
}

}  // namespace

// Ranges are inclusive and may run downwards: "5-8,3" gives 5 6 7 8 3, and "9-7" gives 9 8 7.
// Duplicates are kept. Because a separator clears rangeOpen, "5 - 8" yields only 5 and 8.
std::vector<std::int32_t> ParseRunList(std::string_view text) {
  std::vector<std::int32_t> runs;
  bool rangeOpen = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      long long value = 0;
      for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // The check runs after every digit, so the long long value never grows beyond ten times
        // the int32 maximum plus 9.
        value = value * 10 + (text[i] - '0');
        if (value > std::numeric_limits<std::int32_t>::max())
          throw RangeError("Run number too large in the run list");
      }
      const auto run = static_cast<std::int32_t>(value);
      // The range start is already in the list, so only start+step through run are appended. For
      // "5-5" the loop adds nothing and 5 appears once.
      if (rangeOpen && !runs.empty()) {
        const std::int32_t start = runs.back();
        const int step = run >= start ? 1 : -1;
        for (std::int32_t r = start; r != run;) Append(runs, r += step);
      } else {
        Append(runs, run);
      }
      // A range is open only when '-' follows the digits directly.
      rangeOpen = i < text.size() && text[i] == '-';
      if (rangeOpen) ++i;
      continue;
    }
    // Any other '-' is accepted but closes the range.
    if (!IsSeparatorChar(c) && c != '-')
      throw FormatError(Format(
          "The run list may hold only numbers, ranges like 5-9 and separators, not \"%c\"", c));
    rangeOpen = false;
    ++i;
  }
  return runs;
}

// Each set holds coAdd+1 consecutive runs, with coAdd clamped to 0..20. For runs 1..5 and coAdd 2,
// overlapping windows give {1,2,3}, {2,3,4} and {3,4,5}. With bin the step is 3, which gives only
// {1,2,3} and drops the leftover runs. With fewer than coAdd+1 runs there are no sets.
std::vector<std::vector<std::int32_t>> BatchFitSets(const std::vector<std::int32_t>& runs,
                                                    int coAdd, bool bin) {
  const std::size_t c = static_cast<std::size_t>(std::clamp(coAdd, 0, 20));
  const std::size_t step = c > 0 && bin ? c + 1 : 1;
  std::vector<std::vector<std::int32_t>> sets;
  for (std::size_t i = 0; i + c < runs.size(); i += step)
    sets.emplace_back(runs.begin() + static_cast<long>(i),
                      runs.begin() + static_cast<long>(i + c + 1));
  return sets;
}

// Index 0 is skipped: parameters are numbered 1..kParamCount, and only those marked varied are
// listed.
std::vector<int> ListedParameters(const FitState& state) {
  std::vector<int> listed;
  for (int i = 1; i <= kParamCount; ++i)
    if (state.ParamVaried[i]) listed.push_back(i);
  return listed;
}

std::vector<std::string> ListedNames(const FitState& state, const std::vector<int>& listed) {
  std::vector<std::string> names;
  for (int i : listed) names.push_back(state.ParamName[i]);
  return names;
}

namespace {
FitTableLayout BatchLayout(const BatchOptions& o) {
  FitTableLayout l = o.layout;
  l.coAddRuns = std::clamp(o.coAdd, 0, 20);
  return l;
}
}  // namespace

std::vector<std::string> BatchTableHeader(const FitState& state, const BatchOptions& options) {
  return FitTableHeader(BatchLayout(options), ListedNames(state, ListedParameters(state)));
}

std::string BatchTableLine(const FitState& state, const std::vector<int>& listed,
                           const BatchOptions& options, const BatchRunData& data,
                           const FitRunResult& result) {
  FitTableValues v;
  v.run = data.runText;
  v.chiPerDof = result.chiPerDof;
  v.field = data.field;
  v.temperature = data.temperature;
  v.laser = data.laser;
  v.device = data.device;
  v.aux = data.aux;
  for (int i : listed) {
    const auto k = static_cast<std::size_t>(i);
    v.params.push_back(
        {state.ParamValue[i], k < result.outcome.errors.size() ? result.outcome.errors[k] : 0.0});
  }
  return FitTableDataLine(BatchLayout(options), v);
}

std::string AverageChiLine(const BatchSummary& s) {
  // This guard avoids dividing by zero when no fit succeeded.
  if (s.succeeded == 0) return "No fit of the sequence succeeded: no average chi squared";
  return Format("Average chi squared for sequence is %6.3f", s.chiSum / s.succeeded);
}

BatchSummary RunBatchFit(FitState& state, const std::vector<std::int32_t>& runs,
                         const BatchOptions& options, const BatchHooks& hooks,
                         const std::atomic<bool>* cancel) {
  BatchSummary s;
  const auto log = [&](const std::string& line) {
    s.log.push_back(line);
    if (hooks.log) hooks.log(line);
  };
  log("***** PelTA Batch Fitting Sequence *****");
  log("");
  const std::vector<int> listed = ListedParameters(state);
  // The values at the start of the batch are copied once, so that every fit can start from them.
  const ParamVector start = state.ParamValue;
  ParamVector previous = start;
  const auto sets = BatchFitSets(runs, options.coAdd, options.bin);
  double lastChi = 0.0;
  for (std::size_t n = 0; n < sets.size(); ++n) {
    if (cancel && cancel->load()) {
      s.cancelled = true;
      log("***** Fitting sequence cancelled *****");
      log("");
      break;
    }
    const auto& set = sets[n];
    const std::string first = Format("%d", set.front());
    if (hooks.progress)
      hooks.progress(static_cast<int>(n + 1), static_cast<int>(sets.size()), first, lastChi);
    BatchRunData data;
    try {
      // A load that throws skips the set without counting it as a fit.
      data = hooks.load(set);
    } catch (const std::exception& e) {
      ++s.skipped;
      log(Format("Run %d skipped: %s", set.front(), e.what()));
      log("");
      continue;
    }
    if (hooks.progress)
      hooks.progress(static_cast<int>(n + 1), static_cast<int>(sets.size()), data.runText, lastChi);
    // Each fit starts from the values remembered at the start, or from the last good fit.
    const ParamVector& from = options.previousStart ? previous : start;
    // Only the listed (varied) parameters are reset; fixed ones keep whatever the previous fit
    // left.
    for (int i : listed) state.ParamValue[i] = from[i];
    ++s.fits;
    FitRunCallbacks callbacks;
    callbacks.log = [&](const std::string& line) { log(line); };
    // A cancel takes effect between runs: the fit in progress ends and keeps its line.
    const FitRunResult result = RunFit(state, data.request, TwoStageFit{}, callbacks, nullptr);
    if (!result.success) {
      if (!result.failure.empty()) log(result.failure);
      log("");
      log("");
      continue;
    }
    ++s.succeeded;
    s.chiSum += result.chiPerDof;
    lastChi = result.chiPerDof;
    // Only a successful fit moves the starting point, so a failed fit never seeds the next one.
    previous = state.ParamValue;
    if (hooks.tableLine) hooks.tableLine(BatchTableLine(state, listed, options, data, result));
    log("");
    log("");
    if (hooks.fitted) hooks.fitted(data, result);
  }
  if (hooks.progress)
    hooks.progress(static_cast<int>(sets.size()), static_cast<int>(sets.size()), "Done", lastChi);
  log("***** End of Fitting Sequence *****");
  log("");
  log("");
  const std::string average = AverageChiLine(s);
  log(average);
  // Lines beginning with '!' mark the average as a comment for the table reader.
  s.tableTrailer = {"!", "! " + average, "!"};
  return s;
}

// Each run's value is repeated once per point of that run. Negative counts give no points, and a
// run with no value gets 0. For example, points {2,1} and values {4.5} give 4.5, 4.5, 0.
std::vector<double> MultiRunPointValues(const MultiRunData& d) {
  std::vector<double> values;
  for (std::size_t r = 0; r < d.points.size(); ++r)
    values.insert(values.end(), static_cast<std::size_t>(std::max(0L, d.points[r])),
                  r < d.values.size() ? d.values[r] : 0.0);
  return values;
}

std::vector<std::string> BatchGleScript(const std::string& stem, int points, double xmn, double xmx,
                                        double ymn, double ymx) {
  // The marker shrinks as points grow but stays between 0.1 and 0.3: 100 points give 0.2, 25
  // points give 0.5 which is clamped to 0.3, and 300 points give about 0.077 which is raised to
  // 0.1.
  const double ms = std::clamp(25.0 / (points + 25.0), 0.1, 0.3);
  const std::string q = "\"";
  return {"size 29 21",
          "set font rm",
          "hh=0.7",
          "ht=0.7",
          "set hei ht",
          "tt=0.2",
          "lw=0.04",
          "set lwidth 0.03",
          "set just cc",
          Format("ms=%.5g", ms),
          Format("xmn=%.8g", xmn),
          Format("xmx=%.8g", xmx),
          Format("ymn=%.8g", ymn),
          Format("ymx=%.8g", ymx),
          "",
          "amove -1 0",
          "begin graph",
          "  size 33 22",
          "  nobox",
          "  title " + q + stem + q + " dist 0.5 hei ht",
          "  xtitle " + q + "time ({\\mu}s)" + q + " dist 0.5 hei ht",
          "  ytitle " + q + "asymmetry (%)" + q + " dist 0.5 hei ht",
          "  data " + stem + ".dat",
          "  data " + stem + ".tab",
          "  xaxis hei hh min xmn max xmx",
          "  xticks length tt",
          "  yaxis hei hh min ymn max ymx",
          "  yticks length tt",
          "  d1 marker fcircle err d2 msize ms",
          "  d4 line color red",
          "end graph"};
}

}  // namespace pelta
