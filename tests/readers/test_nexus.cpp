// NeXus reader: mapping rules, and files written by the NeXus library in both versions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/dialogs.h"
#include "readers/detector_mapping.h"
#include "readers/log_series.h"
#include "readers/nexus.h"
#include "readers/reader_process.h"
#include "readers/nexus_library.h"
#include "nexus_fixtures.h"

namespace pelta {
namespace {

namespace fs = std::filesystem;
using testing::FixtureCount;

// ---------------------------------------------------------------------------------------
// Mapping of spectra onto histograms

TEST(NexusMapping, SixtyFourSpectraMakeThirtyTwoPairs) {
  // The "All" item on 64 MUSR spectra pairs neighbours, so histogram h takes spectra 2h-1 and 2h:
  // h=1 gives 1,2 and h=32 gives 63,64. A histogram that groups several spectra is named by its
  // own number.
  auto m = NexusSpectrumMapping(64, "MUSR", 0);
  EXPECT_TRUE(m.mapped);
  EXPECT_EQ(m.histograms, 32);
  EXPECT_EQ(m.perHistogram, 2);
  EXPECT_EQ(SpectraOfHistogram(m, 1), (std::vector<int>{1, 2}));
  EXPECT_EQ(SpectraOfHistogram(m, 32), (std::vector<int>{63, 64}));
  EXPECT_EQ(NexusHistogramName(m, 5), "Hist5");
  // Item 2 ("33-64") takes the second block of 32 spectra one by one.
  m = NexusSpectrumMapping(64, "MUSR", 2);
  EXPECT_EQ(SpectraOfHistogram(m, 1), (std::vector<int>{33}));
  // With one spectrum per histogram, the name gives the spectrum number ("Det33"), not the
  // histogram number (1).
  EXPECT_EQ(NexusHistogramName(m, 1), "Det33");
}

// How many spectra go into one histogram depends on the instrument: on EMU 192 spectra go three to
// a histogram, elsewhere six (192/6 = 32). 32 spectra on EMU are left unmapped, and 20 spectra
// give 20 histograms of one spectrum each.
TEST(NexusMapping, OneNinetyTwoSpectraOnEmuAndElsewhere) {
  EXPECT_EQ(NexusSpectrumMapping(192, "EMU", 0).perHistogram, 3);
  EXPECT_EQ(NexusSpectrumMapping(192, "MUSR", 0).perHistogram, 6);
  EXPECT_EQ(NexusSpectrumMapping(32, "EMU", 0).mapped, false);
  EXPECT_EQ(NexusSpectrumMapping(20, "EMU", 0).histograms, 20);
}

// CHRONUS pairs spectra two apart. Histograms 1..16 take odd pairs (h=16 gives 4h-3=61 and
// 4h-1=63), and histograms 17..32 take the even ones (h=17 gives 2 and 4, h=32 gives 62 and 64).
TEST(NexusMapping, ChronusTakesOddSpectraFirstThenEvenOnes) {
  auto m = NexusSpectrumMapping(64, "CHRONUS", 0);
  EXPECT_EQ(SpectraOfHistogram(m, 1), (std::vector<int>{1, 3}));
  EXPECT_EQ(SpectraOfHistogram(m, 16), (std::vector<int>{61, 63}));
  EXPECT_EQ(SpectraOfHistogram(m, 17), (std::vector<int>{2, 4}));
  EXPECT_EQ(SpectraOfHistogram(m, 32), (std::vector<int>{62, 64}));
}

// Each case gives the spectrum count, the EMU item index, one histogram, and the spectra and name
// expected for it. In these cases, one or two spectra are named "Det" with their numbers joined by
// "+", while item 7 on 192 spectra, which groups three, is named by histogram.
TEST(NexusMapping, EmuRings) {
  struct Case {
    int spectra, choice, h;
    std::vector<int> expected;
    std::string name;
  } cases[] = {
      {96, 1, 1, {1}, "Det1"},
      {96, 3, 2, {6}, "Det6"},
      {96, 4, 1, {1, 2}, "Det1+2"},
      {96, 5, 2, {4, 6}, "Det4+6"},
      {96, 6, 32, {95, 96}, "Det95+96"},
      {192, 8, 1, {97}, "Det97"},
      {192, 13, 1, {98, 99}, "Det98+99"},
      {192, 7, 1, {97, 98, 99}, "Hist1"},
  };
  // Streaming the spectrum count and item into the assertion tells which row of the table failed.
  for (const auto& c : cases) {
    auto m = NexusSpectrumMapping(c.spectra, "EMU", c.choice);
    EXPECT_EQ(SpectraOfHistogram(m, c.h), c.expected) << c.spectra << " item " << c.choice;
    EXPECT_EQ(NexusHistogramName(m, c.h), c.name);
  }
}

// A non-EMU list is "All" plus one item per block of histograms. For 64 spectra that is "All",
// "1-32" and "33-64". For 606 spectra it is "All" and 16 blocks of 38, 17 items in all; the last
// block is clipped to 571-606 because 16×38 = 608 exceeds 606.
TEST(NexusMapping, ChoiceItemsAndKeepingThePreviousChoice) {
  EXPECT_EQ(MappingItems(64, 32, 2, false), (std::vector<std::string>{"All", "1-32", "33-64"}));
  auto emu = MappingItems(192, 32, 3, true);
  ASSERT_EQ(emu.size(), 14u);
  EXPECT_EQ(emu[4], "ring 1+2");
  EXPECT_EQ(emu[7], "All *");
  EXPECT_EQ(emu[13], "r2+r3 *");
  auto argus = MappingItems(606, 38, 16, false);
  ASSERT_EQ(argus.size(), 17u);
  EXPECT_EQ(argus.back(), "571-606");

  // OfferMapping carries the previous choice over by its text, not its index. "ring 2" is on both
  // the 96- and the 192-spectrum EMU lists, so it stays chosen.
  DetectorMappingChoice previous;
  previous.items = MappingItems(96, 32, 3, true);
  previous.itemIndex = 2;  // "ring 2"
  auto next = OfferMapping(previous, 192, 32, 3, true, "Map 192 detectors to 32 histograms");
  EXPECT_EQ(next.chosenItem(), "ring 2");
  EXPECT_TRUE(next.visible);
  EXPECT_EQ(next.columns, 3);
  next = OfferMapping(previous, 64, 32, 2, false, "Map 64 detectors to 32 histograms");
  EXPECT_EQ(next.itemIndex, 0);  // "ring 2" is gone: back to "All"
}

// ArgusChronusMapping pairs CHRONUS spectra side by side (1,2), unlike the odd/even rule of
// NexusSpectrumMapping. On ARGUS, 606 detectors give 37 histograms of 16 (592 detectors), and the
// 38th holds the remaining 14, detectors 593..606.
TEST(NexusMapping, ArgusAndChronusBinaryRules) {
  auto chronus = ArgusChronusMapping(64, "CHRONUS", 0);
  EXPECT_EQ(chronus.histograms, 32);
  EXPECT_EQ(DetectorsOfHistogram(chronus, 1), (std::vector<int>{1, 2}));
  chronus = ArgusChronusMapping(64, "CHRONUS", 2);
  EXPECT_EQ(DetectorsOfHistogram(chronus, 1), (std::vector<int>{33}));
  EXPECT_EQ(DetectorsOfHistogram(chronus, 32), (std::vector<int>{64}));
  auto argus = ArgusChronusMapping(606, "ARGUS", 0);
  EXPECT_EQ(argus.histograms, 38);
  EXPECT_EQ(DetectorsOfHistogram(argus, 1).size(), 16u);
  auto last = DetectorsOfHistogram(argus, 38);
  ASSERT_EQ(last.size(), 14u);
  EXPECT_EQ(last.front(), 593);
  EXPECT_EQ(last.back(), 606);
}

// ---------------------------------------------------------------------------------------
// Reading files written by the NeXus library

class NexusFiles : public ::testing::Test {
protected:
  // Each test gets its own folder, named by process id and test name, so concurrent test processes
  // never share files. The options point at the fixture's dialogs, state and log store, so tests
  // can inspect what a read left in them.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pelta_nexus_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    options.dialogs = &dialogs;
    options.nexusState = &state;
    options.logSeries = &logs;
    // The analysis folder is given with a trailing slash.
    options.analdir = dir_.string() + "/";
  }
  // Removes every file a test wrote, including notes written beside a run.
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Builds a fresh target on each call, but counts land in the fixture's scratch run, which lives
  // on from one read to the next within a test. When ReadNexus throws, no target is returned.
  std::unique_ptr<ReaderTarget> read(const std::string& file) {
    auto target = std::make_unique<ReaderTarget>(current, *scratch);
    ReadNexus(file, options, *target);
    return target;
  }
  // Histogram and bin numbers are counted from 1, as everywhere in these tests.
  std::int32_t histo(int h, int b) const { return scratch->histos.at(h, b); }

