#pragma once
// Fixed-size table with an inclusive index range [First, Last], checked on every access.
// The program's limits (histograms, groups, periods, points) are fixed and 1-based;
// a violated bound raises RangeError, which aborts the operation in progress.
#include <array>
#include <cstddef>

#include "core/errors.h"
#include "core/format.h"

namespace pelta {

[[noreturn]] void ThrowIndexError(long index, long first, long last);

template <class T, long First, long Last>
class BoundedArray {
  static_assert(Last >= First, "empty index range");

public:
  static constexpr long first = First;
  static constexpr long last = Last;
  static constexpr std::size_t count = static_cast<std::size_t>(Last - First + 1);

  constexpr T& at(long i) {
    if (i < First || i > Last) ThrowIndexError(i, First, Last);
    return items_[static_cast<std::size_t>(i - First)];
  }
  constexpr const T& at(long i) const {
    if (i < First || i > Last) ThrowIndexError(i, First, Last);
    return items_[static_cast<std::size_t>(i - First)];
  }
  constexpr T& operator[](long i) { return at(i); }
  constexpr const T& operator[](long i) const { return at(i); }

  constexpr void fill(const T& v) { items_.fill(v); }
  constexpr T* data() { return items_.data(); }
  constexpr const T* data() const { return items_.data(); }
  constexpr auto begin() { return items_.begin(); }
  constexpr auto end() { return items_.end(); }
  constexpr auto begin() const { return items_.begin(); }
  constexpr auto end() const { return items_.end(); }
  constexpr bool operator==(const BoundedArray&) const = default;

private:
  std::array<T, count> items_{};
};

}  // namespace pelta
