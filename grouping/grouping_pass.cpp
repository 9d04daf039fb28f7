#include "grouping/grouping_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/format.h"
#include "core/text.h"
#include "grouping/corrections.h"
#include "core/constants.h"
#include "grouping/grouping_model.h"
#include "grouping/period_mapping.h"

namespace pelta {

// Plain arrays and pointers say how they are indexed: a name ending in 0 starts at its first
// entry (point k at [k - 1], member m at [m - 1], a chunk at its first bin); ...ByBin and
// ...ByHist are indexed by the raw bin or the histogram number itself.

namespace {

constexpr long kMaxRawPerPoint = 65535;
// Variable binning widens the points at 0.22 of the muon decay rate.
constexpr double kVariableRate = 0.22 / kMuonLifetime;

std::int32_t CheckedCount(std::int64_t s, int g, long k) {
  if (s > std::numeric_limits<std::int32_t>::max() || s < std::numeric_limits<std::int32_t>::min())
    throw OverflowError(Format("Counts of group %d overflow at point %ld", g, k));
  return static_cast<std::int32_t>(s);
}

// Green minus red (or plus red) with no period on one side would form the difference with
// an empty set: every point would read as the other set's asymmetry with the sign turned
// and a 100 % error. The set that has periods is shown alone instead, until the mapping
// gives both sets periods again.
void NarrowRedGreenView(RedGreenSettings& rg, int periods) {
  bool red = false, green = false;
  for (int p = 1; p <= periods; ++p) {
    red = red || rg.periodRole[p] == prRed;
    green = green || rg.periodRole[p] == prGreen;
  }
  if (rg.view != rgGminusR && rg.view != rgGplusR) return;
  if (red && green) return;
  rg.chosenView = rg.view;
  rg.viewNarrowed = true;
  rg.view = red ? rgRed : rgGreen;
}

// Red/green runs: the red and green banks from the period mapping, and G-R / G+R into histos,
// before anything else of the pass reads the histograms.
void PrepareRedGreen(GroupingState& gs, PeltaRun& run) {
  if (gs.rg.viewNarrowed) {  // the choice stands again; narrowed anew below if need be
    gs.rg.view = gs.rg.chosenView;
    gs.rg.viewNarrowed = false;
  }
  if (!run.info.rgmode) return;
  const long H = run.info.numhis;
  // A run with its counts in periods is grouped with the mapping as it stands (the defaults
  // when none was made); a two-period run keeps its red and green banks and takes only the
  // frame fractions once a mapping has been made.
  if (HasPeriodCounts(run) || gs.rg.periodMappingActive) MapPeriods(gs.rg, run);
  if (HasPeriodCounts(run)) {
    // Periods beyond the run's own hold counts of an earlier run: never summed.
    const int periods = std::clamp(run.periods.switch_states, 1, kMaxPeriods);
    bool mapped = false;
    for (int p = 1; p <= periods; ++p) mapped = mapped || gs.rg.periodRole[p] != prIgnore;
    if (!mapped)
      throw RangeError(
          Format("None of the %d periods of the run is mapped onto red or green data; "
                 "choose Red or Green for a period in the period mapping",
                 periods));
    NarrowRedGreenView(gs.rg, periods);
    const long L = std::min<long>(run.info.lenhis, kMaxPeriodBin);
    for (long h = 1; h <= H; ++h)
      for (long b = 1; b <= L; ++b) {
        std::int64_t red = 0, green = 0;
        for (int p = 1; p <= periods; ++p) {
          if (gs.rg.periodRole[p] == prRed) red += run.periods.PeriodHistos.at(p, h, b);
          if (gs.rg.periodRole[p] == prGreen) green += run.periods.PeriodHistos.at(p, h, b);
        }
        run.Rhistos.at(h, b) = CheckedCount(red, 0, b);
        run.Ghistos.at(h, b) = CheckedCount(green, 0, b);
      }
  }
  if (gs.rg.view == rgGminusR || gs.rg.view == rgGplusR) {
    const long L = std::min<long>(run.info.lenhis, kMaxBin);
    const int sign = gs.rg.view == rgGminusR ? -1 : 1;
    for (long h = 1; h <= H; ++h) {
      auto outByBin = run.histos.row(h);
      auto redByBin = run.Rhistos.row(h);
      auto greenByBin = run.Ghistos.row(h);
      for (long b = 1; b <= L; ++b)
        outByBin[b] =
            CheckedCount(std::int64_t{greenByBin[b]} + sign * std::int64_t{redByBin[b]}, 0, b);
    }
  }
}

// The point layout without the sums: where every point starts and how many raw bins it holds.
void LayOutPoints(GroupingState& gs, double dt, long nmax) {
  auto& d = gs.GroupedData;
  const auto& b = gs.block;
  const double tmax = static_cast<double>(nmax) * dt;
  const double variableRate = kVariableRate * std::log(static_cast<double>(b.bin10) / b.bin0);
  float* x0 = d.x.data();
  float* w0 = d.w.data();
  std::uint16_t* nraw0 = d.nraw.data();
  std::int32_t* firstBin0 = d.firstBin.data();
  long i = b.goodoffset;
  long k = 0;
  do {
    if (k >= kMaxPoints)
      throw RangeError(Format("More than %ld points in the data set", kMaxPoints));
    const double start = (static_cast<double>(i) - 0.5) * dt;
    double width;
    switch (b.bintype) {
      case BinType::Variable:
        width = b.bin0 * SafeExp(start * variableRate);
        break;
      case BinType::ConstantError:
        width = b.bin0 * SafeExp(start * kMuonDecayRate);
        break;
      default:
        width = dt * b.bunch;
        break;
    }
    const double end = std::min(start + width, tmax);
    firstBin0[k] = static_cast<std::int32_t>(i);
    long n = 0;
    do {
      ++n;
      ++i;
    } while (!(static_cast<double>(i) * dt > end || i > nmax));
    if (n > kMaxRawPerPoint)
      throw RangeError(
          Format("Point %ld holds %ld raw bins, more than %ld", k + 1, n, kMaxRawPerPoint));
    nraw0[k] = static_cast<std::uint16_t>(n);
    x0[k] = static_cast<float>((start + end) / 2);
    w0[k] = static_cast<float>(end - start);
    ++k;
  } while (static_cast<double>(i) * dt < tmax);
  d.npts = static_cast<std::int32_t>(k);
}

// How one member's raw counts are corrected in this pass.
struct MemberPlan {
  const std::int32_t* rowByBin = nullptr;    // bank row, bin 0 first
  const std::int32_t* bgRowByBin = nullptr;  // background run's row when rho != 0
  long offset = 0;                           // histt0: raw bin = i + offset
  double tau = 0;                            // dead time, ns
  bool corrected = false;
};

void CheckBins(const GroupedData& d, long offset, int h) {
  const long lo = d.firstBin[1] + offset;
  const long hi = d.firstBin[d.npts] + d.nraw[d.npts] - 1 + offset;
  if (lo < 0 || hi > kMaxBin)
    throw RangeError(
        Format("Raw bin %ld of histogram %d lies outside 0..%d", lo < 0 ? lo : hi, h, kMaxBin));
}

// The simple dead-time correction N/(1 - N·q) of small counts, one table per value of q
// (q = tau·1e-9/detperhist/X), grown as larger counts turn up. Counts repeat a lot, so a
// look-up replaces most of the divisions; the entries are computed exactly as the direct
// formula, so the sums are the same.
class CorrectionTables {
public:
  static constexpr std::uint32_t kSize = 4096;
  // The table of q covering counts 0..maxCount, or null when maxCount is too large or every
  // table is taken.
  const double* find(double q, std::uint32_t maxCount) {
    if (maxCount >= kSize) return nullptr;
    int t = 0;
    while (t < used_ && q_[t] != q) ++t;
    if (t == used_) {
      if (used_ == kCount) return nullptr;
      q_[used_] = q;
      built_[used_++] = 0;
    }
    double* value = value_[t];
    for (std::uint32_t n = built_[t]; n <= maxCount; ++n) value[n] = Direct(n, q);
    built_[t] = std::max(built_[t], maxCount + 1);
    return value;
  }
  static double Direct(double v, double q) {
    const double loss = v * q;
    return loss < 1 ? v / (1 - loss) : v;
  }

private:
  static constexpr int kCount = 4;
  int used_ = 0;
  double q_[kCount];
  std::uint32_t built_[kCount];
  double value_[kCount][kSize];
};

// Adds the corrected counts of one member's raw bins, aligned on its time zero, into the
// chunk sums C. `bits` is the OR of these counts, which bounds them.
void AddCorrected(const MemberPlan& p, long from, long len, std::uint32_t bits, int dph,
                  const DeadTimeContext& dtc, double rho, CorrectionTables& tables, double* sumC0) {
  const std::int32_t* r0 = p.rowByBin + from + p.offset;
  if (!p.corrected) {
    for (long j = 0; j < len; ++j) sumC0[j] += r0[j];
  } else if (!dtc.kek && !dtc.polynomial && dtc.X != 0) {
    // N/(1 - r·tau) with the rate per detector r = N/(detperhist·X)·1e-9 per ns.
    const double q = p.tau * 1e-9 / dph / dtc.X;
    if (const double* table = tables.find(q, bits)) {
      for (long j = 0; j < len; ++j) sumC0[j] += table[r0[j]];
    } else {
      for (long j = 0; j < len; ++j) sumC0[j] += CorrectionTables::Direct(r0[j], q);
    }
  } else {
    for (long j = 0; j < len; ++j) sumC0[j] += CorrectDeadTime(r0[j], dph, p.tau, dtc);
  }
  if (p.bgRowByBin) {
    const std::int32_t* bg0 = p.bgRowByBin + from + p.offset;
    for (long j = 0; j < len; ++j) sumC0[j] -= rho * bg0[j];
  }
}

// Adds one member's raw bins, aligned on its time zero, into the chunk sums N with 32-bit
// wrapping adds; the returned OR of the counts bounds the sum, so the caller knows when it
// cannot have wrapped.
std::uint32_t AddMember(const MemberPlan& p, long from, long len, std::int32_t* sumN0) {
  const std::int32_t* r0 = p.rowByBin + from + p.offset;
  std::uint32_t bits = 0;
  for (long j = 0; j < len; ++j) {
    sumN0[j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(sumN0[j]) +
                                         static_cast<std::uint32_t>(r0[j]));
    bits |= static_cast<std::uint32_t>(r0[j]);
  }
  return bits;
}

// One read of a member's raw bins into both the aligned chunk sums N and the group's
// unaligned raw sum (wrapping adds, bounded by `bits`), with their 32-bit wrapping total.
struct Sweep {
  std::uint32_t bits = 0;
  std::uint32_t total = 0;
};
Sweep SweepMember(const std::int32_t* __restrict r0, long len, std::int32_t* __restrict sumN0,
                  std::int32_t* __restrict sums0) {
  std::uint32_t bits = 0, total = 0;
  for (long j = 0; j < len; ++j) {
    const auto v = static_cast<std::uint32_t>(r0[j]);
    sumN0[j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(sumN0[j]) + v);
    sums0[j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(sums0[j]) + v);
    total += v;
    bits |= v;
  }
  return {bits, total};
}

std::int64_t SumRange(const std::int32_t* rowByBin, long lo, long hi) {
  std::int64_t t = 0;
  for (long i = lo; i <= hi; ++i) t += rowByBin[i];
  return t;
}

struct Segment {
  long from, to;  // inclusive
};

// Good range of histogram h for the event counts: from its group's time zero plus the
// offset to the last good bin, within bins 1..L.
Segment EventGoodRange(const GroupingState& gs, int h, long L) {
  const auto& b = gs.block;
  const long g = h <= kHistToGroupSize ? gs.histToGroup[h] : 0;
  const long t0 = g >= 1 ? b.grpt0[g] : b.grpt0[std::min(h, kMaxGroups)];
  return Segment{std::max(1L, t0 + b.goodoffset), std::min<long>(b.lastgood, L)};
}

// Which histograms have been counted, and which belong to a group.
struct EventTally {
  bool countedByHist[kMaxHist + 1] = {};
  bool groupedByHist[kMaxHist + 1] = {};
  void count(GroupingState& gs, int h, std::int64_t total, std::int64_t good) {
    groupedByHist[h] = true;
    if (countedByHist[h]) return;
    countedByHist[h] = true;
    gs.events.histTotal[h] = total;
    gs.events.histGood[h] = good;
  }
};

void StartEvents(GroupingState& gs) {
  auto& ev = gs.events;
  ev.histTotal.fill(0);
  ev.histGood.fill(0);
  ev.grouped = ev.raw = 0;
}

// Histograms in no group count only towards the raw total; then the totals.
void FinishEvents(GroupingState& gs, const PeltaRun& run, EventTally& tally) {
  auto& ev = gs.events;
  const long L = std::min<long>(run.info.lenhis, kMaxBin);
  const long H = std::min<long>(run.info.numhis, kMaxHist);
  for (int h = 1; h <= H; ++h) {
    if (tally.countedByHist[h]) continue;
    const Segment good = EventGoodRange(gs, h, L);
    std::int64_t total = 0, goodTotal = 0;
    for (long i = 1; i <= L; ++i) {
      const std::int64_t v = TotalCount(run, h, i);
      total += v;
      if (i >= good.from && i <= good.to) goodTotal += v;
    }
    tally.countedByHist[h] = true;
    ev.histTotal[h] = total;
    ev.histGood[h] = goodTotal;
  }
  for (int h = 1; h <= H; ++h) {
    ev.raw += ev.histTotal[h];
    if (tally.groupedByHist[h]) ev.grouped += ev.histGood[h];
  }
}

// Adds raw bins [lo, hi] of a member into its group's raw sum and its event totals.
void AddToGroupSum(const std::int32_t* rowByBin, long lo, long hi, const Segment& good,
                   std::int32_t* sumsByBin, std::int64_t& total, std::int64_t& goodTotal,
                   std::uint32_t& bits) {
  if (lo > hi) return;
  std::int64_t t = 0;
  std::uint32_t b = 0;
  for (long i = lo; i <= hi; ++i) {
    const std::int32_t v = rowByBin[i];
    // Wrapping adds; the OR of the counts tells whether the group sum may have wrapped.
    sumsByBin[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(sumsByBin[i]) +
                                             static_cast<std::uint32_t>(v));
    t += v;
    b |= static_cast<std::uint32_t>(v);
  }
  std::int64_t g = 0;
  for (long i = std::max(lo, good.from); i <= std::min(hi, good.to); ++i) g += rowByBin[i];
  total += t;
  goodTotal += g;
  bits |= b;
}

// Sums one group of an ordinary run into N and C. The points tile a contiguous run of raw
// bins, so the members are summed chunk by chunk along it (each raw bin read once, rows
// streamed in order) and the chunk sums are then cut into points.
// The raw sums of the group (`groupsum`) and the event counts of its members are taken in
// the same sweep, so that every raw bin is read once.
void SumGroup(GroupingState& gs, int g, const PeltaRun& run, const DeadTimeContext& dtc, double rho,
              bool singleBinPoints, CorrectionTables& tables, EventTally& tally) {
  auto& d = gs.GroupedData;
  const auto& b = gs.block;
  MemberPlan plans0[kMaxHist];
  const int members = b.grpcount[g];
  bool correctedSums = rho != 0;
  for (int m = 0; m < members; ++m) {
    const int h = b.members[g][m + 1];
    MemberPlan& p = plans0[m];
    p.rowByBin = run.histos.row(h).data();
    p.offset = gs.histt0[h];
    CheckBins(d, p.offset, h);
    p.tau = gs.deadtime[h];
    p.corrected = !dtc.off && p.tau <= kDeadTimeLimitNs;
    if (rho != 0) p.bgRowByBin = gs.bgRun->CurrentRun.histos.row(h).data();
    correctedSums = correctedSums || p.corrected;
  }
  std::int32_t* N0 = d.N.row(g);
  float* C0 = d.C.row(g);
  const std::uint16_t* nraw0 = d.nraw.data();
  const long npts = d.npts;
  const long first = d.firstBin[1];
  const long last = d.firstBin[npts] + nraw0[npts - 1];  // one past the last raw bin

  // Raw sums over bins 1..L: the parts of each member outside the points' span first.
  const long L = std::min<long>(run.info.lenhis, kMaxBin);
  std::int32_t* sumsByBin = d.groupsum.row(g).data();
  std::fill_n(sumsByBin, L + 1, 0);
  Segment good0[kMaxHist];
  std::int64_t total0[kMaxHist] = {}, goodTotal0[kMaxHist] = {};
  std::uint32_t bits0[kMaxHist] = {};
  for (int m = 0; m < members; ++m) {
    const MemberPlan& p = plans0[m];
    good0[m] = EventGoodRange(gs, b.members[g][m + 1], L);
    AddToGroupSum(p.rowByBin, 1, std::min(L, first + p.offset - 1), good0[m], sumsByBin, total0[m],
                  goodTotal0[m], bits0[m]);
    AddToGroupSum(p.rowByBin, std::max(1L, last + p.offset), L, good0[m], sumsByBin, total0[m],
                  goodTotal0[m], bits0[m]);
  }

  constexpr long kChunk = 8192;
  std::int32_t sumN0[kChunk];
  std::int64_t wideN0[kChunk];
  double sumC0[kChunk];
  long k = 0, remaining = nraw0[0];
  std::int64_t accN = 0;
  double accC = 0;
  for (long c0 = first; c0 < last; c0 += kChunk) {
    const long len = std::min(kChunk, last - c0);
    std::fill_n(sumN0, len, 0);
    if (correctedSums) std::fill_n(sumC0, len, 0.0);
    std::int64_t bound = 0;
    for (int m = 0; m < members; ++m) {
      const MemberPlan& p = plans0[m];
      const long lo = c0 + p.offset, hi = lo + len - 1;
      std::uint32_t chunkBits;
      if (lo >= 1 && hi <= L) {
        // The chunk's bins, read once, into N, the group's raw sum and the event totals.
        const Sweep sw = SweepMember(p.rowByBin + lo, len, sumN0, sumsByBin + lo);
        chunkBits = sw.bits;
        bound += sw.bits;
        bits0[m] |= sw.bits;
        // Counts below 2^18: the 8192 of a chunk cannot wrap the 32-bit total.
        static_assert(kChunk <= (1L << 13));
        const std::int64_t chunkTotal =
            sw.bits < (1u << 18) ? sw.total : SumRange(p.rowByBin, lo, hi);
        total0[m] += chunkTotal;
        goodTotal0[m] +=
            lo >= good0[m].from && hi <= good0[m].to
                ? chunkTotal
                : SumRange(p.rowByBin, std::max(lo, good0[m].from), std::min(hi, good0[m].to));
      } else {
        chunkBits = AddMember(p, c0, len, sumN0);
        bound += chunkBits;
        AddToGroupSum(p.rowByBin, std::max(1L, lo), std::min(L, hi), good0[m], sumsByBin, total0[m],
                      goodTotal0[m], bits0[m]);
      }
      if (correctedSums)
        AddCorrected(p, c0, len, chunkBits, gs.detperhist, dtc, rho, tables, sumC0);
    }
    // Large or negative counts: the 32-bit sums may have wrapped, so sum this chunk again
    // in 64 bits.
    const bool wide = bound > std::numeric_limits<std::int32_t>::max();
    if (wide) {
      std::fill_n(wideN0, len, 0);
      for (int m = 0; m < members; ++m) {
        const std::int32_t* r0 = plans0[m].rowByBin + c0 + plans0[m].offset;
        for (long j = 0; j < len; ++j) wideN0[j] += r0[j];
      }
    }
    if (singleBinPoints && !wide) {
      // One raw bin per point (bunching 1): the chunk sums are the points.
      const long k0 = c0 - first;
      std::copy_n(sumN0, len, N0 + k0);
      if (correctedSums)
        for (long j = 0; j < len; ++j) C0[k0 + j] = static_cast<float>(sumC0[j]);
      else
        for (long j = 0; j < len; ++j)
          C0[k0 + j] = static_cast<float>(static_cast<double>(sumN0[j]));
      k = k0 + len;
      if (k < npts) remaining = nraw0[k];
      continue;
    }
    for (long j = 0; j < len;) {
      const long take = std::min(remaining, len - j);
      if (take == 1) {  // one raw bin per point (bunching 1): no loop to set up
        accN += wide ? wideN0[j] : sumN0[j];
        if (correctedSums) accC += sumC0[j];
      } else {
        if (wide)
          for (long t = j; t < j + take; ++t) accN += wideN0[t];
        else
          for (long t = j; t < j + take; ++t) accN += sumN0[t];
        if (correctedSums)
          for (long t = j; t < j + take; ++t) accC += sumC0[t];
      }
      j += take;
      remaining -= take;
      if (remaining == 0) {
        N0[k] = CheckedCount(accN, g, k + 1);
        C0[k] = static_cast<float>(correctedSums ? accC : static_cast<double>(accN));
        accN = 0;
        accC = 0;
        if (++k < npts) remaining = nraw0[k];
      }
    }
  }
  std::int64_t sumBound = 0;
  for (int m = 0; m < members; ++m) {
    tally.count(gs, b.members[g][m + 1], total0[m], goodTotal0[m]);
    sumBound += bits0[m];  // a negative count sets the top bit: always checked
  }
  if (sumBound > std::numeric_limits<std::int32_t>::max()) {
    // The raw sum may have wrapped: redo it with every bin checked.
    std::fill_n(sumsByBin, L + 1, 0);
    for (int m = 0; m < members; ++m)
      for (long i = 1; i <= L; ++i)
        if (__builtin_add_overflow(sumsByBin[i], plans0[m].rowByBin[i], &sumsByBin[i]))
          throw OverflowError(Format("Summed counts of group %d overflow at bin %ld", g, i));
  }
}

// Red/green run: both banks into NR, CR and NG, CG, then N and C by the chosen view.
void SumGroupRedGreen(GroupingState& gs, int g, const PeltaRun& run, const DeadTimeContext& dtc,
                      double rho) {
  auto& d = gs.GroupedData;
  const auto& b = gs.block;
  const int dph = gs.detperhist;
  for (long k = 1; k <= d.npts; ++k) {
    std::int64_t nr = 0, ng = 0;
    double cr = 0, cg = 0;
    const long i0 = d.firstBin[k];
    for (long m = 1; m <= b.grpcount[g]; ++m) {
      const int h = b.members[g][m];
      const float tau = gs.deadtime[h];
      for (long j = 0; j < d.nraw[k]; ++j) {
        const long bin = i0 + j + gs.histt0[h];
        const std::int32_t r = run.Rhistos.at(h, bin), gr = run.Ghistos.at(h, bin);
        nr += r;
        ng += gr;
        cr += CorrectDeadTimeRG(r, dph, tau, gs.rg.redFraction, dtc);
        cg += CorrectDeadTimeRG(gr, dph, tau, gs.rg.greenFraction, dtc);
        if (rho != 0) {
          cr -= rho * gs.bgRun->CurrentRun.Rhistos.at(h, bin);
          cg -= rho * gs.bgRun->CurrentRun.Ghistos.at(h, bin);
        }
      }
    }
    d.NR.at(g, k) = CheckedCount(nr, g, k);
    d.NG.at(g, k) = CheckedCount(ng, g, k);
    d.CR.at(g, k) = static_cast<float>(cr);
    d.CG.at(g, k) = static_cast<float>(cg);
    std::int64_t n;
    double c;
    switch (gs.rg.view) {
      case rgRed:
        n = nr;
        c = cr;
        break;
      case rgGreen:
        n = ng;
        c = cg;
        break;
      case rgGminusR:
        n = ng - nr;
        c = cg - cr;
        break;
      default:
        n = ng + nr;
        c = cg + cr;
        break;
    }
    d.N.at(g, k) = CheckedCount(n, g, k);
    d.C.at(g, k) = static_cast<float>(c);
  }
}

void ClearStaleRows(GroupingState& gs, bool redGreen) {
  auto& d = gs.GroupedData;
  const long points = std::max<long>(d.writtenPoints, d.npts);
  for (long g = gs.block.ngroups + 1; g <= d.writtenGroups; ++g) {
    std::fill_n(d.N.row(g), points, 0);
    std::fill_n(d.C.row(g), points, 0.0f);
  }
  if (!redGreen && d.redGreenPoints > 0) {
    for (long g = 1; g <= kMaxGroups; ++g) {
      std::fill_n(d.NR.row(g), d.redGreenPoints, 0);
      std::fill_n(d.NG.row(g), d.redGreenPoints, 0);
      std::fill_n(d.CR.row(g), d.redGreenPoints, 0.0f);
      std::fill_n(d.CG.row(g), d.redGreenPoints, 0.0f);
    }
    d.redGreenPoints = 0;
  }
  d.writtenGroups = gs.block.ngroups;
  d.writtenPoints = d.npts;
  if (redGreen) d.redGreenPoints = std::max<long>(d.redGreenPoints, d.npts);
}

void SubtractNegativeMuons(GroupingState& gs) {
  auto& d = gs.GroupedData;
  const auto& nm = gs.negmu;
  const auto& b = gs.block;
  if (!nm.on) return;
  for (long g = 1; g <= b.ngroups; ++g) {
    const bool fwd = g == b.forward, bwd = g == b.backward;
    const std::vector<float>* amount0 = nullptr;
    if (nm.grouping == nfForwardBackward) amount0 = fwd ? &nm.aF : &nm.aB;
    else if (nm.grouping == nfForwardOnly && fwd) amount0 = &nm.aF;
    else if (nm.grouping == nfBackwardOnly && bwd) amount0 = &nm.aB;
    if (!amount0) continue;
    const long n = std::min<long>(d.npts, static_cast<long>(amount0->size()));
    float* C0 = d.C.row(g);
    for (long k = 0; k < n; ++k) C0[k] -= (*amount0)[k] * d.nraw.data()[k];
  }
}

}  // namespace

double BinWidthUs(const RunStore& runs) {
  const double ps = runs.BinWidthPs > 0 ? runs.BinWidthPs : runs.CurrentRun.info.res_pscnds;
  return ps / 1e6;
}

void GroupSums(GroupingState& gs, const PeltaRun& run) {
  auto& d = gs.GroupedData;
  const auto& b = gs.block;
  const long L = std::min<long>(run.info.lenhis, kMaxBin);
  StartEvents(gs);
  EventTally tally;
  for (long g = 1; g <= b.ngroups; ++g) {
    std::int32_t* sumsByBin = d.groupsum.row(g).data();
    std::fill_n(sumsByBin, L + 1, 0);
    const int members = b.grpcount[g];
    if (run.info.rgmode) {
      for (long m = 1; m <= members; ++m) {
        const int h = b.members[g][m];
        const Segment good = EventGoodRange(gs, h, L);
        std::int64_t total = 0, goodTotal = 0;
        for (long i = 1; i <= L; ++i) {
          const std::int64_t v = TotalCount(run, h, i);
          sumsByBin[i] = CheckedCount(std::int64_t{sumsByBin[i]} + v, static_cast<int>(g), i);
          total += v;
          if (i >= good.from && i <= good.to) goodTotal += v;
        }
        tally.count(gs, h, total, goodTotal);
      }
      continue;
    }
    std::int64_t bound = 0;
    for (int m = 1; m <= members; ++m) {
      const int h = b.members[g][m];
      std::int64_t total = 0, goodTotal = 0;
      std::uint32_t bits = 0;
      AddToGroupSum(run.histos.row(h).data(), 1, L, EventGoodRange(gs, h, L), sumsByBin, total,
                    goodTotal, bits);
      tally.count(gs, h, total, goodTotal);
      bound += bits;
    }
    if (bound > std::numeric_limits<std::int32_t>::max()) {
      // The sum may have wrapped: redo it with every bin checked.
      std::fill_n(sumsByBin, L + 1, 0);
      for (int m = 1; m <= members; ++m) {
        const auto rowByBin = run.histos.row(b.members[g][m]);
        for (long i = 1; i <= L; ++i)
          if (__builtin_add_overflow(sumsByBin[i], rowByBin[i], &sumsByBin[i]))
            throw OverflowError(Format("Summed counts of group %ld overflow at bin %ld", g, i));
      }
    }
  }
  FinishEvents(gs, run, tally);
}

RegroupResult Regroup(GroupingState& gs, RunStore& runs, float* fitRangeEnd) {
  RegroupResult result;
  if (gs.fieldScan) return result;
  PeltaRun& run = runs.CurrentRun;
  auto& b = gs.block;
  auto& d = gs.GroupedData;
  b.countcorrect = b.dtmode != DeadTimeMode::Off;

  PrepareRedGreen(gs, run);
  result.groupingAdjusted = AdaptToRun(gs, run.info.numhis);
  // A run of another instrument or size: the Grouping window says what grouping it got.
  if (gs.announceGrouping) result.groupingAdjusted = true;
  gs.announceGrouping = false;

  const double dt = BinWidthUs(runs);
  if (!(dt > 0)) throw FormatError("The run has no bin width");
  gs.detperhist = ComputeDetPerHist(gs, InstrumentName(run.info) == "EMU");
  const DeadTimeContext dtc = MakeDeadTimeContext(gs, run.info, dt);
  const double frames = gs.coaddFrames > 0 ? gs.coaddFrames : run.info.framestotal;
  gs.events.frames = frames * FrameDisplayWeight(gs.rg, run.info.rgmode);

  long nmax = std::min<long>(run.info.lenhis, kMaxBin);
  for (long g = 1; g <= b.ngroups; ++g)
    nmax = std::min<long>(nmax, static_cast<long>(b.lastgood) - b.grpt0[g]);

  if (b.dtmode == DeadTimeMode::AutoEstimate) EstimateDeadTime(gs, run, dt);
  else if (b.dtmode != DeadTimeMode::Manual) gs.estimateShown = false;

  // GroupSums: for an ordinary run taken in the same sweep as the points.
  const bool redGreen = run.info.rgmode;
  if (redGreen) GroupSums(gs, run);
  LayOutPoints(gs, dt, nmax);
  const double rho = BackgroundRunRatio(gs, run.info);
  if (redGreen) {
    for (long g = 1; g <= b.ngroups; ++g) SumGroupRedGreen(gs, static_cast<int>(g), run, dtc, rho);
  } else {
    StartEvents(gs);
    EventTally tally;
    const bool singleBinPoints =
        std::all_of(d.nraw.data(), d.nraw.data() + d.npts, [](std::uint16_t n) { return n == 1; });
    CorrectionTables tables;
    for (long g = 1; g <= b.ngroups; ++g)
      SumGroup(gs, static_cast<int>(g), run, dtc, rho, singleBinPoints, tables, tally);
    FinishEvents(gs, run, tally);
  }
  ClearStaleRows(gs, redGreen);
  SubtractNegativeMuons(gs);

  if (b.autobg || b.regionbg || b.manualbg) {
    for (long g = 1; g <= b.ngroups; ++g) {
      const double B = GroupBackground(gs, run, static_cast<int>(g), dt);
      float* C0 = d.C.row(g);
      const float* w0 = d.w.data();
      for (long k = 0; k < d.npts; ++k) C0[k] = static_cast<float>(C0[k] - B * w0[k]);
    }
  }
  if (fitRangeEnd && d.npts > 0 && *fitRangeEnd > d.x[d.npts]) *fitRangeEnd = d.x[d.npts];
  gs.regroupNeeded = false;
  result.ran = true;
  return result;
}

// ---------------------------------------------------------------- derived series

static AsymPoint Asymmetry(double F, double B, double nF, double nB, double alpha) {
  AsymPoint p;
  p.A = F + alpha * B == 0 ? 0 : (F - alpha * B) / (F + alpha * B);
  if (F > 0 && B > 0) {
    const double r = F / B;
    p.sigma = std::sqrt((nF + 1) / (F * F) + (nB + 1) / (B * B)) * (2 * alpha * r) /
              ((r + alpha) * (r + alpha));
  } else {
    p.sigma = std::max(10 * p.A, 1.0);
  }
  return p;
}

AsymPoint FBAsymmetry(const GroupingState& gs, const PeltaRun& run, long k) {
  const auto& d = gs.GroupedData;
  const auto& b = gs.block;
  const int f = b.forward, bk = b.backward;
  AsymPoint p;
  if (run.info.rgmode && gs.rg.view == rgGminusR) {
    const AsymPoint red =
        Asymmetry(d.CR.at(f, k), d.CR.at(bk, k), d.NR.at(f, k), d.NR.at(bk, k), b.Alpha);
    const AsymPoint green =
        Asymmetry(d.CG.at(f, k), d.CG.at(bk, k), d.NG.at(f, k), d.NG.at(bk, k), b.Alpha);
    p.A = green.A - red.A;
    p.sigma = std::sqrt(red.sigma * red.sigma + green.sigma * green.sigma);
  } else {
    p = Asymmetry(d.C.at(f, k), d.C.at(bk, k), d.N.at(f, k), d.N.at(bk, k), b.Alpha);
  }
  if (static_cast<long>(gs.backgroundAsymmetry.size()) >= k)
    p.A -= gs.backgroundAsymmetry[k - 1] / 100.0;
  if (b.kickernoise && d.x[k] > 0.5f && d.x[k] < 1.0f) p.sigma += 0.005;
  return p;
}

long ApplyAsymmetryCut(GroupingState& gs) {
  auto& d = gs.GroupedData;
  const auto& b = gs.block;
  long lastZero = 0;
  for (long k = 1; k <= d.npts; ++k)
    if (d.N.at(b.forward, k) == 0 || d.N.at(b.backward, k) == 0) lastZero = k;
  const long cut = lastZero == 0 ? d.npts : lastZero - 1;
  if (!gs.multiRunWindowOpen && cut > d.npts / 2) d.npts = static_cast<std::int32_t>(cut);
  return d.npts;
}

void FBAsymmetrySeries(GroupingState& gs, const PeltaRun& run, const RotatingFrame& rrf,
                       SeriesData& out) {
  out.clear();
  const long n = ApplyAsymmetryCut(gs);
  const auto& d = gs.GroupedData;
  for (long k = 1; k <= n; ++k) {
    const AsymPoint p = FBAsymmetry(gs, run, k);
    double y = 100 * p.A, e = 100 * p.sigma;
    if (rrf.on) {
      const double c = 2 * std::cos(rrf.omega * d.x[k] + rrf.phase);
      y *= c;
      e *= std::fabs(c);
    }
    out.x.push_back(d.x[k]);
    out.y.push_back(static_cast<float>(y));
    out.err.push_back(static_cast<float>(e));
    out.group.push_back(gs.block.forward);
  }
}

void GroupSeries(const GroupingState& gs, int g, GroupPlotMode mode, double lifetimeNs,
                 const RotatingFrame& rrf, const GroupFit& fit, SeriesData& out) {
  out.clear();
  const auto& d = gs.GroupedData;
  for (long k = 1; k <= d.npts; ++k) {
    const double C = d.C.at(g, k), n = d.N.at(g, k), r = d.nraw[k], x = d.x[k];
    double y = 0, e = 0;
    switch (mode) {
      case gpRaw:
        y = r > 0 ? C / r : 0;
        e = r > 0 ? std::sqrt(std::max(n, 0.0)) / r : 0;
        break;
      case gpLog:
        y = r > 0 && C / r > 0 ? std::log10(C / r) : -10;
        break;
      case gpAsym: {
        if (r == 0 || C <= 0 || n < 1) {
          y = 0;
          e = 1;
          break;
        }
        const double growth = SafeExp(x * 1000 / lifetimeNs);
        if (rrf.on && fit.N0 > 0) {
          const double c = std::cos(rrf.omega * x + rrf.phase);
          y = 100 * (growth * (C / r - fit.BG) / fit.N0 - 1) * c;
          e = c * 100 * growth * (std::sqrt(n) / r) / fit.N0;
        } else {
          y = growth * C / r;
          e = growth * std::sqrt(n) / r;
        }
        break;
      }
    }
    out.x.push_back(static_cast<float>(x));
    out.y.push_back(static_cast<float>(y));
    out.err.push_back(static_cast<float>(e));
    out.group.push_back(static_cast<std::uint8_t>(g));
  }
}

// ---------------------------------------------------------------- event texts

double FrameDisplayWeight(const RedGreenSettings& rg, bool redGreenRun) {
  if (!redGreenRun) return 1;
  switch (rg.view) {
    case rgRed:
      return rg.redFraction;
    case rgGreen:
      return rg.greenFraction;
    default:
      return rg.redFraction + rg.greenFraction;
  }
}

std::string MegaEvents(double events) {
  const double m = events / 1e6;
  if (events > 1e7) return TrimLeft(Format("%5.1f", m));
  if (events > 1e6) return TrimLeft(Format("%5.2f", m));
  return TrimLeft(Format("%8.6f", m));
}

std::string EventsLine(const GroupingState& gs, double degradeFactor) {
  const auto& ev = gs.events;
  const std::string grouped = MegaEvents(static_cast<double>(ev.grouped));
  const std::string raw = MegaEvents(static_cast<double>(ev.raw));
  std::string line = "Events      : " + grouped + " MEv";
  if (grouped != raw) line += " grouped in range (raw = " + raw + ")";
  // The frames of one state of a red/green run are a fraction of the run's: rounded.
  if (gs.pulsedSource && ev.frames > 0)
    line += Format(" [%d fr, %d Ev/fr]", static_cast<int>(std::nearbyint(ev.frames)),
                   static_cast<int>(std::nearbyint(static_cast<double>(ev.grouped) / ev.frames)));
  if (degradeFactor > 0) line += Format(" [events degraded by factor %5.3f]", degradeFactor);
  return line;
}

std::string EventsPerFrameText(const GroupingState& gs) {
  const auto& ev = gs.events;
  if (ev.frames == 0) return "Ev/fr: ###";
  return Format("Ev/fr:%3d",
                static_cast<int>(std::nearbyint(static_cast<double>(ev.grouped) / ev.frames)));
}

std::string EventsPerDetectorFrameText(const GroupingState& gs) {
  const auto& ev = gs.events;
  const double v =
      ev.frames > 0 ? static_cast<double>(ev.histGood[gs.seldt]) / gs.detperhist / ev.frames : 0;
  if (!(v > 0)) return "Ev/det-fr: ###";
  return Format("Ev/det-fr:%5.2f", v);
}

std::string EventsPerFrameHint(const GroupingState& gs) {
  std::string hint = "Grouped events per frame (one frame: one muon pulse or gate)";
  if (gs.events.frames == 0) hint += "\n###: the run records no frame count";
  return hint;
}

std::string EventsPerDetectorFrameHint(const GroupingState& gs) {
  std::string hint = Format(
      "Good-range events per detector and frame of histogram %d (the dead-time panel's "
      "choice)",
      static_cast<int>(gs.seldt));
  if (gs.events.frames == 0) hint += "\n###: the run records no frame count";
  else if (gs.events.histGood[gs.seldt] <= 0) hint += "\n###: the histogram has no good events";
  return hint;
}

std::string RedGreenViewName(RGView view) {
  switch (view) {
    case rgRed:
      return "red";
    case rgGreen:
      return "green";
    case rgGminusR:
      return "green minus red";
    case rgGplusR:
      return "green plus red";
  }
  return "";
}

}  // namespace pelta
