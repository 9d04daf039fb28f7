// pelta-cli group FILE [--grouping G.mgp] [--deadtime dt.dat] [--bunch N | --variable BIN0 BIN10 |
// --consterr BIN0] [--alpha A] [--forward F --backward B --groups "1-4 5-8"]: loads a run, groups
// and bins it as the program does, and prints the grouped data set as a text table, one line
// per point, under a header line naming the columns.

#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>

#include "cli.h"
#include "cli_support.h"
#include "core/dialogs.h"
#include "core/format.h"
#include "grouping/corrections.h"
#include "grouping/grouping_load_hooks.h"
#include "grouping/grouping_model.h"
#include "grouping/grouping_pass.h"
#include "workspace/regroup.h"
#include "workspace/workspace.h"

namespace pelta::cli {
namespace {

namespace fs = std::filesystem;

const char* const kUsage =
    "FILE [--grouping G.mgp] [--deadtime dt.dat] [--bunch N | --variable BIN0 BIN10 | "
    "--consterr BIN0] [--alpha A] [--forward F --backward B --groups \"1-4 5-8\"]";

struct Options {
  std::string file, grouping, deadtime, groups;
  std::optional<int> bunch, forward, backward;
  std::optional<std::pair<double, double>> variable;
  std::optional<double> consterr, alpha;
};

double Number(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double v;
  if (!(in >> v) || !in.eof()) throw ConvertError("'" + text + "' is not a valid number");
  return v;
}

int Integer(const std::string& text) {
  const double v = Number(text);
  if (v != static_cast<int>(v)) throw ConvertError("'" + text + "' is not a valid integer value");
  return static_cast<int>(v);
}

// Parses the arguments; returns nullopt (after a message) when they make no sense.
std::optional<Options> Parse(const Args& args, std::ostream& err) {
  Options o;
  int binnings = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw ConvertError(a + " needs a value");
      return args[++i];
    };
    if (a == "--grouping") o.grouping = next();
    else if (a == "--deadtime") o.deadtime = next();
    else if (a == "--bunch") { o.bunch = Integer(next()); ++binnings; }
    else if (a == "--variable") {
      const double b0 = Number(next());
      o.variable = std::make_pair(b0, Number(next()));
      ++binnings;
    } else if (a == "--consterr") { o.consterr = Number(next()); ++binnings; }
    else if (a == "--alpha") o.alpha = Number(next());
    else if (a == "--forward") o.forward = Integer(next());
    else if (a == "--backward") o.backward = Integer(next());
    else if (a == "--groups") o.groups = next();
    else if (!a.empty() && a[0] == '-') { err << "pelta-cli group: unknown option " << a << "\n"; return std::nullopt; }
    else if (o.file.empty()) o.file = a;
    else { err << "pelta-cli group: only one run file\n"; return std::nullopt; }
  }
  if (o.file.empty()) { err << "usage: pelta-cli group " << kUsage << "\n"; return std::nullopt; }
  if (binnings > 1) {
    err << "pelta-cli group: --bunch, --variable and --consterr exclude each other\n";
    return std::nullopt;
  }
  if (o.bunch && (*o.bunch < 1 || *o.bunch > 65535)) {
    err << "pelta-cli group: the bunching factor must lie in 1..65535\n";
    return std::nullopt;
  }
  if ((o.variable && (o.variable->first <= 0 || o.variable->second <= 0)) || (o.consterr && *o.consterr <= 0)) {
    err << "pelta-cli group: bin widths must be positive\n";
    return std::nullopt;
  }
  return o;
}

// "1-4 5-8" or "1,3 2,4-6": one blank-separated item per group, each a comma list of
// histograms and ranges.
void SetGroups(GroupingState& gs, const std::string& groupList, int histograms) {
  std::string table;
  std::istringstream groups(groupList);
  int g = 0;
  for (std::string item; groups >> item;) {
    std::string line = Format("Group%-2d: ", ++g);
    std::istringstream parts(item);
    for (std::string part; std::getline(parts, part, ',');) {
      const auto dash = part.find('-');
      int a = Integer(part.substr(0, dash)), b = dash == std::string::npos ? a : Integer(part.substr(dash + 1));
      if (a > b) std::swap(a, b);
      if (a < 1 || b > histograms)
        throw RangeError(Format("Histograms %s outside 1..%d of the run", part.c_str(), histograms));
      for (int h = a; h <= b; ++h) line += Format(" %d", h);
    }
    table += line + "\n";
  }
  ApplyGroupTableText(gs, table);
}

