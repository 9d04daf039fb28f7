#include "fitting/minimiser.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "core/format.h"
#include "core/safe_math.h"
#include "core/thread_pool.h"
#include "fitting/point_kernels.h"
#include "fitting/work_memory.h"

namespace pelta {

namespace {

std::atomic<int> fitsRunning{0};

// An S above the divergence limit by less than this fraction is the rounding wobble of a
// converged fit (numerical derivatives make the last steps noisy), not divergence.
constexpr double kDivergenceMargin = 1e-4;
// A pivot of the correlation-scaled normal matrix below this makes the matrix singular:
// the parameters involved cannot be told apart by the data.
constexpr double kSingularPivot = 1e-10;
// Point evaluations per parallel loop below which the loop runs on the calling thread.
constexpr std::size_t kParallelWork = 200000;
// Sums of products of the normal equations taken in one pass (the 36 of seven parameters).
constexpr std::size_t kDotBatch = 40;

const char* const kUnrealistic = "FIT TERMINATED - PARAMETER VALUES UNREALISTIC      ";

struct Change {
  int index;
  double value;
};

PointRange Intersect(PointRange a, PointRange b) {
  const std::size_t first = std::max(a.first, b.first);
  const std::size_t end = std::min(a.first + a.count, b.first + b.count);
  return end > first ? PointRange{first, end - first} : PointRange{first, 0};
}

// Evaluates the model at the current parameters, or with one or two of them changed, over a
// range of points. Slot s is the private state of derivative column s; the values Shifted
// gives stay valid until the slot's next call.
class Evaluator {
public:
  virtual ~Evaluator() = default;
  virtual void SetBase(std::span<const double> p) = 0;
  virtual void Base(std::span<double> out) = 0;
  virtual PointRange Affected(int index) const = 0;
  virtual std::span<const double> Shifted(std::size_t slot, std::span<const Change> changes,
                                          PointRange range) = 0;
  virtual bool Parallel() const = 0;
  // Lets every slot reuse what the other slots computed so far (between the passes).
  virtual void ShareSlots() {}
};

class ArrayEvaluator : public Evaluator {
public:
  ArrayEvaluator(ArrayFitFunction& model, std::size_t slots, std::size_t points, bool sparse)
      : model_(model), points_(points), sparse_(sparse) {
    copies_.reserve(slots);
    for (std::size_t s = 0; s < slots; ++s) copies_.push_back(model.Clone());
    fresh_.assign(slots, false);
  }
  void SetBase(std::span<const double> p) override {
    base_.assign(p.begin(), p.end());
    model_.SetParameters(base_);
    std::fill(fresh_.begin(), fresh_.end(), false);
  }
  void Base(std::span<double> out) override {
    model_.ArrayMusrFunc();
    const auto r = model_.FunctionResult();
    std::copy(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(points_), out.begin());
  }
  PointRange Affected(int index) const override {
    if (!sparse_) return {0, points_};
    return Intersect(model_.AffectedPoints(index), {0, points_});
  }
  std::span<const double> Shifted(std::size_t slot, std::span<const Change> changes,
                                  PointRange range) override {
    ArrayFitFunction& f = *copies_[slot];
    if (!fresh_[slot]) {  // each slot is touched by one task at a time
      f.SetParameters(base_);
      // The base model has been evaluated at base_ (Base runs before any column).
      f.ShareEvaluation(model_);
      fresh_[slot] = true;
    }
    for (const Change& c : changes) f.AdjustParameter(c.index, c.value);
    if (sparse_) f.ArrayMusrFuncRange(range);
    else f.ArrayMusrFunc();
    for (const Change& c : changes)
      f.AdjustParameter(c.index, base_[static_cast<std::size_t>(c.index)]);
    return f.FunctionResult().subspan(range.first, range.count);
  }
  bool Parallel() const override { return true; }
  void ShareSlots() override {
    std::vector<ArrayFitFunction*> evaluated;
    for (std::size_t s = 0; s < copies_.size(); ++s)
      if (fresh_[s]) evaluated.push_back(copies_[s].get());
    model_.ShareEvaluations(evaluated);
  }

private:
  ArrayFitFunction& model_;
  std::vector<std::unique_ptr<ArrayFitFunction>> copies_;
  std::vector<char> fresh_;
  std::vector<double> base_;
  std::size_t points_;
  bool sparse_;
};

class PointEvaluator : public Evaluator {
public:
  PointEvaluator(const PointFunction& model, const FitPoints& points)
      : model_(model), points_(points) {}
  void SetBase(std::span<const double> p) override { base_.assign(p.begin(), p.end()); }
  void Base(std::span<double> out) override { Fill(base_, {0, points_.size()}, out.data()); }
  PointRange Affected(int) const override { return {0, points_.size()}; }
  std::span<const double> Shifted(std::size_t, std::span<const Change> changes,
                                  PointRange range) override {
    work_ = base_;
    for (const Change& c : changes) work_[static_cast<std::size_t>(c.index)] = c.value;
    out_.resize(range.count);
    Fill(work_, range, out_.data());
    return out_;
  }
  bool Parallel() const override { return false; }

private:
  void Fill(const std::vector<double>& p, PointRange range, double* out) const {
    for (std::size_t i = 0; i < range.count; ++i) {
      const std::size_t k = range.first + i;
      out[i] = model_(points_.x[k], points_.x2.empty() ? 0.0 : points_.x2[k], p);
    }
  }
  const PointFunction& model_;
  const FitPoints& points_;
  std::vector<double> base_, work_, out_;
};

// Stops the fit with a message; the driver restores what the message asks for.
struct FitStop {
  std::string message;
  bool restore = true;
  bool aborted = false;
};

// The derivative column of one varied parameter over the points it can change.
struct Column {
  int index = 0;      // parameter index
  double step = 0.0;  // delta_j
  PointRange range;
  WorkArray shifted;   // model at P + delta_j on range
  WorkArray slope;     // D_ij on range
  WorkArray weighted;  // D_ij w_i on range
  WorkArray toJ;       // the second-order terms of the pairs (j, k <= j) for column j
};

// The order in which the columns take their second-order terms: column k takes those of its
// own pairs first, then those of columns k+1, k+2, ..., as one thread adds them, so that a fit
// gives the same bits on any number of threads. The pool hands out columns in increasing
// order, so a column waits only for columns already started, and the earliest running one
// never waits.
class TermOrder {
public:
  void Reset(std::size_t columns) {
    next_.resize(columns);
    for (std::size_t k = 0; k < columns; ++k) next_[k] = k;
    abandoned_ = false;
  }
  // Runs `add` (which may do nothing) as column j's turn at column k; false when the pass has
  // been abandoned because another column failed.
  template <class Add>
  bool Take(std::size_t k, std::size_t j, Add&& add) {
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [&] { return next_[k] == j || abandoned_; });
    if (abandoned_) return false;
    add();
    ++next_[k];
    lock.unlock();
    turn_.notify_all();
    return true;
  }
  void Abandon() {
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
    }
    turn_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::vector<std::size_t> next_;  // per column, the column whose turn it is
  bool abandoned_ = false;
};

// Solution of the normal equations: shifts, the inverse (covariance) and, when singular,
// the varied positions that cannot be told apart.
struct NormalSolution {
  std::vector<double> shift;
  std::vector<double> inverse;  // n*n
  std::vector<int> dependent;   // empty unless singular
};

// Gauss-Jordan elimination with partial pivoting on the correlation-scaled matrix (the
// scaling changes nothing but the rounding and makes the singularity test dimensionless).
NormalSolution SolveNormal(const std::vector<double>& a, const std::vector<double>& rhs, int n) {
  NormalSolution out;
  const auto N = static_cast<std::size_t>(n);
  std::vector<double> scale(N);
  for (std::size_t j = 0; j < N; ++j) {
    const double d = a[j * N + j];
    if (!(d > 0.0)) {
      out.dependent = {static_cast<int>(j)};
      return out;
    }
    scale[j] = 1.0 / std::sqrt(d);
  }
  const std::size_t width = 2 * N + 1;
  std::vector<double> m(N * width, 0.0);
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = 0; j < N; ++j) m[i * width + j] = a[i * N + j] * scale[i] * scale[j];
    m[i * width + N + i] = 1.0;
    m[i * width + 2 * N] = rhs[i] * scale[i];
  }
  std::vector<std::size_t> pivotColumnOfRow(N);
  for (std::size_t c = 0; c < N; ++c) {
    std::size_t best = c;
    for (std::size_t r = c + 1; r < N; ++r)
      if (std::fabs(m[r * width + c]) > std::fabs(m[best * width + c])) best = r;
    if (!(std::fabs(m[best * width + c]) > kSingularPivot)) {
      // Column c is (nearly) a combination of the columns already eliminated: rows above
      // hold its coefficients.
      out.dependent.push_back(static_cast<int>(c));
      for (std::size_t r = 0; r < c; ++r)
        if (std::fabs(m[r * width + c]) > 1e-6) out.dependent.push_back(static_cast<int>(r));
      std::sort(out.dependent.begin(), out.dependent.end());
      return out;
    }
    if (best != c)
      for (std::size_t k = 0; k < width; ++k) std::swap(m[best * width + k], m[c * width + k]);
    const double inv = 1.0 / m[c * width + c];
    for (std::size_t k = 0; k < width; ++k) m[c * width + k] *= inv;
    for (std::size_t r = 0; r < N; ++r) {
      if (r == c) continue;
      const double f = m[r * width + c];
      if (f == 0.0) continue;
      for (std::size_t k = 0; k < width; ++k) m[r * width + k] -= f * m[c * width + k];
    }
  }
  out.shift.resize(N);
  out.inverse.resize(N * N);
  for (std::size_t i = 0; i < N; ++i) {
    out.shift[i] = m[i * width + 2 * N] * scale[i];
    for (std::size_t j = 0; j < N; ++j)
      out.inverse[i * N + j] = m[i * width + N + j] * scale[i] * scale[j];
  }
  return out;
}

