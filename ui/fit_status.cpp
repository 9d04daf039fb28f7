#include "ui/fit_status.h"

#include <QVBoxLayout>
#include <algorithm>

#include "core/errors.h"
#include "fitting/fit_log.h"
#include "ui/widget_helpers.h"
#include "workspace/fit_session.h"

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
  frameTimer_.setSingleShot(true);
  connect(&frameTimer_, &QTimer::timeout, this, [this] { drawLatestFrame(); });
  connect(AbortFit, &QPushButton::clicked, this, [this] { abortRequested(); });
  connect(this, &TFitStatus::progressed, this, &TFitStatus::showProgress, Qt::QueuedConnection);
  connect(this, &TFitStatus::logged, this, &TFitStatus::showLogLine, Qt::QueuedConnection);
  connect(this, &TFitStatus::iterated, this, &TFitStatus::frameWaiting, Qt::QueuedConnection);
  connect(
      this, &TFitStatus::fitEnded, this, [this] { accept(); }, Qt::QueuedConnection);
}

// The worker is joined before the window goes, so no callback outlives it.
TFitStatus::~TFitStatus() {
  if (monitor_) {
    monitor_->Abort();
    monitor_->Wait();
  }
}

// Called on the worker's thread: they only store and post, the window does the rest on its
// own thread. Iterations that come faster than the curve is drawn replace each other.
FitRunCallbacks TFitStatus::workerCallbacks() {
  FitRunCallbacks callbacks;
  callbacks.progress = [this](const std::string& text) {
    {
      const std::lock_guard lock(shared_);
      if (!text.empty()) lastProgress_ = text;
    }
    emit progressed(Q(text));
  };
  callbacks.log = [this](const std::string& line) { emit logged(Q(line)); };
  callbacks.animate = [this](std::span<const double> parameters) {
    bool post = false;
    {
      const std::lock_guard lock(shared_);
      latest_.assign(parameters.begin(), parameters.end());
      post = !framePending_;
      framePending_ = true;
    }
    if (post) emit iterated();
  };
  return callbacks;
}

void TFitStatus::showProgress(const QString& text) {
  if (!running_) return;
  StatusLabel->setText(text);
  emit session_.fitProgress(text);
}

void TFitStatus::showLogLine(const QString& line) {
  if (!running_) return;
  emit session_.fitLogLine(line);
}

void TFitStatus::frameWaiting() {
  if (!running_) return;
  const qint64 since = sinceFrame_.isValid() ? sinceFrame_.elapsed() : kFrameIntervalMs;
  if (since >= kFrameIntervalMs) {
    drawLatestFrame();
  } else if (!frameTimer_.isActive()) {
    frameTimer_.start(static_cast<int>(kFrameIntervalMs - since));
  }
}

void TFitStatus::drawLatestFrame() {
  std::vector<double> parameters;
  {
    const std::lock_guard lock(shared_);
    parameters.swap(latest_);
    framePending_ = false;
  }
  if (!running_ || parameters.empty()) return;
  sinceFrame_.restart();
  emit fitCurveChanged(FitStateAfterIteration(frameBase_, parameters, groupCount_));
}

void TFitStatus::abortRequested() {
  if (monitor_) monitor_->Abort();
  StatusLabel->setText("Fit aborted");
  accept();
}

FitRunResult TFitStatus::runFit(FitRequest request) {
  Workspace& ws = session_.workspace();
  // The worker owns the parameter set while it runs; the frames of an animated fit are made
  // from this copy and the parameters the worker hands over.
  frameBase_ = ws.fit;
  groupCount_ = request.groupCount;
  latest_.clear();
  framePending_ = false;
  lastProgress_.clear();
  sinceFrame_.invalidate();
  monitor_ = std::make_unique<FitMonitor>(ws.fit, std::move(request), ws.fitRun.twoStage,
                                          workerCallbacks(),
                                          [this](const FitRunResult&) { emit fitEnded(); });
  AbortFit->setText("Abort Fit");
  StatusLabel->clear();
  running_ = true;
  monitor_->Start();
  if (!monitor_->Finished()) exec();
  const FitRunResult result = monitor_->Wait();
  monitor_.reset();
  running_ = false;
  frameTimer_.stop();
  RememberFit(ws.fitRun, result);
  // The status line keeps the last iteration's line after the minimiser's closing blank.
  ws.fitRun.status = lastProgress_;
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
  if (!result.success && !result.aborted && !result.failure.empty())
    session_.dialogs().error(result.failure);
  emit session_.fitFinished();
  return result;
}

}  // namespace pelta
