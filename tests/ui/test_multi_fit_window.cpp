// Fitting several runs from the program's windows on the offscreen platform: "Multiple Run
// Fitting" loads the three demo runs into one data set whose points carry the fields of the
// run list, the Analyse window's FIT describes them together and "Add to Fit table" writes
// the multi-run line; the plot's cursor point, the table's rebinning into co-added refits and
// its ALC threshold.
#include <QtTest>
#include <filesystem>
#include <memory>
#include <qcustomplot.h>

#include "tests/support/demo_program.h"
#include "tests/support/window_test.h"
#include "core/dialogs.h"
#include "core/format.h"
#include "fitting/fit_model.h"
#include "grouping/grouping_model.h"
#include "tables/fit_table.h"
#include "ui/analyse_form.h"
#include "ui/fit_table_form.h"
#include "ui/multi_fit_form.h"
#include "ui/pelta_program.h"
#include "ui/plot_pane.h"
#include "tests/support/demo_runs.h"
#include "workspace/fit_session.h"

using namespace pelta;

class TestMultiFitWindow : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void init();
  void threeRunsFittedTogetherAsAFieldSequence();
  void plotCursorPointIsAddedToTheTable();
  void rebinningRefitsCoAddedRuns();
  void resamplingWritesTheGridUnderTheNewName();
  void alcThresholdGovernsTheDifferentialTable();

private:
  // One Gaussian-damped precession for the forward/backward asymmetry of the demo runs.
  void demoModel() {
    test::DemoModel(ws().fit);
    program_->windows().analyse->showState();
  }
  Workspace& ws() { return program_->workspace(); }
  TFitTableForm& table() { return *program_->windows().fitTable; }
  void clickAnalyse(const char* name) {
    auto* b = program_->windows().analyse->findChild<QAbstractButton*>(name);
    QVERIFY2(b, name);
    b->click();
  }
  std::string folder() const { return dir_.path().toStdString() + "/"; }

  QTemporaryDir dir_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<PeltaProgram> program_;
  int tableNumber_ = 0;
};

void TestMultiFitWindow::initTestCase() {
  ProgramOptions options = testing::DemoProgramOptions(folder());
  program_ = std::make_unique<PeltaProgram>(dialogs_, options);
  program_->start();
  QTRY_VERIFY_WITH_TIMEOUT(ws().loader.RunLoaded, 10000);
  QVERIFY(program_->windows().multiFit);
}

// Each test writes a table of its own.
void TestMultiFitWindow::init() {
  table().closeTable();
  table().table().FitTableFileName = folder() + Format("table%d.dat", ++tableNumber_);
  dialogs_.messages.clear();
}

