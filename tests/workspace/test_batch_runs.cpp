// Batch fitting of the demo runs on a workspace, and "pelta-cli fit-runs" writing the same
// table lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "core/dialogs.h"
#include "core/errors.h"
#include "fitting/fit_log.h"
#include "fitting/fit_model.h"
#include "grouping/grouping_load_hooks.h"
#include "grouping/grouping_model.h"
#include "workspace/batch_runs.h"
#include "tests/support/demo_runs.h"

namespace pelta {
namespace {

namespace fs = std::filesystem;

// The demo runs precess at 1.355 MHz (100 G) with a Gaussian damping that falls with
// temperature; histograms 1 and 2 are the forward and backward counters.
std::vector<std::string> DemoFitLog() {
  FitState s;
  test::DemoModel(s);
  FitLogContext c;
  c.points = 1000;
  return FitLogHeader(s, c);
}

class BatchRunsTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "pelta-batch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    dir = t + "/";
    fs::create_directories(dir + "temp");
    ws = std::make_unique<Workspace>();
    ws->settings.Tempdir = dir + "temp/";
    ws->settings.Analdir = dir;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string dir;
  std::unique_ptr<Workspace> ws;
  CollectingDialogs dialogs;
};

TEST_F(BatchRunsTest, FitsTheDemoRunsAndPeltaCliWritesTheSameLines) {
  const std::string demo = PELTA_DEMO_DIR;
  ApplyFitLogModel(ReadFitLogModel(DemoFitLog()), ws->fit, 2);
  GroupingLoadHooks hooks(ws->grouping);
  BatchSource source{*ws,           dialogs,      hooks,      {},
                     FitSettings{}, "2026-12-13", "02:00:00", test::DemoForwardBackward};
  source.settings.animatedFitting = false;
  source.paths = {{101, demo + "/deltat_demo_00101.bin"},
                  {102, demo + "/deltat_demo_00102.bin"},
                  {103, demo + "/deltat_demo_00103.bin"},
                  {104, dir + "missing_00104.bin"}};
  FitTable table;
  table.FitTableFileName = dir + "scan.dat";
  WorkspaceBatch batch;
  batch.autoSave = true;
  batch.batchLogFile = dir + "scan.bfit";
  // The log is on disk while the batch goes on, not only when it ends.
  std::size_t logLinesSeenAtFirstFit = 0;
  BatchHooks extra;
  extra.tableLine = [&](const std::string&) {
    if (logLinesSeenAtFirstFit == 0)
      logLinesSeenAtFirstFit = ReadTextLines(batch.batchLogFile).size();
  };
  const BatchSummary s = RunWorkspaceBatch(source, table, {101, 104, 102, 103}, batch, extra);
  ASSERT_EQ(s.succeeded, 3) << ::testing::PrintToString(s.log);
  EXPECT_EQ(s.skipped, 1);
  EXPECT_EQ(ReadTableFile(table.FitTableFileName), table.lines);  // saved after the last change
  ASSERT_EQ(table.lines.size(), 5u + 3u + 3u);                    // header, three fits, trailer
  const std::string first = table.lines[5];
  EXPECT_NEAR(ColumnValue(first, 3), 100.0, 1e-9);  // field (G)
  EXPECT_NEAR(ColumnValue(first, 4), 5.0, 0.05);    // temperature (K)
  EXPECT_NEAR(ColumnValue(first, 2), 1.0, 0.2);     // chi-square per degree of freedom
  // Frequency (column 7) near 1.355 MHz; the damping falls from run 101 to 103.
  for (int k = 5; k < 8; ++k)
    EXPECT_NEAR(ColumnValue(table.lines[k], 7), 1.355, 0.02) << table.lines[k];
  EXPECT_GT(ColumnValue(table.lines[5], 11), ColumnValue(table.lines[7], 11));
  for (const char* ext : {".dat", ".tab", ".gle"})
    EXPECT_TRUE(fs::exists(dir + "deltat_demo_00102" + ext)) << ext;
  EXPECT_EQ(ReadTextLines(dir + "scan.bfit"), s.log);
  EXPECT_GT(logLinesSeenAtFirstFit, 2u);
  EXPECT_LT(logLinesSeenAtFirstFit, s.log.size());

  // The same scan from the command line, by run numbers and the demo files' naming.
  WriteTextLines(dir + "model.fit", DemoFitLog());
  const std::string command = std::string(PELTA_CLI) + " fit-runs --from " + dir + "model.fit" +
                              " --runs '101-103' --like " + demo +
                              "/deltat_demo_00101.bin --groups '1 2' --no-default-grouping" +
                              " --table " + dir +
                              "cli.dat > " + dir + "cli.out 2> " + dir + "cli.err";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadTextLines(dir + "cli.err").size();
  std::vector<std::string> expected = table.lines;
  EXPECT_EQ(ReadTableFile(dir + "cli.dat"), expected);
  EXPECT_EQ(ReadTextLines(dir + "cli.out"), expected);

  // Without --like the runs are found as the program finds them: by the data folder and the
  // file naming of the pelta.ini in the working folder.
  fs::create_directories(dir + "work");
  // As the program writes it, the prefix holds the data folder.
  WriteTextLines(dir + "work/pelta.ini", {"Muondir=" + demo, "RunPrefix=" + demo + "/deltat_demo_",
                                          "ndigits=5", "RunExtension=bin"});
  const std::string byIni =
      "cd " + dir + "work && " + std::string(PELTA_CLI) + " fit-runs --from " + dir +
      "model.fit --runs '101-103' --groups '1 2' --no-default-grouping > " + dir + "ini.out 2> " +
      dir + "ini.err";
  ASSERT_EQ(std::system(byIni.c_str()), 0)
      << ::testing::PrintToString(ReadTextLines(dir + "ini.err"));
  EXPECT_EQ(ReadTextLines(dir + "ini.out"), expected);
}

// The batch as a job works in a workspace of its own: the workspace it was made from keeps
// its (empty) run, grouped data and parameters while the three demo runs are fitted; the
// parameters of the last fit come back with the summary, and the progress counts the sets. A
// batch cancelled before it starts fits nothing and still closes its table.
TEST_F(BatchRunsTest, TheBatchJobWorksInAWorkspaceOfItsOwn) {
  test::UseDemoNaming(*ws, std::string(PELTA_DEMO_DIR) + "/");
  test::DemoModel(ws->fit);
  ws->grouping.block.nhist = 6;
  ApplyGroupTableText(ws->grouping, "Group1 :  1\nGroup2 :  2\n");
  ws->grouping.block.forward = 1;
  ws->grouping.block.backward = 2;
  const ParamVector before = ws->fit.ParamValue;
  for (const bool cancel : {false, true}) {
    FitTable table;
    table.FitTableFileName = dir + (cancel ? "cancelled.dat" : "job.dat");
    WorkspaceBatch batch;
    batch.batchLogFile = dir + "job.bfit";
    BatchJobInput input = BatchJobFor(*ws, table, {101, 102, 103}, batch);
    DirectJobContext context;
    std::vector<double> fractions;
    context.onProgress = [&](double f, const std::string&) { fractions.push_back(f); };
    if (cancel) context.cancel();
    const BatchJobResult r = RunBatchJob(std::move(input), context);
    EXPECT_FALSE(ws->loader.RunLoaded);
    EXPECT_EQ(ws->grouping.GroupedData.npts, 0);
    EXPECT_TRUE(ws->fit.ParamValue == before);
    const TableLines lines = ReadTableFile(table.FitTableFileName);
    if (cancel) {
      EXPECT_TRUE(r.summary.cancelled);
      EXPECT_EQ(r.summary.fits, 0);
      EXPECT_EQ(lines.size(), 5u + 3u);  // header and trailer
      continue;
    }
    ASSERT_EQ(r.summary.succeeded, 3) << ::testing::PrintToString(r.summary.log);
    EXPECT_EQ(lines.size(), 5u + 3u + 3u);
    EXPECT_NEAR(r.fit.ParamValue[pidx::OscP(1, 1)], ColumnValue(lines[7], 7), 1e-3);
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.front(), 0.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  }
}

TEST_F(BatchRunsTest, PeltaCliReportsWrongUseAndMissingFiles) {
  const std::string cli = PELTA_CLI;
  const auto run = [&](const std::string& args) {
    const int status =
        std::system((cli + " fit-runs " + args + " > /dev/null 2> " + dir + "err").c_str());
    return WEXITSTATUS(status);
  };
  EXPECT_EQ(run("--help"), 0);
  EXPECT_EQ(run("--frobnicate"), 2);
  EXPECT_EQ(run("--from x.fit"), 2);  // no runs
  EXPECT_EQ(run("--from " + dir + "none.fit --runs 1-3 --like " + dir + "a_0001.bin"), 1);
  EXPECT_EQ(ReadTextLines(dir + "err").front(), "file not found: " + dir + "none.fit");
  WriteTextLines(dir + "model.fit", DemoFitLog());
  EXPECT_EQ(run("--from " + dir + "model.fit --runs 1-3a --like " + dir + "model.fit"),
            2);  // letters refused
  EXPECT_EQ(run("--from " + dir + "model.fit --runs 1-3 --ini " + dir + "none.ini"), 1);
  EXPECT_EQ(ReadTextLines(dir + "err").front(), "file not found: " + dir + "none.ini");
  EXPECT_EQ(run("--from " + dir + "model.fit --ini " + dir + "none.ini"), 2);  // no runs to name

  // A --groups list that is not a forward and a backward group of the run's histograms skips
  // the run, with the reason.
  const std::string demoRun = std::string(PELTA_DEMO_DIR) + "/deltat_demo_00101.bin";
  for (const auto& [groups, reason] :
       {std::pair<const char*, const char*>{"1", "group 2 is not one of the 1 groups"},
        {"1-9 2", "Histograms 1-9 outside 1.."},
        {"1-x 2", "'x' is not a valid number"}}) {
    EXPECT_EQ(run("--from " + dir + "model.fit --groups '" + groups + "' " + demoRun), 1);
    const std::vector<std::string> err = ReadTextLines(dir + "err");
    EXPECT_TRUE(std::any_of(err.begin(), err.end(),
                            [&](const std::string& l) { return l.find(reason) != l.npos; }))
        << groups << ": " << (err.empty() ? "" : err.front());
  }
}

}  // namespace
}  // namespace pelta
