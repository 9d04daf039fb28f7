// PSI binary files written by the instruments, against values decoded independently.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "psi_fixtures.h"
#include "readers/mdu.h"
#include "readers/psi_bin.h"

using namespace pelta;
using namespace pelta::testing;

namespace {

// One instrument file and the values expected from it. Per-histogram t0, good-bin range and count
// sum are kept at position h - 1, alongside the first three data bins of histogram 1 and the
// trimmed header texts.
struct RealPsiBin {
  const char* path;
  std::uint32_t run;
  std::uint16_t numhis;
  std::uint32_t lenhis;
  double binWidthPs;
  std::vector<std::uint32_t> t0, firstGood, lastGood;
  std::vector<std::int64_t> sums;
  std::int32_t bins101to103[3];  // slots 101..103 hold the file's bins 100..102
  const char *title, *temperature, *field, *orientation;
};

// Builds n copies of v, for files whose histograms all share one value.
std::vector<std::uint32_t> Same(std::uint32_t v, std::size_t n) {
  return std::vector<std::uint32_t>(n, v);
}

// Paths are relative to PELTA_REAL_DATA. Bin widths are compared within 1e-3 ps, which lets the
// 16-histogram entry list 3320.3126 ps.
const RealPsiBin kFiles[] = {
    {"musrfit/deltat_pta_gps_3110.bin",
     3110,
     5,
     8192,
     625.0,
     {256, 251, 249, 249, 250},
     {264, 259, 257, 257, 258},
     {8100, 8100, 8192, 8192, 8192},
     {2482848, 6770250, 10047817, 9768739, 1462619},
     {30, 31, 38},
     "Y-1248",
     "4.500K",
     "150.000G",
     "H par a"},
    {"musrfit/deltat_pta_gpd_0423.bin",
     423,
     2,
     8192,
     1250.0,
     {160, 200},
     {165, 205},
     {8192, 8192},
     {3014024, 3223863},
     {74, 75, 74},
     "FeSe",
     "5.000K",
     "100.000G",
     "powder"},
    {"musrfit/deltat_tdc_dolly_1020.bin",
     1020,
     4,
     10240,
     976.5625,
     {162, 161, 162, 161},
     {168, 167, 168, 168},
     Same(10229, 4),
     {1355445, 2531035, 3574111, 3605647},
     {3, 8, 1},
     "BaB6",
     "20.000K",
     "5.000 G",
     "powder"},
    {"mujpy/deltat_tdc_gps_0432.bin",
     432,
     6,
     25600,
     390.625,
     {401, 400, 399, 400, 358, 400},
     {406, 405, 404, 405, 363, 405},
     {25574, 25574, 25574, 25571, 25529, 25574},
     {228818, 279176, 448343, 462540, 248419, 189437},
     {0, 1, 0},
     "Yb-trensal",
     "150.000K",
     "30.000G",
     "powder"},
    {"beams/psi_convert_test_bin_1.bin",
     1,
     5,
     8192,
     1250.0,
     {126, 125, 126, 126, 125},
     {130, 129, 130, 130, 129},
     Same(8000, 5),
     {1438155, 1009426, 2240518, 2096488, 1175235},
     {2, 9, 4},
     "PbO Powder",
     "200K",
     "50G",
     "?"},
    {"beams/psi_convert_test_bin_2.bin",
     210,
     16,
     4096,
     3320.3126,
     Same(162, 16),
     Same(162, 16),
     Same(3917, 16),
     {21918, 21898, 20093, 19624, 16392, 17166, 18321, 17980, 20758, 20754, 18993, 18602, 15637,
      16341, 17415, 17086},
     {0, 0, 0},
     "MCP2, Mirr",
     "298.0 K",
     "49.5 G",
     "n/a"},
};

}  // namespace

