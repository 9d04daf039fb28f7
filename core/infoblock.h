#pragma once
// The run header: a byte-exact mirror of a PSI-style header, 1,510 bytes. PSI headers are
// copied into it as a block, so the field offsets belong to the file formats.
#include <array>
#include <cstdint>
#include <string>
#include <type_traits>

#include "core/bounded_array.h"
#include "core/bytes.h"

namespace pelta {

template <std::size_t N>
using CharField = std::array<char, N>;  // fixed-width single-byte text, no length byte
template <std::size_t N>
using RawField = std::array<std::uint8_t, N>;  // carried unchanged, not interpreted

constexpr int kMaxHist = 40;     // histograms of a run
constexpr int kMaxBin = 262144;  // MAXDAT: usable bins of a histogram
constexpr int kMaxPeriods = 8;
constexpr int kMaxPeriodBin = 32768;  // bins of a multi-period run
constexpr std::size_t kInfoblockSize = 1510;

// A one-byte flag as the file stores it: any byte but 0 is true, and the byte itself is kept,
// so a header read and written again is byte-identical.
class ByteFlag {
public:
  constexpr ByteFlag() = default;
  constexpr ByteFlag(bool v) : byte_(v ? 1 : 0) {}  // NOLINT: assigned like a bool
  static constexpr ByteFlag FromByte(std::uint8_t b) {
    ByteFlag f;
    f.byte_ = b;
    return f;
  }
  constexpr operator bool() const { return byte_ != 0; }  // NOLINT: read like a bool
  constexpr std::uint8_t byte() const { return byte_; }
  friend constexpr bool operator==(ByteFlag a, ByteFlag b) { return a.byte_ == b.byte_; }
  friend constexpr bool operator==(ByteFlag a, bool b) { return bool(a) == b; }

private:
  std::uint8_t byte_ = 0;
};

using histfullc = BoundedArray<std::uint32_t, 1, 40>;
using hist32w = BoundedArray<std::uint16_t, 1, 32>;

struct infoblock {
  std::uint16_t x0 = 0;
  CharField<2> struct_{};  // `struct` in the file layout: format identifier ("1N", ...)
  std::uint16_t kdtres = 0;
  std::uint16_t kdofti = 0;
  std::uint16_t nrun16 = 0;
  std::uint16_t mcs_ver = 0;
  std::uint16_t mcs_num = 0;
  std::uint32_t res_pscnds = 0;
  std::uint16_t x9 = 0;
  ByteFlag timectrl = false;
  ByteFlag x10 = false;
  std::uint32_t nrun = 0;
  std::uint16_t bbin = 0;
  std::uint16_t olen = 0;
  std::uint16_t lenhis0 = 0;
  std::uint16_t numhis = 0;
  RawField<64> histlen{};
  RawField<32> x57{};
  std::uint16_t numdaf = 0;
  std::uint16_t lendaf = 0;
  ByteFlag rgmode = false;
  ByteFlag x67 = false;
  std::uint16_t nreads = 0;
  std::uint16_t nframes = 0;
  CharField<11> title{};
  CharField<9> temperature{};
  CharField<8> field{};
  RawField<2> config{};
  CharField<10> orientation{};
  CharField<10> mode{};
  CharField<10> rig{};
  CharField<10> area{};
  CharField<10> x105{};
  CharField<10> start_date{};
  CharField<10> stop_date{};
  CharField<8> start_time{};
  CharField<8> stop_time{};
  RawField<64> x128{};
  hist32w t0bin0{};
  hist32w tgood_beg0{};
  hist32w tgood_end0{};
  RawField<128> ntotal{};
  std::uint32_t framestotal = 0;
  RawField<58> x336{};
  RawField<128> histreso{};
  RawField<32> xx{};
  CharField<62> comment{};
  RawField<54> x462{};
  RawField<16> t0bin2{};
  RawField<16> tgood_beg2{};
  RawField<16> tgood_end2{};
  std::uint32_t lenhis = 0;
  histfullc t0bin{};
  histfullc tgood_beg{};
  histfullc tgood_end{};

