// The plot window and "Plot Parameters" on the offscreen platform: modes and data groups,
// overlays, the cursor and its status line, the x range, printing and pp.sav.
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPrinter>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <filesystem>
#include <memory>
#include <qcustomplot.h>

#include "tests/support/window_test.h"
#include "core/dialogs.h"
#include "core/format.h"
#include "plot/plot_settings.h"
#include "tables/fit_table_file.h"
#include "ui/plot_pane.h"
#include "ui/plot_parameters.h"

using namespace pelta;

namespace {

// A grouped data set as the grouping pass leaves it: 4 groups of 600 points, 0.016 µs raw
// bins bunched by 5, an oscillating asymmetry between groups 1 and 2.
void FillGroupedData(RunStore& runs, GroupingState& gs, double amplitude = 0.2) {
  // 3000 raw bins are the 600 points bunched by 5.
  runs.CurrentRun.info.lenhis = 3000;
  // 16000 ps is the 0.016 µs raw bin; both the store and the run header carry it.
  runs.BinWidthPs = 16000;
  runs.CurrentRun.info.res_pscnds = 16000;
  // Cleared so that a redraw plots these points as they stand instead of regrouping them from the
  // run's empty histograms.
  gs.regroupNeeded = false;
  groupingblock& b = gs.block;
  b.ngroups = 4;
  b.forward = 1;
  b.backward = 2;
  // Alpha of 1 leaves the backward group unscaled against the forward one.
  b.Alpha = 1;
  for (int g = 1; g <= 4; ++g) {
    b.grpname.at(g) = "Group" + std::to_string(g);
    // A t0 of 100 raw bins per group is the offset the raw bin number axis adds: the first point
    // at 0.04 µs lands at 0.04 / 0.016 + 100 = 102.5.
    b.grpt0.at(g) = 100;
  }
  GroupedData& d = gs.GroupedData;
  d.npts = 600;
  for (long k = 1; k <= d.npts; ++k) {
    // Point centres of 0.08 µs bins (5 × 0.016): k = 1 gives 0.04 and k = 2 gives 0.12.
    const double t = 0.04 + 0.08 * (k - 1);
    d.x.at(k) = static_cast<float>(t);
    d.w.at(k) = 0.08f;
    d.nraw.at(k) = 5;
    // Counts decay with the muon lifetime in µs from 5000 at t = 0.
    const double decay = 5000 * std::exp(-t / 2.19698);
    for (int g = 1; g <= 4; ++g) {
      // Odd groups get +amplitude and even groups −amplitude, so (F−B)/(F+B) for groups 1 and 2
      // swings by amplitude·cos(2π·1.5·t). The tests see this as peaks beyond ±15 inside ±30.
      const double sign = g % 2 ? 1 : -1;
      const double counts = decay * (1 + sign * amplitude * std::cos(2 * M_PI * 1.5 * t));
      d.C.at(g, k) = static_cast<float>(counts);
      // Integer counts are floored at 1 so that no bin is empty.
      d.N.at(g, k) = static_cast<std::int32_t>(std::max(1.0, counts));
    }
  }
}

// One axis rect is drawn per panel, so this counts the panels.
int AxisRects(QCustomPlot* plot) { return plot->axisRects().size(); }

}  // namespace

class TestPlotWindow : public QObject {
  Q_OBJECT

  std::unique_ptr<Workspace> ws;
  // These point into the workspace made in init and must be reset whenever it is replaced.
  RunStore* runs = nullptr;
  GroupingState* grouping = nullptr;
  PlotState* state = nullptr;
  ScriptedDialogs dialogs;
  std::unique_ptr<Session> session;
  // Made once for the whole test object, so pp.sav and the printed files outlive a single test.
  QTemporaryDir dir;
  std::unique_ptr<TPlotPane> pane;
  std::unique_ptr<TPlotParameters> params;

  // The parameters record that TPlotParameters reads when it is built and writes in saveRecord.
  std::string ppSav() const { return (dir.path() + "/pp.sav").toStdString(); }

