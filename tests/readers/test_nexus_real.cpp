// The NeXus reader on instrument-written files (skipped when the data folder is absent).
// Expected values are those decoded independently and listed in the data folder's README.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>

#include "core/dialogs.h"
#include "readers/log_series.h"
#include "readers/nexus.h"
#include "readers/nexus_library.h"
#include "readers/reader_process.h"
#include "readers/word_reader.h"

namespace pelta {
namespace {

// The values expected from one real file: its version, run, instrument, spectrum, period and bin
// counts, histogram 1's time zero and good range, and count totals.
struct RealFile {
  const char* path;
  int version;
  std::uint32_t run;
  const char* area;
  int spectra, periods, bins;
  std::uint32_t t0, firstGood, lastGood;
  std::int64_t total;             // all counts of the file
  std::int64_t firstSpectrumSum;  // spectrum 1 of period 1
  std::int32_t bins100[3];        // spectrum 1, file bins 100..102 (0-based)
};

const RealFile kFiles[] = {
    {"musrfit/32482.NXS",
     1,
     32482,
     "MUSR",
     32,
     1,
     1500,
     40,
     49,
     1500,
     10765763,
     301183,
     {1127, 1245, 1202}},
    {"musrfit/30000.NXS",
     1,
     30000,
     "EMU",
     32,
     2,
     1000,
     19,
     26,
     1000,
     6393621,
     134464,
     {511, 494, 519}},
    {"musrfit/37000.NXS",
     1,
     37000,
     "EMU",
     32,
     1,
     2000,
     19,
     26,
     2000,
     16207121,
     670387,
     {2632, 2466, 2657}},
    {"musrfit/71545.NXS", 1, 71545, "EMU", 32, 1, 2000, 19, 26, 2000, 390310, 9382, {31, 37, 33}},
    {"musrfit/MUSR00002100.NXS",
     1,
     2100,
     "MUSR",
     64,
     1,
     2000,
     14,
     20,
     2000,
     7103896,
     97840,
     {352, 399, 359}},
    {"mujpy/EMU00020883.nxs",
     1,
     20883,
     "EMU",
     96,
     1,
     2000,
     15,
     22,
     2000,
     12285177,
     119106,
     {499, 506, 486}},
    // Version 2: time zero from time_zero (us) at the 16 ns bin width.
    {"beams/isis_convert_test_v2_1.nxs_v2",
     2,
     114062,
     "EMU",
     96,
     1,
     2048,
     10,
     24,
     2048,
     8517862,
     98936,
     {365, 372, 344}},
    {"muondatalib/HIFI00180594.nxs",
     2,
     180594,
     "HIFI",
     64,
     1,
     2048,
     2,
     9,
     2048,
     2800434,
     51546,
     {177, 194, 193}},
    {"muondatalib/HIFI00183810.nxs",
     2,
     183810,
     "HIFI",
     64,
     2,
     2048,
     2,
     9,
     2048,
     5033640 + 5026534,
     93899,
     {344, 350, 328}},
    {"musrfit/EMU00005989_v2.nxs",
     2,
     5989,
     "EMU",
     64,
     1,
     2000,
     16,
     23,
     2000,
     20075639,
     549258,
     {1949, 1921, 1952}},
};

// Lets gtest print a parameter as its path instead of the struct's bytes.
void PrintTo(const RealFile& f, std::ostream* os) { *os << f.path; }

class RealNexus : public ::testing::TestWithParam<RealFile> {};

// One test per file in kFiles, skipped when that file is absent.
TEST_P(RealNexus, LoadsWithTheValuesOfTheReadme) {
  const RealFile& f = GetParam();
  const std::string path = std::string(PELTA_REAL_DATA) + "/" + f.path;
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "real data not present";
  auto scratch = std::make_unique<PeltaRun>();
  infoblock current{};
  ReaderTarget target(current, *scratch);
  ReaderOptions options;
  ScriptedDialogs dialogs;
  NexusReaderState state;
  LogSeriesStore logs;
  options.dialogs = &dialogs;
  options.nexusState = &state;
  options.logSeries = &logs;
  options.deadTimeAutoLoad = true;
  ReadNexus(path, options, target);

  const infoblock& h = target.header;
  EXPECT_EQ(target.nexusVersion, f.version);
  EXPECT_EQ(h.nrun, f.run);
  EXPECT_EQ(Text(h.area), f.area);
  EXPECT_EQ(h.res_pscnds, 16000u);
  EXPECT_EQ(h.lenhis, static_cast<std::uint32_t>(f.bins));
  // Files with 64 or 96 spectra are grouped into 32 histograms; 32 spectra stay as they are.
  EXPECT_EQ(h.numhis, std::min(f.spectra, 32));
  EXPECT_EQ(state.NexusSpectra, f.spectra);
  EXPECT_EQ(state.NexusPeriods, f.periods);
  EXPECT_EQ(h.t0bin[1], f.t0);
  EXPECT_EQ(h.tgood_beg[1], f.firstGood);
  EXPECT_EQ(h.tgood_end[1], f.lastGood);
  // The table gives file bins 100..102 counted from 0; CountAt counts bins from 1, hence 101+i.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(state.CountAt(1, 1, 101 + i), f.bins100[i]);
  std::int64_t first = 0;
  for (int b = 1; b <= f.bins; ++b) first += state.CountAt(1, 1, b);
  EXPECT_EQ(first, f.firstSpectrumSum);

  // Every count of the file reaches the histograms ("All" covers every spectrum here).
  std::int64_t total = 0;
  // Counts are summed from whichever store the mode fills: histos for one period, red plus green
  // for two, and every period in period mode.
  for (int h1 = 1; h1 <= h.numhis; ++h1)
    for (int b = 1; b <= f.bins; ++b) {
      if (!h.rgmode) total += scratch->histos.at(h1, b);
      else if (!scratch->PeriodMode)
        total += scratch->Rhistos.at(h1, b) + scratch->Ghistos.at(h1, b);
      else
        for (int p = 1; p <= scratch->periods.switch_states; ++p)
          total += scratch->periods.PeriodHistos.at(p, h1, b);
    }
  EXPECT_EQ(total, f.total);
}

// Turns the path into a test name by replacing each non-alphanumeric character with '_':
// "musrfit/32482.NXS" becomes "musrfit_32482_NXS".
std::string FileTestName(const ::testing::TestParamInfo<RealFile>& info) {
  std::string name = info.param.path;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, RealNexus, ::testing::ValuesIn(kFiles), FileTestName);

// Three reads share one scratch run and one starting header, with no dialogs or reader state
// given.
TEST(RealNexusDetails, HeaderTextsPeriodsAndLogs) {
  const std::string dir = std::string(PELTA_REAL_DATA) + "/";
  if (!std::filesystem::exists(dir + "muondatalib/HIFI00183810.nxs"))
    GTEST_SKIP() << "real data not present";
  auto scratch = std::make_unique<PeltaRun>();
  infoblock current{};
  ReaderOptions options;
  LogSeriesStore logs;
  options.logSeries = &logs;
  {
    ReaderTarget t(current, *scratch);
    ReadNexus(dir + "muondatalib/HIFI00183810.nxs", options, t);
    // Three periods declared, two stored: the dwell period is empty.
    EXPECT_TRUE(t.header.rgmode);
    EXPECT_TRUE(scratch->PeriodMode);
    EXPECT_EQ(scratch->periods.switch_states, 3);
    EXPECT_EQ(scratch->periods.names[3], "dwell");
    EXPECT_EQ(scratch->periods.frames[2], 20484);
    EXPECT_EQ(scratch->periods.PeriodHistos.at(3, 1, 100), 0);
    EXPECT_EQ(t.header.framestotal, 40969u);
    EXPECT_EQ(Text(t.header.temperature), "300.000 K");
    EXPECT_EQ(logs.temperature.value.size(), 204u);
    EXPECT_FALSE(logs.blockNames.empty());
  }
  {
    ReaderTarget t(current, *scratch);
    ReadNexus(dir + "beams/isis_convert_test_v2_1.nxs_v2", options, t);
    EXPECT_EQ(Text(t.header.comment).substr(0, 7), "slits 6");
    EXPECT_EQ(Text(t.header.title), "Quartz     ");
    EXPECT_EQ(Text(t.header.field), "2.00 G  ");
    EXPECT_EQ(Text(t.header.start_date), "2021-06-07");
    EXPECT_EQ(t.header.framestotal, 17752u);
    EXPECT_EQ(t.mapping.value().caption, "Map 96 detectors to 32 histograms");
    EXPECT_EQ(t.mapping.value().items.size(), 7u);  // "All" and the six EMU ring items
  }
  {
    ReaderTarget t(current, *scratch);
    ReadNexus(dir + "musrfit/37000.NXS", options, t);  // upper-case IDF_version, no time_zero
    EXPECT_EQ(Text(t.header.temperature), "12.000 K ");
    EXPECT_EQ(Text(t.header.comment).substr(0, 9), "Slits: 10");
  }
}

}  // namespace
}  // namespace pelta

