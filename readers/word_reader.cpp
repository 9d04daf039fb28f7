/*
 * File helpers and a little-endian reader over an in-memory byte buffer. ReadWholeFile and
 * WriteWholeFile move whole images between disk and memory. Each WordReader read checks with
 * require that enough bytes remain, then advances pos_, and seek keeps pos_ within the buffer.
 * 32-bit counts must fit in 31 bits, and ThrowCountOverflow reports the offending value, histogram
 * and bin. RoundedBinWidth and CheckRunShape check header values before a reader uses them.
 */
#include "readers/word_reader.h"

#include <cmath>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/errors.h"
#include "core/format.h"

namespace pelta {

namespace {

// FilePtr closes the file when it leaves scope, including when an exception is thrown.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

inline std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

Bytes ReadWholeFile(const std::string& path) {
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) throw InOutError(Format("Unable to open %s: %s", path.c_str(), std::strerror(errno)));
  Bytes bytes;
  // For a seekable file the size is read in one call, and the vector shrinks if fewer bytes
  // arrive. If seeking fails, the loop below reads everything.
  if (std::fseek(f.get(), 0, SEEK_END) == 0) {  // a regular file: one read of its known size
    const long size = std::ftell(f.get());
    std::rewind(f.get());
    if (size > 0) {
      bytes.resize(static_cast<std::size_t>(size));
      bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f.get()));
    }
  }
  std::uint8_t chunk[1 << 16];  // whatever remains (or a stream of unknown size)
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  // ferror tells a read failure apart from a normal end of file.
  if (std::ferror(f.get())) throw InOutError(Format("Read error in %s", path.c_str()));
  return bytes;
}

void WriteWholeFile(const std::string& path, ByteView bytes) {
  FilePtr f(std::fopen(path.c_str(), "wb"));
  if (!f) throw InOutError(Format("Unable to create %s: %s", path.c_str(), std::strerror(errno)));
  // An empty image skips fwrite and leaves an empty file.
  if (bytes.size() > 0 && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
    throw InOutError(Format("Write error in %s", path.c_str()));
  // release() hands the pointer over, so the close result can be checked here and the deleter does
  // not close the file a second time.
  if (std::fclose(f.release()) != 0) throw InOutError(Format("Write error in %s", path.c_str()));
}

void ThrowCountOverflow(std::uint64_t value, long histogram, long bin) {
  throw OverflowError(Format("Count %llu in histogram %ld at bin %ld does not fit into 31 bits",
                             static_cast<unsigned long long>(value), histogram, bin));
}

std::uint32_t RoundedBinWidth(double ps, const char* format) {
  // Rejects NaN, infinite, zero and negative widths, and any width that rounds above 2^32 - 1;
  // 624.6 ps becomes 625.
  if (!std::isfinite(ps) || ps <= 0 || std::nearbyint(ps) > 4294967295.0)
    throw FormatError(Format("%s: bin width %g ps is no time resolution", format, ps));
  return static_cast<std::uint32_t>(std::nearbyint(ps));
}

void CheckRunShape(long numhis, long maxHistograms, long lenhis, const char* format) {
  if (numhis < 1 || numhis > maxHistograms)
    throw RangeError(Format("%s: %ld histograms in the header, only 1..%ld can be read", format,
                            numhis, maxHistograms));
  // A length of 0 passes this check.
  if (lenhis < 0 || lenhis > kMaxBin)
    throw RangeError(
        Format("%s: histogram length %ld exceeds MAXDAT (%d bins)", format, lenhis, kMaxBin));
}

void WordReader::require(std::size_t bytes) const {
  // Comparing against the remaining size avoids overflow in pos_ + bytes, and this relies on pos_
  // never exceeding the size, which seek ensures.
  if (bytes > bytes_.size() - pos_)
    throw InOutError(Format("Unexpected end of file: %zu bytes needed at offset %zu, file has %zu",
                            bytes, pos_, bytes_.size()));
}

// Seeking exactly to the end is allowed, and the next read then fails in require.
void WordReader::seek(std::size_t byteOffset) {
  if (byteOffset > bytes_.size())
    throw InOutError(Format("Unexpected end of file: offset %zu beyond its %zu bytes", byteOffset,
                            bytes_.size()));
  pos_ = byteOffset;
}

std::uint16_t WordReader::Word() {
  require(2);
  const std::uint8_t* p = bytes_.data() + pos_;
  pos_ += 2;
  // The low byte comes first: 0x34 then 0x12 gives 0x1234.
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::int32_t WordReader::Count() {
  const std::uint32_t low = Word();
  // The low word is read first. The error reports histogram 0 and bin 0 because Count does not
  // know its position.
  const std::uint32_t value = low | (static_cast<std::uint32_t>(Word()) << 16);
  if (value & 0x80000000u) ThrowCountOverflow(value, 0, 0);
  return static_cast<std::int32_t>(value);
}

void WordReader::ReadCounts(std::span<std::int32_t> dest, long histogram) {
  require(dest.size() * 4);
  const std::uint8_t* p = bytes_.data() + pos_;
  std::uint32_t seen = 0;  // OR of all values: one test for the sign bit after the loop
  for (std::size_t i = 0; i < dest.size(); ++i) {
    const std::uint32_t v = Le32(p + 4 * i);
    seen |= v;
    dest[i] = static_cast<std::int32_t>(v);
  }
  // The second pass runs only when a value had the top bit set, and throws at the first such bin,
  // numbered from 1.
  if (seen & 0x80000000u) {
    for (std::size_t i = 0; i < dest.size(); ++i)
      if (dest[i] < 0) ThrowCountOverflow(Le32(p + 4 * i), histogram, static_cast<long>(i) + 1);
  }
  pos_ += dest.size() * 4;
}

void WordReader::ReadSummedCounts(std::span<std::int32_t> dest, int factor, long histogram) {
  // Each destination bin is the sum of `factor` consecutive values: with factor 2, dest[0] = v0 +
  // v1. The sum is taken in 64 bits and must stay below 2^31.
  if (factor == 1) return ReadCounts(dest, histogram);
  const std::size_t f = static_cast<std::size_t>(factor);
  require(dest.size() * f * 4);
  const std::uint8_t* p = bytes_.data() + pos_;
  for (std::size_t i = 0; i < dest.size(); ++i) {
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < f; ++k) sum += Le32(p + 4 * (i * f + k));
    if (sum >= 0x80000000u) ThrowCountOverflow(sum, histogram, static_cast<long>(i) + 1);
    dest[i] = static_cast<std::int32_t>(sum);
  }
  pos_ += dest.size() * f * 4;
}

void WordReader::ReadCounts16(std::span<std::int32_t> dest) {
  require(dest.size() * 2);
  const std::uint8_t* p = bytes_.data() + pos_;
  // The 16-bit values are unsigned and at most 65535, so they always fit and need no overflow
  // check.
  for (std::size_t i = 0; i < dest.size(); ++i) dest[i] = p[2 * i] | (p[2 * i + 1] << 8);
  pos_ += dest.size() * 2;
}

}  // namespace pelta
