// pelta-cli maxent FILE [grouping options] [--points N] [--size M] [--default-level A]
// [--looseness L] [--cycles C] [--window MIN MAX] [--field|--frequency]: loads and groups a
// run as "pelta-cli group" does, runs the maximum-entropy engine (a fresh run of 10 cycles,
// then C further cycles) with the MaxEnt window's defaults for every other setting, writes
// the engine's log to stderr and the spectrum in the window to stdout, one point a line
// (field in G or frequency in MHz, amplitude less the default level).

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

#include "cli.h"
#include "cli_support.h"
#include "core/errors.h"
#include "core/format.h"
#include "grouping/grouping_pass.h"
#include "grouping_options.h"
#include "spectra/maxent.h"
#include "workspace/run_view.h"
#include "workspace/workspace.h"

namespace pelta::cli {
namespace {

// A std::string rather than a char pointer, because it is built by concatenation onto the shared
// grouping usage.
const std::string kUsage =
    std::string(kGroupingUsage) +
    " [--points N] [--size M] [--default-level A] [--looseness L] [--cycles C]"
    " [--window MIN MAX] [--field|--frequency]";

// The correlation field the window centres its auto window on when the run states no field,
// as the transform window starts with it; a loaded run's field takes its place.
constexpr double kCorrelationFieldG = 3000;

// A cycles value of 0 means only the fresh run is made; help set to true ends parsing before any
// file is needed.
struct Options {
  GroupingOptions grouping;
  MaxentSettings maxent;
  int cycles = 0;
  bool help = false;
};

// Accepts only kMaxentMinSize doubled zero or more times, up to kMaxentMaxSize. Three times the
// minimum, for example, is refused.
bool IsSpectrumSize(long m) {
  for (long s = kMaxentMinSize; s <= kMaxentMaxSize; s *= 2)
    if (s == m) return true;
  return false;
}

// Gives nullopt once its message is on err. A missing or malformed value instead throws from next,
// NumberArgument or IntegerArgument, and Maxent catches that.
std::optional<Options> Parse(const Args& args, std::ostream& err) {
  Options o;
  std::optional<std::pair<double, double>> window;
  bool frequency = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advances i past the value it returns, so the loop's own increment moves on to the next
    // option.
    auto next = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw ConvertError(a + " needs a value");
      return args[++i];
    };
    auto bad = [&](const std::string& v, const char* why) {
      err << "pelta-cli maxent: " << a << " does not take '" << v << "' (" << why << ")\n";
      return std::nullopt;
    };
    // Grouping options are tried first; anything else that matches none of this command's options
    // is handed to TakeRunFileArgument at the end of the chain.
    if (ParseGroupingOption(args, i, o.grouping)) continue;
    if (a == "--help" || a == "-h") {
      o.help = true;
      return o;
    }
    if (a == "--points") {
      const std::string& v = next();
      o.maxent.pointsUsed = IntegerArgument(v);
      if (o.maxent.pointsUsed < 1) return bad(v, "raw bins, at least 1");
    } else if (a == "--size") {
      const std::string& v = next();
      o.maxent.spectrumSize = IntegerArgument(v);
      if (!IsSpectrumSize(o.maxent.spectrumSize)) return bad(v, "256, 512, ... 262144");
    } else if (a == "--default-level") {
      const std::string& v = next();
      o.maxent.defaultLevel = NumberArgument(v);
      // Written as !(x > 0) so that a NaN is refused as well as zero and negative values.
      if (!(o.maxent.defaultLevel > 0)) return bad(v, "above 0");
    } else if (a == "--looseness") {
      const std::string& v = next();
      o.maxent.looseness = NumberArgument(v);
      if (!(o.maxent.looseness > 0)) return bad(v, "above 0");
    } else if (a == "--cycles") {
      const std::string& v = next();
      o.cycles = IntegerArgument(v);
      if (o.cycles < 0) return bad(v, "0 or more");
    } else if (a == "--window") {
      const std::string& lo = next();
      const std::string& hi = next();
      // Both values are taken before the check: "--window 5 5" fails because MAX must exceed MIN.
      window = std::make_pair(NumberArgument(lo), NumberArgument(hi));
      if (!(window->first >= 0) || !(window->second > window->first))
        return bad(lo + " " + hi, "0 <= MIN < MAX");
    } else if (a == "--field") {
      // When --field and --frequency are both given, the last one wins; the mode is applied only
      // after the loop.
      frequency = false;
    } else if (a == "--frequency") {
      frequency = true;
    } else if (!TakeRunFileArgument("maxent", kUsage, a, o.grouping, err)) {
      return std::nullopt;
    }
  }
  if (o.grouping.file.empty()) {
    err << "usage: pelta-cli maxent " << kUsage << "\n";
    return std::nullopt;
  }
  if (!GroupingOptionsAgree("maxent", o.grouping, err)) return std::nullopt;
  // The window is applied after the mode, so MIN and MAX are read in G, or in MHz with
  // --frequency, and they turn off the automatic window.
  if (frequency) SetMaxentFieldMode(o.maxent, false);
  if (window) {
    o.maxent.autoWindow = false;
    o.maxent.windowMin = window->first;
    o.maxent.windowMax = window->second;
  }
  return o;
}

