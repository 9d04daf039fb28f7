// What the plot draws beside the data belongs to those data: a fit curve or a maximum-entropy
// display made for another run, grouping or fit mode is dropped before the next draw.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "workspace/plot_session.h"
#include "workspace/workspace.h"

namespace pelta {
namespace {

void TwoGroups(Workspace& ws) {
  groupingblock& b = ws.grouping.block;
  b.ngroups = 2;
  b.forward = 1;
  b.backward = 2;
  b.grpcount.at(1) = 1;
  b.grpcount.at(2) = 1;
  b.members.at(1).at(1) = 1;
  b.members.at(2).at(1) = 2;
}

TEST(PlotSession, CurvesAndSpectraMadeForOtherDataAreDropped) {
  struct Case {
    const char* change;
    std::function<void(Workspace&)> apply;
    bool fitDropped, maxentDropped;
  };
  const Case cases[] = {
      {"nothing", [](Workspace&) {}, false, false},
      {"next run", [](Workspace& ws) { ws.loader.LoadedFileName = "/d/run_00102.bin"; }, true,
       true},
      {"co-added run", [](Workspace& ws) { ws.view.header.runList = "101+102"; }, true, true},
      {"runs fitted together", [](Workspace& ws) { ws.multiRun.runs = {101, 102}; }, true, true},
      {"group members", [](Workspace& ws) { ws.grouping.block.members.at(2).at(1) = 3; }, true,
       true},
      {"forward group", [](Workspace& ws) { ws.grouping.block.forward = 2; }, true, true},
      {"fit mode", [](Workspace& ws) { ws.fit.Fitpar.grp = fgAll; }, true, false},
      // Binning and alpha do not change which data a curve describes.
      {"binning", [](Workspace& ws) { ws.grouping.block.bunch = 7; }, false, false},
      {"alpha", [](Workspace& ws) { ws.grouping.block.Alpha = 1.3f; }, false, false},
  };
  for (const Case& c : cases) {
    Workspace ws;
    TwoGroups(ws);
    ws.loader.LoadedFileName = "/d/run_00101.bin";
    ws.view.header.runList = "101";
    ws.fit.Fitpar.grp = fgFBAsym;
    ws.plotSession.fit.curve = [](int, double) { return 1.0; };
    StampPlotFit(ws);
    ws.maxent.shown = PlotSpectrum{};
    ws.maxent.curves[1] = {1.0, 2.0};
    ws.maxent.madeFor = CurrentDataStamp(ws);
    c.apply(ws);
    EXPECT_EQ(DropStalePlots(ws), c.fitDropped || c.maxentDropped) << c.change;
    EXPECT_EQ(!ws.plotSession.fit.curve, c.fitDropped) << c.change;
    EXPECT_EQ(!ws.maxent.shown, c.maxentDropped) << c.change;
    EXPECT_EQ(ws.maxent.curves.empty(), c.maxentDropped) << c.change;
  }
}

TEST(PlotSession, ASingleGroupCurveBelongsToItsGroup) {
  Workspace ws;
  TwoGroups(ws);
  ws.fit.Fitpar.grp = fgSelected;
  ws.fit.Fitpar.gnum = 1;
  ws.plotSession.fit.curve = [](int, double) { return 1.0; };
  StampPlotFit(ws);
  EXPECT_FALSE(DropStalePlots(ws));
  ws.fit.Fitpar.gnum = 2;
  EXPECT_TRUE(DropStalePlots(ws));
  EXPECT_FALSE(ws.plotSession.fit.curve);
}

}  // namespace
}  // namespace pelta
