/*
 * Writes and reads the text fit log: FitLogHeader and FitLogResults build its lines from a
 * FitState, and ReadFitLogModel and LoadFitLogParameters parse such a log back. Writer and readers
 * share one layout. Each section title is followed by one blank line, and its entries end at the
 * next empty line. Each parameter line starts with the name padded to 15 characters, then the
 * value and, for fitted values, a tab and the error. ReadFitLogModel only collects labels and
 * names; ApplyFitLogModel then maps them onto codes and parameter indexes of the state, throwing
 * FormatError for anything it cannot match.
 */
#include "fitting/fit_log.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>

#include "core/errors.h"
#include "core/format.h"
#include "core/text.h"
#include "fitting/fit_catalogue.h"
#include "fitting/fit_model.h"

namespace pelta {

namespace {

// Indexed by the dependent-parameter number 0..2. The padding of "Initial " is written into the
// log, and the reader matches the untrimmed line to keep it.
const char* const kAsymmetryItems[] = {"Initial ", "Relaxing", "Baseline"};
constexpr int kMaxDigits = 17;

// Blanks of a fit log's lines: tabs separate its columns, and a file written on Windows ends
// every line in a carriage return.
constexpr std::string_view kLineBlanks = " \t\r";

// The leading number of `text` from `from` on (blanks skipped); nullopt when there is none.
std::optional<double> LeadingNumber(const std::string& text, std::size_t from) {
  while (from < text.size() && (text[from] == ' ' || text[from] == '\t')) ++from;
  if (from >= text.size()) return std::nullopt;
  const char* first = text.data() + from;
  // from_chars accepts a leading minus but not a plus, so a plus is stepped over. Text after the
  // number is allowed, so "1.5\t(+/-0.2)" gives 1.5.
  if (*first == '+') ++first;
  double v = 0.0;
  const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), v);
  if (ec != std::errc() || ptr == first) return std::nullopt;
  return v;
}

// A number of a model line, the whole token; a log edited by hand gets a plain reason.
double ModelNumber(const std::string& token, const char* what) {
  // Unlike LeadingNumber, the whole token must be the number: "1.5us", an empty token, inf or nan
  // all throw.
  const char* first = token.data() + (!token.empty() && token[0] == '+' ? 1 : 0);
  const char* last = token.data() + token.size();
  double v = 0.0;
  const auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last || first == last || !std::isfinite(v))
    throw FormatError(std::string("the fit log's ") + what + " \"" + token + "\" is not a number");
  return v;
}

// The parameter (1..228) whose name begins the line, followed by a blank, a tab or nothing.
// Unnamed entries match nothing.
int NamedParameter(const std::string& line, const ParamNames& names) {
  // Names are tried in index order, and the first whose whole name starts the line wins. The check
  // on the following character keeps a name from matching a longer name it is a prefix of.
  for (int i = 1; i <= kParamCount; ++i) {
    const std::string name = TrimRight(names[i], kLineBlanks);
    if (name.empty() || line.compare(0, name.size(), name) != 0) continue;
    if (line.size() == name.size() || line[name.size()] == ' ' || line[name.size()] == '\t')
      return i;
  }
  return 0;
}

// Compares exactly after trimming both sides. It returns 0 when no parameter has that name, which
// ApplyFitLogModel turns into an error.
int ParameterNamed(const std::string& wanted, const ParamNames& names) {
  for (int i = 1; i <= kParamCount; ++i)
    if (!Trim(names[i], kLineBlanks).empty() && Trim(names[i], kLineBlanks) == wanted) return i;
  return 0;
}

// The component of a parameter index by integer division: (5 + 2) / 7 = 1 and (12 + 2) / 7 = 2, so
// indexes 5..11 map to 1 and 12..18 to 2.
int ComponentOf(int index) { return (index + 2) / 7; }

// The lines of a section: after its title and one skipped line, up to the first empty line.
std::vector<std::string> Section(const std::vector<std::string>& lines, const std::string& title) {
  std::vector<std::string> out;
  auto it = std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return TrimRight(l, kLineBlanks) == title; });
  if (it == lines.end()) return out;
  // Skips the title and the blank line written after it. The clamp keeps a title on the last line
  // from stepping past the end, which gives an empty section.
  it += std::min<std::ptrdiff_t>(2, lines.end() - it);
  for (; it != lines.end() && !TrimRight(*it, kLineBlanks).empty(); ++it)
    out.push_back(TrimRight(*it, kLineBlanks));
  return out;
}

