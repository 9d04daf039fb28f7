// "MaxEnt Parameters", its log, the phase table and the spectral moments driven through the
// real program on demo run 101: mode rules, the window rules of the spectrum, the phase and
// dead-time editors, the exchange of phases with the Fourier phase table, and runs on the
// worker thread (Start, Converge, Stop) with the files they leave.
//
// Object names: TFMode, ZFMode, FitPhases, FitDeadtimes, FitBGs, UseTzero, DefaultLevel,
//   OffsetDefault, PointsToUse, Looseness, Apodisation, PhaseAcceleration, Convergence,
//   ExcludeFrom, ExcludeTo, UseMinError, MinError, TrialPoints, WindowMin, WindowMax,
//   AutoWindow, AutoMinus, AutoPlus, FrequencyMode, FieldMode, ResolutionLabel, MaximumLabel,
//   IgnoreResolution, SinglePulse, DoublePulse, PulseWidth, PulseSeparation, DeconvNone,
//   DeconvLorentzian, LorentzLambda, DeconvGaussian, GaussSigma, MuCorrelation,
//   SpectrumDomain, TimeDomain, SpectrumLessBG, StartButton, Plus1Button, Plus5Button,
//   Plus25Button, ConvergeButton, StopButton, MomentsButton, BGButton, EditPhasesButton,
//   EditDeadtimesButton, ProgressLabel; editor ValueEditor with EditorMemo and DoneButton.
//   Phase table: PhaseMemo, ApplyButton, GetFromMaxent, SendToMaxent.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>
#include <qcustomplot.h>

#include "tests/support/demo_program.h"
#include "tests/support/window_test.h"
#include "core/dialogs.h"
#include "core/format.h"
#include "ui/main_form.h"
#include "ui/maxent_control.h"
#include "ui/maxent_out.h"
#include "ui/moments_form.h"
#include "ui/pelta_program.h"
#include "ui/phase_table.h"
#include "ui/plot_pane.h"

using namespace pelta;

class TestMaxentWindow : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void init();
  void zfModeOnlyForTwoGroups();
  void zfModeFixesPhasesAndOffersTheSlowBackground();
  void editorsRoundTripPhasesAndDeadTimes();
  void phaseTableExchangesPhasesWithTheEngine();
  void windowBelowTheSecondPointStartsAtOne();
  void startDrawsAFiniteSpectrumAndWritesItsFiles();
  void convergeGivesUpAfter101Cycles();
  void stopKeepsTheLastCompleteCycle();
  void spectrumIsDrawnOverItsOwnRunOnly();

private:
  template <class T = QWidget>
  T* find(const char* name, QWidget* in = nullptr) {
    T* w = (in ? in : form_)->findChild<T*>(name);
    if (!w) qFatal("no control %s", name);
    return w;
  }
  void type(const char* name, const QString& text) {
    auto* e = find<QLineEdit>(name);
    e->setText(text);
    emit e->editingFinished();
  }
  void click(const char* name, QWidget* in = nullptr) { find<QAbstractButton>(name, in)->click(); }
  Workspace& ws() { return program_->workspace(); }
  MaxentEngine& engine() { return ws().maxent.engine(); }
  // A quick problem: few points and the smallest spectrum.
  void makeSmall() {
    type("PointsToUse", "256");
    form_->showState();
  }
  bool runAndWait(const char* button, int timeoutMs = 60000) {
    QSignalSpy finished(program_.get(), &Session::maxentFinished);
    click(button);
    if (!form_->running()) return false;
    return finished.wait(timeoutMs) || finished.count() > 0;
  }
  static bool Finite(const SeriesData& s) {
    for (std::size_t i = 0; i < s.y.size(); ++i)
      if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i]) || !std::isfinite(s.err[i]))
        return false;
    return !s.y.empty();
  }

  QTemporaryDir dir_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<PeltaProgram> program_;
  TMaxentControl* form_ = nullptr;
  std::uint8_t demoGroups_ = 0;
};

void TestMaxentWindow::initTestCase() {
  const std::string root = dir_.path().toStdString() + "/";
  ProgramOptions options = testing::DemoProgramOptions(root);
  program_ = std::make_unique<PeltaProgram>(dialogs_, options);
  program_->start();
  QTRY_VERIFY_WITH_TIMEOUT(ws().loader.RunLoaded, 10000);
  form_ = program_->windows().maxent;
  QVERIFY(form_ && program_->windows().maxentLog && program_->windows().moments &&
          program_->windows().phaseTable);
  demoGroups_ = ws().grouping.block.ngroups;
  QVERIFY(demoGroups_ >= 2);
  form_->show();
  QCOMPARE(form_->windowTitle(), QString("MaxEnt Parameters"));
}

