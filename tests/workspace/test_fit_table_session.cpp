// The fit table as the windows change it, without a window: lines appended and saved (Save
// As asked when there is no file), the three questions about a file another program wrote,
// and the plot's point under the cursor as a table line.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/dialogs.h"
#include "workspace/fit_table_session.h"
#include "workspace/workspace.h"

namespace pelta {
namespace {

namespace fs = std::filesystem;

class FitTableSession : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) /
              ("fit_table_session_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "elsewhere");
    ws_.settings.Analdir = folder() + "/";
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string folder() const { return folder_.string(); }
  // A table saved under name whose file is then rewritten by "another program".
  void tableChangedOnDisk(const std::string& name) {
    FitTable& t = ws_.fitTable;
    t.lines = {"1 2"};
    SaveFitTableAs(t, folder() + "/" + name);
    WriteTableFileAtomically(t.FitTableFileName, {"7 8", "9 10"});
    fs::last_write_time(t.FitTableFileName, t.FitTableStamp + std::chrono::seconds(5));
    ASSERT_TRUE(ChangedOnDisk(t));
  }

  fs::path folder_;
  Workspace ws_;
  ScriptedDialogs dialogs_;
};

TEST_F(FitTableSession, AppendedLinesAreSortedAndSavedAsTheUserNamesTheFile) {
  ws_.fitTable.options.AutoSort = true;
  ws_.fitTable.SortColumn = 2;
  dialogs_.fileAnswers.push_back(folder() + "/elsewhere/scan");  // ".dat" is added
  dialogs_.yesNoAnswers = {true};  // the analysis folder follows the table
  AppendFitTableLines(ws_, dialogs_, {"101 3.0", "102 1.0", "103 2.0"});
  const std::string file = folder() + "/elsewhere/scan.dat";
  EXPECT_EQ(ws_.fitTable.FitTableFileName, file);
  EXPECT_EQ(ws_.fitTable.lines, (TableLines{"102 1.0", "103 2.0", "101 3.0"}));
  EXPECT_EQ(ReadTableFile(file), ws_.fitTable.lines);
  EXPECT_EQ(ws_.settings.Analdir, folder() + "/elsewhere/");

  // With a file, the next lines are saved without a question.
  dialogs_.messages.clear();
  AppendFitTableLines(ws_, dialogs_, {"104 0.5"});
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_EQ(ReadTableFile(file).front(), "104 0.5");
}

TEST_F(FitTableSession, ACancelledSaveAsKeepsTheLinesUnsaved) {
  AppendFitTableLines(ws_, dialogs_, {"101 1"});
  EXPECT_EQ(ws_.fitTable.lines, TableLines{"101 1"});
  EXPECT_TRUE(ws_.fitTable.FitTableFileName.empty());
  EXPECT_FALSE(SaveFitTableOrAsk(ws_, dialogs_));
}

// The three questions in order; each answer leaves lines and file as the user chose.
TEST_F(FitTableSession, AFileWrittenByAnotherProgramIsOfferedFirst) {
  struct Case {
    std::deque<bool> answers;
    bool reread;
    TableLines lines, onDisk;
  };
  const TableLines ours{"1 2"}, theirs{"7 8", "9 10"};
  const Case cases[] = {
      {{true}, true, theirs, theirs},                // switch to the file
      {{false, true}, false, ours, ours},            // overwrite it
      {{false, false, false}, false, ours, theirs},  // both stay
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    tableChangedOnDisk("table" + std::to_string(n++) + ".dat");
    dialogs_.yesNoAnswers = c.answers;
    EXPECT_EQ(CheckFitTableOnDisk(ws_, dialogs_), c.reread);
    EXPECT_EQ(ws_.fitTable.lines, c.lines);
    EXPECT_EQ(ReadTableFile(ws_.fitTable.FitTableFileName), c.onDisk);
    EXPECT_FALSE(ChangedOnDisk(ws_.fitTable));  // asked once per change of the file
    EXPECT_FALSE(ws_.fitTable.FitTableBusy);
  }
}

TEST_F(FitTableSession, TheLinesCanGoToAFileOfAnotherName) {
  tableChangedOnDisk("shared.dat");
  const std::string shared = ws_.fitTable.FitTableFileName;
  dialogs_.yesNoAnswers = {false, false, true};
  dialogs_.fileAnswers.push_back(folder() + "/mine");
  EXPECT_FALSE(CheckFitTableOnDisk(ws_, dialogs_));
  EXPECT_EQ(ws_.fitTable.FitTableFileName, folder() + "/mine.dat");
  EXPECT_EQ(ReadTableFile(folder() + "/mine.dat"), TableLines{"1 2"});
  EXPECT_EQ(ReadTableFile(shared), (TableLines{"7 8", "9 10"}));
}

// Run, field, temperature, the auxiliary log's mean when the table takes it, then x, y and
// its error; a cursor beyond either end takes the end point.
TEST_F(FitTableSession, ThePlotPointBecomesALine) {
  ws_.runs.CurrentRun.info.nrun = 2045;
  ws_.view.header.temperature = 1.5;
  PlotCurve curve;
  curve.x = {0.5, 1.0, 1.5};
  curve.y = {10.0, 20.0, 30.0};
  curve.err = {1.0, 1.0, 1.0};
  const auto fields = [&](long k) {
    std::istringstream in(FitTableLineForPlotPoint(ws_, curve, k));
    std::vector<std::string> out;
    for (std::string f; in >> f;) out.push_back(f);
    return out;
  };
  EXPECT_EQ(fields(1), (std::vector<std::string>{"2045", "0.00", "1.500", "1", "20.0", "1.0"}));
  EXPECT_EQ(fields(-3).at(3), "0.5");
  EXPECT_EQ(fields(7).at(3), "1.5");

  ws_.logSeries.auxiliary.value = {4.0f, 6.0f};
  EXPECT_EQ(fields(1).size(), std::size_t{6});  // the table does not take the log
  ws_.fitTable.options.IncludeAuxlogs = true;
  const std::vector<std::string> withAux = fields(1);
  ASSERT_EQ(withAux.size(), std::size_t{7});
  EXPECT_EQ(withAux[3], "5.00");
}

}  // namespace
}  // namespace pelta
