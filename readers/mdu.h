#pragma once
// PSI MDU run files (extension "mdu"). Two layouts are read:
//  - the TDC layout with its fixed 2,812-byte header (slot descriptors at 504 + 60 k, data
//    blocks of 60 bytes + L counts for every slot);
//  - the older pTA layout "M3", whose header states its own section sizes and whose data
//    follow the tag records only for positron tags that hold a histogram.
#include <string>

#include "readers/reader.h"

namespace pelta {

constexpr std::size_t kMduHeaderSize = 2812;

void ReadMdu(const std::string& path, const ReaderOptions& options, ReaderTarget& target);

// Binning factor applied to stored histograms of `storedLength` bins (1 below 131,071).
int MduBinningFactor(long storedLength);
// True when the file starts with the self-describing pTA "M3" header.
bool IsMduM3(ByteView file);

}  // namespace pelta
