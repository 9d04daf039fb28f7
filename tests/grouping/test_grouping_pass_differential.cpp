// The grouping pass against a plain triple loop (group, point, member) over random set-ups:
// every binning type, bunching 1 to 9, per-histogram time zeros, negative co-subtracted
// counts and counts whose 32-bit partial sums wrap.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <random>

#include "core/errors.h"
#include "grouping/grouping_pass.h"
#include "grouping_fixtures.h"

namespace pelta {
namespace {

enum class Counts { Positive, CoSubtracted, Wide };

struct PassSetUp {
  int H = 4, groups = 2;
  long L = 1000;
  BinType binType = BinType::Fixed;
  int bunch = 5;
  Counts counts = Counts::Positive;
};

PassSetUp RandomSetUp(std::mt19937& rng) {
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  PassSetUp s;
  s.groups = pick(1, 4);
  s.H = s.groups * pick(1, 3);
  s.L = pick(200, 3000);
  s.binType = static_cast<BinType>(pick(0, 2));
  s.bunch = pick(1, 9);
  s.counts = static_cast<Counts>(pick(0, 2));
  if (s.counts == Counts::Wide) s.H = s.groups * 2 * pick(1, 2);  // members pair up
  return s;
}

std::int32_t RandomCount(std::mt19937& rng, Counts kind, int h) {
  switch (kind) {
    case Counts::Positive:
      return std::uniform_int_distribution<std::int32_t>(0, 5000)(rng);
    case Counts::CoSubtracted:
      return std::uniform_int_distribution<std::int32_t>(-400, 3000)(rng);
    case Counts::Wide:  // large counts of either sign; see the pairing below
      return (h % 2 ? 1 : -1) *
             std::uniform_int_distribution<std::int32_t>(1'500'000'000, 2'000'000'000)(rng);
  }
  return 0;
}

TEST(GroupingPassDifferential, MatchesAPlainLoopOverRandomSetUps) {
  std::mt19937 rng(20261213);
  auto runs = std::make_unique<RunStore>();  // each trial overwrites the bins it uses
  for (int trial = 0; trial < 60; ++trial) {
    const PassSetUp s = RandomSetUp(rng);
    SCOPED_TRACE(::testing::Message()
                 << "trial " << trial << ": H=" << s.H << " groups=" << s.groups << " L=" << s.L
                 << " bintype=" << static_cast<int>(s.binType) << " bunch=" << s.bunch
                 << " counts=" << int(s.counts));
    auto gs = std::make_unique<GroupingState>();
    // In Wide runs each odd histogram and the next nearly cancel bin by bin: a group's sum
    // fits in 32 bits, the sum of its members' magnitudes does not.
    std::vector<std::int32_t> wideBase(static_cast<std::size_t>(s.L) + 1);
    for (auto& v : wideBase) v = RandomCount(rng, Counts::Wide, 1);
    test::FillRun(*runs, s.H, s.L, 16000, [&](int h, long b) {
      if (s.counts != Counts::Wide) return RandomCount(rng, s.counts, h);
      const std::int32_t base = wideBase[static_cast<std::size_t>(b)];
      return h % 2 ? base : -base + std::uniform_int_distribution<std::int32_t>(0, 50)(rng);
    });
    constexpr std::int32_t t0 = 30;
    test::SimpleGrouping(*gs, s.H, s.groups, t0, static_cast<std::int32_t>(s.L - 20));
    // Per-histogram time zeros; the two histograms of a Wide pair share theirs.
    for (int h = 1; h <= s.H; ++h)
      gs->histt0[h] = s.counts == Counts::Wide && h % 2 == 0
                          ? gs->histt0[h - 1]
                          : t0 + std::uniform_int_distribution<int>(-8, 8)(rng);
    auto& b = gs->block;
    b.bintype = s.binType;
    b.bunch = static_cast<std::uint16_t>(s.bunch);
    b.bin0 = 0.016f * static_cast<float>(s.bunch);
    b.bin10 = b.bin0 * 3;
    b.goodoffset = static_cast<std::int16_t>(std::uniform_int_distribution<int>(0, 4)(rng));

    // The reference: for each group and point, every member's raw bins of that point,
    // counted from the member's own time zero, summed in 64 bits.
    auto reference = [&](int g, long k) {
      const GroupedData& d = gs->GroupedData;
      std::int64_t sum = 0;
      for (int m = 1; m <= b.grpcount[g]; ++m) {
        const int h = b.members[g][m];
        for (long i = 0; i < d.nraw[k]; ++i) {
          const long bin = d.firstBin[k] + i + gs->histt0[h];
          if (bin >= 1 && bin <= s.L) sum += runs->CurrentRun.histos.at(h, bin);
        }
      }
      return sum;
    };
    try {
      Regroup(*gs, *runs);
    } catch (const OverflowError&) {
      ADD_FAILURE() << "the set-up was made so that every group's sum fits in 32 bits";
      continue;
    }
    const GroupedData& d = gs->GroupedData;
    ASSERT_GT(d.npts, 1);
    for (long k = 1; k < d.npts; ++k)
      ASSERT_EQ(d.firstBin[k + 1], d.firstBin[k] + d.nraw[k])
          << "points tile the raw bins at " << k;
    for (int g = 1; g <= s.groups; ++g) {
      for (long k = 1; k <= d.npts; ++k) {
        const std::int64_t want = reference(g, k);
        ASSERT_EQ(d.N.at(g, k), want) << "group " << g << " point " << k;
        ASSERT_FLOAT_EQ(d.C.at(g, k), static_cast<float>(want)) << "group " << g << " point " << k;
      }
    }
  }
}

}  // namespace
}  // namespace pelta
