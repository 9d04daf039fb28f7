/*
 * Runs one job at a time on a std::thread and brings everything it reports back to the runner's
 * thread through queued calls. launch() resets the frame slot, makes a fresh context and starts
 * the worker; the worker's body returns a closure that applies the result, and the worker then
 * posts jobEnded with that closure or the caught error text. Frames share one mutex-guarded slot:
 * the worker overwrites it, and frameWaiting either shows the frame at once or arms the
 * single-shot timer for the rest of kFrameIntervalMs. jobEnded shows the last frame, joins the
 * worker, emits failed or applies or drops the result, and then emits finished.
 */
#include "ui/job_runner.h"

#include <QEventLoop>
#include <QMetaObject>
#include <exception>

namespace pelta {

// The worker's side: every report is posted to the runner's thread, so reports arrive there
// in the order they were made; frames are kept one at a time.
class JobRunner::WorkerContext : public JobContext {
public:
  explicit WorkerContext(JobRunner* runner) : runner_(runner) {}

  void progress(double fraction, const std::string& text) override {
    JobRunner* r = runner_;
    const QString t = QString::fromStdString(text);
    QMetaObject::invokeMethod(
        r, [r, fraction, t] { emit r->progressed(fraction, t); }, Qt::QueuedConnection);
  }
  void log(const std::string& line) override {
    JobRunner* r = runner_;
    const QString l = QString::fromStdString(line);
    QMetaObject::invokeMethod(r, [r, l] { emit r->logged(l); }, Qt::QueuedConnection);
  }
  void frame(std::any intermediate) override {
    JobRunner* r = runner_;
    bool post = false;
    {
      const std::lock_guard lock(r->frameMutex_);
      r->latestFrame_ = std::move(intermediate);
      // Only the first frame since the last showing posts a call; later frames just replace the
      // slot, so at most one frame call is queued at a time.
      post = !r->framePending_;
      r->framePending_ = true;
    }
    if (post) QMetaObject::invokeMethod(r, [r] { r->frameWaiting(); }, Qt::QueuedConnection);
  }

private:
  JobRunner* runner_;
};

JobRunner::JobRunner(QObject* parent) : QObject(parent) {
  frameTimer_.setSingleShot(true);
  connect(&frameTimer_, &QTimer::timeout, this, [this] { showLatestFrame(); });
}

// Reports still queued for this object are discarded with it.
JobRunner::~JobRunner() {
  if (worker_.joinable()) {
    context_->cancel();
    worker_.join();
  }
}

bool JobRunner::launch(Body body, WhenCancelled whenCancelled) {
  if (running_) return false;
  if (worker_.joinable()) worker_.join();
  running_ = true;
  whenCancelled_ = whenCancelled;
  {
    const std::lock_guard lock(frameMutex_);
    latestFrame_.reset();
    framePending_ = false;
  }
  sinceFrame_.invalidate();
  context_ = std::make_unique<WorkerContext>(this);
  WorkerContext* context = context_.get();
  worker_ = std::thread([this, context, body = std::move(body)] {
    std::function<void()> apply;
    QString error;
    try {
      apply = body(*context);
    } catch (const std::exception& e) {
      error = QString::fromStdString(e.what());
    } catch (...) {
      error = "The job stopped with an unknown error";
    }
    QMetaObject::invokeMethod(
        this, [this, apply, error] { jobEnded(apply, error); }, Qt::QueuedConnection);
  });
  return true;
}

void JobRunner::cancel() {
  if (running_ && context_) context_->cancel();
}

bool JobRunner::cancelRequested() const { return context_ && context_->cancelled(); }

void JobRunner::waitForResult() {
  if (!running_) return;
  QEventLoop loop;
  connect(this, &JobRunner::finished, &loop, &QEventLoop::quit);
  loop.exec();
}

void JobRunner::frameWaiting() {
  // With no frame shown yet, the full interval counts as passed, so the first frame shows at once.
  // For example, 20 ms after a showing the timer is set for 50 - 20 = 30 ms.
  const qint64 since = sinceFrame_.isValid() ? sinceFrame_.elapsed() : kFrameIntervalMs;
  if (since >= kFrameIntervalMs) showLatestFrame();
  else if (!frameTimer_.isActive()) frameTimer_.start(static_cast<int>(kFrameIntervalMs - since));
}

void JobRunner::showLatestFrame() {
  std::any frame;
  {
    const std::lock_guard lock(frameMutex_);
    frame.swap(latestFrame_);
    framePending_ = false;
  }
  if (!frame.has_value()) return;
  sinceFrame_.restart();
  emit frameReady(frame);
}

// The last frame is shown before the result, which comes after every report of the job.
void JobRunner::jobEnded(const std::function<void()>& apply, const QString& error) {
  frameTimer_.stop();
  showLatestFrame();
  if (worker_.joinable()) worker_.join();
  // This is read before running_ is cleared. A cancel() that comes after the worker returned but
  // before this call still counts as cancelled.
  const bool cancelled = context_->cancelled();
  running_ = false;
  if (!error.isEmpty()) emit failed(error);
  else if (apply && (!cancelled || whenCancelled_ == WhenCancelled::ApplyResult)) apply();
  emit finished(cancelled);
}

}  // namespace pelta
