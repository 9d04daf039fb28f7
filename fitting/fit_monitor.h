#pragma once
// FitMonitor: the worker that runs one fit off the user-interface thread. Progress texts,
// log lines and animated redraws arrive through callbacks on the worker's thread (the
// window hands them on to its own); "Abort Fit" sets an atomic flag that the minimiser reads
// once per iteration.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "fitting/fit_run.h"

namespace pelta {

class FitMonitor {
public:
  // `finished` is called on the worker thread when the fit has ended.
  FitMonitor(FitState& state, FitRequest request, TwoStageFit twoStage, FitRunCallbacks callbacks,
             std::function<void(const FitRunResult&)> finished = {});
  ~FitMonitor();  // waits for the worker
  FitMonitor(const FitMonitor&) = delete;
  FitMonitor& operator=(const FitMonitor&) = delete;

  // Starts the worker thread (std::thread). Run() does the same work on the calling thread,
  // for a window that runs it on a thread of its own.
  void Start();
  void Run();

  // "Abort Fit": the fit stops at the start of its next iteration.
  void Abort();
  bool AbortRequested() const { return abort_.load(); }
  // Waits for the worker and returns the result.
  const FitRunResult& Wait();
  bool Finished() const { return finished_.load(); }

private:
  FitState& state_;
  FitRequest request_;
  TwoStageFit twoStage_;
  FitRunCallbacks callbacks_;
  std::function<void(const FitRunResult&)> onFinished_;
  std::atomic<bool> abort_{false};
  std::atomic<bool> finished_{false};
  std::thread worker_;
  FitRunResult result_;
};

}  // namespace pelta
