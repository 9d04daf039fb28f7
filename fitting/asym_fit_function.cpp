/*
 * Evaluates the muon asymmetry model and the observable built from it, both over whole arrays of
 * fit points (TAsymFitFunction) and at single points (PointModel), from the same shared formulas.
 * The constructor copies the options, the parameter record and the times into one Shared block;
 * copies made by Clone keep pointing at it and hold only their own parameters, scratch arrays and
 * caches. Evaluate turns the parameters into A(t) through AsymmetryInto, which gets the baseline,
 * oscillation and relaxation factors from Term, then into counts or asymmetry through Observable
 * and, if enabled, CountLoss. Term keeps whole-array factors in a two-way cache per slot.
 * ShareEvaluation and ShareEvaluations let sibling copies reuse those factors, and BufferPool
 * recycles their memory.
 */
#include "fitting/asym_fit_function.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

#include "core/constants.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/safe_math.h"
#include "fitting/fit_catalogue.h"
#include "fitting/fit_model.h"
#include "fitting/point_kernels.h"
#include "fitting/user_functions.h"
#include "fitting/vector_math.h"

namespace pelta {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kDegree = std::numbers::pi / 180.0;

// Highest valid group number: an all-groups fit allows kMaxFitGroups groups, the other count modes
// kMaxGroups.
int LastGroupOf(Fitgrp mode) { return mode == fgAll ? kMaxFitGroups : kMaxGroups; }
// Number of component columns scanned, kept within 1..kMaxComponents; for example NCompMax 0 still
// scans column 1.
int ComponentColumns(const TFitFunctionOptions& o) {
  return std::clamp(o.NCompMax, 1, kMaxComponents);
}
// The field sequence only exists in a multi-run fit, so both flags must be set.
bool LFSequence(const TFitFunctionOptions& o) { return o.DoMultiFit && o.MultiFitLFSequence; }

// Points per block of a factor: the block's exponents or phases are still in the
// first-level cache when the exponential or cosine reads them.
constexpr std::size_t kFactorBlock = 512;

// out[i] = fn(argument(t[i])), a block at a time: the arguments of a block, then fn over it.
template <class Argument>
void InBlocks(std::span<double> out, Argument argument, std::span<const double> t,
              void (*fn)(std::span<double>)) {
  // With 1200 points the blocks are 0..511, 512..1023 and 1024..1199, and each block's arguments
  // are written into out before fn transforms them in place.
  for (std::size_t first = 0; first < out.size(); first += kFactorBlock) {
    const std::size_t end = std::min(out.size(), first + kFactorBlock);
    for (std::size_t i = first; i < end; ++i) out[i] = argument(t[i]);
    fn(out.subspan(first, end - first));
  }
}

// ---- formulas shared by the array and the per-point model -----------------------------

// Precession frequency (MHz) of oscillation codes 1, 2 and 5 in the rotating frame.
double PrecessionFrequency(int code, double a, double c, double rotating) {
  // Code 2 takes a field in gauss and turns it into MHz with the gyromagnetic ratio, code 5
  // multiplies a by c, and every other code treats a as the frequency; all subtract the
  // rotating-frame frequency.
  switch (code) {
    case 2:
      return kMuonGyromagnetic * a - rotating;
    case 5:
      return a * c - rotating;
    default:
      return a - rotating;
  }
}
// cos(2 pi (f t + (phase + phi)/360)).
inline double Precession(double f, double phase, double t) {
  // Here phase is already the sum in degrees, so the angle is 2 pi f t plus the phase converted to
  // radians.
  return std::cos(kTwoPi * f * t + phase * kDegree);
}

// Built-in relaxation codes only; code 0 and any unlisted code give 1, so no relaxation. Codes 2
// and 3 square r t, so the sign of r does not matter there, while code 1 uses |r| and code 6 keeps
// the sign.
double Relaxation(int code, double t, double r, double s, double oscFrequency, bool precessing) {
  switch (code) {
    case 1:
      return SafeExp(-std::fabs(r) * t);
    case 2:
      return SafeExp(-(r * t) * (r * t));
    case 3:
      return SafeExp(-(r * t) * (r * t) / 2.0);
    case 4:
      return SafeExp(-SafePow(r * t, s));
    case 5:
      return RischKehr(r, t);
    case 6:
      return SafeExp(-r * t * t);
    case 7:
      return Abragam(r, s, t);
    case 8:  // rate normalised to the precession frequency (2 pi alone without one)
      return SafeExp(-SafePow(precessing ? t * r * kTwoPi * oscFrequency : t * r * kTwoPi, s));
    default:
      return 1.0;
  }
}

// Kubo-Toyabe of oscillation code 3 at one time for a static width (nu = 0).
double StaticKTAt(double delta, double field, double t) {
  // A field of zero or less selects the zero-field form; callers pass absolute values, so only
  // zero reaches it.
  return field <= 0.0 ? StaticKT(delta, t) : StaticKTLF(delta, field, t);
}

// Builds the error message for a user function that returned a value that is not finite.
// Subtracting the last built-in code gives the library's 1-based function number, and the message
// falls back to a generic name when no library or entry is found.
[[noreturn]] void ThrowNotFinite(const TFitFunctionOptions& o, bool oscillation, int k, int code,
                                 double t, double value) {
  const UserFunction* fn = nullptr;
  if (o.UserLibrary)
    fn = oscillation ? o.UserLibrary->Oscillation(code - kLastOscCode)
                     : o.UserLibrary->Relaxation(code - kLastRelCode);
  throw OverflowError(Format("User fit function %s (component %d) gave %g at t = %g us",
                             fn ? fn->name.c_str() : "of the library", k, value, t));
}

// Every user call goes through here, so any NaN or infinity stops the fit at the first point that
// produces it; multi_run is passed as 1 or 0 from DoMultiFit.
inline double CallUser(const TFitFunctionOptions& o, bool oscillation, int k, int code,
                       UserFitFunction fn, double t, double p1, double p2, double p3, double phi,
                       double field) {
  const double v = fn(t, p1, p2, p3, phi, field, o.DoMultiFit ? 1 : 0);
  if (!std::isfinite(v)) ThrowNotFinite(o, oscillation, k, code, t, v);
  return v;
}

// Only selected components are checked, and a code above the built-in range needs a loaded entry
// point for that column; this runs at construction, so a missing library fails before any
// evaluation.
void CheckUserFunctions(const Tfitpar& fp, const TFitFunctionOptions& o) {
  for (int k = 1; k <= ComponentColumns(o); ++k) {
    if (!fp.Sel[k]) continue;
    if ((fp.Osc[k] > kLastOscCode && !o.UserOsc[k]) || (fp.Rel[k] > kLastRelCode && !o.UserRel[k]))
      throw RangeError(
          Format("Component %d uses a user fit function, but no user fit function "
                 "library offering it is loaded",
                 k));
  }
}

// 1 / (frames x frame fraction x bunching x members) / (bin width in ns): turns a
// lifetime-corrected count per bin into a rate per histogram, frame and nanosecond.
std::array<double, kMaxGroups + 1> CountLossScales(const TFitFunctionOptions& o,
                                                   std::span<const int> groups) {
  // A zero entry means "not yet computed", so a group that appears many times in groups is scaled
  // once; index 0 is never used.
  std::array<double, kMaxGroups + 1> scale{};
  for (int g : groups) {
    if (scale[static_cast<std::size_t>(g)] != 0.0) continue;
    // Example: 1e6 frames, fraction 1, bunching 2, 4 histograms and a 0.0125 us bin (12.5 ns) give
    // 1e8, so the scale is 1e-8.
    const double denominator = static_cast<double>(o.TotalMuonFrames) * o.GroupFrameFraction *
                               o.dataBunch * o.grpnhis[g] *
                               (static_cast<double>(o.PlotTres) * 1000.0);
    // Written as !(> 0) so that a NaN denominator is rejected as well as zero or a negative one.
    if (!(denominator > 0.0) || !std::isfinite(denominator))
      throw RangeError(
          Format("Count-loss modelling needs the run's frame count, frame fraction, "
                 "bunching, bin width and the members of group %d (all positive)",
                 g));
    scale[static_cast<std::size_t>(g)] = 1.0 / denominator;
  }
  return scale;
}

struct CountLossCoefficients {
  // Dead-time and polynomial count-loss coefficients, taken from the parameters in the array model
  // and taken relative to a base in PointModel.
  double DT, C2, C3, C4;
};

// The observable of the fit mode from A(t) (percent), or from A(t + s) and A(t - s) with
// double pulses, followed by count loss.
// E is SafeExp(t / muon lifetime), the lifetime factor of the background.
double Observable(const TFitFunctionOptions& o, Fitgrp mode, std::span<const double> P, double t,
                  double E, int g, double A, double Ap, double Am) {
  // G is the group's amplitude scale, used only in the all-groups mode. s = sqrt|alpha| multiplies
  // the forward normalisation and divides the backward one, so alpha = 1 leaves both unchanged.
  const double G = mode == fgAll ? P[static_cast<std::size_t>(pidx::GrpAmpl(g))] : 1.0;
  const double s = std::sqrt(std::fabs(P[pidx::Alpha]));
  // The forward histogram is recognised only by its group number matching GroupFGnum.
  const bool forward = g == o.GroupFGnum;
  if (!o.DoublePulseChecked) {
    // A arrives in percent; a is the fraction used in the count formulas.
    const double a = A / 100.0;
    switch (mode) {
      case fgFBAsym:
        // The forward-backward asymmetry mode fits A(t) directly, with no normalisation or
        // background.
        return A;
      case fgAll:
        return (a * G + 1.0) * P[static_cast<std::size_t>(pidx::GrpN0(g))] +
               E * P[static_cast<std::size_t>(pidx::GrpBG(g))];
      case fgFB:
        return forward ? (1.0 + a) * P[pidx::N0] * s + E * P[pidx::BGF]
                       : (1.0 - a) * P[pidx::N0] / s + E * P[pidx::BGB];
      case fgSelected:
      case fgForward:
        return (1.0 + a) * P[pidx::N0] + E * P[pidx::BG];
      case fgBackward:
        return (1.0 - a) * P[pidx::N0] + E * P[pidx::BG];
    }
    // Reached only for a mode that none of the cases handles.
    return 0.0;
  }
  // With double pulses, ap is A(t + s) and am is A(t - s), both turned from percent into
  // fractions.
  const double ap = Ap / 100.0, am = Am / 100.0;
  const double second = t > o.dpsep2 ? 1.0 : 0.0;  // the second pulse has not arrived before
  // F and B add the first pulse's counts weighted by dblp_c1 and, once it has arrived, the second
  // pulse's counts weighted by dblp_c2.
  const double F = (ap * G + 1.0) * o.dblp_c1 + second * (am * G + 1.0) * o.dblp_c2;
  const double B = (1.0 - ap) * o.dblp_c1 + second * (1.0 - am) * o.dblp_c2;
  switch (mode) {
    case fgFBAsym:
      // Guards against a zero or negative sum; for example F = 1.2 and B = 0.8 give 100 * 0.4 /
      // 2.0 = 20 percent.
      return F + B <= 0.0 ? 0.0 : 100.0 * (F - B) / (F + B);
    case fgAll:
      return 0.5 * F * P[static_cast<std::size_t>(pidx::GrpN0(g))] +
             E * P[static_cast<std::size_t>(pidx::GrpBG(g))];
    case fgFB:
      return forward ? 0.5 * F * P[pidx::N0] * s + E * P[pidx::BGF]
                     : 0.5 * B * P[pidx::N0] / s + E * P[pidx::BGB];
    case fgSelected:
    case fgForward:
      return 0.5 * F * P[pidx::N0] + E * P[pidx::BG];
    case fgBackward:
      return 0.5 * B * P[pidx::N0] + E * P[pidx::BG];
  }
  return 0.0;
}

double CountLoss(const TFitFunctionOptions& o, const CountLossCoefficients& c, double y, double t,
                 double scale) {
  // Multiplying by exp(-t * decay rate) undoes the lifetime growth of the corrected count, and the
  // group scale turns it into a rate per histogram, frame and nanosecond.
  const double r = y * SafeExp(-t * kMuonDecayRate) * scale;
  // The simple variant is a first-order dead-time loss, y (1 - DT r).
  if (o.SimpleButtonChecked) return y * (1.0 - c.DT * r);
  if (o.PolynomialButtonChecked)
    return y * (1.0 - (c.DT * r + 1000.0 * c.C2 * r * r + 1e6 * c.C3 * r * r * r +
                       1e9 * c.C4 * r * r * r * r));
  return y;  // the linear and power-law variants are not modelled
}

// The static Kubo-Toyabe in a field at every time: the field integral is carried along
// each ascending run of times, and a run that repeats the previous one (the next group's
// points) is copied.
void StaticKTLFRuns(double delta, double field, std::span<const double> t, std::span<double> out) {
  // A run is a maximal non-decreasing stretch of times. For t = 0.1, 0.2, 0.3, 0.1, 0.2, 0.3 there
  // are two runs of 3, and the second is copied from the first because its bytes match exactly.
  // Only the run just before is compared.
  std::size_t start = 0, prevStart = 0, prevLength = 0;
  while (start < t.size()) {
    std::size_t end = start + 1;
    while (end < t.size() && t[end] >= t[end - 1]) ++end;
    const std::size_t length = end - start;
    if (length == prevLength &&
        std::memcmp(&t[start], &t[prevStart], length * sizeof(double)) == 0) {
      std::copy_n(out.begin() + static_cast<long>(prevStart), length,
                  out.begin() + static_cast<long>(start));
    } else {
      const std::vector<double> v = StaticKTLFGrid(delta, field, t.subspan(start, length));
      std::copy(v.begin(), v.end(), out.begin() + static_cast<long>(start));
    }
    prevStart = start;
    prevLength = length;
    start = end;
  }
}

// A positive hopping rate uses the dynamic table; otherwise a zero field uses the zero-field
// static form point by point, and a positive field uses the longitudinal-field form run by run.
void KuboToyabeInto(double delta, double field, double nu, double tmax, double step,
                    std::span<const double> t, std::span<double> out) {
  if (nu > 0.0) {
    const std::vector<double> v = DynamicKTArray(delta, field, nu, tmax, step, t);
    std::copy(v.begin(), v.end(), out.begin());
  } else if (field <= 0.0) {
    for (std::size_t i = 0; i < t.size(); ++i) out[i] = StaticKT(delta, t[i]);
  } else {
    StaticKTLFRuns(delta, field, t, out);
  }
}

}  // namespace

