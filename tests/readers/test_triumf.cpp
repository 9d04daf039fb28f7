/*
 * Tests the Triumf run reader, reached through ReadRecordLayout: runs made by MakeRun are encoded
 * with EncodeTriumf, written to a scratch directory and read back into a Loaded. The tests check
 * the header fields, the counts, the histogram names, how the resolution code maps to a bin width,
 * the date format, how the file type is chosen from the extension or the run number, and which
 * error class each kind of damaged file raises.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "psi_fixtures.h"
#include "readers/record_layout.h"
#include "readers/triumf.h"

using namespace pelta;
using namespace pelta::testing;

namespace {

// Sets the file extension and the expected run number; the default run 0 is only used with the
// "tri" extension.
ReaderOptions TriOptions(std::int32_t run = 0, const char* ext = "tri") {
  ReaderOptions o;
  o.fileExt = ext;
  o.runNumber = run;
  return o;
}

RunFileData TriRun(std::size_t numhis = 4, std::uint32_t number = 6515) {
  RunFileData run = MakeRun(numhis, 1200, number);
  SetText(run.header.title, "Cu2IrO3 LF");
  // Four names are given and then cut to numhis, or padded with empty names when numhis is larger,
  // for example to 16.
  run.histNames = {"Back", "Forw", "Right", "Left"};
  run.histNames.resize(numhis, "");
  return run;
}

}  // namespace

TEST(Triumf, ResolutionCodesAndDates) {
  // Codes 16 to 31 double the width at each step: 16 gives 48.828125, 17 gives 97.65625, and 31
  // gives 48.828125·2^15; codes 32 and 500 are returned unchanged as picoseconds.
  EXPECT_DOUBLE_EQ(TriumfBinWidthPs(3), 625.0);
  EXPECT_DOUBLE_EQ(TriumfBinWidthPs(0), 78.125);
  EXPECT_DOUBLE_EQ(TriumfBinWidthPs(16), 48.828125);
  EXPECT_DOUBLE_EQ(TriumfBinWidthPs(17), 97.65625);
  EXPECT_DOUBLE_EQ(TriumfBinWidthPs(31), 48.828125 * 32768);
  EXPECT_DOUBLE_EQ(TriumfBinWidthPs(32), 32.0);
  EXPECT_DOUBLE_EQ(TriumfBinWidthPs(500), 500.0);
  // Dates are written as day-MON-two-digit-year with a trailing space.
  EXPECT_EQ(TriumfDate(2007, 3, 9), "09-MAR-07 ");
  EXPECT_EQ(TriumfDate(1999, 12, 31), "31-DEC-99 ");
  EXPECT_EQ(TriumfDate(2000, 13, 1),
            "01-???"
            "-00 ");  // a damaged month is shown, not indexed
}

TEST(Triumf, HeaderBlocksAndCounts) {
  ScratchDir dir;
  const RunFileData run = TriRun();
  // Code 17 gives a bin width of 97.65625 ps, and the res_pscnds check below rounds this to 98.
  const auto path = dir.write("run6515.tri", EncodeTriumf(run, {.resolutionCode = 17}));
  infoblock current;
  current.rgmode = true;  // left from an earlier two-state run
  Loaded loaded(current);
  ReadRecordLayout(path, TriOptions(), loaded.target);
  const infoblock& info = loaded.info();
  EXPECT_EQ(Text(info.area), "TRIUMF");
  EXPECT_EQ(info.nrun, 6515u);
  EXPECT_EQ(info.nrun16, 6515);
  EXPECT_EQ(info.numhis, 4);
  EXPECT_EQ(info.lenhis, 1200u);
  EXPECT_EQ(info.lenhis0, 1200);
  // The reader clears the two-state flag that was left over from the earlier run.
  EXPECT_FALSE(info.rgmode);
  EXPECT_EQ(info.framestotal, 1u);
  EXPECT_EQ(Text(info.start_date), "09-MAR-07 ");
  EXPECT_EQ(Text(info.start_time), "14:05:00");
  EXPECT_EQ(Text(info.stop_time), "15:05:00");
  EXPECT_EQ(Text(info.title), "Cu2IrO3 LF4");  // the 11th title byte is the temperature's first
  EXPECT_EQ(Text(info.temperature), "4.500K   ");
  EXPECT_EQ(Text(info.field), "150.000G");
  EXPECT_EQ(Trimmed(info.comment), "Y124 TF150G 4.5K (ab)");
  EXPECT_EQ(info.kdtres, 17);
  EXPECT_DOUBLE_EQ(loaded.target.BinWidthPs.value(), 97.65625);
  EXPECT_EQ(info.res_pscnds, 98u);
  for (long h = 1; h <= 4; ++h) {
    EXPECT_EQ(info.t0bin[h], run.header.t0bin[h]);
    EXPECT_EQ(info.tgood_beg[h], run.header.tgood_beg[h]);
    EXPECT_EQ(info.tgood_end[h], run.header.tgood_end[h]);
  }
  // The names read from the file are marked as group names, and index 1 is the first of them.
  EXPECT_TRUE(loaded.target.histNamesAreGroupNames);
  EXPECT_EQ(loaded.target.histNames.value()[1], "Back");
  EXPECT_EQ(loaded.target.histNames.value()[4], "Left");
  ExpectCountsEqual(run, loaded.scratch->histos);
}

// A ".tri" run numbered 1026 with 16 histograms looks like a file with VMS record words
// and like a KEK file; the extension decides.
TEST(Triumf, ExtensionWinsOverLookalikeLeadingBytes) {
  ScratchDir dir;
  const RunFileData run = TriRun(16, 1026);
  auto loaded = Read(ReadRecordLayout, dir.write("r.tri", EncodeTriumf(run)), TriOptions());
  EXPECT_EQ(Text(loaded->info().area), "TRIUMF");
  EXPECT_EQ(loaded->info().numhis, 16);
  ExpectCountsEqual(run, loaded->scratch->histos);
}

// For an extension other than "tri", the file is accepted only when its first word equals
// options.runNumber; run 6516 and run -1 are refused.
TEST(Triumf, OtherExtensionsOnlyWhenTheFirstWordIsTheRunNumber) {
  ScratchDir dir;
  const auto path = dir.write("run6515.dat", EncodeTriumf(TriRun()));
  auto loaded = Read(ReadRecordLayout, path, TriOptions(6515, "dat"));
  EXPECT_EQ(Text(loaded->info().area), "TRIUMF");
  EXPECT_THROW(Read(ReadRecordLayout, path, TriOptions(6516, "dat")), FormatError);
  EXPECT_THROW(Read(ReadRecordLayout, path, TriOptions(-1, "dat")), FormatError);
}

TEST(Triumf, DefectiveFiles) {
  ScratchDir dir;
  const Bytes good = EncodeTriumf(TriRun());
  // The counts of the last histogram end early; its trailer may be missing.
  const std::size_t lastCountsEnd = good.size() - 2 * kTriumfBlockTrailerWords;
  // A missing trailer is tolerated, but cutting 2 more bytes, into the counts, raises InOutError.
  EXPECT_NO_THROW(Read(ReadRecordLayout,
                       dir.write("a.tri", Bytes(good.begin(), good.begin() + lastCountsEnd)),
                       TriOptions()));
  EXPECT_THROW(
      Read(ReadRecordLayout,
           dir.write("b.tri", Bytes(good.begin(), good.begin() + lastCountsEnd - 2)), TriOptions()),
      InOutError);
  // A file that is only 300 bytes long also fails as an input/output error.
  EXPECT_THROW(Read(ReadRecordLayout, dir.write("c.tri", Bytes(good.begin(), good.begin() + 300)),
                    TriOptions()),
               InOutError);
  ByteWriter many;
  many.append(good.data(), good.size());
  // Writes the 16-bit value 41 into the copy of the file; the reader must refuse it with a
  // RangeError rather than an InOutError.
  many.u16(2, 41);
  EXPECT_THROW(Read(ReadRecordLayout, dir.write("d.tri", many.bytes()), TriOptions()), RangeError);
}
