/*
 * Exercises ReadPsiBin on PSI binary run files that EncodePsiBin builds in memory and a ScratchDir
 * writes to disk. The tests check header fields, the bin width and its rounding, the counts, and
 * the exception type raised for each kind of damage. Most tests use the fixture helper Read, which
 * returns an object whose info() and count(h, bin) expose the result. Some tests build a Loaded
 * directly, one of them around a prepared infoblock, to show which fields the reader leaves alone.
 * Histogram slots are 1-based, and slot 0 and slots past lenhis stay zero.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "core/errors.h"
#include "psi_fixtures.h"
#include "readers/psi_bin.h"

using namespace pelta;
using namespace pelta::testing;

TEST(PsiBin, RoundTripKeepsHeaderAndCounts) {
  ScratchDir dir;
  RunFileData run = MakeRun(5, 3000);
  run.BinWidthPs = 390.625;
  // Records of 1,024 values: each histogram is padded to 3 records, which the reader skips.
  const auto path = dir.write("deltat_01234.bin", EncodePsiBin(run, {.recordLength = 1024}));
  // Fields the file header does not carry are seeded with values that must survive the read.
  // rgmode is set true so the read has to overwrite it with the file's false.
  infoblock current;
  current.x0 = 77;
  current.rgmode = true;
  current.t0bin[20] = 999;
  Loaded loaded(current);
  ReadPsiBin(path, {}, loaded.target);

  const infoblock& info = loaded.info();
  EXPECT_EQ(Text(info.struct_), "1N");
  EXPECT_EQ(info.nrun, 1234u);
  EXPECT_EQ(info.numhis, 5);
  EXPECT_EQ(info.lenhis, 3000u);
  EXPECT_EQ(Text(info.title), "Sample Y-1 ");  // ten characters and a blank
  EXPECT_EQ(Text(info.temperature), "4.500K   ");
  EXPECT_EQ(Text(info.field), "150.000G");
  EXPECT_EQ(Text(info.orientation), "H par a   ");
  EXPECT_EQ(Trimmed(info.comment), "Y124 TF150G 4.5K (ab)");
  EXPECT_EQ(Text(info.start_date), "09-MAR-07 ");
  EXPECT_EQ(Text(info.stop_date), "10-MAR-07 ");
  EXPECT_EQ(Text(info.start_time), "14:05:00");
  EXPECT_EQ(Text(info.stop_time), "15:06:07");
  EXPECT_EQ(Text(info.area), "PSI");
  // area holds three characters followed by a zero byte, checked separately from the text.
  EXPECT_EQ(info.area[3], '\0');
  EXPECT_EQ(info.framestotal, 1u);
  EXPECT_FALSE(info.rgmode);
  EXPECT_EQ(info.x0, 77);           // not part of the file header
  EXPECT_EQ(info.t0bin[20], 999u);  // histograms beyond 16 keep their values
  for (long h = 1; h <= 5; ++h) {
    EXPECT_EQ(info.t0bin[h], run.header.t0bin[h]);
    EXPECT_EQ(info.tgood_beg[h], run.header.tgood_beg[h]);
    EXPECT_EQ(info.tgood_end[h], run.header.tgood_end[h]);
  }
  // BinWidthPs comes from the stored float, and res_pscnds is that width rounded to whole
  // picoseconds, so 390.625 gives 391.
  EXPECT_TRUE(loaded.target.BinWidthPs.has_value());
  EXPECT_NEAR(loaded.target.BinWidthPs.value(), 390.625,
              1e-4);  // the stored float is 3.90625006e-4 us
  EXPECT_EQ(info.res_pscnds, 391u);
  EXPECT_TRUE(loaded.target.headerTemps.has_value());
  EXPECT_FLOAT_EQ(loaded.target.headerTemps.value().HeaderTemps[2], 4.6f);
  EXPECT_FLOAT_EQ(loaded.target.headerTemps.value().HeaderTempSpreads[1], 0.01f);
  ExpectCountsEqual(run, loaded.scratch->histos);
  EXPECT_EQ(loaded.count(1, 0), 0);     // slot 0 is never written
  EXPECT_EQ(loaded.count(1, 3001), 0);  // nor the padding after lenhis
}

// Covers both sources of the bin width. A non-negative resolution code gives 78.125 ps x 2^code,
// so code 4 gives 1250 ps; otherwise the float stored at offset 1012 is used.
TEST(PsiBin, BinWidthFromFloatOrResolutionCode) {
  struct Case {
    int code;
    double floatWidthPs;  // written at 1012 unless code >= 0
    double expectedPs;
    std::uint32_t rounded;
  };
  // Each case also fixes the rounding into res_pscnds: 78.125 rounds down to 78 and 976.5625
  // rounds up to 977.
  const Case cases[] = {
      {3, 0, 625.0, 625},  // 2^3 x 78.125
      {0, 0, 78.125, 78},          {4, 0, 1250.0, 1250}, {-1, 976.5625, 976.5625, 977},
      {-1, 390.625, 390.625, 391},  // the float 3.90625e-4 us is slightly above 390.625 ps
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    RunFileData run = MakeRun(1, 10);
    run.BinWidthPs = c.floatWidthPs;
    // Every case reuses one file name, so each iteration overwrites the previous file before
    // reading it.
    const auto path = dir.write("w.bin", EncodePsiBin(run, {.resolutionCode = c.code}));
    auto loaded = Read(ReadPsiBin, path);
    EXPECT_NEAR(loaded->target.BinWidthPs.value(), c.expectedPs, 1e-3) << "code " << c.code;
    EXPECT_EQ(loaded->info().res_pscnds, c.rounded) << "code " << c.code;
  }
}

// The field text loses one leading plus, minus or blank and is left-aligned in its eight
// characters with blanks after it, so " 20.0G" becomes "20.0G" and three blanks.
TEST(PsiBin, FieldDropsALeadingSignOrBlank) {
  const std::pair<const char*, const char*> cases[] = {{"+150.00G", "150.00G "},
                                                       {"-5.000 G", "5.000 G "},
                                                       {" 20.0G", "20.0G   "},
                                                       {"150.000G", "150.000G"}};
  ScratchDir dir;
  for (auto [stored, expected] : cases) {
    RunFileData run = MakeRun(1, 10);
    SetText(run.header.field, stored);
    auto loaded = Read(ReadPsiBin, dir.write("f.bin", EncodePsiBin(run)));
    EXPECT_EQ(Text(loaded->info().field), expected) << stored;
  }
}

// Each kind of damage maps to its own exception. Truncation and a missing file raise InOutError,
// 17 declared histograms raise RangeError, and a count of 2^31 raises OverflowError naming the
// histogram and the 1-based bin.
TEST(PsiBin, DefectiveFilesAreRefusedWithTheRightError) {
  ScratchDir dir;
  const RunFileData run = MakeRun(4, 500);
  const Bytes good = EncodePsiBin(run, {.recordLength = 500});

  // 1000 bytes stop inside the header, so the read fails before any count is taken.
  Bytes shortHeader(good.begin(), good.begin() + 1000);
  EXPECT_THROW(Read(ReadPsiBin, dir.write("a.bin", shortHeader)), InOutError);

  Bytes shortData(good.begin(), good.end() - 4);  // the last count is missing
  EXPECT_THROW(Read(ReadPsiBin, dir.write("b.bin", shortData)), InOutError);

  EXPECT_THROW(Read(ReadPsiBin, dir.file("missing.bin")), InOutError);

  // Seventeen is one more than the 16 histograms that
  // SixteenthHistogramKeepsItsTimeZeroGoodBinsAndCounts reads in full.
  Bytes tooMany = EncodePsiBin(run, {.recordLength = 500, .declaredHistograms = 17});
  EXPECT_THROW(Read(ReadPsiBin, dir.write("c.bin", tooMany)), RangeError);

  RunFileData big = run;
  // counts is 0-based, so index 99 of histogram index 2 is reported as histogram 3, bin 100 in the
  // message.
  big.counts[2][99] = 0x80000000u;  // 2^31 in histogram 3, bin 100
  try {
    Read(ReadPsiBin, dir.write("d.bin", EncodePsiBin(big)));
    ADD_FAILURE() << "no overflow error";
  } catch (const OverflowError& e) {
    EXPECT_STREQ(e.what(), "Count 2147483648 in histogram 3 at bin 100 does not fit into 31 bits");
  }
  // The boundary case: 2^31 - 1 is accepted and arrives unchanged in slot 100 of histogram 3.
  big.counts[2][99] = 0x7FFFFFFFu;  // the largest count that fits
  auto loaded = Read(ReadPsiBin, dir.write("e.bin", EncodePsiBin(big)));
  EXPECT_EQ(loaded->count(3, 100), 0x7FFFFFFF);
}

// Huge, negative, NaN and infinite widths must each raise FormatError with a message containing
// "is no time resolution", rather than being rounded into res_pscnds.
TEST(PsiBin, BinWidthThatIsNoTimeResolutionIsRefused) {
  // Found by fuzzing: a float of 1.7e5 us overflowed the rounded 32-bit header field.
  ScratchDir dir;
  for (const double ps : {1.7e11, -625.0, std::nan(""), HUGE_VAL}) {
    RunFileData run = MakeRun(1, 10);
    run.BinWidthPs = ps;
    try {
      Read(ReadPsiBin, dir.write("w.bin", EncodePsiBin(run)));
      ADD_FAILURE() << ps << " ps accepted";
    } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find("is no time resolution"), std::string::npos) << e.what();
    }
  }
}

TEST(PsiBin, DamagedDateGetsARepairedHeaderCopy) {
  ScratchDir dir;
  RunFileData run = MakeRun(2, 100);
  // The day 00 makes the start date damaged, which is what triggers the repaired copy.
  SetText(run.header.start_date, "00-JAN-98");
  const auto path = dir.write("deltat_00007.bin", EncodePsiBin(run));
  auto loaded = Read(ReadPsiBin, path);
  EXPECT_EQ(Text(loaded->info().start_date), "00-JAN-98 ");  // the run itself is read unchanged
  ExpectCountsEqual(run, loaded->scratch->histos);

  // The repaired copy lies next to the run, at the same path with "_edited" appended.
  const Bytes edited = ReadWholeFile(path + "_edited");
  ASSERT_EQ(edited.size(), kPsiBinHeaderSize);  // only the header is written
  const ByteView v(edited);
  // Bytes 218..235 hold the two dates, which are replaced by a fixed pair. Bytes 948..979 hold
  // eight four-character histogram labels. Everything before byte 218 must match the original.
  EXPECT_EQ(v.chars(218, 18), "01-Feb-1801-Feb-18");
  EXPECT_EQ(v.chars(948, 32), "ForwBackLeftRighUp  Down        ");
  const Bytes original = ReadWholeFile(path);
  EXPECT_EQ(v.chars(0, 218), ByteView(original).chars(0, 218));

  // A run with valid dates must leave no _edited copy behind.
  auto healthy = dir.write("deltat_00008.bin", EncodePsiBin(MakeRun(1, 10)));
  Read(ReadPsiBin, healthy);
  EXPECT_FALSE(std::filesystem::exists(healthy + "_edited"));
}

// Sixteen histograms is the count just below the one refused as a RangeError. The last histogram's
// t0, good-bin range and counts must come through like those of the others.
TEST(PsiBin, SixteenthHistogramKeepsItsTimeZeroGoodBinsAndCounts) {
  ScratchDir dir;
  const RunFileData run = MakeRun(16, 200);  // t0, good bins and counts differ per histogram
  const auto path = dir.write("deltat_00016.bin", EncodePsiBin(run, {}));
  Loaded loaded;
  ReadPsiBin(path, {}, loaded.target);
  ASSERT_EQ(loaded.info().numhis, 16);
  for (long h = 1; h <= 16; ++h) {
    EXPECT_EQ(loaded.info().t0bin[h], run.header.t0bin[h]) << h;
    EXPECT_EQ(loaded.info().tgood_beg[h], run.header.tgood_beg[h]) << h;
    EXPECT_EQ(loaded.info().tgood_end[h], run.header.tgood_end[h]) << h;
  }
  ExpectCountsEqual(run, loaded.scratch->histos);
}

// A run that arrives through a pipe (no size to read at offsets) is read whole instead.
TEST(PsiBin, RunThroughAPipeReadsLikeTheFile) {
  ScratchDir dir;
  const RunFileData run = MakeRun(3, 700);
  const Bytes bytes = EncodePsiBin(run, {});
  const std::string file = dir.write("deltat_00042.bin", bytes);
  const std::string fifo = dir.path() + "/deltat_00043.bin";
  // Opening a FIFO blocks until both ends are open. The writer therefore runs on its own thread
  // and is joined only after ReadPsiBin has returned.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { WriteWholeFile(fifo, bytes); });
  Loaded piped;
  ReadPsiBin(fifo, {}, piped.target);
  writer.join();
  // The same bytes read from an ordinary file serve as the reference for the piped read.
  Loaded plain;
  ReadPsiBin(file, {}, plain.target);
  EXPECT_EQ(piped.info().numhis, 3);
  EXPECT_EQ(piped.info().lenhis, 700u);
  ExpectCountsEqual(run, piped.scratch->histos);
  ExpectCountsEqual(run, plain.scratch->histos);
}