namespace pelta {

// Damaged copies of a version 1 (HDF4) file: the HDF4 library may crash, free twice or never
// return on them. Read as the loader reads them, each ends as a run or as a refusal, and
// this process goes on. Copy 21 of this sequence makes the library abort.
TEST(RealNexusDamaged, CorruptedHdf4FilesNeverTakeTheProgramDown) {
  // Skipped unless the real data is present.
  const std::string real = std::string(PELTA_REAL_DATA) + "/musrfit/32482.NXS";
  if (!std::filesystem::exists(real)) GTEST_SKIP() << "real data not present";
  const Bytes original = ReadWholeFile(real);
  const std::string copy = ::testing::TempDir() + "damaged32482.nxs";
  NexusLibrary::Default();  // bound here, inherited by every reader process
  // The fixed seed makes the sequence of damaged copies the same on every run.
  std::mt19937 random(32482);
  for (int trial = 0; trial <= 21; ++trial) {
    Bytes damaged = original;
    // Each copy overwrites 16 random bytes, all within the first 8192 bytes, or within the whole
    // file if it is shorter.
    for (int i = 0; i < 16; ++i)
      damaged[random() % std::min<std::size_t>(damaged.size(), 8192)] =
          static_cast<std::uint8_t>(random());
    // Every copy is damaged even when it is skipped, so the generator advances the same way and
    // copies 1 and 21 are always the same bytes.
    if (trial != 1 && trial != 21) continue;
    WriteWholeFile(copy, ByteView(damaged));
    ScriptedDialogs dialogs;
    NexusReaderState state;
    ReaderOptions options;
    options.dialogs = &dialogs;
    options.nexusState = &state;
    auto scratch = std::make_unique<PeltaRun>();
    ReaderTarget target(infoblock{}, *scratch);
    try {
      // The read runs in a child process with a 10-second limit. Reaching the next line means the
      // copy was read.
      ReadInChildProcess(ReadNexus, copy, options, target, std::chrono::seconds(10));
      ADD_FAILURE() << "damaged copy " << trial << " was read";
    } catch (const PeltaError& e) {
      // The refusal message of each copy is recorded as a test property.
      RecordProperty("copy" + std::to_string(trial), e.what());
    }
  }
  std::filesystem::remove(copy);
}

}  // namespace pelta
