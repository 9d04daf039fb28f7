/*
 * Exercises ReadMacq, which is given no path: it looks in ReaderOptions::muondir for files named
 * macq plus a letter plus .tmp, copies each one into tempdir and reads one of them. MacqFolders
 * gives every test two fresh scratch folders and writes files through EncodeMacq with a time
 * stamp. MacqRun builds a four-histogram run whose first count is a marker, so a test can tell
 * which file was read.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.h"
#include "psi_fixtures.h"
#include "readers/macq.h"

using namespace pelta;
using namespace pelta::testing;

namespace {

struct MacqFolders {
  ScratchDir muon, temp;
  ReaderOptions options() const {
    ReaderOptions o;
    o.muondir = muon.path();
    // The reader must create this subfolder itself, since the scratch folder holds only its
    // parent.
    o.tempdir = temp.path() + "copies/";  // created by the reader
    o.runNumber = 0;
    return o;
  }
  // The stamp is passed to EncodeMacq apart from the run, so the order of files by stamp does not
  // depend on their letters.
  void write(char letter, const RunFileData& run, std::int64_t stamp) const {
    muon.write(std::string("macq") + letter + ".tmp", EncodeMacq(run, stamp));
  }
};

// Bin width 195 ps, nframes 20 and nreads 3 are set here. tgood_end[2] of 0 must be read as lenhis
// 500, and firstCount goes into bin 0 of histogram 1, which is read back as count(1, 1).
RunFileData MacqRun(std::uint32_t number, std::uint32_t firstCount = 0) {
  RunFileData run = MakeRun(4, 500, number);
  run.BinWidthPs = 195;
  run.header.nframes = 20;
  run.header.nreads = 3;
  run.header.tgood_end[2] = 0;  // 0 stands for the end of the histogram
  run.counts[0][0] = firstCount;
  return run;
}

}  // namespace

// A file replaces the current choice only if its run is the same or later and its stamp is newer.
// In the second case B has a newer stamp but an earlier run, and in the third case B and C are
// later runs with older stamps, so A is kept in both.
TEST(Macq, NewestStampAmongFilesOfTheSameOrALaterRun) {
  struct File {
    char letter;
    std::uint32_t run;
    std::int64_t stamp;
  };
  struct Case {
    std::vector<File> files;
    std::uint32_t expectedMarker;  // 1-based position of the chosen file in `files`
  };
  const Case cases[] = {
      {{{'A', 812, 100}, {'B', 812, 400}, {'C', 812, 300}, {'D', 812, 200}}, 2},
      {{{'A', 812, 100}, {'B', 811, 900}}, 1},  // a newer stamp of an earlier run is passed over
      {{{'A', 811, 100}, {'B', 812, 90}, {'C', 812, 95}}, 1},  // a later run must be newer as well
      {{{'C', 9, 1}, {'D', 9, 2}}, 2},                         // missing files are skipped
  };
  for (const Case& c : cases) {
    MacqFolders f;
    for (std::size_t i = 0; i < c.files.size(); ++i)
      f.write(c.files[i].letter, MacqRun(c.files[i].run, static_cast<std::uint32_t>(i + 1)),
              c.files[i].stamp);
    auto loaded = Read(ReadMacq, "", f.options());
    // The marker i + 1 written into the first count names the file that was read.
    EXPECT_EQ(loaded->count(1, 1), static_cast<std::int32_t>(c.expectedMarker));
    for (const File& file : c.files)  // every file was copied into Tempdir
      EXPECT_TRUE(std::filesystem::exists(f.options().tempdir + "macq" + file.letter + ".tmp"));
  }
}

TEST(Macq, HeaderAndCounts) {
  MacqFolders f;
  RunFileData run = MacqRun(70000);
  f.write('B', run, 42);
  auto loaded = Read(ReadMacq, "", f.options());
  const infoblock& info = loaded->info();
  EXPECT_EQ(info.nrun, 70000u);  // the 32-bit run number; the 16-bit one cannot hold it
  EXPECT_EQ(info.numhis, 4);
  EXPECT_EQ(info.lenhis, 500u);
  EXPECT_EQ(info.res_pscnds, 195u);
  EXPECT_DOUBLE_EQ(loaded->target.BinWidthPs.value(), 195.0);
  // framestotal is nframes times nreads, 20 x 3.
  EXPECT_EQ(info.framestotal, 60u);
  EXPECT_EQ(Text(info.title), "Sample Y-12");
  EXPECT_EQ(Text(info.start_date), "09-MAR-07 ");
  EXPECT_EQ(Text(info.stop_time), "15:06:07");
  EXPECT_EQ(Trimmed(info.comment), "");
  EXPECT_EQ(info.tgood_end[2], 500u);
  EXPECT_EQ(info.tgood_end[1], run.header.tgood_end[1]);
  ExpectCountsEqual(run, loaded->scratch->histos);
  // histTotals is indexed from 1 like the histograms, so entry 3 is the sum of run.counts[2].
  std::int64_t total = 0;
  for (auto c : run.counts[2]) total += c;
  EXPECT_EQ(loaded->target.histTotals[3], total);
}

TEST(Macq, RedGreenRunFillsBothStates) {
  MacqFolders f;
  RunFileData run = MacqRun(5);
  run.header.rgmode = true;
  run.green = run.counts;
  // Green bin 10 (0-based) of each histogram is set to 99999 and must appear in slot 11 of
  // Ghistos, while Rhistos holds the red counts.
  for (auto& hist : run.green) hist[10] = 99999;
  f.write('D', run, 1);
  auto loaded = Read(ReadMacq, "", f.options());
  EXPECT_TRUE(loaded->info().rgmode);
  ExpectCountsEqual(run, loaded->scratch->Rhistos);
  EXPECT_EQ(loaded->scratch->Ghistos.at(4, 11), 99999);
}

// No macq file at all, a file missing its last count and a file cut to 300 bytes must each raise
// InOutError.
TEST(Macq, NoFileOrAShortFileIsAnInputError) {
  MacqFolders f;
  EXPECT_THROW(Read(ReadMacq, "", f.options()), InOutError);
  const Bytes bytes = EncodeMacq(MacqRun(5), 1);
  f.muon.write("macqA.tmp", Bytes(bytes.begin(), bytes.end() - 4));
  EXPECT_THROW(Read(ReadMacq, "", f.options()), InOutError);
  f.muon.write("macqA.tmp", Bytes(bytes.begin(), bytes.begin() + 300));
  EXPECT_THROW(Read(ReadMacq, "", f.options()), InOutError);
}
