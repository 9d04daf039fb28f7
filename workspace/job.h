#pragma once
// Long work (fits, batch and multi-run fits, maximum entropy) as a job: a function that runs
// on a worker thread with a context through which it reports progress, log lines and
// intermediate results, and a cancel flag it polls. A job works on its own copy of its
// inputs and returns its result; the thread that started it applies the result to the
// workspace. Nothing here knows about Qt: the program's runner hands the reports to the
// user-interface thread, pelta-cli and tests run a job in place with DirectJobContext.
#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace pelta {

struct Workspace;

class JobContext {
public:
  virtual ~JobContext() = default;

  // `fraction` of the work done (0..1), or kUnknownFraction when the job cannot tell; `text`
  // says what it is doing ("Iter 3 : Chi^2 = ...", "Fitting run 2 of 5"). An empty text
  // clears the status line.
  static constexpr double kUnknownFraction = -1.0;
  virtual void progress(double fraction, const std::string& text) = 0;
  // One line of the job's log, as it is written.
  virtual void log(const std::string& line) = 0;
  // An intermediate result to show (the parameters after an iteration of an animated fit,
  // the spectrum after a maximum-entropy cycle). A receiver that shows frames more slowly
  // than they come keeps only the latest.
  virtual void frame(std::any intermediate) = 0;

  // Set by whoever started the job; the job reads it at its own safe points and ends early,
  // returning what it has.
  bool cancelled() const { return cancel_.load(); }
  const std::atomic<bool>* cancelFlag() const { return &cancel_; }
  void cancel() { cancel_.store(true); }

private:
  std::atomic<bool> cancel_{false};
};

// A job returning R.
template <class R>
using Job = std::function<R(JobContext&)>;

// Runs jobs on the calling thread; each report goes straight to its function (when set).
class DirectJobContext : public JobContext {
public:
  std::function<void(double fraction, const std::string& text)> onProgress;
  std::function<void(const std::string& line)> onLog;
  std::function<void(const std::any& frame)> onFrame;

  void progress(double fraction, const std::string& text) override {
    if (onProgress) onProgress(fraction, text);
  }
  void log(const std::string& line) override {
    if (onLog) onLog(line);
  }
  void frame(std::any intermediate) override {
    if (onFrame) onFrame(intermediate);
  }
};

// A workspace of its own for a job that loads and groups runs: the settings and file naming,
// what the readers keep between runs, the grouping with its working tables and corrections
// (the background run of the "File" correction copied), the plot's choices, the fit
// parameters and "Fit Options" of `ws`. No run is loaded and nothing is grouped yet.
std::unique_ptr<Workspace> WorkspaceForJob(const Workspace& ws);

}  // namespace pelta
