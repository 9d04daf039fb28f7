/*
 * Tests for the run header (infoblock) and the in-memory run (PeltaRun). The header converts to a
 * fixed image of 1510 bytes, with each field at a set offset, and must convert back exactly. The
 * run record checks the index bounds of each bank, takes its total counts from the bank that the
 * run mode selects, and repairs a bad last good bin while summing events.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/infoblock.h"
#include "core/run_record.h"

using namespace pelta;

TEST(Infoblock, FieldsLandAtTheirFileOffsets) {
  infoblock b;
  // Distinct byte values in nrun make a field that is misplaced or byte-swapped visible at offset
  // 22.
  b.nrun = 0x01020304;
  b.numhis = 16;
  b.lenhis = 262144;
  b.rgmode = true;
  // Padding area with NUL puts "PSI" plus a NUL in the image; Text strips the NUL again further
  // down.
  SetText(b.area, "PSI", '\0');
  SetText(b.comment, "TF 100 G");
  b.t0bin[1] = 7;
  b.tgood_end[40] = 99;
  b.t0bin0[32] = 5;
  Bytes bytes = InfoblockToBytes(b);
  ASSERT_EQ(bytes.size(), 1510u);
  ByteView v(bytes);
  EXPECT_EQ(v.u32(22), 0x01020304u);
  EXPECT_EQ(v.u16(32), 16);
  EXPECT_EQ(v.u32(1026), 262144u);
  EXPECT_EQ(v.u8(134), 1);
  EXPECT_EQ(v.chars(200, 4), std::string("PSI\0", 4));
  EXPECT_EQ(v.chars(862, 8), "TF 100 G");
  // t0bin[1] at 1030 and tgood_end[40] at 1350 + 39 x 4 show arrays indexed from 1 with 4-byte
  // elements; t0bin0 uses 2-byte elements, starting at 320.
  EXPECT_EQ(v.u32(1030), 7u);
  EXPECT_EQ(v.u32(1350 + 39 * 4), 99u);
  EXPECT_EQ(v.u16(320 + 31 * 2), 5);
  EXPECT_EQ(InfoblockFromBytes(v), b);
  EXPECT_EQ(Text(b.area), "PSI");
}

TEST(Infoblock, AnyImageSurvivesARoundTripByteForByte) {
  // Carried fields, reserved blocks and flag bytes other than 0 and 1 must all come back.
  std::mt19937 random(1510);
  for (int image = 0; image < 20; ++image) {
    Bytes bytes(kInfoblockSize);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    EXPECT_EQ(InfoblockToBytes(InfoblockFromBytes(bytes)), bytes) << "image " << image;
  }
}

TEST(Infoblock, EveryNonZeroFlagByteReadsAsTrue) {
  // Any non-zero byte reads as true, yet the round trip above shows that the original byte is
  // written back.
  for (const std::uint8_t flag : {0, 1, 2, 0x80, 0xff}) {
    Bytes bytes(kInfoblockSize, 0);
    bytes[134] = flag;  // rgmode
    bytes[20] = flag;   // timectrl
    const infoblock b = InfoblockFromBytes(bytes);
    EXPECT_EQ(static_cast<bool>(b.rgmode), flag != 0) << int{flag};
    EXPECT_EQ(static_cast<bool>(b.timectrl), flag != 0) << int{flag};
  }
}

TEST(Infoblock, ShortBufferIsAnInputOutputError) {
  // A buffer one byte shorter than the 1510-byte image throws InOutError.
  Bytes shortBuffer(1509, 0);
  EXPECT_THROW(InfoblockFromBytes(shortBuffer), InOutError);
}

TEST(RunRecord, BoundsOfEveryBankAreChecked) {
  // The record holds at least 40 x 262144 histogram cells, so it is given static storage instead
  // of a stack slot.
  static PeltaRun run;
  EXPECT_NO_THROW(run.histos.at(40, 262144) = 1);
  EXPECT_THROW(run.histos.at(41, 1), RangeError);
  EXPECT_THROW(run.histos.at(0, 1), RangeError);
  EXPECT_THROW(HistCount(run, 1, 262145), RangeError);
  // Period 9 and period bin 32769 both lie outside the period bank.
  EXPECT_THROW(PeriodCount(run, 9, 1, 1), RangeError);
  EXPECT_THROW(PeriodCount(run, 1, 1, 32769), RangeError);
  EXPECT_THROW(run.info.t0bin.at(41), RangeError);
  run.histos.at(40, 262144) = 0;
}

TEST(RunRecord, TotalCountFollowsTheRunMode) {
  static PeltaRun run;
  // With rgmode false, histos gives 10; with rgmode true, red and green are added, 4 + 6 = 10; in
  // period mode only the first switch_states periods count, 100 + 200 = 300.
  run.info.rgmode = false;
  run.histos.at(3, 5) = 10;
  run.Rhistos.at(3, 5) = 4;
  run.Ghistos.at(3, 5) = 6;
  run.periods.switch_states = 2;
  run.periods.PeriodHistos.at(1, 3, 5) = 100;
  run.periods.PeriodHistos.at(2, 3, 5) = 200;
  run.periods.PeriodHistos.at(3, 3, 5) = 999;  // not in use
  EXPECT_EQ(TotalCount(run, 3, 5), 10);
  run.info.rgmode = true;
  EXPECT_EQ(TotalCount(run, 3, 5), 10);  // red + green
  run.PeriodMode = true;
  EXPECT_EQ(TotalCount(run, 3, 5), 300);
  // ClearForLoad switches period mode off and sets the period count back to 1.
  ClearForLoad(run);
  EXPECT_FALSE(run.PeriodMode);
  EXPECT_EQ(run.periods.number, 1);
}

TEST(RunRecord, EventTotalsRepairsTheLastGoodBin) {
  static PeltaRun run;
  run.info = infoblock{};
  run.info.numhis = 2;
  run.info.lenhis = 100;
  run.info.tgood_beg[1] = 11;
  // An end bin of 0 is repaired to lenhis (100), and so is an end of 5000 further down.
  run.info.tgood_end[1] = 0;
  for (long h = 1; h <= 2; ++h)
    for (long b = 1; b <= 100; ++b) run.histos.at(h, b) = 1;
  // The total covers bins 1..lenhis of each histogram, 2 x 100 = 200, so the 1000 in bin 101 stays
  // out.
  run.histos.at(1, 101) = 1000;  // beyond lenhis: never counted
  EventSums s = EventTotals(run);
  EXPECT_EQ(s.total, 200);
  EXPECT_EQ(s.good, 180);
  EXPECT_EQ(run.info.tgood_end[1], 100u);
  run.info.tgood_end[1] = 5000;
  EventTotals(run);
  EXPECT_EQ(run.info.tgood_end[1], 100u);
}
