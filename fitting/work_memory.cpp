#include "fitting/work_memory.h"

#include <sys/mman.h>

#include <bit>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

namespace pelta {
namespace {

constexpr std::align_val_t kAlignment{64};
// Smaller blocks cost the allocator little: they are not kept.
constexpr std::size_t kSmallest = 4096;
// Blocks up to this size are cut from regions of one huge page each. A page touched for the
// first time costs a fault, on a virtual machine 10-20 us: more than a fit's arithmetic on
// the values it holds, so that a process's first fit used to cost ten times the fits after
// it, which find their arrays kept. A huge page is one fault for 512 pages.
constexpr std::size_t kRegion = std::size_t{2} << 20;
constexpr std::size_t kLargest = kRegion / 4;
// Kept bytes at most, regions included: several fits' worth of arrays for the usual few
// thousand points, and the larger part of one all-groups fit.
constexpr std::size_t kKeepLimit = std::size_t{64} << 20;
constexpr std::size_t kMaxRegions = kKeepLimit / kRegion / 2;

// Block sizes: four steps per power of two, so that fits of nearly the same number of
// points share their blocks (a block is at most a quarter larger than asked for).
std::size_t SizeClass(std::size_t bytes) {
  const std::size_t step = std::bit_floor(bytes) / 4;
  return (bytes + step - 1) / step * step;
}

class Store {
public:
  void* Take(std::size_t bytes) {
    const std::size_t size = SizeClass(bytes);
    {
      std::lock_guard lock(mutex_);
      auto it = free_.find(size);
      if (it != free_.end() && !it->second.empty()) {
        const KeptBlock block = it->second.back();
        it->second.pop_back();
        kept_ -= block.bytes;
        return block.address;
      }
      if (size <= kLargest)
        if (void* block = Cut(size)) return block;
    }
    return ::operator new(size, kAlignment);
  }
  void Give(void* block, std::size_t bytes) noexcept {
    const std::size_t size = SizeClass(bytes);
    {
      std::lock_guard lock(mutex_);
      // A block of a region has nowhere else to go.
      const bool region = InRegion(block);
      if (region || regions_.size() * kRegion + heapKept_ + size <= kKeepLimit) {
        try {
          free_[size].push_back({block, bytes});
          kept_ += bytes;
          if (!region) heapKept_ += size;
          return;
        } catch (...) {  // no memory for the list: free the block instead
          if (region) return;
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
  struct KeptBlock {
    void* address;
    std::size_t bytes;  // as asked for
  };

  bool InRegion(const void* p) const {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    for (std::uintptr_t r : regions_)
      if (a >= r && a < r + kRegion) return true;
    return false;
  }
  // A new block from the last region or a new one; null when no region can be had.
  void* Cut(std::size_t size) {
    if (regions_.empty() || used_ + size > kRegion) {
      if (regions_.size() >= kMaxRegions) return nullptr;
      const std::uintptr_t r = MapRegion();
      if (r == 0) return nullptr;
      regions_.push_back(r);
      used_ = 0;
    }
    void* block = reinterpret_cast<void*>(regions_.back() + used_);
    used_ += size;
    return block;
  }
  // kRegion bytes aligned to kRegion (so that they can be one huge page); 0 on failure.
  static std::uintptr_t MapRegion() {
    const std::size_t span = 2 * kRegion;
    void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return 0;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t region = (start + kRegion - 1) & ~(kRegion - 1);
    if (region > start) ::munmap(p, region - start);
    if (region + kRegion < start + span)
      ::munmap(reinterpret_cast<void*>(region + kRegion), start + span - region - kRegion);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(region), kRegion, MADV_HUGEPAGE);
#endif
    return region;
  }

  std::mutex mutex_;
  std::unordered_map<std::size_t, std::vector<KeptBlock>> free_;  // by block size
  std::vector<std::uintptr_t> regions_;
  std::size_t used_ = 0;      // bytes cut from the last region
  std::size_t kept_ = 0;      // bytes asked for of the kept blocks
  std::size_t heapKept_ = 0;  // block bytes of kept blocks from the allocator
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
