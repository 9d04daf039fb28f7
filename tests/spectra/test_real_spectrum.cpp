// The field spectrum of a real GPS run: a sharp line near 150 G beside a broad one near 100 G.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "core/constants.h"
#include "grouping/grouping_model.h"
#include "grouping/grouping_pass.h"
#include "readers/loader.h"
#include "spectra/fourier_spectrum.h"
#include "tests/support/loaded_run.h"

namespace pelta {
namespace {

TEST(RealSpectrum, GpsRunShowsASharpAndABroadLine) {
  const std::string file = std::string(PELTA_REAL_DATA) + "/musrfit/deltat_pta_gps_3110.bin";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "real data folder absent";
  test::LoadedRun loaded = test::LoadWithGrouping(file);
  ASSERT_TRUE(loaded.ok) << loaded.message;
  auto& runs = loaded.runs;
  auto& gs = loaded.grouping;
  // Up and Down (histograms 3 and 4) as the forward and backward groups.
  gs->block.nhist = static_cast<std::uint8_t>(runs->CurrentRun.info.numhis);
  ApplyGroupTableText(*gs, "Group1 :  3\nGroup2 :  4\n");
  gs->block.forward = 1;
  gs->block.backward = 2;
  gs->block.bintype = BinType::Fixed;
  gs->block.bunch = 10;
  Regroup(*gs, *runs);

  FFTSettings s;
  s.type = stField;
  s.paddingFactor = 4;
  PhaseTable phases{};
  SpectrumSource src;
  src.grouping = gs.get();
  src.run = &runs->CurrentRun;
  src.rawBinUs = BinWidthUs(*runs);
  src.rawBinPs = runs->BinWidthPs;
  src.forwardBackward = true;
  const SpectrumResult r = ComputeSpectrum(s, phases, *runs, src);
  ASSERT_TRUE(r.fieldAxis);
  // Highest point of the field spectrum between lo and hi (G), and its drop 10 G either side.
  struct Line {
    double field = 0, height = 0, drop = 0;
  };
  auto lineIn = [&](double lo, double hi) {
    Line l;
    auto at = [&](double B) {
      const long j = std::lround(B * kMuonGyromagnetic / r.df);
      return r.y[j];
    };
    for (std::size_t j = 0; j < r.x.size(); ++j) {
      const double B = r.x[j] / kMuonGyromagnetic;
      if (B >= lo && B <= hi && r.y[j] > l.height) {
        l.field = B;
        l.height = r.y[j];
      }
    }
    l.drop = l.height - (at(l.field - 10) + at(l.field + 10)) / 2;
    return l;
  };
  const Line sharp = lineIn(130, 170), broad = lineIn(80, 120);
  EXPECT_NEAR(sharp.field, 150, 3);
  EXPECT_NEAR(broad.field, 100, 5);
  EXPECT_GT(sharp.drop, 2 * broad.drop);  // the 150 G line is the narrower
  // Both stand well above the spectrum's error level.
  EXPECT_GT(sharp.height, 5 * r.aveError);
  EXPECT_GT(broad.height, 5 * r.aveError);
}

}  // namespace
}  // namespace pelta
