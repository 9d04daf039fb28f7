// pelta-cli group FILE [grouping options]: loads a run, groups and bins it as the program
// does, and prints the grouped data set as a text table, one line per point, under a header
// line naming the columns and their units.

#include <memory>
#include <optional>
#include <ostream>

#include "cli.h"
#include "cli_support.h"
#include "core/errors.h"
#include "core/format.h"
#include "grouping/grouping_pass.h"
#include "grouping_options.h"
#include "workspace/workspace.h"

namespace pelta::cli {
namespace {

const char* const kUsage = kGroupingUsage;

// The command's own paragraph comes first, followed by the option list shared with the other
// grouping commands.
const std::string kHelp =
    std::string(
        "Prints the grouped data set, one point a line: centre x and width w (us), raw bins\n"
        "summed, then for each group g its raw counts Ng and corrected counts Cg (counts), and\n"
        "the forward/backward asymmetry and its error (%). For a red/green run the counts and\n"
        "the asymmetry are those of --red-green (green minus red unless told), as stderr says.\n") +
    kGroupingHelp;

void Usage(std::ostream& err) { err << "usage: pelta-cli group " << kUsage << "\n"; }

// Parses the arguments; returns nullopt (after a message) when they make no sense.
std::optional<GroupingOptions> Parse(const Args& args, std::ostream& err) {
  GroupingOptions o;
  // ParseGroupingOption may advance i past the values it consumed, so the loop resumes after them.
  // A value that does not convert is thrown, and Group reports it with the usage line and exit
  // code 2.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (ParseGroupingOption(args, i, o)) continue;
    if (!a.empty() && a[0] == '-') {
      err << "pelta-cli group: unknown option " << a << "\n";
      Usage(err);
      return std::nullopt;
    } else if (o.file.empty()) o.file = a;
    else {
      err << "pelta-cli group: only one run file\n";
      return std::nullopt;
    }
  }
  if (o.file.empty()) {
    Usage(err);
    return std::nullopt;
  }
  if (const std::string problem = CheckGroupingOptions(o); !problem.empty()) {
    err << "pelta-cli group: " << problem << "\n";
    return std::nullopt;
  }
  return o;
}

// Groups, points and histograms are indexed from 1. With two groups the header reads "x(us) w(us)
// nraw N1 C1 N2 C2 asym(%) asym_err(%)", and each line has the same column count.
void PrintTable(GroupingState& gs, const PeltaRun& run, std::ostream& out) {
  const auto& d = gs.GroupedData;
  const auto& b = gs.block;
  std::string header = "x(us) w(us) nraw";
  for (int g = 1; g <= b.ngroups; ++g) header += Format(" N%d C%d", g, g);
  out << header << " asym(%) asym_err(%)\n";
  // The `&& out` test stops the loop once the output stream fails, for example when the pipe
  // reading it closes, so the remaining points are not formatted.
  for (long k = 1; k <= d.npts && out; ++k) {
    std::string line = Format("%.9g %.9g %d", d.x[k], d.w[k], d.nraw[k]);
    for (int g = 1; g <= b.ngroups; ++g) line += Format(" %d %.9g", d.N.at(g, k), d.C.at(g, k));
    const AsymPoint p = FBAsymmetry(gs, run, k);
    // FBAsymmetry returns fractions; multiplying by 100 gives the percent the header names, so A =
    // 0.123 prints as 12.3.
    out << line << Format(" %.9g %.9g\n", 100 * p.A, 100 * p.sigma);
  }
}

// Exit code 2 means the arguments were rejected, 1 means no temporary folder or the run could not
// be loaded or grouped, and 0 means the table was printed.
int Group(const Args& args, std::ostream& out, std::ostream& err) {
  std::optional<GroupingOptions> o;
  try {
    o = Parse(args, err);
  } catch (const PeltaError& e) {
    err << "pelta-cli group: " << e.what() << "\n";
    Usage(err);
    return 2;
  }
  if (!o) return 2;
  // temp is declared before ws, so the workspace whose Tempdir points into the folder is destroyed
  // first when Group returns.
  PrivateTempFolder temp;
  if (temp.path().empty()) {
    err << "pelta-cli group: unable to create a temporary folder\n";
    return 1;
  }
  auto ws = std::make_unique<Workspace>();
  ws->settings.Tempdir = temp.path();
  if (!LoadAndGroup(*o, *ws, err, "group")) return 1;
  // The note goes to err, so the table on out stays a plain table.
  if (ws->runs.CurrentRun.info.rgmode) {
    const RedGreenSettings& rg = ws->grouping.rg;
    err << "pelta-cli group: red/green run: the table shows " << RedGreenViewName(rg.view);
    // When the view was narrowed, the note names the view that was asked for (chosenView) as the
    // one with no period mapped.
    if (rg.viewNarrowed)
      err << " alone, as no period is mapped onto the other set for "
          << RedGreenViewName(rg.chosenView);
    err << "\n";
  }
  PrintTable(ws->grouping, ws->runs.CurrentRun, out);
  return 0;
}

const CliCommand kGroupCommand("group", kUsage, Group, kHelp);

}  // namespace
}  // namespace pelta::cli