// "name value" or "name value<TAB>(+/-error)": the name and the value.
std::optional<FitLogModel::Value> NameAndValue(const std::string& line) {
  // The error after the tab is dropped, and the last blank splits name from value. "C1 Frequency
  // 1.5" gives the name "C1 Frequency" and 1.5. A line with no blank, or whose last word is not a
  // number, gives nullopt.
  const std::string left = TrimRight(line.substr(0, line.find('\t')), kLineBlanks);
  const auto cut = left.find_last_of(' ');
  if (cut == std::string::npos) return std::nullopt;
  const auto v = LeadingNumber(left, cut + 1);
  if (!v) return std::nullopt;
  return FitLogModel::Value{TrimRight(left.substr(0, cut), kLineBlanks), *v};
}

// The value from `from` of a line naming parameter `index` (a name longer than the
// 15-character column pushes the value right).
std::optional<double> ValueAfterName(const std::string& line, const std::string& name,
                                     std::size_t from) {
  // Reads from the column or from the end of the name, whichever is further. A 13-character name
  // reads from the column, a 17-character one from 17.
  return LeadingNumber(line, std::max(from, TrimRight(name, kLineBlanks).size()));
}

}  // namespace

// Chooses how many digits to print. An error above 1 gets significant digits reaching the error's
// units place. A smaller error gets decimals one past the error's first non-zero decimal. A zero,
// negative, NaN or infinite error returns d as constructed.
ValueErrorDigits DigitsFor(double value, double error) {
  ValueErrorDigits d;
  if (!(error > 0.0) || !std::isfinite(error)) return d;
  if (error > 1.0) {
    d.form = ValueErrorDigits::kSignificant;
    // A value of 0 (or one far below its error) still shows one digit.
    const double lv =
        value != 0.0 && std::isfinite(value) ? std::trunc(std::log10(std::fabs(value))) : 0.0;
    // Example: value 123.4 with error 5.2 gives 2 + 2 - 0 = 4 significant digits, printed as
    // 123.4. The clamp keeps at least one digit and at most 17.
    d.digits =
        std::clamp(static_cast<int>(lv + 2.0 - std::trunc(std::log10(error))), 1, kMaxDigits);
    return d;
  }
  d.form = ValueErrorDigits::kDecimals;
  int n = 0;
  // Example: error 0.034 passes 1 after two multiplications (3.4), so n = 2 and 3 decimals are
  // shown. An error of exactly 1.0 gives one decimal.
  for (double e = error; e < 1.0 && n < kMaxDigits; e *= 10.0) ++n;
  d.digits = 1 + n;
  return d;
}

std::string FittedValueLine(const std::string& name, double value, double error) {
  const ValueErrorDigits d = DigitsFor(value, error);
  // The significant form prints the error to two significant digits; the decimal form prints value
  // and error with the same number of decimals.
  switch (d.form) {
    case ValueErrorDigits::kSignificant:
      return Format("%-15s %.*g\t(+/-%.2g)", name.c_str(), d.digits, value, error);
    case ValueErrorDigits::kDecimals:
      return Format("%-15s %.*f\t(+/-%.*f)", name.c_str(), d.digits, value, d.digits, error);
    case ValueErrorDigits::kNoError:
      break;
  }
  // Any other form prints the value with four decimals and no tab or error. The readers accept
  // this because they cut at a tab only when there is one.
  return Format("%-15s %.4f", name.c_str(), value);
}

// Example: "run100.dat" with last run 105 gives analysisDir + "run100-105_multi.fit". analysisDir
// is joined as given, so it must already end in a separator. A dot at position 0 is not taken as
// an extension.
std::string MultiRunFitLogFileName(const std::string& analysisDir, const std::string& firstFile,
                                   int lastRun) {
  std::string name = FileNameOf(firstFile);
  const auto dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return analysisDir + name + "-" + std::to_string(lastRun) + "_multi.fit";
}

