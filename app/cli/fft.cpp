// pelta-cli fft FILE [grouping options] [--type freq|field|corr] [--average] [--window US]
// [--padding 1|2|4|8|16] [--filter gauss|lorentz|none] [--tau US] [--start US]
// [--output power|cos|sin|phase] [--phase DEG] [--diamag] [--all-poles [--poles N|FROM-TO]]
// [--moments [--cutoff PERCENT] [--x-min G] [--x-max G]]: loads and groups a run as "pelta-cli
// group" does and prints the spectrum that the "FB freq" plot shows with these settings, one line
// per point (frequency in MHz or field in G, value, error) under a header naming the units; the
// moments of a field spectrum follow.

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

#include "cli.h"
#include "cli_support.h"
#include "core/constants.h"
#include "core/errors.h"
#include "core/format.h"
#include "grouping/grouping_pass.h"
#include "grouping_options.h"
#include "spectra/all_poles.h"
#include "spectra/diamagnetic_fit.h"
#include "spectra/fourier_spectrum.h"
#include "spectra/moments.h"
#include "workspace/run_view.h"
#include "workspace/workspace.h"

namespace pelta::cli {
namespace {

// The grouping usage followed by the spectrum options. It is registered with the command, and
// Parse also prints it when no run file is given.
const std::string kUsage =
    std::string(kGroupingUsage) +
    " [--type freq|field|corr] [--average] [--window US] [--padding 1|2|4|8|16]"
    " [--filter gauss|lorentz|none] [--tau US] [--start US] [--output power|cos|sin|phase]"
    " [--phase DEG] [--diamag] [--all-poles [--poles N|FROM-TO]]"
    " [--moments [--cutoff PERCENT] [--x-min G] [--x-max G]]";

// Because help text is registered, main() answers --help with the usage line and then this text,
// with the grouping options' help coming last.
const std::string kHelp =
    std::string(
        "Prints the frequency (MHz), field (G) or correlation spectrum of the forward/backward\n"
        "asymmetry, or with --average the average of the groups' spectra, one point a line.\n"
        "  --diamag          fit the diamagnetic line (from the run's field) and subtract it\n"
        "                    first; the fitted field (G) is a header line\n"
        "  --all-poles       all-poles (Burg) spectrum instead of the FFT, pole count chosen by\n"
        "                    the smallest final prediction error over 15..30 poles\n"
        "  --poles N|FROM-TO exactly N poles, or the pole counts FROM..TO to choose\n"
        "                    from (1..65534)\n"
        "  --moments         after a field spectrum, its moments (G) as \"!\" lines: peak, mean,\n"
        "                    widths, asymmetry, over the points above the cutoff within\n"
        "                    x-min..x-max, as the Spectral Moments window takes them; a\n"
        "                    \"!\" line before them says the range and cutoff used\n"
        "  --cutoff PERCENT  with --moments: points above PERCENT of the peak (0..100,\n"
        "                    default 4)\n"
        "  --x-min G         with --moments: lowest field taken (default 0)\n"
        "  --x-max G         with --moments: highest field taken (default 30000)\n") +
    kGroupingHelp;

// Everything Parse gathers. The spectrum type in fft is settled only after the loop, once both
// --type and --average are known.
struct Options {
  GroupingOptions grouping;
  FFTSettings fft;
  bool moments = false;
  MomentSettings momentSettings;  // the Spectral Moments window's defaults
  // Lets Parse refuse moment settings given without --moments, since the values alone cannot show
  // whether the defaults were changed.
  bool momentOptions = false;     // --cutoff, --x-min or --x-max given
};

// "--poles N" or "--poles FROM-TO" into the scan range of the all-poles transform.
void SetPoleRange(FFTSettings& s, const std::string& v) {
  // Searching from index 1 keeps a leading minus sign from being taken as the separator. "15-30"
  // gives FROM 15 and TO 30; "20" has no dash and gives 20 to 20; "-3" reads as FROM -3 and fails
  // the check below.
  const auto dash = v.find('-', 1);
  const int from = IntegerArgument(v.substr(0, dash));
  const int to = dash == std::string::npos ? from : IntegerArgument(v.substr(dash + 1));
  // Both ends are checked together, so "30-15" fails on FROM above TO and "0" fails on FROM below
  // 1.
  if (from < 1 || to > kMaxPoles || from > to)
    throw ConvertError(Format("--poles takes N or FROM-TO with 1 <= FROM <= TO <= %d, not %s",
                              kMaxPoles, v.c_str()));
  // --poles alone switches to the all-poles transform, so --all-poles is not needed with it.
  s.transform = tkAllPoles;
  s.scanFrom = from;
  s.polesTo = to;
}

// Parses the arguments; returns nullopt (after a message) when they make no sense.
std::optional<Options> Parse(const Args& args, std::ostream& err) {
  Options o;
  std::string type = "field";
  bool average = false;
  o.fft.type = stField;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the value after the option and advances i past it. With no value left it throws a
    // ConvertError for ParseArguments to report.
    auto next = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw ConvertError(a + " needs a value");
      return args[++i];
    };
    // Reports a value the option does not take. Its std::nullopt converts to the empty optional
    // that Parse returns.
    auto bad = [&](const std::string& v) {
      err << "pelta-cli fft: " << a << " does not take '" << v << "'\n";
      return std::nullopt;
    };
    // Grouping options are consumed before any of the spectrum options below are compared.
    if (ParseGroupingOption(args, i, o.grouping)) continue;
    if (a == "--type") {
      type = next();
      if (type != "freq" && type != "field" && type != "corr") return bad(type);
    } else if (a == "--average") {
      average = true;
    } else if (a == "--window") {
      o.fft.windowUs = NumberArgument(next());
    } else if (a == "--padding") {
      const std::string& v = next();
      // Only the powers of two from 1 to 16 pass: "3" reads as an integer and is then refused.
      o.fft.paddingFactor = IntegerArgument(v);
      if (o.fft.paddingFactor != 1 && o.fft.paddingFactor != 2 && o.fft.paddingFactor != 4 &&
          o.fft.paddingFactor != 8 && o.fft.paddingFactor != 16)
        return bad(v);
    } else if (a == "--filter") {
      const std::string& v = next();
      if (v == "gauss") o.fft.filter = fsGaussian;
      else if (v == "lorentz") o.fft.filter = fsLorentzian;
      else if (v == "none") o.fft.filter = fsNone;
      else return bad(v);
    } else if (a == "--tau") {
      o.fft.filterTauUs = NumberArgument(next());
    } else if (a == "--start") {
      o.fft.filterStartUs = NumberArgument(next());
    } else if (a == "--output") {
      const std::string& v = next();
      if (v == "power") SelectOutput(o.fft, soPower);
      else if (v == "cos") SelectOutput(o.fft, soCos);
      else if (v == "sin") SelectOutput(o.fft, soSin);
      else if (v == "phase") SelectOutput(o.fft, soPhase);
      else return bad(v);
    } else if (a == "--phase") {
      o.fft.phaseDeg = NumberArgument(next());
    } else if (a == "--diamag") {
      o.fft.diamagneticSubtraction = true;
    } else if (a == "--all-poles") {
      o.fft.transform = tkAllPoles;
    } else if (a == "--poles") {
      SetPoleRange(o.fft, next());
    } else if (a == "--moments") {
      o.moments = true;
    } else if (a == "--cutoff") {
      o.momentSettings.cutoffPercent = NumberArgument(next());
      o.momentOptions = true;
    } else if (a == "--x-min") {
      o.momentSettings.xMin = NumberArgument(next());
      o.momentOptions = true;
    } else if (a == "--x-max") {
      o.momentSettings.xMax = NumberArgument(next());
      o.momentOptions = true;
    } else if (!TakeRunFileArgument("fft", kUsage, a, o.grouping, err)) {
      return std::nullopt;
    }
  }
  if (o.grouping.file.empty()) {
    err << "usage: pelta-cli fft " << kUsage << "\n";
    return std::nullopt;
  }
  if (!GroupingOptionsAgree("fft", o.grouping, err)) return std::nullopt;
  // The !(x > 0) form also refuses a NaN. Tau matters only when a filter is on, so --filter none
  // accepts any tau.
  if (o.fft.filter != fsNone && !(o.fft.filterTauUs > 0)) {
    err << "pelta-cli fft: the filter time constant --tau must be above 0 us\n";
    return std::nullopt;
  }
  if (!(o.fft.windowUs > 0)) {
    err << "pelta-cli fft: the window must be longer than 0 us\n";
    return std::nullopt;
  }
  if (o.momentOptions && !o.moments) {
    err << "pelta-cli fft: --cutoff, --x-min and --x-max go with --moments\n";
    return std::nullopt;
  }
  const MomentSettings& m = o.momentSettings;
  // The percentage must be at least 0 and below 100; the negated form refuses a NaN as well.
  if (!(m.cutoffPercent >= 0 && m.cutoffPercent < 100)) {
    err << "pelta-cli fft: --cutoff takes a percentage from 0 up to below 100\n";
    return std::nullopt;
  }
  // An equal pair such as --x-min 100 --x-max 100 is refused too.
  if (!(m.xMin < m.xMax)) {
    err << "pelta-cli fft: --x-min must lie below --x-max\n";
    return std::nullopt;
  }
  if (o.moments && type != "field") {
    err << "pelta-cli fft: --moments needs a field spectrum (--type field)\n";
    return std::nullopt;
  }
  // Decided after the loop, so --average works before or after --type. For example, freq with
  // --average gives stAveFrequency, and no --type with --average gives stAveField.
  if (type == "freq") o.fft.type = average ? stAveFrequency : stFrequency;
  else if (type == "corr") o.fft.type = average ? stAveCorrelation : stCorrelation;
  else o.fft.type = average ? stAveField : stField;
  return o;
}

