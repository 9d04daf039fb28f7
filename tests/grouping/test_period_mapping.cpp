// Period mapping: the defaults and texts of the mapping window, the frame fractions, and
// the grouping of a multi-period run into red and green data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/errors.h"
#include "core/format.h"
#include "grouping/grouping_load_hooks.h"
#include "grouping/grouping_pass.h"
#include "grouping/period_mapping.h"
#include "grouping_fixtures.h"
#include "tests/support/loaded_run.h"

namespace pelta {
namespace {

// One period of the test run: its name, frames per sequence, total frames, tag, mode, and the
// count written to each of its bins.
struct PeriodSpec {
  const char* name;
  std::int32_t seqframes, frames, tag, mode, count;
};

// A HIFI run of 2 histograms of 100 bins in three periods: two data periods and a dwell
// period. Bin b of histogram h in period p holds the period's count times h.
void FillPeriodRun(RunStore& runs, std::initializer_list<PeriodSpec> periods,
                   std::int32_t cycles = 40) {
  // Starts from a run whose counts are all zero. The periods then supply every count the grouping
  // sees.
  test::FillRun(
      runs, 2, 100, 16000, [](int, long) { return 0; }, "HIFI");
  PeltaRun& run = runs.CurrentRun;
  run.info.rgmode = true;
  run.PeriodMode = true;
  // The number of periods is the number of specs given.
  run.periods.switch_states = static_cast<std::int32_t>(periods.size());
  run.periods.cycles = cycles;
  std::int64_t frames = 0;
  int p = 0;
  for (const PeriodSpec& s : periods) {
    ++p;
    run.periods.names[p] = s.name;
    run.periods.seqframes[p] = s.seqframes;
    run.periods.frames[p] = s.frames;
    run.periods.tag[p] = s.tag;
    run.periods.mode[p] = s.mode;
    frames += s.frames;
    for (int h = 1; h <= 2; ++h)
      for (long b = 1; b <= 100; ++b) run.periods.PeriodHistos.at(p, h, b) = s.count * h;
  }
  // framestotal also counts dwell frames, so it can be larger than the data frames counted for red
  // and green.
  run.info.framestotal = static_cast<std::uint32_t>(frames);
}

// Data frames come to 3000 + 1000 = 4000. The 500 dwell frames are kept separate.
const std::initializer_list<PeriodSpec> kTwoDataOneDwell = {
    {"on", 10, 3000, 1, kPeriodModeData, 100},
    {"off", 10, 1000, 6, kPeriodModeData, 300},
    {"dwell", 5, 500, 11, kPeriodModeDwell, 7},
};

struct PeriodMappingTest : ::testing::Test {
  std::unique_ptr<RunStore> runs = std::make_unique<RunStore>();
  std::unique_ptr<GroupingState> gs = std::make_unique<GroupingState>();
  void SetUp() override {
    FillPeriodRun(*runs, kTwoDataOneDwell);
    test::SimpleGrouping(*gs, 2, 2, 0, 100);
    // One bin per grouped point, so grouped point 5 reads raw bin 5.
    gs->block.bunch = 1;
  }
};

TEST(PeriodTag, DigitsInBaseTwo) {
  const std::pair<int, const char*> cases[] = {{0, "0000"}, {1, "0001"},  {6, "0110"},
                                               {8, "1000"}, {11, "1011"}, {15, "1111"}};
  // Four binary digits, most significant first.
  for (const auto& [tag, text] : cases) EXPECT_EQ(TagDigits(tag), text) << tag;
}

TEST_F(PeriodMappingTest, TwoDataPeriodsAndADwellPeriod) {
  MapPeriods(gs->rg, runs->CurrentRun);
  EXPECT_EQ(gs->rg.periodRole[1], prRed);
  EXPECT_EQ(gs->rg.periodRole[2], prGreen);
  EXPECT_EQ(gs->rg.periodRole[3], prIgnore);
  EXPECT_TRUE(gs->rg.periodMappingActive);
  // The dwell frames count for neither set.
  EXPECT_EQ(gs->rg.totalDataFrames, 4000);
  // Red holds 3000 of the 4000 data frames, which gives 0.75. Green holds 1000, which gives 0.25.
  EXPECT_DOUBLE_EQ(gs->rg.redFraction, 0.75);
  EXPECT_DOUBLE_EQ(gs->rg.greenFraction, 0.25);

  const PeriodMappingText t = DescribePeriods(runs->CurrentRun);
  EXPECT_EQ(t.cycles, "Run contains 40 cycles of periods");
  EXPECT_EQ(t.rows[0].caption, "Period 1 : on");
  // "Frames" shows the frames per sequence. "Total" shows the period's total frames.
  EXPECT_EQ(t.rows[0].frames, "Frames = 10");
  EXPECT_EQ(t.rows[0].totals, "Total Data Frames = 3000");
  EXPECT_EQ(t.rows[1].tag, "Tag = 0110");
  EXPECT_TRUE(t.rows[2].dwell);
  EXPECT_EQ(t.rows[2].totals, "Total Dwell Frames = 500");
  EXPECT_EQ(t.rows[2].tag, "Tag = 1011");
  EXPECT_TRUE(t.rows[2].shown);
  // Only rows for the run's three periods are shown.
  EXPECT_FALSE(t.rows[3].shown);
}

TEST_F(PeriodMappingTest, DefaultsAreGivenOnceAndDwellStaysIgnored) {
  MapPeriods(gs->rg, runs->CurrentRun);
  SetPeriodRole(gs->rg, runs->CurrentRun, 1, prGreen);
  SetPeriodRole(gs->rg, runs->CurrentRun, 2, prRed);
  // A dwell period cannot be given a role, so this request leaves it ignored.
  SetPeriodRole(gs->rg, runs->CurrentRun, 3, prRed);
  EXPECT_EQ(gs->rg.periodRole[3], prIgnore);
  // Red is now only period 2: 1000 / 4000 = 0.25.
  EXPECT_DOUBLE_EQ(gs->rg.redFraction, 0.25);
  // The next run keeps the user's choices.
  MapPeriods(gs->rg, runs->CurrentRun);
  // The defaults are given only once, so a second MapPeriods does not overwrite the roles set by
  // hand.
  EXPECT_EQ(gs->rg.periodRole[1], prGreen);
  EXPECT_EQ(gs->rg.periodRole[2], prRed);
}

TEST_F(PeriodMappingTest, WithoutFramesBothFractionsAreOneHalf) {
  // With no frames the fractions cannot be computed, so both are 0.5. With zero cycles the count
  // is shown as "#".
  runs->CurrentRun.periods.frames.fill(0);
  runs->CurrentRun.periods.cycles = 0;
  MapPeriods(gs->rg, runs->CurrentRun);
  EXPECT_DOUBLE_EQ(gs->rg.redFraction, 0.5);
  EXPECT_DOUBLE_EQ(gs->rg.greenFraction, 0.5);
  EXPECT_EQ(DescribePeriods(runs->CurrentRun).cycles, "Run contains # cycles of periods");
}

// The defaults go to the data periods in order, not to period numbers: after a leading
// dwell period the first data period is red and the second green. Periods beyond the third
// are shown and counted when the run has them.
TEST(PeriodMapping, DefaultsSkipADwellPeriodAndCountEveryPeriodOfTheRun) {
  auto runs = std::make_unique<RunStore>();
  FillPeriodRun(*runs, {{"dwell", 5, 500, 11, kPeriodModeDwell, 7},
                        {"on", 10, 2000, 1, kPeriodModeData, 100},
                        {"off", 10, 1000, 6, kPeriodModeData, 300},
                        {"on2", 10, 600, 2, kPeriodModeData, 100},
                        {"off2", 10, 400, 4, kPeriodModeData, 300}});
  RedGreenSettings rg;
  MapPeriods(rg, runs->CurrentRun);
  const PeriodRole roles[] = {prIgnore, prRed, prGreen, prIgnore, prIgnore};
  for (int p = 1; p <= 5; ++p) EXPECT_EQ(rg.periodRole[p], roles[p - 1]) << "period " << p;
  // All four data periods count, including the two left ignored: 2000 + 1000 + 600 + 400 = 4000.
  EXPECT_EQ(rg.totalDataFrames, 4000);
  EXPECT_DOUBLE_EQ(rg.redFraction, 0.5);
  EXPECT_DOUBLE_EQ(rg.greenFraction, 0.25);
  SetPeriodRole(rg, runs->CurrentRun, 5, prRed);
  // Red is now periods 2 and 5: (2000 + 400) / 4000 = 0.6.
  EXPECT_DOUBLE_EQ(rg.redFraction, 0.6);
  const PeriodMappingText t = DescribePeriods(runs->CurrentRun);
  EXPECT_TRUE(t.rows[4].shown);
  EXPECT_EQ(t.rows[4].caption, "Period 5 : off2");
  EXPECT_FALSE(t.rows[5].shown);
}

TEST(PeriodMapping, TwoStateRunHasTwoDataPeriodsWithoutFrames) {
  auto runs = std::make_unique<RunStore>();
  RedGreenSettings rg;
  FillPeriodRun(*runs, kTwoDataOneDwell);
  runs->CurrentRun.PeriodMode = false;  // what perioddata holds is left from that run
  // Without period mode the defaults are still red and green for periods 1 and 2, and the
  // fractions are 0.5.
  MapPeriods(rg, runs->CurrentRun);
  EXPECT_EQ(rg.periodRole[1], prRed);
  EXPECT_EQ(rg.periodRole[2], prGreen);
  EXPECT_DOUBLE_EQ(rg.redFraction, 0.5);
  // The third row is shown as a data period with no frames.
  EXPECT_EQ(DescribePeriods(runs->CurrentRun).rows[2].totals, "Total Data Frames = 0");
}

TEST_F(PeriodMappingTest, GroupsIntoRedAndGreenByTheMapping) {
  // Grouped without the window ever shown: the defaults apply.
  gs->rg.view = rgGminusR;
  // Regroup maps the periods itself when the window was never opened.
  Regroup(*gs, *runs);
  const auto& d = gs->GroupedData;
  // Histogram h holds the period count times h. Red for histogram 1 is 100, and green for
  // histogram 2 is 300 × 2 = 600.
  EXPECT_EQ(d.NR.at(1, 5), 100);
  EXPECT_EQ(d.NG.at(1, 5), 300);
  EXPECT_EQ(d.NG.at(2, 5), 600);
  // In the G−R view N is green minus red: 600 − 2 × 100 = 400.
  EXPECT_EQ(d.N.at(2, 5), 400);
  EXPECT_DOUBLE_EQ(gs->rg.redFraction, 0.75);

  // Swapped roles swap the data; the dwell period never counts.
  SetPeriodRole(gs->rg, runs->CurrentRun, 1, prGreen);
  SetPeriodRole(gs->rg, runs->CurrentRun, 2, prRed);
  // The dwell period's role stays ignored, so its count of 7 is not added to green.
  SetPeriodRole(gs->rg, runs->CurrentRun, 3, prGreen);
  gs->rg.view = rgRed;
  Regroup(*gs, *runs);
  EXPECT_EQ(d.NR.at(1, 5), 300);
  EXPECT_EQ(d.NG.at(1, 5), 100);
  // In the red view N equals the red data.
  EXPECT_EQ(d.N.at(1, 5), 300);
}

TEST_F(PeriodMappingTest, PeriodsBeyondTheRunAreNotSummed) {
  for (int h = 1; h <= 2; ++h)
    for (long b = 1; b <= 100; ++b) runs->CurrentRun.periods.PeriodHistos.at(4, h, b) = 5000;
  MapPeriods(gs->rg, runs->CurrentRun);
  // A role left from an earlier run with four periods. Period 4 lies beyond this run's three
  // periods.
  gs->rg.periodRole[4] = prRed;  // chosen for an earlier run of four periods
  Regroup(*gs, *runs);
  // Period 4's 5000 is not added.
  EXPECT_EQ(gs->GroupedData.NR.at(1, 5), 100);
}

TEST_F(PeriodMappingTest, NoPeriodMappedIsRefusedWithAMessage) {
  MapPeriods(gs->rg, runs->CurrentRun);
  SetPeriodRole(gs->rg, runs->CurrentRun, 1, prIgnore);
  SetPeriodRole(gs->rg, runs->CurrentRun, 2, prIgnore);
  try {
    // With no period red or green, Regroup throws instead of grouping.
    Regroup(*gs, *runs);
    FAIL() << "grouped a run with no period mapped";
  } catch (const RangeError& e) {
    EXPECT_NE(std::string(e.what()).find("mapped onto red or green"), std::string::npos)
        << e.what();
  }
}

TEST_F(PeriodMappingTest, DeadTimeExposureFollowsTheFrameFractions) {
  // Equal counts in both data periods: the green set, with a quarter of the frames, had a
  // higher rate per frame and is corrected more.
  FillPeriodRun(*runs, {{"on", 10, 3000000, 1, kPeriodModeData, 4000},
                        {"off", 10, 1000000, 2, kPeriodModeData, 4000}});
  gs->block.dtmode = DeadTimeMode::Manual;
  gs->deadtime.fill(20);
  gs->rg.view = rgGminusR;
  // Both sets hold 4000 per bin. Green collected them in a quarter of the frames, so its per-frame
  // rate is three times red's.
  Regroup(*gs, *runs);
  const auto& d = gs->GroupedData;
  ASSERT_EQ(d.NR.at(1, 5), d.NG.at(1, 5));
  EXPECT_GT(d.CR.at(1, 5), d.NR.at(1, 5));
  // Green's correction must be more than 2.5 times red's.
  EXPECT_GT(d.CG.at(1, 5) - d.NG.at(1, 5), 2.5 * (d.CR.at(1, 5) - d.NR.at(1, 5)));
}

TEST_F(PeriodMappingTest, EventCountsWeighTheFramesOfTheShownState) {
  // 5000 data frames: 3000 red, 1000 green, 1000 in an ignored period.
  FillPeriodRun(*runs, {{"on", 10, 3000, 1, kPeriodModeData, 100},
                        {"off", 10, 1000, 2, kPeriodModeData, 300},
                        {"idle", 10, 1000, 4, kPeriodModeData, 50}});
  // Event counts are weighed by frames only for a pulsed source.
  gs->pulsedSource = true;
  const struct {
    RGView view;
    bool redGreen;
    int frames;
  } cases[] = {{rgRed, true, 3000},
               {rgGreen, true, 1000},
               {rgGminusR, true, 4000},
               {rgGplusR, true, 4000},
               {rgRed, false, 5000}};
  // Red and green views use their own set's frames. The G−R and G+R views use both sets, 3000 +
  // 1000. Outside red/green mode all 5000 data frames count, including the ignored period.
  for (const auto& c : cases) {
    runs->CurrentRun.info.rgmode = c.redGreen;
    gs->rg.view = c.view;
    Regroup(*gs, *runs);
    SCOPED_TRACE(testing::Message() << "view " << c.view << ", red/green " << c.redGreen);
    EXPECT_NEAR(gs->events.frames, c.frames, 1e-6);
    EXPECT_NE(EventsLine(*gs).find(Format(" [%d fr, ", c.frames)), std::string::npos)
        << EventsLine(*gs);
    // The per-frame text uses grouped events divided by frames, rounded to the nearest integer.
    const long perFrame = std::lround(static_cast<double>(gs->events.grouped) / c.frames);
    EXPECT_EQ(EventsPerFrameText(*gs), Format("Ev/fr:%3d", static_cast<int>(perFrame)));
  }
}

TEST(PeriodRoles, ParsedFromText) {
  RedGreenSettings rg;
  // Single letters and full words are both accepted, in upper or lower case.
  ParsePeriodRoles(rg, "R g ignore Green");
  EXPECT_EQ(rg.periodRole[1], prRed);
  EXPECT_EQ(rg.periodRole[2], prGreen);
  EXPECT_EQ(rg.periodRole[3], prIgnore);
  EXPECT_EQ(rg.periodRole[4], prGreen);
  EXPECT_TRUE(rg.redDefaultGiven && rg.greenDefaultGiven);
  // An empty text, an unknown word and a list of nine roles are all refused.
  for (const char* bad : {"", "R X", "R G I I I I I I I"})
    EXPECT_THROW(ParsePeriodRoles(rg, bad), ConvertError) << bad;
}

TEST(RealPeriodRun, HifiRunGroupsIntoRedAndGreen) {
  const std::string file = std::string(PELTA_REAL_DATA) + "/muondatalib/HIFI00183810.nxs";
  // The test is skipped, not failed, when the real data file is absent.
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "real data folder absent";
  test::LoadedRun loaded = test::LoadWithGrouping(file);
  ASSERT_TRUE(loaded.ok) << loaded.message;
  auto& runs = loaded.runs;
  auto& gs = loaded.grouping;
  // Red and green are summed over all points of the forward group. Each must be nonzero, and they
  // must differ.
  ASSERT_TRUE(HasPeriodCounts(runs->CurrentRun));
  Regroup(*gs, *runs);
  EXPECT_EQ(gs->rg.periodRole[1], prRed);
  EXPECT_EQ(gs->rg.periodRole[2], prGreen);
  EXPECT_EQ(gs->rg.periodRole[3], prIgnore);
  EXPECT_TRUE(IsDwellPeriod(runs->CurrentRun, 3));
  std::int64_t red = 0, green = 0;
  const auto& d = gs->GroupedData;
  for (long k = 1; k <= d.npts; ++k) {
    red += d.NR.at(gs->block.forward, k);
    green += d.NG.at(gs->block.forward, k);
  }
  EXPECT_GT(red, 0);
  EXPECT_GT(green, 0);
  EXPECT_NE(red, green);
  EXPECT_GT(gs->rg.redFraction, 0);
  // Only the two data sets share the frames, so their fractions add to 1.
  EXPECT_NEAR(gs->rg.redFraction + gs->rg.greenFraction, 1.0, 1e-12);
}

}  // namespace
}  // namespace pelta