// Writes the lines before the fit. The wording of the "Fitting", "Double pulse", "Component" and
// "Dependent" lines and of the section titles is exactly what ReadFitLogModel matches, so both
// sides must change together.
std::vector<std::string> FitLogHeader(const FitState& s, const FitLogContext& c) {
  const Tfitpar& fp = s.Fitpar;
  std::vector<std::string> out;
  // A non-empty run list marks a multi-run fit: it changes the title and adds the table of runs.
  if (!c.runs.empty()) {
    out.push_back(Format("PELTA fit of %zu runs together (%s sequence)", c.runs.size(),
                         c.fieldSequence ? "LF" : "delay"));
  } else {
    out.push_back(c.dataFile.empty() ? "PELTA fit for current MCS run"
                                     : Format("PELTA fit for data file %s", c.dataFile.c_str()));
  }
  out.push_back("Fitted on " + c.date + " at " + c.time);
  out.push_back("");
  if (!c.runs.empty()) {
    out.push_back(c.fieldSequence ? "Runs fitted:   Run   Field(G)  Points  File"
                                  : "Runs fitted:   Run      Delay  Points  File");
    for (const FitLogRun& r : c.runs)
      out.push_back(Format("             %6d %10.2f %7ld  %s", r.run, r.value, r.points,
                           FileNameOf(r.file).c_str()));
    out.push_back("");
  }
  out.push_back(Format("Fitting %s with %d data points from %6.3f to %6.3f microseconds",
                       FitModeLabel(fp.grp, fp.gnum).c_str(), c.points, fp.TimeFrom, fp.TimeTo));
  out.push_back("");
  for (auto& l : WeightingLogLines(c.weighting, c.countData)) out.push_back(std::move(l));
  if (s.Options.DoublePulseChecked) {
    out.push_back(
        Format("Double pulse fitting with %5.1f ns pulse separation", s.DoublePulseSeparationNs));
    out.push_back("");
  }
  for (int k = 1; k <= kMaxComponents; ++k) {
    if (!fp.Sel[k]) continue;
    out.push_back(Format("Component %d: Osc=%s Rel=%s", k,
                         OscillationInfo(fp.Osc[k], s.Library.get()).label.c_str(),
                         RelaxationInfo(fp.Rel[k], s.Library.get()).label.c_str()));
  }
  out.push_back("");
  // A Dparam above 2 is shown as the last item rather than reading past the table.
  const char* asym = kAsymmetryItems[std::min<int>(fp.Dparam, 2)];
  if (c.dependentAmplitudeShown) {
    const auto items = DependentAmplitudeItems(s.Options.NCompMax, fp.Dparam);
    // An out-of-range DependentIndex prints an empty second item instead of failing.
    const auto i = static_cast<std::size_t>(s.Options.DependentIndex);
    out.push_back(
        Format("Dependent amplitudes: %s and %s", asym, i < items.size() ? items[i].c_str() : ""));
  } else {
    out.push_back(Format("Dependent amplitude: %s", asym));
  }
  out.push_back("");
  out.push_back("Fixed parameters:");
  out.push_back("");
  // Values go after the 15-column name with %.6g, the layout that LoadFitLogParameters and
  // NameAndValue read back.
  for (int i = 1; i <= kParamCount; ++i)
    if (s.ParamFixed[i])
      out.push_back(Format("%-15s %.6g", s.ParamName[i].c_str(), s.ParamValue[i]));
  out.push_back("");
  if (s.Links.LinksInUse) {
    out.push_back("Linked parameters:");
    out.push_back("");
    // Only link groups 1..4 of selected components are written, and each group's leader is left
    // out, so every line pairs a follower with its leader.
    for (int i = pidx::FirstComponentParam; i <= pidx::LastComponentParam; ++i) {
      const int g = s.ParamLinkGroup[i];
      if (g < 1 || g > 4 || !fp.Sel[ComponentOf(i)]) continue;
      const int leader = s.Links.LinkLeader[g];
      if (leader == i || leader < 1) continue;
      out.push_back(
          Format("%-15s linked to %-15s", s.ParamName[i].c_str(), s.ParamName[leader].c_str()));
    }
    out.push_back("");
  }
  out.push_back("Variable parameter starting values:");
  out.push_back("");
  for (int i = 1; i <= kParamCount; ++i)
    if (s.ParamVaried[i])
      out.push_back(Format("%-15s %.6g", s.ParamName[i].c_str(), s.ParamValue[i]));
  out.push_back("");
  return out;
}

