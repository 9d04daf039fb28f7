// "Fit Table" and "Batch Fitting" on the offscreen platform: the text kept in step with its
// file, a file changed by another program, the column average and sort boxes, and a batch
// over the three demo runs on the worker thread with its progress window and Cancel.
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <chrono>
#include <filesystem>
#include <memory>

#include "tests/support/window_test.h"
#include "core/dialogs.h"
#include "fitting/fit_model.h"
#include "grouping/grouping_model.h"
#include "readers/loader.h"
#include "tables/fit_table_file.h"
#include "ui/batch_fit_form.h"
#include "ui/fit_log_form.h"
#include "ui/fit_table_form.h"
#include "tests/support/demo_runs.h"
#include "ui/session.h"

using namespace pelta;
namespace fs = std::filesystem;

class FitTableWindowTest : public QObject {
  Q_OBJECT

private slots:
  void init() {
    QVERIFY(dir_.isValid());
    ws_ = std::make_unique<Workspace>();
    ws_->settings.Analdir = folder();
    ws_->settings.Tempdir = folder() + "temp/";
    fs::create_directories(ws_->settings.Tempdir);
    dialogs_ = std::make_unique<ScriptedDialogs>();
    session_ = std::make_unique<Session>(*ws_, *dialogs_);
    form_ = std::make_unique<TFitTableForm>(*session_);
  }
  void cleanup() {
    form_.reset();
    session_.reset();
  }

  void appendedLinesReachTheFileAndTheCaption() {
    dialogs_->fileAnswers.push_back(folder() + "scan");  // Save As: the extension is added
    form_->appendLines({"!", "101 1.0 5.0", "100 1.1 6.0"});
    QCOMPARE(form_->windowTitle(), QString::fromStdString("Fit Table: " + folder() + "scan.dat"));
    QCOMPARE(ReadTableFile(folder() + "scan.dat"), (TableLines{"!", "101 1.0 5.0", "100 1.1 6.0"}));

    // Typing in the text saves at once.
    form_->FitTable->appendPlainText("102 0.9 7.0");
    QCOMPARE(ReadTableFile(folder() + "scan.dat").back(), std::string("102 0.9 7.0"));

    form_->ColumnAve1->trigger();
    QVERIFY(form_->AverageBox->isVisibleTo(form_.get()));
    form_->AverageColumnSpin->setValue(3);
    QCOMPARE(form_->AverageLabel->text(), QString("Average = 6.00"));  // spread 0.82: two decimals
    QCOMPARE(form_->ErrorLabel->text(), QString("Error = 0.82"));

    form_->SortRows1->trigger();
    form_->SortColumnSpin->setValue(1);
    form_->Descending->setChecked(true);
    form_->SortButton->click();
    QVERIFY(!form_->SortBox->isVisibleTo(form_.get()));
    QCOMPARE(ReadTableFile(folder() + "scan.dat").front(), std::string("102 0.9 7.0"));
  }

  void aFileChangedByAnotherProgramIsOfferedFirst() {
    FitTable& t = form_->table();
    dialogs_->fileAnswers.push_back(folder() + "shared.dat");
    form_->appendLines({"1 2"});
    WriteTableFileAtomically(t.FitTableFileName, {"7 8", "9 10"});
    fs::last_write_time(t.FitTableFileName, t.FitTableStamp + std::chrono::seconds(5));
    dialogs_->yesNoAnswers = {true};  // switch to the version on disk
    QEvent focus(QEvent::FocusIn);
    QApplication::sendEvent(form_->FitTable, &focus);
    QCOMPARE(dialogs_->messages.back().text,
             std::string("Switch to the more recent FitTable version found on disk"));
    QCOMPARE(form_->FitTable->toPlainText(), QString("7 8\n9 10"));
    QVERIFY(!ChangedOnDisk(t));

    // Refusing all three keeps both versions and asks no more until the file changes again.
    fs::last_write_time(t.FitTableFileName, t.FitTableStamp + std::chrono::seconds(10));
    dialogs_->messages.clear();
    QApplication::sendEvent(form_->FitTable, &focus);
    QCOMPARE(dialogs_->messages.size(), std::size_t{3});
    QApplication::sendEvent(form_->FitTable, &focus);
    QCOMPARE(dialogs_->messages.size(), std::size_t{3});
  }

