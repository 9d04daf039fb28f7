#pragma once
// The program's one runner of long work. A job (workspace/job.h) runs on a worker thread; its
// progress texts, log lines and frames reach this object's thread as signals, in the order the
// job made them (frames at most every kFrameIntervalMs, the latest one winning), and its
// result is applied there after all of them. cancel() sets the job's flag. The result of a
// cancelled job is dropped, unless the job keeps what it did before it stopped (an aborted
// fit keeps its last iteration, a cancelled batch the lines it wrote, a stopped maximum-entropy
// run its last complete cycle): WhenCancelled::ApplyResult.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "workspace/job.h"

namespace pelta {

class JobRunner : public QObject {
  Q_OBJECT
public:
  enum class WhenCancelled { DropResult, ApplyResult };
  // Frames are shown no more often than a screen shows them, so that a job of fast steps is
  // not held up by its drawing.
  static constexpr int kFrameIntervalMs = 50;

  explicit JobRunner(QObject* parent = nullptr);
  // A job still running is cancelled and waited for; its result is dropped.
  ~JobRunner() override;

  // Starts `job` on a worker; `apply` gets its result on this object's thread. False when a
  // job is running already.
  template <class R>
  bool start(Job<R> job, std::function<void(R&)> apply,
             WhenCancelled whenCancelled = WhenCancelled::DropResult) {
    return launch(
        [job = std::move(job), apply = std::move(apply)](JobContext& context) {
          auto result = std::make_shared<R>(job(context));
          return std::function<void()>([apply, result] {
            if (apply) apply(*result);
          });
        },
        whenCancelled);
  }

  // From start() until the result was applied or dropped.
  bool running() const { return running_; }
  void cancel();
  bool cancelRequested() const;
  // Runs the event loop until the running job's result was applied or dropped.
  void waitForResult();

signals:
  void progressed(double fraction, const QString& text);
  void logged(const QString& line);
  void frameReady(const std::any& frame);
  // The job threw instead of returning a result.
  void failed(const QString& message);
  // After the result was applied (or dropped); `cancelled` when cancel() came first.
  void finished(bool cancelled);

private:
  class WorkerContext;
  using Body = std::function<std::function<void()>(JobContext&)>;
  bool launch(Body body, WhenCancelled whenCancelled);
  void frameWaiting();
  void showLatestFrame();
  void jobEnded(const std::function<void()>& apply, const QString& error);

  std::unique_ptr<WorkerContext> context_;
  std::thread worker_;
  bool running_ = false;
  WhenCancelled whenCancelled_ = WhenCancelled::DropResult;
  // The latest frame not yet shown, written by the worker.
  std::mutex frameMutex_;
  std::any latestFrame_;
  bool framePending_ = false;
  QElapsedTimer sinceFrame_;
  QTimer frameTimer_;
};

}  // namespace pelta
