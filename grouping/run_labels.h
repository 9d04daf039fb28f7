#pragma once
// What a run's own histogram labels say about grouping it: PSI binary files label their
// counters ("Forw", "Back", "Up", "Down", "Righ"), MDU, MUD and TRIUMF files name them. When
// the labels name forward and backward counters, those are the natural asymmetry pair; and
// when a run of another instrument or histogram count arrives, the user is told which
// grouping it gets.
#include <optional>
#include <string>
#include <vector>

#include "core/bounded_array.h"
#include "core/infoblock.h"
#include "grouping/grouping_state.h"

namespace pelta {

using HistogramLabels = BoundedArray<std::string, 1, kMaxHist>;

// The labels of histograms 1..numhis: the reader's names where it gave them, else the
// eight four-character labels of a PSI binary header (kept in the run header at offset 950);
// blank labels stay empty.
HistogramLabels RunHistogramLabels(const infoblock& info, const HistogramLabels* readerNames);

// Histograms whose labels name forward counters ("F", "Fw", "Fwd", "Forw", "Forward",
// "Front", with or without a number after them), backward counters ("B", "Bw", "Bwd",
// "Back", "Backward") and the others with a label, each in histogram order.
struct LabelPairing {
  std::vector<int> forward, backward, others;
};
// Empty unless at least one forward and one backward counter are labelled.
std::optional<LabelPairing> PairingFromLabels(const HistogramLabels& labels, int numhis);

// The current grouping already pairs exactly these forward and backward histograms.
bool GroupingPairs(const groupingblock& b, const LabelPairing& pairing);

// Groups the run by its labels: group 1 "Forward" (the forward counters), group 2 "Backward",
// then every other labelled histogram in a group of its own under its label; forward 1,
// backward 2. Marks the grouping edited.
void ApplyLabelPairing(GroupingState& gs, const LabelPairing& pairing,
                       const HistogramLabels& labels, int numhis);

// The pairing as a group list of pelta-cli's --groups: "1,3 2 4 5" (forward, backward, then
// the others one a group).
std::string LabelGroupsArgument(const LabelPairing& pairing);

// "Forw, Back, Up": the labels of the listed histograms.
std::string LabelList(const HistogramLabels& labels, const std::vector<int>& histograms);

// One line on the grouping in use, for the status line: its source (file name, the run's
// labels, or the default grouping), the groups, the asymmetry pair and alpha.
std::string GroupingSummary(const groupingblock& b, const std::string& source);

// The grouping `b` becomes for a run of `numhis` histograms (the run-change rule of
// AdaptToRun), without changing it.
groupingblock GroupingForRun(const groupingblock& b, int numhis);

}  // namespace pelta
