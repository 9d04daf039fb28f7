/*
 * Tests what happens after a run is loaded and what the reader reports back. AfterLoad points the
 * data, analysis and temporary folders at fresh directories and runs GroupingLoadHooks::afterLoad.
 * ScriptedDialogs supplies yes/no answers in order and records each message. ReaderResultTest
 * passes a ReaderTarget to readerResult and checks the mapping choice, the dead times and the
 * options given to the next read. Tests built on RunLoader show the whole loop of load, choice and
 * reload.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "grouping/corrections.h"
#include "grouping/grouping_load_hooks.h"
#include "grouping/run_labels.h"
#include "grouping_fixtures.h"

namespace pelta {
namespace {

using test::TempDir;

// Each folder path ends in a separator, because file names such as "default.mgp" and "cal" are
// appended to it directly.
struct AfterLoad : ::testing::Test {
  TempDir data, anal, temp;
  std::unique_ptr<RunStore> runs = std::make_unique<RunStore>();
  std::unique_ptr<GroupingState> gs = std::make_unique<GroupingState>();
  Settings settings;
  LoaderState state;
  ScriptedDialogs dialogs;

  void SetUp() override {
    settings.Muondir = data.path();
    settings.Analdir = anal.path();
    settings.Tempdir = temp.path();
    runs->CurrentRun.info.numhis = 2;
    runs->CurrentRun.info.lenhis = 100;
    // Run 50 is the number compared against the calibration run in the dead-time test.
    runs->CurrentRun.info.nrun = 50;
    gs->block.usefilevalues = false;
  }
  // Saves a default grouping from a separate GroupingState, so the Alpha found in gs afterwards
  // shows that the saved file was taken.
  void SaveDefault(const std::string& folder, float alpha) {
    auto other = std::make_unique<GroupingState>();
    other->block.Alpha = alpha;
    SaveGroupingFile(*other, folder + "default.mgp", runs->CurrentRun.info);
  }
  // Keeps the context in a member so the reference returned stays valid after the call. Each call
  // replaces the previous context.
  AfterLoadContext& c() {
    context = std::make_unique<AfterLoadContext>(AfterLoadContext{*runs, settings, state, dialogs});
    return *context;
  }
  std::unique_ptr<AfterLoadContext> context;
  // Builds a fresh context and fresh hooks on each call. Only runs, settings, state, dialogs and
  // gs carry over between calls.
  void Run() {
    AfterLoadContext c{*runs, settings, state, dialogs};
    GroupingLoadHooks hooks(*gs);
    hooks.afterLoad(c);
  }
};

TEST_F(AfterLoad, OffersTheDataFolderGroupingAndTheAnalysisFolder) {
  SaveDefault(data.path(), 1.5f);
  // The first answer accepts the grouping and the second accepts the folder switch. Both questions
  // name the data folder.
  dialogs.yesNoAnswers = {true, true};
  Run();
  ASSERT_GE(dialogs.messages.size(), 2u);
  EXPECT_EQ(dialogs.messages[0].text,
            "Switch to default grouping stored in data directory \r\n\r\n" + data.path() + " ?");
  EXPECT_EQ(dialogs.messages[1].text, "Switch analysis directory from \r\n\r\n" + anal.path() +
                                          "\r\n\r\n to \r\n\r\n" + data.path() + " ?");
  EXPECT_FLOAT_EQ(gs->block.Alpha, 1.5f);
  EXPECT_EQ(settings.Analdir, data.path());
}

TEST_F(AfterLoad, OffersTheAnalysisFolderGroupingOncePerFolder) {
  SaveDefault(anal.path(), 0.8f);
  // With the previous data folder equal to the current one, the only question is about the
  // grouping found in the analysis folder.
  state.PrevMuondir = data.path();
  dialogs.yesNoAnswers = {true};
  Run();
  EXPECT_EQ(dialogs.last(),
            "Switch to default grouping found in analysis directory \r\n\r\n" + anal.path());
  EXPECT_FLOAT_EQ(gs->block.Alpha, 0.8f);
  EXPECT_EQ(state.LastGroupingDir, anal.path());
  dialogs.messages.clear();
  // LastGroupingDir now names the analysis folder, so a second load does not offer the same
  // grouping again.
  Run();
  EXPECT_TRUE(dialogs.messages.empty());
}

// A default grouping saved with "Use File values" holds no good range of its own (last
// good bin 0): taken at a load, the run's time zeros and good range must still apply.
TEST_F(AfterLoad, ATakenGroupingWithFileValuesGetsTheRunsGoodRange) {
  auto saved = std::make_unique<GroupingState>();
  saved->block.usefilevalues = true;
  saved->block.lastgood = 0;
  saved->block.grpt0.fill(0);
  SaveGroupingFile(*saved, data.path() + "default.mgp", runs->CurrentRun.info);
  runs->CurrentRun.info.t0bin.fill(7);
  runs->CurrentRun.info.tgood_beg.fill(9);
  runs->CurrentRun.info.tgood_end.fill(90);
  // Takes the grouping and declines the analysis folder switch.
  dialogs.yesNoAnswers = {true, false};
  Run();
  EXPECT_EQ(gs->block.lastgood, 90);
  // The good offset comes from the run: first good bin 9 minus time zero 7 gives 2. Every group's
  // time zero becomes the run's 7.
  EXPECT_EQ(gs->block.goodoffset, 2);
  EXPECT_EQ(gs->histt0[1], 7);
  EXPECT_EQ(gs->block.grpt0[2], 7);
}

// A PSI binary header keeps its counters' labels; they name the forward and backward ones.
TEST(RunLabels, PsiHeaderLabelsPairForwardAgainstBackward) {
  infoblock info;
  info.numhis = 5;
  Bytes bytes = InfoblockToBytes(info);
  // Five 4-character labels copied into the header at byte 950. "Up  " reads back trimmed to "Up".
  const std::string labels = "ForwBackUp  DownRigh";
  std::copy(labels.begin(), labels.end(), bytes.begin() + 950);
  info = InfoblockFromBytes(bytes);
  const HistogramLabels read = RunHistogramLabels(info, nullptr);
  EXPECT_EQ(read[1], "Forw");
  EXPECT_EQ(read[3], "Up");
  EXPECT_EQ(read[5], "Righ");
  // Histogram 6 is beyond numhis 5, so its label is empty.
  EXPECT_EQ(read[6], "");
  const auto pairing = PairingFromLabels(read, 5);
  ASSERT_TRUE(pairing);
  EXPECT_EQ(pairing->forward, std::vector<int>{1});
  EXPECT_EQ(pairing->backward, std::vector<int>{2});
  EXPECT_EQ(pairing->others, (std::vector<int>{3, 4, 5}));
  // Lists the forward histograms, then the backward ones, then the others.
  EXPECT_EQ(LabelGroupsArgument(*pairing), "1 2 3 4 5");

  // The reader's names win; numbered counters pair too; no backward counter, no pairing.
  HistogramLabels names{};
  names[1] = "F1";
  names[2] = "B1";
  names[3] = "F2";
  names[4] = "Bwd 2";
  // The names passed in replace the header's labels. Numbered names pair by kind, so F1 and F2 are
  // forward and B1 and "Bwd 2" are backward.
  const auto numbered = PairingFromLabels(RunHistogramLabels(info, &names), 4);
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->forward, (std::vector<int>{1, 3}));
  EXPECT_EQ(numbered->backward, (std::vector<int>{2, 4}));
  // With no backward label left, PairingFromLabels returns an empty result.
  names[2] = names[4] = "Left";
  EXPECT_FALSE(PairingFromLabels(names, 4));
}

// A run of another instrument and size: the labels' pairing is offered, and the note says
// which grouping the run got.
TEST_F(AfterLoad, ARunOfAnotherInstrumentIsOfferedItsLabelsAndTold) {
  runs->CurrentRun.info.numhis = 6;
  SetText(runs->CurrentRun.info.area, "DEMO");
  HistogramLabels none{};
  state.PrevMuondir = data.path();
  // c() is rebuilt for each call, while gs keeps what the previous call decided about instrument
  // and size.
  DescribeGroupingForRun(*gs, c(), none, "");  // the first run: told, window not forced
  EXPECT_FALSE(gs->announceGrouping);
  EXPECT_NE(gs->groupingNote.find("Default grouping for 6 histograms"), std::string::npos)
      << gs->groupingNote;

  runs->CurrentRun.info.numhis = 5;
  SetText(runs->CurrentRun.info.area, "GPS");
  HistogramLabels labels{};
  const char* gps[] = {"Forw", "Back", "Up", "Down", "Righ"};
  for (int h = 1; h <= 5; ++h) labels[h] = gps[h - 1];
  // One yes accepts the pairing offered by the labels.
  dialogs.yesNoAnswers = {true};
  DescribeGroupingForRun(*gs, c(), labels, "");
  EXPECT_EQ(dialogs.last(),
            "The histograms of this GPS run are labelled Forw, Back, Up, Down, Righ.\r\n\r\n"
            "Group Forw as forward against Back as backward (the others a group each)?");
  EXPECT_EQ(gs->block.ngroups, 5);
  EXPECT_EQ(gs->block.members[2][1], 2);
  EXPECT_EQ(gs->block.grpname[5], "Righ");
  EXPECT_TRUE(gs->announceGrouping);
  EXPECT_EQ(gs->groupingNote,
            "Grouped by the run's labels: 5 groups, Forward (group 1) against Backward "
            "(group 2), alpha 1");

  // The same instrument and size again: nothing asked, nothing said anew.
  dialogs.messages.clear();
  // Cleared by hand, so that false afterwards shows the call did not set it again.
  gs->announceGrouping = false;
  DescribeGroupingForRun(*gs, c(), labels, "");
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_FALSE(gs->announceGrouping);
}

// With AutoLoad and no dead-time file in the data folder, the mode drops to Off and a message says
// so. Once a file exists in the cal folder it is loaded.
TEST_F(AfterLoad, AutoLoadDeadTimesFromTheCalibrationFolder) {
  state.PrevMuondir = data.path();
  SetDeadTimeMode(*gs, DeadTimeMode::AutoLoad);
  Run();
  EXPECT_EQ(dialogs.last(), "No deadtime file found in " + data.path() +
                                "\r\n\r\nDeadtimes must be calibrated or loaded manually ");
  EXPECT_EQ(gs->block.dtmode, DeadTimeMode::Off);

  std::filesystem::create_directory(data.path() + "cal");
  // Two histograms with dead times 0.010 and 0.020, from calibration run 60.
  SaveTextFile(data.path() + "cal/dt_2024.dat", "2\n 1 0.010\n 2 0.020\n Run 60\n");
  // The first Run switched the mode to Off, so AutoLoad is set again.
  SetDeadTimeMode(*gs, DeadTimeMode::AutoLoad);
  dialogs.messages.clear();
  Run();
  // The second message appears because calibration run 60 is later than the loaded run 50.
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(dialogs.messages[0].text,
            "Deadtime file dt_2024.dat found and loaded from " + data.path() +
                "cal/\r\n\r\nThese deadtimes were derived from calibration run 60");
  EXPECT_EQ(
      dialogs.messages[1].text,
      "These deadtimes were derived from calibration run 60, which is later than the loaded run\r\n"
      "please check whether an earlier deadtime file applies to your data");
  // The file's 0.020 is stored as 20, a factor of 1000.
  EXPECT_FLOAT_EQ(gs->deadtime[2], 20);
  EXPECT_TRUE(state.DeadTimeLoaded);
}

TEST_F(AfterLoad, BackgroundRunLoadsThroughTheLoader) {
  {
    std::ofstream out(data.path() + "bg042.raw");
    for (int i = 1; i <= 10; ++i) out << i << " 5 7\n";
  }
  // Prefix plus the number padded to 3 digits plus the extension gives "bg042.raw".
  settings.RunPrefix = data.path() + "bg";
  settings.ndigits = 3;
  settings.RunExtension = "raw";
  // The file has ten lines of three numbers. The test expects histogram 2 at bin 10 to read 7.
  EXPECT_TRUE(LoadBackgroundRun(*gs, settings, state, dialogs, 42));
  ASSERT_NE(gs->bgRun, nullptr);
  EXPECT_EQ(gs->bgRun->CurrentRun.histos.at(2, 10), 7);
  EXPECT_EQ(FileBackgroundCaption(*gs), "BG correction:42");
  // A run that does not exist: the loader reports it, the loaded background stays.
  EXPECT_FALSE(LoadBackgroundRun(*gs, settings, state, dialogs, 43));
  // A failed load keeps the number and the data of the background run that was already loaded.
  EXPECT_EQ(gs->bgRunNumber, 42);
  EXPECT_EQ(gs->bgRun->CurrentRun.histos.at(2, 10), 7);
}

// --- what the reader decided -------------------------------------------------------------

struct ReaderResultTest : ::testing::Test {
  std::unique_ptr<GroupingState> gs = std::make_unique<GroupingState>();
  std::unique_ptr<PeltaRun> scratch = std::make_unique<PeltaRun>();
  infoblock info{};
  // Declared after gs, so *gs already exists when the hooks are built.
  GroupingLoadHooks hooks{*gs};
  // A target with no mapping and no dead times, over a 2-histogram header. Tests add the parts
  // they need.
  ReaderTarget Target() {
    ReaderTarget t(info, *scratch);
    t.header.numhis = 2;
    return t;
  }
};

TEST_F(ReaderResultTest, MappingChoiceIsShownAndHiddenForPlainRuns) {
  ReaderTarget t = Target();
  // Index 2 is chosen here, as the reader would report a choice already made.
  t.mapping = OfferMapping({}, 64, 32, 2, false, "Map 64 detectors to 32 histograms");
  t.mapping->itemIndex = 2;
  hooks.readerResult(t);
  EXPECT_TRUE(gs->mapping.visible);
  EXPECT_EQ(gs->mapping.caption, "Map 64 detectors to 32 histograms");
  EXPECT_EQ(gs->mapping.items, t.mapping->items);
  EXPECT_EQ(gs->mapping.itemIndex, 2);
  // The choice goes back to the reader of the next load.
  ReaderOptions options;
  // The hooks hand the shown items and the chosen index back to the reader of the next load.
  hooks.fillReaderOptions(options);
  EXPECT_EQ(options.mapping.items, t.mapping->items);
  EXPECT_EQ(options.mapping.itemIndex, 2);
  // With the CHRONUS transverse-field option the choice stays disabled.
  gs->tfx8w = true;
  hooks.readerResult(t);
  EXPECT_FALSE(gs->mapping.enabled);
  // A reader that maps nothing (a PSI run) hides the choice.
  hooks.readerResult(Target());
  // With no mapping offered, each histogram is one detector.
  EXPECT_FALSE(gs->mapping.visible);
  EXPECT_EQ(ComputeDetPerHist(*gs, false), 1);
}

TEST_F(ReaderResultTest, FileDeadTimesAreTakenOnlyWithAutoLoad) {
  ReaderTarget t = Target();
  auto& fileDeadTimes = t.deadTimesNs.emplace();
  fileDeadTimes[1] = 12.5;
  fileDeadTimes[2] = 20;
  // Histogram 3 is beyond numhis 2, so its value is never taken.
  fileDeadTimes[3] = 99;  // beyond the run's histograms
  gs->deadtime.fill(5);
  // Under Manual the file's dead times are ignored and the 5s set by hand stay.
  SetDeadTimeMode(*gs, DeadTimeMode::Manual);
  hooks.readerResult(t);
  EXPECT_FLOAT_EQ(gs->deadtime[1], 5);
  SetDeadTimeMode(*gs, DeadTimeMode::AutoLoad);
  hooks.readerResult(t);
  EXPECT_FLOAT_EQ(gs->deadtime[1], 12.5);
  EXPECT_FLOAT_EQ(gs->deadtime[2], 20);
  EXPECT_FLOAT_EQ(gs->deadtime[3], 5);

  // No dead-time file in the folder: the run's own dead times stay in use, nothing is said.
  TempDir data;
  // A fresh, empty data folder, so the afterLoad file search finds nothing.
  auto runs = std::make_unique<RunStore>();
  runs->CurrentRun.info.numhis = 2;
  Settings settings;
  settings.Muondir = data.path();
  LoaderState state;
  ScriptedDialogs dialogs;
  AfterLoadContext c{*runs, settings, state, dialogs};
  // The reader already supplied dead times, so a missing file neither changes the mode nor shows a
  // message.
  hooks.afterLoad(c);
  EXPECT_EQ(gs->block.dtmode, DeadTimeMode::AutoLoad);
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_FLOAT_EQ(gs->deadtime[1], 12.5);
  // A run without dead times of its own: the file search reports and switches off.
  hooks.readerResult(Target());
  hooks.afterLoad(c);
  EXPECT_EQ(gs->block.dtmode, DeadTimeMode::Off);
}

TEST_F(ReaderResultTest, ReaderOptionsCarryExclusionOnlyWhenTickedAndTheReaderState) {
  // "7-5" is a range given high to low, and it still covers 5 to 7.
  gs->excludeText = "3, 7-5";
  gs->excludeEnabled = false;
  RebuildExclusion(*gs);
  ReaderOptions options;
  hooks.fillReaderOptions(options);
  // The flags are indexed by detector number from 1, so index 0 is unused.
  ASSERT_EQ(options.excludedDetectors.size(), static_cast<std::size_t>(kMaxDetectors + 1));
  EXPECT_FALSE(options.excludedDetectors[3]);
  EXPECT_EQ(options.nexusState, nullptr);
  // Ticking the box fills the flags. The nexus state and log series are passed through as the
  // pointers the hooks hold.
  gs->excludeEnabled = true;
  RebuildExclusion(*gs);
  auto nexus = std::make_unique<NexusReaderState>();
  LogSeriesStore logs;
  hooks.nexusState = nexus.get();
  hooks.logSeries = &logs;
  hooks.fillReaderOptions(options);
  EXPECT_TRUE(options.excludedDetectors[3]);
  EXPECT_TRUE(options.excludedDetectors[6]);
  EXPECT_FALSE(options.excludedDetectors[4]);
  EXPECT_EQ(options.nexusState, nexus.get());
  EXPECT_EQ(options.logSeries, &logs);
}

TEST_F(AfterLoad, MappingChoiceReloadsTheRunThroughTheReader) {
  const std::string path = data.path() + "chronus3422.bin";
  // The fixture's count for detector d at bin b is 10000 + 10d + b, which gives the sums below.
  test::WriteChronus(path);
  GroupingLoadHooks hooks(*gs);
  RunLoader loader(*runs, settings, state, dialogs, hooks);
  ASSERT_TRUE(loader.OpenRun(OpenSender::FileDialog, path)) << dialogs.last();
  ASSERT_TRUE(gs->mapping.visible);
  EXPECT_EQ(gs->mapping.caption, "Map 64 detectors to 32 histograms");
  EXPECT_EQ(gs->mapping.chosenItem(), "All");
  // Under "All", 64 detectors go into 32 histograms, so histogram 1 is the sum of detectors 1 and
  // 2.
  EXPECT_EQ(ComputeDetPerHist(*gs, false), 2);
  const PeltaRun& run = runs->CurrentRun;
  EXPECT_EQ(run.histos.at(1, 4), (10000 + 10 + 4) + (10000 + 20 + 4));  // detectors 1 and 2

  // Another item, as the window picks it, then the reload by run number.
  ASSERT_GE(gs->mapping.items.size(), 3u);
  gs->mapping.itemIndex = 2;  // detectors 33..64, one per histogram
  const std::string item = gs->mapping.chosenItem();
  // Reloading by run number reads the file again with the chosen item. The item shown afterwards
  // is the same one.
  ASSERT_TRUE(loader.OpenRun(OpenSender::RunNumber)) << dialogs.last();
  EXPECT_EQ(gs->mapping.chosenItem(), item);
  EXPECT_EQ(run.histos.at(1, 4), 10000 + 330 + 4);
  EXPECT_EQ(ComputeDetPerHist(*gs, false), 1);

  // Excluded detectors are left out of the sums only while the box is ticked.
  gs->mapping.itemIndex = 0;
  gs->excludeText = "2";
  RebuildExclusion(*gs);
  ASSERT_TRUE(loader.OpenRun(OpenSender::RunNumber));
  // The excluded detector 2 is still summed while the box is unticked.
  EXPECT_EQ(run.histos.at(1, 4), (10000 + 10 + 4) + (10000 + 20 + 4));
  gs->excludeEnabled = true;
  RebuildExclusion(*gs);
  ASSERT_TRUE(loader.OpenRun(OpenSender::RunNumber));
  // With the box ticked, histogram 1 holds only detector 1.
  EXPECT_EQ(run.histos.at(1, 4), 10000 + 10 + 4);
}

}  // namespace
}  // namespace pelta
