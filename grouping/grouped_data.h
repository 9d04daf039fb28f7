#pragma once
// The grouped, binned data set and the displayed series. The tables are allocated once,
// zero-filled by the system, so points and groups that no pass reaches cost no memory;
// the grouping pass itself allocates nothing. They share one mapping: a data set costs the
// system one map and one unmap, not one of each per table (an unmap of a threaded process
// also interrupts its other processors).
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

// Zero-filled memory for the tables of one data set, cut into page-aligned slices.
class TableMemory {
public:
  explicit TableMemory(std::size_t bytes);  // throws std::bad_alloc
  ~TableMemory();
  TableMemory(const TableMemory&) = delete;
  TableMemory& operator=(const TableMemory&) = delete;
  // The next `bytes` bytes; throws std::bad_alloc beyond the size given at construction.
  void* Take(std::size_t bytes);
  static constexpr std::size_t Pages(std::size_t bytes) { return (bytes + 4095) / 4096 * 4096; }

private:
  char* base_;
  std::size_t size_, used_ = 0;
};

// Values indexed [1..rows][first..last], each row contiguous.
template <class T>
class FixedTable {
public:
  FixedTable(TableMemory& memory, long rows, long first, long last)
      : rows_(rows), first_(first), last_(last),
        items_(static_cast<T*>(memory.Take(Bytes(rows, first, last)))) {}
  static constexpr std::size_t Bytes(long rows, long first, long last) {
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(last - first + 1) * sizeof(T);
  }
  FixedTable(const FixedTable&) = delete;
  FixedTable& operator=(const FixedTable&) = delete;

  T& at(long r, long i) { return row(r)[index(i)]; }
  const T& at(long r, long i) const { return row(r)[index(i)]; }
  // Row r from index `first`: element i sits at position i - first.
  std::span<T> row(long r) {
    if (r < 1 || r > rows_) ThrowIndexError(r, 1, rows_);
    return {items_ + static_cast<std::size_t>(r - 1) * width(), width()};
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
  T* items_;
};

// One value per point, k = 1..kMaxPoints.
template <class T>
class PointArray {
public:
  explicit PointArray(TableMemory& memory) : table_(memory, 1, 1, kMaxPoints) {}
  static constexpr std::size_t kBytes =
      TableMemory::Pages(FixedTable<T>::Bytes(1, 1, kMaxPoints));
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
  explicit GroupPoints(TableMemory& memory) : table_(memory, kMaxGroups, 1, kMaxPoints) {}
  static constexpr std::size_t kBytes =
      TableMemory::Pages(FixedTable<T>::Bytes(kMaxGroups, 1, kMaxPoints));
  T& at(long g, long k) { return table_.at(g, k); }
  const T& at(long g, long k) const { return table_.at(g, k); }
  T* row(long g) { return table_.row(g).data(); }  // row(g)[k - 1] is point k
  const T* row(long g) const { return table_.row(g).data(); }

private:
  FixedTable<T> table_;
};

struct GroupedData {
  static constexpr std::size_t kTableBytes =
      2 * PointArray<float>::kBytes + PointArray<std::uint16_t>::kBytes +
      PointArray<std::int32_t>::kBytes + 3 * GroupPoints<std::int32_t>::kBytes +
      3 * GroupPoints<float>::kBytes +
      TableMemory::Pages(FixedTable<std::int32_t>::Bytes(kMaxGroups, 0, kMaxBin));
  TableMemory memory{kTableBytes};  // first: the tables below are cut from it

  std::int32_t npts = 0;
  PointArray<float> x{memory};             // point centre, µs after time zero
  PointArray<float> w{memory};             // point width, µs
  PointArray<std::uint16_t> nraw{memory};  // raw bins summed into the point
  GroupPoints<std::int32_t> N{memory};     // raw counts
  GroupPoints<float> C{memory};            // corrected counts
  // Red and green raw and corrected counts of a two-state run.
  GroupPoints<std::int32_t> NR{memory}, NG{memory};
  GroupPoints<float> CR{memory}, CG{memory};
  // Raw histogram summed over each group's members, bin by bin, unaligned: [g][0..kMaxBin].
  FixedTable<std::int32_t> groupsum{memory, kMaxGroups, 0, kMaxBin};
  // Working table of the pass: first raw bin (from time zero) of each point.
  PointArray<std::int32_t> firstBin{memory};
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
