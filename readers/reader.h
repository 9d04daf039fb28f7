#pragma once
// What every run-file reader is given and what it fills. A reader writes the new header into
// `header` (a staging copy of the current header, so fields a format does not carry keep
// their values) and the counts into `scratch`; the loader commits the header and moves the
// counts into the current run only when the whole read succeeded, so a failed load leaves
// the current run exactly as it was.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/bounded_array.h"
#include "core/infoblock.h"
#include "core/run_record.h"
#include "readers/detector_mapping.h"

namespace pelta {

class Dialogs;
class NexusLibrary;
struct NexusReaderState;
struct LogSeriesStore;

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
  // Pulsed-source readers (NeXus, ARGUS/CHRONUS/SLOWMU).
  std::string runPrefix;                // RunPrefix: names the ARGUS/CHRONUS/SLOWMU instrument
  std::string analdir;                  // where a NeXus user note is written
  DetectorMappingChoice mapping;        // the Grouping window's detector-mapping choice as shown
  bool deadTimeAutoLoad = false;        // dead-time option "Auto Load": read the file's dead times
  std::vector<bool> excludedDetectors;  // index d true: detector d (1..1280) left out of sums
  Dialogs* dialogs = nullptr;           // questions and library errors (none: answered "No")
  std::function<void(const std::string&)> openDocument;  // opens a written user note
  NexusLibrary* nexusLibrary = nullptr;    // null: the program's binding to libNeXus.so.1
  NexusReaderState* nexusState = nullptr;  // kept between runs; replaced only on success
  LogSeriesStore* logSeries = nullptr;     // the logbook's log lists; replaced only on success
  // Called about every 50 ms while a read waits for its reader process (the window shows a
  // busy dialog and keeps drawing); false cancels the read and ends the process.
  std::function<bool()> keepWaiting;
};

// Sample temperatures and their spreads as a file header states them.
struct HeaderTemperatures {
  BoundedArray<double, 1, 4> HeaderTemps{};
  BoundedArray<double, 1, 4> HeaderTempSpreads{};
};

using HistogramNames = BoundedArray<std::string, 1, kMaxHist>;

// Every field here travels back from a reader run in a child process (reader_process.cpp):
// a field added here must be added to its Transfer too.
struct ReaderTarget {
  ReaderTarget(const infoblock& current, PeltaRun& scratchRun)
      : header(current), scratch(scratchRun) {}

  infoblock header;                  // becomes CurrentRun.info on success
  PeltaRun& scratch;                 // ScratchRun: counts of histograms 1..numhis, bins 1..lenhis
  std::optional<double> BinWidthPs;  // unset: the loader keeps the previous BinWidthPs
  std::optional<HeaderTemperatures> headerTemps;
  // Histogram names offered to the grouping (MDU slot names, TRIUMF block names, ...).
  std::optional<HistogramNames> histNames;
  bool histNamesAreGroupNames = false;  // TRIUMF: names also become the group names
  // Total counts of each histogram kept for the grouping window (run in progress).
  BoundedArray<std::int64_t, 1, kMaxHist> histTotals{};
  // Warnings the loader shows after a successful read (e.g. truncation to MAXDAT).
  std::vector<std::string> warnings;
  // Pulsed-source readers.
  std::optional<BoundedArray<double, 1, kMaxHist>> deadTimesNs;  // per histogram, from the file
  // Set when the reader decided the mapping choice: what the Grouping window shows next.
  std::optional<DetectorMappingChoice> mapping;
  int detectorsPerHistogram = 1;    // detectors summed into one histogram with "All"
  bool instrumentChanged = false;   // area or detector count differ from the previous run
  bool timeSlice = false;           // a time slice of event-mode data
  std::string sampleName;           // the whole sample name for the title line
  int nexusVersion = 0;             // 1 or 2 for NeXus files
  bool temperatureMissing = false;  // the file has no temperature: use the log average
  bool fieldMissing = false;        // the file has no field: use the log average
};

}  // namespace pelta