  template <class T>
  T* control(QObject* window, const char* name) {
    T* w = window->findChild<T*>(name);
    // qFatal aborts the whole run, so a renamed control fails loudly rather than crashing on null.
    if (!w) qFatal("no control %s", name);
    return w;
  }
  // The user's click on a box of "Plot Parameters", unless it is as wanted already.
  void tick(const char* name, bool on) {
    auto* box = control<QCheckBox>(params.get(), name);
    // click rather than setChecked, so that the window's clicked handler runs as for a user; it is
    // skipped when the box is already as wanted.
    if (box->isChecked() != on) box->click();
  }
  void type(const char* name, const QString& text) {
    auto* e = control<QLineEdit>(params.get(), name);
    e->setText(text);
    // setText alone does not emit editingFinished, and the window takes a typed value only on that
    // signal.
    emit e->editingFinished();
  }

private slots:
  void init() {
    ws = std::make_unique<Workspace>();
    runs = &ws->runs;
    grouping = &ws->grouping;
    state = &ws->plot;
    // A fresh ScriptedDialogs drops answers and messages queued by an earlier test.
    dialogs = ScriptedDialogs();
    FillGroupedData(*runs, *grouping);
    // The field text is what the title shows as "100.00 G" and the fit table writes as 100.
    SetText(ws->runs.CurrentRun.info.field, "100 G");
    session = std::make_unique<Session>(*ws, dialogs);
    pane = std::make_unique<TPlotPane>(*session);
    // The session is told of the pane before "Plot Parameters" is built, so that its changes
    // redraw this pane.
    session->windows().plot = pane.get();
    // Building the parameters window reads pp.sav into the workspace's plot settings.
    params = std::make_unique<TPlotParameters>(*session, ppSav());
    pane->resize(900, 600);
    pane->show();
    params->show();
    // Waiting for exposure gives the plot real geometry, which the pixel-to-coordinate mapping in
    // the mouse tests needs.
    QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
  }

  // The workspace is not reset here; the next init replaces it.
  void cleanup() {
    params.reset();
    pane.reset();
    session.reset();
  }

  void startsWithTheForwardBackwardAsymmetry() {
    QCOMPARE(pane->windowTitle(), QString("Pelta Plot"));
    QCOMPARE(AxisRects(pane->plot()), 1);
    QCOMPARE(QString::fromStdString(pane->prepared().title), QString("F-B Asymmetry"));
    QCOMPARE(state->settings.Title, std::string("F-B Asymmetry"));
    // The cursor starts on the first point: index [1] at x = 0.04.
    QVERIFY(pane->statusText().startsWith("[1] X: 0.04  Y: "));
    QVERIFY(pane->statusText().contains("(S/N="));
    QVERIFY(pane->statusText().contains("Yave: "));
    // Items of modules not in this build are hidden, not dead.
    for (const char* name :
         {"SaveData", "SaveDataWithFit", "SaveFitOnly", "BatchSaveData", "GLEPlot"})
      QVERIFY2(!control<QAction>(pane.get(), name)->isVisible(), name);
    // FB freq stays visible while the other modules' items are hidden.
    QVERIFY(control<QRadioButton>(params.get(), "FBFreq")->isVisibleTo(params.get()));
  }

  void switchesDataGroupsAndModes() {
    control<QRadioButton>(params.get(), "AllGroups")->click();
    // Four groups are laid out as 2 × 2 panels.
    QCOMPARE(AxisRects(pane->plot()), 4);  // 2 x 2 panels
    QCOMPARE(state->settings.Mode, std::uint8_t(pmAsym));
    QVERIFY(control<QRadioButton>(params.get(), "AsymPlot")->isChecked());
    // The F-B choices are hidden while all groups are plotted.
    QVERIFY(!control<QRadioButton>(params.get(), "FBAsym")->isVisibleTo(params.get()));

    control<QRadioButton>(params.get(), "LogPlot")->click();
    QCOMPARE(pane->prepared().yTitle, std::string("Log Count"));
    // Error bars are disabled for the log plot.
    QVERIFY(!control<QCheckBox>(params.get(), "ErrorsBox")->isEnabled());

    control<QRadioButton>(params.get(), "SelectedGroup")->click();
    QVERIFY(control<QSpinBox>(params.get(), "SelectGroup")->isEnabled());
    control<QSpinBox>(params.get(), "SelectGroup")->setValue(3);
    QCOMPARE(AxisRects(pane->plot()), 1);
    QCOMPARE(pane->prepared().title, std::string("Group3"));

    control<QRadioButton>(params.get(), "FBGroup")->click();
    QCOMPARE(state->settings.Mode, std::uint8_t(pmFBAsym));
    control<QRadioButton>(params.get(), "FBOverlay")->click();
    QCOMPARE(pane->prepared().title, std::string("F,B Overlay"));
    QVERIFY(!control<QCheckBox>(params.get(), "OverlayBox")->isEnabled());
    QCOMPARE(pane->plot()->graphCount(), 2);

    control<QRadioButton>(params.get(), "RawBinNumber")->click();
    QCOMPARE(pane->prepared().xTitle, std::string("Raw bin number"));
    // The first point at 0.04 µs is raw bin 0.04 / 0.016 + 100 = 102.5.
    QVERIFY(std::fabs(pane->plot()->graph(0)->data()->at(0)->key - (0.04 / 0.016 + 100)) < 1e-4);
  }