class Minimiser {
public:
  Minimiser(Evaluator& eval, const FitPoints& points, std::span<double> p,
            std::span<const bool> varied, const FitSettings& settings, const FitCallbacks& cb,
            std::span<const std::string> names, ThreadPool& pool)
      : eval_(eval), pts_(points), p_(p), settings_(settings), cb_(cb), names_(names), pool_(pool) {
    for (std::size_t i = 1; i < p.size(); ++i)
      if (varied[i]) vidx_.push_back(static_cast<int>(i));
  }

  FitOutcome Run();

private:
  std::size_t n() const { return vidx_.size(); }
  void Log(const std::string& s) const {
    if (cb_.log) cb_.log(s);
  }
  void Message(const std::string& s) const {
    Log("");
    Log(s);
    Log("");
  }
  std::string Name(int index) const {
    if (index >= 0 && static_cast<std::size_t>(index) < names_.size() && !names_[index].empty())
      return names_[static_cast<std::size_t>(index)];
    return Format("parameter %d", index);
  }
  // Small fits run on the calling thread: waking the pool costs more than it saves.
  void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
    if (eval_.Parallel() && count * pts_.size() >= kParallelWork) pool_.ParallelFor(count, body);
    else
      for (std::size_t i = 0; i < count; ++i) body(i);
  }

  double SumOfSquares();
  double ReweightedStatistic();
  void FirstOrderColumns();
  void SecondOrderTerms(const std::vector<double>& previousShift);
  void SecondOrderColumn(std::size_t j, const std::vector<double>& previousShift);
  void NormalEquations(std::vector<double>& a, std::vector<double>& rhs);
  void GroupRows();
  double ConvRatio(std::size_t j, const std::vector<double>& shift) const;
  void CheckFinite(const double* v, PointRange r, const char* what, int index) const;
  // Stops the fit at the first value of v that is not finite, if there is one.
  void ReportNotFinite(const double* v, PointRange r, const char* what, int index) const;

  Evaluator& eval_;
  const FitPoints& pts_;
  std::span<double> p_;
  const FitSettings& settings_;
  const FitCallbacks& cb_;
  std::span<const std::string> names_;
  ThreadPool& pool_;
  std::vector<int> vidx_;
  WorkArray f0_, w_;
  WorkArray residual_;  // (y_i - f_i) w_i
  std::vector<std::unique_ptr<Column>> cols_;
  TermOrder order_;
  bool weightedCurrent_ = false;  // the columns' weighted slopes follow their slopes
  // Weights from the model (or the Poisson fit): w_ follows the model at each iteration's
  // start; otherwise it is set once from the errors.
  FitWeighting weighting_ = FitWeighting::kData;
  // A sum of products of the normal equations: entry k of row j (k = nv: right-hand side).
  struct Product {
    const double* a;
    const double* b;
    std::size_t count;
    std::size_t j, k;
  };
  std::vector<Product> products_;
};

