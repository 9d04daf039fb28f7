// What the plot draws beside the data belongs to those data: a fit curve or a maximum-entropy
// display made for another run, grouping or fit mode is dropped before the next draw.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <tuple>

#include "workspace/plot_session.h"
#include "workspace/workspace.h"

namespace pelta {
namespace {

// Gives the grouping block two groups of one histogram each, group 1 holding histogram 1 and group
// 2 histogram 2, with forward 1 and backward 2.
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

// Each case builds a fresh workspace, stamps a fit curve and a maxent display against its data,
// makes one change and checks what DropStalePlots removes. A fit-mode change drops only the fit
// curve, while binning and alpha drop nothing.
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
    // The stamp records the data the curve was made for, so it has to be taken after the curve is
    // set and before the change is applied.
    StampPlotFit(ws);
    ws.maxent.shown = PlotSpectrum{};
    ws.maxent.curves[1] = {1.0, 2.0};
    // The maxent display gets its own stamp, kept apart from the fit curve's, which lets a
    // fit-mode change leave it in place.
    ws.maxent.madeFor = CurrentDataStamp(ws);
    c.apply(ws);
    // The return value is true when either plot was dropped.
    EXPECT_EQ(DropStalePlots(ws), c.fitDropped || c.maxentDropped) << c.change;
    EXPECT_EQ(!ws.plotSession.fit.curve, c.fitDropped) << c.change;
    EXPECT_EQ(!ws.maxent.shown, c.maxentDropped) << c.change;
    // The shown spectrum and its curves are dropped together.
    EXPECT_EQ(ws.maxent.curves.empty(), c.maxentDropped) << c.change;
  }
}

// With a selected-group fit the group number is part of the stamp: the curve made for group 1
// survives as long as group 1 stays chosen and is dropped when group 2 is chosen.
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

// "Plot Parameters": unticking an autoscale box fixes the axes it frees where the plot shows
// them; the others keep their numbers.
TEST(PlotParameters, AnUntickedAutoscaleFixesTheFreedAxesOnScreen) {
  // The two autoscale boxes before and after the edit, and whether the X or Y range is then copied
  // from the screen.
  struct Case {
    const char* edit;
    bool xyBefore, yBefore, xyAfter, yAfter;
    bool xTaken, yTaken;
  };
  const Case cases[] = {
      {"X+Y unticked", true, false, false, false, true, true},
      {"X+Y unticked, Y ticked", true, true, false, true, true, false},
      {"Y unticked", false, true, false, false, false, true},
      {"Y unticked under X+Y", true, true, true, false, false, false},
      {"X+Y ticked", false, false, true, false, false, false},
  };
  for (const Case& c : cases) {
    auto ws = std::make_unique<Workspace>();
    // The values 1, 2, -3 and 4 turn up as Xmin, Xmax, Ymin and Ymax in the checks below. For
    // example, unticking only Y while X+Y stays ticked copies nothing, because X+Y still frees
    // both axes.
    ws->plotSession.screen = PlotScreenRange{1, 2, -3, 4};
    PlotSettings& s = ws->plot.settings;
    s.AutoscaleXY = c.xyBefore;
    s.AutoscaleY = c.yBefore;
    const PlotSettings before = s;
    s.AutoscaleXY = c.xyAfter;
    s.AutoscaleY = c.yAfter;
    // The last argument is the number of groups the selector offers.
    PlotSettingsEdited(*ws, before, 2);
    EXPECT_EQ(s.Xmin, c.xTaken ? 1.0f : 0.0f) << c.edit;
    EXPECT_EQ(s.Xmax, c.xTaken ? 2.0f : 0.0f) << c.edit;
    EXPECT_EQ(s.Ymin, c.yTaken ? -3.0f : 0.0f) << c.edit;
    EXPECT_EQ(s.Ymax, c.yTaken ? 4.0f : 0.0f) << c.edit;
  }
  // Before the first plot there is no range to take.
  auto ws = std::make_unique<Workspace>();
  // A fresh workspace has no screen range, so unticking X+Y leaves Xmax at 0.
  const PlotSettings before = ws->plot.settings;
  ws->plot.settings.AutoscaleXY = false;
  PlotSettingsEdited(*ws, before, 2);
  EXPECT_EQ(ws->plot.settings.Xmax, 0.0f);
}

