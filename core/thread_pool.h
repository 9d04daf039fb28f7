#pragma once
// A small pool of worker threads with a parallel loop over an index range. The fit spreads
// its derivative columns over it; the calling thread takes part in the loop.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pelta {

class ThreadPool {
public:
  // threads = 0 takes the number of hardware threads. The caller of ParallelFor is one of
  // them, so a pool of n threads starts n - 1 workers.
  explicit ThreadPool(unsigned threads = 0);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1; }

  // Runs body(i) for every i in [0, count), indices handed out in increasing order to whichever
  // thread is free, and returns when all have finished. The first exception thrown by a body is
  // rethrown here (the remaining indices are skipped). A call from inside a body runs serially.
  void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& body);

  // The process-wide pool sized to the machine.
  static ThreadPool& Shared();

private:
  struct Job;
  void WorkerLoop();
  static void RunIndices(Job& job);

  std::vector<std::thread> workers_;
  std::mutex callMutex_;  // one parallel loop at a time
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Job* job_ = nullptr;
  unsigned long generation_ = 0;
  unsigned busy_ = 0;
  bool stopping_ = false;
};

}  // namespace pelta