// With nu = points - varied, a chi square of 120 over 100 points with 4 varied gives 1.25 per dof
// plus the target range. When nu is below 1 or that ratio is not positive, only the raw chi square
// is written.
std::vector<std::string> ChiSquareLines(double chiSquare, int points, int varied, double low,
                                        double high) {
  const int nu = points - varied;
  if (nu >= 1 && chiSquare / nu > 0.0)
    return {Format("Chi squared per dof is %.4g (%.5g)", chiSquare / nu, chiSquare), "",
            Format("Target range for Chi squared per dof is %5.3f to %5.3f", low, high), ""};
  return {Format("Chi squared is %.5g", chiSquare), ""};
}

// errors is indexed by parameter number. A missing entry counts as 0, which FittedValueLine prints
// without an error.
std::vector<std::string> FitLogResults(const FitState& s, const FitLogResult& r) {
  std::vector<std::string> out = {"Fit completed at " + r.time, "", "Fitted parameter values:", ""};
  for (int i = 1; i <= kParamCount; ++i) {
    if (!s.ParamVaried[i]) continue;
    const double e =
        static_cast<std::size_t>(i) < r.errors.size() ? r.errors[static_cast<std::size_t>(i)] : 0.0;
    out.push_back(FittedValueLine(s.ParamName[i], s.ParamValue[i], e));
  }
  out.push_back("");
  for (auto& l : ChiSquareLines(r.chiSquare, r.points, r.varied, r.targetLow, r.targetHigh))
    out.push_back(l);
  return out;
}

// Reads values by name into the current parameters without changing the model; unknown names and
// lines without a number are skipped. The fitted section is read second, so a parameter listed in
// both ends up varied with its fitted value.
void LoadFitLogParameters(const std::vector<std::string>& lines, FitState& s) {
  for (const std::string& line : Section(lines, "Fixed parameters:")) {
    const int i = NamedParameter(line, s.ParamName);
    if (i == 0) continue;
    if (const auto v = ValueAfterName(line, s.ParamName[i], 15)) {
      s.ParamValue[i] = *v;
      s.ParamFixed[i] = true;
      s.ParamVaried[i] = false;
    }
  }
  for (const std::string& line : Section(lines, "Fitted parameter values:")) {
    const int i = NamedParameter(line, s.ParamName);
    if (i == 0) continue;
    // The error after the tab is cut off first, so only the text before it is searched for the
    // value.
    if (const auto v = ValueAfterName(line.substr(0, line.find('\t')), s.ParamName[i], 16)) {
      s.ParamValue[i] = *v;
      s.ParamVaried[i] = true;
      s.ParamFixed[i] = false;
    }
  }
}