  fs::path dir_;
  // The header of the run already loaded; a test sets it to a previous result to act as the loader
  // committing a run.
  infoblock current{};
  std::unique_ptr<PeltaRun> scratch = std::make_unique<PeltaRun>();
  ScriptedDialogs dialogs;
  NexusReaderState state;
  LogSeriesStore logs;
  ReaderOptions options;
};

// Reads one three-period file twice, once directly and once through ReadNexusContained. It expects
// identical header bytes, period counts and names, mapping, histogram names, reader state and
// logs.
TEST_F(NexusFiles, ReadInAChildProcessGivesWhatTheReaderGivesInProcess) {
  testing::V2File f;
  f.declaredPeriods = f.storedPeriods = 3;
  f.rank3 = true;
  f.spectra = 64;
  testing::WriteV2(path("three.nxs"), f);
  auto direct = read(path("three.nxs"));
  // Copies are kept because state and logs are cleared before the second read.
  const NexusReaderState directState = state;
  const LogSeriesStore directLogs = logs;
  // Clearing first means the comparisons below pass only if the contained read fills state and
  // logs itself.
  state = {};
  logs = {};
  // A separate run keeps the direct read's counts intact for comparison.
  auto otherScratch = std::make_unique<PeltaRun>();
  ReaderTarget contained(current, *otherScratch);
  ReadNexusContained(path("three.nxs"), options, contained);
  EXPECT_EQ(InfoblockToBytes(contained.header), InfoblockToBytes(direct->header));
  EXPECT_EQ(otherScratch->PeriodMode, scratch->PeriodMode);
  // ASSERT stops at the first differing bin instead of reporting every one.
  for (long p = 1; p <= 3; ++p)
    for (long h = 1; h <= direct->header.numhis; ++h)
      for (long b = 1; b <= static_cast<long>(direct->header.lenhis); ++b)
        ASSERT_EQ(otherScratch->periods.PeriodHistos.at(p, h, b),
                  scratch->periods.PeriodHistos.at(p, h, b));
  EXPECT_EQ(otherScratch->periods.names, scratch->periods.names);
  EXPECT_EQ(contained.mapping.value().caption, direct->mapping.value().caption);
  EXPECT_EQ(contained.histNames, direct->histNames);
  EXPECT_EQ(state.counts, directState.counts);
  EXPECT_EQ(state.area, directState.area);
  EXPECT_EQ(logs.temperature.value, directLogs.temperature.value);
  EXPECT_EQ(logs.blockNames, directLogs.blockNames);
}

// Found by fuzzing: damaged HDF5 files whose instrument name, a text of 3 characters, has a
// dataspace of 365,072,220,161 elements or of 2049. The NeXus library reports a text by the
// length of one string but reads the whole dataspace, into our buffer or, to measure the
// text, into one of its own: gigabytes, a null pointer it goes on to use, or an overrun
// heap. The reader asks HDF5 what the data set holds first, and passes over the name.
TEST_F(NexusFiles, ATextLargerThanTheLibraryReportsIsNotRead) {
  // Both files are expected to load, with the instrument name left empty but the run number and
  // histograms read.
  for (const char* name : {"huge-dataspace.nxs", "several-strings.nxs"}) {
    SCOPED_TRACE(name);
    auto t = read(std::string(PELTA_TEST_DATA) + "/nexus/" + name);
    EXPECT_EQ(t->header.nrun, 4321u);
    EXPECT_EQ(Text(t->header.area), "");
    EXPECT_EQ(t->header.numhis, 4);
  }
}

// Found by fuzzing: counts of 1 x 4 x 3,458,764,513,820,540,944 bins, which the NeXus library
// reports as 1 x 4 x 16 (dimensions cut to int) and HDF5's own element count wraps around on;
// the library's read of them never ended.
TEST_F(NexusFiles, CountsWhoseDataspaceIsLargerThanReportedAreRefused) {
  // The counts are refused with a RangeError instead of being read.
  EXPECT_THROW(read(std::string(PELTA_TEST_DATA) + "/nexus/wrapped-dataspace.nxs"), RangeError);
}

// The NeXus library copies an item's name whole into the caller's buffer, and builds the
// item's path in a buffer of 1024 bytes of its own, aborting beyond it. A valid HDF5 file with
// a group of 2000 characters beside its entry aborted the reader; a damaged HDF4 file (found
// by fuzzing) with a group name of 2045 characters overran the reader's buffer.
TEST_F(NexusFiles, NamesLongerThanTheLibraryTakesDoNotOverrunAnything) {
  // FAIL is reached only if the read returns instead of throwing.
  try {
    read(std::string(PELTA_TEST_DATA) + "/nexus/long-root-name.nxs");
    FAIL();
  } catch (const FormatError& e) {  // named as the user knows it, not by the loader's copy
    EXPECT_EQ(std::string(e.what()), "long-root-name.nxs holds no NeXus entry");
  }
  // The damaged HDF4 file still loads, with its run number intact.
  auto t = read(std::string(PELTA_TEST_DATA) + "/nexus/hdf4-long-name.nxs");
  EXPECT_EQ(t->header.nrun, 2100u);
}

// The loader reads a working copy; neither our messages nor the library's name its folder.
TEST_F(NexusFiles, MessagesNameTheFileAsTheUserKnowsIt) {
  // A text file under a NeXus name is refused. Both the exception and every dialog message must
  // name "run.nxs" and must not contain the test folder's path.
  std::ofstream(path("run.nxs")) << "not a NeXus file";
  try {
    read(path("run.nxs"));
    FAIL();
  } catch (const InOutError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to open run.nxs as a NeXus file");
  }
  ASSERT_FALSE(dialogs.messages.empty());  // the library's own complaint
  for (const auto& m : dialogs.messages) {
    EXPECT_NE(m.text.find("run.nxs"), std::string::npos) << m.text;
    EXPECT_EQ(m.text.find(dir_.string()), std::string::npos) << m.text;
  }
}

// A resolution given in nanoseconds is expected in picoseconds: 16 ns becomes 16000 ps, in both
// the target's bin width and the header.
TEST_F(NexusFiles, ResolutionInNanosecondsIsTurnedIntoPicoseconds) {
  testing::V2File f;
  f.resolutionInNs = true;
  testing::WriteV2(path("ns.nxs"), f);
  auto t = read(path("ns.nxs"));
  EXPECT_EQ(t->BinWidthPs.value(), 16000.0);
  EXPECT_EQ(t->header.res_pscnds, 16000u);
  EXPECT_EQ(t->header.t0bin[1], 10u);  // time_zero 0.16 us at 16 ns
}

// A damaged file can declare a text of gigabytes; the reader passes over any text beyond a
// megabyte as if it were absent instead of spending seconds and gigabytes on it.
TEST_F(NexusFiles, ATextOfMoreThanAMegabyteCountsAsAbsent) {
  // The notes are 1<<20 plus one, that is 1,048,577 characters: one past a megabyte.
  testing::V2File f;
  f.notes = std::string((1 << 20) + 1, 'n');
  testing::WriteV2(path("long.nxs"), f);
  auto t = read(path("long.nxs"));
  EXPECT_EQ(Text(t->header.comment).substr(0, 17),
            "Sample T=10 F=100");  // the title, as without notes
  // Everything else in the file is still read.
  EXPECT_EQ(t->header.nrun, 4321u);
}

// The default version 2 file is an EMU run of 96 spectra. Every dead time is 0.01 µs except the
// second spectrum's 0.03 µs, and auto-loading dead times is switched on.
TEST_F(NexusFiles, VersionTwoEmuHeaderCountsAndMapping) {
  testing::V2File f;
  f.deadTimes.assign(96, 0.01f);
  f.deadTimes[1] = 0.03f;
  testing::WriteV2(path("emu.nxs"), f);
  options.deadTimeAutoLoad = true;
  auto t = read(path("emu.nxs"));
  const infoblock& h = t->header;
  EXPECT_EQ(t->nexusVersion, 2);
  EXPECT_EQ(h.nrun, 4321u);
  EXPECT_EQ(Text(h.comment).substr(0, 8), "slits 6 ");  // notes replace the title
  // The fixed-width header title keeps only the start of the sample name, padded; sampleName keeps
  // it whole.
  EXPECT_EQ(Text(h.title), "A very lon ");
  EXPECT_EQ(t->sampleName, "A very long sample name");
  EXPECT_EQ(Text(h.temperature), "290.000 K");
  EXPECT_EQ(Text(h.field), "2.00 G  ");
  EXPECT_EQ(Text(h.area), "EMU");
  EXPECT_EQ(Text(h.start_date), "2021-06-07");
  EXPECT_EQ(Text(h.start_time), "11:27:27");
  EXPECT_EQ(Text(h.stop_time), "11:34:54");
  EXPECT_EQ(h.framestotal, 17752u);
  EXPECT_EQ(h.res_pscnds, 16000u);
  EXPECT_EQ(t->BinWidthPs.value(), 16000.0);
  // 96 spectra in threes make 32 histograms of 64 bins each.
  EXPECT_EQ(h.numhis, 32);
  EXPECT_EQ(h.lenhis, 64u);
  EXPECT_FALSE(h.rgmode);
  EXPECT_EQ(h.t0bin[1], 10u);  // time_zero 0.16 us at 16 ns
  EXPECT_EQ(h.tgood_beg[32], 24u);
  EXPECT_EQ(h.tgood_end[7], 60u);
  EXPECT_EQ(h.tgood_end[33], 64u);  // unused histograms keep the whole range
  // Dead times in microseconds become nanoseconds; a histogram takes the mean of its three.
  ASSERT_TRUE(t->deadTimesNs.has_value());
  EXPECT_NEAR(t->deadTimesNs.value()[1], (10.0 + 30.0 + 10.0) / 3, 1e-4);
  // The reader state keeps the per-spectrum dead times unaveraged, so the 30 ns entry survives
  // there.
  EXPECT_NEAR(state.deadTimesNs[1], 30.0, 1e-4);
  // "All": histogram h sums spectra 3h-2 .. 3h.
  EXPECT_EQ(histo(2, 7), FixtureCount(1, 4, 7) + FixtureCount(1, 5, 7) + FixtureCount(1, 6, 7));
  EXPECT_EQ(t->mapping.value().caption, "Map 96 detectors to 32 histograms");
  EXPECT_TRUE(t->mapping.value().visible);
  EXPECT_EQ(t->detectorsPerHistogram, 3);
  EXPECT_EQ(t->histNames.value()[1], "Hist1");
  EXPECT_EQ(state.NexusSpectra, 96);
  // Five temperature readings are stored, and the field log is named by its path in the file.
  EXPECT_EQ(logs.temperature.value.size(), 5u);
  EXPECT_EQ(logs.field.name, "selog/Field_Danfysik");
  // A clean read raises no dialog.
  EXPECT_TRUE(dialogs.messages.empty());

  // The same file read with "ring 2" chosen in the Grouping window.
  current = t->header;  // as the loader commits it
  // The mapping just returned is fed back as the previous choice, with item 2, "ring 2", selected.
  options.mapping = t->mapping.value();
  options.mapping.itemIndex = 2;
  t = read(path("emu.nxs"));
  EXPECT_EQ(t->mapping.value().chosenItem(), "ring 2");
  // Under "ring 2", histogram 3 holds spectrum 8 alone, so its counts are that spectrum's and its
  // name is "Det8".
  EXPECT_EQ(histo(3, 5), FixtureCount(1, 8, 5));
  EXPECT_EQ(t->histNames.value()[3], "Det8");
  // The header from the first read names the same instrument, so no change of instrument is
  // reported.
  EXPECT_FALSE(t->instrumentChanged);
}

// Without notes, the title stays as the comment. A negative run number, -77, is read as run 77
// marked as a time slice. The labels, split at ';', name the periods. 32 spectra on EMU stay
// unmapped, so the Grouping window is hidden and histogram 4 is spectrum 4 ("Det4").
TEST_F(NexusFiles, TitleStaysWithoutNotesAndNegativeRunIsATimeSlice) {
  testing::V2File f;
  f.withNotes = false;
  f.runNumber = -77;
  f.spectra = 32;
  f.labels = "slice 3;rest";
  testing::WriteV2(path("slice.nxs"), f);
  auto t = read(path("slice.nxs"));
  EXPECT_EQ(Text(t->header.comment).substr(0, 17), "Sample T=10 F=100");
  EXPECT_EQ(t->header.nrun, 77u);
  EXPECT_TRUE(t->timeSlice);
  EXPECT_EQ(scratch->periods.names[1], "slice 3");
  EXPECT_EQ(t->header.numhis, 32);
  EXPECT_FALSE(t->mapping.value().visible);
  EXPECT_EQ(t->histNames.value()[4], "Det4");
  EXPECT_EQ(histo(4, 9), FixtureCount(1, 4, 9));
}

// Two periods use red/green mode rather than period mode: period 1 goes to Rhistos and period 2 to
// Ghistos.
TEST_F(NexusFiles, TwoPeriodsAreRedAndGreen) {
  testing::V2File f;
  f.declaredPeriods = f.storedPeriods = 2;
  f.spectra = 16;
  testing::WriteV2(path("rg.nxs"), f);
  auto t = read(path("rg.nxs"));
  EXPECT_TRUE(t->header.rgmode);
  EXPECT_FALSE(scratch->PeriodMode);
  EXPECT_EQ(scratch->Rhistos.at(3, 5), FixtureCount(1, 3, 5));
  EXPECT_EQ(scratch->Ghistos.at(3, 5), FixtureCount(2, 3, 5));
}

// Three declared periods switch on period mode even though only two are stored.
TEST_F(NexusFiles, ThreePeriodsWithTheThirdNotStored) {
  testing::V2File f;
  f.declaredPeriods = 3;
  f.storedPeriods = 2;
  f.spectra = 64;
  testing::WriteV2(path("hifi.nxs"), f);
  // Stale counts in the scratch run must not survive in the empty period.
  scratch->periods.PeriodHistos.at(3, 1, 1) = 999;
  auto t = read(path("hifi.nxs"));
  EXPECT_TRUE(t->header.rgmode);
  EXPECT_TRUE(scratch->PeriodMode);
  const perioddata& pd = scratch->periods;
  EXPECT_EQ(pd.switch_states, 3);
  EXPECT_EQ(pd.seqframes[2], 502);
  EXPECT_EQ(pd.frames[3], 3000);
  // Cycles are taken by integer division: 17752/6000 = 2.
  EXPECT_EQ(pd.cycles, 17752 / 6000);
  EXPECT_EQ(pd.mode[3], 2);
  EXPECT_EQ(pd.tag[2], 1);
  EXPECT_EQ(pd.names[3], "dwell");
  // With 64 spectra paired, histogram 1 of period 2 sums spectra 1 and 2 of that period.
  EXPECT_EQ(pd.PeriodHistos.at(2, 1, 4), FixtureCount(2, 1, 4) + FixtureCount(2, 2, 4));
  EXPECT_EQ(pd.PeriodHistos.at(3, 1, 1), 0);
  // NexusPeriods counts stored periods (2), not declared ones, and the unstored period reads as 0.
  EXPECT_EQ(state.NexusPeriods, 2);
  EXPECT_EQ(state.CountAt(3, 5, 5), 0);
}

// A "muonTD" file with rank-2 counts and no period axis maps its 8 spectra one to one. The ixrun
// layout with two periods still gives red/green mode, its frame total and a 16000 ps resolution.
TEST_F(NexusFiles, ConvertedFileWithoutPeriodAxisAndIxrunLayout) {
  testing::V2File f;
  f.definition = "muonTD";
  f.rank3 = false;
  f.spectra = 8;
  testing::WriteV2(path("conv.nxs"), f);
  auto t = read(path("conv.nxs"));
  EXPECT_EQ(t->header.numhis, 8);
  EXPECT_EQ(histo(8, 64), FixtureCount(1, 8, 64));

  testing::V2File ix;
  ix.ixrun = true;
  ix.spectra = 4;
  ix.declaredPeriods = ix.storedPeriods = 2;
  testing::WriteV2(path("ix.nxs"), ix);
  t = read(path("ix.nxs"));
  EXPECT_EQ(t->header.framestotal, 999u);
  EXPECT_TRUE(t->header.rgmode);
  EXPECT_EQ(t->header.res_pscnds, 16000u);
  EXPECT_EQ(scratch->Ghistos.at(4, 2), FixtureCount(2, 4, 2));
}

// A version 1 (HDF4) MUSR file, with a lower-case IDF version name and a floating resolution,
// still gives 16000 ps. Its 64 spectra pair into 32 histograms, so histogram 32 sums spectra 63
// and 64.
TEST_F(NexusFiles, VersionOneHdf4) {
  testing::V1File f;
  f.idfName = "idf_version";
  f.floatResolution = true;
  testing::WriteV1(path("musr.nxs"), f);
  options.deadTimeAutoLoad = true;
  auto t = read(path("musr.nxs"));
  const infoblock& h = t->header;
  EXPECT_EQ(t->nexusVersion, 1);
  EXPECT_EQ(h.nrun, 2100u);
  EXPECT_EQ(Text(h.area), "MUSR");
  EXPECT_EQ(Text(h.title), "Spodumene  ");
  EXPECT_EQ(Text(h.field), "1250.00 ");
  EXPECT_EQ(h.res_pscnds, 16000u);
  EXPECT_EQ(h.framestotal, 26296u);
  EXPECT_EQ(h.nreads, 3);
  EXPECT_EQ(h.t0bin[1], 14u);
  EXPECT_EQ(h.tgood_beg[2], 20u);
  EXPECT_EQ(h.numhis, 32);
  EXPECT_EQ(t->mapping.value().caption, "Map 64 detectors to 32 histograms");
  EXPECT_EQ(histo(32, 50), FixtureCount(1, 63, 50) + FixtureCount(1, 64, 50));
  EXPECT_NEAR(t->deadTimesNs.value()[1], 15.0, 1e-3);  // mean of 10 and 20 ns
  EXPECT_EQ(logs.temperature.value.size(), 2u);
}

// A version 1 EMU file with two switching states and unavailable dead times. The green histograms
// take the file's second block of 32 spectra, so green histogram 1 is spectrum 33.
TEST_F(NexusFiles, VersionOneSwitchingStatesAndUnavailableDeadTimes) {
  testing::V1File f;
  f.instrument = "EMU";
  f.switchingStates = 2;
  f.deadTimesAvailable = 0;
  testing::WriteV1(path("emu.nxs"), f);
  options.deadTimeAutoLoad = true;
  // With no scripted answer queued, the dead-time question is answered No, so none are loaded.
  auto t = read(path("emu.nxs"));
  EXPECT_TRUE(t->header.rgmode);
  EXPECT_EQ(t->header.numhis, 32);
  EXPECT_FALSE(t->mapping.value().visible);
  EXPECT_EQ(scratch->Ghistos.at(1, 3), FixtureCount(1, 33, 3));
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.last().substr(0, 40), "The internal deadtimes in this NEXUS fil");
  EXPECT_FALSE(t->deadTimesNs.has_value());  // answered No
  // Queuing Yes makes the next read load the dead times.
  dialogs.yesNoAnswers.push_back(true);
  t = read(path("emu.nxs"));
  EXPECT_TRUE(t->deadTimesNs.has_value());
}

