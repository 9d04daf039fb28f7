// "Mapping of Periods to RG Data" driven through its controls on a run of two data periods
// and a dwell period.
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "tests/support/window_test.h"
#include "core/dialogs.h"
#include "grouping/period_mapping.h"
#include "tests/support/run_builders.h"
#include "ui/period_mapping.h"

using namespace pelta;

// A fresh workspace, session and window are built for every test, so the period roles chosen in
// one test never carry into the next.
class PeriodMappingWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Workspace> ws;
  ScriptedDialogs dialogs;
  // The session holds the workspace and the dialogs by reference, so it has to be destroyed before
  // the workspace; cleanup keeps that order.
  std::unique_ptr<Session> session;
  std::unique_ptr<TPeriodMapping> window;

  template <class T>
  T* control(const QString& name) {
    T* w = window->findChild<T*>(name);
    // qFatal aborts the whole test run rather than failing one check, so a renamed control stops
    // every test at once.
    if (!w) qFatal("no control %s", qPrintable(name));
    return w;
  }
  QString text(const QString& label) { return control<QLabel>(label)->text(); }
  // Red and green counts of group 1 at point k, and the raw bins in it.
  int red(long k) { return ws->grouping.GroupedData.NR.at(1, k); }
  int green(long k) { return ws->grouping.GroupedData.NG.at(1, k); }
  // nraw gives the number of raw bins bunched into point k, so a point made only of period 1 bins
  // holds 100 counts per raw bin.
  int raw(long k) { return ws->grouping.GroupedData.nraw[k]; }

  // Period p holds 100·p counts in every bin of both histograms; period 3 is a dwell period.
  void fillRun() {
    // The filler passed here gives zero for every bin; the counts the window maps come from the
    // period histograms filled below.
    test::FillRun(
        ws->runs, 2, 100, 16000, [](int, long) { return 0; }, "HIFI");
    PeltaRun& run = ws->runs.CurrentRun;
    run.info.rgmode = true;
    run.PeriodMode = true;
    perioddata& pd = run.periods;
    pd.switch_states = 3;
    pd.cycles = 25;
    // Index 0 stays empty so that names line up with period numbers 1 to 3 in the loop.
    const char* names[] = {"", "laser on", "laser off", "dwell"};
    for (int p = 1; p <= 3; ++p) {
      pd.names[p] = names[p];
      pd.seqframes[p] = 4;
      // With 100·p frames, period 2 shows "Total Data Frames = 200" and the dwell period 3 shows
      // 300 dwell frames; seqframes of 4 is the "Frames = 4" label.
      pd.frames[p] = 100 * p;
      // Period 3 gets tag 6, which the window shows as the four binary digits "0110".
      pd.tag[p] = 2 * p;
      // Only period 3 is a dwell period, which the window must ignore and hide the colour choices
      // for.
      pd.mode[p] = p == 3 ? kPeriodModeDwell : kPeriodModeData;
      for (int h = 1; h <= 2; ++h)
        for (long b = 1; b <= 100; ++b) pd.PeriodHistos.at(p, h, b) = 100 * p;
    }
    GroupingState& gs = ws->grouping;
    gs.block.nhist = 2;
    gs.block.lastgood = 100;
    // lastgood of 100 matches the 100 bins filled in each period histogram.
    gs.block.bunch = 10;
  }

private slots:
  void init() {
    ws = std::make_unique<Workspace>();
    fillRun();
    session = std::make_unique<Session>(*ws, dialogs);
    window = std::make_unique<TPeriodMapping>(*session);
  }
  void cleanup() {
    window.reset();
    session.reset();
    ws.reset();
  }

  // The spy is made before show so that the regroup caused by showing is counted.
  void showingGivesTheDefaultsAndRegroups() {
    QSignalSpy regrouped(session.get(), &Session::regrouped);
    window->show();
    QCOMPARE(window->windowTitle(), QString("Mapping of Periods to RG Data"));
    QCOMPARE(text("CyclesLabel"), QString("Run contains 25 cycles of periods"));
    QCOMPARE(control<QGroupBox>("Period1")->title(), QString("Period 1 : laser on"));
    QCOMPARE(text("Frames1"), QString("Frames = 4"));
    QCOMPARE(text("TotalFrames2"), QString("Total Data Frames = 200"));
    QCOMPARE(text("Tag3"), QString("Tag = 0110"));
    QVERIFY(control<QRadioButton>("Red1")->isChecked());
    QVERIFY(control<QRadioButton>("Green2")->isChecked());
    // The dwell period: ignored, its choices hidden, its frames called dwell frames.
    QVERIFY(control<QRadioButton>("Ignore3")->isChecked());
    QVERIFY(!control<QRadioButton>("Red3")->isVisible());
    QCOMPARE(text("TotalFrames3"), QString("Total Dwell Frames = 300"));
    QVERIFY(control<QGroupBox>("Period3")->isVisible());
    QVERIFY(!control<QGroupBox>("Period4")->isVisible());
    QCOMPARE(regrouped.count(), 1);
    // Red gets the frames of period 1 out of the data frames: 100 / (100 + 200) = 1/3; the dwell
    // frames are left out.
    QCOMPARE(ws->grouping.rg.redFraction, 1.0 / 3);
    QCOMPARE(red(2), 100 * raw(2));
    QCOMPARE(green(2), 200 * raw(2));
  }

  void aChoiceRemapsAndRegroups() {
    window->show();
    // The spy starts after show, so only the two clicks are counted, each regrouping once.
    QSignalSpy regrouped(session.get(), &Session::regrouped);
    control<QRadioButton>("Green1")->click();
    control<QRadioButton>("Red2")->click();
    QCOMPARE(regrouped.count(), 2);
    QCOMPARE(ws->grouping.rg.periodRole[1], prGreen);
    // With the roles swapped, red holds period 2: 200 / 300 = 2/3.
    QCOMPARE(ws->grouping.rg.redFraction, 2.0 / 3);
    QCOMPARE(red(2), 200 * raw(2));
    QCOMPARE(green(2), 100 * raw(2));
  }

  // The window is not shown in init; the runLoaded signal alone must bring it up with its default
  // choices.
  void aLoadedMultiPeriodRunBringsTheWindowUp() {
    QVERIFY(!window->isVisible());
    emit session->runLoaded();
    QVERIFY(window->isVisible());
    QVERIFY(control<QRadioButton>("Red1")->isChecked());
  }
};

PELTA_WINDOW_TEST(PeriodMappingWindowTest)
#include "test_period_mapping_window.moc"