void Minimiser::CheckFinite(const double* v, PointRange r, const char* what, int index) const {
  if (!kernels::AllFinite(v, r.count)) ReportNotFinite(v, r, what, index);
}

void Minimiser::ReportNotFinite(const double* v, PointRange r, const char* what, int index) const {
  for (std::size_t i = 0; i < r.count; ++i) {
    if (std::isfinite(v[i])) continue;
    const std::size_t k = r.first + i;
    std::string text = Format("FIT TERMINATED - MODEL VALUE IS NOT A NUMBER AT POINT %zu (x = %g)",
                              k + 1, pts_.x[k]);
    if (index > 0) text += std::string(" ") + what + " " + Name(index);
    throw FitStop{text};
  }
}

// f0 at the current parameters, the residuals and S.
double Minimiser::SumOfSquares() {
  const std::size_t N = pts_.size();
  eval_.SetBase(p_);
  eval_.Base(f0_);
  CheckFinite(f0_.data(), {0, N}, "", 0);
  if (weighting_ != FitWeighting::kData) return ReweightedStatistic();
  double s = 0.0;
  for (std::size_t i = 0; i < N; ++i) {
    const double r = (pts_.y[i] - f0_[i]) * w_[i];
    s += r * r;
  }
  if (!std::isfinite(s)) throw FitStop{"FIT TERMINATED - CHI SQUARED IS NOT A FINITE NUMBER"};
  return s;
}

