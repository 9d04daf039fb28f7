// ARGUS, CHRONUS and SLOWMU binary files written by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/bytes.h"
#include "readers/argus_chronus.h"
#include "readers/nexus.h"

namespace pelta {
namespace {

namespace fs = std::filesystem;

// Period, detector and bin can be read off a count, e.g. period 1, detector 5, bin 7 gives 10057;
// b % 10 repeats every 10 bins, which the 20-bin default allows.
std::int32_t DetectorCount(int p, int d, int b) { return p * 10000 + d * 10 + b % 10; }

struct ArgusFile {
  int detectors = 64;
  int bins = 20;
  bool redGreen = false;
  // Bytes cut from the end of the finished file, used to make it shorter than the header and
  // counts need.
  std::size_t cut = 0;  // bytes left off the end
};

// The offsets hold the values the tests expect from the reader: 25000 comes back as res_pscnds,
// 3422 as nrun, 5000 as framestotal, 12, 15 and bins - 1 as t0bin, tgood_beg and tgood_end, and
// offset 304 turns red/green mode on.
Bytes MakeFile(const ArgusFile& f) {
  ByteWriter w(kArgusHeaderBytes);
  w.i32(4, 25000);
  w.i32(8, 3422);
  w.i32(12, f.detectors);
  w.i32(16, f.bins);
  w.i32(20, 5000);
  w.i32(28, 12);
  w.i32(32, 15);
  w.i32(36, f.bins - 1);
  w.i32(304, f.redGreen ? 1 : 0);
  w.chars(312, "Cu sample", 11);
  w.chars(344, "10.0 K", 9);
  w.chars(360, "100 G", 8);
  w.chars(396, "a comment", 62);
  w.chars(460, "Mon Jan 05 12:34:56 2004", 25);
  w.chars(485, "Mon Jan 05 13:00:01 2004", 25);
  std::size_t at = kArgusHeaderBytes;
  // Counts follow the header at four bytes each, period by period, then detector by detector, then
  // bin by bin; a red/green file holds two periods.
  for (int p = 1; p <= (f.redGreen ? 2 : 1); ++p)
    for (int d = 1; d <= f.detectors; ++d)
      for (int b = 1; b <= f.bins; ++b, at += 4) w.i32(at, DetectorCount(p, d, b));
  Bytes bytes = w.bytes();
  bytes.resize(bytes.size() - f.cut);
  return bytes;
}

class ArgusFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run side by side from writing the same
    // file.
    path_ = (fs::temp_directory_path() / ("pelta_argus_" + std::to_string(::getpid()))).string();
  }
  void TearDown() override { fs::remove(path_); }
  // The reader takes its area from the run prefix (chronus, argus or slowmu), and mapping item 0,
  // 1 or 2 picks all, 1-32 or 33-64.
  std::unique_ptr<ReaderTarget> read(const ArgusFile& f, const std::string& prefix, int item = 0) {
    Bytes bytes = MakeFile(f);
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ReaderOptions options;
    options.runPrefix = prefix;
    options.mapping.items = {"All", "1-32", "33-64"};
    options.mapping.itemIndex = item;
    // The target holds the current header and fills the fixture's scratch run, so counts are
    // checked in scratch.
    auto target = std::make_unique<ReaderTarget>(current, *scratch);
    ReadArgusChronus(path_, options, *target);
    return target;
  }
  std::string path_;
  infoblock current{};
  std::unique_ptr<PeltaRun> scratch = std::make_unique<PeltaRun>();
};