  void selectGroupFollowsTheGroupCount() {
    grouping->block.ngroups = 2;
    params->hide();
    params->show();
    // The spin box maximum follows ngroups only when the window is shown again.
    QCOMPARE(control<QSpinBox>(params.get(), "SelectGroup")->maximum(), 2);
  }

  void errorBarsAndPointStyles() {
    QCustomPlot* plot = pane->plot();
    // One graph for the data and one plottable for its error bars.
    QCOMPARE(plot->plottableCount(), 2);  // data and its error bars
    tick("ErrorsBox", false);
    QCOMPARE(plot->plottableCount(), 1);
    control<QRadioButton>(params.get(), "StyleDot")->click();
    QCOMPARE(plot->graph(0)->lineStyle(), QCPGraph::lsNone);
    QCOMPARE(plot->graph(0)->scatterStyle().shape(), QCPScatterStyle::ssDisc);
    control<QRadioButton>(params.get(), "StyleDotLine")->click();
    QCOMPARE(plot->graph(0)->lineStyle(), QCPGraph::lsLine);
  }

  void fixedAxesAndAutoscale() {
    tick("AutoscaleXY", false);
    // Unticking autoscale enables the limit fields.
    QVERIFY(control<QLineEdit>(params.get(), "Xmaximum")->isEnabled());
    type("Xminimum", "1");
    type("Xmaximum", "4");
    type("Xtick", "0.5");
    type("Yminimum", "-30");
    type("Ymaximum", "30");
    const QCPAxisRect* rect = pane->plot()->axisRect();
    // The typed limits become the axis ranges at once, without a redraw.
    QCOMPARE(rect->axis(QCPAxis::atBottom)->range(), QCPRange(1, 4));
    QCOMPARE(rect->axis(QCPAxis::atLeft)->range(), QCPRange(-30, 30));
    // A text that is no number gives the field its number back.
    type("Xmaximum", "far");
    // A text that is not a number is replaced by the last good value, and Xmax keeps 4.
    QCOMPARE(control<QLineEdit>(params.get(), "Xmaximum")->text(), QString("4"));
    QCOMPARE(state->settings.Xmax, 4.0f);
    tick("AutoscaleY", true);
    QVERIFY(!control<QLineEdit>(params.get(), "Ymaximum")->isEnabled());
    // Autoscaling y again drops the typed 30 for the data's own range.
    QVERIFY(pane->plot()->axisRect()->axis(QCPAxis::atLeft)->range().upper < 30);
  }

  // Unticking "Autoscale X+Y" keeps the axes where the plot shows them.
  void manualLimitsStartFromTheRangeOnScreen() {
    const QCPAxisRect* rect = pane->plot()->axisRect();
    const QCPRange x = rect->axis(QCPAxis::atBottom)->range(),
                   y = rect->axis(QCPAxis::atLeft)->range();
    // Precondition: the autoscaled y range covers the ±20 precession.
    QVERIFY(y.lower < -10 && y.upper > 10);
    tick("AutoscaleXY", false);
    // Unticking copies the range on screen into the settings, stored as float.
    QCOMPARE(state->settings.Xmin, static_cast<float>(x.lower));
    QCOMPARE(state->settings.Ymax, static_cast<float>(y.upper));
    // The field shows the float formatted with %-.5g.
    QCOMPARE(control<QLineEdit>(params.get(), "Yminimum")->text(),
             QString::fromStdString(Format("%-.5g", static_cast<float>(y.lower))));
    // The axes themselves stay where they were.
    QVERIFY(std::fabs(rect->axis(QCPAxis::atLeft)->range().upper - y.upper) < 1e-3);
  }

