#pragma once
// The elementwise loops of the minimiser and the fit function over the fitted points. Each
// loop does the same operations in the same order as a plain loop would, so every value is
// the same bits whichever instruction set runs it; where the processor has AVX2 a build of
// the loops for it is chosen at load time (four values per instruction instead of two).
// No fused multiply-add is used: it would round differently. An array a kernel writes must
// not overlap any other array it is given.
#include <cstddef>
#include <span>

namespace pelta::kernels {

// Sum of a[i] * b[i] in four interleaved partial sums s0..s3 (point i goes to s[i % 4],
// the last n % 4 points to s0), added as (s0 + s1) + (s2 + s3): the same result on every
// run and every processor.
double Dot(const double* a, const double* b, std::size_t n);

// sums[q] = Dot(a[q], b[q], n) for q < count, the same bits. Four sums at a time do not
// wait for each other, where a single Dot waits for each addition before the next, and
// the points go in blocks that stay in cache while every sum reads them.
void DotMany(const double* const* a, const double* const* b, std::size_t count, std::size_t n,
             double* sums);

// Whether every value is finite (neither infinite nor NaN).
bool AllFinite(const double* v, std::size_t n);

// The forward-difference column: shifted[i] = v[i], slope[i] = (v[i] - f0[i]) / step and
// weighted[i] = slope[i] * w[i]. Returns AllFinite(v, n).
bool ForwardColumn(const double* v, const double* f0, double step, const double* w, double* shifted,
                   double* slope, double* weighted, std::size_t n);

// The second-order term of a pair of parameters j, k from the model with both stepped
// (`both`), with each stepped alone (sj, sk) and at the base (f0):
//   s = both - sj - sk + f0, second = s / denom (0 when |s| <= 1e-15 |f0|),
//   toJ[i] += halfK * second, toK[i] += halfJ * second (unless toK is null).
// Returns AllFinite(both, n).
bool SecondOrderPair(const double* both, const double* sj, const double* sk, const double* f0,
                     double denom, double halfK, double halfJ, double* toJ, double* toK,
                     std::size_t n);

// a[i] += b[i].
void AddTo(double* a, const double* b, std::size_t n);
// out[i] = a[i] * b[i].
void Multiply(const double* a, const double* b, double* out, std::size_t n);
// out[i] = (y[i] - f[i]) * w[i].
void WeightedResidual(const double* y, const double* f, const double* w, double* out,
                      std::size_t n);

// One component of the asymmetry: amp * osc[i], or amp * (osc[i] * rel[i]) when rel is set.
struct ComponentFactors {
  double amp = 0.0;
  const double* osc = nullptr;
  const double* rel = nullptr;
};

// out[i] = base * baseline[i] + c1 + c2 + ... added left to right, with c the terms of the
// components in their order.
void SumComponents(double base, const double* baseline, std::span<const ComponentFactors> comps,
                   double* out, std::size_t n);

}  // namespace pelta::kernels
