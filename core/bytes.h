#pragma once
// Little-endian access to byte buffers. Every file record is read and written field by
// field at its offset; a read past the end of the buffer is an input/output error.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/format.h"

namespace pelta {

using Bytes = std::vector<std::uint8_t>;

class ByteView {
public:
  ByteView() = default;
  ByteView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  ByteView(const Bytes& b) : data_(b.data()), size_(b.size()) {}  // NOLINT: implicit view

  std::size_t size() const { return size_; }
  const std::uint8_t* data() const { return data_; }

  void require(std::size_t offset, std::size_t n) const {
    if (offset > size_ || n > size_ - offset)
      throw InOutError(Format("Read beyond end of file (%zu bytes at offset %zu, file has %zu)", n,
                              offset, size_));
  }
  std::uint8_t u8(std::size_t off) const {
    require(off, 1);
    return data_[off];
  }
  std::uint16_t u16(std::size_t off) const {
    require(off, 2);
    return static_cast<std::uint16_t>(data_[off] | (data_[off + 1] << 8));
  }
  std::uint32_t u32(std::size_t off) const {
    require(off, 4);
    return static_cast<std::uint32_t>(data_[off]) |
           (static_cast<std::uint32_t>(data_[off + 1]) << 8) |
           (static_cast<std::uint32_t>(data_[off + 2]) << 16) |
           (static_cast<std::uint32_t>(data_[off + 3]) << 24);
  }
  std::int32_t i32(std::size_t off) const { return static_cast<std::int32_t>(u32(off)); }
  std::int16_t i16(std::size_t off) const { return static_cast<std::int16_t>(u16(off)); }
  std::uint64_t u64(std::size_t off) const {
    return static_cast<std::uint64_t>(u32(off)) | (static_cast<std::uint64_t>(u32(off + 4)) << 32);
  }
  std::int64_t i64(std::size_t off) const { return static_cast<std::int64_t>(u64(off)); }
  float f32(std::size_t off) const {
    std::uint32_t bits = u32(off);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  double f64(std::size_t off) const {
    const std::uint64_t bits = u64(off);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  // A length byte followed by `capacity` characters; the length is capped at the capacity.
  std::string shortString(std::size_t off, std::size_t capacity) const {
    const std::size_t n = u8(off) < capacity ? u8(off) : capacity;
    return chars(off + 1, n);
  }
  // n single-byte characters exactly as stored (NULs included).
  std::string chars(std::size_t off, std::size_t n) const {
    require(off, n);
    return std::string(reinterpret_cast<const char*>(data_ + off), n);
  }
  void copy(std::size_t off, std::uint8_t* dest, std::size_t n) const {
    require(off, n);
    std::memcpy(dest, data_ + off, n);
  }

private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Writes into a growable byte buffer; used for file headers and test fixtures.
class ByteWriter {
public:
  explicit ByteWriter(std::size_t size = 0) : buf_(size, 0) {}
  Bytes& bytes() { return buf_; }
  const Bytes& bytes() const { return buf_; }
  std::size_t size() const { return buf_.size(); }

  void u8(std::size_t off, std::uint8_t v) {
    grow(off, 1);
    buf_[off] = v;
  }
  void u16(std::size_t off, std::uint16_t v) {
    grow(off, 2);
    buf_[off] = static_cast<std::uint8_t>(v);
    buf_[off + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  void u32(std::size_t off, std::uint32_t v) {
    grow(off, 4);
    for (int i = 0; i < 4; ++i) buf_[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void i32(std::size_t off, std::int32_t v) { u32(off, static_cast<std::uint32_t>(v)); }
  void u64(std::size_t off, std::uint64_t v) {
    u32(off, static_cast<std::uint32_t>(v));
    u32(off + 4, static_cast<std::uint32_t>(v >> 32));
  }
  void f32(std::size_t off, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    u32(off, bits);
  }
  void f64(std::size_t off, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    u64(off, bits);
  }
  // A length byte followed by `capacity` characters, NUL-padded; longer text is cut.
  void shortString(std::size_t off, const std::string& s, std::size_t capacity) {
    const std::size_t n = s.size() < capacity ? s.size() : capacity;
    u8(off, static_cast<std::uint8_t>(n));
    chars(off + 1, s.substr(0, n), capacity, '\0');
  }
  // Writes text into a field of width n, padding with `pad` (text longer than n is cut).
  void chars(std::size_t off, const std::string& text, std::size_t n, char pad = ' ') {
    grow(off, n);
    for (std::size_t i = 0; i < n; ++i)
      buf_[off + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : pad);
  }
  void append(const std::uint8_t* p, std::size_t n) { buf_.insert(buf_.end(), p, p + n); }

private:
  void grow(std::size_t off, std::size_t n) {
    if (buf_.size() < off + n) buf_.resize(off + n, 0);
  }
  Bytes buf_;
};

}  // namespace pelta