void TestMultiFitWindow::threeRunsFittedTogetherAsAFieldSequence() {
  TMultiFitting& multi = *program_->windows().multiFit;
  multi.show();
  QVERIFY(ws().fit.Options.DoMultiFit);
  QVERIFY(ws().fit.Options.MultiFitLFSequence);
  multi.RunList->setText("101-103");
  QVERIFY2(multi.loadRuns(), dialogs_.last().c_str());
  const MultiRunData& m = ws().multiRun;
  QCOMPARE(m.runs, (std::vector<std::int32_t>{101, 102, 103}));
  const long perRun = m.points.front();
  QVERIFY(perRun > 100);
  QCOMPARE(ws().grouping.GroupedData.npts, 3 * perRun);
  QCOMPARE(multi.RunMemo->toPlainText(),
           QString("   101    100.00\n   102    100.00\n   103    100.00"));

  // The run list is edited: each run's points take the field typed beside it.
  multi.RunMemo->setPlainText("   101     50\n   102    100\n   103    200\n");
  QCOMPARE(m.values, (std::vector<double>{50, 100, 200}));

  demoModel();
  const FitArrays points = PrepareWorkspaceData(ws());
  QCOMPARE(points.X2.front(), 50.0);
  QCOMPARE(points.X2.back(), 200.0);
  QVERIFY(points.N() > 2 * static_cast<std::size_t>(perRun) / 2);  // every run's fit range

  // The plot draws each run as a line of its own, never back from one run's end to t = 0.
  TPlotPane& plot = *program_->windows().plot;
  plot.show();
  plot.redraw();
  int dataGraphs = 0;
  for (int i = 0; i < plot.plot()->graphCount(); ++i) {
    const QCPGraph* graph = plot.plot()->graph(i);
    if (graph->property("fit").toBool()) continue;
    ++dataGraphs;
    const auto data = graph->data();
    for (int k = 1; k < data->size(); ++k)
      QVERIFY(data->at(k)->key >= data->at(k - 1)->key);
  }
  QCOMPARE(dataGraphs, 3);

  clickAnalyse("FIT");
  QVERIFY2(ws().fitRun.lastSucceeded, ws().fitRun.lastFailure.c_str());
  // The log is named for the set and lists the runs with their fields.
  const std::string logName = ws().fitRun.logFileName;
  QVERIFY2(QString::fromStdString(logName).endsWith("00101-103_multi.fit"), logName.c_str());
  QVERIFY(std::filesystem::exists(logName));
  const std::vector<std::string>& log = ws().fitRun.log;
  QCOMPARE(log.front(), std::string("PELTA fit of 3 runs together (LF sequence)"));
  for (const char* run : {"101", "102", "103"})
    QVERIFY2(std::any_of(log.begin(), log.begin() + 10,
                         [&](const std::string& l) {
                           return l.find(Format("%6s", run)) != std::string::npos &&
                                  l.find(".bin") != std::string::npos;
                         }),
             run);
  QVERIFY(std::fabs(ws().fit.ParamValue[pidx::OscP(1, 1)] - 1.355) < 0.02);
  const std::string counted = Format("with %zu data points", points.N());
  QVERIFY(std::any_of(ws().fitRun.log.begin(), ws().fitRun.log.end(),
                      [&](const std::string& l) { return l.find(counted) != std::string::npos; }));

  // The table line of runs fitted together has no run column, and no field in a field sequence.
  clickAnalyse("AddToFitTable");
  const TableLines& lines = table().table().lines;
  QCOMPARE(lines.size(), std::size_t{6});
  QVERIFY2(QString::fromStdString(lines[3]).startsWith("! Chi^2 Temp    a-relaxin (Err)"),
           lines[3].c_str());
  QCOMPARE(ColumnValue(lines[5], 2), 50.0);  // the temperature of the last run loaded
  QCOMPARE(ReadTableFile(table().table().FitTableFileName), lines);

  // Closing the window gives the last run its own data set back.
  multi.ExitMultiFit->click();
  QVERIFY(!ws().fit.Options.DoMultiFit);
  QVERIFY(!ws().grouping.multiRunWindowOpen);
  QVERIFY(multi.RunMemo->toPlainText().isEmpty());
  QCOMPARE(ws().grouping.GroupedData.npts, perRun);

  // The sequence is the window's choice: a delay sequence chosen after the close is the one
  // the next opening fits, until the field sequence is chosen again.
  multi.DelaySequence->click();
  QCOMPARE(multi.MemoHeading->text(), QString("   Run      Delay"));
  QVERIFY(!ws().multiRun.fieldSequence);
  multi.show();
  QVERIFY(ws().fit.Options.DoMultiFit && !ws().fit.Options.MultiFitLFSequence);
  multi.LFSequence->click();
  QVERIFY(ws().fit.Options.MultiFitLFSequence && ws().multiRun.fieldSequence);
  QCOMPARE(multi.MemoHeading->text(), QString("   Run      Field"));
  multi.close();
  QVERIFY(!ws().fit.Options.DoMultiFit);
}