TEST_F(NexusFiles, VersionOneThreeSwitchingStatesAndExcludedDetectors) {
  testing::V1File f;
  f.switchingStates = 3;
  f.spectra = 96;
  testing::WriteV1(path("three.nxs"), f);
  // Only detector 5 is excluded.
  options.excludedDetectors.assign(1281, false);
  options.excludedDetectors[5] = true;
  auto t = read(path("three.nxs"));
  EXPECT_TRUE(t->header.rgmode);
  EXPECT_TRUE(scratch->PeriodMode);
  EXPECT_EQ(t->header.numhis, 32);
  // Period p holds spectra 32(p-1)+1 .. 32p of the file; detector 5 reads as 0 in each.
  EXPECT_EQ(scratch->periods.PeriodHistos.at(3, 2, 7), FixtureCount(1, 66, 7));
  EXPECT_EQ(scratch->periods.PeriodHistos.at(2, 5, 7), 0);
  // The reader state also holds the excluded detector's counts as 0.
  EXPECT_EQ(state.CountAt(1, 5, 7), 0);
}

// A run with a user note asks whether to open it. On Yes, the note is written beside the run under
// the same base name with ".doc", and openDocument receives that path.
TEST_F(NexusFiles, UserNoteIsOfferedAndWritten) {
  testing::V2File f;
  f.spectra = 2;
  f.withNote = true;
  testing::WriteV2(path("EMU00004321.nxs"), f);
  std::string opened;
  options.openDocument = [&](const std::string& p) { opened = p; };
  dialogs.yesNoAnswers.push_back(true);
  read(path("EMU00004321.nxs"));
  EXPECT_EQ(dialogs.last(),
            "This run contains a user logbook note written at\r\n\r\n2021-06-07 on 11:30:00 by "
            "A. User\r\n\r\nDo you wish to open this note?");
  EXPECT_EQ(opened, path("EMU00004321.doc"));
  std::ifstream in(opened);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "sample rotated by 90 degrees");
}

