// The regroup step every window and pelta-cli go through.
#include <gtest/gtest.h>

#include <memory>

#include "grouping/grouping_pass.h"
#include "tests/grouping/grouping_fixtures.h"
#include "workspace/regroup.h"

namespace pelta {
namespace {

// Builds a loaded run and a two-group grouping through the test fixtures, the counts of each
// histogram set by the lambda from its index h.
std::unique_ptr<Workspace> TwoGroupRun() {
  auto ws = std::make_unique<Workspace>();
  test::FillRun(ws->runs, 4, 1000, 16000, [](int h, long) { return 100 * h; });
  test::SimpleGrouping(ws->grouping, 4, 2, 10, 1000);
  return ws;
}

TEST(RegroupStep, RunsOnlyWhenMarkedAndARunIsThere) {
  auto ws = TwoGroupRun();
  // A fresh grouping is marked, so the first call runs, clears the mark and rewrites the events
  // line, which then holds "MEv".
  RegroupOutcome r = RegroupIfNeeded(*ws);
  EXPECT_TRUE(r.ran);
  EXPECT_TRUE(r.error.empty());
  EXPECT_FALSE(ws->grouping.regroupNeeded);
  EXPECT_EQ(ws->view.events, EventsLine(ws->grouping));
  EXPECT_NE(ws->view.events.find("MEv"), std::string::npos);

  EXPECT_FALSE(RegroupIfNeeded(*ws).ran);  // nothing marked
  ws->grouping.block.bunch = 10;
  // RegroupNow runs without a mark; with bunch 10, the grouped data report 10 for nraw[1].
  EXPECT_TRUE(RegroupNow(*ws).ran);
  EXPECT_EQ(ws->grouping.GroupedData.nraw[1], 10);

  // While the multi-run window is open, even RegroupNow does not run and the mark stays set.
  ws->grouping.multiRunWindowOpen = true;  // that window keeps grouped data of its own
  EXPECT_FALSE(RegroupNow(*ws).ran);
  EXPECT_TRUE(ws->grouping.regroupNeeded);

  auto empty = std::make_unique<Workspace>();
  // With no run loaded nothing runs, and the events line stays the bare label.
  EXPECT_FALSE(RegroupIfNeeded(*empty).ran);
  EXPECT_EQ(empty->view.events, "Events      :");
}

TEST(RegroupStep, AFailedPassIsReportedAndStaysMarked) {
  auto ws = TwoGroupRun();
  // Both sources of a bin width are zeroed so the pass fails. The error is returned, the mark kept
  // and the events line left as it was.
  ws->runs.BinWidthPs = 0;  // no bin width: the pass cannot lay out its points
  ws->runs.CurrentRun.info.res_pscnds = 0;
  const std::string before = ws->view.events;
  const RegroupOutcome r = RegroupIfNeeded(*ws);
  EXPECT_FALSE(r.ran);
  EXPECT_NE(r.error.find("no bin width"), std::string::npos) << r.error;
  EXPECT_TRUE(ws->grouping.regroupNeeded);
  EXPECT_EQ(ws->view.events, before);
}

TEST(RegroupStep, AGroupingFittedToTheRunIsTold) {
  auto ws = TwoGroupRun();
  // Refilling with 8 histograms against the grouping built for 4 makes the step adjust the
  // grouping and report it.
  test::FillRun(ws->runs, 8, 1000, 16000, [](int, long) { return 50; });
  const RegroupOutcome r = RegroupIfNeeded(*ws);
  EXPECT_TRUE(r.ran);
  EXPECT_TRUE(r.groupingAdjusted);
}

}  // namespace
}  // namespace pelta
