/*
 * Runs one fit on a worker thread that the monitor owns. Start launches Run once; Run calls RunFit
 * with the shared abort flag, marks an abort in the result, sets the finished flag and then calls
 * the finished callback. Wait and the destructor both join the worker.
 */
#include "fitting/fit_monitor.h"

namespace pelta {

FitMonitor::FitMonitor(FitState& state, FitRequest request, TwoStageFit twoStage,
                       FitRunCallbacks callbacks, std::function<void(const FitRunResult&)> finished)
    : state_(state),
      request_(std::move(request)),
      twoStage_(std::move(twoStage)),
      callbacks_(std::move(callbacks)),
      onFinished_(std::move(finished)) {}

FitMonitor::~FitMonitor() {
  if (worker_.joinable()) worker_.join();
}

void FitMonitor::Start() {
  if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
}

void FitMonitor::Run() {
  result_ = RunFit(state_, request_, twoStage_, callbacks_, &abort_);
  if (abort_.load()) {
    result_.aborted = true;
    result_.failure = "Fit aborted";
  }
  // Set before the callback runs, so Finished() already reads true inside it.
  finished_.store(true);
  if (onFinished_) onFinished_(result_);
}

void FitMonitor::Abort() { abort_.store(true); }

const FitRunResult& FitMonitor::Wait() {
  if (worker_.joinable()) worker_.join();
  return result_;
}

}  // namespace pelta