// Ten readings past kMaxLogReadings give one warning, 262153 truncated to 262143, and the stored
// log is cut to kMaxLogReadings.
TEST_F(NexusFiles, LongTemperatureLogIsTruncated) {
  testing::V2File f;
  f.spectra = 2;
  f.temperatureReadings = kMaxLogReadings + 10;
  testing::WriteV2(path("long.nxs"), f);
  auto t = read(path("long.nxs"));
  ASSERT_EQ(t->warnings.size(), 1u);
  EXPECT_EQ(t->warnings[0], "The number of TLOG readings 262153 has been truncated to 262143");
  EXPECT_EQ(logs.temperature.value.size(), static_cast<std::size_t>(kMaxLogReadings));
}

// A good read sets NexusSpectra to 4. Each bad file below must be refused and leave that value
// unchanged.
TEST_F(NexusFiles, BadInputIsRefusedAndKeepsTheStateOfThePreviousRun) {
  testing::V2File good;
  good.spectra = 4;
  testing::WriteV2(path("good.nxs"), good);
  read(path("good.nxs"));
  ASSERT_EQ(state.NexusSpectra, 4);

  {  // counts missing
    // Each writer lives in its own block, so it is destroyed before the reads below.
    testing::NxWriter w(path("nocounts.nxs"), false);
    w.group("raw_data_1", "NXentry").integer("IDF_version", 2).text("definition", "pulsedTD");
    w.integer("run_number", 5).group("instrument", "NXinstrument").text("name", "EMU");
  }
  {  // counts of the wrong type
    testing::NxWriter w(path("floatcounts.nxs"), false);
    w.group("raw_data_1", "NXentry").integer("IDF_version", 2).text("definition", "pulsedTD");
    w.integer("run_number", 5).group("instrument", "NXinstrument").text("name", "EMU");
    w.group("detector_1", "NXdetector").floats("counts", {1, 2, 3, 4}, {2, 2});
  }
  {  // counts of rank 4
    testing::NxWriter w(path("rank4.nxs"), false);
    w.group("raw_data_1", "NXentry").integer("IDF_version", 2).text("definition", "pulsedTD");
    w.integer("run_number", 5).group("instrument", "NXinstrument").text("name", "EMU");
    w.group("detector_1", "NXdetector").ints("counts", {1, 2, 3, 4}, {1, 1, 2, 2});
    w.integer("resolution", 16000);
  }
  {  // no resolution
    testing::NxWriter w(path("nores.nxs"), false);
    w.group("raw_data_1", "NXentry").integer("IDF_version", 2).text("definition", "pulsedTD");
    w.integer("run_number", 5).group("instrument", "NXinstrument").text("name", "EMU");
    w.group("detector_1", "NXdetector").ints("counts", {1, 2, 3, 4}, {2, 2});
  }
  {  // an HDF5 file that is not a muon NeXus file
    testing::NxWriter w(path("other.nxs"), false);
    w.group("entry", "NXentry").text("definition", "NXtomo");
  }
  {  // nine periods
    testing::V2File f;
    f.spectra = 2;
    f.declaredPeriods = 9;
    testing::WriteV2(path("nine.nxs"), f);
  }
  std::ofstream(path("text.nxs")) << "not an HDF file\n";
  {  // a truncated HDF5 file
    // Half of the good file's bytes remain, cutting the HDF5 file short.
    auto size = fs::file_size(path("good.nxs"));
    fs::copy_file(path("good.nxs"), path("cut.nxs"));
    fs::resize_file(path("cut.nxs"), size / 2);
  }
  struct Case {
    const char* file;
    const char* error;  // start of the message
  } cases[] = {
      {"nocounts.nxs", "Format error raised, with message : Unable to read the counts"},
      {"floatcounts.nxs", "Format error raised, with message : Counts in"},
      {"rank4.nxs", "Format error raised, with message : Counts of rank 4"},
      {"nores.nxs", "Format error raised, with message : The NeXus file gives no time resolution"},
      {"other.nxs",
       "Format error raised, with message : Reading of Nexus V2 definition NXtomo is not yet "
       "implemented"},
      {"nine.nxs", "Range error raised"},
      {"text.nxs", "InOut error raised"},
      {"cut.nxs", "InOut error raised"},
  };
  // If a read does not throw, the message stays empty and the prefix check fails for that file.
  for (const auto& c : cases) {
    std::string message;
    try {
      read(path(c.file));
    } catch (const std::exception& e) {
      message = DescribeError(e);
    }
    EXPECT_EQ(message.substr(0, std::string(c.error).size()), c.error) << c.file << ": " << message;
    EXPECT_EQ(state.NexusSpectra, 4) << c.file;
  }
}