void TestMaxentWindow::init() {
  dialogs_.messages.clear();
  ws().grouping.block.ngroups = demoGroups_;
  if (ws().maxent.settings.zfMode) click("TFMode");
  form_->showState();
}

void TestMaxentWindow::zfModeOnlyForTwoGroups() {
  ws().grouping.block.ngroups = 3;
  form_->showState();
  QVERIFY(!find<QRadioButton>("ZFMode")->isEnabled());
  ws().grouping.block.ngroups = 2;
  form_->showState();
  QVERIFY(find<QRadioButton>("ZFMode")->isEnabled());
  // The points to use were filled in from the good range on the first activation.
  const groupingblock& b = ws().grouping.block;
  QCOMPARE(find<QLineEdit>("PointsToUse")->text(), QString::number(b.lastgood - b.firstgood));
}

void TestMaxentWindow::zfModeFixesPhasesAndOffersTheSlowBackground() {
  ws().grouping.block.ngroups = 2;
  form_->showState();
  click("ZFMode");
  QVERIFY(ws().maxent.settings.zfMode);
  QVERIFY(!find<QCheckBox>("FitPhases")->isChecked() && !find<QCheckBox>("FitPhases")->isEnabled());
  QVERIFY(find<QCheckBox>("UseTzero")->isChecked() && !find<QCheckBox>("UseTzero")->isEnabled());
  QVERIFY(!find<QPushButton>("EditPhasesButton")->isEnabled());
  QVERIFY(find<QPushButton>("BGButton")->isEnabled());
  QVERIFY(!find<QRadioButton>("SpectrumLessBG")->isHidden());
  QCOMPARE(engine().group().at(1).phase, 0.0);
  QCOMPARE(engine().group().at(2).phase, 180.0);
  click("BGButton");
  QVERIFY(form_->backgroundWindow()->isVisible());
  // The slow background's widths are the settings' and redraw the plot; an unreadable width
  // keeps the last one.
  QSignalSpy redrawn(program_.get(), &Session::plotChanged);
  type("GaussWidth", "2.5");
  QCOMPARE(ws().maxent.settings.slowBgGaussWidth, 2.5);
  QCOMPARE(redrawn.count(), 1);
  type("GaussWidth", "wide");
  QCOMPARE(ws().maxent.settings.slowBgGaussWidth, 2.5);
  QCOMPARE(redrawn.count(), 1);
  form_->backgroundWindow()->showState();
  QCOMPARE(find<QLineEdit>("GaussWidth")->text(), QString("2.5"));
  // Back in TF mode the phases are fitted again and the background window closes.
  click("SpectrumLessBG");
  click("TFMode");
  QVERIFY(find<QCheckBox>("FitPhases")->isEnabled() &&
          find<QPushButton>("EditPhasesButton")->isEnabled());
  QVERIFY(!find<QPushButton>("BGButton")->isEnabled());
  QVERIFY(find<QRadioButton>("SpectrumLessBG")->isHidden());
  QVERIFY(!form_->backgroundWindow()->isVisible());
  QCOMPARE(ws().maxent.settings.plotDomain, pdSpectrum);
}

void TestMaxentWindow::editorsRoundTripPhasesAndDeadTimes() {
  const int G = ws().grouping.block.ngroups;
  for (int g = 1; g <= G; ++g) engine().setPhase(g, 10.0 * g);
  click("EditPhasesButton");
  QWidget* editor = find("ValueEditor");
  QVERIFY(editor->isVisible());
  QVERIFY(engine().phasesHeld());
  auto* memo = find<QPlainTextEdit>("EditorMemo");
  QString expected;
  for (int g = 1; g <= G; ++g)
    expected += QString::fromStdString(Format("%2d : %8.3f ", g, 10.0 * g)) + "\n";
  QCOMPARE(memo->toPlainText(), expected);
  // The first token after the first ":" is the value; a line with no number keeps its value.
  QStringList lines = memo->toPlainText().split('\n');
  lines[0] = " 1 :  -45.25 degrees: ignored";
  lines[1] = " 2 : nonsense";
  memo->setPlainText(lines.join('\n'));
  click("DoneButton");
  QVERIFY(!editor->isVisible());
  QCOMPARE(engine().group().at(1).phase, -45.25);
  QCOMPARE(engine().group().at(2).phase, 20.0);

  click("EditDeadtimesButton");
  QVERIFY(memo->toPlainText().startsWith(QString::fromStdString(Format("%2d : %9.7f ", 1, 0.0))));
  memo->setPlainText(" 1 : 0.0012500 \n 2 : 0.0000100 ");
  click("DoneButton");
  QCOMPARE(engine().group().at(1).deadtime, 0.00125);
  QCOMPARE(engine().group().at(2).deadtime, 0.00001);
}

