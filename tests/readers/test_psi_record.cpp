/*
 * Exercises ReadRecordLayout on three kinds of file, made by EncodeRecordLayout and EncodeKek.
 * These are PSI record-layout headers followed by plain data, the same data split into a chain of
 * VMS records, and KEK files of fixed-size blocks of VAX floats. The file also checks VAX float
 * conversion in both directions, the refusal of other PSI layout identifiers and the guard on
 * resolution codes. RecordRun supplies a three-histogram run of 777 bins, optionally red-green
 * with green counts derived from the red ones.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.h"
#include "psi_fixtures.h"
#include "readers/record_layout.h"

using namespace pelta;
using namespace pelta::testing;

namespace {

// In red-green mode each green count is the red count x 3 + 1, so the two banks differ. nframes
// 100 x nreads 7 gives framestotal 700.
RunFileData RecordRun(bool redGreen = false) {
  RunFileData run = MakeRun(3, 777, 2042);
  run.BinWidthPs = 625;
  run.header.nframes = 100;
  run.header.nreads = 7;
  run.header.rgmode = redGreen;
  SetText(run.header.area, "PSI", '\0');
  if (redGreen) {
    run.green = run.counts;
    for (auto& hist : run.green)
      for (auto& c : hist) c = c * 3 + 1;
  }
  return run;
}

}  // namespace

TEST(RecordLayout, PsiHeaderWithoutRecordWords) {
  ScratchDir dir;
  const RunFileData run = RecordRun();
  infoblock current;
  current.x0 = 55;
  Loaded loaded(current);
  ReadRecordLayout(dir.write("run.dat", EncodeRecordLayout(run)), {}, loaded.target);
  const infoblock& info = loaded.info();
  EXPECT_EQ(info.x0, 55);  // the leading word is not taken over
  EXPECT_EQ(Text(info.struct_), "1N");
  EXPECT_EQ(info.nrun, 2042u);
  EXPECT_EQ(info.lenhis, 777u);
  // lenhis0 must carry the same 777 as lenhis.
  EXPECT_EQ(info.lenhis0, 777);
  EXPECT_EQ(info.t0bin[2], 102u);
  EXPECT_EQ(info.tgood_end[3], 774u);
  EXPECT_EQ(info.framestotal, 700u);
  EXPECT_EQ(Text(info.title), "Sample Y-12");
  EXPECT_DOUBLE_EQ(loaded.target.BinWidthPs.value(), 625.0);
  ExpectCountsEqual(run, loaded.scratch->histos);
}

// Data records of 1,022 bytes end in the middle of a count; red, green and total banks
// follow each other through the chain.
TEST(RecordLayout, VmsRecordChainAcrossSplitCounts) {
  ScratchDir dir;
  const RunFileData run = RecordRun(true);
  // 1022 is not a multiple of 4, so counts straddle record ends; 2 bytes splits every count in
  // half; 8190 gives long records.
  for (int recordBytes : {1022, 2, 8190}) {
    const auto path = dir.write(
        "run.vms", EncodeRecordLayout(run, {.vmsRecords = true, .recordBytes = recordBytes}));
    auto loaded = Read(ReadRecordLayout, path);
    EXPECT_TRUE(loaded->info().rgmode);
    EXPECT_EQ(loaded->info().framestotal, 700u);
    ExpectCountsEqual(run, loaded->scratch->Rhistos);
    RunFileData green = run;
    green.counts = run.green;
    ExpectCountsEqual(green, loaded->scratch->Ghistos);
    // count(3, 777) must equal the red plus green count of the last bin of histogram 3.
    EXPECT_EQ(loaded->count(3, 777),
              static_cast<std::int32_t>(run.counts[2][776] + run.green[2][776]));
  }
}

TEST(RecordLayout, UnfollowableChainsAndShortFiles) {
  ScratchDir dir;
  const Bytes good = EncodeRecordLayout(RecordRun(), {.vmsRecords = true, .recordBytes = 1000});
  const std::size_t second = 1028 + 4 + 1000;  // the second data record's length word
  const std::string vmsMessage = "Unable to decode VMS block structure of PSI file";
  // Each of the lengths 0, 999 and 60000, written into the second length word, must break the
  // chain with exactly the fixed VMS message.
  for (std::uint16_t length : {std::uint16_t{0}, std::uint16_t{999}, std::uint16_t{60000}}) {
    ByteWriter w;
    w.append(good.data(), good.size());
    w.u16(second, length);
    try {
      Read(ReadRecordLayout, dir.write("bad.vms", w.bytes()));
      ADD_FAILURE() << "length " << length << " accepted";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.what(), vmsMessage);
    }
  }
  // A chain that stops at a record boundary before the data are complete.
  EXPECT_THROW(
      Read(ReadRecordLayout, dir.write("cut.vms", Bytes(good.begin(), good.begin() + second))),
      InOutError);
  // A plain file cut by two bytes, or cut to its first 600 bytes, raises InOutError.
  const Bytes plain = EncodeRecordLayout(RecordRun());
  EXPECT_THROW(Read(ReadRecordLayout, dir.write("cut.dat", Bytes(plain.begin(), plain.end() - 2))),
               InOutError);
  EXPECT_THROW(
      Read(ReadRecordLayout, dir.write("hdr.dat", Bytes(plain.begin(), plain.begin() + 600))),
      InOutError);
}

TEST(RecordLayout, OtherPsiLayoutsAreNamedInTheRefusal) {
  ScratchDir dir;
  // The identifier at offset 2 is replaced, and each replacement must be refused with a
  // FormatError whose message names it.
  for (const char* id : {"RB", "RC", "RD"}) {
    ByteWriter w;
    const Bytes plain = EncodeRecordLayout(RecordRun());
    w.append(plain.data(), plain.size());
    w.chars(2, id, 2);
    try {
      Read(ReadRecordLayout, dir.write("x.dat", w.bytes()));
      ADD_FAILURE() << id;
    } catch (const FormatError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Record-layout files of type ") + id +
                                           " cannot be read by this program");
    }
  }
}

TEST(Kek, VaxFloatingPoint) {
  const std::uint8_t one[4] = {0x80, 0x40, 0, 0}, hundred[4] = {0xC8, 0x43, 0, 0},
                     minusOne[4] = {0x80, 0xC0, 0, 0}, zero[4] = {0, 0, 0, 0},
                     reserved[4] = {0, 0x80, 0, 0};
  EXPECT_EQ(VaxFloatToDouble(one), 1.0);
  EXPECT_EQ(VaxFloatToDouble(hundred), 100.0);
  EXPECT_EQ(VaxFloatToDouble(minusOne), -1.0);
  EXPECT_EQ(VaxFloatToDouble(zero), 0.0);
  EXPECT_THROW(VaxFloatToDouble(reserved), FormatError);
  for (double v : {1.0, 3.0, 4999.0, 12345678.0, 0.5}) {
    std::uint8_t bytes[4];
    DoubleToVaxFloat(v, bytes);
    EXPECT_EQ(VaxFloatToDouble(bytes), v);
  }
}

TEST(Kek, BlocksOfVaxFloatsWithGroupingRanges) {
  ScratchDir dir;
  RunFileData run = MakeRun(16, 2000, 815);
  run.header.framestotal = 36000;
  SetText(run.header.title, "Cu KEK");
  const auto path = dir.write("kek815.dat", EncodeKek(run));
  // A KEK file must consist of whole kKekBlockSize blocks.
  EXPECT_EQ(ReadWholeFile(path).size() % kKekBlockSize, 0u);
  ReaderOptions options;
  options.goodOffset = 5;
  // Grouping t0 values 41..56 plus goodOffset 5 give histogram 3 a t0 of 43 and a first good bin
  // of 48. The pion-port option switches the width between 16000 and 20000 ps.
  for (long h = 1; h <= 16; ++h) options.groupingT0[h] = static_cast<std::uint32_t>(40 + h);
  for (bool pionPort : {false, true}) {
    options.kekPionPort = pionPort;
    auto loaded = Read(ReadRecordLayout, path, options);
    const infoblock& info = loaded->info();
    EXPECT_EQ(Text(info.area), "KEK");
    EXPECT_EQ(info.numhis, 16);
    EXPECT_EQ(info.lenhis, 2000u);
    EXPECT_EQ(info.nrun, 815u);
    EXPECT_EQ(info.framestotal, 36000u);
    EXPECT_EQ(Trimmed(info.title), "Cu KEK");
    EXPECT_EQ(Text(info.start_date), "09-MAR-07 ");
    EXPECT_DOUBLE_EQ(loaded->target.BinWidthPs.value(), pionPort ? 20000.0 : 16000.0);
    EXPECT_EQ(info.t0bin[3], 43u);
    EXPECT_EQ(info.tgood_beg[3], 48u);
    EXPECT_EQ(info.tgood_end[3], 2000u);  // the nominal 2,048 is cut to the bins present
    ExpectCountsEqual(run, loaded->scratch->histos);
  }
  const Bytes bytes = ReadWholeFile(path);
  // Dropping ten bytes leaves the last block incomplete, which raises InOutError.
  EXPECT_THROW(Read(ReadRecordLayout, dir.write("cut.dat", Bytes(bytes.begin(), bytes.end() - 10))),
               InOutError);
}

TEST(RecordLayout, ResolutionCodeBeyondTheHeaderFieldIsRefused) {
  // Without a stored bin width the code gives 78.125 ps x 2^(code & 31): code 31 would be
  // 1.7e11 ps, more than the header's 32-bit field holds.
  ScratchDir dir;
  Bytes bytes = EncodeRecordLayout(MakeRun(2, 50));
  for (int i = 0; i < 4; ++i) bytes[14 + i] = 0;  // res_pscnds
  bytes[4] = 31;                                  // kdtres
  bytes[5] = 0;
  EXPECT_THROW(Read(ReadRecordLayout, dir.write("run.dat", bytes)), FormatError);
  // Code 3 gives 78.125 x 2^3 = 625 ps, which fits the field.
  bytes[4] = 3;
  EXPECT_EQ(Read(ReadRecordLayout, dir.write("run.dat", bytes))->info().res_pscnds, 625u);
}
