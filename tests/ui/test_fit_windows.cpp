// The fit's windows: "Fit Options" edits the minimiser's settings, "Fit Status" runs a fit on
// its worker and can abort it, shows its progress live in itself and in the Fit Log window and
// hands the iterations of an animated fit on at a screen's pace; "Fit Log" shows, saves,
// loads and prints the log.
#include <QElapsedTimer>
#include <QPrinter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <set>

#include "tests/support/window_test.h"
#include "core/dialogs.h"
#include "fitting/fit_log.h"
#include "tests/fitting/fit_run_fixtures.h"
#include "ui/fit_log_form.h"
#include "ui/fit_options.h"
#include "ui/fit_status.h"

using namespace pelta;

class TestFitWindows : public QObject {
  Q_OBJECT

private slots:
  void init();
  void optionsEditTheSettings();
  void statusRunsAFitAndReportsIt();
  void abortStopsALongFit();
  void runningFitShowsProgressAndAnimates();
  void logWindowSavesLoadsAndPrints();

private:
  FitRequest request();
  void type(QLineEdit* e, const QString& text) {
    e->setText(text);
    emit e->editingFinished();
  }
  std::unique_ptr<Workspace> ws_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<Session> session_;
};

void TestFitWindows::init() {
  ws_ = std::make_unique<Workspace>();
  dialogs_ = ScriptedDialogs();
  session_ = std::make_unique<Session>(*ws_, dialogs_);
  testing::FillForwardBackward(ws_->grouping, testing::TFSignal{}, 1500, 0.005, 5);
  ws_->fit = *testing::TFState(0.0, 7.5);
}

FitRequest TestFitWindows::request() {
  FitRequest rq;
  rq.data =
      PrepareData(ws_->grouping, ws_->fit.Fitpar, {ws_->fit.ParamValue.data(), ParamVector::count})
          .arrays;
  rq.settings = ws_->fitRun.settings;
  return rq;
}

void TestFitWindows::optionsEditTheSettings() {
  TFitOptions w(*session_);
  QCOMPARE(w.windowTitle(), QString("Fit Options"));
  QCOMPARE(w.MaxIterations->text(), QString(" 30"));
  QCOMPARE(w.InitialStep->text(), QString(" 0.0001"));
  QVERIFY(w.SecondOrder->isChecked());
  const FitSettings& s = ws_->fitRun.settings;
  w.FirstOrder->click();
  QCOMPARE(s.order, 1);
  type(w.MaxIterations, "50");
  QCOMPARE(s.maxIterations, 50);
  type(w.InitialStep, "abc");  // not a number: unchanged
  QCOMPARE(s.initialStep, 1e-4);
  type(w.ConvergenceRatio, "1e-5");
  QCOMPARE(s.convergenceRatio, 1e-5);
  type(w.GoodFitTest, "1.5");  // clamped to 0.999
  QCOMPARE(s.goodFitConfidence, 0.999);
  QCOMPARE(w.GoodFitTest->text(), QString("0.999"));
  type(w.GoodFitTest, "0.2");
  QCOMPARE(s.goodFitConfidence, 0.5);
  w.VerboseOutput->click();
  QVERIFY(s.verbose);
  w.MultiThreadingOff->click();
  QVERIFY(ws_->fit.MultiThreadingOff);
  // The weighting: data errors until another is chosen, shown again from the setting.
  QComboBox* weighting = w.findChild<QComboBox*>("Weighting");
  QVERIFY(weighting);
  QCOMPARE(weighting->currentText(), QString("from the data errors"));
  weighting->setCurrentIndex(2);
  emit weighting->activated(2);
  QCOMPARE(s.weighting, FitWeighting::kPoisson);
  ws_->fitRun.settings.weighting = FitWeighting::kModel;
  w.showState();
  QCOMPARE(weighting->currentText(), QString("from the model (Pearson)"));
}

void TestFitWindows::statusRunsAFitAndReportsIt() {
  QTemporaryDir dir;
  ws_->fitRun.logFileName =
      FitLogFileName(dir.path().toStdString() + "/", "/data/deltat_gps_3110.bin");
  TFitStatus status(*session_);
  QSignalSpy finished(session_.get(), &Session::fitFinished);
  const FitRunResult r = status.runFit(request());
  QVERIFY2(r.success, r.outcome.message.c_str());
  QCOMPARE(finished.count(), 1);
  QVERIFY(ws_->fitRun.lastSucceeded);
  QCOMPARE(ws_->fitRun.lastVaried, 4);
  QVERIFY(!ws_->fitRun.log.empty());
  QCOMPARE(ws_->fitRun.log.back(), std::string());  // one empty line after the saved log
  const auto saved = ReadTextLines(dir.path().toStdString() + "/deltat_gps_3110.fit");
  QCOMPARE(saved.size() + 1, ws_->fitRun.log.size());
  QCOMPARE(saved.back(), r.log.back());
  QVERIFY(std::abs(ws_->fit.Fitpar.OscP1[1] - 2.0) < 0.05);
  QCOMPARE(status.windowTitle(), QString("Fit Status"));
  QVERIFY(status.windowFlags() & Qt::WindowStaysOnTopHint);
}

