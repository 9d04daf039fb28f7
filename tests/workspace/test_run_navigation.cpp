// Stepping to neighbouring runs over a real data folder, and what a failed load by file name
// leaves behind: the naming rule against the folder listing, gaps in the numbering, the run in
// progress, and plain messages when there is nothing to step to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "core/dialogs.h"
#include "readers/loader.h"
#include "tests/support/temp_dir.h"
#include "workspace/run_navigation.h"
#include "workspace/run_view.h"

namespace pelta {
namespace {

namespace fs = std::filesystem;

const std::string kDemo = std::string(PELTA_DEMO_DIR) + "/";

class RunNavigationTest : public ::testing::Test {
protected:
  void SetUp() override {
    ws = std::make_unique<Workspace>();
    ws->settings.Tempdir = temp.file("tmp/");
  }

  // A copy of demo run 101 under the name `name` in the test folder.
  std::string Copy(const std::string& name) {
    fs::copy_file(kDemo + "deltat_demo_00101.bin", data + name);
    return data + name;
  }

  bool Open(OpenSender sender, const std::string& chosen = {}) {
    RunLoader loader(ws->runs, ws->settings, ws->loader, dialogs, hooks);
    try {
      return loader.OpenRun(sender, chosen);
    } catch (const NoRunLoadedError&) {
      return false;
    }
  }

  // The step a button makes from the run box `box`; returns the message ("" when it moved).
  std::string Step(std::int32_t box, bool forward, StepSender sender) {
    ws->settings.LastRunLoaded = box;
    StepContext c = StepContextFor(*ws);
    return forward ? NextRun(c, sender) : PrevRun(c, sender);
  }

