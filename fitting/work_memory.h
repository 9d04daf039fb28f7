#pragma once
// Memory for the whole-array work of fits (model values, factors, derivative columns),
// kept in the process when freed and handed to the next array of about the same size. A fit
// allocates the same arrays as the fit before it; without this, freeing them at the end of
// each fit returns the memory to the system, and the next fit pays again for mapping and
// clearing it (on a threaded process the unmapping also interrupts the other processors).
// Arrays of up to 512 kB are cut from huge pages, so that the first fit of a process does
// not pay a page fault for every 4 kB of its arrays either.
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace pelta {

// A block of at least `bytes` bytes aligned to 64; a freed block of that size (rounded up to
// one of four sizes per power of two) when there is one. Never returns null (throws
// std::bad_alloc).
void* TakeWorkMemory(std::size_t bytes);
// Keeps a block from TakeWorkMemory(bytes) for reuse, or frees it when the kept blocks
// already hold their limit.
void GiveWorkMemory(void* block, std::size_t bytes) noexcept;
// Bytes held by kept blocks, as they were asked for.
std::size_t KeptWorkMemory();

template <class T>
struct WorkAllocator {
  using value_type = T;
  WorkAllocator() = default;
  template <class U>
  WorkAllocator(const WorkAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(TakeWorkMemory(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { GiveWorkMemory(p, n * sizeof(T)); }
  // Values added by resize(n) are left unset rather than cleared: every work array is
  // written before it is read, and clearing it would be a pass over memory for nothing.
  // resize(n, value) and assign set them as usual.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(WorkAllocator, WorkAllocator) { return true; }
};

// An array over the fitted points; resize leaves new values unset.
template <class T>
using WorkVector = std::vector<T, WorkAllocator<T>>;
using WorkArray = WorkVector<double>;

}  // namespace pelta
