#include "fitting/point_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

// Each kernel is built twice, for AVX2 (without FMA) and for the build's target, and the
// loader picks one per processor.
#if defined(__x86_64__) && defined(__ELF__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define PELTA_KERNEL __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef PELTA_KERNEL
#define PELTA_KERNEL
#endif

namespace pelta::kernels {
namespace {

// An infinite or NaN value has every exponent bit set: adding 2^52 to the exponent field
// then carries into bit 63. An integer test that vectorises beside the arithmetic.
constexpr std::uint64_t kExponent = 0x7ff0000000000000ull;
constexpr std::uint64_t kExponentOne = 0x0010000000000000ull;
inline std::uint64_t NotFiniteBit(double v) {
  return (std::bit_cast<std::uint64_t>(v) & kExponent) + kExponentOne;
}
inline bool NoneSet(std::uint64_t bad) { return (bad & 0x8000000000000000ull) == 0; }

// Points per block of SumComponents: the block of the sum stays in the first-level cache
// while every component is added to it.
constexpr std::size_t kBlock = 512;

}  // namespace

PELTA_KERNEL double Dot(const double* a, const double* b, std::size_t n) {
  // Lane l of the vector is the partial sum s_l.
  typedef double Lanes __attribute__((vector_size(32)));
  Lanes sum = {0.0, 0.0, 0.0, 0.0};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Lanes x, y;
    std::memcpy(&x, a + i, sizeof x);
    std::memcpy(&y, b + i, sizeof y);
    sum += x * y;
  }
  double s0 = sum[0];
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + sum[1]) + (sum[2] + sum[3]);
}

PELTA_KERNEL bool AllFinite(const double* v, std::size_t n) {
  std::uint64_t bad = 0;
  for (std::size_t i = 0; i < n; ++i) bad |= NotFiniteBit(v[i]);
  return NoneSet(bad);
}

PELTA_KERNEL bool ForwardColumn(const double* v, const double* f0, double step, double* shifted,
                                double* slope, std::size_t n) {
  std::uint64_t bad = 0;
  for (std::size_t i = 0; i < n; ++i) {
    bad |= NotFiniteBit(v[i]);
    shifted[i] = v[i];
    slope[i] = (v[i] - f0[i]) / step;
  }
  return NoneSet(bad);
}

PELTA_KERNEL bool SecondOrderPair(const double* both, const double* sj, const double* sk,
                                  const double* f0, double denom, double halfK, double halfJ,
                                  double* toJ, double* toK, std::size_t n) {
  std::uint64_t bad = 0;
  // A second difference within rounding of f0 counts as zero. Adding a zero leaves the sums
  // as they are, so every point takes the same arithmetic and the loop vectorises.
  for (std::size_t i = 0; i < n; ++i) {
    bad |= NotFiniteBit(both[i]);
    const double s = both[i] - sj[i] - sk[i] + f0[i];
    const double second = std::fabs(s) > 1e-15 * std::fabs(f0[i]) ? s / denom : 0.0;
    toJ[i] += halfK * second;
    toK[i] = halfJ * second;
  }
  return NoneSet(bad);
}

PELTA_KERNEL void AddTo(double* a, const double* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) a[i] += b[i];
}

PELTA_KERNEL void Multiply(const double* a, const double* b, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

PELTA_KERNEL void WeightedResidual(const double* y, const double* f, const double* w, double* out,
                                   std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = (y[i] - f[i]) * w[i];
}

PELTA_KERNEL void SumComponents(double base, const double* baseline,
                                std::span<const ComponentFactors> comps, double* out,
                                std::size_t n) {
  for (std::size_t first = 0; first < n; first += kBlock) {
    const std::size_t m = std::min(kBlock, n - first);
    double* o = out + first;
    const double* b = baseline + first;
    for (std::size_t i = 0; i < m; ++i) o[i] = base * b[i];
    for (const ComponentFactors& c : comps) {
      const double amp = c.amp;
      const double* osc = c.osc + first;
      if (c.rel == nullptr) {
        for (std::size_t i = 0; i < m; ++i) o[i] += amp * osc[i];
      } else {
        const double* rel = c.rel + first;
        for (std::size_t i = 0; i < m; ++i) o[i] += amp * (osc[i] * rel[i]);
      }
    }
  }
}

}  // namespace pelta::kernels