  test::TempDir temp{"pelta-navigation"};
  const std::string data = [this] {
    fs::create_directories(temp.file("data/"));
    return temp.file("data/");
  }();
  std::unique_ptr<Workspace> ws;
  ScriptedDialogs dialogs;
  LoadHooks hooks;
};

TEST_F(RunNavigationTest, ListsOnlyTheNamesTheNamingRuleBuilds) {
  for (const char* name :
       {"run00007.bin", "run00009.bin", "run123456.bin", "run0008.bin", "run00010.bin.bz2",
        "run00011.mdu", "run00012x.bin", "xrun00013.bin", "run00000.bin", "run-0014.bin"})
    std::ofstream(data + name) << "x";
  fs::create_directories(data + "run00015.bin");  // a folder is no run file
  ParseRunFileName(data + "run00007.bin", ws->settings, ws->loader);
  EXPECT_EQ(ListRunNumbers(ws->settings), (std::vector<std::int32_t>{7, 9, 123456}));
  ws->settings.ZippedFile = true;
  EXPECT_EQ(ListRunNumbers(ws->settings), (std::vector<std::int32_t>{10}));
}

TEST_F(RunNavigationTest, LoadButtonsGoOverGapsToTheNearestRun) {
  Copy("deltat_demo_00101.bin");
  Copy("deltat_demo_00105.bin");
  Copy("deltat_demo_00110.bin");
  ParseRunFileName(data + "deltat_demo_00105.bin", ws->settings, ws->loader);
  struct Case {
    std::int32_t box;
    bool forward;
    StepSender sender;
    std::int32_t expected;
    std::string message;
  };
  const Case cases[] = {
      {105, true, StepSender::Load, 110, ""},
      {105, false, StepSender::Load, 101, ""},
      {102, false, StepSender::CoAdd, 101, ""},  // from a number without a file
      {110, true, StepSender::Load, 110, "No run after 110 in " + data},
      {101, false, StepSender::CoAdd, 101, "No run before 101 in " + data},
      {105, true, StepSender::Step, 106, ""},  // STEP only moves the number
      {105, false, StepSender::Step, 104, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Step(c.box, c.forward, c.sender), c.message) << c.box;
    EXPECT_EQ(ws->settings.LastRunLoaded, c.expected) << c.box;
  }
}

// The demo folder: LOAD >> at its last run says so instead of loading it again; and a pulsed
// run on a local disk does not step into a run in progress that is not there.
TEST_F(RunNavigationTest, NoNextRunIsSaidPlainly) {
  ws->settings.RunPrefix = kDemo + "deltat_demo_";
  ws->settings.RunExtension = "bin";
  ws->settings.LastRunLoaded = 103;
  ASSERT_TRUE(Open(OpenSender::RunNumber)) << dialogs.last();
  EXPECT_EQ(Step(103, true, StepSender::Load), "No run after 103 in " + kDemo);
  EXPECT_EQ(ws->settings.LastRunLoaded, 103);

  Copy("EMU00020883.bin");
  ASSERT_TRUE(Open(OpenSender::FileDialog, data + "EMU00020883.bin")) << dialogs.last();
  ws->loader.PulsedSource = true;  // as after an ISIS run
  EXPECT_EQ(Step(20883, true, StepSender::Load), "No run after 20883 in " + data);
  EXPECT_EQ(Step(20883, false, StepSender::Load), "No run before 20883 in " + data);
  EXPECT_EQ(ws->settings.LastRunLoaded, 20883);
  // With the run in progress there (its run-0 file), LOAD >> follows it.
  Copy("EMU00000000.bin");
  EXPECT_EQ(Step(20883, true, StepSender::Load), "");
  EXPECT_EQ(ws->settings.LastRunLoaded, 0);
}

// Without a folder listing, the rules of the stepping functions alone.
TEST(RunStepping, LiveRunOnlyWhenItCanBeRead) {
  const std::set<std::int32_t> files{100, 101, 102};
  for (const bool reachable : {true, false}) {
    std::int32_t last = 102;
    StepContext c{last, 102, [&files](std::int32_t r) { return files.count(r) > 0; }, true, "MUSR"};
    c.runInProgressReachable = reachable;
    const std::string message = NextRun(c, StepSender::Load);
    EXPECT_EQ(last, reachable ? 0 : 102);
    EXPECT_EQ(message.empty(), reachable);
  }
}

// A file chosen by name is that file: without run digits it is no run in progress, a missing
// one is named in the message, and a failure leaves the naming and the data folder of the run
// still shown.
TEST_F(RunNavigationTest, FailedLoadByNameKeepsTheShownRunsFolder) {
  ws->settings.RunPrefix = kDemo + "deltat_demo_";
  ws->settings.RunExtension = "bin";
  ws->settings.LastRunLoaded = 102;
  ASSERT_TRUE(Open(OpenSender::RunNumber)) << dialogs.last();
  const Settings shown = ws->settings;

  EXPECT_FALSE(Open(OpenSender::FileDialog, data + "nosuchfile.bin"));
  EXPECT_EQ(dialogs.last(), "Unable to find " + data + "nosuchfile.bin");
  std::ofstream(data + "notarun.bin") << "not a run";
  EXPECT_FALSE(Open(OpenSender::FileDialog, data + "notarun.bin"));
  EXPECT_NE(dialogs.last().find("Unable to load data. "), std::string::npos) << dialogs.last();
  EXPECT_EQ(ws->settings.Muondir, kDemo);
  EXPECT_EQ(ws->settings.RunPrefix, shown.RunPrefix);
  EXPECT_EQ(ws->settings.ndigits, shown.ndigits);
  EXPECT_EQ(ws->settings.LastRunLoaded, 102);
  EXPECT_EQ(ws->runs.CurrentRun.info.nrun, 102u);
  // The next step and load still work in the demo folder.
  EXPECT_EQ(Step(102, true, StepSender::Load), "");
  EXPECT_TRUE(Open(OpenSender::RunNumber)) << dialogs.last();
  EXPECT_EQ(ws->runs.CurrentRun.info.nrun, 103u);

  // A named file without run digits is read by its extension.
  const std::string sample = Copy("sample.bin");
  EXPECT_TRUE(Open(OpenSender::FileDialog, sample)) << dialogs.last();
  EXPECT_EQ(ws->settings.Muondir, data);
}

}  // namespace
}  // namespace pelta
