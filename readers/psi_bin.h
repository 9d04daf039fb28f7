#pragma once
// PSI binary run files (extension "bin"): a 1,024-byte header whose bytes land at
// infoblock offset 2, followed by the histograms in data records of 32-bit counts.
#include <string>

#include "readers/reader.h"

namespace pelta {

constexpr std::size_t kPsiBinHeaderSize = 1024;
constexpr int kPsiBinMaxHist = 16;

void ReadPsiBin(const std::string& path, const ReaderOptions& options, ReaderTarget& target);

// Headers written by one faulty acquisition version carry the start date "00-???-98".
bool PsiBinDateIsDamaged(ByteView header);
// The 1,024-byte header with both dates set to 01-Feb-18 and the standard labels.
Bytes RepairedPsiBinHeader(ByteView header);

}  // namespace pelta
