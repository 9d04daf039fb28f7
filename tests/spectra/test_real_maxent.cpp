// The maximum-entropy spectrum of a real GPS run: a sharp line near 150 G beside a broad one
// near 100 G, as its Fourier spectrum shows them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "core/constants.h"
#include "grouping/grouping_model.h"
#include "grouping/grouping_pass.h"
#include "readers/loader.h"
#include "spectra/maxent.h"
#include "tests/support/loaded_run.h"

namespace pelta {
namespace {

// The good range, time zeros and default grouping come from the load hooks; the groups, binning
// and window below are set by hand on top of them.
TEST(RealMaxent, GpsRunShowsASharpAndABroadLine) {
  const std::string file = std::string(PELTA_REAL_DATA) + "/musrfit/deltat_pta_gps_3110.bin";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "real data folder absent";
  test::LoadedRun loaded = test::LoadWithGrouping(file);
  ASSERT_TRUE(loaded.ok) << loaded.message;
  auto& runs = loaded.runs;
  auto& gs = loaded.grouping;
  // Up and Down (histograms 3 and 4) as two groups.
  gs->block.nhist = static_cast<std::uint8_t>(runs->CurrentRun.info.numhis);
  ApplyGroupTableText(*gs, "Group1 :  3\nGroup2 :  4\n");
  // Fixed binning with bunch 10 groups the raw bins ten at a time.
  gs->block.bintype = BinType::Fixed;
  gs->block.bunch = 10;

  MaxentSettings s;
  s.autoWindow = false;
  s.windowMin = 50;
  s.windowMax = 250;
  // The points used span the good range the load hooks set: lastgood minus firstgood.
  s.pointsUsed = gs->block.lastgood - gs->block.firstgood;
  s.spectrumSize = 8192;
  MaxentSource src;
  src.grouping = gs.get();
  src.rawBinUs = BinWidthUs(*runs);
  src.framesTotal = runs->CurrentRun.info.framestotal;
  // Regroup is not called beforehand; the engine gets it as a callback and runs it itself.
  src.regroup = [&] { Regroup(*gs, *runs); };
  MaxentEngine e;
  // Both the start and the continuation with 10 must end Done; otherwise the engine's last log
  // line is shown.
  ASSERT_EQ(e.StartRun(s, src), MaxentOutcome::Done) << e.log().back();
  ASSERT_EQ(e.ContinueRun(10, s, src), MaxentOutcome::Done) << e.log().back();

  const auto f = e.spectrum();
  auto peakIn = [&](double lo, double hi) {
    double best = -1, field = 0;
    for (long j = e.jmin(); j <= e.jmax(); ++j) {
      // Point j is 1-based: its frequency, (j − 1) times the spacing, divided by the gyromagnetic
      // constant gives the field, so j = 1 is zero field.
      const double B = (j - 1) * e.spacingMHz() / kMuonGyromagnetic;
      // The strict comparison keeps the first of equal heights; with no point in lo..hi the field
      // stays 0 and the expectation fails.
      if (B >= lo && B <= hi && f[j - 1] > best) {
        best = f[j - 1];
        field = B;
      }
    }
    return field;
  };
  EXPECT_NEAR(peakIn(130, 170), 150, 5);
  EXPECT_NEAR(peakIn(80, 125), 100, 5);
  for (double v : f) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace pelta