  // A nearly empty last bin (100 +/- 1000 %) neither sets the y range nor draws beyond it.
  void autoscaleIsSetByThePointsNotByANearlyEmptyBin() {
    GroupedData& d = grouping->GroupedData;
    // 150 points of 0.08 µs reach 12 µs.
    d.npts = 150;  // 12 us, the last bin nearly empty
    d.C.at(1, d.npts) = 2;
    d.C.at(2, d.npts) = 0.1f;
    d.N.at(1, d.npts) = 2;
    // Forward 2 against backward 0.1 gives (2 − 0.1) / 2.1 ≈ 90 with a huge error from 2 and 1
    // counts, which the next check confirms.
    d.N.at(2, d.npts) = 1;
    pane->redraw();
    const PlotCurve& c = pane->prepared().panels[0].curves[0];
    QVERIFY2(c.y.back() > 80 && c.err.back() > 50,
             qPrintable(QString("%1 +/- %2").arg(c.y.back()).arg(c.err.back())));
    const QCPRange y = pane->plot()->axisRect()->axis(QCPAxis::atLeft)->range();
    // Autoscale leaves that point out, so the range stays inside ±30.
    QVERIFY2(y.upper < 30 && y.lower > -30,
             qPrintable(QString("%1 .. %2").arg(y.lower).arg(y.upper)));
    // The points of the precession still reach the edges of the range.
    QVERIFY(y.upper > 15 && y.lower < -15);
  }

  // The title names the run; a legend tells the forward and backward groups and the
  // overlays apart.
  void titleNamesTheRunAndLegendsNameTheCurves() {
    RunHeaderState& header = ws->view.header;
    header.runList = "101";
    header.temperature = 5;
    header.field = 100;
    pane->redraw();
    // The title is the plot layout's top element, in row 0 and column 0.
    auto* title = qobject_cast<QCPTextElement*>(pane->plot()->plotLayout()->element(0, 0));
    QVERIFY(title);
    QCOMPARE(title->text(), QString("F-B Asymmetry: Run 101, 5.000 K, 100.00 G"));
    auto legendOf = [&](int panel) {
      return qobject_cast<QCPLegend*>(
          pane->plot()->axisRects()[panel]->insetLayout()->elementAt(0));
    };
    // With one curve the legend exists but stays hidden.
    QVERIFY(legendOf(0) && !legendOf(0)->visible());

    control<QRadioButton>(params.get(), "FBOverlay")->click();
    QCPLegend* legend = legendOf(0);
    QVERIFY(legend->visible());
    QCOMPARE(legend->itemCount(), 2);
    auto name = [&](int i) {
      return static_cast<QCPPlottableLegendItem*>(legend->item(i))->plottable()->name();
    };
    QCOMPARE(name(0), QString("Forward: Group1"));
    QCOMPARE(name(1), QString("Backward: Group2"));

    control<QRadioButton>(params.get(), "FBAsym")->click();
    tick("OverlayBox", true);
    // Refilling with amplitude 0.1 stands for the next run, kept beside the overlay taken from the
    // first.
    FillGroupedData(*runs, *grouping, 0.1);
    header.runList = "102";
    header.temperature = 20;
    pane->redraw();
    legend = legendOf(0);
    QVERIFY(legend->visible());
    QCOMPARE(legend->itemCount(), 2);
    // The overlay is named from the header values it was taken with, not from the current ones.
    QCOMPARE(name(0), QString("Run 101, 5.000 K, 100.00 G"));
    QCOMPARE(name(1), QString("Run 102, 20.000 K, 100.00 G"));
    QCOMPARE(title->text(), QString("F-B Asymmetry: Run 102, 20.000 K, 100.00 G"));
  }

