#pragma once
// The grouping's side of run loading: what the loader asks of the grouping while it reads
// (ACC shift, KEK options, pulsed source, histogram names) and what follows a successful
// load (offers of a default grouping, the dead-time file).
#include <functional>
#include <string>

#include "core/dialogs.h"
#include "core/settings.h"
#include "grouping/grouping_state.h"
#include "readers/load_hooks.h"
#include "readers/loader.h"
#include "readers/log_series.h"
#include "readers/nexus.h"

namespace pelta {

class GroupingLoadHooks : public LoadHooks {
public:
  explicit GroupingLoadHooks(GroupingState& gs) : gs_(gs) {}

  bool accShiftRequested() override { return gs_.block.accshift; }
  AccShiftTable& accShift() override { return gs_.block.AccShift; }
  void fillReaderOptions(ReaderOptions& options) override;
  void showKekControls(bool shown) override;
  void setPulsedSource(bool pulsed) override;
  void setHistogramNames(const BoundedArray<std::string, 1, kMaxHist>& names,
                         bool areGroupNames) override;
  void setHistogramTotals(const BoundedArray<std::int64_t, 1, kMaxHist>& totals) override;
  void setKekFrames(std::int64_t frames) override { gs_.kekFrames = static_cast<double>(frames); }
  // The reader's detector-mapping choice becomes the one the window shows (hidden for runs
  // with one detector per histogram); with "Auto Load" the file's dead times are taken.
  void readerResult(const ReaderTarget& target) override;
  void afterLoad(AfterLoadContext& context) override;
  // The histogram labels of the latest read (RunHistogramLabels).
  const BoundedArray<std::string, 1, kMaxHist>& runLabels() const { return runLabels_; }

  // Reader state kept between runs and the logbook's logs (the program's workspace); the
  // readers work without them when null.
  NexusReaderState* nexusState = nullptr;
  LogSeriesStore* logSeries = nullptr;

  // Told when the grouping display must be refreshed (the window, when it exists).
  std::function<void()> onGroupingChanged;
  // Whether the group table editor window is open (exclusion files are then not loaded).
  std::function<bool()> tableWindowOpen;
  BoundedArray<std::int64_t, 1, kMaxHist> runTotals{};

private:
  GroupingState& gs_;
  bool runDeadTimesLoaded_ = false;  // the latest read took its dead times from the file
  BoundedArray<std::string, 1, kMaxHist> runLabels_{};  // the latest read's histogram labels
};

// After a load: offers the default groupings of the data and analysis folders; the path of
// the grouping file taken, or empty.
std::string OfferDefaultGroupings(GroupingState& gs, AfterLoadContext& context,
                                  bool tableWindowOpen);

// After a load of a run whose instrument or histogram count differs from the previous one:
// when the run's labels name forward and backward counters that the grouping would not pair,
// offers to group by them; then writes gs.groupingNote (which grouping the run gets) and,
// unless it is the first run, has the Grouping window shown.
void DescribeGroupingForRun(GroupingState& gs, AfterLoadContext& context,
                            const BoundedArray<std::string, 1, kMaxHist>& labels,
                            const std::string& takenFile);
// After a load, with "Auto Load" dead times: the first "dt*.dat" of Muondir + "cal/" (when that
// folder exists) or of Muondir. When there is none but the run file supplied its dead
// times, those stay in use (no message, the correction stays on).
void AutoLoadDeadTimes(GroupingState& gs, AfterLoadContext& context,
                       bool runSuppliedDeadTimes = false);
// The folder searched for dead-time files.
std::string DeadTimeFolder(const std::string& muondir);

// The background-run dialog's "Load": reads run `number` through the loader into the
// background run record. On failure the loader's message has been shown and the previous
// background run is kept; returns false.
bool LoadBackgroundRun(GroupingState& gs, const Settings& settings, const LoaderState& loader,
                       Dialogs& dialogs, std::int32_t number);

}  // namespace pelta
