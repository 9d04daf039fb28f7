/*
 * Turns a loaded run's header into the main window's text lines, reading temperature and field out
 * of the header's text fields. Across co-added loads, RunHeaderState keeps the run list, the
 * good-event total and event-weighted means of temperature and field. DescribeLoadedRun reads the
 * previous total from that state before overwriting it, so it must be called once per successful
 * load, in load order. The rest are small formatting helpers for the directory line, the window
 * width and the status line.
 */
#include "workspace/run_header.h"

#include <cmath>
#include <cstdlib>

#include "core/format.h"
#include "core/text.h"

namespace pelta {

namespace {

// Empty text, or text that does not start with a number, gives 0; characters after the number are
// ignored.
double ToNumber(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  return end == text.c_str() ? 0 : v;
}
std::string TemperatureText(double t, int decimals) {
  return TrimLeft(Format("%8.*f", decimals, t));
}

}  // namespace

// Other characters are skipped, not treated as an end, and a minus sign is dropped. Example:
// "1.5-2.0" keeps "1.52.0", which reads as 1.52.
double TemperatureFromText(const std::string& text) {
  std::string digits;
  for (std::size_t i = 0; i < text.size() && i < 8; ++i)
    if ((text[i] >= '0' && text[i] <= '9') || text[i] == '.') digits += text[i];
  return ToNumber(digits);
}

double FieldFromText(const std::string& text) {
  std::string number;
  double scale = 1;
  for (char c : text) {
    if (c == 'G' || c == 'g') break;
    if (c == 'T' || c == 't') {
      scale = 10000;
      break;
    }
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') number += c;
  }
  return ToNumber(number) * scale;
}

RunHeaderLines DescribeLoadedRun(PeltaRun& run, double binWidthPs, bool coAdd, bool coSub,
                                 const LoadDetails& details, RunHeaderState& state) {
  const infoblock& info = run.info;
  RunHeaderLines out;
  const std::string number = std::to_string(info.nrun);
  const double runT = TemperatureFromText(Text(info.temperature));
  const double runB = FieldFromText(Text(info.field));
  const std::int64_t eventsBefore = state.goodEvents;
  const std::int64_t eventsAfter = EventTotals(run).good;
  // The co-added lines are event-weighted means over the runs in the list.
  const bool average = coAdd && !state.runList.empty() && eventsAfter != 0;
  if (average) {
    const double newEvents = static_cast<double>(eventsAfter - eventsBefore);
    state.temperature =
        (static_cast<double>(eventsBefore) * state.temperature + newEvents * runT) / eventsAfter;
    state.field =
        (static_cast<double>(eventsBefore) * state.field + newEvents * runB) / eventsAfter;
    state.runList += (coSub ? "-" : "+") + number;
  } else {
    state.temperature = runT;
    state.field = runB;
    // A co-add onto a list whose total is zero still extends the run list, but it shows only this
    // run's own temperature and field.
    state.runList =
        coAdd && !state.runList.empty() ? state.runList + (coSub ? "-" : "+") + number : number;
  }
  state.goodEvents = eventsAfter;

  out.RunNumber = "Run number  : " + state.runList;
  out.Title =
      "Title       : " + (details.sampleName.empty() ? Text(info.title) : details.sampleName);
  // Averaged lines leave the comment and the start and stop times empty, because each run has its
  // own.
  if (average) {
    out.Temperature = "Temperature : " + TemperatureText(state.temperature, 4) + " K (ave)";
    out.Field = "Field       : " + Format("%.2f", state.field) + " G (ave)";
    out.Comment = "Comment     : ";
    out.Started = "Started     :  ";
    out.Stopped = "Stopped     :";
  } else {
    // Temperatures below 1 K get four decimals and the others three.
    out.Temperature =
        "Temperature : " + TemperatureText(state.temperature, state.temperature < 1 ? 4 : 3) + " K";
    out.Field = "Field       : " + TrimLeft(Format("%8.2f", state.field)) + " G";
    out.Comment = "Comment     : " + Trim(Text(info.comment));
    if (details.timeSlice) out.Comment += " " + run.periods.names[1];
    out.Started = "Started     : " + Text(info.start_date) + "  " + Text(info.start_time);
    out.Stopped = "Stopped     : " + Text(info.stop_date) + "  " + Text(info.stop_time);
  }
  // The width is printed as a whole number when it equals the header's resolution; any other width
  // is printed with %g.
  const std::string width = binWidthPs == static_cast<double>(info.res_pscnds)
                                ? Format("%d", static_cast<int>(info.res_pscnds))
                                : Format("%g", binWidthPs);
  const std::string total =
      Trim(Format("%5.2f \xC2\xB5s", binWidthPs * static_cast<double>(info.lenhis) / 1e6));
  out.Histograms = "Histograms  : " + std::to_string(info.numhis) + " (" +
                   std::to_string(info.lenhis) + " bins of " + width + " ps = " + total + ")";
  return out;
}

std::string DirectoryLine(const std::string& muondir) {
  // Trailing slashes are removed first, so "/long/path/run/" gives ".../run/"; a path without a
  // slash keeps its whole text.
  if (muondir.size() <= 39) return "Directory   : " + muondir;
  std::string folder = muondir;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return "Directory   : .../" + folder.substr(folder.find_last_of('/') + 1) + "/";
}

int ScaledWindowWidth(int width, int longest, int previous) {
  // The scale factor is (8l+18)/(8p+18), and the result is truncated. Example: width 400, longest
  // 60, previous 52 gives 400*498/434 = 458.
  const int l = longest < 52 ? 52 : longest;
  return static_cast<int>(
      std::trunc(static_cast<double>(width) * (8.0 * l + 18) / (8.0 * previous + 18)));
}

std::string StatusText(const infoblock& info, const std::string& fileName, bool runInProgress,
                       bool compressed, const LoadDetails& details) {
  const std::string mode = Text(info.mode);
  // A mode text that begins with this prefix names the source itself; otherwise the area field
  // does.
  const std::string from = mode.rfind("J-PARC", 0) == 0 ? mode : Text(info.area);
  std::string text = "Muon data file " + (runInProgress ? std::string("Current run") : fileName) +
                     " from " + Trim(from);
  if (compressed) text += " (compressed)";
  if (details.nexusVersion == 2) text += " - Nexus V2";
  if (details.timeSlice) text += " : time slice of event mode data";
  return text;
}

}  // namespace pelta
