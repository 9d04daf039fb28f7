/*
 * Derives histogram labels from a run and builds a forward/backward grouping from them. Labels
 * come from the reader's names when any is non-empty, otherwise from the PSI counter labels in the
 * info block's byte image. PairingFromLabels sorts labelled histograms into forward, backward and
 * other by the label's word. GroupingPairs tests whether a block already matches that pairing;
 * ApplyLabelPairing rewrites the block to match it and marks the grouping edited.
 */
#include "grouping/run_labels.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/format.h"
#include "core/text.h"
#include "grouping/grouping_model.h"

namespace pelta {

namespace {

// PSI binary headers keep eight four-character counter labels at file offset 948; the run
// header mirrors the file two bytes further on.
constexpr std::size_t kPsiLabelOffset = 950;
constexpr int kPsiLabels = 8;

bool PrintableLabel(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

enum class Side { Forward, Backward, Other };

// The word of a label without a counter number after it: "Forw2" and "F 1" read "forw", "f".
Side SideOf(const std::string& label) {
  std::string word = Lower(Trim(label, " \t"));
  // Trailing digits, spaces and underscores are all stripped, so "Back_3" reads as "back". A label
  // that is only digits becomes empty and falls to Other.
  while (!word.empty() && (IsDigit(word.back()) || word.back() == ' ' || word.back() == '_'))
    word.pop_back();
  static const std::array<const char*, 6> forward = {"f", "fw", "fwd", "forw", "forward",
                                                     "front"};
  static const std::array<const char*, 6> backward = {"b", "bw", "bwd", "bkwd", "back",
                                                      "backward"};
  for (const char* w : forward)
    if (word == w) return Side::Forward;
  for (const char* w : backward)
    if (word == w) return Side::Backward;
  return Side::Other;
}

std::vector<int> Members(const groupingblock& b, int g) {
  std::vector<int> m;
  for (long k = 1; k <= b.grpcount[g]; ++k) m.push_back(b.members[g][k]);
  // Sorted so that GroupingPairs ignores member order; the pairing lists are already ascending
  // because they are filled in histogram order.
  std::sort(m.begin(), m.end());
  return m;
}

}  // namespace

HistogramLabels RunHistogramLabels(const infoblock& info, const HistogramLabels* readerNames) {
  HistogramLabels labels{};
  const int H = std::clamp<int>(info.numhis, 0, kMaxHist);
  bool any = false;
  if (readerNames)
    for (int h = 1; h <= H; ++h) {
      labels[h] = Trim((*readerNames)[h], std::string_view(" \t\0", 3));
      any = any || !labels[h].empty();
    }
  // If every reader name is empty after trimming, the PSI bytes are tried instead.
  if (any) return labels;
  const Bytes bytes = InfoblockToBytes(info);
  for (int h = 1; h <= std::min(H, kPsiLabels); ++h) {
    const std::size_t at = kPsiLabelOffset + 4 * static_cast<std::size_t>(h - 1);
    if (at + 4 > bytes.size()) break;
    std::string label(reinterpret_cast<const char*>(bytes.data()) + at, 4);
    label = Trim(label, std::string_view(" \0", 2));
    // One unprintable label discards all of them, including labels already taken from earlier
    // histograms.
    if (!PrintableLabel(label)) return HistogramLabels{};  // not labels: bytes of another kind
    labels[h] = label;
  }
  return labels;
}

std::optional<LabelPairing> PairingFromLabels(const HistogramLabels& labels, int numhis) {
  LabelPairing p;
  for (int h = 1; h <= std::min(numhis, kMaxHist); ++h) {
    // Unlabelled histograms join no list, so they are never grouped by ApplyLabelPairing.
    if (labels[h].empty()) continue;
    switch (SideOf(labels[h])) {
      case Side::Forward:
        p.forward.push_back(h);
        break;
      case Side::Backward:
        p.backward.push_back(h);
        break;
      case Side::Other:
        p.others.push_back(h);
        break;
    }
  }
  if (p.forward.empty() || p.backward.empty()) return std::nullopt;
  return p;
}

bool GroupingPairs(const groupingblock& b, const LabelPairing& pairing) {
  if (b.forward < 1 || b.forward > b.ngroups || b.backward < 1 || b.backward > b.ngroups)
    return false;
  return Members(b, b.forward) == pairing.forward && Members(b, b.backward) == pairing.backward;
}

void ApplyLabelPairing(GroupingState& gs, const LabelPairing& pairing,
                       const HistogramLabels& labels, int numhis) {
  // The grouping is built in a copy and stored whole. Every group slot is cleared first, so no
  // member from the old grouping survives.
  groupingblock b = gs.block;
  b.nhist = static_cast<std::uint8_t>(std::clamp(numhis, 1, kMaxHist));
  for (long g = 1; g <= kMaxGroups; ++g) {
    b.members[g].fill(0);
    b.grpcount[g] = 0;
  }
  int g = 0;
  auto addGroup = [&](const std::string& name, const std::vector<int>& histograms) {
    ++g;
    b.grpname[g] = name.substr(0, kGroupNameLength);
    b.grpcount[g] = static_cast<std::uint8_t>(histograms.size());
    for (std::size_t k = 0; k < histograms.size(); ++k)
      b.members[g][static_cast<long>(k) + 1] = static_cast<std::uint8_t>(histograms[k]);
  };
  addGroup("Forward", pairing.forward);
  addGroup("Backward", pairing.backward);
  // Each other labelled histogram becomes a group of its own, named by its label cut to 10
  // characters; once kMaxGroups is reached the rest are dropped. For labels F1, F2, B1, B2, Veto
  // this gives Forward{1,2}, Backward{3,4}, Veto{5}, and ngroups 3.
  for (int h : pairing.others)
    if (g < kMaxGroups) addGroup(labels[h], {h});
  b.ngroups = static_cast<std::uint8_t>(g);
  b.forward = 1;
  b.backward = 2;
  gs.block = b;
  RebuildHistToGroup(gs);
  MarkEdited(gs);
}

std::string LabelGroupsArgument(const LabelPairing& pairing) {
  auto join = [](const std::vector<int>& list) {
    std::string s;
    for (int h : list) s += (s.empty() ? "" : ",") + std::to_string(h);
    return s;
  };
  // Forward and backward lists are comma-joined, then each other histogram is added, all separated
  // by spaces: "1,2 3,4 5".
  std::string s = join(pairing.forward) + " " + join(pairing.backward);
  for (int h : pairing.others) s += " " + std::to_string(h);
  return s;
}

std::string LabelList(const HistogramLabels& labels, const std::vector<int>& histograms) {
  std::string list;
  for (int h : histograms) list += (list.empty() ? "" : ", ") + labels[h];
  return list;
}

std::string GroupingSummary(const groupingblock& b, const std::string& source) {
  std::string s = source + Format(": %d group%s", int{b.ngroups}, b.ngroups == 1 ? "" : "s");
  // The forward/backward clause is left out when either index falls outside 1..ngroups. "%.4g"
  // prints an alpha of 1 as "1".
  if (b.forward >= 1 && b.forward <= b.ngroups && b.backward >= 1 && b.backward <= b.ngroups)
    s += Format(", %s (group %d) against %s (group %d)", Trim(b.grpname[b.forward]).c_str(),
                int{b.forward}, Trim(b.grpname[b.backward]).c_str(), int{b.backward});
  s += Format(", alpha %.4g", static_cast<double>(b.Alpha));
  return s;
}

groupingblock GroupingForRun(const groupingblock& b, int numhis) {
  groupingblock adapted = b;
  AdaptBlockToRun(adapted, numhis);
  return adapted;
}

}  // namespace pelta