// A change of plot mode or data group hides the maxent spectrum; error bars and point style keep
// it.
TEST(PlotParameters, AnotherViewOfTheDataHidesTheMaxentSpectrum) {
  struct Case {
    const char* edit;
    std::function<void(PlotSettings&)> apply;
    bool hidden;
  };
  const Case cases[] = {
      {"plot mode", [](PlotSettings& s) { s.Mode = pmFBOverlay; }, true},
      {"data group", [](PlotSettings& s) { s.DataGroup = dgAllGroups; }, true},
      {"error bars", [](PlotSettings& s) { s.Errors = false; }, false},
      {"point style", [](PlotSettings& s) { s.PointStyle = psDot; }, false},
  };
  for (const Case& c : cases) {
    auto ws = std::make_unique<Workspace>();
    ws->maxent.shown.emplace();
    const PlotSettings before = ws->plot.settings;
    c.apply(ws->plot.settings);
    PlotSettingsEdited(*ws, before, 2);
    EXPECT_EQ(!ws->maxent.shown, c.hidden) << c.edit;
  }
}

TEST(PlotParameters, TheSelectedGroupIsOneTheSelectorOffers) {
  // The stored group is clamped to the selector's 1..ngroups: 0 becomes 1 and 7 of 4 becomes 4.
  // With no groups it becomes 1.
  for (const auto& [stored, ngroups, taken] : {std::tuple{0, 4, 1}, {3, 4, 3}, {7, 4, 4}, {2, 0, 1}}) {
    auto ws = std::make_unique<Workspace>();
    ws->plot.settings.SelectedGroup = static_cast<std::uint8_t>(stored);
    PlotSettingsEdited(*ws, ws->plot.settings, ngroups);
    EXPECT_EQ(ws->plot.settings.SelectedGroup, taken) << stored << " of " << ngroups;
  }
}

// The record as the window shows it: choices out of range as the buttons show them, frequency
// modes only with spectra, and the data-group and polarity rules.
TEST(PlotParameters, TheShownRecordHoldsOnlyChoicesTheWindowOffers) {
  struct Case {
    const char* record;
    std::function<void(PlotSettings&)> apply;
    bool frequencyModes;
    std::function<bool(const PlotSettings&)> shown;
  };
  // Values out of range fall back to the choices the expected predicates show, such as data group
  // 9 to the F-B group. A damaged polarity is taken as plus, with the positive muon lifetime,
  // while minus keeps its own lifetime.
  const Case cases[] = {
      {"damaged data group", [](PlotSettings& s) { s.DataGroup = 9; s.Mode = pmAsym; }, true,
       [](const PlotSettings& s) { return s.DataGroup == dgFBGroup && s.Mode == pmFBAsym; }},
      {"damaged polarity", [](PlotSettings& s) { s.Polarity = 5; s.Lifetime = 1000; }, true,
       [](const PlotSettings& s) {
         return s.Polarity == poPlus && s.Lifetime == kPositiveMuonLifetimeNs;
       }},
      {"damaged units and style", [](PlotSettings& s) { s.XUnits = 9; s.PointStyle = 9; }, true,
       [](const PlotSettings& s) { return s.XUnits == xuRawBin && s.PointStyle == psDotLine; }},
      {"single-group mode of the F-B group", [](PlotSettings& s) { s.Mode = pmLog; }, true,
       [](const PlotSettings& s) { return s.Mode == pmFBAsym; }},
      {"F-B frequencies with spectra", [](PlotSettings& s) { s.Mode = pmFBFreq; }, true,
       [](const PlotSettings& s) { return s.Mode == pmFBFreq; }},
      {"F-B frequencies without spectra", [](PlotSettings& s) { s.Mode = pmFBFreq; }, false,
       [](const PlotSettings& s) { return s.Mode == pmFBAsym; }},
      {"frequencies without spectra",
       [](PlotSettings& s) { s.DataGroup = dgAllGroups; s.Mode = pmFreq; }, false,
       [](const PlotSettings& s) { return s.Mode == pmAsym; }},
      {"minus polarity keeps its lifetime",
       [](PlotSettings& s) { s.Polarity = poMinus; s.Lifetime = 1000; }, true,
       [](const PlotSettings& s) { return s.Polarity == poMinus && s.Lifetime == 1000; }},
  };
  for (const Case& c : cases) {
    PlotState state;
    c.apply(state.settings);
    // The flag says whether spectra exist. Without them, F-B frequencies fall back to F-B
    // asymmetry and single-group frequencies to asymmetry.
    PrepareShownPlotSettings(state, c.frequencyModes);
    EXPECT_TRUE(c.shown(state.settings)) << c.record;
  }
}

}  // namespace
}  // namespace pelta