  bool operator==(const infoblock&) const = default;
};

// Calls v(offset, field) for every field in file order; the single source of the layout.
template <class Block, class Visitor>
constexpr void VisitInfoblock(Block& b, Visitor&& v) {
  v(0, b.x0);
  v(2, b.struct_);
  v(4, b.kdtres);
  v(6, b.kdofti);
  v(8, b.nrun16);
  v(10, b.mcs_ver);
  v(12, b.mcs_num);
  v(14, b.res_pscnds);
  v(18, b.x9);
  v(20, b.timectrl);
  v(21, b.x10);
  v(22, b.nrun);
  v(26, b.bbin);
  v(28, b.olen);
  v(30, b.lenhis0);
  v(32, b.numhis);
  v(34, b.histlen);
  v(98, b.x57);
  v(130, b.numdaf);
  v(132, b.lendaf);
  v(134, b.rgmode);
  v(135, b.x67);
  v(136, b.nreads);
  v(138, b.nframes);
  v(140, b.title);
  v(151, b.temperature);
  v(160, b.field);
  v(168, b.config);
  v(170, b.orientation);
  v(180, b.mode);
  v(190, b.rig);
  v(200, b.area);
  v(210, b.x105);
  v(220, b.start_date);
  v(230, b.stop_date);
  v(240, b.start_time);
  v(248, b.stop_time);
  v(256, b.x128);
  v(320, b.t0bin0);
  v(384, b.tgood_beg0);
  v(448, b.tgood_end0);
  v(512, b.ntotal);
  v(640, b.framestotal);
  v(644, b.x336);
  v(702, b.histreso);
  v(830, b.xx);
  v(862, b.comment);
  v(924, b.x462);
  v(978, b.t0bin2);
  v(994, b.tgood_beg2);
  v(1010, b.tgood_end2);
  v(1026, b.lenhis);
  v(1030, b.t0bin);
  v(1190, b.tgood_beg);
  v(1350, b.tgood_end);
}

template <class T>
constexpr std::size_t FieldBytes(const T&) {
  if constexpr (std::is_same_v<T, ByteFlag>) return 1;
  else if constexpr (std::is_integral_v<T>) return sizeof(T);
  else return sizeof(typename T::value_type) * T{}.size();
}
template <class T, long F, long L>
constexpr std::size_t FieldBytes(const BoundedArray<T, F, L>&) {
  return sizeof(T) * BoundedArray<T, F, L>::count;
}

struct LayoutCheck {
  std::size_t next = 0;
  bool ok = true;
  template <class F>
  constexpr void operator()(std::size_t off, const F& f) {
    ok = ok && off == next;
    next = off + FieldBytes(f);
  }
};

consteval bool InfoblockLayoutIsExact() {
  LayoutCheck check;
  const infoblock b{};
  VisitInfoblock(b, check);
  return check.ok && check.next == kInfoblockSize;
}
static_assert(InfoblockLayoutIsExact(), "infoblock fields must tile 1,510 bytes at their offsets");

// Byte image of a header and back, field by field, little-endian.
Bytes InfoblockToBytes(const infoblock& b);
infoblock InfoblockFromBytes(ByteView bytes);  // needs at least 1,510 bytes

// Text fields: SetText pads with NULs (area) or blanks; Text returns the stored characters
// up to the first NUL.
template <std::size_t N>
void SetText(CharField<N>& f, const std::string& s, char pad = ' ') {
  for (std::size_t i = 0; i < N; ++i) f[i] = i < s.size() ? s[i] : pad;
}
template <std::size_t N>
std::string Text(const CharField<N>& f) {
  std::string s(f.data(), N);
  auto nul = s.find('\0');
  return nul == std::string::npos ? s : s.substr(0, nul);
}

}  // namespace pelta