// ---- TAsymFitFunction ------------------------------------------------------------------

struct TAsymFitFunction::Shared {
  // Everything fixed at construction and read, never written, by the model and every copy made by
  // Clone.
  TFitFunctionOptions options;
  Tfitpar record;
  // x holds the fit times; x2 holds each point's second coordinate (the group number in count
  // modes, the field in a multi-run fit), zero-padded to the length of x.
  WorkArray x, x2;
  WorkVector<int> group;  // group of each point (count modes)
  WorkArray field;        // field of each point handed to field-dependent functions
  TmultifitX2 multi;
  std::array<PointRange, kMaxGroups + 1> groupRange{};  // points of each group
  // True when each group's points form one unbroken block; AffectedPoints narrows a range only
  // then.
  bool groupsContiguous = true;
  // Per-group rate scale from CountLossScales, filled only when count loss is modelled.
  std::array<double, kMaxGroups + 1> countLossScale{};
  bool countLoss = false;
  double tmax = 0.0;  // end of the Kubo-Toyabe tables
  // Pool shared by all copies, so a buffer freed by any copy can be taken by any other.
  std::shared_ptr<BufferPool> buffers;
};

// A factor kept by a term cache is shared by the model and its copies and dropped by
// whichever lets go last, on any thread. Handing its buffer back here lets the next factor
// reuse the memory: a fit replaces every factor on every iteration, and fresh memory costs
// more to fault in and clear than the factor costs to compute.
class TAsymFitFunction::BufferPool : public std::enable_shared_from_this<BufferPool> {
public:
  // A buffer of n values (unspecified unless new) that returns here when its last holder
  // lets go, or is freed if the pool has gone by then.
  std::shared_ptr<WorkArray> Take(std::size_t n) {
    // The free list is touched only under the lock; resizing and allocating happen after the lock
    // is released.
    std::unique_ptr<WorkArray> v;
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        v = std::move(free_.back());
        free_.pop_back();
      }
    }
    // A reused buffer keeps its old contents apart from the resize, which is why the values are
    // unspecified unless new.
    if (!v) v = std::make_unique<WorkArray>();
    v->resize(n);
    // The deleter holds a weak reference, so a buffer that outlives the pool is deleted instead of
    // being handed back to a destroyed pool.
    return {v.release(), [home = weak_from_this()](WorkArray* p) {
              if (const std::shared_ptr<BufferPool> pool = home.lock()) pool->Give(p);
              else delete p;
            }};
  }