void TestFitWindows::abortStopsALongFit() {
  ws_->fitRun.settings.convergenceRatio = 1e-30;  // never converges
  ws_->fitRun.settings.maxIterations = 100000;
  const ParamVector start = ws_->fit.ParamValue;
  TFitStatus status(*session_);
  QTimer::singleShot(300, &status, [&status] { status.AbortFit->click(); });
  const FitRunResult r = status.runFit(request());
  QVERIFY(r.aborted);
  QCOMPARE(QString::fromStdString(r.failure), QString("Fit aborted"));
  QVERIFY(dialogs_.messages.empty());  // an abort is not reported as an error
  QCOMPARE(QString::fromStdString(r.log[r.log.size() - 2]), QString("FIT ABORTED"));
  QVERIFY(!(ws_->fit.ParamSaved == ParamVector{}));
  QVERIFY(ws_->fit.ParamSaved == start);
}

// A fit that never converges runs for half a second and is aborted. Meanwhile the status
// window and the Fit Log's status line show the iterations one after another, the log lines
// arrive in the Fit Log as they are written, and "Animated Fitting" hands on the parameters
// of the latest iteration no more often than a screen shows them; without it, none.
void TestFitWindows::runningFitShowsProgressAndAnimates() {
  ws_->fitRun.settings.convergenceRatio = 1e-30;
  ws_->fitRun.settings.maxIterations = 100000;
  ws_->fit.ParamValue[pidx::OscP(1, 1)] = 1.9;  // the fit has a way to go
  TFitForm log(*session_);
  session_->windows().fitLog = &log;
  for (const bool animated : {true, false}) {
    ws_->fitRun.settings.animatedFitting = animated;
    TFitStatus status(*session_);
    std::vector<double> frequencies;
    connect(&status, &TFitStatus::fitCurveChanged, this, [&](const FitState& s) {
      frequencies.push_back(s.Fitpar.OscP1[1]);  // the record follows the vector
    });
    std::set<QString> statusTexts;
    int logBlocksDuringFit = 0;
    QTimer sample;
    connect(&sample, &QTimer::timeout, this, [&] {
      statusTexts.insert(status.StatusLabel->text() + " | " + log.StatusLine->currentMessage());
      logBlocksDuringFit = log.FitLogText->blockCount();
    });
    sample.start(15);
    QTimer::singleShot(500, &status, [&status] { status.AbortFit->click(); });
    QElapsedTimer clock;
    clock.start();
    const FitRunResult r = status.runFit(request());
    const double elapsedMs = static_cast<double>(clock.elapsed());
    sample.stop();
    QVERIFY(r.aborted);
    int iterationTexts = 0;
    for (const QString& t : statusTexts) {
      const QStringList both = t.split(" | ");
      if (both[0].startsWith("Iter") && both[0] == both[1]) ++iterationTexts;
    }
    QVERIFY2(iterationTexts >= 2, qPrintable(QString::number(iterationTexts)));
    QVERIFY(logBlocksDuringFit > 5);  // the header at least, before the fit ended
    QVERIFY(QString::fromStdString(ws_->fitRun.status).startsWith("Iter"));
    if (!animated) {
      QVERIFY(frequencies.empty());
      continue;
    }
    QVERIFY2(frequencies.size() >= 2, qPrintable(QString::number(frequencies.size())));
    QVERIFY(frequencies.size() <= elapsedMs / TFitStatus::kFrameIntervalMs + 2);
    QVERIFY(frequencies.front() != 1.9);
    QVERIFY(std::abs(frequencies.back() - 2.0) < 0.05);
  }
  session_->windows().fitLog = nullptr;
}

void TestFitWindows::logWindowSavesLoadsAndPrints() {
  QTemporaryDir dir;
  ws_->fitRun.log = {"PELTA fit for current MCS run", "", "Chi squared is 3"};
  ws_->fitRun.logFileName = "run.fit";
  ws_->fitRun.status = "Iter 3 : Chi^2 =";
  TFitForm w(*session_);
  QCOMPARE(w.windowTitle(), QString("Fit Log: run.fit"));
  QCOMPARE(w.FitLogText->toPlainText(),
           QString("PELTA fit for current MCS run\n\nChi squared is 3\n"));
  QCOMPARE(w.StatusLine->currentMessage(), QString("Iter 3 : Chi^2 ="));

  const std::string saved = dir.path().toStdString() + "/copy";
  dialogs_.fileAnswers.push_back(saved);
  QVERIFY(w.saveLog());
  QCOMPARE(w.windowTitle(), QString::fromStdString("Fit Log: " + saved + ".fit"));
  QCOMPARE(ReadTextLines(saved + ".fit"), ws_->fitRun.log);

  w.FitLogText->clear();
  dialogs_.fileAnswers.push_back(saved + ".fit");
  QVERIFY(w.loadLog());
  QCOMPARE(w.FitLogText->toPlainText(),
           QString("PELTA fit for current MCS run\n\nChi squared is 3\n"));
  dialogs_.fileAnswers.push_back(dir.path().toStdString() + "/missing.fit");
  QVERIFY(!w.loadLog());  // reported, the text stays
  QVERIFY(!dialogs_.messages.empty());
  QVERIFY(w.FitLogText->toPlainText().startsWith("PELTA fit"));

  QPrinter printer;
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(dir.path() + "/log.pdf");
  w.printLog(printer);
  QVERIFY(QFileInfo(dir.path() + "/log.pdf").size() > 0);
  QCOMPARE(printer.docName(), QString("Batch Fit Output"));

  w.OptionsAction->trigger();
  QVERIFY(w.options);
  QVERIFY(w.options->isVisible());
  w.options->close();
}

PELTA_WINDOW_TEST(TestFitWindows)
#include "test_fit_windows.moc"
