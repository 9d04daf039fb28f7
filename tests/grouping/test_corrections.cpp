/*
 * Checks the count corrections and their inputs. The dead-time formulas are tested in their
 * simple, polynomial, red/green and KEK forms, with exposure per instrument. The tests also cover
 * the dead-time file format and its failures, manual and estimated dead times, and the background
 * sources with their precedence. The file-background run ratio is checked as well. Several tests
 * build runs with test::FillRun and a grouping with test::SimpleGrouping. The grouped-data steps
 * then run on those, so the expected numbers can be traced from the generator formulas.
 */
#include <gtest/gtest.h>

#include "core/format.h"

#include <cmath>

#include "grouping/corrections.h"
#include "grouping/grouping_pass.h"
#include "grouping_fixtures.h"

namespace pelta {
namespace {

using test::TempDir;

// The tests switch on further correction forms starting from this base, which has correction on
// and an exposure of X seconds.
DeadTimeContext Simple(double X = 1) {
  DeadTimeContext c;
  c.off = false;
  c.X = X;
  return c;
}

TEST(DeadTime, SimpleFormulaAndItsLimits) {
  // A rate of 1000 counts in 1 s with 10 ns gives r·tau = 1000 × 10e-9 = 1e-5.
  EXPECT_FLOAT_EQ(CorrectDeadTime(1000, 1, 10, Simple()), static_cast<float>(1000 / (1 - 1e-5)));
  EXPECT_EQ(CorrectDeadTime(1000, 1, 600, Simple()), 1000.0f);  // above 500 ns: off
  EXPECT_EQ(CorrectDeadTime(1000, 1, 0, Simple()), 1000.0f);
  EXPECT_EQ(CorrectDeadTime(1000, 1, 10, Simple(0)), 1000.0f);  // no exposure
  DeadTimeContext off = Simple();
  off.off = true;
  EXPECT_EQ(CorrectDeadTime(1000, 1, 10, off), 1000.0f);
  // Two detectors per histogram halve the rate.
  EXPECT_FLOAT_EQ(CorrectDeadTime(1000, 2, 10, Simple()), static_cast<float>(1000 / (1 - 0.5e-5)));
  // Saturation (r·tau >= 1) leaves the count as it is.
  EXPECT_EQ(CorrectDeadTime(2e8, 1, 10, Simple()), 2e8f);
}

TEST(DeadTime, PolynomialKekAndRedGreenForms) {
  DeadTimeContext c = Simple();
  c.polynomial = true;
  c.DT0 = 10;
  c.C2 = 1.5;
  const double r = 1e-6;
  // The tau argument 99 plays no part. The first-order term uses DT0 = 10, and r = 1000 counts per
  // second × 1e-9 = 1e-6 per ns.
  EXPECT_FLOAT_EQ(CorrectDeadTime(1000, 1, 99, c),
                  static_cast<float>(1000 / (1 - (r * 10 + 1.5e3 * r * r))));
  // Red/green: exposure times the fraction, the histogram's own tau as first-order term.
  EXPECT_FLOAT_EQ(CorrectDeadTimeRG(1000, 1, 20, 0.5, c),
                  static_cast<float>(1000 / (1 - (2 * r * 20 + 1.5e3 * 4 * r * r))));
  // A fraction of 0 gives zero exposure, so the count is returned unchanged.
  EXPECT_EQ(CorrectDeadTimeRG(1000, 1, 20, 0, Simple()), 1000.0f);  // mapping not yet computed
  DeadTimeContext kek = Simple();
  kek.kek = true;
  kek.kekFrames = 1e4;
  // 1000 counts over 1e4 frames is 0.1 per frame. The expected value is frames × ln(1 / (1 -
  // 0.1)), and the 10 ns plays no part.
  EXPECT_FLOAT_EQ(CorrectDeadTime(1000, 1, 10, kek), static_cast<float>(1e4 * std::log(1 / 0.9)));
  // At 2 counts per frame, 1 minus that fraction would be negative, so the count stays as it is.
  EXPECT_EQ(CorrectDeadTime(2e4, 1, 10, kek), 2e4f);
}

TEST(DeadTime, ExposureByInstrument) {
  infoblock info;
  info.framestotal = 1000;
  SetText(info.area, "PSI", '\0');
  // PSI exposure is 1 s whatever the frame count. MUSR multiplies frames by the bin width in
  // seconds. KEK uses the last argument, 5, in place of the frames.
  EXPECT_EQ(ExposureSeconds(info, 0.016, 5), 1.0);
  SetText(info.area, "MUSR", '\0');
  EXPECT_DOUBLE_EQ(ExposureSeconds(info, 0.016, 5), 1000 * 0.016e-6);
  SetText(info.area, "KEK", '\0');
  EXPECT_DOUBLE_EQ(ExposureSeconds(info, 0.02, 5), 5 * 0.02e-6);
}

TEST(DeadTime, FileRoundTripAndBadFiles) {
  TempDir dir;
  auto gs = std::make_unique<GroupingState>();
  gs->block.nhist = 3;
  gs->deadtime[1] = 12.5f;
  gs->deadtime[3] = 7;
  const std::string path = dir.file("dt_run.dat");
  // The file stores microseconds, so 12.5 ns is written as 0.0125. Histogram 2, never set, is
  // written as 0, and the closing "Run" line carries the label.
  SaveDeadTimes(*gs, path, "1234");
  const Bytes bytes = LoadFileBytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "3\n 1   0.0125\n 2        0\n 3    0.007\n Run 1234\n");

