// Runs loaded into one combined data set for multiple-run fitting, on the demo runs.
#include <gtest/gtest.h>

#include <memory>

#include "core/dialogs.h"
#include "core/format.h"
#include "grouping/grouping_load_hooks.h"
#include "grouping/grouping_model.h"
#include "tests/support/temp_dir.h"
#include "workspace/multi_run.h"

namespace pelta {
namespace {

// A second load replaces the list: the data set, the run list and each point's field are
// those of the runs of the second load alone.
TEST(MultiRunSet, ASecondLoadReplacesTheRuns) {
  test::TempDir dir("pelta-multi");
  auto ws = std::make_unique<Workspace>();
  ws->settings.Tempdir = ws->settings.Analdir = dir.path();
  ws->grouping.block.nhist = 6;
  ApplyGroupTableText(ws->grouping, "Group1 :  1\nGroup2 :  2\n");
  ws->grouping.block.forward = 1;
  ws->grouping.block.backward = 2;
  CollectingDialogs dialogs;
  GroupingLoadHooks hooks(ws->grouping);
  BatchSource source{*ws, dialogs, hooks, {}, FitSettings{}, {}, {}, {}};
  for (int run : {101, 102, 103})
    source.paths[run] = Format("%s/deltat_demo_%05d.bin", PELTA_DEMO_DIR, run);
  BeginMultiRun(*ws, true);

  LoadMultiRunSet(source, {101, 102, 103});
  const MultiRunData& m = ws->multiRun;
  ASSERT_EQ(m.runs, (std::vector<std::int32_t>{101, 102, 103}));
  const long perRun = m.points.front();
  ASSERT_GT(perRun, 100);
  EXPECT_EQ(ws->grouping.GroupedData.npts, 3 * perRun);
  EXPECT_EQ(m.pointValues.size(), static_cast<std::size_t>(3 * perRun));

  LoadMultiRunSet(source, {103, 101});
  EXPECT_EQ(m.runs, (std::vector<std::int32_t>{103, 101}));
  EXPECT_EQ(m.values, (std::vector<double>{100, 100}));
  EXPECT_EQ(m.points, (std::vector<long>{perRun, perRun}));
  ASSERT_EQ(m.files.size(), 2u);
  EXPECT_NE(m.files[0].find("deltat_demo_00103.bin"), std::string::npos) << m.files[0];
  EXPECT_EQ(ws->grouping.GroupedData.npts, 2 * perRun);
  EXPECT_EQ(m.pointValues, std::vector<double>(static_cast<std::size_t>(2 * perRun), 100.0));
  EXPECT_TRUE(m.fieldSequence);
}

}  // namespace
}  // namespace pelta