TEST(PsiBinReal, InstrumentFilesReadAsDecodedIndependently) {
  // Only the folder is checked; a listed file missing inside it makes the read throw and fails the
  // test rather than skipping it.
  if (!std::filesystem::exists(PELTA_REAL_DATA)) GTEST_SKIP() << "real data absent";
  for (const RealPsiBin& f : kFiles) {
    // SCOPED_TRACE adds the file path to every failure reported during this iteration.
    SCOPED_TRACE(f.path);
    auto loaded = Read(ReadPsiBin, std::string(PELTA_REAL_DATA) + "/" + f.path);
    const infoblock& info = loaded->info();
    EXPECT_EQ(info.nrun, f.run);
    ASSERT_EQ(info.numhis, f.numhis);
    ASSERT_EQ(info.lenhis, f.lenhis);
    EXPECT_NEAR(loaded->target.BinWidthPs.value(), f.binWidthPs, 1e-3);
    EXPECT_EQ(Trimmed(info.title), f.title);
    EXPECT_EQ(Trimmed(info.temperature), f.temperature);
    EXPECT_EQ(Trimmed(info.field), f.field);
    EXPECT_EQ(Trimmed(info.orientation), f.orientation);
    for (long h = 1; h <= f.numhis; ++h) {
      const auto i = static_cast<std::size_t>(h - 1);
      EXPECT_EQ(info.t0bin[h], f.t0[i]) << h;
      EXPECT_EQ(info.tgood_beg[h], f.firstGood[i]) << h;
      EXPECT_EQ(info.tgood_end[h], f.lastGood[i]) << h;
      std::int64_t sum = 0;
      // The sums cover slots 1..lenhis, leaving out slot 0, and are accumulated in 64 bits.
      for (std::int32_t c : loaded->scratch->histos.row(h).subspan(1, f.lenhis)) sum += c;
      EXPECT_EQ(sum, f.sums[i]) << h;
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(loaded->count(1, 101 + i), f.bins101to103[i]);
  }
}

TEST(PsiBinReal, CommentAndTimesOfGps3110) {
  const std::string path = std::string(PELTA_REAL_DATA) + "/musrfit/deltat_pta_gps_3110.bin";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "real data absent";
  auto loaded = Read(ReadPsiBin, path);
  const infoblock& info = loaded->info();
  EXPECT_EQ(Trimmed(info.comment), "Y124 TF150G 4.5K (ab)");
  EXPECT_EQ(Text(info.start_date), "13-OCT-06 ");
  EXPECT_EQ(Text(info.start_time), "20:59:48");
  EXPECT_EQ(Text(info.stop_time), "21:43:42");
  // res_pscnds of 625 agrees with the 625 ps width listed for this file in kFiles.
  EXPECT_EQ(info.res_pscnds, 625u);
}

// The demo runs shipped in examples/demo load with the readers that new users meet first.
TEST(DemoRuns, LoadAsConsecutivePsiRunsAndAnMduRun) {
  // The demo folder is not checked for existence, so missing demo runs fail the test instead of
  // skipping it.
  const std::string demo = std::string(PELTA_DEMO_DIR) + "/";
  for (std::uint32_t run : {101u, 102u, 103u}) {
    char name[32];
    // Run numbers are zero-padded to five digits, so run 101 reads deltat_demo_00101.bin.
    std::snprintf(name, sizeof name, "deltat_demo_%05u.bin", run);
    auto loaded = Read(ReadPsiBin, demo + name);
    EXPECT_EQ(loaded->info().nrun, run);
    EXPECT_EQ(loaded->info().numhis, 6);
    EXPECT_DOUBLE_EQ(loaded->target.BinWidthPs.value(), 625.0);
    EXPECT_EQ(Trimmed(loaded->info().field), "100.000G");
    EXPECT_GT(loaded->count(1, 160), 100);  // after time zero
    EXPECT_LT(loaded->count(1, 100), 20);   // background before it
  }
  auto mdu = Read(ReadMdu, demo + "deltat_demo_00104.mdu");
  EXPECT_EQ(mdu->info().nrun, 104u);
  EXPECT_EQ(mdu->info().numhis, 6);  // the same six counters as the transverse-field runs
  EXPECT_DOUBLE_EQ(mdu->target.BinWidthPs.value(), 781.25);
  EXPECT_EQ(mdu->target.histNames.value()[1], "Forw");
}
