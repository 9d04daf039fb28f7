// Alpha and dead times recovered from synthetic runs made with known values.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/constants.h"
#include "grouping/corrections.h"
#include "grouping/grouping_model.h"
#include "grouping_fixtures.h"

namespace pelta {
namespace {

// Forward and backward groups of a transverse-field run: F = N(1 + A cos wt),
// B = N(1 - A cos wt) / alpha, many precession periods.
void PrecessionData(GroupingState& gs, double alpha, double amplitude) {
  gs.block.forward = 1;
  gs.block.backward = 2;
  GroupedData& d = gs.GroupedData;
  d.npts = 2000;
  for (long k = 1; k <= d.npts; ++k) {
    const double t = 0.01 * static_cast<double>(k);
    const double n = 1e5 * std::exp(-t / kMuonLifetime);
    const double c = amplitude * std::cos(2 * M_PI * 3.0 * t + 0.3);
    d.x.at(k) = static_cast<float>(t);
    d.C.at(1, k) = static_cast<float>(n * (1 + c));
    d.C.at(2, k) = static_cast<float>(n * (1 - c) / alpha);
  }
}

TEST(AlphaEstimate, RecoversTheRatioOfForwardToBackward) {
  for (double alpha : {0.62, 1.0, 1.37, 2.9}) {
    auto gs = std::make_unique<GroupingState>();
    // A small precession amplitude: the diamagnetic figure of merit weighs the points with
    // errors that depend on the asymmetry, which biases it by the amplitude squared.
    PrecessionData(*gs, alpha, 0.02);
    gs->block.alphamethod = AlphaMethod::Diamagnetic;
    EXPECT_NEAR(EstimateAlpha(*gs), alpha, 0.002) << alpha;
    EXPECT_TRUE(gs->modified);
  }
}

// Counts of a pulsed-source histogram whose detector loses `deadNs` after each count: the
// measured count is the true one times (1 - counts per second of one frame x dead time).
constexpr double kFrames = 1e6;
std::int32_t MeasuredCount(long j, double binUs, double deadNs) {
  const double t = static_cast<double>(j) * binUs;
  const double decay = 5e4 * std::exp(-t / kMuonLifetime);
  const double exposure = kFrames * binUs * 1e-6;  // seconds of one bin over all frames
  const double loss =
      decay / exposure * kMuonLifetime * (1 - std::exp(-deadNs * 1e-9 / kMuonLifetime));
  return static_cast<std::int32_t>(std::nearbyint(decay * (1 - loss)));
}

TEST(DeadTimeCalibration, RecoversEachHistogramsDeadTime) {
  auto runs = std::make_unique<RunStore>();
  auto gs = std::make_unique<GroupingState>();
  constexpr std::int32_t t0 = 10;
  const double deadNs[] = {0, 12.0, 25.0};
  const double binUs = 0.016;
  test::FillRun(
      *runs, 2, 600, binUs * 1e6,
      [&](int h, long b) { return b > t0 ? MeasuredCount(b - t0, binUs, deadNs[h]) : 0; }, "MUSR");
  runs->CurrentRun.info.framestotal = static_cast<std::uint32_t>(kFrames);
  test::SimpleGrouping(*gs, 2, 2, t0, 600);
  CalibrateDeadTimes(*gs, runs->CurrentRun, binUs);
  EXPECT_NEAR(gs->deadtime[1], 12.0, 0.05);
  EXPECT_NEAR(gs->deadtime[2], 25.0, 0.05);
  EXPECT_EQ(gs->block.dtmode, DeadTimeMode::Manual);
}

}  // namespace
}  // namespace pelta