  // The wheel zooms and a drag pans both axes; the view lasts through redraws until a
  // double-click or "Autoscale" brings back the autoscaled one. A click still moves the cursor.
  void wheelZoomsDragPansAndDoubleClickAutoscales() {
    QCustomPlot* plot = pane->plot();
    QCPAxisRect* rect = plot->axisRect();
    QCPAxis* x = rect->axis(QCPAxis::atBottom);
    QCPAxis* y = rect->axis(QCPAxis::atLeft);
    const QCPRange x0 = x->range(), y0 = y->range();
    QAction* autoscale = control<QAction>(pane.get(), "AutoscaleView");
    // Autoscale is disabled until the view leaves the autoscaled ranges.
    QVERIFY(!autoscale->isEnabled());

    const QPointF centre = rect->center();
    // An angle delta of 240 is two standard wheel steps of 120, centred on the axis rect.
    QWheelEvent wheel(centre, plot->mapToGlobal(centre), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(plot, &wheel);
    // Both axes shrink by more than 10 %.
    QVERIFY2(x->range().size() < 0.9 * x0.size(), qPrintable(QString::number(x->range().size())));
    QVERIFY(y->range().size() < 0.9 * y0.size());
    QVERIFY(pane->viewZoomed() && autoscale->isEnabled());

    const long cursorBefore = pane->cursorPoint();
    const QCPRange zoomed = x->range();
    // Dragging 100 px to the left moves the view toward later times, so the lower bound rises.
    const QPoint from = rect->center(), to = from + QPoint(-100, 40);
    QTest::mousePress(plot, Qt::LeftButton, {}, from);
    for (const QPoint& at : {from + QPoint(-50, 20), to}) {
      QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                       {});
      QApplication::sendEvent(plot, &move);
    }
    QTest::mouseRelease(plot, Qt::LeftButton, {}, to);
    QVERIFY2(x->range().lower > zoomed.lower + 0.1 * zoomed.size(),
             qPrintable(QString::number(x->range().lower)));
    // A press, moves and release count as a drag, so the cursor stays put.
    QCOMPARE(pane->cursorPoint(), cursorBefore);  // a drag is not a click

    const QCPRange panned = x->range();
    pane->redraw();  // a regroup or a new run keeps the view
    QCOMPARE(x->range(), panned);

    QTest::mouseDClick(plot, Qt::LeftButton, {}, rect->center());
    // A double-click restores the exact autoscaled ranges and disables the action.
    QCOMPARE(x->range(), x0);
    QCOMPARE(y->range(), y0);
    QVERIFY(!pane->viewZoomed() && !autoscale->isEnabled());

    QApplication::sendEvent(plot, &wheel);
    // The action does what the double-click does: the wheel zooms, then the action returns to x0.
    autoscale->trigger();
    QCOMPARE(x->range(), x0);
  }

  // "FB freq" keeps the axes typed for it, autoscales to the shift range around the
  // diamagnetic line, and each plot mode keeps its own axes.
  void frequencyAxesAreTheirOwn() {
    // The shift range is taken around this 100 G line.
    ws->spectrum.settings.correlationFieldG = 100;
    const QCPAxis* x = pane->plot()->axisRect()->axis(QCPAxis::atBottom);
    const QCPRange timeRange = x->range();
    control<QRadioButton>(params.get(), "FBFreq")->click();
    QVERIFY2(pane->prepared().unavailable.empty(), pane->prepared().unavailable.c_str());
    QCOMPARE(pane->prepared().xTitle, std::string("Field in G"));
    x = pane->plot()->axisRect()->axis(QCPAxis::atBottom);
    // 100 ± 300 G, with the lower bound clipped at 0, gives 0 to 400.
    QCOMPARE(x->range(), QCPRange(0, 400));  // 100 G - 300 G is cut at 0
    // Without the shift range the autoscale covers the whole spectrum.
    ws->spectrum.settings.plotRangeFromShift = false;
    pane->redraw();
    x = pane->plot()->axisRect()->axis(QCPAxis::atBottom);
    QVERIFY2(x->range().upper > 450, qPrintable(QString::number(x->range().upper)));  // the whole spectrum

    tick("AutoscaleXY", false);
    type("Xminimum", "50");
    type("Xmaximum", "250");
    pane->redraw();
    x = pane->plot()->axisRect()->axis(QCPAxis::atBottom);
    QCOMPARE(x->range(), QCPRange(50, 250));
    QCOMPARE(control<QLineEdit>(params.get(), "Xmaximum")->text(), QString("250"));
    QVERIFY(!control<QCheckBox>(params.get(), "AutoscaleXY")->isChecked());

    control<QRadioButton>(params.get(), "FBAsym")->click();
    x = pane->plot()->axisRect()->axis(QCPAxis::atBottom);
    // Going back to the time mode restores its own range and its autoscale tick.
    QCOMPARE(x->range(), timeRange);
    QVERIFY(control<QCheckBox>(params.get(), "AutoscaleXY")->isChecked());
    control<QRadioButton>(params.get(), "FBFreq")->click();
    x = pane->plot()->axisRect()->axis(QCPAxis::atBottom);
    // The frequency mode gets back its typed 50–250 and the text in its fields.
    QCOMPARE(x->range(), QCPRange(50, 250));
    QCOMPARE(control<QLineEdit>(params.get(), "Xminimum")->text(), QString("50"));
  }

