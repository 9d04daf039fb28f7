#include "grouping_options.h"

#include <filesystem>
#include <locale>
#include <sstream>

#include "cli_support.h"
#include "core/errors.h"
#include "core/format.h"
#include "grouping/corrections.h"
#include "grouping/grouping_load_hooks.h"
#include "grouping/grouping_model.h"
#include "grouping/grouping_pass.h"
#include "workspace/regroup.h"
#include "workspace/workspace.h"

namespace pelta::cli {

namespace fs = std::filesystem;

const char* const kGroupingUsage =
    "FILE [--grouping G.mgp] [--deadtime dt.dat] [--bunch N | --variable BIN0 BIN10 | "
    "--consterr BIN0] [--alpha A] [--forward F --backward B --groups \"1-4 5-8\"]";

double NumberArgument(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double v;
  if (!(in >> v) || !in.eof()) throw ConvertError("'" + text + "' is not a valid number");
  return v;
}

int IntegerArgument(const std::string& text) {
  const double v = NumberArgument(text);
  if (v != static_cast<int>(v)) throw ConvertError("'" + text + "' is not a valid integer value");
  return static_cast<int>(v);
}

bool ParseGroupingOption(const Args& args, std::size_t& i, GroupingOptions& o) {
  const std::string& a = args[i];
  auto next = [&]() -> const std::string& {
    if (i + 1 >= args.size()) throw ConvertError(a + " needs a value");
    return args[++i];
  };
  if (a == "--grouping") o.grouping = next();
  else if (a == "--deadtime") o.deadtime = next();
  else if (a == "--bunch") { o.bunch = IntegerArgument(next()); ++o.binnings; }
  else if (a == "--variable") {
    const double b0 = NumberArgument(next());
    o.variable = std::make_pair(b0, NumberArgument(next()));
    ++o.binnings;
  } else if (a == "--consterr") { o.consterr = NumberArgument(next()); ++o.binnings; }
  else if (a == "--alpha") o.alpha = NumberArgument(next());
  else if (a == "--forward") o.forward = IntegerArgument(next());
  else if (a == "--backward") o.backward = IntegerArgument(next());
  else if (a == "--groups") o.groups = next();
  else return false;
  return true;
}

std::string CheckGroupingOptions(const GroupingOptions& o) {
  if (o.binnings > 1) return "--bunch, --variable and --consterr exclude each other";
  if (o.bunch && (*o.bunch < 1 || *o.bunch > 65535)) return "the bunching factor must lie in 1..65535";
  if ((o.variable && (o.variable->first <= 0 || o.variable->second <= 0)) || (o.consterr && *o.consterr <= 0))
    return "bin widths must be positive";
  return "";
}

namespace {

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
      int a = IntegerArgument(part.substr(0, dash)),
          b = dash == std::string::npos ? a : IntegerArgument(part.substr(dash + 1));
      if (a > b) std::swap(a, b);
      if (a < 1 || b > histograms)
        throw RangeError(Format("Histograms %s outside 1..%d of the run", part.c_str(), histograms));
      for (int h = a; h <= b; ++h) line += Format(" %d", h);
    }
    table += line + "\n";
  }
  ApplyGroupTableText(gs, table);
}

}  // namespace

bool LoadAndGroup(const GroupingOptions& o, Workspace& ws, std::ostream& err,
                  const std::string& command) {
  GroupingState& gs = ws.grouping;
  StreamDialogs dialogs(err);
  try {
    if (!o.grouping.empty())
      LoadGroupingFile(gs, o.grouping, ws.runs.CurrentRun.info, FolderOf(o.grouping));
    GroupingLoadHooks hooks(gs);
    RunLoader loader(ws.runs, ws.settings, ws.loader, dialogs, hooks);
    if (!loader.OpenRun(OpenSender::FileDialog, fs::absolute(o.file).lexically_normal().string()))
      return false;
    const infoblock& info = ws.runs.CurrentRun.info;
    const int H = info.numhis;
    if (!o.deadtime.empty()) {
      LoadDeadTimes(gs, o.deadtime, H);
      SetDeadTimeMode(gs, dmManual);
    }
    if (!o.groups.empty()) {
      gs.block.nhist = static_cast<std::uint8_t>(H);
      SetGroups(gs, o.groups, H);
    } else {
      AdaptToRun(gs, H);
    }
    if (o.forward) gs.block.forward = static_cast<std::uint8_t>(*o.forward);
    if (o.backward) gs.block.backward = static_cast<std::uint8_t>(*o.backward);
    for (int g : {int{gs.block.forward}, int{gs.block.backward}})
      if (g < 1 || g > gs.block.ngroups)
        throw RangeError(Format("Group %d is not one of the %d groups", g, gs.block.ngroups));
    if (o.bunch) {
      gs.block.bintype = btFixed;
      gs.block.bunch = static_cast<std::uint16_t>(*o.bunch);
    } else if (o.variable) {
      gs.block.bintype = btVariable;
      gs.block.bin0 = static_cast<float>(o.variable->first);
      gs.block.bin10 = static_cast<float>(o.variable->second);
    } else if (o.consterr) {
      gs.block.bintype = btConstantError;
      gs.block.bin0 = static_cast<float>(*o.consterr);
    }
    if (o.alpha) gs.block.Alpha = static_cast<float>(*o.alpha);
    if (gs.fieldScan) {
      err << "pelta-cli " << command << ": a field scan has no histograms to group\n";
      return false;
    }
    const RegroupOutcome grouped = RegroupNow(ws);
    if (!grouped.error.empty()) {
      err << grouped.error << "\n";
      return false;
    }
  } catch (const NoRunLoadedError& e) {
    err << e.what() << "\n";
    return false;
  } catch (const PeltaError& e) {
    err << DescribeError(e) << "\n";
    return false;
  }
  return true;
}

}  // namespace pelta::cli