// The weights 1/sqrt(s m) of the model at the current parameters, held through the step that
// follows: a Gauss-Newton step with them is a Fisher-scoring step of the Poisson likelihood,
// so the iteration ends where the likelihood is largest. Returns the statistic reported.
double Minimiser::ReweightedStatistic() {
  const std::size_t N = pts_.size();
  const double* scale = pts_.countScale.data();
  double s = 0.0;
  for (std::size_t i = 0; i < N; ++i) {
    w_[i] = 1.0 / std::sqrt(ModelVariance(f0_[i], scale[i]));
    s += PointStatistic(weighting_, pts_.y[i], f0_[i], pts_.sigma[i], scale[i]);
  }
  if (!std::isfinite(s)) throw FitStop{"FIT TERMINATED - CHI SQUARED IS NOT A FINITE NUMBER"};
  return s;
}

void Minimiser::FirstOrderColumns() {
  ParallelFor(n(), [&](std::size_t j) {
    Column& c = *cols_[j];
    c.range = eval_.Affected(c.index);
    c.shifted.resize(c.range.count);
    c.slope.resize(c.range.count);
    c.weighted.resize(c.range.count);
    const Change change{c.index, p_[static_cast<std::size_t>(c.index)] + c.step};
    const std::span<const double> v = eval_.Shifted(j, std::span(&change, 1), c.range);
    if (!kernels::ForwardColumn(v.data(), f0_.data() + c.range.first, c.step,
                                w_.data() + c.range.first, c.shifted.data(), c.slope.data(),
                                c.weighted.data(), c.range.count))
      ReportNotFinite(v.data(), c.range, "after a step of", c.index);
  });
}

// Adds the second-order term to the slopes: each pair (k <= j) is evaluated once, by the task
// of column j; pairs whose points do not overlap are zero by construction and skipped.
void Minimiser::SecondOrderTerms(const std::vector<double>& dPrev) {
  order_.Reset(n());
  ParallelFor(n(), [&](std::size_t j) {
    try {
      SecondOrderColumn(j, dPrev);
    } catch (...) {
      order_.Abandon();  // the columns waiting for this one's turns give up
      throw;
    }
  });
}

