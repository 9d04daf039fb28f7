#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plot/plot_view.h"

using namespace pelta;

namespace {

// A damped precession of 20 % with errors that grow with time, as the asymmetry of a
// pulsed-source run does, and optionally a nearly empty last bin.
std::vector<RangePoint> Precession(int n, bool emptyLastBin) {
  std::vector<RangePoint> points;
  for (int k = 0; k < n; ++k) {
    const double t = 0.1 * k;
    points.push_back({20 * std::cos(8.5 * t) * std::exp(-0.1 * t), 0.5 * std::exp(t / 4.4)});
  }
  if (emptyLastBin) points.push_back({100, 1000});
  return points;
}

// Runs fitted together follow one another in one series: each is a stretch of its own.
TEST(PlotView, ForwardStretchesSplitWhereTimeStartsAgain) {
  using Stretches = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(ForwardStretches({}), Stretches{});
  EXPECT_EQ(ForwardStretches({0.1}), (Stretches{{0, 1}}));
  EXPECT_EQ(ForwardStretches({0.1, 0.2, 0.2, 0.3}), (Stretches{{0, 4}}));
  EXPECT_EQ(ForwardStretches({0.1, 0.2, 0.3, 0.1, 0.2, 0.1}), (Stretches{{0, 3}, {3, 5}, {5, 6}}));
}

}  // namespace

TEST(AutoscaleValueSpan, IsSetByThePointsNotByTheirErrorBars) {
  const auto span = AutoscaleValueSpan({{1, 5}, {-2, 5}, {0.5, 5}});
  ASSERT_TRUE(span);
  EXPECT_EQ(span->lower, -2);
  EXPECT_EQ(span->upper, 1);
}

TEST(AutoscaleValueSpan, NearlyEmptyLateBinDoesNotSetTheRange) {
  const auto clean = AutoscaleValueSpan(Precession(100, false));
  const auto withBin = AutoscaleValueSpan(Precession(100, true));
  ASSERT_TRUE(clean && withBin);
  EXPECT_EQ(withBin->upper, clean->upper);
  EXPECT_EQ(withBin->lower, clean->lower);
  EXPECT_GT(clean->upper, 15);  // the precession itself sets the range
  EXPECT_LT(clean->lower, -15);
}

TEST(AutoscaleValueSpan, SignificantExtremesStay) {
  struct Case {
    const char* what;
    std::vector<RangePoint> points;
    double lower, upper;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  const Case cases[] = {
      // The peak of a decay histogram has the largest error but is far outside it.
      {"decay peak", {{10000, 100}, {3000, 55}, {900, 30}, {100, 10}}, 100, 10000},
      {"a fit curve has no errors", {{50, 0}, {-50, 0}, {0, 1}}, -50, 50},
      {"one point", {{3, 7}}, 3, 3},
      {"non-finite values and errors",
       {{nan, 1}, {inf, 1}, {2, 1}, {-2, 1}, {0, 1}, {40, inf}, {-40, nan}},
       -2,
       2},
      {"both ends doubtful", {{-30, 100}, {30, 20}, {1, 1}, {-1, 1}, {0, 1}}, -1, 1},
      {"noise of even size", {{4, 5}, {-6, 5}, {1, 5}, {0, 5}}, -6, 4},
  };
  for (const Case& c : cases) {
    const auto span = AutoscaleValueSpan(c.points);
    ASSERT_TRUE(span) << c.what;
    EXPECT_EQ(span->lower, c.lower) << c.what;
    EXPECT_EQ(span->upper, c.upper) << c.what;
  }
  EXPECT_FALSE(AutoscaleValueSpan({{nan, 0}}));
  EXPECT_FALSE(AutoscaleValueSpan({}));
}

TEST(AutoscaleValueSpan, PaddingWidensAndAZeroSpanGetsOneUnit) {
  const ValueSpan padded = PaddedSpan({-10, 10}, 0.05);
  EXPECT_DOUBLE_EQ(padded.lower, -11);
  EXPECT_DOUBLE_EQ(padded.upper, 11);
  const ValueSpan flat = PaddedSpan({3, 3}, 0.05);
  EXPECT_EQ(flat.lower, 2);
  EXPECT_EQ(flat.upper, 4);
}

TEST(RunCaption, NamesRunTemperatureAndField) {
  EXPECT_EQ(RunCaption("101", 5, 100), "Run 101, 5.000 K, 100.00 G");
  EXPECT_EQ(RunCaption("100+101+102", 0.25, -12.5), "Run 100+101+102, 0.2500 K, -12.50 G");
  EXPECT_EQ(RunCaption("", 5, 100), "");
}
