/*
 * Works on the maximum-entropy state shared by the windows and the plot: the engine, created on
 * first use, the ZF/TF switches and the window, phases and dead times exchanged as text with the
 * editors and the Fourier phase table, the spectrum and time curves to draw, the moments, and the
 * files a run writes. Functions that go through MaxentState::engine() make a fresh engine if none
 * is held, so they are not meant for use while a run has it lent. The display and moments
 * functions use engineIfMade() instead and do nothing without an engine. Groups run 1..ngroups,
 * clamped to kMaxGroups, while the editor vectors are 0-based.
 */
#include "workspace/maxent_session.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "core/constants.h"
#include "core/errors.h"
#include "core/format.h"
#include "grouping/grouping_pass.h"
#include "workspace/workspace.h"

namespace pelta {
namespace {

// Splits on '\n' and drops a trailing '\r', so CRLF text reads like LF text; a final line without
// a newline is kept, a trailing newline adds no empty line, and empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The whole token as a number in the "C" locale; false for anything else.
bool ReadNumber(std::string_view token, double& value) {
  if (token.empty()) return false;
  // from_chars does not accept a leading '+'.
  if (token.front() == '+') token.remove_prefix(1);
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // "12.5" is read; "12.5x" fails because `end` stops before the 'x'; "inf" and "nan" fail on
  // isfinite.
  return ec == std::errc() && end == token.data() + token.size() && std::isfinite(value);
}

int ClampGroups(int ngroups) { return std::clamp(ngroups, 0, kMaxGroups); }

}  // namespace

MaxentEngine& MaxentState::engine() {
  if (!engine_) engine_ = std::make_unique<MaxentEngine>();
  return *engine_;
}

// ---- settings ----------------------------------------------------------------------------

void FillPointsUsed(MaxentSettings& s, const groupingblock& block) {
  // Only an empty (non-positive) value is filled: firstgood 100 and lastgood 2100 give 2000, and
  // lastgood below firstgood gives 0. Widening to long keeps the difference from overflowing.
  if (s.pointsUsed <= 0) s.pointsUsed = std::max<long>(0, long{block.lastgood} - block.firstgood);
}

bool ZfModeAllowed(const groupingblock& block) { return block.ngroups == 2; }

void ChooseZfMode(MaxentState& m) {
  MaxentSettings& s = m.settings;
  s.zfMode = true;
  s.fitPhases = false;
  s.useTzero = true;
  MaxentEngine& e = m.engine();
  // Group 1 at 0 and group 2 at 180 degrees, which fits the two-group rule of ZfModeAllowed.
  e.setPhase(1, 0);
  e.setPhase(2, 180);
}

void ChooseTfMode(MaxentState& m) {
  m.settings.zfMode = false;
  // MaxentPlotSpectrum draws the less-background spectrum only in ZF mode, so the domain falls
  // back to the plain spectrum.
  if (m.settings.plotDomain == pdSpectrumLessBG) m.settings.plotDomain = pdSpectrum;
}

MaxentWindow MaxentWindowFor(MaxentState& m, const Workspace& ws) {
  // A zero or negative bunch is taken as 1.
  const int bunch = std::max(1, int{ws.grouping.block.bunch});
  MaxentWindow w = ComputeMaxentWindow(m.settings, BinWidthUs(ws.runs), bunch,
                                       ws.spectrum.settings.correlationFieldG);
  // The auto window of a field spectrum is also the range of the moments.
  if (m.settings.autoWindow && m.settings.fieldMode) {
    m.moments.settings.xMin = m.settings.windowMin;
    m.moments.settings.xMax = m.settings.windowMax;
  }
  return w;
}

MaxentSource MaxentSourceFor(Workspace& ws) {
  MaxentSource src;
  // Points at the live grouping; a job input redirects it to its own copy.
  src.grouping = &ws.grouping;
  src.rawBinUs = BinWidthUs(ws.runs);
  src.framesTotal = static_cast<double>(ws.runs.CurrentRun.info.framestotal);
  src.correlationFieldG = ws.spectrum.settings.correlationFieldG;
  return src;
}

// ---- phases and dead times ---------------------------------------------------------------

std::string PhaseTableText(const groupingblock& block, const PhaseTable& phases) {
  std::string text;
  for (int g = 1; g <= ClampGroups(block.ngroups); ++g)
    text +=
        Format("%15s %8.3f", block.grpname.at(g).c_str(), static_cast<double>(phases.at(g))) + "\n";
  return text;
}

void ReadPhaseTableText(const std::string& text, int ngroups, PhaseTable& phases) {
  const std::vector<std::string> lines = Lines(text);
  for (int g = 1; g <= ClampGroups(ngroups) && g <= static_cast<int>(lines.size()); ++g) {
    const std::string& line = lines[static_cast<std::size_t>(g - 1)];
    // The phase is the last blank-delimited token: trailing blanks are skipped, then the scan
    // walks back to the previous blank, so "  Forward    12.500 " gives "12.500" and a name with
    // spaces does no harm.
    std::size_t end = line.size();
    while (end > 0 && IsBlank(line[end - 1])) --end;
    std::size_t begin = end;
    while (begin > 0 && !IsBlank(line[begin - 1])) --begin;
    double phase = 0;
    // An unreadable token leaves the group's phase as it was.
    if (ReadNumber(std::string_view(line).substr(begin, end - begin), phase))
      phases.at(g) = static_cast<float>(phase);
  }
}

void CopyMaxentPhasesToTable(MaxentState& m, int ngroups, PhaseTable& phases) {
  const auto& groups = m.engine().group();
  for (int g = 1; g <= ClampGroups(ngroups); ++g)
    phases.at(g) = static_cast<float>(groups.at(g).phase);
}

void SendTableToMaxent(const PhaseTable& phases, int ngroups, MaxentState& m) {
  MaxentEngine& e = m.engine();
  for (int g = 1; g <= ClampGroups(ngroups); ++g) e.setPhase(g, phases.at(g));
  // The phases are held only after all of them are set.
  e.holdPhases();
}

std::string ValueEditorText(const std::vector<double>& values, const char* format) {
  std::string text;
  // values[0] is numbered 1; {0, 180} with kPhaseEditorFormat gives " 1 :    0.000 " and " 2 :
  // 180.000 ".
  for (std::size_t g = 0; g < values.size(); ++g)
    text += Format(format, static_cast<int>(g + 1), values[g]) + "\n";
  return text;
}

void ReadValueEditorText(const std::string& text, std::vector<double>& values) {
  const std::vector<std::string> lines = Lines(text);
  for (std::size_t g = 0; g < values.size() && g < lines.size(); ++g) {
    const std::string& line = lines[g];
    // " 2 :  180.000 " yields the token "180.000" for values[1]; anything after the token is
    // ignored.
    std::size_t begin = line.find(':');
    if (begin == std::string::npos) continue;
    ++begin;
    while (begin < line.size() && IsBlank(line[begin])) ++begin;
    std::size_t end = begin;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    double v = 0;
    if (ReadNumber(std::string_view(line).substr(begin, end - begin), v)) values[g] = v;
  }
}

std::vector<double> MaxentPhases(MaxentState& m, int ngroups) {
  std::vector<double> v;
  for (int g = 1; g <= ClampGroups(ngroups); ++g) v.push_back(m.engine().group().at(g).phase);
  return v;
}

std::vector<double> MaxentDeadtimes(MaxentState& m, int ngroups) {
  std::vector<double> v;
  for (int g = 1; g <= ClampGroups(ngroups); ++g) v.push_back(m.engine().group().at(g).deadtime);
  return v;
}

void SetMaxentPhases(MaxentState& m, const std::vector<double>& phases) {
  MaxentEngine& e = m.engine();
  // Entries past kMaxGroups are ignored; values[g] goes to group g+1.
  for (std::size_t g = 0; g < phases.size() && g < static_cast<std::size_t>(kMaxGroups); ++g)
    e.setPhase(static_cast<int>(g + 1), phases[g]);
  e.holdPhases();
}

void SetMaxentDeadtimes(MaxentState& m, const std::vector<double>& deadtimesUs) {
  MaxentEngine& e = m.engine();
  for (std::size_t g = 0; g < deadtimesUs.size() && g < static_cast<std::size_t>(kMaxGroups); ++g)
    e.setDeadtime(static_cast<int>(g + 1), deadtimesUs[g]);
}

// ---- results -----------------------------------------------------------------------------

std::optional<PlotSpectrum> MaxentPlotSpectrum(const MaxentEngine& engine, const MaxentSettings& s,
                                               double correlationFieldG) {
  const MaxentEngine* e = &engine;
  if (!e->hasSpectrum() || s.plotDomain == pdTime) return std::nullopt;
  MaxentSeries series;
  PlotSpectrum p;
  p.title = "Maxent Spectrum";
  // The muonium correlation is drawn whatever the plot domain.
  if (s.deconvolution == dcMuCorrelation) {
    series = MaxentMuCorrelationSeries(*e, correlationFieldG);
    p.correlationAxis = true;
  } else {
    // The less-background series is taken only when both the domain and ZF mode ask for it;
    // otherwise the plain spectrum is drawn.
    series = s.plotDomain == pdSpectrumLessBG && s.zfMode ? MaxentSpectrumLessBG(*e, s)
                                                          : MaxentSpectrumSeries(*e, s);
    p.fieldAxis = s.fieldMode;
  }
  // The shortest of the three series bounds the copy, so every point has x, y and error; each
  // point goes to group 0.
  const std::size_t n = std::min({series.x.size(), series.y.size(), series.err.size()});
  for (std::size_t i = 0; i < n; ++i) {
    p.series.x.push_back(static_cast<float>(series.x[i]));
    p.series.y.push_back(static_cast<float>(series.y[i]));
    p.series.err.push_back(static_cast<float>(series.err[i]));
    p.series.group.push_back(0);
  }
  return p;
}

std::optional<double> MaxentTimeCurve(const MaxentState& m, const GroupingState& gs, int group,
                                      double t, bool decayCorrected) {
  const auto it = m.curves.find(group);
  if (it == m.curves.end() || it->second.empty()) return std::nullopt;
  const std::vector<double>& curve = it->second;
  const GroupedData& d = gs.GroupedData;
  // d.x is indexed from 1 and the curve from 0, hence curve[k - 1]; n is bounded by both lengths.
  const long n = std::min<long>(d.npts, static_cast<long>(curve.size()));
  if (n < 1) return std::nullopt;
  // Fixed binning: the point is found from the spacing, then checked against its neighbours.
  const double step = n > 1 ? d.x[2] - d.x[1] : 1.0;
  // With x[1] = 0.1, step 0.016 and t = 0.5, (0.4 / 0.016) rounds to 25, so k = 26; the clamp and
  // the two walks then move k to the nearest point if the spacing is not even. A non-positive step
  // starts at 1 and relies on the walk.
  long k = step > 0 ? std::lround((t - d.x[1]) / step) + 1 : 1;
  k = std::clamp(k, 1L, n);
  while (k > 1 && std::fabs(d.x[k - 1] - t) < std::fabs(d.x[k] - t)) --k;
  while (k < n && std::fabs(d.x[k + 1] - t) < std::fabs(d.x[k] - t)) ++k;
  const double value = curve[static_cast<std::size_t>(k - 1)];
  return decayCorrected ? value * std::exp(t / kMuonLifetime) : value;
}

void RefreshMaxentDisplay(MaxentState& m, double correlationFieldG) {
  // Cleared first so a stale spectrum or curve is never drawn when the engine is lent, absent or
  // without a spectrum.
  m.shown.reset();
  m.curves.clear();
  const MaxentEngine* e = m.engineIfMade();
  if (!e || !e->hasSpectrum()) return;
  m.shown = MaxentPlotSpectrum(*e, m.settings, correlationFieldG);
  for (int g = 1; g <= e->groups(); ++g) m.curves[g] = e->fittedCurve(g);
}

bool UpdateMoments(MaxentState& m) {
  const MaxentEngine* e = m.engineIfMade();
  if (!e || !e->hasSpectrum()) return false;
  const MaxentSeries series = MaxentSpectrumSeries(*e, m.settings);
  // An empty series leaves m.moments.last as it was.
  if (series.x.empty()) return false;
  m.moments.last = SpectralMoments(series.x, series.y, m.moments.settings);
  // Each spectrum joins the averages once: with serial 3 and averagedSpectrum 2 it is added and
  // the marker becomes 3; further calls for serial 3 update only `last`.
  if (m.moments.averagedSpectrum != m.spectrumSerial) {
    m.moments.averages.add(*m.moments.last);
    m.moments.averagedSpectrum = m.spectrumSerial;
  }
  return true;
}

// ---- files -------------------------------------------------------------------------------

std::string MaxentFileName(const std::string& analysisDir, const std::string& runFile,
                           const std::string& extension) {
  // With no '/', npos + 1 wraps to 0 and the whole name is kept. "/data/run12.nxs" with "mlog"
  // gives analysisDir + "run12.mlog"; analysisDir is joined as it stands, so it must end in a
  // separator.
  std::string name = runFile.substr(runFile.find_last_of('/') + 1);
  const auto dot = name.find_last_of('.');
  // A dot at position 0 is kept, so ".nxs" becomes ".nxs.mlog".
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  // An empty run file, or one ending in '/', gives "maxent".
  if (name.empty()) name = "maxent";
  return analysisDir + name + "." + extension;
}

namespace {

// Through a temporary file in the same folder, flushed to disk and renamed over the target,
// so that an interrupted write never leaves half a file under the name.
void WriteAtomically(const std::string& path, const std::string& text) {
  // mkstemp replaces the XXXXXX in place; a temporary beside the target keeps the rename within
  // one file system.
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) throw InOutError("cannot write " + path);
  const char* p = text.data();
  std::size_t left = text.size();
  bool ok = true;
  while (left > 0 && ok) {
    // A short write only advances the pointer and the loop goes on; any return of zero or less
    // ends it as a failure.
    const ssize_t n = ::write(fd, p, left);
    ok = n > 0;
    if (ok) {
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  ok = ok && ::fsync(fd) == 0;
  // close is called even after a failed write, so the descriptor is always released.
  ok = (::close(fd) == 0) && ok;
  // On any failure the temporary is removed and the target is left as it was.
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    throw InOutError("cannot write " + path);
  }
}

}  // namespace

void WriteMaxentLog(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  WriteAtomically(path, text);
}

void WriteMaxentSpectrum(const std::string& path, const PlotSpectrum& spectrum, bool fieldMode) {
  std::string text = "! Maxent Spectrum\n";
  // The correlation axis wins over field mode.
  const char* xColumn = spectrum.correlationAxis ? "hyperfine_frequency(MHz)"
                        : fieldMode              ? "field(G)"
                                                 : "frequency(MHz)";
  text += Format("! %s amplitude error\n", xColumn);
  const SeriesData& s = spectrum.series;
  // Each point is one line of x, amplitude and error in %.6g.
  for (std::size_t i = 0; i < s.x.size(); ++i)
    text += Format("%.6g %.6g %.6g\n", static_cast<double>(s.x[i]), static_cast<double>(s.y[i]),
                   static_cast<double>(s.err[i]));
  WriteAtomically(path, text);
}

}  // namespace pelta