// Collects the model exactly as written, without touching a FitState. Lines are matched after
// right-trimming, and only the first "Fitting" line sets mode and time range. Throws FormatError
// when there is no such line, for an unknown mode label, or for a number that does not parse.
FitLogModel ReadFitLogModel(const std::vector<std::string>& raw) {
  std::vector<std::string> lines;
  for (const auto& l : raw) lines.push_back(TrimRight(l, kLineBlanks));
  FitLogModel m;
  static const std::regex fitting(
      R"(^Fitting (.+) with (\d+) data points from\s*(\S+) to\s*(\S+) microseconds$)");
  static const std::regex pulse(R"(^Double pulse fitting with\s*(\S+) ns pulse separation$)");
  static const std::regex component(R"(^Component ([1-6]): Osc=(.*) Rel=(.*)$)");
  static const std::regex deps(R"(^Dependent amplitudes: (.*) and (\S*)$)");
  static const std::regex dep(R"(^Dependent amplitude: (.*)$)");
  static const std::regex selected(R"(^Sel Grp \((\d+)\)$)");
  bool found = false;
  std::smatch g;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    // Dependent-asymmetry items keep their blanks ("Initial "): match the untrimmed line.
    const std::string& full =
        raw[n].empty() || raw[n].back() != '\r' ? raw[n] : raw[n].substr(0, raw[n].size() - 1);
    const std::string& l = lines[n];
    if (!found && std::regex_match(l, g, fitting)) {
      found = true;
      const std::string label = g[1];
      m.timeFrom = ModelNumber(g[3], "start time");
      m.timeTo = ModelNumber(g[4], "end time");
      std::smatch s;
      if (label == "FB Asym") m.mode = fgFBAsym;
      else if (label == "F,B") m.mode = fgFB;
      else if (label == "All Grps") m.mode = fgAll;
      else if (label == "Forward Grp") m.mode = fgForward;
      else if (label == "Backward Grp") m.mode = fgBackward;
      else if (std::regex_match(label, s, selected)) {
        m.mode = fgSelected;
        // The group is capped at 1e6 before the int conversion; ApplyFitLogModel narrows it to the
        // record's byte.
        m.gnum = static_cast<int>(std::min(ModelNumber(s[1], "group"), 1e6));
      } else {
        throw FormatError("unknown fit mode \"" + label + "\" in the fit log");
      }
    } else if (std::regex_match(l, g, pulse)) {
      m.doublePulseNs = ModelNumber(g[1], "pulse separation");
    } else if (std::regex_match(l, g, component)) {
      // stoi cannot fail here: the pattern admits only a single digit from 1 to 6.
      const int k = std::stoi(g[1]);
      m.on[k] = true;
      m.oscLabel[k] = g[2];
      m.relLabel[k] = g[3];
    } else if (std::regex_match(full, g, deps)) {
      m.dependentAsymmetry = g[1];
      m.dependentAmplitude = g[2];
    } else if (std::regex_match(full, g, dep)) {
      m.dependentAsymmetry = g[1];
    }
  }
  if (!found)
    throw FormatError(
        "the fit log describes no model (no \"Fitting ... with ... data points\" line)");
  // Fixed values keep their written names; turning them into indexes is left to ApplyFitLogModel.
  for (const auto& l : Section(lines, "Fixed parameters:"))
    if (auto v = NameAndValue(l)) m.fixed.push_back(*v);
  for (const auto& l : Section(lines, "Linked parameters:")) {
    const auto cut = l.find(" linked to ");
    if (cut != std::string::npos)
      m.links.emplace_back(Trim(l.substr(0, cut), kLineBlanks),
                           Trim(l.substr(cut + 11), kLineBlanks));
  }
  const auto fitted = Section(lines, "Fitted parameter values:");
  m.fitted = !fitted.empty();
  // A log with results gives the fitted values; one without them gives the starting values
  // instead, and m.fitted records which.
  for (const auto& l : m.fitted ? fitted : Section(lines, "Variable parameter starting values:"))
    if (auto v = NameAndValue(l)) m.varied.push_back(*v);
  return m;
}

namespace {

// Searches every code up to the current bound in order. The first code with the label wins, so a
// library function sharing a catalogue label resolves to the catalogue code.
int CodeWithLabel(const std::string& label, bool oscillation, const UserFunctionLibrary* lib) {
  const int last = oscillation ? MaxOscillationCode(lib) : MaxRelaxationCode(lib);
  for (int code = 0; code <= last; ++code)
    if ((oscillation ? OscillationInfo(code, lib) : RelaxationInfo(code, lib)).label == label)
      return code;
  throw FormatError(std::string("unknown ") + (oscillation ? "oscillation" : "relaxation") +
                    " function \"" + label + "\" in the fit log");
}

}  // namespace