  auto other = std::make_unique<GroupingState>();
  // The loader returns the run label read from the file's last line.
  EXPECT_EQ(LoadDeadTimes(*other, path, 3), "1234");
  EXPECT_FLOAT_EQ(other->deadtime[1], 12.5f);
  EXPECT_FLOAT_EQ(other->deadtime[3], 7);
  // Only the digits count, and leading zeros drop: "EMU00012345" gives 12345.
  EXPECT_EQ(RunNumberInName("EMU00012345"), 12345);

  other->deadtime[1] = 1;
  try {
    // The file holds three histograms while four are expected, so the load throws before changing
    // anything.
    LoadDeadTimes(*other, path, 4);
    FAIL();
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "Incorrect number of histograms");
  }
  SaveTextFile(path, "2\n1 0.01\n2 abc\n Run 5\n");
  // A non-numeric value throws ConvertError. A file cut short after its first entry throws
  // FormatError.
  EXPECT_THROW(LoadDeadTimes(*other, path, 2), ConvertError);
  SaveTextFile(path, "2\n1 0.01\n");
  EXPECT_THROW(LoadDeadTimes(*other, path, 2), FormatError);
  EXPECT_EQ(other->deadtime[1], 1);  // unchanged by every failed load
}

TEST(DeadTime, ManualValueSetsEveryHistogram) {
  auto gs = std::make_unique<GroupingState>();
  gs->block.nhist = 4;
  // Histograms 1 to nhist get the value and histogram 5 stays 0. The block's DT0 is set too.
  SetManualDeadTime(*gs, 8);
  EXPECT_EQ(gs->deadtime[4], 8);
  EXPECT_EQ(gs->deadtime[5], 0);
  EXPECT_EQ(gs->block.DT0, 8);
}

TEST(DeadTime, EstimateRecoversTheDeadTimeOfSimulatedCounts) {
  auto runs = std::make_unique<RunStore>();
  auto gs = std::make_unique<GroupingState>();
  // The exposure X is 1e6 frames × 0.016 µs = 0.016 s, and the generator applies the same loss
  // model as the calibration test with a 20 ns dead time.
  const double dt = 0.016, X = 1e6 * dt * 1e-6, tau = 20e-9, p1 = 5e4;
  test::FillRun(
      *runs, 2, 2000, 16000,
      [&](int, long b) {
        const double t = (b - 10) * dt;
        if (t <= 0) return 0;
        const double e = p1 * std::exp(-t / kMuonLifetime);
        return static_cast<std::int32_t>(
            std::nearbyint(e * (1 - e / X * kMuonLifetime * (1 - std::exp(-tau / kMuonLifetime)))));
      },
      "MUSR");
  runs->CurrentRun.info.framestotal = 1000000;
  test::SimpleGrouping(*gs, 2, 2, 10, 2000);
  // The estimate comes back in nanoseconds, is written into the dead times, and is printed as "=
  // %5.2f ns".
  const double ns = EstimateDeadTime(*gs, runs->CurrentRun, dt);
  EXPECT_NEAR(ns, 20, 0.5);
  EXPECT_FLOAT_EQ(gs->deadtime[2], static_cast<float>(ns));
  EXPECT_EQ(DeadTimeEstimateText(*gs), Format("= %5.2f ns", ns));
}