// Writes a header line starting with "!" that gives cycle, chi-square, target, subtracted level
// and error, then a column header chosen by fieldMode, then one "x y" line per point.
void PrintSpectrum(const MaxentEngine& e, const MaxentSettings& s, std::ostream& out) {
  out << Format(
      "! Maximum-entropy spectrum after cycle %d: chisq %.1f (target %.1f), "
      "default level %g subtracted, error %.4g\n",
      e.cycle(), e.chisq(), e.chiTarget(), e.defaultLevel(), MaxentSpectrumError(e));
  out << (s.fieldMode ? "field(G) amplitude\n" : "frequency(MHz) amplitude\n");
  const MaxentSeries series = MaxentSpectrumSeries(e, s);
  for (std::size_t i = 0; i < series.x.size(); ++i)
    out << Format("%.9g %.9g\n", series.x[i], series.y[i]);
}

// Exit codes: 2 for a bad command line, 0 for help, and 1 for a missing file, a failed load, no
// spectrum, or an engine that did not finish.
int Maxent(const Args& args, std::ostream& out, std::ostream& err) {
  std::optional<Options> o;
  try {
    o = Parse(args, err);
  } catch (const PeltaError& e) {
    err << "pelta-cli maxent: " << e.what() << "\n";
    return 2;
  }
  if (!o) return 2;
  if (o->help) {
    out << "usage: pelta-cli maxent " << kUsage << "\n"
        << "Prints the maximum-entropy field (G) or frequency (MHz) spectrum of all groups\n"
           "together, one point a line, after a fresh run of 10 cycles and C further cycles.\n"
           "--points: raw histogram points to use (default lastgood - firstgood); --size:\n"
           "spectrum points; --window: the spectrum window in G (MHz with --frequency),\n"
           "otherwise 300 G either side of the run's field (of 3000 G when the run states\n"
           "none). The engine's log goes to stderr.\n"
        << kGroupingHelp;
    return 0;
  }
  if (!std::filesystem::exists(o->grouping.file)) {
    err << "pelta-cli maxent: file not found: " << o->grouping.file << "\n";
    return 1;
  }
  PrivateTempFolder temp;
  // A null workspace means LoadGroupedRun has already written its message.
  const std::unique_ptr<Workspace> ws = LoadGroupedRun(o->grouping, temp, err, "maxent");
  if (!ws) return 1;

  MaxentSource src;
  src.grouping = &ws->grouping;
  src.rawBinUs = BinWidthUs(ws->runs);
  // A positive co-added frame total takes precedence over the loaded run's own framestotal.
  src.framesTotal = ws->grouping.coaddFrames > 0 ? ws->grouping.coaddFrames
                                                 : ws->runs.CurrentRun.info.framestotal;
  const double runField = RunFieldGauss(*ws);
  src.correlationFieldG = runField != 0 ? runField : kCorrelationFieldG;
  // Captures ws by reference; ws outlives the engine, since both live until this function returns.
  src.regroup = [&ws] { Regroup(ws->grouping, ws->runs); };
  MaxentCallbacks cb;
  cb.logLine = [&](const std::string& line) { err << line << "\n"; };

  MaxentSettings& s = o->maxent;
  // Zero means --points was not given; with firstgood 10 and lastgood 2010 the default is 2000 raw
  // points.
  if (s.pointsUsed <= 0) s.pointsUsed = ws->grouping.block.lastgood - ws->grouping.block.firstgood;
  MaxentEngine engine;
  MaxentOutcome r = engine.StartRun(s, src, cb);
  // Further cycles run only when the fresh run ended Done and --cycles asked for at least one.
  if (r == MaxentOutcome::Done && o->cycles > 0) r = engine.ContinueRun(o->cycles, s, src, cb);
  if (!engine.hasSpectrum()) {
    err << "pelta-cli maxent: no spectrum"
        << (engine.log().empty() ? std::string() : ": " + engine.log().back()) << "\n";
    return 1;
  }
  // The window offers no size below the points used; a size asked for here may be one.
  if (s.spectrumSize > 0 && engine.spectrumSize() != s.spectrumSize)
    err << Format(
        "pelta-cli maxent: --size %ld is smaller than the %ld points used; the spectrum has %ld "
        "points\n",
        s.spectrumSize, s.pointsUsed / std::max(1, int{ws->grouping.block.bunch}),
        engine.spectrumSize());
  PrintSpectrum(engine, s, out);
  // The spectrum is printed even when the engine stopped short, but the exit status is then 1.
  return r == MaxentOutcome::Done ? 0 : 1;
}

// Registered without help text, so RunCommand does not answer --help itself and Parse handles it
// instead.
const CliCommand kMaxentCommand("maxent", kUsage, Maxent);

}  // namespace
}  // namespace pelta::cli
