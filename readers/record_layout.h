#pragma once
// Run files whose header is the infoblock itself (any extension the loader does not know):
// PSI-style headers ("1N"), optionally stored as VMS variable-length records; KEK files;
// and TRIUMF files (readers/triumf.h).
#include <string>

#include "readers/reader.h"

namespace pelta {

constexpr std::size_t kRecordHeaderSize = 1026;  // infoblock bytes 0..1025
constexpr std::uint16_t kVmsHeaderRecordLength = 1026;

void ReadRecordLayout(const std::string& path, const ReaderOptions& options, ReaderTarget& target);

// KEK files: 16 histograms of 2,000 bins as VAX F-floats in 2,042-byte blocks.
constexpr int kKekHistograms = 16;
constexpr int kKekBins = 2000;
constexpr std::size_t kKekBlockSize = 2042;

// VAX F-floating (4 bytes as stored on disk) to double.
double VaxFloatToDouble(const std::uint8_t* p);
// double to VAX F-floating bytes (used by the writers); values must be representable.
void DoubleToVaxFloat(double v, std::uint8_t* p);

}  // namespace pelta