  void overlaysAreKeptUntilUnticked() {
    tick("OverlayBox", true);
    // Ticking takes the current curve as the first overlay.
    QCOMPARE(state->overlayCount, 1);
    FillGroupedData(*runs, *grouping, 0.1);  // the next run
    pane->redraw();
    // The redraw after new data adds the new curve as a second overlay.
    QCOMPARE(state->overlayCount, 2);
    QCOMPARE(pane->plot()->graphCount(), 2);
    tick("OverlayBox", false);
    // Unticking drops every overlay, leaving only the current curve.
    QCOMPARE(state->overlayCount, 0);
    QCOMPARE(pane->plot()->graphCount(), 1);
  }

  void cursorMovesWithKeysAndMouse() {
    QCustomPlot* plot = pane->plot();
    plot->setFocus();
    QTest::keyClick(plot, Qt::Key_Right);
    QTest::keyClick(plot, Qt::Key_Right);
    // Two Right presses from point 0 give index 2; the status shows it 1-based as [3] at x = 0.04
    // + 2·0.08 = 0.2.
    QCOMPARE(pane->cursorPoint(), 2L);
    QVERIFY(pane->statusText().startsWith("[3] X: 0.2  Y: "));
    QTest::keyClick(plot, Qt::Key_Left);
    QCOMPARE(pane->cursorPoint(), 1L);

    const QCPAxis* x = plot->axisRect()->axis(QCPAxis::atBottom);
    const QPoint at(static_cast<int>(x->coordToPixel(20.0)), plot->axisRect()->center().y());
    QTest::mouseClick(plot, Qt::LeftButton, {}, at);
    // (20 − 0.04) / 0.08 = 249.5 rounds to 250; a neighbouring point is allowed for pixel
    // rounding.
    const long expected = std::lround((20.0 - 0.04) / 0.08);
    QVERIFY(std::abs(pane->cursorPoint() - expected) <= 1);

    control<QAction>(pane.get(), "RadicalFrequencies")->setChecked(true);
    // The radical frequencies in the status line use the run's field, set here to 3000 G.
    SetText(ws->runs.CurrentRun.info.field, "3000 G");
    // Moving the cursor rebuilds the status line with the new field.
    pane->moveCursor(0);
    QVERIFY(pane->statusText().contains("   B=3000 G  f1="));
    control<QAction>(pane.get(), "RadicalMatches")->setChecked(true);
    QVERIFY(pane->statusText().contains("corr="));
  }

  void xRangeFromDialogPlotAndMouse() {
    QAction* set = control<QAction>(pane.get(), "SetXRange");
    QCOMPARE(set->text(), QString("Set x range"));
    // The answer is taken by the range prompt that SetXRange opens.
    dialogs.textAnswers.push_back(std::string("0.5 1.0"));
    set->trigger();
    QCOMPARE(set->text(), QString("Unset x-range (0.500000 to 1.000000)"));
    QVERIFY(state->xRange);
    // The points from 0.5 to 1.0 are x = 0.52, 0.60, …, 1.00, which is 7 points.
    QVERIFY2(pane->statusText().contains("(7 points)"),
             qPrintable(pane->statusText()));  // x = 0.52 .. 1.00
    set->trigger();
    QCOMPARE(set->text(), QString("Set x-range"));
    QVERIFY(!state->xRange);

    control<QAction>(pane.get(), "XRangeFromPlot")->trigger();
    QVERIFY(state->xRange);
    // The range from the plot starts at the lower bound of the x axis on screen.
    QCOMPARE(state->xRange->from, pane->plot()->axisRect()->axis(QCPAxis::atBottom)->range().lower);

    control<QAction>(pane.get(), "XRangeWithMouse")->setChecked(true);
    QCustomPlot* plot = pane->plot();
    const QCPAxis* x = plot->axisRect()->axis(QCPAxis::atBottom);
    const int y = plot->axisRect()->center().y();
    // In mouse mode a press and release set the range in data coordinates; the 0.1 tolerance
    // covers pixel rounding.
    QTest::mousePress(plot, Qt::LeftButton, {}, QPoint(static_cast<int>(x->coordToPixel(2)), y));
    QTest::mouseRelease(plot, Qt::LeftButton, {}, QPoint(static_cast<int>(x->coordToPixel(6)), y));
    QVERIFY(std::fabs(state->xRange->from - 2) < 0.1);
    QVERIFY(std::fabs(state->xRange->to - 6) < 0.1);
  }

