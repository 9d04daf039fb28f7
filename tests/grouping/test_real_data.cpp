// A real PSI run through the loader, the grouping's load hooks and the pass.
#include <gtest/gtest.h>

#include <filesystem>

#include "grouping/grouping_pass.h"
#include "grouping_fixtures.h"
#include "tests/support/loaded_run.h"

namespace pelta {
namespace {

TEST(RealData, PsiRunGroupsWithFileTimeZeros) {
  const std::string file = std::string(PELTA_REAL_DATA) + "/musrfit/deltat_pta_gps_3110.bin";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "real data folder absent";
  test::LoadedRun loaded = test::LoadWithGrouping(file);
  ASSERT_TRUE(loaded.ok) << loaded.message;
  auto& runs = loaded.runs;
  auto& gs = loaded.grouping;
  EXPECT_EQ(gs->histt0[1], 256);  // "Use File values"
  EXPECT_EQ(gs->block.goodoffset, 8);
  EXPECT_EQ(gs->block.lastgood, 8100);
  Regroup(*gs, *runs);
  EXPECT_EQ(gs->block.nhist, 5);
  EXPECT_EQ(gs->events.raw, 30532273);
  // Every raw bin from time zero + offset to the last good bin lies in exactly one point.
  std::int64_t sum = 0, expected = 0;
  for (long k = 1; k <= gs->GroupedData.npts; ++k) sum += gs->GroupedData.N.at(1, k);
  long raw = 0;
  for (long k = 1; k <= gs->GroupedData.npts; ++k) raw += gs->GroupedData.nraw[k];
  for (int h = 1; h <= 2; ++h)
    for (long i = 8; i < 8 + raw; ++i) expected += runs->CurrentRun.histos.at(h, i + gs->histt0[h]);
  EXPECT_EQ(sum, expected);
  EXPECT_GT(sum, 0);
}

}  // namespace
}  // namespace pelta
