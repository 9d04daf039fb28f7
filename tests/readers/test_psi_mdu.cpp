/*
 * Exercises ReadMdu on two MDU layouts, built by EncodeMdu and EncodeMduM3. The TDC layout's
 * header lists histogram slots, each flagged used or unused; the self-describing M3 layout is
 * recognised by IsMduM3. Tests check header text, the bin width derived from the bin-width code,
 * histogram names and temperatures, the binning of long histograms by MduBinningFactor, and the
 * errors for damaged files. The last test compares a real M3 file bin for bin with a text
 * conversion and is skipped when either file is absent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "psi_fixtures.h"
#include "readers/mdu.h"

using namespace pelta;
using namespace pelta::testing;

// Slots 2 and 5 are unused. The three used histograms still get the numbers 1 to 3 in order, so
// names, t0 and counts skip over the gaps.
TEST(Mdu, TdcLayoutSkipsUnusedSlotsWithoutUsingAHistogramNumber) {
  ScratchDir dir;
  RunFileData run = MakeRun(3, 2000, 4711);
  run.histNames = {"Forward", "Backward", "Right"};
  const auto path =
      dir.write("run.mdu", EncodeMdu(run, {.binWidthCode = 100, .unusedSlots = {2, 5}}));
  auto loaded = Read(ReadMdu, path);
  const infoblock& info = loaded->info();
  EXPECT_EQ(info.nrun, 4711u);
  EXPECT_EQ(info.numhis, 3);
  EXPECT_EQ(info.lenhis, 2000u);
  EXPECT_EQ(Text(info.start_date), "09-MAR-07 ");  // the four-digit year loses its century
  EXPECT_EQ(Text(info.stop_date), "10-MAR-07 ");
  EXPECT_EQ(Text(info.start_time), "14:05:00");
  EXPECT_EQ(Text(info.stop_time), "15:06:07");
  EXPECT_EQ(Text(info.title), "Sample Y-1 ");
  EXPECT_EQ(Text(info.temperature), "4.500K   ");
  EXPECT_EQ(Text(info.field), "150.000G");
  EXPECT_EQ(Text(info.area), "PSI");
  EXPECT_EQ(info.framestotal, 1u);
  EXPECT_FALSE(info.rgmode);
  // Bin-width code 100 gives 97.65625 ps, the code times 0.9765625, which res_pscnds rounds to 98.
  EXPECT_DOUBLE_EQ(loaded->target.BinWidthPs.value(), 97.65625);
  EXPECT_EQ(info.res_pscnds, 98u);
  ASSERT_TRUE(loaded->target.histNames.has_value());
  EXPECT_EQ(loaded->target.histNames.value()[2], "Backward");
  EXPECT_EQ(loaded->target.histNames.value()[3], "Right");
  for (long h = 1; h <= 3; ++h) {
    EXPECT_EQ(info.t0bin[h], run.header.t0bin[h]);
    EXPECT_EQ(info.tgood_end[h], run.header.tgood_end[h]);
  }
  ExpectCountsEqual(run, loaded->scratch->histos);
  ASSERT_TRUE(loaded->target.headerTemps.has_value());
  EXPECT_DOUBLE_EQ(loaded->target.headerTemps.value().HeaderTemps[1], 4.5);
  EXPECT_DOUBLE_EQ(loaded->target.headerTemps.value().HeaderTemps[2], 4.6);
  EXPECT_DOUBLE_EQ(loaded->target.headerTemps.value().HeaderTempSpreads[2], 0.02);
}

// The factor's boundaries: up to 131070 bins stay as they are, 131071 through 262139 are summed in
// pairs, and 262140 and 300000 are summed in threes.
TEST(Mdu, LongHistogramsAreBinnedByTheFactor) {
  EXPECT_EQ(MduBinningFactor(131070), 1);
  EXPECT_EQ(MduBinningFactor(131071), 2);
  EXPECT_EQ(MduBinningFactor(262139), 2);
  EXPECT_EQ(MduBinningFactor(262140), 3);
  EXPECT_EQ(MduBinningFactor(300000), 3);

  ScratchDir dir;
  // With 300000 bins and factor 3, lenhis becomes 100000 and the width becomes 195.3125 x 3 =
  // 585.9375 ps (586 rounded). Bin numbers are divided by 3 with the remainder dropped, so t0 301
  // gives 100 and tgood_end 299999 gives 99999.
  RunFileData run = MakeRun(2, 300000);
  run.header.t0bin[1] = 301;  // stored bins; read as 301 div 3
  run.header.tgood_end[2] = 299999;
  auto loaded = Read(ReadMdu, dir.write("long.mdu", EncodeMdu(run, {.binWidthCode = 200})));
  const infoblock& info = loaded->info();
  EXPECT_EQ(info.lenhis, 100000u);
  EXPECT_DOUBLE_EQ(loaded->target.BinWidthPs.value(), 585.9375);
  EXPECT_EQ(info.res_pscnds, 586u);
  EXPECT_EQ(info.t0bin[1], 100u);
  EXPECT_EQ(info.tgood_end[2], 99999u);
  for (long h = 1; h <= 2; ++h)
    for (long i : {1L, 2L, 50000L, 100000L}) {
      // Target bin i is the sum of the 1-based stored bins 3(i-1)+1 to 3(i-1)+3. Bin 1 covers 1..3
      // and bin 100000 covers 299998..300000.
      const auto b = static_cast<std::size_t>(3 * (i - 1) + 1);
      EXPECT_EQ(loaded->count(h, i),
                static_cast<std::int32_t>(CountOf(h, b) + CountOf(h, b + 1) + CountOf(h, b + 2)))
          << "h " << h << " bin " << i;
    }
}

// Codes 25, 100, 200 and 800 scale by 0.9765625 ps. Code 50 is not recognised and leaves
// BinWidthPs empty instead of raising an error.
TEST(Mdu, BinWidthCodes) {
  const std::pair<std::int32_t, double> cases[] = {
      {25, 24.4140625}, {100, 97.65625}, {200, 195.3125}, {800, 781.25}};
  ScratchDir dir;
  for (auto [code, width] : cases) {
    auto loaded =
        Read(ReadMdu, dir.write("c.mdu", EncodeMdu(MakeRun(1, 10), {.binWidthCode = code})));
    EXPECT_DOUBLE_EQ(loaded->target.BinWidthPs.value(), width) << code;
  }
  auto unknown = Read(ReadMdu, dir.write("u.mdu", EncodeMdu(MakeRun(1, 10), {.binWidthCode = 50})));
  EXPECT_FALSE(unknown->target.BinWidthPs.has_value());  // the loader keeps the previous bin width
}

TEST(Mdu, DefectiveFilesAreRefused) {
  ScratchDir dir;
  const Bytes good = EncodeMdu(MakeRun(3, 100));
  // Cutting the file to 2000 bytes stops inside the header, and dropping the last 4 bytes loses
  // the last count.
  EXPECT_THROW(Read(ReadMdu, dir.write("a.mdu", Bytes(good.begin(), good.begin() + 2000))),
               InOutError);
  EXPECT_THROW(Read(ReadMdu, dir.write("b.mdu", Bytes(good.begin(), good.end() - 4))), InOutError);

  // 41 slots, all flagged in use: more than 40 histograms (and more descriptors than the
  // header holds) is a range error, not a read beyond the header.
  ByteWriter many;
  // The slot count at offset 188 is raised to 41. Byte 12 of every 60-byte descriptor after offset
  // 504 that still fits inside the header is set to P, flagging it in use.
  many.append(good.data(), good.size());
  many.i32(188, 41);
  for (std::size_t k = 1; 504 + 60 * k + 60 <= kMduHeaderSize; ++k) many.u8(504 + 60 * k + 12, 'P');
  EXPECT_THROW(Read(ReadMdu, dir.write("c.mdu", many.bytes())), RangeError);

  ByteWriter none;
  none.append(good.data(), good.size());
  // Flagging all three descriptors N leaves no histogram in use, which is also a RangeError.
  for (std::size_t k = 1; k <= 3; ++k) none.u8(504 + 60 * k + 12, 'N');
  EXPECT_THROW(Read(ReadMdu, dir.write("d.mdu", none.bytes())), RangeError);

  ByteWriter t4;  // a 16-tag TDC file states a 1,724-byte header: refused, not misread
  t4.append(good.data(), good.size());
  // Only the identifier and the two size words at 500 and 508 change; the reader must refuse the
  // layout they describe with FormatError.
  t4.chars(0, "T4", 2);
  t4.i32(500, 1012);
  t4.i32(508, 200);
  EXPECT_THROW(Read(ReadMdu, dir.write("t4.mdu", t4.bytes())), FormatError);

  RunFileData big = MakeRun(1, 10);
  // A single count of 0x90000000 exceeds 31 bits on its own, with no binning involved.
  big.counts[0][4] = 0x90000000u;
  EXPECT_THROW(Read(ReadMdu, dir.write("e.mdu", EncodeMdu(big))), OverflowError);
  RunFileData sum = MakeRun(1, 131072);  // F = 2: two halves of 2^31 overflow together
  sum.counts[0][0] = sum.counts[0][1] = 0x40000000u;
  EXPECT_THROW(Read(ReadMdu, dir.write("f.mdu", EncodeMdu(sum))), OverflowError);
}

TEST(MduM3, SelfDescribedLayoutMapsTargetBinsToNativeBins) {
  ScratchDir dir;
  RunFileData run = MakeRun(3, 1000, 7387);
  run.histNames = {"Forward", "Backward", "Up"};
  // Header bins are given in 1.25 ns target bins while the data come at 625 ps. A bin t maps to (t
  // + 1) x 2 - 1, so tgood_beg 134 of histogram 1 becomes 269.
  for (long h = 1; h <= 3; ++h) {  // in 1.25 ns bins of the target format
    run.header.t0bin[h] = static_cast<std::uint32_t>(128 + h);
    run.header.tgood_beg[h] = static_cast<std::uint32_t>(133 + h);
    run.header.tgood_end[h] = 500;
  }
  const Bytes bytes =
      EncodeMduM3(run, {.timespan = 11, .targetResolution = 4, .positronTags = {2, 3, 6}});
  ASSERT_TRUE(IsMduM3(ByteView(bytes)));
  auto loaded = Read(ReadMdu, dir.write("m3.mdu", bytes));
  const infoblock& info = loaded->info();
  EXPECT_EQ(info.nrun, 7387u);
  EXPECT_EQ(info.numhis, 3);
  EXPECT_EQ(info.lenhis, 1000u);  // the overflow channel after bin 1000 is dropped
  EXPECT_DOUBLE_EQ(loaded->target.BinWidthPs.value(), 625.0);
  EXPECT_EQ(info.t0bin[1], 259u);  // (129 + 1) x 2 - 1
  EXPECT_EQ(info.tgood_beg[1], 269u);
  // tgood_end 500 would map to 1001, past the histogram, and is expected as lenhis 1000.
  EXPECT_EQ(info.tgood_end[1], 1000u);
  EXPECT_EQ(loaded->target.histNames.value()[3], "Up");
  ExpectCountsEqual(run, loaded->scratch->histos);
  // Slot 1001, where the dropped overflow channel would land, must stay zero.
  EXPECT_EQ(loaded->count(1, 1001), 0);
}

TEST(MduM3, CountsStoredFromALaterBinLeaveTheFirstBinsEmpty) {
  ScratchDir dir;
  const RunFileData run = MakeRun(2, 300);
  // Counts stored from bin 40 on leave the earlier target bins empty; from bin 41 the values match
  // CountOf for the same bin.
  auto loaded = Read(ReadMdu, dir.write("late.mdu", EncodeMduM3(run, {.firstStoredBin = 40})));
  ASSERT_EQ(loaded->info().lenhis, 300u);
  for (long h = 1; h <= 2; ++h) {
    EXPECT_EQ(loaded->count(h, 40), 0);  // native bin 39
    EXPECT_EQ(loaded->count(h, 41), static_cast<std::int32_t>(CountOf(h, 41)));
    EXPECT_EQ(loaded->count(h, 300), static_cast<std::int32_t>(CountOf(h, 300)));
  }
}

TEST(MduM3, WrongSectionSizesAreAFormatError) {
  ScratchDir dir;
  ByteWriter w;
  const Bytes bytes = EncodeMduM3(MakeRun(1, 100));
  w.append(bytes.data(), bytes.size());
  // Offset 500 holds a section size, and 1972 no longer fits M3, so IsMduM3 rejects the bytes and
  // ReadMdu raises FormatError. Cutting 100 bytes from a valid file instead raises InOutError.
  w.i32(500, 1972);  // settings of 32 tags: not the M3 layout
  EXPECT_FALSE(IsMduM3(ByteView(w.bytes())));
  EXPECT_THROW(Read(ReadMdu, dir.write("bad.mdu", w.bytes())), FormatError);
  EXPECT_THROW(Read(ReadMdu, dir.write("cut.mdu", Bytes(bytes.begin(), bytes.end() - 100))),
               InOutError);
}

// The M3 file of a PSI pTA run against the text conversion written by a peer program:
// every bin of every histogram, and the time zeros and good ranges.
TEST(MduM3, RealFileMatchesThePeerConversionBinForBin) {
  const std::string mdu = std::string(PELTA_REAL_DATA) + "/beams/psi_convert_test_mdu_1.mdu";
  const std::string dat =
      std::string(PELTA_REAL_DATA) + "/beams/converted/psi_convert_test_mdu_1.dat";
  if (!std::filesystem::exists(mdu) || !std::filesystem::exists(dat))
    GTEST_SKIP() << "real data absent";
  auto loaded = Read(ReadMdu, mdu);
  const infoblock& info = loaded->info();
  EXPECT_EQ(info.nrun, 7387u);
  ASSERT_EQ(info.numhis, 5);
  ASSERT_EQ(info.lenhis, 16384u);
  EXPECT_DOUBLE_EQ(loaded->target.BinWidthPs.value(), 625.0);
  EXPECT_EQ(Text(info.title), "nano-Mn3O4 ");
  EXPECT_EQ(Text(info.temperature), "39.500K  ");
  EXPECT_EQ(Text(info.field), "0.000G  ");
  EXPECT_EQ(Text(info.start_date), "23-DEC-08 ");
  EXPECT_EQ(Text(info.start_time), "00:20:54");
  EXPECT_EQ(Text(info.stop_time), "01:22:37");
  EXPECT_EQ(Trimmed(info.comment), "nano-Mn3O4 zero field");
  EXPECT_DOUBLE_EQ(loaded->target.headerTemps.value().HeaderTemps[1], 39.50472);
  EXPECT_DOUBLE_EQ(loaded->target.headerTemps.value().HeaderTemps[2], 39.66750);
  EXPECT_DOUBLE_EQ(loaded->target.headerTemps.value().HeaderTemps[3], 0.0);
  EXPECT_DOUBLE_EQ(loaded->target.headerTemps.value().HeaderTempSpreads[2], 0.05904);
  const char* names[] = {"Forward", "Backward", "Up", "Down", "Right"};
  for (long h = 1; h <= 5; ++h) EXPECT_EQ(loaded->target.histNames.value()[h], names[h - 1]);
  EXPECT_EQ(loaded->count(1, 101), 20);  // 0-based bins 100..102 of Forward
  EXPECT_EQ(loaded->count(1, 102), 13);
  EXPECT_EQ(loaded->count(1, 103), 9);

  std::ifstream in(dat);
  std::string line;
  // Three leading lines are skipped. Each of the next five rows holds one value per histogram, and
  // rows 2, 3 and 4 (0-based) are compared below.
  for (int i = 0; i < 3; ++i) std::getline(in, line);
  std::vector<std::vector<long>> meta;  // background start, end, first good, last good, t0
  for (int i = 0; i < 5; ++i) {
    std::getline(in, line);
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream row(line);
    meta.emplace_back(std::istream_iterator<long>(row), std::istream_iterator<long>());
  }
  for (long h = 1; h <= 5; ++h) {
    EXPECT_EQ(info.tgood_beg[h], static_cast<std::uint32_t>(meta[2][h - 1])) << h;
    EXPECT_EQ(info.tgood_end[h], static_cast<std::uint32_t>(meta[3][h - 1])) << h;
    EXPECT_EQ(info.t0bin[h], static_cast<std::uint32_t>(meta[4][h - 1])) << h;
  }
  long bin = 0;
  // Each remaining line is one bin with five comma-separated counts, with columns running from
  // histogram 5 down to histogram 1. Exactly 16384 such lines must follow.
  while (std::getline(in, line)) {
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream row(line);
    long values[5];
    for (long& v : values) row >> v;
    ++bin;
    for (int column = 0; column < 5; ++column)  // column j holds histogram 5 - j
      ASSERT_EQ(loaded->count(5 - column, bin), values[column])
          << "bin " << bin << " column " << column;
  }
  EXPECT_EQ(bin, 16384);
}
