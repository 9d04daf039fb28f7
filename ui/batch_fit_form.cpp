#include "ui/batch_fit_form.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/errors.h"
#include "core/format.h"
#include "workspace/batch_runs.h"
#include "ui/widget_helpers.h"
#include "workspace/fit_table_session.h"

namespace pelta {
namespace {

std::string ReplaceExtension(const std::string& path, const char* ext) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
  return path.substr(0, dot) + ext;
}

}  // namespace

TBatchFitPars::TBatchFitPars(Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session) {
  setObjectName("BatchFitPars");
  setWindowTitle("Batch Fitting");
  buildLayout();
  connectControls();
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
  SameStart->setChecked(true);
  layout->addWidget(start);
  layout->addWidget(
      AutoSave = Named(new QCheckBox("Auto-save grouped data, fits and GLE plots"), "AutoSave"));
  auto* table = new QGroupBox;
  auto* tl = new QVBoxLayout(table);
  tl->addWidget(NewTable = Named(new QRadioButton("Start new fit table"), "NewTable"));
  tl->addWidget(AppendTable =
                    Named(new QRadioButton("Append to current fit table"), "AppendTable"));
  NewTable->setChecked(true);
  layout->addWidget(table);
  auto* coadd = new QGroupBox("Co-add runs");
  auto* cl = new QHBoxLayout(coadd);
  cl->addWidget(CoAddSpin = Named(new QSpinBox, "CoAddSpin"));
  CoAddSpin->setRange(0, 20);
  cl->addWidget(CoAddLabel = Named(new QLabel("+ 0 runs"), "CoAddLabel"));
  cl->addWidget(Smooth = Named(new QRadioButton("Smooth"), "Smooth"));
  cl->addWidget(Bin = Named(new QRadioButton("Bin"), "Bin"));
  Smooth->setChecked(true);
  layout->addWidget(coadd);
  layout->addWidget(StartButton = Named(new QPushButton("Start Fitting"), "StartButton"));
}

void TBatchFitPars::connectControls() {
  connect(CoAddSpin, &QSpinBox::valueChanged, this, [this](int c) {
    CoAddLabel->setText(c == 1 ? QString("+ 1 run") : Q(Format("+ %d runs", c)));
  });
  connect(StartButton, &QPushButton::clicked, this, [this] { startFitting(); });
  connect(&runner_, &JobRunner::finished, this, [this] { finished(); });
  connect(&session_, &Session::batchRequested, this, [this](const QString& runs) {
    RunList->setText(runs);
    startFitting();
  });
}

BatchOptions TBatchFitPars::options() const {
  BatchOptions o;
  o.previousStart = PreviousStart->isChecked();
  o.coAdd = CoAddSpin->value();
  o.bin = Bin->isChecked();
  // The auxiliary log of the runs, when the table takes it and the current run carries one.
  const LogSeries& aux = session_.workspace().logSeries.auxiliary;
  if (session_.workspace().fitTable.options.IncludeAuxlogs && !aux.empty())
    o.layout.auxNames = {aux.name};
  return o;
}

bool TBatchFitPars::startFitting() {
  if (running()) return false;
  Dialogs& dialogs = session_.dialogs();
  std::vector<std::int32_t> runs;
  try {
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
  batch.newTable = NewTable->isChecked();
  batch.autoSave = AutoSave->isChecked();
  if (batch.newTable) {
    const auto name = dialogs.chooseFile("Set Filename for Fit Results", ws.settings.Analdir,
                                         "Batch fitting output files (*.dat)", true);
    if (!name) return false;
    table.FitTableFileName = ReplaceExtension(*name, ".dat");
  } else if (table.FitTableFileName.empty()) {
    const bool saved = SaveFitTableAsAsked(ws, dialogs);
    emit session_.fitTableChanged();
    if (!saved) return false;
  }
  batch.batchLogFile = ReplaceExtension(table.FitTableFileName, ".bfit");
  hide();
  if (QWidget* tableWindow = session_.windows().widget(Window::fitTable)) tableWindow->show();

  // The batch loads and fits in a workspace of its own; the table's file gets every line at
  // once, the window reads the file when the batch ends, and the parameters the last fit
  // left become the program's. A cancelled batch keeps what it did.
  Progress = Named(new TFitStatus(session_, this), "BatchProgress");
  Progress->setWindowTitle("Batch Fitting");
  Progress->follow(runner_, "Cancel", false, "Cancelling: the fit in progress ends first");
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
  if (Progress) Progress->deleteLater();
  ReloadFitTable(session_.workspace(), session_.dialogs());
  emit session_.fitTableChanged();
  emit session_.fitFinished();
  emit batchFinished();
}

}  // namespace pelta