void TestMaxentWindow::phaseTableExchangesPhasesWithTheEngine() {
  TPhaseTable* table = program_->windows().phaseTable;
  table->show();
  const groupingblock& b = ws().grouping.block;
  auto* memo = find<QPlainTextEdit>("PhaseMemo", table);
  QVERIFY(memo->toPlainText().startsWith(
      QString::fromStdString(Format("%15s %8.3f", b.grpname.at(1).c_str(), 0.0))));
  // Typed phases go to the engine, which then holds them.
  QStringList lines = memo->toPlainText().split('\n');
  lines[0] = QString::fromStdString(Format("%15s %8.3f", b.grpname.at(1).c_str(), 33.5));
  memo->setPlainText(lines.join('\n'));
  engine().setPhase(1, 0);
  click("SendToMaxent", table);
  QCOMPARE(ws().spectrum.phases.at(1), 33.5f);
  QCOMPARE(engine().group().at(1).phase, 33.5);
  QVERIFY(engine().phasesHeld());
  // And back: the engine's phases of every group replace the table.
  for (int g = 1; g <= b.ngroups; ++g) engine().setPhase(g, -7.0 * g);
  click("GetFromMaxent", table);
  for (int g = 1; g <= b.ngroups; ++g)
    QCOMPARE(ws().spectrum.phases.at(g), static_cast<float>(-7.0 * g));
  QVERIFY(memo->toPlainText().contains(QString::fromStdString(Format("%8.3f", -7.0))));
  table->hide();
}

void TestMaxentWindow::windowBelowTheSecondPointStartsAtOne() {
  auto* autoWindow = find<QCheckBox>("AutoWindow");
  if (autoWindow->isChecked()) autoWindow->click();
  const MaxentWindow w = MaxentWindowFor(ws().maxent, ws());
  QVERIFY2(w.spacingMHz > 0, "no spectral spacing for the demo run");
  // Half a point in the current units is below the second point.
  const double unit = ws().maxent.settings.fieldMode ? w.spacingMHz / 0.01355342 : w.spacingMHz;
  type("WindowMin", QString::number(0.5 * unit));
  QCOMPARE(find<QLineEdit>("WindowMin")->text().trimmed(), QString("0"));
  QCOMPARE(MaxentWindowFor(ws().maxent, ws()).jmin, 1L);
  QVERIFY(!find<QLabel>("ResolutionLabel")->text().isEmpty());
  autoWindow->click();
}

void TestMaxentWindow::startDrawsAFiniteSpectrumAndWritesItsFiles() {
  makeSmall();
  QVERIFY(runAndWait("StartButton"));
  QVERIFY2(engine().hasSpectrum(), qPrintable(QString::fromStdString(dialogs_.last())));
  QVERIFY(ws().maxent.shown);
  QVERIFY(Finite(ws().maxent.shown->series));
  QVERIFY(find<QPushButton>("Plus1Button")->isEnabled() &&
          find<QPushButton>("MomentsButton")->isEnabled());
  // The log window carries the file name and the engine's lines.
  TMaxEntOut* log = program_->windows().maxentLog;
  QVERIFY(log->windowTitle().startsWith("MaxEnt Log: ") && log->windowTitle().endsWith(".mlog"));
  QVERIFY(log->text().find("***** Starting MAXENT run *****") != std::string::npos);
  const QString base =
      QString::fromStdString(MaxentFileName(ws().settings.Analdir, ws().loader.LoadedFileName, ""));
  QVERIFY(QFile::exists(base + "mlog"));
  QFile max(base + "max");
  QVERIFY(max.open(QIODevice::ReadOnly));
  QVERIFY(max.readLine().startsWith("!"));
  // No temporary file is left beside them.
  QCOMPARE(QDir(QString::fromStdString(ws().settings.Analdir))
               .entryList({"*.XXXXXX", "*.max.*", "*.mlog.*"}, QDir::Files)
               .size(),
           0);
  // The plot draws it.
  TPlotPane* plot = program_->windows().plot;
  plot->redraw();
  QCOMPARE(QString::fromStdString(plot->prepared().title), QString("Maxent Spectrum"));
  QCOMPARE(QString::fromStdString(plot->prepared().yTitle), QString("Spectral Intensity"));
  // The moments of the new spectrum join the running averages once.
  TMoment* moments = program_->windows().moments;
  click("MomentsButton");
  QVERIFY(moments->isVisible());
  QCOMPARE(moments->CountLabel->text(), QString("n = 1"));
  moments->recalculate();
  QCOMPARE(moments->CountLabel->text(), QString("n = 1"));
  QVERIFY(moments->ResultMemo->toPlainText().startsWith("Bpk"));
  QVERIFY(moments->AveLabels[0]->text().isEmpty());
  moments->hide();
}