// A file without a run number is refused with a FormatError. The library's complaint comes first,
// as a warning prefixed "Nexus read error: ", and the failure flag is left set.
TEST_F(NexusFiles, LibraryErrorsOnRequiredItemsAreShownAsWarnings) {
  {
    testing::NxWriter w(path("norun.nxs"), false);
    w.group("raw_data_1", "NXentry").integer("IDF_version", 2).text("definition", "pulsedTD");
  }
  EXPECT_THROW(read(path("norun.nxs")), FormatError);
  ASSERT_FALSE(dialogs.messages.empty());
  EXPECT_EQ(dialogs.messages[0].kind, ScriptedDialogs::Message::Warn);
  EXPECT_EQ(dialogs.messages[0].text.substr(0, 18), "Nexus read error: ");
  EXPECT_TRUE(NexusLibrary::Default().lastReadFailed);
  EXPECT_TRUE(NexusLibrary::Default().NexusReportErrors);  // probes restored it
}

// Failed lookups, relative or absolute, must not disturb later ones: after each miss, existing
// items are still found. The entry holds two items, "definition" and "sub".
TEST_F(NexusFiles, ProbesForMissingItemsLeaveTheFileUsable) {
  {
    testing::NxWriter w(path("sparse.nxs"), false);
    w.group("entry", "NXentry").text("definition", "muonTD").group("sub", "NXcollection");
    w.integer("value", 7);
  }
  NexusFile file(NexusLibrary::Default(), path("sparse.nxs"));
  EXPECT_FALSE(file.number("IDF_version"));
  EXPECT_EQ(file.list("").size(), 2u);
  EXPECT_FALSE(file.number("missing/deeper"));
  EXPECT_FALSE(file.groupExists("sub/none"));
  EXPECT_TRUE(file.groupExists("sub", "NXcollection"));
  EXPECT_FALSE(file.number("/entry/nothing"));
  EXPECT_EQ(file.number("/entry/sub/value").value_or(0), 7);
  EXPECT_EQ(file.text("definition").value_or(""), "muonTD");
}