private:
  // Takes ownership before locking, so the buffer is deleted rather than leaked if push_back
  // throws.
  void Give(WorkArray* p) {
    std::unique_ptr<WorkArray> v(p);
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(v));
  }
  std::mutex mutex_;
  std::vector<std::unique_ptr<WorkArray>> free_;
};

TAsymFitFunction::TAsymFitFunction(const TFitFunctionOptions& options, const Tfitpar& record,
                                   std::span<const double> x, std::span<const double> x2,
                                   std::span<const double> u) {
  // The Shared block is built in full here and only then published to shared_, after which it is
  // never changed.
  auto sh = std::make_shared<Shared>();
  sh->buffers = std::make_shared<BufferPool>();
  sh->options = options;
  sh->record = record;
  const std::size_t n = x.size();
  sh->x.assign(x.begin(), x.end());
  sh->x2.assign(n, 0.0);
  // A shorter x2 leaves the remaining points at 0, and a longer one is cut to the number of times.
  std::copy_n(x2.begin(), std::min(n, x2.size()), sh->x2.begin());
  // The Kubo-Toyabe tables must reach the latest time any evaluation can ask for, including the
  // +dpsep2 shift used for double pulses.
  sh->tmax = record.TimeTo + options.dpsep2;
  CheckUserFunctions(record, options);

  const Fitgrp mode = record.grp;
  sh->group.assign(n, 0);
  // In count modes x2 carries the group number, rounded to the nearest integer before checking.
  if (IsCountFit(mode)) {
    const int last = LastGroupOf(mode);
    std::array<std::size_t, kMaxGroups + 1> count{};
    for (std::size_t i = 0; i < n; ++i) {
      const double g = std::nearbyint(sh->x2[i]);
      // Also rejects NaN, since every comparison with NaN is false.
      if (!(g >= 1.0 && g <= last))
        throw RangeError(
            mode == fgAll && g > kMaxFitGroups
                ? Format("An all-groups fit takes at most %d groups; point %zu belongs "
                         "to group %g",
                         kMaxFitGroups, i + 1, g)
                : Format("Point %zu belongs to group %g, outside 1..%d", i + 1, g, last));
      const int gi = static_cast<int>(g);
      sh->group[i] = gi;
      PointRange& r = sh->groupRange[static_cast<std::size_t>(gi)];
      // The first point of a group sets first; count then spans from there to the group's latest
      // point.
      if (count[static_cast<std::size_t>(gi)]++ == 0) r.first = i;
      r.count = i + 1 - r.first;
    }
    // A group is contiguous when its point count equals that span. For example, group 1 at points
    // 0, 1 and 5 has count 3 but span 6, which clears groupsContiguous.
    for (int g = 1; g <= kMaxGroups; ++g)
      if (count[static_cast<std::size_t>(g)] != sh->groupRange[static_cast<std::size_t>(g)].count)
        sh->groupsContiguous = false;
    sh->countLoss = options.CountLossModChecked;
    // The scales come from the full group list once, so Evaluate only indexes them.
    if (sh->countLoss) sh->countLossScale = CountLossScales(options, sh->group);
  }

  // In a multi-run fit each point's field is its x2; otherwise every point gets the run's field.
  if (options.DoMultiFit) sh->field = sh->x2;
  else sh->field.assign(n, options.RunField);
  // Splits the points into chunks of consecutive equal x2. For example, x2 = 10, 10, 20, 20, 20
  // gives B = 10, 20 and chunks {0, 2} and {2, 3}; a value that comes back later starts a new
  // chunk.
  if (LFSequence(options)) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i == 0 || sh->x2[i] != sh->x2[i - 1]) {
        sh->multi.B.push_back(sh->x2[i]);
        sh->multi.chunks.push_back({i, 0});
      }
      ++sh->multi.chunks.back().count;
    }
  }
  // Must come before SetParameters, which reads shared_ to size the result.
  shared_ = std::move(sh);
  SetParameters(u);
}

