/*
 * Stores the run's counts in flat zeroed blocks, one row of bins 0 to lastBin per histogram, with
 * one bank per period. TotalCount picks plain, red-plus-green or summed-period counts, depending
 * on the header's rgmode and the run's PeriodMode, and EventTotals sums those counts.
 */
#include "core/run_record.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace pelta {

CountBank::CountBank(long histograms, long lastBin)
    : histograms_(histograms), lastBin_(lastBin), counts_(nullptr, std::free) {
  // calloc of a large block maps fresh zero pages: untouched bins cost nothing.
  void* p =
      std::calloc(static_cast<std::size_t>(histograms) * static_cast<std::size_t>(lastBin + 1),
                  sizeof(std::int32_t));
  // calloc reports failure with null, which is turned into the bad_alloc that ErrorClassName names
  // OutOfMemory.
  if (!p) throw std::bad_alloc();
  counts_.reset(static_cast<std::int32_t*>(p));
}

std::span<std::int32_t> CountBank::row(long h) {
  if (h < 1 || h > histograms_) ThrowIndexError(h, 1, histograms_);
  // Row h starts (h-1)*(lastBin+1) entries in; with lastBin 262144, histogram 3 starts at entry
  // 524290.
  return {counts_.get() + static_cast<std::size_t>(h - 1) * static_cast<std::size_t>(lastBin_ + 1),
          static_cast<std::size_t>(lastBin_ + 1)};
}

std::span<const std::int32_t> CountBank::row(long h) const {
  // The const form reuses the non-const one, so the bound check lives in one place.
  return const_cast<CountBank*>(this)->row(h);
}

std::size_t CountBank::checkBin(long b) const {
  if (b < 0 || b > lastBin_) ThrowIndexError(b, 0, lastBin_);
  return static_cast<std::size_t>(b);
}

void CountBank::clear() {
  std::fill_n(counts_.get(), static_cast<std::size_t>(histograms_) * (lastBin_ + 1), 0);
}

PeriodBank::PeriodBank() {
  for (auto& p : periods_) p = std::make_unique<CountBank>(kMaxHist, kMaxPeriodBin);
}

CountBank& PeriodBank::bank(long p) {
  if (p < 1 || p > kMaxPeriods) ThrowIndexError(p, 1, kMaxPeriods);
  return *periods_[p - 1];
}

const CountBank& PeriodBank::bank(long p) const { return const_cast<PeriodBank*>(this)->bank(p); }

PeltaRun::PeltaRun()
    : histos(kMaxHist, kMaxBin), Rhistos(kMaxHist, kMaxBin), Ghistos(kMaxHist, kMaxBin) {}

void ClearForLoad(PeltaRun& run) {
  run.periods.number = 1;
  run.PeriodMode = false;
}

std::int32_t HistCount(const PeltaRun& run, long h, long b) { return run.histos.at(h, b); }
std::int32_t RedCount(const PeltaRun& run, long h, long b) { return run.Rhistos.at(h, b); }
std::int32_t GreenCount(const PeltaRun& run, long h, long b) { return run.Ghistos.at(h, b); }
std::int32_t PeriodCount(const PeltaRun& run, long p, long h, long b) {
  return run.periods.PeriodHistos.at(p, h, b);
}

std::int64_t TotalCount(const PeltaRun& run, long h, long b) {
  if (!run.info.rgmode) return run.histos.at(h, b);
  // Widening to 64 bits before the addition stops two large 32-bit counts from overflowing.
  if (!run.PeriodMode) return std::int64_t{run.Rhistos.at(h, b)} + run.Ghistos.at(h, b);
  std::int64_t sum = 0;
  // Only periods 1 to switch_states are summed, not every allocated bank.
  for (long p = 1; p <= run.periods.switch_states; ++p) sum += run.periods.PeriodHistos.at(p, h, b);
  return sum;
}

EventSums EventTotals(PeltaRun& run) {
  auto& info = run.info;
  // An end of 0 or past lenhis is written back into the header as lenhis, so tgood_end[1] = 0 with
  // lenhis 2048 becomes 2048. The first histogram's good range then applies to every histogram.
  if (info.tgood_end[1] == 0 || info.tgood_end[1] > info.lenhis) info.tgood_end[1] = info.lenhis;
  EventSums sums;
  const long first = info.tgood_beg[1], last = info.tgood_end[1];
  for (long h = 1; h <= info.numhis; ++h) {
    for (long b = 1; b <= static_cast<long>(info.lenhis); ++b) {
      const std::int64_t c = TotalCount(run, h, b);
      sums.total += c;
      if (b >= first && b <= last) sums.good += c;
    }
  }
  return sums;
}

}  // namespace pelta
