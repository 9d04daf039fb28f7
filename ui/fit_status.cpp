#include "ui/fit_status.h"

#include <QVBoxLayout>

#include "core/errors.h"
#include "fitting/fit_log.h"

#include "ui/widget_helpers.h"

namespace pelta {

TFitStatus::TFitStatus(Session& session, QWidget* parent) : QDialog(parent), session_(session) {
  setWindowTitle("Fit Status");
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  setModal(true);
  StatusLabel = Named(new QLabel, "StatusLabel");
  StatusLabel->setAlignment(Qt::AlignCenter);
  StatusLabel->setWordWrap(true);
  StatusLabel->setMinimumWidth(320);
  AbortFit = Named(new QPushButton("Abort Fit"), "AbortFit");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(StatusLabel);
  layout->addWidget(AbortFit, 0, Qt::AlignHCenter);
  connect(AbortFit, &QPushButton::clicked, this, [this] { abortRequested(); });
  connect(this, &TFitStatus::progressed, this, [this](const QString& text) {
    StatusLabel->setText(text);
    session_.workspace().fitRun.status = text.toStdString();
  }, Qt::QueuedConnection);
  connect(this, &TFitStatus::fitEnded, this, [this] { accept(); }, Qt::QueuedConnection);
}

void TFitStatus::abortRequested() {
  if (monitor_) monitor_->Abort();
  StatusLabel->setText("Fit aborted");
  accept();
}

FitRunResult TFitStatus::runFit(FitRequest request) {
  Workspace& ws = session_.workspace();
  FitRunCallbacks callbacks;
  callbacks.progress = [this](const std::string& text) { emit progressed(Q(text)); };
  // The worker owns the parameters while it runs; the window reads them only through the
  // fit record after the fit (animated redraws come with the fitFinished signal).
  monitor_ = std::make_unique<FitMonitor>(ws.fit, std::move(request), ws.fitRun.twoStage, callbacks,
                                          [this](const FitRunResult&) { emit fitEnded(); });
  AbortFit->setText("Abort Fit");
  StatusLabel->clear();
  monitor_->Start();
  if (!monitor_->Finished()) exec();
  const FitRunResult result = monitor_->Wait();
  monitor_.reset();
  RememberFit(ws.fitRun, result);
  // The log of every fit is saved beside the run's analysis files; the window shows one more
  // empty line after it.
  if (!ws.fitRun.logFileName.empty()) {
    try {
      WriteTextLines(ws.fitRun.logFileName, ws.fitRun.log);
    } catch (const PeltaError& e) {
      session_.dialogs().error(e.what());
    }
  }
  ws.fitRun.log.push_back("");
  if (!result.success && !result.aborted && !result.failure.empty()) session_.dialogs().error(result.failure);
  emit session_.fitFinished();
  return result;
}

}  // namespace pelta
