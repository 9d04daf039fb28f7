#include "fitting/work_memory.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace pelta {
namespace {

constexpr std::align_val_t kAlignment{64};
// Smaller blocks cost the allocator little: they are not kept.
constexpr std::size_t kSmallest = 4096;
// Kept bytes at most: several fits' worth of arrays for the usual few thousand points, and
// the larger part of one all-groups fit.
constexpr std::size_t kKeepLimit = std::size_t{64} << 20;

class Store {
public:
  void* Take(std::size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      auto it = free_.find(bytes);
      if (it != free_.end() && !it->second.empty()) {
        void* block = it->second.back();
        it->second.pop_back();
        kept_ -= bytes;
        return block;
      }
    }
    return ::operator new(bytes, kAlignment);
  }
  void Give(void* block, std::size_t bytes) noexcept {
    {
      std::lock_guard lock(mutex_);
      if (kept_ + bytes <= kKeepLimit) {
        try {
          free_[bytes].push_back(block);
          kept_ += bytes;
          return;
        } catch (...) {  // no memory for the list: free the block instead
        }
      }
    }
    ::operator delete(block, kAlignment);
  }
  std::size_t Kept() {
    std::lock_guard lock(mutex_);
    return kept_;
  }

private:
  std::mutex mutex_;
  std::unordered_map<std::size_t, std::vector<void*>> free_;  // by size in bytes
  std::size_t kept_ = 0;
};

// Never destroyed: arrays freed while the program exits still find it.
Store& TheStore() {
  static Store* store = new Store;
  return *store;
}

}  // namespace

void* TakeWorkMemory(std::size_t bytes) {
  if (bytes < kSmallest) return ::operator new(bytes, kAlignment);
  return TheStore().Take(bytes);
}

void GiveWorkMemory(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes < kSmallest) ::operator delete(block, kAlignment);
  else TheStore().Give(block, bytes);
}

std::size_t KeptWorkMemory() { return TheStore().Kept(); }

}  // namespace pelta
