#pragma once
// NeXus run files of the pulsed muon sources: version 1 (HDF4), version 2 ("pulsedTD",
// "muonTD", HDF5) and version 2 files with an "IXrun" run group, read through the NeXus
// library into the run header and the scratch run.
#include <cstdint>
#include <string>
#include <vector>

#include "readers/reader.h"

namespace pelta {

constexpr int kMaxNexusSpectra = 1280;     // spectra the exclusion mask covers
constexpr int kMaxNexusDeadTimes = 10240;  // per-spectrum dead times kept

// What the NeXus (and ARGUS/CHRONUS/SLOWMU) reader keeps between runs.
struct NexusReaderState {
  int NexusSpectra = 0;  // spectra (detectors) per period in the file
  int NexusPeriods = 1;  // periods stored in the counts
  int bins = 0;
  std::vector<float> deadTimesNs;  // per spectrum, nanoseconds
  bool deadTimesRead = false;
  std::vector<std::int32_t> counts;  // periods x spectra x bins
  std::vector<bool> mask;            // index s-1 true: spectrum s reads as 0
  std::string area;                  // instrument of the run read last

  // Count of bin b (1..bins) of spectrum s (1..NexusSpectra) in period p; 0 for a masked
  // spectrum and for a declared period that the file does not store.
  std::int32_t CountAt(int p, int s, int b) const;
  bool masked(int s) const { return s >= 1 && s <= static_cast<int>(mask.size()) && mask[s - 1]; }
};

// Reads the NeXus file at `path`: header into target.header, counts into target.scratch.
// Throws on a file that cannot be read; options' state and logs are replaced only on success.
void ReadNexus(const std::string& path, const ReaderOptions& options, ReaderTarget& target);

// The spectrum mask from the excluded-detector list (index d true: detector d excluded).
std::vector<bool> SpectrumMask(const std::vector<bool>& excluded, int spectra);

}  // namespace pelta