// Header lines start with "!". The diamagnetic and pole lines appear only with those settings; the
// column header and one line per point follow.
void PrintSpectrum(const SpectrumResult& r, const FFTSettings& s, std::ostream& out) {
  out << "! " << r.title << "\n";
  out << "! " << r.aveErrorLabel << "\n";
  out << "! " << r.snLabel << "\n";
  if (s.diamagneticSubtraction) out << Format("! Diamagnetic field %.2f G\n", s.correlationFieldG);
  if (s.transform == tkAllPoles) out << "! " << r.polesLabel << "\n";
  out << (r.fieldAxis ? "field(G)" : "frequency(MHz)") << " value error\n";
  for (std::size_t j = 0; j < r.x.size(); ++j) {
    // For a field axis the stored x is divided by kMuonGyromagnetic before printing, so the first
    // column is in G as the header says.
    const double x = r.fieldAxis ? r.x[j] / kMuonGyromagnetic : r.x[j];
    out << Format("%.9g %.9g %.9g\n", x, r.y[j], r.err[j]);
  }
}

// The moments of a field spectrum, as comment lines after it: first the field range and the
// cutoff they were taken over, then the Spectral Moments window's lines.
void PrintMoments(const SpectrumResult& r, const MomentSettings& m, std::ostream& out) {
  // The same division as in PrintSpectrum puts the moments' x values in G, matching the G of
  // --x-min and --x-max.
  std::vector<double> fieldG(r.x.size());
  for (std::size_t j = 0; j < r.x.size(); ++j) fieldG[j] = r.x[j] / kMuonGyromagnetic;
  out << Format("! Moments over %g to %g G, points above %g %% of the peak\n", m.xMin, m.xMax,
                m.cutoffPercent);
  // Each line of the moment report gets the "! " prefix, so the point lines stay the only lines
  // without it.
  for (const std::string& line : MomentLines(SpectralMoments(fieldG, r.y, m)))
    out << "! " << line << "\n";
}

