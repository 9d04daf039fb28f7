// The runner of long work on the offscreen platform: a job's progress, log lines, frames and
// result reach the user-interface thread in the order the job made them; a cancelled job's
// result is dropped unless the job keeps what it did; a job that throws applies nothing; and
// a fit running as a job leaves the workspace alone until its result is applied.
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/support/window_test.h"
#include "tests/fitting/fit_run_fixtures.h"
#include "tests/support/window_test.h"
#include "ui/job_runner.h"
#include "workspace/fit_session.h"

using namespace pelta;

class TestJobRunner : public QObject {
  Q_OBJECT

private slots:
  void reportsArriveInOrderOnTheGuiThread();
  void cancelDropsTheResultUnlessTheJobKeepsIt();
  void aJobThatThrowsAppliesNothing();
  void aFitJobLeavesTheWorkspaceAloneUntilItsResult();
};

void TestJobRunner::reportsArriveInOrderOnTheGuiThread() {
  JobRunner runner;
  QStringList events;
  bool offThread = false;
  const auto note = [&](const QString& e) {
    offThread = offThread || QThread::currentThread() != qApp->thread();
    events << e;
  };
  connect(&runner, &JobRunner::progressed, this,
          [&](double f, const QString& t) { note(QString("p%1:%2").arg(f).arg(t)); });
  connect(&runner, &JobRunner::logged, this, [&](const QString& l) { note("l" + l); });
  connect(&runner, &JobRunner::frameReady, this,
          [&](const std::any& f) { note(QString("F%1").arg(std::any_cast<int>(f))); });
  connect(&runner, &JobRunner::finished, this, [&](bool cancelled) {
    note(cancelled ? "cancelled" : "end");
  });
  std::thread::id jobThread;
  QVERIFY(runner.start<int>(
      [&jobThread](JobContext& c) {
        jobThread = std::this_thread::get_id();
        for (int i = 0; i < 5; ++i) {
          c.progress(i / 4.0, "step");
          c.log(std::to_string(i));
          c.frame(i);  // faster than a screen shows them: the latest wins
        }
        return 42;
      },
      [&](int& r) { note(QString("r%1").arg(r)); }));
  QVERIFY(runner.running());
  QVERIFY(!runner.start<int>([](JobContext&) { return 0; }, {}));  // one job at a time
  runner.waitForResult();
  QVERIFY(!runner.running());
  QVERIFY(!offThread);
  QVERIFY(jobThread != std::this_thread::get_id());
  QStringList progress, logs, frames;
  for (const QString& e : events) {
    if (e.startsWith('p')) progress << e;
    if (e.startsWith('l')) logs << e;
    if (e.startsWith('F')) frames << e;
  }
  QCOMPARE(progress, (QStringList{"p0:step", "p0.25:step", "p0.5:step", "p0.75:step", "p1:step"}));
  QCOMPARE(logs, (QStringList{"l0", "l1", "l2", "l3", "l4"}));
  QVERIFY(!frames.isEmpty() && frames.size() <= 5);
  QCOMPARE(frames.back(), QString("F4"));  // the last frame is shown before the result
  for (int i = 1; i < frames.size(); ++i) QVERIFY(frames[i - 1] < frames[i]);
  // Every report comes before the result, and the result before the end.
  QCOMPARE(events.mid(events.size() - 2), (QStringList{"r42", "end"}));
  QVERIFY(events.indexOf("l4") < events.indexOf("r42"));
}

void TestJobRunner::cancelDropsTheResultUnlessTheJobKeepsIt() {
  const struct {
    JobRunner::WhenCancelled policy;
    bool applied;
  } cases[] = {{JobRunner::WhenCancelled::DropResult, false},
               {JobRunner::WhenCancelled::ApplyResult, true}};
  for (const auto& c : cases) {
    JobRunner runner;
    QSignalSpy finished(&runner, &JobRunner::finished);
    int applied = 0;
    runner.start<int>(
        [](JobContext& context) {
          int polls = 0;
          while (!context.cancelled()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++polls;
          }
          return polls;
        },
        [&applied](int& polls) { applied = polls; }, c.policy);
    QTimer::singleShot(30, &runner, [&runner] { runner.cancel(); });
    runner.waitForResult();
    QVERIFY(runner.cancelRequested());
    QCOMPARE(applied > 0, c.applied);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
  }
}

void TestJobRunner::aJobThatThrowsAppliesNothing() {
  JobRunner runner;
  QSignalSpy failed(&runner, &JobRunner::failed);
  bool applied = false;
  runner.start<int>([](JobContext&) -> int { throw std::runtime_error("no data to work on"); },
                    [&applied](int&) { applied = true; });
  runner.waitForResult();
  QVERIFY(!applied);
  QCOMPARE(failed.count(), 1);
  QCOMPARE(failed.at(0).at(0).toString(), QString("no data to work on"));
}

// The fit works on a copy: while its log lines arrive the workspace still holds the
// parameters it started from; the steps after the fit hand the fitted ones over.
void TestJobRunner::aFitJobLeavesTheWorkspaceAloneUntilItsResult() {
  auto ws = std::make_unique<Workspace>();
  testing::FillForwardBackward(ws->grouping, testing::TFSignal{}, 1500, 0.005, 5);
  ws->fit = *testing::TFState(0.0, 7.5);
  const ParamVector before = ws->fit.ParamValue;
  JobRunner runner;
  int checks = 0;
  bool untouched = true;
  connect(&runner, &JobRunner::logged, this, [&](const QString&) {
    ++checks;
    untouched = untouched && ws->fit.ParamValue == before;
  });
  runner.start<FitJobResult>(
      [input = std::make_shared<FitJobInput>(FitJobFor(*ws, "2026-12-13", "01:00:00"))](
          JobContext& c) { return RunFitJob(std::move(*input), c); },
      [&ws](FitJobResult& r) { FinishFit(*ws, r); });
  runner.waitForResult();
  QVERIFY(checks > 5);
  QVERIFY(untouched);
  QVERIFY(ws->fitRun.lastSucceeded);
  QVERIFY(std::abs(ws->fit.ParamValue[pidx::OscP(1, 1)] - 2.0) < 0.05);
  QVERIFY(ws->fit.ParamSaved == before);  // "Revert" goes back to the start
}

PELTA_WINDOW_TEST(TestJobRunner)
#include "test_job_runner.moc"