std::unique_ptr<ArrayFitFunction> TAsymFitFunction::Clone() const {
  // The copy keeps the same Shared block and pool and carries its own parameters, result, scratch
  // and caches.
  return std::make_unique<TAsymFitFunction>(*this);
}

const TmultifitX2& TAsymFitFunction::MultiInfo() const { return shared_->multi; }

void TAsymFitFunction::SetParameters(std::span<const double> parameters) {
  // Always kParamCount + 1 entries in the 1-based layout: a short input leaves the rest at 0, and
  // a long one is cut.
  params_.assign(kParamCount + 1, 0.0);
  std::copy_n(parameters.begin(), std::min(parameters.size(), params_.size()), params_.begin());
  // resize keeps existing results, so a range evaluation afterwards leaves the other points as
  // they were.
  result_.resize(shared_->x.size(), 0.0);
}

void TAsymFitFunction::AdjustParameter(int index, double value) {
  // Index 0 is accepted here even though the layout leaves it unused.
  if (index < 0 || index > kParamCount) ThrowIndexError(index, 0, kParamCount);
  params_[static_cast<std::size_t>(index)] = value;
}

void TAsymFitFunction::ArrayMusrFunc() { Evaluate({0, result_.size()}); }

void TAsymFitFunction::ArrayMusrFuncRange(PointRange range) {
  // Clamps the range to the array. With 100 points, first 120 and count 10 become 100 and 0; first
  // 90 and count 20 become 90 and 10.
  range.first = std::min(range.first, result_.size());
  range.count = std::min(range.count, result_.size() - range.first);
  Evaluate(range);
}

PointRange TAsymFitFunction::AffectedPoints(int index) const {
  const Shared& sh = *shared_;
  const PointRange all{0, result_.size()};
  if (!sh.groupsContiguous) return all;
  const Fitgrp mode = sh.record.grp;
  if (mode == fgAll && index >= pidx::FirstGroupParam && index <= pidx::LastGroupParam)
    return sh.groupRange[static_cast<std::size_t>((index - 43) / 4)];
  // BGF touches only the forward group's points. BGB touches the rest, which is one block only
  // when the forward block sits at either end; otherwise every point is returned.
  if (mode == fgFB && (index == pidx::BGF || index == pidx::BGB)) {
    const PointRange fwd =
        sh.groupRange.at(std::min<std::size_t>(sh.options.GroupFGnum, kMaxGroups));
    if (index == pidx::BGF) return fwd;
    if (fwd.count == 0) return all;
    // For example, 200 points with the forward group at 0..99 give {100, 100} for BGB.
    if (fwd.first == 0) return {fwd.count, all.count - fwd.count};
    if (fwd.first + fwd.count == all.count) return {0, fwd.first};
  }
  return all;
}

std::vector<double> TAsymFitFunction::Asymmetry(std::span<const double> times,
                                                std::size_t first) const {
  // Written as size > N - first so that first + size cannot overflow.
  if (first > N() || times.size() > N() - first)
    throw RangeError(
        Format("Asymmetry asked for points %zu..%zu of %zu", first + 1, first + times.size(), N()));
  std::vector<double> out(times.size());
  // cacheSlot -1 bypasses the term caches. The cast is needed because the evaluation writes the
  // scratch arrays of this object.
  const_cast<TAsymFitFunction*>(this)->AsymmetryInto(times, first, out, -1, 0.0);
  return out;
}

