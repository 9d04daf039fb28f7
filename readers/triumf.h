#pragma once
// TRIUMF run files ("tri"): a 512-byte run header followed by one block per histogram
// (32 header words, the 16-bit counts, a 224-word trailer).
#include <string>

#include "readers/reader.h"
#include "readers/word_reader.h"

namespace pelta {

constexpr std::size_t kTriumfHeaderSize = 512;
constexpr std::size_t kTriumfBlockHeaderWords = 32;
constexpr std::size_t kTriumfBlockTrailerWords = 224;

// Reads a TRIUMF file already held by `file` (called by ReadRecordLayout).
void ReadTriumf(WordReader& file, const ReaderOptions& options, ReaderTarget& target);

// Bin width in picoseconds of a TRIUMF resolution code.
double TriumfBinWidthPs(std::uint16_t code);
// "%2.2d-%3s-%2.2d " from year, month (1..12), day.
std::string TriumfDate(int year, int month, int day);

}  // namespace pelta
