#pragma once
// The grouped, binned data set and the displayed series. The tables are allocated once,
// zero-filled by the system, so points and groups that no pass reaches cost no memory;
// the grouping pass itself allocates nothing.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "core/bounded_array.h"
#include "core/infoblock.h"
#include "grouping/groupingblock.h"

namespace pelta {

constexpr long kMaxPoints = 262144;

// Values indexed [1..rows][first..last], each row contiguous.
template <class T>
class FixedTable {
public:
  FixedTable(long rows, long first, long last)
      : rows_(rows), first_(first), last_(last), items_(nullptr, std::free) {
    void* p = std::calloc(static_cast<std::size_t>(rows) * width(), sizeof(T));
    if (!p) throw std::bad_alloc();
    items_.reset(static_cast<T*>(p));
  }
  FixedTable(const FixedTable&) = delete;
  FixedTable& operator=(const FixedTable&) = delete;

  T& at(long r, long i) { return row(r)[index(i)]; }
  const T& at(long r, long i) const { return row(r)[index(i)]; }
  // Row r from index `first`: element i sits at position i - first.
  std::span<T> row(long r) {
    if (r < 1 || r > rows_) ThrowIndexError(r, 1, rows_);
    return {items_.get() + static_cast<std::size_t>(r - 1) * width(), width()};
  }
  std::span<const T> row(long r) const { return const_cast<FixedTable*>(this)->row(r); }
  long first() const { return first_; }
  long last() const { return last_; }

private:
  std::size_t width() const { return static_cast<std::size_t>(last_ - first_ + 1); }
  std::size_t index(long i) const {
    if (i < first_ || i > last_) ThrowIndexError(i, first_, last_);
    return static_cast<std::size_t>(i - first_);
  }
  long rows_, first_, last_;
  std::unique_ptr<T[], void (*)(void*)> items_;
};

// One value per point, k = 1..kMaxPoints.
template <class T>
class PointArray {
public:
  PointArray() : table_(1, 1, kMaxPoints) {}
  T& at(long k) { return table_.at(1, k); }
  const T& at(long k) const { return table_.at(1, k); }
  T& operator[](long k) { return at(k); }
  const T& operator[](long k) const { return at(k); }
  T* data() { return table_.row(1).data(); }  // data()[k - 1] is point k
  const T* data() const { return table_.row(1).data(); }

private:
  FixedTable<T> table_;
};

// Per group and point: [g = 1..40][k = 1..kMaxPoints].
template <class T>
class GroupPoints {
public:
  GroupPoints() : table_(kMaxGroups, 1, kMaxPoints) {}
  T& at(long g, long k) { return table_.at(g, k); }
  const T& at(long g, long k) const { return table_.at(g, k); }
  T* row(long g) { return table_.row(g).data(); }  // row(g)[k - 1] is point k
  const T* row(long g) const { return table_.row(g).data(); }

private:
  FixedTable<T> table_;
};

struct GroupedData {
  std::int32_t npts = 0;
  PointArray<float> x;               // point centre, µs after time zero
  PointArray<float> w;               // point width, µs
  PointArray<std::uint16_t> nraw;    // raw bins summed into the point
  GroupPoints<std::int32_t> N;       // raw counts
  GroupPoints<float> C;              // corrected counts
  GroupPoints<std::int32_t> NR, NG;  // red and green raw counts of a two-state run
  GroupPoints<float> CR, CG;
  // Raw histogram summed over each group's members, bin by bin, unaligned: [g][0..kMaxBin].
  FixedTable<std::int32_t> groupsum{kMaxGroups, 0, kMaxBin};
  // Working table of the pass: first raw bin (from time zero) of each point.
  PointArray<std::int32_t> firstBin;
  // Extent written by earlier passes, so that a pass clears only what it must.
  long redGreenPoints = 0;  // points whose red/green sums may be non-zero
  long writtenGroups = 0;
  long writtenPoints = 0;
};

// One displayed series: per point x, y, error, fit value and group.
struct SeriesData {
  std::vector<float> x, y, err, fit;
  std::vector<std::uint8_t> group;
  void clear() {
    x.clear();
    y.clear();
    err.clear();
    fit.clear();
    group.clear();
  }
};

constexpr int kMaxOverlays = 100;

}  // namespace pelta