void Minimiser::SecondOrderColumn(std::size_t j, const std::vector<double>& dPrev) {
  Column& cj = *cols_[j];
  WorkArray& toJ = cj.toJ;
  toJ.assign(cj.range.count, 0.0);
  for (std::size_t k = 0; k <= j; ++k) {
    Column& ck = *cols_[k];
    const PointRange r = Intersect(cj.range, ck.range);
    if (r.count == 0) {
      // Nothing to add, but the later columns wait for this turn at column k.
      if (k != j && !order_.Take(k, j, [] {})) return;
      continue;
    }
    const double pj = p_[static_cast<std::size_t>(cj.index)];
    const double pk = p_[static_cast<std::size_t>(ck.index)];
    Change changes[2] = {{cj.index, pj + cj.step}, {ck.index, pk + ck.step}};
    if (k == j) changes[0].value = pj + cj.step + cj.step;
    const double* both = eval_.Shifted(j, std::span(changes, k == j ? 1 : 2), r).data();
    const double* sj = cj.shifted.data() + (r.first - cj.range.first);
    const double* sk = ck.shifted.data() + (r.first - ck.range.first);
    double* tj = toJ.data() + (r.first - cj.range.first);
    // The term of column k goes straight to its slope (column j's own is added at the end).
    double* toK = k != j ? ck.slope.data() + (r.first - ck.range.first) : nullptr;
    auto add = [&] {
      if (!kernels::SecondOrderPair(both, sj, sk, f0_.data() + r.first, cj.step * ck.step,
                                    0.5 * dPrev[k], 0.5 * dPrev[j], tj, toK, r.count))
        ReportNotFinite(both, r, "after a step of", cj.index);
    };
    if (k == j) add();
    else if (!order_.Take(k, j, add)) return;
  }
  order_.Take(j, j, [&] { kernels::AddTo(cj.slope.data(), toJ.data(), cj.range.count); });
}

void Minimiser::NormalEquations(std::vector<double>& a, std::vector<double>& rhs) {
  const std::size_t nv = n();
  a.assign(nv * nv, 0.0);
  rhs.assign(nv, 0.0);
  // Weighted residuals (y_i - f_i) w_i; the weighted slopes D_ij w_i are the first-order
  // columns' own until the second-order terms change the slopes.
  if (!weightedCurrent_)
    ParallelFor(nv, [&](std::size_t j) {
      Column& c = *cols_[j];
      kernels::Multiply(c.slope.data(), w_.data() + c.range.first, c.weighted.data(),
                        c.range.count);
    });
  const std::size_t N = pts_.size();
  residual_.resize(N);
  kernels::WeightedResidual(pts_.y.data(), f0_.data(), w_.data(), residual_.data(), N);
  // Every sum of products: entry k of row j, k = nv for the right-hand side.
  products_.clear();
  for (std::size_t j = 0; j < nv; ++j) {
    const Column& cj = *cols_[j];
    products_.push_back(
        {cj.weighted.data(), residual_.data() + cj.range.first, cj.range.count, j, nv});
    for (std::size_t k = 0; k <= j; ++k) {
      const Column& ck = *cols_[k];
      const PointRange r = Intersect(cj.range, ck.range);
      products_.push_back({cj.weighted.data() + (r.first - cj.range.first),
                           ck.weighted.data() + (r.first - ck.range.first), r.count, j, k});
    }
  }
  // Sums of the same length go together, a batch at most kDotBatch: each sum is still its
  // own, the same bits.
  std::stable_sort(products_.begin(), products_.end(),
                   [](const Product& x, const Product& y) { return x.count < y.count; });
  GroupRows();
  std::vector<std::pair<std::size_t, std::size_t>> batches;  // first product, how many
  for (std::size_t q = 0; q < products_.size();) {
    std::size_t size = 1;
    while (size < kDotBatch && q + size < products_.size() &&
           products_[q + size].count == products_[q].count)
      ++size;
    batches.emplace_back(q, size);
    q += size;
  }
  ParallelFor(batches.size(), [&](std::size_t b) {
    const auto [first, size] = batches[b];
    const double* as[kDotBatch] = {};
    const double* bs[kDotBatch] = {};
    double sums[kDotBatch];
    for (std::size_t i = 0; i < size; ++i) {
      as[i] = products_[first + i].a;
      bs[i] = products_[first + i].b;
    }
    kernels::DotMany(as, bs, size, products_[first].count, sums);
    for (std::size_t i = 0; i < size; ++i) {
      const Product& p = products_[first + i];
      if (p.k == nv) {
        rhs[p.j] = sums[i];
      } else {
        a[p.j * nv + p.k] = sums[i];
        a[p.k * nv + p.j] = sums[i];
      }
    }
  });
}