void PrintTable(GroupingState& gs, const PeltaRun& run, std::ostream& out) {
  const auto& d = gs.GroupedData;
  const auto& b = gs.block;
  std::string header = "x w nraw";
  for (int g = 1; g <= b.ngroups; ++g) header += Format(" N%d C%d", g, g);
  out << header << " asym asym_err\n";
  for (long k = 1; k <= d.npts; ++k) {
    std::string line = Format("%.9g %.9g %d", d.x[k], d.w[k], d.nraw[k]);
    for (int g = 1; g <= b.ngroups; ++g) line += Format(" %d %.9g", d.N.at(g, k), d.C.at(g, k));
    const AsymPoint p = FBAsymmetry(gs, run, k);
    out << line << Format(" %.9g %.9g\n", 100 * p.A, 100 * p.sigma);
  }
}

int Group(const Args& args, std::ostream& out, std::ostream& err) {
  std::optional<Options> o;
  try {
    o = Parse(args, err);
  } catch (const PeltaError& e) {
    err << "pelta-cli group: " << e.what() << "\n";
    return 2;
  }
  if (!o) return 2;
  PrivateTempFolder temp;
  if (temp.path().empty()) {
    err << "Unable to create temp directory\n";
    return 1;
  }
  auto ws = std::make_unique<Workspace>();
  GroupingState& gs = ws->grouping;
  ws->settings.Tempdir = temp.path();
  StreamDialogs dialogs(err);
  try {
    if (!o->grouping.empty())
      LoadGroupingFile(gs, o->grouping, ws->runs.CurrentRun.info, FolderOf(o->grouping));
    GroupingLoadHooks hooks(gs);
    RunLoader loader(ws->runs, ws->settings, ws->loader, dialogs, hooks);
    if (!loader.OpenRun(OpenSender::FileDialog, fs::absolute(o->file).lexically_normal().string()))
      return 1;
    const infoblock& info = ws->runs.CurrentRun.info;
    const int H = info.numhis;
    if (!o->deadtime.empty()) {
      LoadDeadTimes(gs, o->deadtime, H);
      SetDeadTimeMode(gs, dmManual);
    }
    if (!o->groups.empty()) {
      gs.block.nhist = static_cast<std::uint8_t>(H);
      SetGroups(gs, o->groups, H);
    } else {
      AdaptToRun(gs, H);
    }
    if (o->forward) gs.block.forward = static_cast<std::uint8_t>(*o->forward);
    if (o->backward) gs.block.backward = static_cast<std::uint8_t>(*o->backward);
    for (int g : {int{gs.block.forward}, int{gs.block.backward}})
      if (g < 1 || g > gs.block.ngroups)
        throw RangeError(Format("Group %d is not one of the %d groups", g, gs.block.ngroups));
    if (o->bunch) {
      gs.block.bintype = btFixed;
      gs.block.bunch = static_cast<std::uint16_t>(*o->bunch);
    } else if (o->variable) {
      gs.block.bintype = btVariable;
      gs.block.bin0 = static_cast<float>(o->variable->first);
      gs.block.bin10 = static_cast<float>(o->variable->second);
    } else if (o->consterr) {
      gs.block.bintype = btConstantError;
      gs.block.bin0 = static_cast<float>(*o->consterr);
    }
    if (o->alpha) gs.block.Alpha = static_cast<float>(*o->alpha);
    if (gs.fieldScan) {
      err << "pelta-cli group: a field scan has no histograms to group\n";
      return 1;
    }
    const RegroupOutcome grouped = RegroupNow(*ws);
    if (!grouped.error.empty()) {
      err << grouped.error << "\n";
      return 1;
    }
  } catch (const NoRunLoadedError& e) {
    err << e.what() << "\n";
    return 1;
  } catch (const PeltaError& e) {
    err << DescribeError(e) << "\n";
    return 1;
  }
  PrintTable(gs, ws->runs.CurrentRun, out);
  return 0;
}

const CliCommand kGroupCommand("group", kUsage, Group);

}  // namespace
}  // namespace pelta::cli
