#pragma once
// The whole-file word reader shared by the binary run readers. A run file is read once into
// memory; a single cursor walks it in 16-bit little-endian words. A 32-bit count is two
// successive words, low word first; a count of 2^31 or more cannot be held in the signed
// histogram banks and stops the read with an OverflowError.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/bytes.h"
#include "core/infoblock.h"

namespace pelta {

// Reads a whole file into memory; a missing or unreadable file is an InOutError.
Bytes ReadWholeFile(const std::string& path);
// Writes a whole file; failure is an InOutError.
void WriteWholeFile(const std::string& path, ByteView bytes);

class WordReader {
public:
  explicit WordReader(Bytes bytes) : bytes_(std::move(bytes)) {}
  static WordReader FromFile(const std::string& path) { return WordReader(ReadWholeFile(path)); }

  ByteView view() const { return ByteView(bytes_); }
  std::size_t size() const { return bytes_.size(); }
  std::size_t WordCount() const { return bytes_.size() / 2; }

  std::size_t position() const { return pos_; }  // byte offset of the cursor
  void seek(std::size_t byteOffset);             // beyond the end is an InOutError
  void skip(std::size_t bytes) { seek(pos_ + bytes); }
  std::size_t remaining() const { return bytes_.size() - pos_; }

  std::uint16_t Word();  // one word; advances 2 bytes
  std::int32_t Count();  // two words, low first; OverflowError at 2^31 and above

  // Reads dest.size() counts (4 bytes each) into dest. Bounds are checked once up front,
  // the loop itself is plain. `histogram` only labels the overflow message.
  void ReadCounts(std::span<std::int32_t> dest, long histogram = 0);
  // Reads dest.size() x factor counts, each output being the sum of `factor` stored values.
  void ReadSummedCounts(std::span<std::int32_t> dest, int factor, long histogram = 0);
  // Reads dest.size() 16-bit counts.
  void ReadCounts16(std::span<std::int32_t> dest);

private:
  void require(std::size_t bytes) const;
  Bytes bytes_;
  std::size_t pos_ = 0;
};

// Copies n stored characters at `offset` to the start of `field` and pads the rest with `pad`.
template <std::size_t N>
void SetStoredChars(CharField<N>& field, ByteView file, std::size_t offset, std::size_t n,
                    char pad = ' ') {
  const std::string stored = file.chars(offset, n);
  for (std::size_t i = 0; i < N; ++i) field[i] = i < n ? stored[i] : pad;
}

// Range checks of a header's shape before any count is read: numhis in 1..maxHistograms
// (RangeError naming `format`), lenhis in 0..MAXDAT.
void CheckRunShape(long numhis, long maxHistograms, long lenhis, const char* format);

// The bin width rounded to whole picoseconds for the header's res_pscnds. A width that is no
// time resolution (not finite, not above 0, or beyond the 32-bit field) is a FormatError
// naming `format`: nothing downstream could bin or divide by it.
std::uint32_t RoundedBinWidth(double ps, const char* format);

// Raises the OverflowError for a stored count that does not fit 31 bits.
[[noreturn]] void ThrowCountOverflow(std::uint64_t value, long histogram, long bin);

}  // namespace pelta
