// Fit tables: the column rule, the table operations, and the file kept in step with its text.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

#include "core/errors.h"
#include "core/format.h"
#include "tables/fit_table.h"
#include "tables/fit_table_file.h"
#include <unistd.h>

namespace pelta {
namespace {

TEST(ColumnValue, ReadsTheNthWordAsItsLeadingNumber) {
  struct Case {
    const char* line;
    int column;
    double value;
  } cases[] = {
      {"1,2\t3", 3, 3.0},               // comma and tab separate words
      {"1,2\t3", 4, 0.0},               // fewer words than asked for
      {"  12  -3.5e2 , 7", 2, -350.0},  // leading separators, exponent
      {"5 2.5E+1x", 2, 25.0},           // the longest leading number of a word
      {"5 abc 7", 2, 0.0},              // no number at all
      {"5 1e 7", 2, 1.0},               // an exponent without digits is not part of it
      {"5 +.5 7", 2, 0.5},
      {"5 -. 7", 2, 0.0},
      {"", 1, 0.0},
      {"! (1) (2)", 1, 0.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(ColumnValue(c.line, c.column), c.value) << c.line << " col " << c.column;
}

TEST(ColumnAverage, GivesMeanSpreadAndDecimals) {
  const TableLines lines = {"!",     "! Run Chi", "  ! indented comment", "", "1 10.0", "2 10.1",
                            "3 9.9", "   "};
  const ColumnAverageResult r = AverageColumnValues(lines, 2);
  EXPECT_EQ(r.count, 3);
  EXPECT_NEAR(r.average, 10.0, 1e-12);
  EXPECT_NEAR(r.error, std::sqrt(0.02 / 3), 1e-9);  // population spread, not error of the mean
  EXPECT_EQ(r.decimals, 3);                         // 0.0816: two multiplications by 10
  EXPECT_EQ(r.averageText, "Average = 10.000");
  EXPECT_EQ(r.errorText, "Error = 0.082");

  const ColumnAverageResult empty = AverageColumnValues({"! only comments"}, 1);
  EXPECT_EQ(empty.averageText, "Average = 0");
  EXPECT_EQ(empty.errorText, "Error = 0");
}

TEST(ColumnAverage, DecimalsAtTheDecadeBoundaries) {
  EXPECT_EQ(AverageDecimalsFor(5.0, 0.05), 3);
  EXPECT_EQ(AverageDecimalsFor(5.0, 1.0), 1);
  EXPECT_EQ(AverageDecimalsFor(5.0, 0.0), 0);
  EXPECT_EQ(AverageDecimalsFor(1234.0, 15.0), 3);  // 3 - 1 + 1
  EXPECT_EQ(AverageDecimalsFor(2.0, 5000.0), 0);   // never negative
}

TEST(SortTable, OrdersByColumnInEitherDirectionAndKeepsEqualKeysInPlace) {
  TableLines lines = {"3 a", "1 b", "2 c", "1 d"};
  SortTableLines(lines, 1, SortOrder::kAscending);
  EXPECT_EQ(lines, (TableLines{"1 b", "1 d", "2 c", "3 a"}));
  SortTableLines(lines, 1, SortOrder::kDescending);
  EXPECT_EQ(lines.front(), "3 a");
  EXPECT_EQ(lines.back().front(), '1');

  TableLines none;
  SortTableLines(none, 1, SortOrder::kAscending);
  EXPECT_TRUE(none.empty());
}

TEST(SortTable, SortsMoreThanTenThousandLines) {
  TableLines lines;
  for (int i = 0; i < 10001; ++i) lines.push_back(Format("%d %d", (i * 7919) % 10001, i));
  SortTableLines(lines, 1, SortOrder::kAscending);
  for (int i = 0; i < 10001; ++i) ASSERT_EQ(ColumnValue(lines[i], 1), i);
  // Equal keys: every line has key 0 and none moves.
  TableLines same = {"a 1", "b 2", "c 3"};
  SortTableLines(same, 1, SortOrder::kAscending);
  EXPECT_EQ(same, (TableLines{"a 1", "b 2", "c 3"}));
}

TEST(DifferentialAlc, UsesOnlyRisingFieldStepsBelow1000G) {
  const TableLines lines = {"! header", "10 100 1 2 5.0 0.3", "11 150 3 4 6.0 0.4",
                            "12 150 1 1 1 1", "13 1300 1 1 1 1"};
  const TableLines out = DifferentialAlc(lines);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0],
            Format("%8.1f %7.2f %8.3f %8.3f %7.3f %7.3f", 10.5, 125.0, 2.0, 3.0, 20.0, 10.0));
}

TEST(DifferentialAlc, ALargerNewScanThresholdKeepsLargerSteps) {
  const TableLines lines = {"10 100 0 0 5 1", "11 1300 0 0 17 1"};
  EXPECT_TRUE(DifferentialAlc(lines).empty());
  ASSERT_EQ(DifferentialAlc(lines, 2000).size(), 1u);
  EXPECT_EQ(ColumnValue(DifferentialAlc(lines, 2000)[0], 5), 10.0);  // 12 per 1200 G, per 1000 G
}

TEST(Resample, InterpolatesOntoTheGridAndExtrapolatesBelowTheFirstLine) {
  const TableLines lines = {"! x y e", "5.2 52 1", "2.5 25 1", "3.5 35 3"};
  const TableLines out = ResampleTable(lines, {1, 2, 3}, 1.0);
  ASSERT_EQ(out.size(), 4u);
  const double x[] = {2, 3, 4, 5}, y[] = {20, 30, 40, 50},
               e[] = {0, 2, 3 - 2 * 0.5 / 1.7, 3 - 2 * 1.5 / 1.7};
  for (int k = 0; k < 4; ++k) {
    EXPECT_DOUBLE_EQ(ColumnValue(out[k], 1), x[k]);
    EXPECT_NEAR(ColumnValue(out[k], 2), y[k], 1e-4);
    EXPECT_NEAR(ColumnValue(out[k], 3), e[k], 1e-4);
  }
  // Two lines at the same ordinate do not divide by zero.
  const TableLines twin = ResampleTable({"1 10 1", "1 20 1", "3 30 1"}, {1, 2, 3}, 1.0);
  for (const auto& l : twin) EXPECT_TRUE(std::isfinite(ColumnValue(l, 2))) << l;
  EXPECT_THROW(ResampleTable(lines, {1, 2, 3}, 0.0), RangeError);
}

TEST(RunSequence, ListsTheRoundedRunsOfDataLines) {
  EXPECT_EQ(RunSequenceText({"!", "! Run", "100 1", "", "101.6 2", "99 3"}), "100, 102, 99");
  EXPECT_EQ(RunSequenceText({"! nothing"}), "");
}

TEST(ZeroPadding, ReadsTheFactorFromTheTopComments) {
  EXPECT_EQ(ZeroPaddingFactor({"!  512 data points used with 4 times zero padding", "1 2"}), 4);
  EXPECT_EQ(ZeroPaddingFactor({"!  512 data points used with 16 times zero padding"}), 16);
  EXPECT_EQ(ZeroPaddingFactor({"1 2", "!  512 data points used with 4 times zero padding"}), 1);
}

TEST(TableBaseName, IsTheNameWithoutFolderAndExtensions) {
  EXPECT_EQ(TableBaseName("/data/anal/scan.v2.dat"), "scan");
  EXPECT_EQ(TableBaseName("scan"), "scan");
}

// A private folder for one test, removed with its files.
class Folder {
public:
  Folder() {
    std::string t = (std::filesystem::temp_directory_path() / "pelta-table-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) throw InOutError("cannot make a temporary folder");
    path_ = t + "/";
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
  }

private:
  std::string path_;
};

// Files of this process are limited to `bytes` while it lives; a write beyond the limit fails
// with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

class FitTableFileTest : public ::testing::Test {
protected:
  Folder dir;
};

TEST_F(FitTableFileTest, SavesAtomicallyAndReadsBackWithEitherLineEnd) {
  FitTable t;
  t.lines = {"!", "100 1.0 2.0"};
  EXPECT_FALSE(SaveFitTable(t));  // no file yet: the caller asks for a name
  SaveFitTableAs(t, dir.file("a.dat"));
  EXPECT_EQ(ReadTableFile(t.FitTableFileName), t.lines);
  EXPECT_FALSE(ChangedOnDisk(t));
  // A table is an ordinary document: readable by the group and others, whatever the
  // temporary file was made with.
  struct stat st {};
  ASSERT_EQ(::stat(t.FitTableFileName.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // Nothing but the table is left in the folder.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    files += e.is_regular_file();
  EXPECT_EQ(files, 1);

  dir.write("crlf.dat", std::string("! x\r\n1 2\r\n"));
  EXPECT_EQ(ReadTableFile(dir.file("crlf.dat")), (TableLines{"! x", "1 2"}));
}

TEST_F(FitTableFileTest, AFailedWriteLeavesThePreviousFile) {
  FitTable t;
  t.lines = {"1 2"};
  SaveFitTableAs(t, dir.file("keep.dat"));
  t.lines = {"3 4"};
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  ::chmod(dir.path().c_str(), 0500);  // the temporary file cannot be made
  EXPECT_THROW(SaveFitTable(t), InOutError);
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(ReadTableFile(dir.file("keep.dat")), (TableLines{"1 2"}));
}

// A write that fails part-way (here a file-size limit, which holds for root too) leaves the
// previous table and no temporary file beside it.
TEST_F(FitTableFileTest, AWriteCutShortLeavesNoTemporaryFile) {
  FitTable t;
  t.lines = {"1 2"};
  SaveFitTableAs(t, dir.file("keep.dat"));
  t.lines.assign(200, "100 1.0 2.0 3.0");
  {
    FileSizeLimit limit(64);
    EXPECT_THROW(SaveFitTable(t), InOutError);
  }
  EXPECT_EQ(ReadTableFile(dir.file("keep.dat")), (TableLines{"1 2"}));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"keep.dat"});
}

TEST_F(FitTableFileTest, AnUnreadableFileKeepsTheTable) {
  FitTable t;
  t.lines = {"1 2"};
  t.FitTableFileName = dir.file("mine.dat");
  EXPECT_THROW(LoadFitTable(t, dir.file("missing.dat")), InOutError);
  EXPECT_EQ(t.lines, (TableLines{"1 2"}));
  EXPECT_EQ(t.FitTableFileName, dir.file("mine.dat"));
  EXPECT_THROW(ReadTableFile(dir.path()), InOutError);  // a folder is no table
}

TEST_F(FitTableFileTest, NoticesAFileWrittenByAnotherProgram) {
  FitTable t;
  t.lines = {"1 2"};
  SaveFitTableAs(t, dir.file("shared.dat"));
  EXPECT_FALSE(ChangedOnDisk(t));
  std::filesystem::last_write_time(t.FitTableFileName, t.FitTableStamp + std::chrono::seconds(5));
  EXPECT_TRUE(ChangedOnDisk(t));
  t.FitTableBusy = true;  // a load or bulk change in progress is not disturbed
  EXPECT_FALSE(ChangedOnDisk(t));
  t.FitTableBusy = false;
  LoadFitTable(t, t.FitTableFileName);
  EXPECT_FALSE(ChangedOnDisk(t));
}

TEST_F(FitTableFileTest, AppendSortsWhenAutoSortIsOn) {
  FitTable t;
  t.FitTableFileName = dir.file("auto.dat");
  t.lines = {"5 1", "7 1"};
  t.options.AutoSort = true;
  AppendAndSave(t, {"6 1"});
  EXPECT_EQ(ReadTableFile(t.FitTableFileName), (TableLines{"5 1", "6 1", "7 1"}));
}

}  // namespace
}  // namespace pelta
