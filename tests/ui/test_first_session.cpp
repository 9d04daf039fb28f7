// A physicist's first session on the demo runs, as the windows show it: the fit uses the
// alpha the plot uses, the first LOAD after a restart groups the run, and the Grouping window
// says which grouping a run got.
#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include <cmath>

#include "tests/support/demo_program.h"
#include "tests/support/window_test.h"
#include "core/dialogs.h"
#include "ui/analyse_form.h"
#include "ui/grouping_window.h"
#include "ui/main_form.h"
#include "ui/manual_window.h"
#include "ui/pelta_program.h"
#include "ui/plot_pane.h"

using namespace pelta;

namespace {

template <class T>
T* Control(QWidget* window, const char* name) {
  T* w = window->findChild<T*>(name);
  if (!w) qFatal("no control %s", name);
  return w;
}

void Type(QWidget* window, const char* name, const char* text) {
  auto* e = Control<QLineEdit>(window, name);
  e->setText(text);
  emit e->editingFinished();
}

void Click(QWidget* window, const char* name) { Control<QAbstractButton>(window, name)->click(); }

}  // namespace

class TestFirstSession : public QObject {
  Q_OBJECT

private slots:
  // Fresh start, Analyse, one "Rotation Freq" x "Gaussian" component, FIT: the fit takes the
  // alpha of the demo folder's grouping, as the plot does, and describes the precession.
  void fitUsesTheAlphaThePlotUses() {
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    PeltaProgram program(dialogs, testing::DemoProgramOptions(dir.path().toStdString() + "/"));
    program.start();
    QTRY_VERIFY_WITH_TIMEOUT(program.workspace().loader.RunLoaded, 10000);
    Workspace& ws = program.workspace();
    const float alpha = ws.grouping.block.Alpha;
    QVERIFY(std::fabs(alpha - 0.7826) < 1e-3);

    TAnalyseForm* form = program.windows().analyse;
    form->show();
    QCOMPARE(ws.fit.Fitpar.grp, fgFBAsym);
    Click(form, "OscUp1");
    Click(form, "RelUp1");
    QCOMPARE(Control<QLabel>(form, "RelName1")->text(), QString("Gaussian"));
    Type(form, "OscP1_1", "1.36");
    Type(form, "RelP1_1", "0.3");
    for (const char* fix : {"OscFix1_1", "OscFix2_1", "RelFix1_1"})
      if (Control<QAbstractButton>(form, fix)->isChecked()) Click(form, fix);
    Click(form, "FIT");
    QTRY_VERIFY_WITH_TIMEOUT(ws.fitRun.chiPerDof > 0, 60000);
    QVERIFY2(ws.fitRun.lastSucceeded, ws.fitRun.lastFailure.c_str());
    QCOMPARE(ws.fit.ParamValue[pidx::Alpha], static_cast<double>(alpha));
    QVERIFY2(ws.fitRun.chiPerDof < 1.2, qPrintable(QString::number(ws.fitRun.chiPerDof)));
  }

  // File > Exit, start again, LOAD, Yes to the folder's grouping: the run is grouped with
  // its own time zeros and good range, not the empty range stored in the grouping file.
  void firstLoadAfterARestartGroupsTheRun() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString() + "/";
    {
      ScriptedDialogs dialogs;
      PeltaProgram program(dialogs, testing::DemoProgramOptions(root));
      program.start();
      QTRY_VERIFY_WITH_TIMEOUT(program.workspace().loader.RunLoaded, 10000);
      program.windows().main->close();
    }
    ScriptedDialogs dialogs;
    dialogs.yesNoAnswers = {true, true, true};
    PeltaProgram program(dialogs, testing::DemoProgramOptions(root));
    program.start();
    TPeltaMainForm* main = program.windows().main;
    main->Edit1->setText("101");
    main->LOAD->click();
    Workspace& ws = program.workspace();
    QTRY_VERIFY_WITH_TIMEOUT(ws.loader.RunLoaded, 10000);
    bool asked = false;
    for (const auto& m : dialogs.messages)
      asked = asked || m.text.rfind("Switch to default grouping", 0) == 0;
    QVERIFY(asked);
    const GroupingState& gs = ws.grouping;
    QVERIFY(std::fabs(gs.block.Alpha - 0.7826) < 1e-3);
    QVERIFY2(gs.block.lastgood > 1000, qPrintable(QString::number(gs.block.lastgood)));
    QVERIFY2(gs.GroupedData.npts > 200, qPrintable(QString::number(gs.GroupedData.npts)));
    QVERIFY(gs.events.grouped > 0);
    QVERIFY(ws.view.events.find(" 0.000000 MEv") == std::string::npos);
  }

  // Help > Manual shows the manual, with the fit functions and the Gaussian's convention.
  void manualShowsTheFunctions() {
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    PeltaProgram program(dialogs, testing::DemoProgramOptions(dir.path().toStdString() + "/"));
    TPeltaMainForm* main = program.windows().main;
    auto* item = main->findChild<QAction*>("Manual1");
    QVERIFY(item);
    QCOMPARE(item->text(), QString("&Manual"));
    item->trigger();
    auto* shown = main->findChild<TManualWindow*>();
    QVERIFY(shown && shown->isVisible());
    QCOMPARE(shown->windowTitle(), QString("Pelta Manual"));
    item->trigger();  // the same viewer again
    QCOMPARE(main->findChildren<TManualWindow*>().size(), 1);

    TManualWindow manual;
    const QString text = manual.ManualText->toPlainText();
    QVERIFY2(text.contains("Rotation Freq") && text.contains("Kubo-Toyabe"),
             qPrintable(text.left(200)));
    QVERIFY(text.contains("musrfit"));
    QVERIFY(text.contains("exp(−σ²t²)"));
    QVERIFY(manual.ManualText->isReadOnly());
  }
};

PELTA_WINDOW_TEST(TestFirstSession)
#include "test_first_session.moc"
