/*
 * Maps one anonymous private read-write region rounded to 4096-byte pages. Take hands out
 * consecutive page-rounded slices until the region is used up, and the destructor unmaps the whole
 * region.
 */
#include "grouping/grouped_data.h"

#include <sys/mman.h>

namespace pelta {

TableMemory::TableMemory(std::size_t bytes) : size_(Pages(bytes)) {
  void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  base_ = static_cast<char*>(p);
}

TableMemory::~TableMemory() { ::munmap(base_, size_); }

void* TableMemory::Take(std::size_t bytes) {
  bytes = Pages(bytes);
  // Comparing against the space left avoids overflowing used_ + bytes.
  if (bytes > size_ - used_) throw std::bad_alloc();
  void* p = base_ + used_;
  used_ += bytes;
  return p;
}

}  // namespace pelta