// Among sums of one length, those of one row share their first array: whole fours of them
// go first (four at a time they load it once), the rows' remainders after them.
void Minimiser::GroupRows() {
  std::vector<Product> ordered, rest;
  ordered.reserve(products_.size());
  for (std::size_t q = 0; q < products_.size();) {
    std::size_t end = q;
    while (end < products_.size() && products_[end].count == products_[q].count) {
      std::size_t row = end;
      while (row < products_.size() && products_[row].count == products_[q].count &&
             products_[row].a == products_[end].a)
        ++row;
      const std::size_t whole = end + (row - end) / 4 * 4;
      ordered.insert(ordered.end(), products_.begin() + static_cast<std::ptrdiff_t>(end),
                     products_.begin() + static_cast<std::ptrdiff_t>(whole));
      rest.insert(rest.end(), products_.begin() + static_cast<std::ptrdiff_t>(whole),
                  products_.begin() + static_cast<std::ptrdiff_t>(row));
      end = row;
    }
    ordered.insert(ordered.end(), rest.begin(), rest.end());
    rest.clear();
    q = end;
  }
  products_.swap(ordered);
}

double Minimiser::ConvRatio(std::size_t j, const std::vector<double>& shift) const {
  double v = p_[static_cast<std::size_t>(vidx_[j])];
  if (v == 0.0) v = 1e-8;
  return std::fabs(shift[j] / v) / settings_.convergenceRatio;
}

