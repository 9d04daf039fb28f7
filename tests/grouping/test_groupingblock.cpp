/*
 * Tests the binary form of the grouping record: writing a groupingblock to a 3048-byte buffer,
 * reading it back, and converting two older, smaller layouts into the current one. SampleBlock
 * gives a record with distinct values in each group, so each test can check a field at a fixed
 * byte offset. OldFile builds an old-layout buffer with a ByteWriter at that layout's offsets. The
 * conversion tests start from a block that already holds values, so they can check which fields
 * the file overwrites and which it leaves alone.
 */
#include <gtest/gtest.h>

#include "grouping/groupingblock.h"

namespace pelta {
namespace {

// Gives three groups of two histograms, where group g holds histograms 2g-1 and 2g (group 3 holds
// 5 and 6). Each per-group value is a simple function of g, so a value read at an offset shows
// which entry it came from.
groupingblock SampleBlock() {
  groupingblock b;
  b.ngroups = 3;
  b.nhist = 6;
  b.forward = 2;
  b.backward = 3;
  // Group numbers start at 1, so index 0 of each per-group array keeps its default.
  for (long g = 1; g <= 3; ++g) {
    b.grpcount[g] = 2;
    b.members[g][1] = static_cast<std::uint8_t>(2 * g - 1);
    b.members[g][2] = static_cast<std::uint8_t>(2 * g);
    b.grpname[g] = "G" + std::to_string(g);
    b.grpt0[g] = 100 + static_cast<std::int32_t>(g);
    b.bgfrom[g] = 10 * static_cast<std::int32_t>(g);
    b.bgto[g] = 20 * static_cast<std::int32_t>(g);
  }
  // Entry 40 is the last one in the 40-entry tables, and its name fills all ten characters of the
  // name slot.
  b.grpname[40] = "ABCDEFGHIJ";
  b.AccShift[40] = 32;
  b.manbg[2] = 12.5f;
  b.bintype = BinType::Variable;
  b.firstgood = 110;
  b.lastgood = 8000;
  b.goodoffset = -3;
  b.bunch = 7;
  b.bin0 = 0.01f;
  b.bin10 = 0.5f;
  b.Alpha = 1.25f;
  b.alphamethod = AlphaMethod::General;
  b.usefilevalues = false;
  b.kickernoise = true;
  b.countcorrect = true;
  b.regionbg = true;
  b.dtmode = DeadTimeMode::ModelPolynomial;
  b.DT0 = 12.5;
  b.C2 = 1.5;
  b.C4 = -1e-3;
  return b;
}

// The offsets follow from the current layout. The member table starts at byte 4 with one 40-byte
// row per group, so members[3][2] is at 4+80+1. Names start at 1644 in 11-byte slots, each a
// length byte followed by ten characters.
TEST(Groupingblock, RoundTripIsByteExactAtTheRecordOffsets) {
  const groupingblock b = SampleBlock();
  const Bytes bytes = GroupingblockToBytes(b);
  ASSERT_EQ(bytes.size(), 3048u);
  ByteView v(bytes);
  EXPECT_EQ(v.u8(0), 3);
  // Comes from 2*3 in SampleBlock.
  EXPECT_EQ(v.u8(4 + 40 * 2 + 1), 6);   // members[3][2]
  EXPECT_EQ(v.u8(1604 + 2), 2);         // grpcount[3]
  EXPECT_EQ(v.u8(1644 + 11 * 39), 10);  // length byte of grpname[40]
  EXPECT_EQ(v.chars(1644 + 11 * 39 + 1, 10), "ABCDEFGHIJ");
  // bintype is at 2084. Variable is stored here as 1.
  EXPECT_EQ(v.u8(2084), 1);
  EXPECT_EQ(v.i32(2088), 101);
  // AccShift[40] is the last 4-byte entry of the table that starts at 2248.
  EXPECT_EQ(v.i32(2248 + 4 * 39), 32);
  EXPECT_EQ(v.f32(2408 + 4), 12.5f);
  EXPECT_EQ(v.i16(2576), -3);
  EXPECT_EQ(v.u16(2578), 7);
  EXPECT_EQ(v.f32(2588), 1.25f);
  EXPECT_EQ(v.u8(2592), 1);    // alphamethod
  EXPECT_EQ(v.u8(2593), 0);    // usefilevalues
  EXPECT_EQ(v.u8(2596), 1);    // kekpiport, on by default
  EXPECT_EQ(v.u8(2598), 1);    // kickernoise
  // bgfrom[1] starts at 2604 (checked below), so entry 0 at 2600 is unused by the groups and holds
  // the flag bytes.
  EXPECT_EQ(v.u8(2600), 1);    // countcorrect, in entry 0 of bgfrom
  EXPECT_EQ(v.u8(2602), 1);    // regionbg
  EXPECT_EQ(v.i32(2604), 10);  // bgfrom[1]
  // bgto[1] is at 2764, so +8 reaches bgto[3] = 20*3.
  EXPECT_EQ(v.i32(2764 + 8), 60);
  // dtmode is stored as a 32-bit value. ModelPolynomial is 6.
  EXPECT_EQ(v.i32(2924), 6);
  // These two byte ranges must be zero even though DT0, C2 and C4 are set.
  for (std::size_t off = 2936; off < 2944; ++off) EXPECT_EQ(v.u8(off), 0);
  for (std::size_t off = 2968; off < 3048; ++off) EXPECT_EQ(v.u8(off), 0);
  // Comparing the whole struct after reading it back checks every field, not only the offsets
  // spot-checked above.
  EXPECT_EQ(GroupingblockFromBytes(bytes), b);
}

// Bytes a file may hold beyond the typed values: flags read any nonzero byte as on and are
// written back as 1; a binning type or dead-time mode outside its list is kept as read.
TEST(Groupingblock, UnlistedByteValuesLoadAndSave) {
  struct Case {
    std::size_t offset;
    std::uint8_t stored, rewritten;
  };
  const Case cases[] = {
      {2592, 2, 1},      // alphamethod: General
      {2593, 255, 1},    // usefilevalues
      {2602, 7, 1},      // regionbg
      {2084, 7, 7},      // bintype
      {2924, 4, 4},      // dtmode (low byte)
      {2924, 200, 200},  // dtmode (low byte)
  };
  // Each case starts again from a fresh buffer, so a patched byte from one case cannot affect
  // another.
  for (const Case& c : cases) {
    Bytes bytes = GroupingblockToBytes(SampleBlock());
    bytes[c.offset] = c.stored;
    const groupingblock b = GroupingblockFromBytes(bytes);
    EXPECT_EQ(GroupingblockToBytes(b)[c.offset], c.rewritten) << c.offset;
  }
  // Flags, the alpha method and the binning type are also checked on the loaded struct, not only
  // after writing it back.
  Bytes bytes = GroupingblockToBytes(SampleBlock());
  bytes[2592] = 2;
  bytes[2602] = 7;
  bytes[2084] = 7;
  const groupingblock b = GroupingblockFromBytes(bytes);
  EXPECT_EQ(b.alphamethod, AlphaMethod::General);
  EXPECT_TRUE(b.regionbg);
  EXPECT_EQ(static_cast<int>(b.bintype), 7);
}

// A stored group count of 0 reads back as 1. A group count or a member number of 41 exceeds the
// 40-entry tables and is rejected with RangeError.
TEST(Groupingblock, StoredZeroGroupsIsOneAndBadTablesAreRangeErrors) {
  groupingblock b;
  b.ngroups = 0;
  EXPECT_EQ(GroupingblockFromBytes(GroupingblockToBytes(b)).ngroups, 1);
  Bytes bytes = GroupingblockToBytes(SampleBlock());
  bytes[0] = 41;
  EXPECT_THROW(GroupingblockFromBytes(bytes), RangeError);
  bytes = GroupingblockToBytes(SampleBlock());
  bytes[4] = 41;  // members[1][1]
  EXPECT_THROW(GroupingblockFromBytes(bytes), RangeError);
}

TEST(Groupingblock, LayoutBySize) {
  EXPECT_EQ(LayoutForFileSize(3048), GroupingLayout::Current);
  EXPECT_EQ(LayoutForFileSize(3052), GroupingLayout::Current);
  EXPECT_EQ(LayoutForFileSize(2728), GroupingLayout::Hist40);
  // Only these listed sizes select a layout. 3000 lies between them and is Unknown.
  for (std::size_t s : {1960u, 1504u, 1568u, 1696u})
    EXPECT_EQ(LayoutForFileSize(s), GroupingLayout::Hist32);
  EXPECT_EQ(LayoutForFileSize(3000), GroupingLayout::Unknown);
}

// An old-layout file with 4 histograms in 2 groups.
Bytes OldFile(bool hist40, std::uint8_t nhist = 4) {
  // The member table has 40 histograms per row in the Hist40 layout and 32 in the Hist32 layout.
  // Every later offset moves with it.
  const std::size_t table = hist40 ? 40 : 32;
  ByteWriter w(hist40 ? 2728 : 1960);
  w.u8(0, 2);
  w.u8(1, nhist);
  w.u8(2, 1);
  w.u8(3, 2);
  const std::size_t grpcount = hist40 ? 1604 : 1028, grpname = hist40 ? 1644 : 1060,
                    grpt0 = hist40 ? 2086 : 1414, manbg = hist40 ? 2248 : 1544,
                    good = hist40 ? 2408 : 1672, flags = hist40 ? 2428 : 1692,
                    bgto = hist40 ? 2520 : 1768;
  for (std::size_t g = 0; g < 2; ++g) {
    w.u8(4 + table * g, static_cast<std::uint8_t>(2 * g + 1));
    w.u8(4 + table * g + 1, static_cast<std::uint8_t>(2 * g + 2));
    w.u8(grpcount + g, 2);
    // Each name slot is a length byte of 3 followed by ten characters, padded with zero bytes.
    w.u8(grpname + 11 * g, 3);
    w.chars(grpname + 11 * g + 1, g == 0 ? "Fwd" : "Bwd", 10, '\0');
    w.u16(grpt0 + 2 * g, static_cast<std::uint16_t>(500 + g));
    w.u16(bgto + 2 * g, 900);
  }
  w.f32(manbg + 4, 3.5f);
  // These are the four 16-bit values firstgood, lastgood, goodoffset and bunch, in that order, as
  // the conversion test expects.
  w.u16(good, 510);
  w.u16(good + 2, 30000);
  w.u16(good + 4, 10);
  w.u16(good + 6, 3);
  w.f32(good + 16, 0.9f);  // Alpha
  w.u8(flags + 0, 1);      // alphamethod
  w.u8(flags + 6, 2);      // kickernoise: any nonzero byte is on
  w.u8(1, nhist);
  return w.bytes();
}

TEST(Groupingblock, OldLayoutsConvertAndKeepTheRest) {
  for (bool hist40 : {true, false}) {
    groupingblock b;
    b.dtmode = DeadTimeMode::Manual;
    b.DT0 = 7;
    b.grpname[10] = "keep";
    const Bytes bytes = OldFile(hist40);
    // Starts from a block that already holds a dead-time mode, DT0 and a tenth group name. The old
    // layouts carry none of these, so they must survive the conversion.
    if (hist40) ConvertHist40Layout(bytes, b);
    else ConvertHist32Layout(bytes, b);
    EXPECT_EQ(b.ngroups, 2);
    EXPECT_EQ(b.nhist, 4);
    EXPECT_EQ(b.members[2][2], 4);
    EXPECT_EQ(b.grpname[1], "Fwd");
    EXPECT_EQ(b.grpt0[2], 501);
    EXPECT_EQ(b.manbg[2], 3.5f);
    EXPECT_EQ(b.lastgood, 30000);
    EXPECT_EQ(b.goodoffset, 10);
    EXPECT_EQ(b.bunch, 3);
    EXPECT_EQ(b.Alpha, 0.9f);
    EXPECT_EQ(b.alphamethod, AlphaMethod::General);
    EXPECT_TRUE(b.kickernoise);
    EXPECT_FALSE(b.usefilevalues);  // a zero flag byte of the file
    EXPECT_EQ(b.bgto[1], 900);
    EXPECT_EQ(b.dtmode, DeadTimeMode::Manual);
    EXPECT_EQ(b.DT0, 7);
    // The file's name slot 10 is zero, yet the existing name stays.
    EXPECT_EQ(b.grpname[10], "keep");
  }
}

TEST(Groupingblock, OldLayoutWithTooManyHistogramsIsRefusedUnchanged) {
  groupingblock b;
  const groupingblock before = b;
  EXPECT_THROW(ConvertHist32Layout(OldFile(false, 33), b), RangeError);
  EXPECT_THROW(ConvertHist40Layout(OldFile(true, 41), b), RangeError);
  // The histogram count is checked before any field is written, so a refused file leaves the block
  // exactly as it was.
  EXPECT_EQ(b, before);
}

TEST(Groupingblock, TruncatedOldFileReadsZerosBeyondItsEnd) {
  Bytes bytes = OldFile(false);
  // 1504 is also a size recognised as Hist32. Cutting here keeps grpt0 at 1414 and drops
  // everything from 1504 onward.
  bytes.resize(1504);
  groupingblock b;
  b.bgto[1] = 77;
  ConvertHist32Layout(bytes, b);
  EXPECT_EQ(b.grpt0[1], 500);
  EXPECT_EQ(b.lastgood, 0);  // at 1674, beyond the 1504 bytes
  // A field beyond the end is set to zero rather than left at its earlier value, so 77 is lost.
  EXPECT_EQ(b.bgto[1], 0);
}

}  // namespace
}  // namespace pelta