// With all detectors chosen, 64 detectors pair up into 32 histograms, so histogram 3 holds the sum
// of detectors 5 and 6.
TEST_F(ArgusFiles, ChronusAllSumsNeighbouringDetectors) {
  auto t = read({}, "/data/chronus");
  const infoblock& h = t->header;
  EXPECT_EQ(Text(h.area), "CHRONUS");
  EXPECT_EQ(h.nrun, 3422u);
  EXPECT_EQ(h.numhis, 32);
  EXPECT_EQ(h.lenhis, 20u);
  EXPECT_EQ(h.res_pscnds, 25000u);
  EXPECT_EQ(h.framestotal, 5000u);
  EXPECT_EQ(h.nreads, 4);
  EXPECT_EQ(h.nframes, 1024);
  EXPECT_EQ(h.t0bin[40], 12u);
  EXPECT_EQ(h.tgood_beg[1], 15u);
  EXPECT_EQ(h.tgood_end[1], 19u);
  EXPECT_EQ(Text(h.title), "Cu sample  ");
  EXPECT_EQ(Text(h.start_date), "Jan 05 04 ");
  EXPECT_EQ(Text(h.start_time), "12:34:56");
  EXPECT_EQ(Text(h.stop_time), "13:00:01");
  EXPECT_EQ(t->mapping.value().caption, "Map 64 detectors to 32 histograms");
  EXPECT_TRUE(t->mapping.value().visible);
  EXPECT_EQ(scratch->histos.at(3, 7), DetectorCount(1, 5, 7) + DetectorCount(1, 6, 7));
}

// Item 2 maps one detector to each histogram: histogram 1 is detector 33 and histogram 32 is
// detector 64.
TEST_F(ArgusFiles, ChronusItemTwoTakesDetectors33To64) {
  auto t = read({}, "/data/chronus", 2);
  EXPECT_EQ(t->mapping.value().chosenItem(), "33-64");
  EXPECT_EQ(scratch->histos.at(1, 4), DetectorCount(1, 33, 4));
  EXPECT_EQ(scratch->histos.at(32, 4), DetectorCount(1, 64, 4));
  EXPECT_EQ(t->histNames.value()[1], "Det33");
}

// The last of the 38 histograms sums detectors 593 to 606, all 14 of them.
TEST_F(ArgusFiles, Argus606DetectorsMakeThirtyEightHistograms) {
  ArgusFile f;
  f.detectors = 606;
  f.bins = 4;
  auto t = read(f, "/data/argus");
  EXPECT_EQ(Text(t->header.area), "ARGUS");
  EXPECT_EQ(t->header.numhis, 38);
  EXPECT_EQ(t->mapping.value().caption, "Map 606 detectors to 38 histograms");
  std::int32_t last = 0;
  for (int d = 593; d <= 606; ++d) last += DetectorCount(1, d, 2);
  EXPECT_EQ(scratch->histos.at(38, 2), last);
}

// With 8 detectors no mapping is shown; period 1 goes to Rhistos and period 2 to Ghistos.
TEST_F(ArgusFiles, RedGreenAndFewDetectors) {
  ArgusFile f;
  f.detectors = 8;
  f.redGreen = true;
  auto t = read(f, "/data/slowmu");
  EXPECT_EQ(Text(t->header.area), "SLOWMU");
  EXPECT_TRUE(t->header.rgmode);
  EXPECT_EQ(t->header.numhis, 8);
  EXPECT_FALSE(t->mapping.value().visible);
  EXPECT_EQ(scratch->Rhistos.at(8, 20), DetectorCount(1, 8, 20));
  EXPECT_EQ(scratch->Ghistos.at(8, 20), DetectorCount(2, 8, 20));
}

TEST_F(ArgusFiles, TruncatedAndOversizedFilesAreRefused) {
  ArgusFile cut;
  cut.cut = 4;
  // Dropping 4 bytes loses the last count, so the read fails as an input/output error.
  EXPECT_THROW(read(cut, "/data/chronus"), InOutError);
  ArgusFile header;
  header.detectors = 1;
  header.bins = 1;
  // With one detector and one bin the file is only 4 bytes past the header, so cutting 400 bytes
  // leaves less than a header.
  header.cut = 400;  // shorter than the header
  EXPECT_THROW(read(header, "/data/chronus"), InOutError);
  ArgusFile many;
  many.detectors = 70000;
  many.bins = 1;
  // 70000 detectors is refused as a range error, not as a short file.
  EXPECT_THROW(read(many, "/data/argus"), RangeError);
}

}  // namespace
}  // namespace pelta
