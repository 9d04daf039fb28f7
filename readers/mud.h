#pragma once
// TRIUMF MUD run files (".msr", ".mud"), the format in which TRIUMF writes its
// time-differential runs. A MUD file is a stream of little-endian sections; each opens with
// its size (the whole section, these 12 bytes included), a section id and an instance id.
// A group section holds only its member index: the members follow it in the stream, so one
// walk from the start of the file meets every section.
#include <cstdint>
#include <span>
#include <string>

#include "core/bytes.h"
#include "readers/reader.h"

namespace pelta {

constexpr std::size_t kMudSectionHeaderSize = 12;  // size, section id, instance id

// Section ids of the generic (lab-independent) sections this reader uses.
constexpr std::uint32_t kMudFixedSection = 0x01010002;
constexpr std::uint32_t kMudGroupSection = 0x01010003;
constexpr std::uint32_t kMudEofSection = 0x01010004;
constexpr std::uint32_t kMudRunDescription = 0x01020001;
constexpr std::uint32_t kMudHistogramHeader = 0x01020002;
constexpr std::uint32_t kMudHistogramData = 0x01020003;
// Instance id of the file's top group for a TRIUMF time-differential run.
constexpr std::uint32_t kMudTriumfTdFile = 0x02010000;

void ReadMud(const std::string& path, const ReaderOptions& options, ReaderTarget& target);
// The same from bytes already in memory; `name` labels the messages.
void ReadMudBytes(ByteView file, const std::string& name, ReaderTarget& target);

// Bin width in picoseconds of a MUD histogram's fsPerBin: below 16 a code for 78.125 ps x 2^c,
// below 29 a code for 48.828125 ps x 2^(c-16), else femtoseconds.
double MudBinWidthPs(std::uint32_t fsPerBin);

// Unpacks the counts of histogram `histogram` (labels the messages) that declares `bins`
// bins of `bytesPerBin` bytes (0: packed runs of a 16-bit bin count, a byte size and the
// values). The first dest.size() bins land in dest, the rest are checked but dropped. Data
// describing more or fewer bins than declared is a FormatError; a count of 2^31 or more an
// OverflowError.
void UnpackMudCounts(ByteView data, std::uint32_t bytesPerBin, std::uint32_t bins,
                     std::span<std::int32_t> dest, long histogram);

}  // namespace pelta
