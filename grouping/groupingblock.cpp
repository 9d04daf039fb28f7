/*
 * Converts the grouping record to and from bytes. The current layout is read and written field by
 * field at the gbo offsets; two older layouts are read through a table of their offsets into a
 * copy of an existing block. Every read path ends in ValidateGroupingblock, so a block read from
 * bytes has its group count, member counts and member numbers in range. One pair of helpers
 * handles the flag bytes, so writing and reading use the same order, and LayoutForFileSize chooses
 * the reader from the file size alone.
 */
#include "grouping/groupingblock.h"

#include <algorithm>
#include <array>

namespace pelta {

namespace {

// The eleven flag bytes, in file order, as bytes; the record holds them typed.
using FlagBytes = std::array<std::uint8_t, gbo::kFlagCount>;

// Any alphamethod other than Diamagnetic is written as 1, and each bool as 0 or 1. The array order
// is the file order and must match FlagsFromBytes index for index.
FlagBytes FlagsToBytes(const groupingblock& b) {
  const auto byte = [](bool on) { return static_cast<std::uint8_t>(on ? 1 : 0); };
  return {static_cast<std::uint8_t>(b.alphamethod == AlphaMethod::Diamagnetic ? 0 : 1),
          byte(b.usefilevalues),
          byte(b.samet0),
          byte(b.kekmuport),
          byte(b.kekpiport),
          byte(b.accshift),
          byte(b.kickernoise),
          byte(b.autobg),
          byte(b.countcorrect),
          byte(b.manualbg),
          byte(b.regionbg)};
}

// Any nonzero byte reads as true, so a stored 2 comes back as true and is written as 1 the next
// time the block is saved.
void FlagsFromBytes(ByteView v, std::size_t offset, groupingblock& b) {
  const auto on = [&](std::size_t i) { return v.u8(offset + i) != 0; };
  b.alphamethod = on(0) ? AlphaMethod::General : AlphaMethod::Diamagnetic;
  b.usefilevalues = on(1);
  b.samet0 = on(2);
  b.kekmuport = on(3);
  b.kekpiport = on(4);
  b.accshift = on(5);
  b.kickernoise = on(6);
  b.autobg = on(7);
  b.countcorrect = on(8);
  b.manualbg = on(9);
  b.regionbg = on(10);
}

// Table positions of one older layout; tables are indexed from 1 like the current block.
struct OldLayout {
  // tableSize is the stride of one member row and the most histograms the layout can hold; size is
  // the full byte length of a file in that layout.
  std::size_t tableSize, size, grpcount, grpname, bintype, grpt0, AccShift, manbg, firstgood,
      lastgood, goodoffset, bunch, bin0, bin10, Alpha, flags, bgfrom, bgto;
};
constexpr OldLayout kHist40{40,   2728, 1604, 1644, 2084, 2086, 2166, 2248, 2408,
                            2410, 2412, 2414, 2416, 2420, 2424, 2428, 2440, 2520};
constexpr OldLayout kHist32{32,   1960, 1028, 1060, 1412, 1414, 1478, 1544, 1672,
                            1674, 1676, 1678, 1680, 1684, 1688, 1692, 1704, 1768};

// Per-entry names use an 11-byte stride, and t0, AccShift and background bounds are two bytes
// each, unlike the current layout. Member row e starts at 4 + tableSize·(e−1): in the 32-histogram
// layout, row 2, histogram 3 is byte 4 + 32 + 2 = 38.
void ConvertOldLayout(ByteView v, const OldLayout& L, groupingblock& into) {
  groupingblock b = into;  // converted in a copy: a failed conversion changes nothing
  b.ngroups = v.u8(0);
  b.nhist = v.u8(1);
  b.forward = v.u8(2);
  b.backward = v.u8(3);
  // This is checked before the loop, because the loop reads nhist entries from each table and
  // would otherwise run past tables sized for tableSize entries.
  if (b.nhist > L.tableSize)
    throw RangeError(Format("Grouping file names %d histograms, its layout holds at most %zu",
                            b.nhist, L.tableSize));
  b.bintype = static_cast<BinType>(v.u8(L.bintype));
  b.firstgood = v.u16(L.firstgood);
  b.lastgood = v.u16(L.lastgood);
  b.goodoffset = v.i16(L.goodoffset);
  b.bunch = v.u16(L.bunch);
  b.bin0 = v.f32(L.bin0);
  b.bin10 = v.f32(L.bin10);
  b.Alpha = v.f32(L.Alpha);
  FlagsFromBytes(v, L.flags, b);
  for (long e = 1; e <= b.nhist; ++e) {
    const std::size_t i = static_cast<std::size_t>(e - 1);
    b.grpname[e] = v.shortString(L.grpname + 11 * i, kGroupNameLength);
    b.grpcount[e] = v.u8(L.grpcount + i);
    b.grpt0[e] = v.u16(L.grpt0 + 2 * i);
    b.AccShift[e] = v.u16(L.AccShift + 2 * i);
    b.manbg[e] = v.f32(L.manbg + 4 * i);
    b.bgfrom[e] = v.u16(L.bgfrom + 2 * i);
    b.bgto[e] = v.u16(L.bgto + 2 * i);
    for (long k = 1; k <= b.nhist; ++k)
      b.members[e][k] = v.u8(4 + L.tableSize * i + static_cast<std::size_t>(k - 1));
  }
  // Validation runs on the copy, and `into` is assigned only afterwards, so a RangeError leaves
  // the caller's block untouched.
  ValidateGroupingblock(b);
  into = b;
}

}  // namespace

// All kMaxGroups slots are written whatever ngroups says, so entries of unused groups survive a
// save and a load. Member rows are 40 bytes apart.
Bytes GroupingblockToBytes(const groupingblock& b) {
  ByteWriter w(kGroupingblockSize);
  w.u8(0, b.ngroups);
  w.u8(1, b.nhist);
  w.u8(2, b.forward);
  w.u8(3, b.backward);
  for (long g = 1; g <= kMaxGroups; ++g) {
    const std::size_t i = static_cast<std::size_t>(g - 1);
    for (long k = 1; k <= kMaxHist; ++k)
      w.u8(gbo::members + 40 * i + static_cast<std::size_t>(k - 1), b.members[g][k]);
    w.u8(gbo::grpcount + i, b.grpcount[g]);
    w.shortString(gbo::grpname + 11 * i, b.grpname[g], kGroupNameLength);
    w.i32(gbo::grpt0 + 4 * i, b.grpt0[g]);
    w.i32(gbo::AccShift + 4 * i, b.AccShift[g]);
    w.f32(gbo::manbg + 4 * i, b.manbg[g]);
    w.i32(gbo::bgfrom + 4 * i, b.bgfrom[g]);
    w.i32(gbo::bgto + 4 * i, b.bgto[g]);
  }
  w.u8(gbo::bintype, static_cast<std::uint8_t>(b.bintype));
  w.i32(gbo::firstgood, b.firstgood);
  w.i32(gbo::lastgood, b.lastgood);
  // The signed offset is stored as its 16-bit pattern and read back with i16, so −3 is written as
  // 65533 and read again as −3.
  w.u16(gbo::goodoffset, static_cast<std::uint16_t>(b.goodoffset));
  w.u16(gbo::bunch, b.bunch);
  w.f32(gbo::bin0, b.bin0);
  w.f32(gbo::bin10, b.bin10);
  w.f32(gbo::Alpha, b.Alpha);
  const FlagBytes flags = FlagsToBytes(b);
  for (std::size_t i = 0; i < flags.size(); ++i) w.u8(gbo::flags + i, flags[i]);
  w.i32(gbo::dtmode, static_cast<std::int32_t>(b.dtmode));
  w.f64(gbo::DT0, b.DT0);
  w.f64(gbo::C2, b.C2);
  w.f64(gbo::C3, b.C3);
  w.f64(gbo::C4, b.C4);
  return std::move(w.bytes());
}

groupingblock GroupingblockFromBytes(ByteView v) {
  // The full current size is checked before any field is read; a longer view is accepted and only
  // its first 3048 bytes are used.
  v.require(0, kGroupingblockSize);
  groupingblock b;
  b.ngroups = v.u8(0);
  b.nhist = v.u8(1);
  b.forward = v.u8(2);
  b.backward = v.u8(3);
  for (long g = 1; g <= kMaxGroups; ++g) {
    const std::size_t i = static_cast<std::size_t>(g - 1);
    for (long k = 1; k <= kMaxHist; ++k)
      b.members[g][k] = v.u8(gbo::members + 40 * i + static_cast<std::size_t>(k - 1));
    b.grpcount[g] = v.u8(gbo::grpcount + i);
    b.grpname[g] = v.shortString(gbo::grpname + 11 * i, kGroupNameLength);
    b.grpt0[g] = v.i32(gbo::grpt0 + 4 * i);
    b.AccShift[g] = v.i32(gbo::AccShift + 4 * i);
    b.manbg[g] = v.f32(gbo::manbg + 4 * i);
    b.bgfrom[g] = v.i32(gbo::bgfrom + 4 * i);
    b.bgto[g] = v.i32(gbo::bgto + 4 * i);
  }
  b.bintype = static_cast<BinType>(v.u8(gbo::bintype));
  b.firstgood = v.i32(gbo::firstgood);
  b.lastgood = v.i32(gbo::lastgood);
  b.goodoffset = v.i16(gbo::goodoffset);
  b.bunch = v.u16(gbo::bunch);
  b.bin0 = v.f32(gbo::bin0);
  b.bin10 = v.f32(gbo::bin10);
  b.Alpha = v.f32(gbo::Alpha);
  FlagsFromBytes(v, gbo::flags, b);
  b.dtmode = static_cast<DeadTimeMode>(v.i32(gbo::dtmode));
  b.DT0 = v.f64(gbo::DT0);
  b.C2 = v.f64(gbo::C2);
  b.C3 = v.f64(gbo::C3);
  b.C4 = v.f64(gbo::C4);
  ValidateGroupingblock(b);
  return b;
}

// Only groups 1..ngroups and, within each, members 1..grpcount are checked; slots past those
// counts may hold anything. A member number of 0 is rejected, while an nhist of 0 passes.
void ValidateGroupingblock(groupingblock& b) {
  if (b.ngroups == 0) b.ngroups = 1;
  if (b.ngroups > kMaxGroups)
    throw RangeError(Format("Number of groups %d outside 1..%d", b.ngroups, kMaxGroups));
  if (b.nhist > kMaxHist)
    throw RangeError(Format("Number of histograms %d outside 1..%d", b.nhist, kMaxHist));
  for (long g = 1; g <= b.ngroups; ++g) {
    if (b.grpcount[g] > kMaxHist)
      throw RangeError(
          Format("Group %ld has %d members, at most %d allowed", g, b.grpcount[g], kMaxHist));
    for (long k = 1; k <= b.grpcount[g]; ++k)
      if (b.members[g][k] < 1 || b.members[g][k] > kMaxHist)
        throw RangeError(
            Format("Group %ld names histogram %d, outside 1..%d", g, b.members[g][k], kMaxHist));
  }
}

// A 3052-byte file also reads as current. The 32-histogram layout accepts three shorter sizes as
// well, which ConvertHist32Layout pads.
GroupingLayout LayoutForFileSize(std::size_t size) {
  switch (size) {
    case 3048:
    case 3052:
      return GroupingLayout::Current;
    case 2728:
      return GroupingLayout::Hist40;
    case 1960:
    case 1504:
    case 1568:
    case 1696:
      return GroupingLayout::Hist32;
    default:
      return GroupingLayout::Unknown;
  }
}

// Unlike the 32-histogram layout, this layout needs the whole 2728 bytes.
void ConvertHist40Layout(ByteView v, groupingblock& into) {
  v.require(0, kHist40.size);
  ConvertOldLayout(v, kHist40, into);
}

void ConvertHist32Layout(ByteView v, groupingblock& into) {
  // Truncated files of this layout fill only its first bytes; the rest reads as zero.
  Bytes padded(v.data(), v.data() + std::min(v.size(), kHist32.size));
  // For a 1504-byte file, 1504 bytes are copied and 456 zero bytes appended to reach 1960, so
  // every field past byte 1504 reads as zero.
  padded.resize(kHist32.size, 0);
  ConvertOldLayout(ByteView(padded), kHist32, into);
}

}  // namespace pelta
