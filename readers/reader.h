#pragma once
// What every run-file reader is given and what it fills. A reader writes the new header into
// `header` (a staging copy of the current header, so fields a format does not carry keep
// their values) and the counts into `scratch`; the loader commits the header and moves the
// counts into the current run only when the whole read succeeded, so a failed load leaves
// the current run exactly as it was.
#include <cstdint>
#include <string>
#include <vector>

#include "core/bounded_array.h"
#include "core/infoblock.h"
#include "core/run_record.h"

namespace pelta {

// Settings a reader may consult (from the loader and the grouping).
struct ReaderOptions {
  std::int32_t runNumber = 0;  // LastRunLoaded; 0 is the run in progress
  std::string muondir;         // raw data folder, "/"-terminated
  std::string tempdir;         // temporary folder, "/"-terminated
  std::string fileExt;         // lower-cased, up to three characters
  // KEK files take their bin width and good ranges from the grouping.
  bool kekPionPort = false;
  BoundedArray<std::uint32_t, 1, kMaxHist> groupingT0{};
  std::int32_t goodOffset = 0;
};

struct ReaderTarget {
  ReaderTarget(const infoblock& current, PeltaRun& scratchRun) : header(current), scratch(scratchRun) {}

  infoblock header;  // becomes CurrentRun.info on success
  PeltaRun& scratch; // ScratchRun: counts of histograms 1..numhis, bins 1..lenhis
  double BinWidthPs = 0;
  bool binWidthSet = false;  // false: the loader keeps the previous BinWidthPs
  BoundedArray<double, 1, 4> HeaderTemps{};
  BoundedArray<double, 1, 4> HeaderTempSpreads{};
  bool headerTempsSet = false;
  // Histogram names offered to the grouping (MDU slot names, TRIUMF block names, ...).
  BoundedArray<std::string, 1, kMaxHist> histNames{};
  bool histNamesSet = false;
  bool histNamesAreGroupNames = false;  // TRIUMF: names also become the group names
  // Total counts of each histogram kept for the grouping window (run in progress).
  BoundedArray<std::int64_t, 1, kMaxHist> histTotals{};
  // Warnings the loader shows after a successful read (e.g. truncation to MAXDAT).
  std::vector<std::string> warnings;
};

}  // namespace pelta