  void rotatingFramePresetsSmoothing() {
    // setChecked, not click: the frame must also switch on through the toggled state alone.
    control<QCheckBox>(params.get(), "RRFOn")->setChecked(true);
    QCOMPARE(control<QLineEdit>(params.get(), "RRFSmoothing")->text(), QString("0.3354"));
    QVERIFY(control<QRadioButton>(params.get(), "RRFMHz")->isChecked());
    QCOMPARE(state->settings.Mode, std::uint8_t(pmFBAsym));
    QVERIFY(state->frame.On);
    // The preset smoothing is in force without the field being committed.
    QVERIFY(std::fabs(state->frame.SmoothingUs - 0.3354) < 1e-4);  // in force without Enter
    // Switching the frame off keeps its frequency for the next time it is switched on.
    const QString frequency = control<QLineEdit>(params.get(), "RRFValue")->text();
    const double frequencyMHz = state->frame.Value;
    QVERIFY(frequencyMHz > 1);
    control<QCheckBox>(params.get(), "RRFOn")->setChecked(false);
    // The frequency field keeps its text while the frame is off.
    QCOMPARE(control<QLineEdit>(params.get(), "RRFValue")->text(), frequency);
    control<QCheckBox>(params.get(), "RRFOn")->setChecked(true);
    QVERIFY(std::fabs(state->frame.Value - frequencyMHz) < 1e-6);
  }

  void printsToPdf() {
    // One printout without details and one with them.
    for (bool details : {false, true}) {
      const QString file = dir.path() + (details ? "/details.pdf" : "/plot.pdf");
      QPrinter printer(QPrinter::HighResolution);
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(file);
      // Header lines that the details page prints.
      ws->view.lines.RunNumber = "Run number  : 1234";
      ws->view.lines.Title = "Title       :  Ag";
      pane->printTo(printer, details);
      // More than 1000 bytes shows that a page with content was written.
      QVERIFY(QFileInfo(file).size() > 1000);
      const QByteArray keep = qgetenv("PELTA_PRINT_PDF");  // to look at the page
      if (details && !keep.isEmpty()) QFile::copy(file, QString::fromLocal8Bit(keep));
    }
  }

