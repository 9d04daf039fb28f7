#include <gtest/gtest.h>

#include <fstream>

#include "grouping/corrections.h"
#include "grouping/grouping_load_hooks.h"
#include "grouping_fixtures.h"

namespace pelta {
namespace {

using test::TempDir;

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
    runs->CurrentRun.info.nrun = 50;
    gs->block.usefilevalues = 0;
  }
  void SaveDefault(const std::string& folder, float alpha) {
    auto other = std::make_unique<GroupingState>();
    other->block.Alpha = alpha;
    SaveGroupingFile(*other, folder + "default.mgp", runs->CurrentRun.info);
  }
  void Run() {
    AfterLoadContext c{*runs, settings, state, dialogs};
    GroupingLoadHooks hooks(*gs);
    hooks.afterLoad(c);
  }
};

TEST_F(AfterLoad, OffersTheDataFolderGroupingAndTheAnalysisFolder) {
  SaveDefault(data.path(), 1.5f);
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
  state.PrevMuondir = data.path();
  dialogs.yesNoAnswers = {true};
  Run();
  EXPECT_EQ(dialogs.last(), "Switch to default grouping found in analysis directory \r\n\r\n" + anal.path());
  EXPECT_FLOAT_EQ(gs->block.Alpha, 0.8f);
  EXPECT_EQ(state.LastGroupingDir, anal.path());
  dialogs.messages.clear();
  Run();
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(AfterLoad, AutoLoadDeadTimesFromTheCalibrationFolder) {
  state.PrevMuondir = data.path();
  SetDeadTimeMode(*gs, dmAutoLoad);
  Run();
  EXPECT_EQ(dialogs.last(), "No deadtime file found in " + data.path() +
                                "\r\n\r\nDeadtimes must be calibrated or loaded manually ");
  EXPECT_EQ(gs->block.dtmode, dmOff);

  std::filesystem::create_directory(data.path() + "cal");
  SaveTextFile(data.path() + "cal/dt_2024.dat", "2\n 1 0.010\n 2 0.020\n Run 60\n");
  SetDeadTimeMode(*gs, dmAutoLoad);
  dialogs.messages.clear();
  Run();
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(dialogs.messages[0].text, "Deadtime file dt_2024.dat found and loaded from " + data.path() +
                                          "cal/\r\n\r\nThese deadtimes were derived from calibration run 60");
  EXPECT_EQ(dialogs.messages[1].text,
            "These deadtimes were derived from calibration run 60, which is later than the loaded run\r\n"
            "please check whether an earlier deadtime file applies to your data");
  EXPECT_FLOAT_EQ(gs->deadtime[2], 20);
  EXPECT_TRUE(state.DeadTimeLoaded);
}

TEST_F(AfterLoad, BackgroundRunLoadsThroughTheLoader) {
  {
    std::ofstream out(data.path() + "bg042.raw");
    for (int i = 1; i <= 10; ++i) out << i << " 5 7\n";
  }
  settings.RunPrefix = data.path() + "bg";
  settings.ndigits = 3;
  settings.RunExtension = "raw";
  EXPECT_TRUE(LoadBackgroundRun(*gs, settings, state, dialogs, 42));
  ASSERT_NE(gs->bgRun, nullptr);
  EXPECT_EQ(gs->bgRun->CurrentRun.histos.at(2, 10), 7);
  EXPECT_EQ(FileBackgroundCaption(*gs), "BG correction:42");
  // A run that does not exist: the loader reports it, the loaded background stays.
  EXPECT_FALSE(LoadBackgroundRun(*gs, settings, state, dialogs, 43));
  EXPECT_EQ(gs->bgRunNumber, 42);
  EXPECT_EQ(gs->bgRun->CurrentRun.histos.at(2, 10), 7);
}

}  // namespace
}  // namespace pelta