// Rebuilds the model and parameters of s from m, and the order of steps matters. Components,
// NCompMax and Dparam are set before DependentAmplitudeItems is asked where the dependent
// amplitude sits. Every model field is set before SetParamNames, which runs before any name is
// looked up. Any unknown label or name throws FormatError partway, after earlier fields have
// already been assigned.
void ApplyFitLogModel(const FitLogModel& m, FitState& s, int groupCount) {
  Tfitpar& fp = s.Fitpar;
  fp.grp = m.mode;
  // gnum is taken only for a selected-group fit; other modes keep the group already in the record.
  if (m.mode == fgSelected) fp.gnum = static_cast<std::uint8_t>(m.gnum);
  fp.TimeFrom = m.timeFrom;
  fp.TimeTo = m.timeTo;
  s.Options.DoublePulseChecked = m.doublePulseNs.has_value();
  if (m.doublePulseNs) {
    s.DoublePulseSeparationNs = *m.doublePulseNs;
    SetDoublePulseSeparation(s.Options, *m.doublePulseNs);
  }
  int highest = 0;
  fp.ncomp = 0;
  for (int k = 1; k <= kMaxComponents; ++k) {
    fp.Sel[k] = m.on[k];
    if (!m.on[k]) continue;
    highest = k;
    ++fp.ncomp;
    fp.Osc[k] = static_cast<std::uint8_t>(CodeWithLabel(m.oscLabel[k], true, s.Library.get()));
    fp.Rel[k] = static_cast<std::uint8_t>(CodeWithLabel(m.relLabel[k], false, s.Library.get()));
  }
  // The component count offered is at least 3 and at least the highest component read, and it is
  // never lowered from the current setting.
  s.Options.NCompMax = std::max({3, highest, s.Options.NCompMax});
  // Matches exactly or after trimming, so a log whose trailing blank was lost still gives the
  // right item. An unmatched label keeps the current Dparam.
  for (int d = 0; d < 3; ++d)
    if (m.dependentAsymmetry == kAsymmetryItems[d] ||
        Trim(m.dependentAsymmetry, kLineBlanks) == Trim(kAsymmetryItems[d], kLineBlanks))
      fp.Dparam = static_cast<DepParam>(d);
  auto named = [&](const std::string& suffix) {
    auto has = [&](const std::vector<FitLogModel::Value>& v) {
      return std::any_of(v.begin(), v.end(),
                         [&](const auto& x) { return x.name.find(suffix) != std::string::npos; });
    };
    return has(m.fixed) || has(m.varied);
  };
  // Fraction mode is switched on when any fixed or varied name contains " Fraction".
  s.Options.UseFractions = named(" Fraction");
  if (!m.dependentAmplitude.empty()) {
    const auto items = DependentAmplitudeItems(s.Options.NCompMax, fp.Dparam);
    const auto it = std::find(items.begin(), items.end(), m.dependentAmplitude);
    if (it == items.end())
      throw FormatError("unknown dependent amplitude \"" + m.dependentAmplitude + "\"");
    SetDependentIndex(s, static_cast<int>(it - items.begin()));
  } else {
    // Without a dependent amplitude, no component is marked dependent.
    for (int k = 1; k <= kMaxComponents; ++k) fp.Dep[k] = false;
  }
  SetParamNames(s);
  // All flags are cleared so that only parameters named in the log end up fixed, varied or linked.
  // Values of unnamed parameters are kept.
  s.ParamVaried.fill(false);
  s.ParamFixed.fill(false);
  s.ParamLinkGroup.fill(0);
  auto index = [&](const std::string& name) {
    const int i = ParameterNamed(name, s.ParamName);
    if (i == 0) throw FormatError("the model has no parameter \"" + name + "\"");
    return i;
  };
  for (const auto& v : m.fixed) {
    const int i = index(v.name);
    s.ParamValue[i] = v.value;
    s.ParamFixed[i] = true;
  }
  for (const auto& v : m.varied) {
    const int i = index(v.name);
    s.ParamValue[i] = v.value;
    s.ParamVaried[i] = true;
  }
  // Link groups are numbered 1..4 in the order their leaders first appear. Links C2 Phase to C1
  // Phase, C3 Phase to C1 Phase and C2 Field to C1 Field give groups 1, 1 and 2. A fifth distinct
  // leader throws.
  std::map<int, int> groupOfLeader;
  for (const auto& [follower, leader] : m.links) {
    const int l = index(leader);
    if (!groupOfLeader.count(l)) {
      if (groupOfLeader.size() == 4) throw FormatError("more than four link groups in the fit log");
      groupOfLeader[l] = static_cast<int>(groupOfLeader.size()) + 1;
    }
    s.ParamLinkGroup[l] = groupOfLeader[l];
    s.ParamLinkGroup[index(follower)] = groupOfLeader[l];
  }
  ResolveLinkLeaders(s);
  // Leaders are resolved only after every group is assigned, and ParamsToRecord runs last on the
  // finished state with the caller's group count.
  ParamsToRecord(s, groupCount);
}

// Opens in binary so carriage returns reach the loop and are stripped there, giving the same lines
// from Windows and Unix files. A file that cannot be opened and a read failure throw InOutError;
// reaching end of file is the normal stop.
std::vector<std::string> ReadTextLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InOutError("file not found: " + path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (in.bad()) throw InOutError("cannot read " + path);
  return lines;
}

// Truncates the file and ends each line with a bare newline. The flush before the final check
// makes a failed write throw here instead of going unnoticed when the stream closes.
void WriteTextLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw InOutError("cannot write " + path);
  for (const auto& l : lines) out << l << '\n';
  out.flush();
  if (!out) throw InOutError("cannot write " + path);
}

}  // namespace pelta