FitOutcome Minimiser::Run() {
  FitOutcome out;
  const std::size_t N = pts_.size();
  const std::size_t nv = n();
  out.varied = static_cast<int>(nv);
  out.dof = static_cast<int>(std::max<long>(1, static_cast<long>(N) - static_cast<long>(nv)));
  out.errors.assign(p_.size(), 0.0);
  const std::vector<double> start(p_.begin(), p_.end());
  f0_.resize(N);
  w_.resize(N);
  const bool counts = settings_.weighting != FitWeighting::kData && pts_.countScale.size() == N &&
                      std::all_of(pts_.countScale.begin(), pts_.countScale.end(),
                                  [](double v) { return v > 0.0 && std::isfinite(v); });
  weighting_ = EffectiveWeighting(settings_.weighting, counts);
  out.weighting = weighting_;
  if (weighting_ == FitWeighting::kData)
    for (std::size_t i = 0; i < N; ++i) w_[i] = SafePow(pts_.sigma[i], -pts_.weightExponent);
  const int order = std::clamp(settings_.order, 1, 2);

  try {
    if (nv == 0) {  // nothing to vary: the chi-square of the parameters as they are
      out.chiSquare = SumOfSquares();
      out.success = true;
      out.converged = true;
      return out;
    }
    for (std::size_t j = 0; j < nv; ++j) {
      cols_.push_back(std::make_unique<Column>());
      cols_.back()->index = vidx_[j];
    }
    double limit = 1e35;
    double s = 0.0;
    NormalSolution sol;
    bool converged = false;
    for (int k = 1; k <= settings_.maxIterations && !converged; ++k) {
      if (cb_.abort && cb_.abort->load()) throw FitStop{"FIT ABORTED", false, true};
      out.iterations = k;
      if (settings_.verbose) {
        Log("");
        Log(Format(" ITERATION %2d", k));
      }
      for (auto& c : cols_) {
        const double v = p_[static_cast<std::size_t>(c->index)];
        c->step = v == 0.0 ? settings_.initialStep : settings_.initialStep * v;
      }
      std::vector<double> previousShift(nv, 0.0);
      for (int pass = 1; pass <= order; ++pass) {
        if (pass == 1) {
          s = SumOfSquares();
          FirstOrderColumns();
          weightedCurrent_ = true;
        } else {
          // P and the steps are those of pass 1, so f0 and the first-order columns are too:
          // only the second-order term is added. A pair of steps in separate factors of the
          // model finds each factor where its column computed it.
          eval_.ShareSlots();
          SecondOrderTerms(previousShift);
          weightedCurrent_ = false;
        }
        std::vector<double> a, rhs;
        NormalEquations(a, rhs);
        if (settings_.verbose && pass == 1) {
          Log(Format("  SUMSQ %16.5g", s));
          std::string line = "  PARAM ";
          for (int idx : vidx_) line += Format("%12.6g ", p_[static_cast<std::size_t>(idx)]);
          Log(line);
        }
        sol = SolveNormal(a, rhs, static_cast<int>(nv));
        // A model that has run away is often flat as well: report the cause, not the symptom.
        const bool diverged = s > limit * (1.0 + kDivergenceMargin);
        if (!sol.dependent.empty() && diverged) throw FitStop{kUnrealistic};
        if (!sol.dependent.empty()) {
          std::string list;
          for (int d : sol.dependent)
            list += (list.empty() ? "" : ", ") + Name(vidx_[static_cast<std::size_t>(d)]);
          throw FitStop{sol.dependent.size() == 1
                            ? "FIT TERMINATED - " + list + " DOES NOT CHANGE THE MODEL"
                            : "FIT TERMINATED - " + list + " CHANGE THE MODEL IN THE SAME WAY"};
        }
        std::size_t nconv = 0;
        for (std::size_t j = 0; j < nv; ++j) {
          if (!std::isfinite(sol.shift[j]) && diverged) throw FitStop{kUnrealistic};
          if (!std::isfinite(sol.shift[j]))
            throw FitStop{"FIT TERMINATED - SHIFT OF " + Name(vidx_[j]) +
                          " IS NOT A FINITE NUMBER"};
          if (std::fabs(sol.shift[j]) <=
              std::fabs(settings_.convergenceRatio * p_[static_cast<std::size_t>(vidx_[j])]))
            ++nconv;
        }
        if (settings_.verbose) {
          std::string shifts = "  SHIFT ", tests = "CONV TEST (<1):";
          for (std::size_t j = 0; j < nv; ++j) {
            shifts += Format("%12.6g ", sol.shift[j]);
            tests += Format(" %5.1f", ConvRatio(j, sol.shift));
          }
          Log(shifts);
          Log(tests);
        }
        // An exact fit (S = 0) cannot improve and would make the divergence limit 0.
        if (nconv == nv || s == 0.0) {
          Log("");
          Log(Format("Fit on iteration %2d at order %1d", k, pass));
          Log("");
          converged = true;
          break;
        }
        previousShift = sol.shift;
      }
      if (converged) break;
      if (s > limit * (1.0 + kDivergenceMargin)) throw FitStop{kUnrealistic};
      limit = SafePow(limit, 0.75) * SafePow(s, 0.25);
      std::string ratios;
      if (settings_.verbose) {
        ratios = " convergence ratios:";
        for (std::size_t j = 0; j < nv; ++j) ratios += Format(" %5.1f", ConvRatio(j, sol.shift));
      }
      for (std::size_t j = 0; j < nv; ++j) p_[static_cast<std::size_t>(vidx_[j])] += sol.shift[j];
      if (cb_.progress)
        cb_.progress(Format("Iter%2d : Chi^2 =%10.6g (%8.5g per dof )", k, s, s / out.dof) +
                     ratios);
      if (cb_.iteration) cb_.iteration(k, s, p_);
    }
    if (!converged) Message("ITERATION LIMIT REACHED BUT REQUIRED ACCURACY HAS NOT BEEN ACHIEVED");
    out.converged = converged;
    out.chiSquare = s;
    if (nv < N)
      for (std::size_t j = 0; j < nv; ++j)
        out.errors[static_cast<std::size_t>(vidx_[j])] =
            std::sqrt(std::fabs(sol.inverse[j * nv + j]));
    if (settings_.verbose) {
      Log(Format("  SUM OF SQUARE DEVIATIONS: %.5g", s));
      Log("");
      Log("  UNNORMALISED COVARIANCES:");
      for (std::size_t j = 0; j < nv; ++j) {
        for (std::size_t m = 0; m < nv; ++m) Log(Format("%.5g", sol.inverse[j * nv + m]));
        Log("");
      }
      Log("");
      Log("  NORMALISED COVARIANCES:");
      for (std::size_t j = 0; j < nv; ++j) {
        for (std::size_t m = 0; m < nv; ++m)
          Log(Format("%.5g",
                     sol.inverse[j * nv + m] /
                         std::sqrt(std::fabs(sol.inverse[j * nv + j] * sol.inverse[m * nv + m]))));
        Log("");
      }
    }
    out.success = true;
  } catch (const FitStop& stop) {
    Message(stop.message);
    out.message = stop.message;
    out.aborted = stop.aborted;
    if (stop.restore) {
      std::copy(start.begin(), start.end(), p_.begin());
      if (settings_.verbose) Log("FIT PARAMETERS HAVE BEEN RESET TO INITIAL VALUES");
    }
    std::fill(out.errors.begin(), out.errors.end(), 0.0);
  } catch (const std::exception& e) {
    out.message = std::string("FIT TERMINATED - ") + e.what();
    Message(out.message);
    std::copy(start.begin(), start.end(), p_.begin());
    if (settings_.verbose) Log("FIT PARAMETERS HAVE BEEN RESET TO INITIAL VALUES");
    std::fill(out.errors.begin(), out.errors.end(), 0.0);
  }
  return out;
}