void TestMultiFitWindow::plotCursorPointIsAddedToTheTable() {
  TPlotPane& plot = *program_->windows().plot;
  plot.show();
  plot.redraw();
  QVERIFY(plot.AddToFitTable->isVisible());
  plot.moveCursor(10);
  const PlotCurve* curve = plot.cursorCurve();
  QVERIFY(curve);
  const double x = curve->x[static_cast<std::size_t>(plot.cursorPoint())];
  plot.AddToFitTable->trigger();
  const std::string line = table().table().lines.back();
  const std::string head = Format("%5d %7.2f %8.3f ", ws().runs.CurrentRun.info.nrun, 100.0,
                                  ws().view.header.temperature);
  QCOMPARE(line.substr(0, head.size()), head);
  QCOMPARE(ColumnValue(line, 4), std::stod(Format("%.5g", x)));

  // A run range: each run is loaded and drawn, and the point under the cursor added.
  dialogs_.textAnswers.push_back("101, 102");
  plot.BatchAddToFitTable->trigger();
  const TableLines& lines = table().table().lines;
  QCOMPARE(lines.size(), std::size_t{3});
  QCOMPARE(ColumnValue(lines[1], 1), 101.0);
  QCOMPARE(ColumnValue(lines[2], 1), 102.0);
  QCOMPARE(ColumnValue(lines[2], 3), 20.0);
}

// A table of the three demo runs rebinned along the temperature: 5 K alone, 20 and 50 K
// co-added into one bin of 40 K width.
void TestMultiFitWindow::rebinningRefitsCoAddedRuns() {
  demoModel();
  // Histograms 1 and 2 as forward and backward, whatever grouping the loads offered.
  GroupingState& gs = ws().grouping;
  gs.block.nhist = 6;
  ApplyGroupTableText(gs, "Group1 :  1\nGroup2 :  2\n");
  gs.block.forward = 1;
  gs.block.backward = 2;
  table().appendLines({"!", "101 5", "102 20", "103 50"});
  TRebinForm& rebin = *table().rebinForm();
  rebin.OrdinateColumn->setValue(2);
  rebin.BinSize->setText("40");
  rebin.NewName->setText("rebinned");
  QVERIFY2(rebin.start(), dialogs_.last().c_str());
  const FitTable& t = table().table();
  QCOMPARE(t.FitTableFileName, ws().settings.Analdir + "rebinned.dat");
  QCOMPARE(t.lines.size(), std::size_t{3});
  QCOMPARE(ColumnValue(t.lines[0], 1), 101.0);
  QCOMPARE(t.lines[1], std::string("!  102+103"));
  QCOMPARE(t.lines[2].substr(0, 7), std::string("000000 "));
  QCOMPARE(ReadTableFile(t.FitTableFileName), t.lines);
  QCOMPARE(table().FitTable->toPlainText().count('\n'), 2);
}

void TestMultiFitWindow::resamplingWritesTheGridUnderTheNewName() {
  table().appendLines({"! x y e", "5.2 10 1", "2.5 4 2", "3.5 6 2"});
  TResampleForm& resample = *table().resampleForm();
  resample.NewName->setText("grid.txt");
  QVERIFY2(resample.start(), dialogs_.last().c_str());
  const FitTable& t = table().table();
  QCOMPARE(t.FitTableFileName, ws().settings.Analdir + "grid.dat");
  QCOMPARE(t.lines.size(), std::size_t{4});  // 2, 3, 4, 5; the first point from the first two lines
  QCOMPARE(ColumnValue(t.lines[0], 2), 3.0);
  QCOMPARE(ReadTableFile(t.FitTableFileName), t.lines);
}

void TestMultiFitWindow::alcThresholdGovernsTheDifferentialTable() {
  table().appendLines({"1 100 0 0 10 1", "2 150 0 0 12 1", "3 1300 0 0 20 1"});
  dialogs_.textAnswers.push_back("2000");
  table().SetALCThreshold1->trigger();
  QCOMPARE(table().alcThreshold(), 2000.0);
  table().makeDifferentialAlc();
  QCOMPARE(table().table().lines.size(),
           std::size_t{2});  // the 1150 G step no longer starts a scan
  dialogs_.textAnswers.push_back("-5");
  table().SetALCThreshold1->trigger();
  QCOMPARE(dialogs_.messages.back().kind, ScriptedDialogs::Message::Error);
  QCOMPARE(table().alcThreshold(), 2000.0);
}

PELTA_WINDOW_TEST(TestMultiFitWindow)
#include "test_multi_fit_window.moc"
