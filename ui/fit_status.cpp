/*
 * Shows a modal status dialog for a JobRunner's job. follow wires the runner's progress, log,
 * finish and destruction signals to the dialog, and the Abort button or closing the window cancels
 * the job. runFit is the fit path: it makes a local runner, follows it with log forwarding on,
 * starts the fit on the worker and blocks in exec() until the runner finishes. It then waits for
 * the result, applies it through FinishFit and emits fitFinished. runner_ is cleared after each
 * runFit and when its runner is destroyed, so later cancels find no runner.
 */
#include "ui/fit_status.h"

#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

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
  JobProgress = Named(new QProgressBar, "JobProgress");
  // A 0..1000 range gives the bar steps of a thousandth; a fraction of 0.4567 shows as 456.
  JobProgress->setRange(0, 1000);
  JobProgress->setTextVisible(false);
  // Stays hidden until a report gives a non-negative fraction.
  JobProgress->hide();
  AbortFit = Named(new QPushButton("Abort Fit"), "AbortFit");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(StatusLabel);
  layout->addWidget(JobProgress);
  layout->addWidget(AbortFit, 0, Qt::AlignHCenter);
  connect(AbortFit, &QPushButton::clicked, this, [this] { cancelRequested(); });
  // Closing the window is a cancel too.
  connect(this, &QDialog::rejected, this, [this] {
    if (runner_) runner_->cancel();
  });
}

void TFitStatus::follow(JobRunner& runner, const QString& cancelText, bool toFitLog,
                        const QString& cancellingText) {
  runner_ = &runner;
  toFitLog_ = toFitLog;
  cancellingText_ = cancellingText;
  // Reset so a dialog reused for another job shows progress again after a cancel of the previous
  // one.
  cancelling_ = false;
  AbortFit->setText(cancelText);
  AbortFit->setEnabled(true);
  StatusLabel->clear();
  JobProgress->hide();
  // These connections are not removed here; Qt drops them when the runner is destroyed.
  connect(&runner, &JobRunner::progressed, this, &TFitStatus::showProgress);
  connect(&runner, &JobRunner::logged, this, [this](const QString& line) {
    if (!toFitLog_) return;
    emit session_.fitLogLine(line);
  });
  // accept() ends the exec() loop that runFit is blocked in.
  connect(&runner, &JobRunner::finished, this, [this] { accept(); });
  connect(&runner, &QObject::destroyed, this, [this] { runner_ = nullptr; });
}

void TFitStatus::showProgress(double fraction, const QString& text) {
  // After a cancel that has a cancelling text, reports are ignored so that text stays until the
  // job ends.
  if (cancelling_) return;
  StatusLabel->setText(text);
  if (fraction >= 0.0) {
    // Fractions above 1 are capped, so 1.3 shows as a full bar.
    JobProgress->setValue(static_cast<int>(std::min(fraction, 1.0) * 1000.0));
    JobProgress->show();
  }
  if (!toFitLog_) return;
  emit session_.fitProgress(text);
}

void TFitStatus::cancelRequested() {
  if (runner_) runner_->cancel();
  // With no cancelling text the dialog closes at once, which is the case for runFit's "Abort Fit".
  // runFit then waits for the worker in waitForResult.
  if (cancellingText_.isEmpty()) {
    StatusLabel->setText("Fit aborted");
    accept();
    return;
  }
  cancelling_ = true;
  StatusLabel->setText(cancellingText_);
  AbortFit->setEnabled(false);
}

FitJobResult TFitStatus::runFit(FitJobInput input) {
  Workspace& ws = session_.workspace();
  JobRunner runner;
  follow(runner, "Abort Fit", true);
  // The frames of an animated fit are made from the parameter set as the fit started and the
  // parameters of the latest iteration.
  const auto frameBase = std::make_shared<const FitState>(input.state);
  const int groupCount = input.request.groupCount;
  connect(&runner, &JobRunner::frameReady, this, [this, frameBase, groupCount](const std::any& f) {
    // Frames that hold anything other than a vector<double> are ignored.
    if (const auto* parameters = std::any_cast<std::vector<double>>(&f))
      emit fitCurveChanged(FitStateAfterIteration(*frameBase, *parameters, groupCount));
  });
  FitJobResult done;
  QString failure;
  // Records the worker's error message; a non-empty message later replaces the result's state with
  // the workspace's own parameter set.
  connect(&runner, &JobRunner::failed, this, [&failure](const QString& m) { failure = m; });
  // An aborted fit keeps the parameters of its last iteration.
  runner.start<FitJobResult>(
      [input = std::move(input)](JobContext& context) mutable {
        return RunFitJob(std::move(input), context);
      },
      [&done](FitJobResult& r) { done = std::move(r); }, JobRunner::WhenCancelled::ApplyResult);
  exec();
  // exec() can return before the worker has stopped, as it does after an abort, so the result is
  // awaited here before done is read.
  runner.waitForResult();
  runner_ = nullptr;
  if (!failure.isEmpty()) {
    // On failure the workspace's parameter set stands as the result, and the message travels to
    // FinishFit in run.failure.
    done.state = ws.fit;
    done.run.failure = failure.toStdString();
  }
  // Each message FinishFit returns is shown as its own error dialog.
  for (const std::string& message : FinishFit(ws, done)) session_.dialogs().error(message);
  emit session_.fitFinished();
  return done;
}

FitRunResult TFitStatus::runFit(FitRequest request) {
  const Workspace& ws = session_.workspace();
  FitJobInput input;
  input.state = ws.fit;
  input.twoStage = ws.fitRun.twoStage;
  // Alpha is taken from the parameter set as it stands when the request is made.
  input.preparedAlpha = ws.fit.ParamValue[pidx::Alpha];
  input.request = std::move(request);
  return runFit(std::move(input)).run;
}

}  // namespace pelta
