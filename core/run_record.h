#pragma once
// The loaded run: header, three histogram banks and the period data. The banks are large
// (40 x 262,145 counts each) and are allocated once, zero-filled by the system, so pages
// that no run touches cost no memory.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/bounded_array.h"
#include "core/infoblock.h"

namespace pelta {

// Counts of one bank: histograms 1..H, bins 0..B (slot 0 is never written by a reader).
class CountBank {
public:
  CountBank(long histograms, long lastBin);
  CountBank(const CountBank&) = delete;
  CountBank& operator=(const CountBank&) = delete;

  std::int32_t& at(long h, long b) { return row(h)[checkBin(b)]; }
  std::int32_t at(long h, long b) const { return row(h)[checkBin(b)]; }
  // The whole histogram h, bins 0..lastBin; for loops that touch every bin.
  std::span<std::int32_t> row(long h);
  std::span<const std::int32_t> row(long h) const;
  long histograms() const { return histograms_; }
  long lastBin() const { return lastBin_; }
  void clear();  // zero every count

private:
  std::size_t checkBin(long b) const;
  long histograms_;
  long lastBin_;
  std::unique_ptr<std::int32_t[], void (*)(void*)> counts_;
};

// Per-period histograms of a multi-period run: periods 1..8, histograms 1..40, bins 0..32768.
class PeriodBank {
public:
  PeriodBank();
  std::int32_t& at(long p, long h, long b) { return bank(p).at(h, b); }
  std::int32_t at(long p, long h, long b) const { return bank(p).at(h, b); }
  CountBank& bank(long p);
  const CountBank& bank(long p) const;

private:
  std::unique_ptr<CountBank> periods_[kMaxPeriods];
};

struct perioddata {
  std::int32_t number = 0;
  std::int32_t switch_states = 0;  // periods in use, 1..8
  std::int32_t cycles = 0;
  BoundedArray<std::int32_t, 1, kMaxPeriods> frames{};
  BoundedArray<std::int32_t, 1, kMaxPeriods> seqframes{};
  BoundedArray<std::int32_t, 1, kMaxPeriods> tag{};
  BoundedArray<std::int32_t, 1, kMaxPeriods> mode{};
  BoundedArray<std::string, 1, kMaxPeriods> names{};
  PeriodBank PeriodHistos;
};

struct PeltaRun {
  PeltaRun();
  infoblock info;
  CountBank histos;
  CountBank Rhistos;  // red state of a two-state run
  CountBank Ghistos;  // green state of a two-state run
  perioddata periods;
  // The period flag: with rgmode set, selects PeriodHistos instead of the red/green banks.
  bool PeriodMode = false;
};

// The run store: the two run records and the values kept beside them.
struct RunStore {
  PeltaRun CurrentRun;
  PeltaRun ScratchRun;    // where readers deposit counts before the loader moves them
  double BinWidthPs = 0;  // unrounded bin width; info.res_pscnds is its rounded copy
  BoundedArray<double, 1, 4> HeaderTemps{};
  BoundedArray<double, 1, 4> HeaderTempSpreads{};
  BoundedArray<std::int32_t, 1, kMaxHist> AccEdge{};
};

void ClearForLoad(PeltaRun& run);

std::int32_t HistCount(const PeltaRun& run, long h, long b);
std::int32_t RedCount(const PeltaRun& run, long h, long b);
std::int32_t GreenCount(const PeltaRun& run, long h, long b);
std::int32_t PeriodCount(const PeltaRun& run, long p, long h, long b);
// The count that data reduction uses for a bin, whatever the run's mode.
std::int64_t TotalCount(const PeltaRun& run, long h, long b);

struct EventSums {
  std::int64_t good = 0;   // bins tgood_beg[1]..tgood_end[1] of every histogram in use
  std::int64_t total = 0;  // bins 1..lenhis
};
// Repairs tgood_end[1] (0 or beyond lenhis becomes lenhis) before summing.
EventSums EventTotals(PeltaRun& run);

}  // namespace pelta
