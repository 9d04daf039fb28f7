/*
 * Converts the run header to and from its 1,510-byte little-endian image. One visitor writes each
 * field at its offset and the other reads it back, and VisitInfoblock supplies the offsets to
 * both.
 */
#include "core/infoblock.h"

namespace pelta {

namespace {

struct Encoder {
  ByteWriter& w;
  // The stored byte is written rather than 0 or 1, so a flag read from a file is written back
  // identical.
  void operator()(std::size_t off, ByteFlag v) { w.u8(off, v.byte()); }
  void operator()(std::size_t off, std::uint16_t v) { w.u16(off, v); }
  void operator()(std::size_t off, std::uint32_t v) { w.u32(off, v); }
  template <std::size_t N>
  void operator()(std::size_t off, const CharField<N>& f) {
    for (std::size_t i = 0; i < N; ++i) w.u8(off + i, static_cast<std::uint8_t>(f[i]));
  }
  template <std::size_t N>
  void operator()(std::size_t off, const RawField<N>& f) {
    for (std::size_t i = 0; i < N; ++i) w.u8(off + i, f[i]);
  }
  template <class T, long F, long L>
  void operator()(std::size_t off, const BoundedArray<T, F, L>& a) {
    std::size_t pos = off;
    for (T v : a) {
      (*this)(pos, v);
      pos += sizeof(T);
    }
  }
};

struct Decoder {
  ByteView r;
  void operator()(std::size_t off, ByteFlag& v) { v = ByteFlag::FromByte(r.u8(off)); }
  void operator()(std::size_t off, std::uint16_t& v) { v = r.u16(off); }
  void operator()(std::size_t off, std::uint32_t& v) { v = r.u32(off); }
  template <std::size_t N>
  void operator()(std::size_t off, CharField<N>& f) {
    for (std::size_t i = 0; i < N; ++i) f[i] = static_cast<char>(r.u8(off + i));
  }
  template <std::size_t N>
  void operator()(std::size_t off, RawField<N>& f) {
    r.copy(off, f.data(), N);
  }
  template <class T, long F, long L>
  void operator()(std::size_t off, BoundedArray<T, F, L>& a) {
    std::size_t pos = off;
    for (T& v : a) {
      (*this)(pos, v);
      pos += sizeof(T);
    }
  }
};

}  // namespace

Bytes InfoblockToBytes(const infoblock& b) {
  ByteWriter w(kInfoblockSize);
  VisitInfoblock(b, Encoder{w});
  return std::move(w.bytes());
}

infoblock InfoblockFromBytes(ByteView bytes) {
  // The full size is checked before any field is read, so a short buffer fails as an input/output
  // error with nothing decoded.
  bytes.require(0, kInfoblockSize);
  infoblock b;
  VisitInfoblock(b, Decoder{bytes});
  return b;
}

}  // namespace pelta