void TAsymFitFunction::Evaluate(PointRange range) {
  const Shared& sh = *shared_;
  const TFitFunctionOptions& o = sh.options;
  const Fitgrp mode = sh.record.grp;
  const std::span<const double> P(params_);
  const std::size_t m = range.count;
  const double offset = P[pidx::TzOffset] / 1000.0;  // ns to us
  Scratch& w = scratch_;
  w.a.resize(m);
  // The shifted times come from Times, which keeps one array per offset, so repeated evaluations
  // at the same offset do not rebuild it.
  const std::span<const double> t(Times(offset).data() + range.first, m);
  WorkArray& a = w.a;
  WorkArray& am = w.am;
  double* out = result_.data() + range.first;
  // Only the plain forward-backward asymmetry can be written straight into the result.
  const bool asymmetryOnly = mode == fgFBAsym && !o.DoublePulseChecked;
  if (asymmetryOnly) {  // the observable is A(t) itself
    AsymmetryInto(t, range.first, {out, m}, 0, offset);
  } else if (o.DoublePulseChecked) {
    w.shifted.resize(m);
    am.resize(m);
    for (std::size_t i = 0; i < m; ++i) w.shifted[i] = t[i] + o.dpsep2;
    AsymmetryInto(w.shifted, range.first, a, 0, offset);
    for (std::size_t i = 0; i < m; ++i) w.shifted[i] = t[i] - o.dpsep2;
    AsymmetryInto(w.shifted, range.first, am, 1, offset);
  } else {
    AsymmetryInto(t, range.first, a, 0, offset);
  }
  const int* group = sh.group.data() + range.first;
  if (!asymmetryOnly) {
    WorkArray& E = w.decay;
    E.resize(m);
    // E = exp(t * decay rate), the lifetime factor that the background terms are multiplied by,
    // computed in one pass.
    for (std::size_t i = 0; i < m; ++i) E[i] = t[i] * kMuonDecayRate;
    SafeExpInPlace(E);
    if (o.DoublePulseChecked) {
      for (std::size_t i = 0; i < m; ++i)
        out[i] = Observable(o, mode, P, t[i], E[i], group[i], 0.0, a[i], am[i]);
    } else {
      for (std::size_t i = 0; i < m; ++i)
        out[i] = Observable(o, mode, P, t[i], E[i], group[i], a[i], 0.0, 0.0);
    }
  }
  // countLoss is set only for count modes, where group[i] is a valid group.
  if (sh.countLoss) {
    const CountLossCoefficients c{P[pidx::DT0], P[pidx::C2], P[pidx::C3], P[pidx::C4]};
    for (std::size_t i = 0; i < m; ++i)
      out[i] = CountLoss(o, c, out[i], t[i], sh.countLossScale[static_cast<std::size_t>(group[i])]);
  }
}

std::span<const double> TAsymFitFunction::Times(double offset) {
  // Checks this copy's own times first and then those borrowed from the base, with the offset
  // compared exactly.
  for (const std::shared_ptr<const TimesEntry>& e : {times_, sharedTimes_})
    if (e && e->offset == offset) return e->t;
  auto e = std::make_shared<TimesEntry>();
  e->offset = offset;
  e->t.resize(shared_->x.size());
  for (std::size_t i = 0; i < e->t.size(); ++i) e->t[i] = shared_->x[i] + offset;
  // A new offset replaces only this copy's own entry; holders of the old array keep theirs.
  times_ = e;
  return e->t;
}

void TAsymFitFunction::ShareEvaluation(const ArrayFitFunction& base) {
  const auto* model = dynamic_cast<const TAsymFitFunction*>(&base);
  // Only a different copy built on the same Shared block can lend its results.
  if (model == nullptr || model == this || model->shared_ != shared_) return;
  // Only the factors either side holds: most of the cache is empty in most fits.
  auto holds = [](const TermCacheWays& w) { return w.way[0].values || w.way[1].values; };
  for (std::size_t i = 0; i < termCache_.size(); ++i)
    if (holds(termCache_[i]) || holds(model->termCache_[i])) termCache_[i] = model->termCache_[i];
  for (std::size_t i = 0; i < ktCache_.size(); ++i)
    if (ktCache_[i].valid || model->ktCache_[i].valid) ktCache_[i] = model->ktCache_[i];
  // Any table from ShareEvaluations was built for earlier parameters and is dropped.
  borrowed_.reset();
  sharedTimes_ = model->times_;
}

void TAsymFitFunction::ShareEvaluations(std::span<ArrayFitFunction* const> copies) {
  std::vector<TAsymFitFunction*> models;
  for (ArrayFitFunction* c : copies) {
    auto* model = dynamic_cast<TAsymFitFunction*>(c);
    if (model != nullptr && model->shared_ == shared_) models.push_back(model);
  }
  // One table per cache index, holding each distinct buffer once, identified by pointer, across
  // all matching copies.
  auto table = std::make_shared<BorrowedTerms>();
  for (const TAsymFitFunction* model : models)
    for (std::size_t i = 0; i < table->size(); ++i)
      for (const TermCacheEntry& e : model->termCache_[i].way) {
        std::vector<TermCacheEntry>& kept = (*table)[i];
        // Every copy holds the base values: keep each set once.
        const bool known = std::any_of(kept.begin(), kept.end(), [&](const TermCacheEntry& k) {
          return k.values == e.values;
        });
        if (e.values && !known) kept.push_back(e);
      }
  // Every copy gets the same table, which it keeps until its next ShareEvaluation.
  for (TAsymFitFunction* model : models) model->borrowed_ = table;
}

std::array<double, 4> TAsymFitFunction::TermParams(int term, bool& usesGroupPhases) const {
  const Shared& sh = *shared_;
  const std::span<const double> P(params_);
  usesGroupPhases = false;
  // Term 0 is the baseline, an odd term is the oscillation of component (term + 1) / 2 and an even
  // term is the relaxation of component term / 2; for example terms 3 and 4 belong to component 2.
  if (term == 0) return {P[pidx::BslnLambda], P[pidx::BslnBeta], 0, 0};
  const int k = (term + 1) / 2;
  auto at = [&](int index) { return P[static_cast<std::size_t>(index)]; };
  const bool groupPhases = sh.record.grp == fgAll && !sh.options.RotatingReferenceFrameOn;
  if (term % 2 == 1) {
    usesGroupPhases = groupPhases;
    return {at(pidx::OscP(k, 1)), at(pidx::OscP(k, 2)), at(pidx::OscP(k, 3)), 0};
  }
  const int rel = sh.record.Rel[k];
  // Among relaxations only user functions receive the phase, so only they take the group phases
  // into their cache key.
  usesGroupPhases = groupPhases && rel > kLastRelCode;
  // The stretched relaxation normalised to the precession frequency also reads the frequency.
  const double frequency = rel == 8 ? at(pidx::OscP(k, 1)) : 0.0;
  return {at(pidx::RelP(k, 1)), at(pidx::RelP(k, 2)), at(pidx::RelP(k, 3)), frequency};
}