  // "Print with details" prints the log of the last fit that the workspace holds (without
  // the starting values), in the forward/backward asymmetry only; a long log runs onto
  // further pages of the printout.
  void detailsPrintTheLogOfTheLastFit() {
    ws->view.lines.RunNumber = "Run number  : 1234";
    // The log holds a starting values section, which the details must leave out.
    ws->fitRun.log = {"Fit of run 1234", "Variable parameter starting values:", "  A0 = 20",
                      "Fitted parameter values:", "  A0 = 21.5 +/- 0.3"};
    const auto printed = [this](const std::string& line) {
      const std::vector<std::string> lines = pane->detailLines();
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    QCOMPARE(state->settings.Mode, static_cast<std::uint8_t>(pmFBAsym));
    QVERIFY(printed("Run number  : 1234"));
    QVERIFY(printed("Fit of run 1234"));
    QVERIFY(printed("  A0 = 21.5 +/- 0.3"));
    QVERIFY(!printed("  A0 = 20"));
    // In the plain asymmetry mode the details carry the header lines but not the fit log.
    state->settings.Mode = pmAsym;
    QVERIFY(printed("Run number  : 1234"));
    QVERIFY(!printed("Fit of run 1234"));
    state->settings.Mode = pmFBAsym;

    // Counts the page objects in the PDF; \b keeps the /Pages tree node out of the count.
    const auto pages = [this](const char* name, bool details) {
      const QString file = dir.path() + "/" + name;
      QPrinter printer(QPrinter::HighResolution);
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(file);
      pane->printTo(printer, details);
      QFile pdf(file);
      if (!pdf.open(QIODevice::ReadOnly)) return -1;
      return static_cast<int>(
          QString::fromLatin1(pdf.readAll()).count(QRegularExpression("/Type\\s*/Page\\b")));
    };
    // 200 more lines push the details beyond one page, while the plain printout stays on one.
    for (int k = 0; k < 200; ++k) ws->fitRun.log.push_back(Format("  line %d of the fit log", k));
    QCOMPARE(pages("plain.pdf", false), 1);
    QVERIFY(pages("details.pdf", true) > 1);
    ws->fitRun.log.clear();
    // With an empty log the details fit on one page.
    QCOMPARE(pages("nolog.pdf", true), 1);
  }

  // "Add to fit table" appends the point under the cursor to the workspace's table (Save As
  // is asked for a table without a file) and tells the fit table window through the session.
  void addToFitTableTakesThePointUnderTheCursor() {
    runs->CurrentRun.info.nrun = 1234;
    QSignalSpy changed(session.get(), &Session::fitTableChanged);
    // The point is read back after placing, so k is wherever placeCursor put the cursor.
    pane->placeCursor(0, 2.0);
    const PlotCurve* curve = pane->cursorCurve();
    QVERIFY(curve);
    const auto k = static_cast<std::size_t>(pane->cursorPoint());
    // The answer to Save As has no extension, and the table gets ".dat" appended.
    dialogs.fileAnswers.push_back((dir.path() + "/points").toStdString());
    pane->AddToFitTable->trigger();
    QCOMPARE(changed.count(), 1);
    const FitTable& table = ws->fitTable;
    QCOMPARE(table.FitTableFileName, (dir.path() + "/points.dat").toStdString());
    QCOMPARE(table.lines.size(), std::size_t{1});
    const QStringList fields =
        QString::fromStdString(table.lines[0]).split(' ', Qt::SkipEmptyParts);
    // Six fields: run, field, temperature, x, y and error.
    QCOMPARE(fields.size(), 6);  // run, field, temperature, x, y, error
    QCOMPARE(fields[0], QString("1234"));
    QCOMPARE(fields[1].toDouble(), 100.0);
    // The table writes rounded values, so x is checked to 1e-3 relative and y to half its error.
    QVERIFY(std::fabs(fields[3].toDouble() - curve->x[k]) < 1e-3 * std::fabs(curve->x[k]));
    QVERIFY(std::fabs(fields[4].toDouble() - curve->y[k]) <= 0.5 * curve->err[k]);

    // The table now has a file, so no answer is queued and none is asked for.
    pane->AddToFitTable->trigger();  // the file is known now: nothing is asked
    QCOMPARE(ReadTableFile(table.FitTableFileName).size(), std::size_t{2});
    QCOMPARE(changed.count(), 2);
  }

  void plotParametersAreSavedAndRead() {
    control<QRadioButton>(params.get(), "AllGroups")->click();
    control<QRadioButton>(params.get(), "StyleCross")->click();
    params->saveRecord();
    // The record has a fixed size of 288 bytes.
    QCOMPARE(std::filesystem::file_size(ppSav()), std::uintmax_t(288));
    Workspace freshWs;
    Session freshSession(freshWs, dialogs);
    const PlotState& fresh = freshWs.plot;
    // Building a second window reads the record into the fresh workspace's settings and sets its
    // controls.
    TPlotParameters again(freshSession, ppSav());
    QCOMPARE(fresh.settings.DataGroup, std::uint8_t(dgAllGroups));
    QCOMPARE(fresh.settings.PointStyle, std::uint8_t(psCross));
    QVERIFY(control<QRadioButton>(&again, "StyleCross")->isChecked());

    // Cut to 10 bytes, the record is too short to read.
    std::filesystem::resize_file(ppSav(), 10);  // damaged: defaults and a warning
    Workspace damagedWs;
    Session damagedSession(damagedWs, dialogs);
    const PlotState& damaged = damagedWs.plot;
    TPlotParameters third(damagedSession, ppSav());
    PlotSettings defaults;
    // The expected settings are the defaults after the same normalising the window applies.
    NormalisePlotSettings(defaults);
    QCOMPARE(damaged.settings, defaults);
    QVERIFY(QString::fromStdString(dialogs.last()).contains("could not be read"));
  }
};

PELTA_WINDOW_TEST(TestPlotWindow)
#include "test_plot_window.moc"
