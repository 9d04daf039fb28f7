#pragma once
// ARGUS, CHRONUS and SLOWMU binary run files: a 512-byte header of little-endian 32-bit
// words and text, then the counts of every detector (period, detector, bin), mapped onto at
// most 38 histograms.
#include <string>

#include "readers/reader.h"

namespace pelta {

constexpr std::size_t kArgusHeaderBytes = 512;

// The instrument named by the run prefix: "ARGUS", "CHRONUS" or "SLOWMU".
std::string ArgusFamilyArea(const std::string& runPrefix);

void ReadArgusChronus(const std::string& path, const ReaderOptions& options, ReaderTarget& target);

}  // namespace pelta