std::span<const double> TAsymFitFunction::Term(int term, std::span<const double> t,
                                               std::size_t first, int cacheSlot, double offset,
                                               WorkArray& work) {
  const std::size_t m = t.size();
  const std::size_t n = shared_->x.size();
  TermCacheEntry* entry = nullptr;
  std::array<double, 4> params{};
  std::span<const double> phases;
  if (cacheSlot >= 0) {
    // Each cache slot has kTermCount term entries, each with two ways.
    TermCacheWays& ways = termCache_[static_cast<std::size_t>(cacheSlot * kTermCount + term)];
    bool usesGroupPhases = false;
    params = TermParams(term, usesGroupPhases);
    if (usesGroupPhases) phases = scratch_.groupPhases;
    // A cached factor matches only when its parameters, time offset and group phases are all
    // equal.
    auto same = [&](const TermCacheEntry& e) {
      return e.values && e.params == params && e.offset == offset &&
             std::equal(phases.begin(), phases.end(), e.groupPhases.begin(), e.groupPhases.end());
    };
    for (int w = 0; w < 2; ++w) {
      if (same(ways.way[static_cast<std::size_t>(w)])) {
        ways.recent = w;
        // A hit on a whole-array factor serves any sub-range by slicing from first.
        return {ways.way[static_cast<std::size_t>(w)].values->data() + first, m};
      }
    }
    if (borrowed_)
      for (const TermCacheEntry& e :
           (*borrowed_)[static_cast<std::size_t>(cacheSlot * kTermCount + term)])
        if (same(e)) return {e.values->data() + first, m};
    // A new set of values replaces the one used less recently.
    ways.recent = 1 - ways.recent;
    entry = &ways.way[static_cast<std::size_t>(ways.recent)];
  }
  // Keep whole-array factors; a factor of a sub-range is computed into the work array.
  const bool keep = entry != nullptr && first == 0 && m == n;
  std::shared_ptr<WorkArray> kept;
  std::span<double> values;
  if (keep) {
    // The entry holds nothing until the factor is complete; values shared with other
    // copies stay untouched.
    kept = std::move(entry->values);
    // A buffer still held by another copy or by a borrowed table is left alone and a pool buffer
    // is taken instead.
    if (!kept || kept.use_count() > 1) kept = shared_->buffers->Take(m);
    kept->resize(m);
    values = *kept;
  } else {
    work.resize(m);
    values = std::span(work.data(), m);
  }
  if (term == 0) BaselineTerm(t, values);
  else if (term % 2 == 1) OscillationTerm((term + 1) / 2, t, first, values, cacheSlot, offset);
  else RelaxationTerm(term / 2, t, first, values);
  // The key is written only after the values are complete, so a throw part-way leaves the entry
  // empty.
  if (keep) {
    entry->params = params;
    entry->offset = offset;
    entry->groupPhases.assign(phases.begin(), phases.end());
    entry->values = std::move(kept);
  }
  return values;
}

void TAsymFitFunction::BaselineTerm(std::span<const double> t, std::span<double> out) {
  const double lambda = params_[pidx::BslnLambda], beta = params_[pidx::BslnBeta];
  // exp(-(lambda t)^beta), a block of exponents at a time.
  InBlocks(
      out, [&](double ti) { return -SafePow(ti * lambda, beta); }, t, SafeExpInPlace);
}

void TAsymFitFunction::AsymmetryInto(std::span<const double> t, std::size_t first,
                                     std::span<double> out, int cacheSlot, double offset) {
  const Shared& sh = *shared_;
  const TFitFunctionOptions& o = sh.options;
  const Tfitpar& fp = sh.record;
  const std::span<const double> P(params_);
  const std::size_t m = t.size();
  // Amplitudes come from the parameters and options before any factor is computed.
  const ResolvedAmplitudes R = ResolveAmplitudes(fp, o, P);

  // The group phases enter the oscillations in the all-groups mode.
  std::vector<double>& phases = scratch_.groupPhases;
  // Must be filled before any call to Term, whose cache key reads these phases.
  phases.clear();
  if (fp.grp == fgAll && !o.RotatingReferenceFrameOn)
    for (int g = 1; g <= kMaxFitGroups; ++g)
      phases.push_back(P[static_cast<std::size_t>(pidx::GrpPhas(g))]);

  // Baseline, then the constant relaxing asymmetry when no component is selected.
  const std::span<const double> baseline = Term(0, t, first, cacheSlot, offset, scratch_.baseline);
  // With no component selected, A(t) is the baseline amplitude times its factor plus the constant
  // relaxing asymmetry.
  if (R.ncomp == 0) {
    for (std::size_t i = 0; i < m; ++i) out[i] = R.baseline * baseline[i];
    for (std::size_t i = 0; i < m; ++i) out[i] += R.arel;
    return;
  }
  // Every factor first (a factor computed afresh goes to its own work array), then one pass
  // that adds the components up.
  std::array<kernels::ComponentFactors, kMaxComponents> comps;
  std::size_t count = 0;
  for (int k = 1; k <= ComponentColumns(o); ++k) {
    if (!fp.Sel[k]) continue;
    const auto slot = static_cast<std::size_t>(k - 1);
    kernels::ComponentFactors& c = comps[count++];
    c.amp = R.amp[k];
    // Each component writes into its own work arrays, so no factor overwrites another before the
    // final sum.
    c.osc = Term(2 * k - 1, t, first, cacheSlot, offset, scratch_.osc[slot]).data();
    // Relaxation code 0 gives no factor, and the sum then uses the oscillation alone.
    c.rel = fp.Rel[k] == 0 ? nullptr
                           : Term(2 * k, t, first, cacheSlot, offset, scratch_.relax[slot]).data();
  }
  kernels::SumComponents(R.baseline, baseline.data(), {comps.data(), count}, out.data(), m);
}

// Returns true when every point takes its own group's phase (all-groups mode without the rotating
// frame), filling scratch_.phi; otherwise phi0 holds the common phase, minus the rotating phase or
// 0.
bool TAsymFitFunction::PointPhases(std::size_t first, std::size_t count, double& phi0) {
  const Shared& sh = *shared_;
  const TFitFunctionOptions& o = sh.options;
  phi0 = o.RotatingReferenceFrameOn ? -o.RotatingPhase : 0.0;
  if (sh.record.grp != fgAll || o.RotatingReferenceFrameOn) return false;
  WorkArray& phi = scratch_.phi;
  phi.resize(count);
  for (std::size_t i = 0; i < count; ++i)
    phi[i] = params_[static_cast<std::size_t>(pidx::GrpPhas(sh.group[first + i]))];
  return true;
}

