#pragma once
// What the run loader asks of, and tells, the grouping while it loads a run. The grouping
// implements this interface; the defaults below let the loader run without one (the
// command-line tool, tests): no ACC shift is requested, nothing is shown, and the post-load
// offers do nothing.
#include <cstdint>
#include <string>

#include "core/bounded_array.h"
#include "core/infoblock.h"
#include "readers/reader.h"

namespace pelta {

class Dialogs;
struct Settings;
struct LoaderState;
struct RunStore;

using AccShiftTable = BoundedArray<std::int32_t, 1, kMaxHist>;

// The pieces of state the post-load steps (default grouping offers, dead-time file) work on.
struct AfterLoadContext {
  RunStore& runs;
  Settings& settings;
  LoaderState& state;  // PrevMuondir still holds the folder of the previous load
  Dialogs& dialogs;
};

class LoadHooks {
public:
  virtual ~LoadHooks() = default;

  // The grouping window's "ACC Shift" box.
  virtual bool accShiftRequested() { return false; }
  // The per-histogram bin shift kept in the grouping record; the loader zeroes entries
  // 1..numhis after every read and fills them when the ACC shift detection runs.
  virtual AccShiftTable& accShift() { return accShift_; }

  // KEK files take their bin width (pion port) and good ranges (time zeros, first-good
  // offset) from the grouping.
  virtual void fillReaderOptions(ReaderOptions&) {}

  // The KEK-only controls of the grouping window are shown (true) or hidden.
  virtual void showKekControls(bool) {}
  // Pulsed source (or run in progress): sets "All Same T0" to the same value and shows the
  // grouping controls of pulsed or of continuous sources.
  virtual void setPulsedSource(bool) {}
  // Histogram names found in the file (MDU slots, TRIUMF blocks); for TRIUMF they are also
  // the group names.
  virtual void setHistogramNames(const BoundedArray<std::string, 1, kMaxHist>&,
                                 bool /*areGroupNames*/) {}
  // What a pulsed-source reader decided (NeXus, ARGUS/CHRONUS/SLOWMU): the detector-mapping
  // choice to show, the detectors per histogram, dead times from the file, whether the
  // instrument changed. Called after a successful read.
  virtual void readerResult(const ReaderTarget&) {}
  // Total counts per histogram of a run in progress, for the grouping window.
  virtual void setHistogramTotals(const BoundedArray<std::int64_t, 1, kMaxHist>&) {}
  // Running frame total of KEK runs (set on a plain load, summed with sign on co-add).
  virtual void setKekFrames(std::int64_t) {}
  // The data folder of a load and the file name used in it, for the recent-folder list.
  virtual void folderUsed(const std::string& /*folder*/, const std::string& /*fileName*/) {}

  // After a successful load: offers of the default grouping, dead-time file. Runs before the
  // loader records the new folder as PrevMuondir.
  virtual void afterLoad(AfterLoadContext&) {}

private:
  AccShiftTable accShift_{};
};

}  // namespace pelta
