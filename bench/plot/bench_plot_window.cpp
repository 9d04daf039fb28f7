// Drawing the plot window on the offscreen platform: a whole redraw (preparation, building
// the QCustomPlot scene, rendering) of "All groups" with 16 x 8,192 points and errors, of the
// asymmetry of a 262,144-point run, and a cursor step on that run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <memory>
#include <qcustomplot.h>

#include "bench_fill.h"
#include "core/dialogs.h"
#include "ui/plot_pane.h"
#include "ui/session.h"

using namespace pelta;

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "bench_plot_window";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

struct PlotWindowBench {
  Workspace ws;
  ScriptedDialogs dialogs;
  Session session{ws, dialogs};
  RunStore& runs = ws.runs;
  GroupingState& gs = ws.grouping;
  PlotState& state = ws.plot;
  std::unique_ptr<TPlotPane> pane;
};

PlotWindowBench& Setup(int dataGroup, int mode, long points, int groups) {
  App();
  static auto* w = new PlotWindowBench();
  FillForBench(w->runs, w->gs, groups, points);
  w->state = PlotState{};
  w->state.settings.DataGroup = static_cast<std::uint8_t>(dataGroup);
  w->state.settings.Mode = static_cast<std::uint8_t>(mode);
  if (!w->pane) {
    w->pane = std::make_unique<TPlotPane>(w->session);
    w->pane->resize(1200, 800);
    w->pane->show();
    QApplication::processEvents();
  }
  return *w;
}

void Redraw(benchmark::State& state, int dataGroup, int mode) {
  const long points = state.range(1);
  PlotWindowBench& w = Setup(dataGroup, mode, points, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    w.gs.GroupedData.npts = static_cast<std::int32_t>(points);
    w.pane->redraw();  // prepares, builds the scene and renders it
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * points);
}

}  // namespace

static void BM_RedrawAllGroupsWithErrors(benchmark::State& state) {
  Redraw(state, dgAllGroups, pmAsym);
}
BENCHMARK(BM_RedrawAllGroupsWithErrors)->Args({16, 8192})->Unit(benchmark::kMillisecond);

static void BM_RedrawFBAsymmetryWithErrors(benchmark::State& state) {
  Redraw(state, dgFBGroup, pmFBAsym);
}
BENCHMARK(BM_RedrawFBAsymmetryWithErrors)
    ->Args({2, 8192})
    ->Args({2, 262144})
    ->Unit(benchmark::kMillisecond);

// Only rendering the existing scene again (what a repaint or an axis change costs).
static void BM_ReplotLongRun(benchmark::State& state) {
  PlotWindowBench& w = Setup(dgFBGroup, pmFBAsym, 262144, 2);
  w.pane->redraw();
  for (auto _ : state) w.pane->plot()->replot(QCustomPlot::rpImmediateRefresh);
}
BENCHMARK(BM_ReplotLongRun)->Unit(benchmark::kMillisecond);

static void BM_CursorStepLongRun(benchmark::State& state) {
  PlotWindowBench& w = Setup(dgFBGroup, pmFBAsym, 262144, 2);
  w.pane->redraw();
  for (auto _ : state) {
    w.pane->moveCursor(1);  // redraws the cursor layer and the status line
  }
}
BENCHMARK(BM_CursorStepLongRun)->Unit(benchmark::kMillisecond);

// The same step shown on the screen: the window composes its layers again.
static void BM_CursorStepLongRunShown(benchmark::State& state) {
  PlotWindowBench& w = Setup(dgFBGroup, pmFBAsym, 262144, 2);
  w.pane->redraw();
  for (auto _ : state) {
    w.pane->moveCursor(1);
    w.pane->plot()->repaint();
  }
}
BENCHMARK(BM_CursorStepLongRunShown)->Unit(benchmark::kMillisecond);

static void BM_ReplotAllGroups(benchmark::State& state) {
  PlotWindowBench& w = Setup(dgAllGroups, pmAsym, 8192, 16);
  w.pane->redraw();
  for (auto _ : state) w.pane->plot()->replot(QCustomPlot::rpImmediateRefresh);
}
BENCHMARK(BM_ReplotAllGroups)->Unit(benchmark::kMillisecond);