void TAsymFitFunction::OscillationTerm(int k, std::span<const double> t, std::size_t first,
                                       std::span<double> comp, int cacheSlot, double offset) {
  const Shared& sh = *shared_;
  const TFitFunctionOptions& o = sh.options;
  const std::span<const double> P(params_);
  const std::size_t m = t.size();
  double phi0 = 0.0;
  const bool groupPhases = PointPhases(first, m, phi0);
  const WorkArray& phi = scratch_.phi;
  const double* field = sh.field.data() + first;

  const double a = P[static_cast<std::size_t>(pidx::OscP(k, 1))];
  const double b = P[static_cast<std::size_t>(pidx::OscP(k, 2))];
  const double c = P[static_cast<std::size_t>(pidx::OscP(k, 3))];
  const int osc = sh.record.Osc[k];
  switch (osc) {
    case 0:
      // Code 0 is a non-oscillating factor of 1.
      std::fill_n(comp.begin(), m, 1.0);
      break;
    case 1:
    case 2:
    case 5: {
      // cos(2 pi (f t + (phase + phi)/360))
      const double w = kTwoPi * PrecessionFrequency(osc, a, c, o.RotatingFrequency);
      // With group phases the arguments differ per point, so all are written before one cosine
      // pass; otherwise a common start phase lets the cosine go a block at a time.
      if (groupPhases) {
        for (std::size_t i = 0; i < m; ++i) comp[i] = w * t[i] + (b + phi[i]) * kDegree;
        CosInPlace(comp);
      } else {
        const double start = (b + phi0) * kDegree;
        InBlocks(
            comp, [&](double ti) { return w * ti + start; }, t, CosInPlace);
      }
      break;
    }
    case 3:
      KuboToyabeComponent(k, t, first, comp, cacheSlot, offset);
      break;
    case 4:
      // In a field sequence each point's own field replaces parameter b.
      for (std::size_t i = 0; i < m; ++i)
        comp[i] =
            KerenLF(std::fabs(a), LFSequence(o) ? field[i] : std::fabs(b), std::fabs(c), t[i]);
      break;
    default:
      // Codes above the built-in range call the library with the component's three parameters, its
      // phase and its field.
      for (std::size_t i = 0; i < m; ++i)
        comp[i] = CallUser(o, true, k, osc, o.UserOsc[k], t[i], a, b, c,
                           groupPhases ? phi[i] : phi0, field[i]);
      break;
  }
}

void TAsymFitFunction::RelaxationTerm(int k, std::span<const double> t, std::size_t first,
                                      std::span<double> x) {
  const Shared& sh = *shared_;
  const TFitFunctionOptions& o = sh.options;
  const std::span<const double> P(params_);
  const std::size_t m = t.size();
  // a, the oscillation's first parameter, is read as the frequency by relaxation code 8.
  const double a = P[static_cast<std::size_t>(pidx::OscP(k, 1))];
  const double r = P[static_cast<std::size_t>(pidx::RelP(k, 1))];
  const double s = P[static_cast<std::size_t>(pidx::RelP(k, 2))];
  const double u = P[static_cast<std::size_t>(pidx::RelP(k, 3))];
  const int rel = sh.record.Rel[k];
  // The exponential relaxations: the exponents of a block of points, then their exponentials.
  switch (rel) {
    case 1: {
      const double rate = std::fabs(r);
      InBlocks(
          x, [&](double ti) { return -rate * ti; }, t, SafeExpInPlace);
      return;
    }
    case 2:
      InBlocks(
          x, [&](double ti) { return -(r * ti) * (r * ti); }, t, SafeExpInPlace);
      return;
    case 3:
      InBlocks(
          x, [&](double ti) { return -(r * ti) * (r * ti) / 2.0; }, t, SafeExpInPlace);
      return;
    case 6:
      InBlocks(
          x, [&](double ti) { return -r * ti * ti; }, t, SafeExpInPlace);
      return;
    default:
      if (rel <= kLastRelCode) {
        // Code 8 normalises to the frequency only when the oscillation is a plain frequency (code
        // 1).
        const bool precessing = sh.record.Osc[k] == 1;
        for (std::size_t i = 0; i < m; ++i) x[i] = Relaxation(rel, t[i], r, s, a, precessing);
      } else {
        double phi0 = 0.0;
        const bool groupPhases = PointPhases(first, m, phi0);
        const WorkArray& phi = scratch_.phi;
        const double* field = sh.field.data() + first;
        for (std::size_t i = 0; i < m; ++i)
          x[i] = CallUser(o, false, k, rel, o.UserRel[k], t[i], r, s, u,
                          groupPhases ? phi[i] : phi0, field[i]);
      }
      return;
  }
}

void TAsymFitFunction::KuboToyabeComponent(int k, std::span<const double> t, std::size_t first,
                                           std::span<double> out, int cacheSlot, double offset) {
  const Shared& sh = *shared_;
  const std::span<const double> P(params_);
  // Absolute values keep the width, field and hopping rate non-negative whatever sign the fit
  // gives them.
  const double delta = std::fabs(P[static_cast<std::size_t>(pidx::OscP(k, 1))]);
  const double field = std::fabs(P[static_cast<std::size_t>(pidx::OscP(k, 2))]);
  const double nu = std::fabs(P[static_cast<std::size_t>(pidx::OscP(k, 3))]);
  // The table step follows the parameters of this evaluation.
  const double step = DynamicKTStep(nu, delta, sh.tmax);

  KTCacheEntry* entry = nullptr;
  if (cacheSlot >= 0) {
    // A separate cache per slot and component, keyed on all three values, the table step and the
    // time offset.
    entry = &ktCache_[static_cast<std::size_t>(cacheSlot * kMaxComponents + k - 1)];
    const bool same = entry->valid && entry->delta == delta && entry->field == field &&
                      entry->nu == nu && entry->step == step && entry->offset == offset;
    if (same) {
      std::copy_n(entry->values->begin() + static_cast<long>(first), t.size(), out.begin());
      return;
    }
  }

  if (LFSequence(sh.options)) {
    // Chunk by chunk with each chunk's field.
    const std::size_t end = first + t.size();
    for (std::size_t j = 0; j < sh.multi.chunks.size(); ++j) {
      const PointRange c = sh.multi.chunks[j];
      // Each chunk is cut to the requested range; for example, range 150..249 and chunk {100, 100}
      // give points 150..199.
      const std::size_t lo = std::max(c.first, first), hi = std::min(c.first + c.count, end);
      if (lo >= hi) continue;
      KuboToyabeInto(delta, sh.multi.B[j], nu, sh.tmax, step, t.subspan(lo - first, hi - lo),
                     out.subspan(lo - first, hi - lo));
    }
  } else {
    KuboToyabeInto(delta, field, nu, sh.tmax, step, t, out);
  }

  // Keep a whole-array result for the next evaluations with the same parameters.
  if (entry && first == 0 && t.size() == sh.x.size()) {
    entry->valid = true;
    entry->delta = delta;
    entry->field = field;
    entry->nu = nu;
    entry->step = step;
    entry->offset = offset;
    entry->values = std::make_shared<const std::vector<double>>(out.begin(), out.end());
  }
}