// A library that cannot be loaded is not available. One that loads but lacks the NeXus entry
// points is available but incomplete, and each case gives its own message.
TEST(NexusLibraryBinding, MissingLibraryGivesTheMessage) {
  NexusLibrary missing("libNeXusNotInstalled.so.1");
  EXPECT_FALSE(missing.NexusAvailable());
  EXPECT_EQ(NexusUnavailableMessage(missing),
            "Unable to read Nexus files as the Nexus and HDF dll libraries are not present");
  // A library without the NeXus entry points is incomplete.
  NexusLibrary other("libm.so.6");
  EXPECT_TRUE(other.NexusAvailable());
  EXPECT_FALSE(other.NexusComplete());
  EXPECT_EQ(NexusUnavailableMessage(other), "Unable to import nexus libraries");

  // With the missing library, ReadNexus reports the library message instead of an error about the
  // nonexistent path.
  auto run = std::make_unique<PeltaRun>();
  infoblock current{};
  ReaderTarget target(current, *run);
  ReaderOptions options;
  options.nexusLibrary = &missing;
  try {
    ReadNexus("/nonexistent.nxs", options, target);
    FAIL();
  } catch (const InOutError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Unable to read Nexus files as the Nexus and HDF dll libraries are not present");
  }
  // Binding other libraries leaves the default binding complete.
  EXPECT_TRUE(NexusLibrary::Default().NexusComplete());
}

}  // namespace
}  // namespace pelta
