// Fit-table lines and batch fitting: the header and data-line variants, value-and-error
// columns at the decade boundaries, the run-list syntax, co-added sets, and a batch over
// three simulated runs with a missing one between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "core/errors.h"
#include "core/format.h"
#include "fit_run_fixtures.h"
#include "fitting/batch_fit.h"
#include "fitting/fit_table_line.h"

namespace pelta {
namespace {

TEST(TableValueError, DigitsFollowTheError) {
  struct Case {
    double value, error;
    const char* text;
  } cases[] = {
      {1.23456, 0.25, " 1.23 0.25 "},     // error in [0.1, 1): two decimals
      {1.23456, 0.025, " 1.235 0.025 "},  // [0.01, 0.1): three
      {1.23456, 1.0, " 1.2 1.0 "},        // exactly 1: one decimal
      {1234.567, 15.0, " 1235 15 "},      // [10, 100) with a value in [1000, 10000): 4 digits
      {2.5, 0.0, " 2.5000 0 "},           // no error: the two columns stay
  };
  for (const auto& c : cases) {
    std::string expected = c.text;
    expected.resize(19, ' ');
    EXPECT_EQ(TableValueError(c.value, c.error), expected) << c.value << " " << c.error;
  }
}

TEST(FitTableHeader, VariantsNumberTheirColumns) {
  const std::vector<std::string> names = {"Lambda_one_long", "Freq"};
  FitTableLayout plain;
  const auto h = FitTableHeader(plain, names);
  ASSERT_EQ(h.size(), 5u);
  EXPECT_EQ(h[0], "!");
  EXPECT_EQ(h[1], "! (1)   (2)    (3)      (4)     ( 5)  ( 6)         ( 7)  ( 8)         ");
  EXPECT_EQ(h[3], "! Run   Chi^2  Field    Temp    Lambda_on (Err)    Freq (Err)         ");
  EXPECT_EQ(FirstParameterColumn(plain), 5);

  FitTableLayout laserDevice;
  laserDevice.laser = laserDevice.device = true;
  laserDevice.deviceName = "Volt";
  laserDevice.deviceUnit = "kV";
  EXPECT_EQ(FitTableHeader(laserDevice, {})[3],
            "! Run   Chi^2  Field    Temp    Laser(mJ)    Volt(  kV) ");
  EXPECT_EQ(FirstParameterColumn(laserDevice), 7);

  FitTableLayout lf;
  lf.multiRun = lf.fieldSequence = true;
  EXPECT_EQ(FitTableHeader(lf, {})[3], "! Chi^2 Temp    ");
  EXPECT_EQ(FirstParameterColumn(lf), 3);

  FitTableLayout aux;
  aux.auxNames = {"Pressure", "Current"};
  const auto ha = FitTableHeader(aux, {"A"});
  EXPECT_EQ(ha[1], "! (1)   (2)    (3)      (4)      ( 5)        ( 6)        ( 7)  ( 8)         ");
  EXPECT_EQ(FirstParameterColumn(aux), 7);

  FitTableLayout batch;
  batch.coAddRuns = 2;  // the run column widened by 10 blanks
  EXPECT_EQ(FitTableHeader(batch, {})[3], "! Run            Chi^2  Field    Temp     ");
}

TEST(FitTableLine, DataLinesAndCoAddedRuns) {
  FitTableLayout plain;
  FitTableValues v;
  v.run = " 2345";
  v.chiPerDof = 1.0234;
  v.field = 100.0;
  v.temperature = 5.0;
  v.params = {{12.3456, 0.25}};
  const auto added = AddToFitTableLines(true, plain, {"Asym"}, v);
  ASSERT_EQ(added.size(), 6u);  // header block and the line
  EXPECT_EQ(added[5], " 2345  1.023  100.00    5.000  12.35 0.25        ");

  v.run = " 2345+2346";  // co-added: the runs go into a comment, the run field is zero
  const auto coAdded = AddToFitTableLines(false, plain, {"Asym"}, v);  // appended: no header
  ASSERT_EQ(coAdded.size(), 2u);
  EXPECT_EQ(coAdded[0], "!  2345+2346");
  EXPECT_EQ(coAdded[1].substr(0, 13), "000000  1.023");

  // A pair longer than its 18 characters is written whole, not cut.
  v.run = "1";
  v.params = {{123456.123456, 0.0000123}};
  const std::string wide = FitTableDataLine(plain, v);
  EXPECT_NE(wide.find(" 123456.123456 0.000012 "), std::string::npos) << wide;

  FitTableLayout lf;
  lf.multiRun = lf.fieldSequence = true;
  v.params.clear();
  EXPECT_EQ(FitTableDataLine(lf, v), " 1.023    5.000 ");
  EXPECT_EQ(RunTextFromDisplay("Run number  : 2345+2346"), " 2345+2346");
}

TEST(RunList, RangesListsAndRefusals) {
  using V = std::vector<std::int32_t>;
  EXPECT_EQ(ParseRunList("3-1"), (V{3, 2, 1}));
  EXPECT_EQ(ParseRunList("5, 7-9"), (V{5, 7, 8, 9}));
  EXPECT_EQ(ParseRunList("1-3,2-1 ; 10\t11"), (V{1, 2, 3, 2, 1, 10, 11}));
  EXPECT_EQ(ParseRunList("5 -7"), (V{5, 7}));  // a blank before "-" is no range
  EXPECT_EQ(ParseRunList("5-7-9"), (V{5, 6, 7, 8, 9}));  // a range's end starts the next
  EXPECT_EQ(ParseRunList("9-7-8"), (V{9, 8, 7, 8}));
  EXPECT_EQ(ParseRunList("4-"), (V{4}));
  EXPECT_EQ(ParseRunList(""), V{});
  EXPECT_THROW(ParseRunList("100-102a"), FormatError);
  EXPECT_THROW(ParseRunList("run 5"), FormatError);
  EXPECT_EQ(ParseRunList("1-5000").size(), 5000u);
  EXPECT_THROW(ParseRunList("1-5001"), RangeError);
  EXPECT_THROW(ParseRunList("1-4000, 1-1001"), RangeError);
  EXPECT_THROW(ParseRunList("99999999999"), RangeError);
}

TEST(BatchFitSets, CoAddingWithBinAndSmooth) {
  using S = std::vector<std::vector<std::int32_t>>;
  const std::vector<std::int32_t> runs = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(BatchFitSets(runs, 2, true), (S{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(BatchFitSets(runs, 2, false), (S{{1, 2, 3}, {2, 3, 4}, {3, 4, 5}, {4, 5, 6}}));
  EXPECT_EQ(BatchFitSets({1, 2}, 0, true), (S{{1}, {2}}));
  EXPECT_EQ(BatchFitSets({1, 2}, 2, true), S{});  // too few runs for one set
}

// Three simulated runs with different frequencies; run 2 has no file.
class BatchRunTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (int run : {1, 3, 4}) {
      testing::TFSignal signal;
      signal.frequency = 1.9 + 0.05 * run;
      FillForwardBackward(grouping[run], signal, 1200, 0.005, 100 + run);
    }
    state = testing::TFState(0.0, 6.0);
    start = state->ParamValue;
  }

  BatchHooks Hooks(std::vector<std::string>& table, std::vector<double>& startFrequencies) {
    BatchHooks h;
    h.load = [&](const std::vector<std::int32_t>& set) {
      auto it = grouping.find(set.front());
      if (it == grouping.end())
        throw InOutError(Format("file not found: run%04d.bin", set.front()));
      BatchRunData d;
      d.request.data =
          PrepareData(it->second, state->Fitpar, {state->ParamValue.data(), ParamVector::count})
              .arrays;
      d.runText = Format(" %d", set.front());
      d.field = 100.0;
      d.temperature = 10.0 * set.front();
      return d;
    };
    h.tableLine = [&](const std::string& line) {
      table.push_back(line);
      startFrequencies.push_back(state->ParamSaved[pidx::OscP(1, 1)]);
    };
    return h;
  }

  std::map<int, GroupingState> grouping;
  std::unique_ptr<FitState> state;
  ParamVector start{};
};

TEST_F(BatchRunTest, FitsEachRunSkipsTheMissingOneAndAverages) {
  std::vector<std::string> table;
  std::vector<double> starts;
  BatchOptions options;
  const BatchSummary s = RunBatchFit(*state, {1, 2, 3, 4}, options, Hooks(table, starts));
  EXPECT_EQ(s.succeeded, 3);
  EXPECT_EQ(s.skipped, 1);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[1].substr(0, 2), " 3");
  for (double f : starts) EXPECT_DOUBLE_EQ(f, start[pidx::OscP(1, 1)]);  // same starting values
  EXPECT_NE(std::find(s.log.begin(), s.log.end(), "Run 2 skipped: file not found: run0002.bin"),
            s.log.end());
  EXPECT_EQ(s.log.front(), "***** PelTA Batch Fitting Sequence *****");
  EXPECT_EQ(s.log.back(), Format("Average chi squared for sequence is %6.3f", s.chiSum / 3));
  EXPECT_EQ(s.tableTrailer[1], "! " + s.log.back());
  // The header lists the varied parameters in index order.
  const auto header = BatchTableHeader(*state, options);
  EXPECT_NE(header[3].find(state->ParamName[pidx::ARelax].substr(0, 9)), std::string::npos);
}

TEST_F(BatchRunTest, PreviousStartAndCancel) {
  std::vector<std::string> table;
  std::vector<double> starts;
  BatchOptions options;
  options.previousStart = true;
  BatchHooks h = Hooks(table, starts);
  RunBatchFit(*state, {1, 3, 4}, options, h);
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_NE(starts[1], starts[0]);  // the second fit started from the first one's result

  // Cancelled while the first run is being fitted: that fit ends and keeps its line, nothing
  // follows.
  *state = *testing::TFState(0.0, 6.0);
  table.clear();
  std::atomic<bool> cancel{false};
  const auto load = h.load;
  h.load = [&](const std::vector<std::int32_t>& set) {
    cancel = true;
    return load(set);
  };
  const BatchSummary s = RunBatchFit(*state, {1, 3, 4}, BatchOptions{}, h, &cancel);
  EXPECT_TRUE(s.cancelled);
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(s.succeeded, 1);
}

TEST(BatchAverage, NoSuccessfulFitSaysSo) {
  BatchSummary s;
  EXPECT_EQ(AverageChiLine(s), "No fit of the sequence succeeded: no average chi squared");
}

TEST(BatchGleScript, NamesTheSavedFilesAndLimitsTheMarkerSize) {
  const auto lines = BatchGleScript("run0001", 10, 0, 10, -30, 30);
  EXPECT_EQ(lines[9], "ms=0.3");
  EXPECT_EQ(BatchGleScript("run0001", 1000, 0, 10, -30, 30)[9], "ms=0.1");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  data run0001.tab"), lines.end());
  EXPECT_EQ(lines[19], "  title \"run0001\" dist 0.5 hei ht");
  EXPECT_EQ(lines.back(), "end graph");
}

}  // namespace
}  // namespace pelta
