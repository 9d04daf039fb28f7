/*
 * Tests of the regrouping pass that turns raw histograms into grouped points, and of the helpers
 * that read its results. They cover point widths and centres for each binning type, dead-time and
 * background corrections applied to C while N keeps raw sums, the asymmetry and its error rules,
 * red/green periods, event counts and their texts, and the series drawn per group. Most cases
 * start from PassFixture, change gs->block or other grouping state, then call Regroup and read
 * GroupedData. The last tests compare the pass's own group sums and event counts with GroupSums,
 * and check that a group sum overflowing 32 bits throws OverflowError.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "grouping/corrections.h"
#include "grouping/grouping_pass.h"
#include "grouping_fixtures.h"

namespace pelta {
namespace {

// Each test gets a fresh run and grouping state, so settings changed in one test never reach
// another.
struct PassFixture : ::testing::Test {
  std::unique_ptr<RunStore> runs = std::make_unique<RunStore>();
  std::unique_ptr<GroupingState> gs = std::make_unique<GroupingState>();
  GroupedData& d() { return gs->GroupedData; }

  // 4 histograms of 1000 bins of 16 ns, count = h everywhere; 2 groups, t0 = 100.
  void SetUp() override {
    test::FillRun(*runs, 4, 1000, 16000, [](int h, long) { return h; });
    test::SimpleGrouping(*gs, 4, 2, 100, 1000);
  }
};

// With the default bunching each point takes 5 raw bins of 0.016 µs, giving a width of 0.08. The
// first point starts half a raw bin before goodoffset 3, and its centre lies half a width later.
TEST_F(PassFixture, FixedBinningWidthsAndCentres) {
  gs->block.goodoffset = 3;
  Regroup(*gs, *runs);
  EXPECT_FLOAT_EQ(d().w[1], 0.08f);
  EXPECT_FLOAT_EQ(d().x[1], static_cast<float>((3 - 0.5) * 0.016 + 0.04));
  EXPECT_FLOAT_EQ(d().x[2] - d().x[1], 0.08f);
  EXPECT_EQ(d().nraw[1], 5);
  // Group 1 holds histograms 1 and 2, whose counts are 1 and 2 per bin, over 5 raw bins.
  EXPECT_EQ(d().N.at(1, 1), 5 * (1 + 2));
  EXPECT_EQ(d().N.at(2, 1), 5 * (3 + 4));
  EXPECT_FLOAT_EQ(d().C.at(2, 1), 35);
  // nmax = 1000 - 100 = 900 raw bins after time zero, from bin 3: 897 bins.
  long raw = 0;
  for (long k = 1; k <= d().npts; ++k) raw += d().nraw[k];
  EXPECT_EQ(raw, 898);  // the last point takes one bin beyond (i > nmax ends it)
  EXPECT_FALSE(gs->regroupNeeded);
  // A binning type a grouping file may hold beyond the three listed bins as fixed.
  const long points = d().npts;
  // An unlisted binning type is handled as fixed: bin0 and bin10 of 0.5 are ignored, and npts and
  // the widths stay as before.
  gs->block.bintype = static_cast<BinType>(7);
  gs->block.bin0 = gs->block.bin10 = 0.5f;
  Regroup(*gs, *runs);
  EXPECT_EQ(d().npts, points);
  EXPECT_FLOAT_EQ(d().w[1], 0.08f);
}

TEST_F(PassFixture, ZeroOffsetStartsHalfABinBeforeTimeZero) {
  Regroup(*gs, *runs);
  // At goodoffset 0 the first point starts half a raw bin (0.008 µs) before time zero.
  EXPECT_FLOAT_EQ(d().x[1] - d().w[1] / 2, static_cast<float>(-0.5 * 0.016));
}

TEST_F(PassFixture, VariableBinningWithEqualWidthsIsConstant) {
  gs->block.bintype = BinType::Variable;
  gs->block.bin0 = gs->block.bin10 = 0.048f;
  Regroup(*gs, *runs);
  // A width of 0.048 is exactly 3 raw bins. The last point is skipped because the end of the range
  // can cut it short.
  for (long k = 1; k < d().npts; ++k) ASSERT_NEAR(d().w[k], 0.048, 1e-6) << k;
  EXPECT_EQ(d().nraw[2], 3);
}

TEST_F(PassFixture, VariableAndConstantErrorWidthsGrow) {
  gs->block.bintype = BinType::Variable;
  gs->block.bin0 = 0.02f;
  gs->block.bin10 = 0.25f;
  Regroup(*gs, *runs);
  const long last = d().npts - 1;
  EXPECT_GT(d().w[last], d().w[1]);
  const double start = d().x[last] - d().w[last] / 2.0;
  // For Variable binning the width grows exponentially with the start time of the point. The
  // growth uses the ratio bin10/bin0 = 12.5.
  EXPECT_NEAR(d().w[last], 0.02 * std::exp(start * 0.22 / kMuonLifetime * std::log(12.5)), 1e-5);
  gs->block.bintype = BinType::ConstantError;
  Regroup(*gs, *runs);
  const double s2 = d().x[2] - d().w[2] / 2.0;
  // For ConstantError binning the width is bin0 times exp(start / muon lifetime).
  EXPECT_NEAR(d().w[2], 0.02 * std::exp(s2 / kMuonLifetime), 1e-6);
}

TEST_F(PassFixture, ShortestGoodRangeLimitsEveryGroup) {
  gs->block.bunch = 1;
  gs->block.grpt0[2] = 600;  // lastgood - 600 = 400 bins
  Regroup(*gs, *runs);
  // Group 2's good range is 1000 - 600 = 400 bins. Because it is the shortest, it ends every group
  // at about 400 × 0.016 = 6.4 µs.
  EXPECT_NEAR(d().x[d().npts], 400 * 0.016, 0.02);
}

TEST_F(PassFixture, DeadTimeCorrectsCountsButNotRawSums) {
  SetDeadTimeMode(*gs, DeadTimeMode::Manual);
  SetManualDeadTime(*gs, 10);
  gs->deadtime[4] = 600;  // not corrected
  Regroup(*gs, *runs);
  EXPECT_TRUE(gs->block.countcorrect);
  EXPECT_EQ(d().N.at(2, 1), 35);
  const double r3 = 3 * 1e-9;
  // Only histogram 3 is corrected here. Its count of 3 with a dead time of 10 ns loses a fraction
  // 3 × 10 × 1e-9 per bin, and the result is summed over the 5 bins of the point.
  EXPECT_NEAR(d().C.at(2, 1), 5 * (3 / (1 - r3 * 10) + 4), 1e-4);
}

// Small and large counts, six different dead times, several chunks of raw bins: every
// corrected point equals the formula summed over its members.
TEST(DeadTimePass, EveryCountAndDeadTimeTakesItsOwnCorrection) {
  auto runs = std::make_unique<RunStore>();
  auto gs = std::make_unique<GroupingState>();
  auto count = [](int h, long b) {
    // Counts stay below 3000 before bin 12000 and below 9000 after it, so both small and large
    // corrections are exercised.
    return static_cast<std::int32_t>((b * 7 + h * 3) % (b < 12000 ? 3000 : 9000));
  };
  test::FillRun(*runs, 6, 20000, 16000, count);  // a PSI run: exposure 1 s
  test::SimpleGrouping(*gs, 6, 3, 0, 20000);
  gs->block.goodoffset = 1;
  gs->block.bunch = 1;
  SetDeadTimeMode(*gs, DeadTimeMode::Manual);
  // Histograms 1 to 6 get dead times of 40, 80, … 240 ns.
  for (int h = 1; h <= 6; ++h) gs->deadtime[h] = static_cast<float>(40 * h);
  Regroup(*gs, *runs);
  const GroupedData& d = gs->GroupedData;
  ASSERT_GT(d.npts, 19000);
  for (int g = 1; g <= 3; ++g)
    for (long k = 1; k <= d.npts; ++k) {
      double expected = 0;
      // With t0 = 0, bunch 1 and goodoffset 1, point k is raw bin k. Group g holds histograms 2g-1
      // and 2g.
      for (int h = 2 * g - 1; h <= 2 * g; ++h) {
        const double v = count(h, k), loss = v * (gs->deadtime[h] * 1e-9);
        expected += v / (1 - loss);
      }
      ASSERT_NEAR(d.C.at(g, k), expected, 1e-6 * expected + 1e-4)
          << "group " << g << " point " << k;
    }
}

TEST_F(PassFixture, BackgroundRunIsSubtractedBinByBin) {
  SetFileBackground(*gs, true);
  gs->bgRunLoaded = true;
  gs->bgRun->CurrentRun.info.nrun = 99;
  gs->bgRun->CurrentRun.info.framestotal = 2;
  runs->CurrentRun.info.framestotal = 1;
  for (long b = 0; b <= 1000; ++b) gs->bgRun->CurrentRun.histos.at(3, b) = 2;
  Regroup(*gs, *runs);
  // The background run has 2 frames and the current run has 1, so the background is scaled by 0.5.
  // Histogram 3 then loses 5 bins × 0.5 × 2 = 5, while N keeps its raw 35.
  EXPECT_FLOAT_EQ(d().C.at(2, 1), 35 - 5 * 0.5 * 2);
  EXPECT_EQ(d().N.at(2, 1), 35);
}

TEST_F(PassFixture, ManualBackgroundScalesWithPointWidth) {
  gs->block.manualbg = true;
  gs->block.manbg[1] = 10;
  gs->block.manbg[2] = 15;
  Regroup(*gs, *runs);
  // Histograms 1 and 2 have manual levels 10 + 15 = 25. Multiplied by the point width of 0.08,
  // this takes 2 off group 1's 15 counts.
  EXPECT_NEAR(d().C.at(1, 1), 15 - 25 * 0.08, 1e-4);
}

TEST_F(PassFixture, TimeZeroBeyondTheBankIsARangeError) {
  gs->histt0[3] = kMaxBin;
  EXPECT_THROW(Regroup(*gs, *runs), RangeError);
}

TEST_F(PassFixture, FieldScanIsNotRegrouped) {
  gs->fieldScan = true;
  EXPECT_FALSE(Regroup(*gs, *runs).ran);
}

TEST_F(PassFixture, GroupCountChangeClearsStaleRows) {
  gs->block.ngroups = 4;
  DefaultGrouping(gs->block, 4);
  Regroup(*gs, *runs);
  // With four groups of one histogram, group 4 holds 5 bins × a count of 4.
  EXPECT_EQ(d().N.at(4, 1), 20);
  gs->block.ngroups = 2;
  DefaultGrouping(gs->block, 2);
  Regroup(*gs, *runs);
  // Dropping to two groups must zero row 4 rather than leave it from the previous pass.
  EXPECT_EQ(d().N.at(4, 1), 0);
}

TEST_F(PassFixture, FitRangeEndIsLoweredToTheLastPoint) {
  float end = 100;
  // The requested end of 100 lies beyond the data, so Regroup lowers it to the centre of the last
  // point.
  Regroup(*gs, *runs, &end);
  EXPECT_EQ(end, d().x[d().npts]);
}

TEST(Asymmetry, FormulaAndErrorRules) {
  auto runs = std::make_unique<RunStore>();
  auto gs = std::make_unique<GroupingState>();
  auto& d = gs->GroupedData;
  d.npts = 3;
  gs->block.Alpha = 1;
  d.C.at(1, 1) = 300;
  d.N.at(1, 1) = 300;
  d.C.at(2, 1) = 100;
  d.N.at(2, 1) = 100;
  d.C.at(1, 2) = 0;
  d.N.at(1, 2) = 0;
  d.C.at(2, 2) = 50;
  d.N.at(2, 2) = 50;
  d.x[1] = 0.7f;
  AsymPoint p = FBAsymmetry(*gs, runs->CurrentRun, 1);
  // Forward 300 and backward 100 with Alpha 1 give A = (300-100)/(300+100) = 0.5.
  EXPECT_DOUBLE_EQ(p.A, 0.5);
  const double r = 3.0;
  // The error uses sqrt((N+1)/C²) summed over both groups, multiplied by the slope 2r/(r+1)² of A
  // at the ratio r = 3.
  EXPECT_NEAR(p.sigma, std::sqrt(301.0 / 9e4 + 101.0 / 1e4) * 2 * r / ((r + 1) * (r + 1)), 1e-12);
  p = FBAsymmetry(*gs, runs->CurrentRun, 2);
  // A point with zero forward counts is given A = -1 and sigma = 1.
  EXPECT_EQ(p.A, -1);
  EXPECT_EQ(p.sigma, 1);
  gs->block.kickernoise = true;
  EXPECT_NEAR(FBAsymmetry(*gs, runs->CurrentRun, 1).sigma - p.sigma, 0, 1);  // sanity
  const double without = FBAsymmetry(*gs, runs->CurrentRun, 2).sigma;
  EXPECT_EQ(without, 1);  // x[2] = 0 lies outside 0.5..1.0
  gs->backgroundAsymmetry = {10};
  // A background asymmetry of 10 lowers A from 0.5 to 0.4.
  EXPECT_DOUBLE_EQ(FBAsymmetry(*gs, runs->CurrentRun, 1).A, 0.4);
}

TEST(Asymmetry, ZeroCountCutOnlyInTheSecondHalf) {
  auto gs = std::make_unique<GroupingState>();
  auto& d = gs->GroupedData;
  d.npts = 100;
  for (long k = 1; k <= 100; ++k) d.N.at(1, k) = d.N.at(2, k) = 10;
  d.N.at(1, 20) = 0;
  // A zero count at point 20, in the first half, cuts nothing. A zero at point 80, in the second
  // half, cuts the points from 80 on, leaving 79.
  EXPECT_EQ(ApplyAsymmetryCut(*gs), 100);
  d.N.at(2, 80) = 0;
  EXPECT_EQ(ApplyAsymmetryCut(*gs), 79);
}

TEST(Asymmetry, RedGreenDifference) {
  auto runs = std::make_unique<RunStore>();
  auto gs = std::make_unique<GroupingState>();
  runs->CurrentRun.info.rgmode = true;
  gs->rg.view = rgGminusR;
  auto& d = gs->GroupedData;
  d.CR.at(1, 1) = 300;
  d.NR.at(1, 1) = 300;
  d.CR.at(2, 1) = 100;
  d.NR.at(2, 1) = 100;
  d.CG.at(1, 1) = 100;
  d.NG.at(1, 1) = 100;
  d.CG.at(2, 1) = 100;
  d.NG.at(2, 1) = 100;
  const AsymPoint p = FBAsymmetry(*gs, runs->CurrentRun, 1);
  // Green has equal counts (A = 0) and red has A = 0.5, so green minus red gives -0.5.
  EXPECT_DOUBLE_EQ(p.A, -0.5);
}

TEST(RedGreenPass, GreenMinusRedWithPeriodMapping) {
  auto runs = std::make_unique<RunStore>();
  auto gs = std::make_unique<GroupingState>();
  test::FillRun(*runs, 2, 100, 16000, [](int, long) { return 0; });
  auto& run = runs->CurrentRun;
  run.info.rgmode = true;
  run.PeriodMode = true;
  run.periods.switch_states = 2;
  for (int h = 1; h <= 2; ++h)
    for (long b = 1; b <= 100; ++b) {
      run.periods.PeriodHistos.at(1, h, b) = 5;
      run.periods.PeriodHistos.at(2, h, b) = 8 * h;
    }
  gs->rg.periodMappingActive = true;
  gs->rg.periodRole[1] = prRed;
  gs->rg.periodRole[2] = prGreen;
  gs->rg.view = rgGminusR;
  test::SimpleGrouping(*gs, 2, 2, 0, 100);
  gs->block.bunch = 1;
  Regroup(*gs, *runs);
  // In histogram 2, period 2 (green) holds 8 × 2 = 16 and period 1 (red) holds 5, so the run
  // histogram becomes 16 - 5 = 11.
  EXPECT_EQ(run.histos.at(2, 7), 11);
  EXPECT_EQ(gs->GroupedData.NR.at(2, 3), 5);
  EXPECT_EQ(gs->GroupedData.NG.at(2, 3), 16);
  EXPECT_EQ(gs->GroupedData.N.at(2, 3), 11);
  // Back to an ordinary run: the red/green sums are cleared.
  run.info.rgmode = false;
  Regroup(*gs, *runs);
  EXPECT_EQ(gs->GroupedData.NR.at(2, 3), 0);
}

TEST(Events, CountsAndLines) {
  auto runs = std::make_unique<RunStore>();
  auto gs = std::make_unique<GroupingState>();
  test::FillRun(
      *runs, 3, 1000, 16000, [](int, long) { return 1000; }, "MUSR");
  runs->CurrentRun.info.framestotal = 100;
  test::SimpleGrouping(*gs, 3, 1, 100, 900);  // one group of 3 histograms
  gs->pulsedSource = true;
  gs->seldt = 2;
  Regroup(*gs, *runs);
  // 3 histograms × 1000 bins × 1000 counts.
  EXPECT_EQ(gs->events.raw, 3000000);
  // The good range from bin 100 to 900 inclusive is 801 bins. The three histograms together give
  // 2403000 grouped events, or 24030 per frame over 100 frames and 8010 per detector.
  EXPECT_EQ(gs->events.histGood[2], 801000);
  EXPECT_EQ(gs->events.grouped, 2403000);
  EXPECT_EQ(EventsLine(*gs),
            "Events      : 2.40 MEv grouped in range (raw = 3.00) [100 fr, 24030 Ev/fr]");
  EXPECT_EQ(EventsPerFrameText(*gs), "Ev/fr:24030");
  EXPECT_EQ(EventsPerDetectorFrameText(*gs), "Ev/det-fr:8010.00");
  gs->pulsedSource = false;
  EXPECT_EQ(
      EventsLine(*gs, 2),
      "Events      : 2.40 MEv grouped in range (raw = 3.00) [events degraded by factor 2.000]");
  // MegaEvents shows large values with one decimal and small ones in full.
  EXPECT_EQ(MegaEvents(2e7), "20.0");
  EXPECT_EQ(MegaEvents(1234), "0.001234");
}

TEST(GroupSeriesTest, RawLogAndDecayCorrected) {
  auto gs = std::make_unique<GroupingState>();
  auto& d = gs->GroupedData;
  d.npts = 1;
  // The time equals the muon lifetime of 2196.9811 ns, so the decay correction multiplies by e.
  d.x[1] = 2.1969811f;
  d.nraw[1] = 4;
  d.C.at(1, 1) = 400;
  d.N.at(1, 1) = 400;
  SeriesData s;
  GroupSeries(*gs, 1, gpRaw, 2196.9811, {}, {}, s);
  // 400 counts over 4 raw bins give 100 per bin, with an error of sqrt(400)/4 = 5.
  EXPECT_FLOAT_EQ(s.y[0], 100);
  EXPECT_FLOAT_EQ(s.err[0], 5);
  GroupSeries(*gs, 1, gpLog, 2196.9811, {}, {}, s);
  // gpLog plots log10 of 100, which is 2.
  EXPECT_FLOAT_EQ(s.y[0], 2);
  GroupSeries(*gs, 1, gpAsym, 2196.9811, {}, {}, s);
  EXPECT_NEAR(s.y[0], 100 * std::exp(1.0), 1e-3);
  d.N.at(1, 1) = 0;
  GroupSeries(*gs, 1, gpAsym, 2196.9811, {}, {}, s);
  // With no raw counts the corrected value falls back to 0 with an error of 1.
  EXPECT_EQ(s.y[0], 0);
  EXPECT_EQ(s.err[0], 1);
}

}  // namespace
}  // namespace pelta

namespace pelta {
namespace {

// The pass takes the group sums and event counts in its own sweep; they must equal the
// stand-alone GroupSums whatever the time zeros, with histograms in no group or in two.
TEST(GroupSumsTest, SweepOfThePassEqualsTheStandAloneSums) {
  auto runs = std::make_unique<RunStore>();
  auto gs = std::make_unique<GroupingState>();
  test::FillRun(*runs, 5, 3000, 16000,
                [](int h, long b) { return static_cast<std::int32_t>((b * 13 + h * 7) % 101); });
  test::SimpleGrouping(*gs, 5, 2, 50, 2900);
  // Group B shares histogram 2 with group A and adds histogram 4. Histograms 3 and 5 belong to no
  // group.
  ApplyGroupTableText(*gs, "A: 1 2\nB: 2 4\n");
  gs->histt0[1] = 20;
  gs->histt0[2] = 70;
  gs->histt0[4] = 200;
  gs->block.goodoffset = 5;
  Regroup(*gs, *runs);
  std::vector<std::int32_t> fused(gs->GroupedData.groupsum.row(2).begin(),
                                  gs->GroupedData.groupsum.row(2).begin() + 3001);
  const EventCounts events = gs->events;
  GroupSums(*gs, runs->CurrentRun);
  for (long b = 0; b <= 3000; ++b) ASSERT_EQ(fused[b], gs->GroupedData.groupsum.at(2, b)) << b;
  EXPECT_EQ(events.raw, gs->events.raw);
  EXPECT_EQ(events.grouped, gs->events.grouped);
  for (int h = 1; h <= 5; ++h) {
    EXPECT_EQ(events.histTotal[h], gs->events.histTotal[h]) << h;
    EXPECT_EQ(events.histGood[h], gs->events.histGood[h]) << h;
  }
  // groupsum adds raw bins at the same index, without shifting them by each member's time zero.
  EXPECT_EQ(gs->GroupedData.groupsum.at(2, 100), (100 * 13 + 14) % 101 + (100 * 13 + 28) % 101);
}

TEST(GroupSumsTest, OverflowOfAGroupSumIsReported) {
  auto runs = std::make_unique<RunStore>();
  auto gs = std::make_unique<GroupingState>();
  // Two histograms with 2e9 counts each in bin 50 exceed the 32-bit range when summed into one
  // group.
  test::FillRun(*runs, 2, 100, 16000, [](int, long b) { return b == 50 ? 2000000000 : 1; });
  test::SimpleGrouping(*gs, 2, 1, 0, 100);
  EXPECT_THROW(Regroup(*gs, *runs), OverflowError);
}

}  // namespace
}  // namespace pelta