// Where the estimate does not apply the dead times stay and the window says why.
TEST(DeadTime, EstimateRefusesRunsItCannotMeasure) {
  const double dt = 0.016;
  const struct {
    const char* area;
    double counts;  // per bin after time zero, decaying
    const char* problem;
  } cases[] = {
      {"PSI", 5e4, "no estimate: a continuous source gives no count rate per frame"},
      {"MUSR", 0, "no estimate: too few counts"},
  };
  for (const auto& c : cases) {
    auto runs = std::make_unique<RunStore>();
    auto gs = std::make_unique<GroupingState>();
    test::FillRun(
        *runs, 2, 2000, 16000,
        [&](int, long b) {
          const double t = (b - 10) * dt;
          if (t <= 0) return 0;
          return static_cast<std::int32_t>(c.counts * std::exp(-t / kMuonLifetime));
        },
        c.area);
    runs->CurrentRun.info.framestotal = 1000000;
    test::SimpleGrouping(*gs, 2, 2, 10, 2000);
    SetManualDeadTime(*gs, 7);
    // A refused estimate returns the previous estimatedDeadTime of 3 and leaves the manual 7 ns in
    // place.
    gs->estimatedDeadTime = 3;
    EXPECT_EQ(EstimateDeadTime(*gs, runs->CurrentRun, dt), 3) << c.area;
    EXPECT_EQ(gs->deadtime[1], 7) << c.area;
    EXPECT_EQ(DeadTimeEstimateText(*gs), c.problem) << c.area;
  }
}

TEST(Background, ManualFieldIsCountsPerBin) {
  auto gs = std::make_unique<GroupingState>();
  gs->selhist = 3;
  // The field's 2 counts per bin over a 0.016 µs bin is stored as 2 / 0.016 = 125 per µs. Reading
  // it back gives "2" in a 6-wide field. A zero bin width stores 0.
  SetManualBackground(*gs, 2, 0.016);
  EXPECT_FLOAT_EQ(gs->block.manbg[3], 125);
  EXPECT_EQ(ManualBackgroundText(*gs, 0.016), "     2");
  SetManualBackground(*gs, 2, 0);
  EXPECT_EQ(gs->block.manbg[3], 0);
}

// Counts with a known flat background of 4 counts per bin on top of a decay.
struct BackgroundRun {
  std::unique_ptr<RunStore> runs = std::make_unique<RunStore>();
  std::unique_ptr<GroupingState> gs = std::make_unique<GroupingState>();
  BackgroundRun() {
    test::FillRun(*runs, 2, 4000, 16000, [](int, long b) {
      return static_cast<std::int32_t>(
          std::nearbyint(4 + 1e4 * std::exp(-b * 0.016 / kMuonLifetime)));
    });
    test::SimpleGrouping(*gs, 2, 2, 0, 4000);
    gs->block.bgfrom[1] = 3000;
    gs->block.bgto[1] = 3999;
    // Histogram 1's region covers bins 3000 to 3999, where the decay has nearly vanished. The flat
    // 4 counts per bin dominate there, and the manual value of 10 sits alongside.
    gs->block.manbg[1] = 10;
  }
};

TEST(Background, PrecedenceAutoThenRegionThenManual) {
  BackgroundRun f;
  auto& b = f.gs->block;
  // The region gives 4 counts per 0.016 µs bin, which is 250 per µs.
  const double region = RegionBackground(*f.gs, f.runs->CurrentRun, 1, 0.016);
  EXPECT_NEAR(region, 4 / 0.016, 1);  // counts per µs
  b.manualbg = true;
  // With only the manual switch on, the group gets the manual 10. Turning on region then takes
  // over from manual.
  EXPECT_EQ(GroupBackground(*f.gs, f.runs->CurrentRun, 1, 0.016), 10);
  b.regionbg = true;
  EXPECT_EQ(GroupBackground(*f.gs, f.runs->CurrentRun, 1, 0.016), region);
  b.autobg = true;
  Regroup(*f.gs, *f.runs);  // the pass subtracts the automatic estimate
  b.autobg = b.regionbg = b.manualbg = false;
  Regroup(*f.gs, *f.runs);
  b.autobg = true;
  // AutoBackground works from the grouped points that the last Regroup left, and should again find
  // about 250 per µs.
  EXPECT_NEAR(AutoBackground(*f.gs, 1), 4 / 0.016, 5);
  // "File" switches the other three off.
  SetFileBackground(*f.gs, true);
  EXPECT_FALSE(b.autobg || b.regionbg || b.manualbg);
  EXPECT_NE(f.gs->bgRun, nullptr);
  SetFileBackground(*f.gs, false);
  EXPECT_EQ(f.gs->bgRun, nullptr);
}