  // Lines added by another window reach the workspace's table through the session: this
  // window shows them with the file's name, and its run sequence goes out as a batch request.
  void linesAddedThroughTheSessionAreShown() {
    dialogs_->fileAnswers.push_back(folder() + "elsewhere");
    session_->appendToFitTable({"! run B", "101 20", "102 25"});
    QCOMPARE(form_->FitTable->toPlainText(), QString("! run B\n101 20\n102 25"));
    QCOMPARE(form_->windowTitle(),
             QString::fromStdString("Fit Table: " + folder() + "elsewhere.dat"));
    QCOMPARE(ReadTableFile(folder() + "elsewhere.dat").size(), std::size_t{3});

    QSignalSpy batch(session_.get(), &Session::batchRequested);
    form_->UseRunSequence1->trigger();
    QCOMPARE(batch.count(), 1);
    QVERIFY(batch.at(0).at(0).toString().contains("101"));
  }

  // "Larger font" and "Smaller font" reach the fit log's text through the session.
  void theTextSizeReachesTheFitLog() {
    TFitForm log(*session_);
    form_->LargerFont1->trigger();
    QCOMPARE(log.FitLogText->font(), form_->FitTable->font());
    for (int k = 0; k < 4; ++k) form_->SmallerFont1->trigger();
    QCOMPARE(log.FitLogText->font(), form_->FitTable->font());
  }

  void batchOverTheDemoRunsOnTheWorkerThread() {
    useDemoRuns();
    TBatchFitPars batch(*session_);
    batch.RunList->setText("101-103, 105");  // run 105 does not exist
    dialogs_->fileAnswers.push_back(folder() + "batch");
    QSignalSpy done(&batch, &TBatchFitPars::batchFinished);
    QVERIFY(batch.startFitting());
    QVERIFY(batch.Progress);
    QVERIFY(done.wait(60000));
    const TableLines lines = form_->table().lines;
    QCOMPARE(lines.size(), std::size_t{5 + 3 + 3});
    QCOMPARE(lines, ReadTableFile(folder() + "batch.dat"));
    QVERIFY(QString::fromStdString(lines[9]).startsWith("! Average chi squared for sequence is"));
    QCOMPARE(batch.lastSummary().skipped, 1);
    QVERIFY(fs::exists(folder() + "batch.bfit"));
  }

  // Cancel in the progress window lets the fit in progress end; the lines written so far
  // stay in the table and its file.
  void cancelKeepsTheLinesWrittenSoFar() {
    useDemoRuns();
    TBatchFitPars batch(*session_);
    batch.RunList->setText("101-103, 101-103, 101-103");
    dialogs_->fileAnswers.push_back(folder() + "cancelled");
    QSignalSpy done(&batch, &TBatchFitPars::batchFinished);
    QVERIFY(batch.startFitting());
    auto* cancel = batch.Progress->findChild<QPushButton*>();
    QVERIFY(cancel);
    cancel->click();  // while the first run is loaded or fitted
    QVERIFY(done.wait(60000));
    const BatchSummary& s = batch.lastSummary();
    QVERIFY(s.cancelled);
    QVERIFY(s.succeeded < 9);
    QCOMPARE(s.fits, s.succeeded);  // the fit under way when Cancel came was not abandoned
    const TableLines lines = form_->table().lines;
    QCOMPARE(lines.size(), std::size_t(5 + s.succeeded + 3));
    QCOMPARE(lines, ReadTableFile(folder() + "cancelled.dat"));
  }

  void aRunListWithLettersIsRefused() {
    TBatchFitPars batch(*session_);
    batch.RunList->setText("101-10x");
    QVERIFY(!batch.startFitting());
    QVERIFY(!dialogs_->messages.empty());
    QCOMPARE(dialogs_->messages.back().kind, ScriptedDialogs::Message::Error);
  }

private:
  void useDemoRuns() {
    const std::string demo = PELTA_DEMO_DIR;
    test::UseDemoNaming(*ws_, demo + "/");
    test::DemoModel(ws_->fit);
    // The demo grouping pairs histograms 1 and 2 as forward and backward once a run is in.
    ws_->grouping.block.nhist = 6;
    ApplyGroupTableText(ws_->grouping, "Group1 :  1\nGroup2 :  2\n");
    ws_->grouping.block.forward = 1;
    ws_->grouping.block.backward = 2;
  }
  std::string folder() const { return dir_.path().toStdString() + "/"; }
  QTemporaryDir dir_;
  std::unique_ptr<Workspace> ws_;
  std::unique_ptr<ScriptedDialogs> dialogs_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<TFitTableForm> form_;
};

PELTA_WINDOW_TEST(FitTableWindowTest)
#include "test_fit_table_window.moc"