bool ValidArguments(const FitPoints& pts, std::span<double> p, std::span<const bool> varied) {
  const std::size_t count = p.size() > 0 ? p.size() - 1 : 0;
  const std::size_t N = pts.size();
  return count >= 1 && count <= static_cast<std::size_t>(kParamCount) &&
         varied.size() == p.size() && N > 0 && pts.x.size() == N && pts.sigma.size() == N &&
         (pts.x2.empty() || pts.x2.size() == N);
}

FitOutcome Drive(const std::function<std::unique_ptr<Evaluator>(std::size_t)>& makeEvaluator,
                 const FitPoints& points, std::span<double> parameters,
                 std::span<const bool> varied, const FitSettings& settings, const FitCallbacks& cb,
                 std::span<const std::string> names, ThreadPool& pool) {
  const auto started = std::chrono::steady_clock::now();
  ++fitsRunning;
  if (cb.progress) cb.progress("");
  FitOutcome out;
  if (!ValidArguments(points, parameters, varied)) {
    out.message = "FIT SUPPRESSED - SPECIFIED ARGUMENTS INVALID       ";
    if (cb.log) {
      cb.log("");
      cb.log(out.message);
      cb.log("");
    }
  } else {
    std::size_t nv = 0;
    for (std::size_t i = 1; i < parameters.size(); ++i) nv += varied[i] ? 1 : 0;
    try {
      auto eval = makeEvaluator(nv);
      out = Minimiser(*eval, points, parameters, varied, settings, cb, names, pool).Run();
    } catch (const std::exception& e) {  // a model that cannot be copied
      out.message = std::string("FIT TERMINATED - ") + e.what();
      if (cb.log) {
        cb.log("");
        cb.log(out.message);
        cb.log("");
      }
    }
  }
  if (cb.progress) cb.progress("");
  --fitsRunning;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return out;
}

FitOutcome ArrayForm(ArrayFitFunction& model, const FitPoints& points, std::span<double> parameters,
                     std::span<const bool> varied, const FitSettings& settings,
                     const FitCallbacks& cb, std::span<const std::string> names, ThreadPool* pool,
                     bool sparse) {
  ThreadPool& p = pool ? *pool : ThreadPool::Shared();
  return Drive(
      [&](std::size_t nv) {
        return std::make_unique<ArrayEvaluator>(model, nv, points.size(), sparse);
      },
      points, parameters, varied, settings, cb, names, p);
}

}  // namespace

double ClampedConfidence(double r) {
  if (r >= 1.0) return 0.999;
  if (r < 0.5) return 0.5;
  return r;
}

bool FitInProgress() { return fitsRunning.load() > 0; }

FitOutcome FITE(ArrayFitFunction& model, const FitPoints& points, std::span<double> parameters,
                std::span<const bool> varied, const FitSettings& settings,
                const FitCallbacks& callbacks, std::span<const std::string> names,
                ThreadPool* pool) {
  return ArrayForm(model, points, parameters, varied, settings, callbacks, names, pool, true);
}

FitOutcome FITEDense(ArrayFitFunction& model, const FitPoints& points, std::span<double> parameters,
                     std::span<const bool> varied, const FitSettings& settings,
                     const FitCallbacks& callbacks, std::span<const std::string> names,
                     ThreadPool* pool) {
  return ArrayForm(model, points, parameters, varied, settings, callbacks, names, pool, false);
}

FitOutcome FITE(const PointFunction& model, const FitPoints& points, std::span<double> parameters,
                std::span<const bool> varied, const FitSettings& settings,
                const FitCallbacks& callbacks, std::span<const std::string> names) {
  return Drive([&](std::size_t) { return std::make_unique<PointEvaluator>(model, points); }, points,
               parameters, varied, settings, callbacks, names, ThreadPool::Shared());
}

}  // namespace pelta
