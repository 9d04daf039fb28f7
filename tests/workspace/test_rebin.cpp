// Rebinning a table along a column (which runs go into each refit) and the run list of
// multiple-run fitting.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "workspace/multi_run.h"
#include "workspace/rebin.h"

namespace pelta {
namespace {

using Sets = std::vector<std::vector<std::int32_t>>;

// Runs 1..n at the given ordinates (column 2), each run holding `eventsPerRun` events.
struct FakeTable {
  TableLines lines;
  explicit FakeTable(std::initializer_list<double> x) {
    int run = 0;
    for (double v : x) lines.push_back(std::to_string(++run) + " " + std::to_string(v));
  }
};

struct Recorder {
  double events = 0, eventsPerRun = 1e6;
  std::vector<std::pair<std::int32_t, bool>> loads;
  RebinHooks hooks() {
    RebinHooks h;
    h.load = [this](std::int32_t run, bool coAdd) {
      loads.emplace_back(run, coAdd);
      events = coAdd ? events + eventsPerRun : eventsPerRun;
    };
    h.events = [this] { return events; };
    h.fit = [](const std::vector<std::int32_t>&) {};
    return h;
  }
};

TEST(RebinRuns, GroupsRunsByBinWidthSlidingWindowOrEvents) {
  struct Case {
    const char* what;
    std::initializer_list<double> x;
    RebinOptions options;
    Sets expected;
  };
  const Case cases[] = {
      // Bins of width 10 centred on multiples of 10: [-5,5) [5,15) [15,25) ...; an empty
      // bin between two lines gives no fit.
      {"bins", {1, 4, 6, 14, 40}, {2, 10, false, false}, {{1, 2}, {3, 4}, {5}}},
      // A window of width 10 starting at every line, ending when one reaches the last line.
      {"smooth", {1, 4, 12, 14, 30}, {2, 10, true, false}, {{1, 2}, {2, 3}, {3, 4}, {4}, {5}}},
      // 2.5 million events a bin: runs of 1 million each, three to a bin.
      {"events", {1, 2, 3, 4, 5}, {2, 2.5, false, true}, {{1, 2, 3}, {4, 5}}},
  };
  for (const Case& c : cases) {
    Recorder r;
    EXPECT_EQ(RebinRuns(FakeTable(c.x).lines, c.options, r.hooks()), c.expected) << c.what;
  }
}

TEST(RebinRuns, CoAddsAllButTheFirstRunOfABin) {
  Recorder r;
  RebinRuns(FakeTable({1, 2, 30}).lines, {2, 10, false, false}, r.hooks());
  EXPECT_EQ(r.loads,
            (std::vector<std::pair<std::int32_t, bool>>{{1, false}, {2, true}, {3, false}}));
}

TEST(RebinRuns, FarApartLinesDoNotStepThroughEveryEmptyBin) {
  Recorder r;
  EXPECT_EQ(RebinRuns(FakeTable({1, 1e12}).lines, {2, 1e-3, false, false}, r.hooks()),
            (Sets{{1}, {2}}));
}

TEST(RebinRuns, RefusesABinSizeThatIsNotPositive) {
  Recorder r;
  EXPECT_THROW(RebinRuns(FakeTable({1}).lines, {2, 0, false, false}, r.hooks()), RangeError);
  EXPECT_TRUE(RebinRuns({}, {2, 1, false, false}, r.hooks()).empty());
}

TEST(NewTableFileName, GoesToTheAnalysisFolderWithDatExtension) {
  EXPECT_EQ(NewTableFileName("/a/", "scan"), "/a/scan.dat");
  EXPECT_EQ(NewTableFileName("/a/", "scan.txt"), "/a/scan.dat");
  EXPECT_EQ(NewTableFileName("/a/", "/b/scan"), "/b/scan.dat");
}

TEST(MultiRunMemo, ShowsFieldsAndReadsEditedValuesBackOntoThePoints) {
  MultiRunData d;
  d.runs = {101, 102, 103};
  d.values = {125, 100, 100};
  d.points = {2, 1, 2};
  EXPECT_EQ(MultiRunMemoLines(d)[0], "   101    125.00");  // the field keeps its digits
  d.fieldSequence = false;
  EXPECT_EQ(MultiRunMemoLines(d)[0], "   101         0");

  // Blank lines are skipped; runs beyond the lines keep their values, lines beyond the runs
  // are ignored.
  ApplyMultiRunMemo(d, {"   101    50", "", "   102   1e2x"});
  EXPECT_EQ(d.values, (std::vector<double>{50, 100, 100}));
  EXPECT_EQ(d.pointValues, (std::vector<double>{50, 50, 100, 100, 100}));
  ApplyMultiRunMemo(d, {"1 2 3 4 5 6 7 8 9", "102 7", "103 8", "104 9"});
  EXPECT_EQ(d.values, (std::vector<double>{6, 0, 0}));  // from the 10th character on
}

}  // namespace
}  // namespace pelta