// A message of the transform on one line of the error stream.
std::string OneLine(std::string message) {
  // Replaces each newline with a space, so every message of the transform stays on one line of the
  // error stream.
  for (char& c : message)
    if (c == '\n') c = ' ';
  return message;
}

// Exits 2 for arguments that make no sense; 1 for a missing file, a failed load or a failed
// transform; 0 when the spectrum is printed.
int Fft(const Args& args, std::ostream& out, std::ostream& err) {
  std::optional<Options> o = ParseArguments("fft", args, err, Parse);
  if (!o) return 2;
  // Checked before the temporary folder is made and the run is loaded, so a wrong path fails with
  // its own message.
  if (!std::filesystem::exists(o->grouping.file)) {
    err << "pelta-cli fft: file not found: " << o->grouping.file << "\n";
    return 1;
  }
  // Declared before ws, so the workspace is destroyed first and the folder holding the loader's
  // copies is removed after it.
  PrivateTempFolder temp;
  const std::unique_ptr<Workspace> ws = LoadGroupedRun(o->grouping, temp, err, "fft");
  // A null workspace ends the command here with exit 1; this function writes no message for it.
  if (!ws) return 1;
  SpectrumSource src;
  src.grouping = &ws->grouping;
  src.run = &ws->runs.CurrentRun;
  src.rawBinUs = BinWidthUs(ws->runs);
  // Converts the bin width from us to ps: 0.025 us becomes 25000 ps.
  src.rawBinPs = src.rawBinUs * 1e6;
  src.lifetimeNs = ws->plot.settings.Lifetime;
  src.forwardBackward = true;
  if (o->fft.diamagneticSubtraction) {
    // The window starts the fit from the field of the run when the run states one.
    src.diamagneticFit = FitDiamagneticLine;
    // A run field of 0 leaves correlationFieldG as the settings hold it. PrintSpectrum prints the
    // diamagnetic field line from this member.
    if (const double field = RunFieldGauss(*ws); field != 0) o->fft.correlationFieldG = field;
  }
  PhaseTable phases{};
  try {
    // Printing happens inside the try, so a PeltaError raised while printing the moments leaves
    // the spectrum lines already on out and still exits 1.
    const SpectrumResult r = ComputeSpectrum(o->fft, phases, ws->runs, src);
    // The transform's messages reach the error stream before any line of the spectrum is printed.
    for (const std::string& m : r.messages) err << OneLine(m) << "\n";
    PrintSpectrum(r, o->fft, out);
    if (o->moments) PrintMoments(r, o->momentSettings, out);
  } catch (const PeltaError& e) {
    err << "pelta-cli fft: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

// A namespace-scope object, so the command registers itself during static initialisation.
const CliCommand kFftCommand("fft", kUsage, Fft, kHelp);

}  // namespace
}  // namespace pelta::cli