void TestMaxentWindow::convergeGivesUpAfter101Cycles() {
  makeSmall();
  if (!engine().hasSpectrum()) QVERIFY(runAndWait("StartButton"));
  type("Convergence", "-1");  // never reached
  const int before = engine().cycle();
  QVERIFY(runAndWait("ConvergeButton", 300000));
  QCOMPARE(engine().cycle() - before, 101);
  QCOMPARE(QString::fromStdString(dialogs_.last()),
           QString("Convergence not reached after 100 further iterations"));
  type("Convergence", "0.001");
}

void TestMaxentWindow::stopKeepsTheLastCompleteCycle() {
  // A problem big enough for a cycle to take a while: every good point, the largest spectrum.
  const groupingblock& b = ws().grouping.block;
  type("PointsToUse", QString::number(b.lastgood - b.firstgood));
  form_->showState();
  auto* sizes = find<QComboBox>("TrialPoints");
  sizes->setCurrentIndex(sizes->count() - 1);
  emit sizes->activated(sizes->count() - 1);
  QSignalSpy finished(program_.get(), &Session::maxentFinished);
  QSignalSpy cycles(form_, &TMaxentControl::cycleEnded);
  // The spectrum handed over at the end of each complete cycle (after the window took it).
  std::optional<PlotSpectrum> lastCycle;
  connect(form_, &TMaxentControl::cycleEnded, this, [&] { lastCycle = ws().maxent.shown; });
  click("StartButton");
  QVERIFY(form_->running());
  QVERIFY(!find<QPushButton>("StartButton")->isEnabled() &&
          find<QPushButton>("StopButton")->isEnabled());
  QVERIFY(cycles.wait(60000));
  // The run reports its progress while it goes on.
  QTRY_VERIFY(find<QLabel>("ProgressLabel")->text().startsWith("Cycle "));
  QVERIFY(find<QLabel>("ProgressLabel")->text().contains("chisq"));
  click("StopButton");
  QVERIFY(finished.wait(60000) || finished.count() > 0);
  QVERIFY(!form_->running());
  QVERIFY(find<QPushButton>("StartButton")->isEnabled());
  QVERIFY2(engine().cycle() < 9, qPrintable(QString::number(engine().cycle())));
  QVERIFY(ws().maxent.shown && Finite(ws().maxent.shown->series));
  QVERIFY(lastCycle);
  QCOMPARE(ws().maxent.shown->series.y, lastCycle->series.y);
  makeSmall();
}

// The spectrum belongs to the run it was made from: "Time plot" brings the plot mode's view
// back, the MaxEnt window's display choice shows the spectrum again, and the next run is
// drawn as itself, never under the title of the earlier run's spectrum.
void TestMaxentWindow::spectrumIsDrawnOverItsOwnRunOnly() {
  makeSmall();
  if (!engine().hasSpectrum()) QVERIFY(runAndWait("StartButton"));
  click("TimeDomain");
  click("SpectrumDomain");
  TPlotPane* plot = program_->windows().plot;
  plot->redraw();
  auto title = [&] {
    return qobject_cast<QCPTextElement*>(plot->plot()->plotLayout()->element(0, 0))->text();
  };
  const QString run = QString::fromStdString(ws().view.header.runList);
  QCOMPARE(title(), "Maxent Spectrum: " + QString::fromStdString(plot->prepared().runCaption));
  QVERIFY(plot->TimePlot->isEnabled());
  plot->TimePlot->trigger();
  QVERIFY(!title().startsWith("Maxent Spectrum"));
  QVERIFY(!plot->TimePlot->isEnabled());
  click("TimeDomain");
  click("SpectrumDomain");
  QVERIFY(title().startsWith("Maxent Spectrum"));

  program_->windows().main->loadNext();
  QTRY_VERIFY(ws().view.header.runList != run.toStdString());
  plot->redraw();
  QVERIFY2(!title().startsWith("Maxent Spectrum"), qPrintable(title()));
  QVERIFY(title().contains(QString::fromStdString(ws().view.header.runList)));
  QVERIFY(!ws().maxent.shown && ws().maxent.curves.empty());
  // Choosing the spectrum display again does not bring the other run's spectrum back.
  click("TimeDomain");
  click("SpectrumDomain");
  QVERIFY(!title().startsWith("Maxent Spectrum"));
  program_->windows().main->loadPrevious();
  QTRY_COMPARE(QString::fromStdString(ws().view.header.runList), run);
}

PELTA_WINDOW_TEST(TestMaxentWindow)
#include "test_maxent_window.moc"