// ---- PointModel ------------------------------------------------------------------------

PointModel::PointModel(const Tfitpar& record, const TFitFunctionOptions& options,
                       CountLossBase base)
    : record_(record), options_(options), base_(base) {
  // Same check as the array model, so an unusable component fails at construction.
  CheckUserFunctions(record_, options_);
}

double PointModel::Asymmetry(std::span<const double> P, double t, double x2) {
  const TFitFunctionOptions& o = options_;
  const Tfitpar& fp = record_;
  const ResolvedAmplitudes R = ResolveAmplitudes(fp, o, P);
  // The same baseline, component and relaxation formulas as the array model, evaluated at one
  // time.
  double A = R.baseline * SafeExp(-SafePow(t * P[pidx::BslnLambda], P[pidx::BslnBeta]));
  if (R.ncomp == 0) return A + R.arel;
  double phi = o.RotatingReferenceFrameOn ? -o.RotatingPhase : 0.0;
  // In the all-groups mode the phase comes from the group in x2, rounded to the nearest integer.
  if (fp.grp == fgAll && !o.RotatingReferenceFrameOn)
    phi = P[static_cast<std::size_t>(pidx::GrpPhas(static_cast<int>(std::nearbyint(x2))))];
  const double field = o.DoMultiFit ? x2 : o.RunField;
  for (int k = 1; k <= ComponentColumns(o); ++k) {
    if (!fp.Sel[k]) continue;
    const double a = P[static_cast<std::size_t>(pidx::OscP(k, 1))];
    const double b = P[static_cast<std::size_t>(pidx::OscP(k, 2))];
    const double c = P[static_cast<std::size_t>(pidx::OscP(k, 3))];
    const int osc = fp.Osc[k];
    double v = 1.0;
    switch (osc) {
      case 0:
        break;
      case 1:
      case 2:
      case 5:
        v = Precession(PrecessionFrequency(osc, a, c, o.RotatingFrequency), b + phi, t);
        break;
      case 3: {
        const double delta = std::fabs(a), nu = std::fabs(c);
        const double B = LFSequence(o) ? x2 : std::fabs(b);
        // Same table end as the array model, so both cover the same times.
        const double tmax = fp.TimeTo + o.dpsep2;
        // kt_ keeps dynamic Kubo-Toyabe state per component number k.
        v = nu > 0.0 ? kt_.DynamicKTPoint(delta, B, t, nu, tmax, DynamicKTStep(nu, delta, tmax), k)
                     : StaticKTAt(delta, B, t);
        break;
      }
      case 4:
        v = KerenLF(std::fabs(a), LFSequence(o) ? x2 : std::fabs(b), std::fabs(c), t);
        break;
      default:
        v = CallUser(o, true, k, osc, o.UserOsc[k], t, a, b, c, phi, field);
        break;
    }
    const double r = P[static_cast<std::size_t>(pidx::RelP(k, 1))];
    const double s = P[static_cast<std::size_t>(pidx::RelP(k, 2))];
    const double u = P[static_cast<std::size_t>(pidx::RelP(k, 3))];
    const int rel = fp.Rel[k];
    // Relaxation code 0 reaches Relaxation's default case and leaves the factor at 1.
    v *= rel <= kLastRelCode ? Relaxation(rel, t, r, s, a, osc == 1)
                             : CallUser(o, false, k, rel, o.UserRel[k], t, r, s, u, phi, field);
    A += R.amp[k] * v;
  }
  return A;
}

double PointModel::Value(std::span<const double> P, double t, double x2) {
  const TFitFunctionOptions& o = options_;
  const Fitgrp mode = record_.grp;
  int g = 0;
  if (IsCountFit(mode)) {
    const double rounded = std::nearbyint(x2);
    // Also rejects a NaN group.
    if (!(rounded >= 1.0 && rounded <= LastGroupOf(mode)))
      throw RangeError(Format("Group %g is outside 1..%d", rounded, LastGroupOf(mode)));
    g = static_cast<int>(rounded);
  }
  // The time-zero offset, in ns, shifts t before the decay factor and every asymmetry evaluation.
  t += P[pidx::TzOffset] / 1000.0;
  const double E = SafeExp(t * kMuonDecayRate);
  double y;
  // Double pulses need A at t + dpsep2 and at t - dpsep2, as in Evaluate.
  if (o.DoublePulseChecked)
    y = Observable(o, mode, P, t, E, g, 0.0, Asymmetry(P, t + o.dpsep2, x2),
                   Asymmetry(P, t - o.dpsep2, x2));
  else y = Observable(o, mode, P, t, E, g, Asymmetry(P, t, x2), 0.0, 0.0);
  if (IsCountFit(mode) && o.CountLossModChecked) {
    const std::array<int, 1> groups{g};
    // The scale is recomputed for this group on every call; it throws if the run data cannot give
    // one.
    const double scale = CountLossScales(o, groups)[static_cast<std::size_t>(g)];
    // Coefficients are taken relative to base_, so parameters equal to the base give no count
    // loss.
    const CountLossCoefficients c{P[pidx::DT0] - base_.DT, P[pidx::C2] - base_.C2,
                                  P[pidx::C3] - base_.C3, P[pidx::C4] - base_.C4};
    y = CountLoss(o, c, y, t, scale);
  }
  return y;
}

}  // namespace pelta
