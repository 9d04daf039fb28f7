/*
 * ParallelFor publishes a Job that lives on the caller's stack through job_ and generation_, wakes
 * the workers and then runs indices itself. Workers and caller draw indices from the job's shared
 * atomic counter, so each index runs once. The caller withdraws the job and returns only after
 * busy_ falls to zero, so no worker touches the Job after it is destroyed.
 */
#include "core/thread_pool.h"

#include <algorithm>
#include <atomic>

namespace pelta {

namespace {
// Set while a thread runs bodies, so a nested ParallelFor runs serially instead of waiting on the
// callMutex_ that the outer call holds.
thread_local bool insideParallelBody = false;
}

struct ThreadPool::Job {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* body = nullptr;
  std::atomic<std::size_t> next{0};
  std::mutex errorMutex;
  std::exception_ptr error;
};

ThreadPool::ThreadPool(unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& w : workers_) w.join();
}

ThreadPool& ThreadPool::Shared() {
  static ThreadPool pool;
  return pool;
}

void ThreadPool::RunIndices(Job& job) {
  insideParallelBody = true;
  for (;;) {
    const std::size_t i = job.next.fetch_add(1);
    if (i >= job.count) break;
    try {
      (*job.body)(i);
    } catch (...) {
      std::lock_guard lock(job.errorMutex);
      if (!job.error) job.error = std::current_exception();
      // With next pushed to count, every thread's next fetch_add lands past the end, so the
      // remaining indices are skipped.
      job.next.store(job.count);  // skip what is left
    }
  }
  insideParallelBody = false;
}

void ThreadPool::WorkerLoop() {
  unsigned long seen = 0;
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock lock(mutex_);
      // generation_ != seen keeps a worker from taking the same job twice, and the null check
      // keeps it from joining a job already withdrawn.
      wake_.wait(lock, [&] { return stopping_ || (job_ != nullptr && generation_ != seen); });
      if (stopping_) return;
      seen = generation_;
      job = job_;
      ++busy_;
    }
    RunIndices(*job);
    {
      std::lock_guard lock(mutex_);
      --busy_;
    }
    done_.notify_all();
  }
}

void ThreadPool::ParallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  if (insideParallelBody || workers_.empty() || count == 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  std::lock_guard call(callMutex_);
  Job job;
  job.count = count;
  job.body = &body;
  {
    std::lock_guard lock(mutex_);
    job_ = &job;
    ++generation_;
  }
  wake_.notify_all();
  RunIndices(job);
  {
    // Withdraw the job, then wait for every worker that picked it up.
    std::unique_lock lock(mutex_);
    job_ = nullptr;
    done_.wait(lock, [&] { return busy_ == 0; });
  }
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace pelta
