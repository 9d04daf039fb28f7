/*
 * Collects the choices for fitting a list of runs, then on "Start Fitting" parses the list,
 * settles the fit-table file name and hands a batch job to `runner_` while a `TFitStatus` window
 * follows it. The radio buttons, check box and spin box write straight into `choices_` through the
 * `Binder`, and `startFitting` copies those choices into a fresh `WorkspaceBatch`. The job's
 * result moves the summary and the last fit into the session. When the runner finishes, `finished`
 * reloads the table from its file and emits the session's table and fit signals.
 */
#include "ui/batch_fit_form.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/errors.h"
#include "ui/widget_helpers.h"
#include "workspace/batch_runs.h"
#include "workspace/batch_session.h"
#include "workspace/fit_table_session.h"

namespace pelta {

TBatchFitPars::TBatchFitPars(Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session) {
  setObjectName("BatchFitPars");
  setWindowTitle("Batch Fitting");
  // The controls must exist before `bindControls` takes their pointers, and `showState` comes last
  // so that the controls start out showing `choices_`.
  buildLayout();
  bindControls();
  connectControls();
  connectToSession();
  showState();
}

TBatchFitPars::~TBatchFitPars() = default;

void TBatchFitPars::buildLayout() {
  auto* layout = new QVBoxLayout(this);
  auto* list = new QFormLayout;
  list->addRow("List of Run Numbers:", RunList = Named(new QLineEdit, "RunList"));
  layout->addLayout(list);
  auto* start = new QGroupBox("Initial Parameter Values");
  auto* sl = new QVBoxLayout(start);
  sl->addWidget(SameStart =
                    Named(new QRadioButton("Use Same Starting Values for Each Run"), "SameStart"));
  sl->addWidget(
      PreviousStart =
          Named(new QRadioButton("Use Starting Values from Fit of Previous Run"), "PreviousStart"));
  layout->addWidget(start);
  layout->addWidget(
      AutoSave = Named(new QCheckBox("Auto-save grouped data, fits and GLE plots"), "AutoSave"));
  auto* table = new QGroupBox;
  auto* tl = new QVBoxLayout(table);
  tl->addWidget(NewTable = Named(new QRadioButton("Start new fit table"), "NewTable"));
  tl->addWidget(AppendTable =
                    Named(new QRadioButton("Append to current fit table"), "AppendTable"));
  layout->addWidget(table);
  auto* coadd = new QGroupBox("Co-add runs");
  auto* cl = new QHBoxLayout(coadd);
  cl->addWidget(CoAddSpin = Named(new QSpinBox, "CoAddSpin"));
  // Co-adding is limited to 0–20 extra runs.
  CoAddSpin->setRange(0, 20);
  cl->addWidget(CoAddLabel = Named(new QLabel("+ 0 runs"), "CoAddLabel"));
  cl->addWidget(Smooth = Named(new QRadioButton("Smooth"), "Smooth"));
  cl->addWidget(Bin = Named(new QRadioButton("Bin"), "Bin"));
  layout->addWidget(coadd);
  layout->addWidget(StartButton = Named(new QPushButton("Start Fitting"), "StartButton"));
}

// The choices are the batch's until the window closes; "Start Fitting" takes them.
void TBatchFitPars::bindControls() {
  WorkspaceBatch& b = choices_;
  // Each radio button stands for one bool value. The empty callbacks mean a click only writes the
  // field.
  bind_.choice<bool>({{SameStart, false}, {PreviousStart, true}}, b.options.previousStart, {});
  bind_.check(AutoSave, b.autoSave, {});
  bind_.choice<bool>({{NewTable, true}, {AppendTable, false}}, b.newTable, {});
  // The spin box is the only binding with a callback, so the "+ n runs" label follows each change.
  bind_.spin(CoAddSpin, b.options.coAdd, [this] { showCoAdd(); });
  bind_.choice<bool>({{Smooth, false}, {Bin, true}}, b.options.bin, {});
}

void TBatchFitPars::connectControls() {
  connect(StartButton, &QPushButton::clicked, this, [this] { startFitting(); });
  // This is connected for every end of a job, so `finished` also runs after a cancel.
  connect(&runner_, &JobRunner::finished, this, [this] { finished(); });
}

// "Use run sequence" in the Fit Table hands its runs to the batch.
void TBatchFitPars::connectToSession() {
  connect(&session_, &Session::batchRequested, this, [this](const QString& runs) {
    RunList->setText(runs);
    // The text is replaced before the start. If a batch is already running, `startFitting` refuses
    // and the new list stays in the field.
    startFitting();
  });
}

void TBatchFitPars::showState() {
  // The scope is held over the whole method, so the bindings ignore signals from the controls
  // written here.
  const auto scope = bind_.scope();
  bind_.show();
  showCoAdd();
}

void TBatchFitPars::showCoAdd() { CoAddLabel->setText(Q(CoAddCaption(choices_.options.coAdd))); }

BatchOptions TBatchFitPars::options() const {
  BatchOptions o = choices_.options;
  // The auxiliary log of the runs, when the table takes it and the current run carries one.
  const LogSeries& aux = session_.workspace().logSeries.auxiliary;
  // The auxiliary log name is added only when the table includes aux logs and the current run has
  // a non-empty series. Otherwise the layout in `choices_` is used as it is.
  if (session_.workspace().fitTable.options.IncludeAuxlogs && !aux.empty())
    o.layout.auxNames = {aux.name};
  return o;
}

bool TBatchFitPars::startFitting() {
  // Only one batch can run at a time.
  if (running()) return false;
  Dialogs& dialogs = session_.dialogs();
  std::vector<std::int32_t> runs;
  try {
    // A list that fails to parse is reported in a dialog. An empty list returns false without a
    // message.
    runs = ParseRunList(RunList->text().toStdString());
  } catch (const PeltaError& e) {
    dialogs.error(e.what());
    return false;
  }
  if (runs.empty()) return false;
  Workspace& ws = session_.workspace();
  FitTable& table = ws.fitTable;
  WorkspaceBatch batch;
  batch.options = options();
  batch.newTable = choices_.newTable;
  batch.autoSave = choices_.autoSave;
  // A new table asks for a file name, and cancelling leaves the table name untouched. Appending
  // with no file name first asks to save the table.
  if (batch.newTable) {
    const auto name = dialogs.chooseFile("Set Filename for Fit Results", ws.settings.Analdir,
                                         "Batch fitting output files (*.dat)", true);
    if (!name) return false;
    table.FitTableFileName = BatchTableFileName(*name);
  } else if (table.FitTableFileName.empty()) {
    const bool saved = SaveFitTableAsAsked(ws, dialogs);
    // This is emitted before the result is checked, so the windows see whatever the save attempt
    // changed, even when it was refused.
    emit session_.fitTableChanged();
    if (!saved) return false;
  }
  // The log file name is derived from the table file name, so it can only be set after either
  // branch has fixed that name.
  batch.batchLogFile = BatchLogFileName(table.FitTableFileName);
  hide();
  if (QWidget* tableWindow = session_.windows().widget(Window::fitTable)) tableWindow->show();

  // The batch loads and fits in a workspace of its own; the table's file gets every line at
  // once, the window reads the file when the batch ends, and the parameters the last fit
  // left become the program's. A cancelled batch keeps what it did.
  Progress = Named(new TFitStatus(session_, this), "BatchProgress");
  Progress->setWindowTitle("Batch Fitting");
  Progress->follow(runner_, "Cancel", false, "Cancelling: the fit in progress ends first");
  // The job input is built here from the workspace before the worker starts. It is held in a
  // shared pointer so the job can move it out of the capture.
  runner_.start<BatchJobResult>(
      [input = std::make_shared<BatchJobInput>(BatchJobFor(ws, table, runs, batch))](
          JobContext& context) { return RunBatchJob(std::move(*input), context); },
      [this](BatchJobResult& r) {
        summary_ = std::move(r.summary);
        session_.workspace().fit = std::move(r.fit);
      },
      JobRunner::WhenCancelled::ApplyResult);
  Progress->StatusLabel->setText("Starting the batch");
  Progress->show();
  return true;
}

void TBatchFitPars::finished() {
  // `Progress` is a `QPointer`, so it is null if the status window is already gone. Otherwise the
  // window is deleted later, outside the signal that called this.
  if (Progress) Progress->deleteLater();
  // The table window re-reads the table's file, which the batch wrote line by line.
  ReloadFitTable(session_.workspace(), session_.dialogs());
  emit session_.fitTableChanged();
  emit session_.fitFinished();
  emit batchFinished();
}

}  // namespace pelta