TEST(Background, EmptyRegionGivesNoBackground) {
  BackgroundRun f;
  f.gs->block.bgfrom[1] = 10;
  // A start after the end covers no bins and yields 0.
  f.gs->block.bgto[1] = 5;
  EXPECT_EQ(RegionBackground(*f.gs, f.runs->CurrentRun, 1, 0.016), 0);
}

TEST(Background, AutoFitUsesTheSecondHalfOfThePoints) {
  auto gs = std::make_unique<GroupingState>();
  auto& d = gs->GroupedData;
  d.npts = 10;
  for (long k = 1; k <= 10; ++k) {
    d.x[k] = static_cast<float>(k);
    d.w[k] = 1;
    // Points 5..10 follow the model with p2 = 50; points 1..4 are junk.
    const double w = 1, t = k;
    const double shape = std::exp(-t / kMuonLifetime) *
                         (std::exp(w / (2 * kMuonLifetime)) - std::exp(-w / (2 * kMuonLifetime))) /
                         (w / kMuonLifetime);
    // Points 1 to 4 at 1e6 would ruin any fit that used them, so a result of 50 shows they were
    // left out.
    d.C.at(1, k) = k < 5 ? 1e6f : static_cast<float>((2e4 * shape + 50) * w);
  }
  EXPECT_NEAR(AutoBackground(*gs, 1), 50, 0.01);
}

TEST(Background, RunRatioRules) {
  auto gs = std::make_unique<GroupingState>();
  infoblock current;
  current.nrun = 10;
  current.framestotal = 300;
  SetFileBackground(*gs, true);
  gs->bgRunLoaded = true;
  gs->bgRun->CurrentRun.info.nrun = 11;
  gs->bgRun->CurrentRun.info.framestotal = 100;
  // The current run has 300 frames and the background run 100, giving a ratio of 300 / 100 = 3.
  EXPECT_EQ(BackgroundRunRatio(*gs, current), 3);
  gs->bgRunNumber = 11;
  EXPECT_EQ(FileBackgroundCaption(*gs), "BG correction:11");
  gs->bgRun->CurrentRun.info.nrun = 10;
  // A background run with the current run's number, or with run number 0, gives a ratio of 0.
  EXPECT_EQ(BackgroundRunRatio(*gs, current), 0);
  gs->bgRun->CurrentRun.info.nrun = 0;
  EXPECT_EQ(BackgroundRunRatio(*gs, current), 0);
}

// The region background is the mean count per raw bin of the region (n bins, not n - 1),
// summed over the group's members, per microsecond.
TEST(Background, RegionAveragesOverEveryBinOfTheRegion) {
  auto runs = std::make_unique<RunStore>();
  auto gs = std::make_unique<GroupingState>();
  test::FillRun(*runs, 4, 100, 500000,
                [](int h, long b) { return static_cast<std::int32_t>(1000 * h + b); });
  test::SimpleGrouping(*gs, 4, 2, 1, 100);  // group 1: histograms 1, 2; group 2: 3, 4
  auto& b = gs->block;
  b.regionbg = true;
  b.bgfrom[2] = 11;  // ten bins: (3000 + 4000) x 10 + 2 x (11 + ... + 20) = 70310 counts
  b.bgto[2] = 20;
  b.bgfrom[1] = 7;  // one bin: 1007 + 2007
  b.bgto[1] = 7;
  // Group 2's ten bins give 70310 / 10 = 7031 counts per bin, which over 0.5 µs is 14062 per µs.
  EXPECT_DOUBLE_EQ(RegionBackground(*gs, runs->CurrentRun, 2, 0.5), 70310.0 / 10 / 0.5);
  // With regionbg on, the group background is that same region value of 14062.
  EXPECT_DOUBLE_EQ(GroupBackground(*gs, runs->CurrentRun, 2, 0.5), 14062.0);
  // Group 1's single bin gives 1007 + 2007 = 3014 counts, and 3014 / 0.5 = 6028 per µs.
  EXPECT_DOUBLE_EQ(RegionBackground(*gs, runs->CurrentRun, 1, 0.5), 3014.0 / 0.5);
}

}  // namespace
}  // namespace pelta
