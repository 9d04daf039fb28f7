#include "fitting/point_kernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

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

// Four partial sums of a dot product, lane l holding s_l.
typedef double Lanes __attribute__((vector_size(32)));
inline void Load(Lanes& v, const double* p) { std::memcpy(&v, p, sizeof v); }
// Adds the last `rest` (< 4) products to s0 and the partial sums up.
inline double Total(const Lanes& sum, const double* a, const double* b, std::size_t rest) {
  double s0 = sum[0];
  for (std::size_t i = 0; i < rest; ++i) s0 += a[i] * b[i];
  return (s0 + sum[1]) + (sum[2] + sum[3]);
}

// Points per block of DotMany (a multiple of 4): eight arrays of a block fill a quarter of
// the first-level cache.
constexpr std::size_t kDotBlock = 256;

// Points per block of SumComponents: the block of the sum stays in the first-level cache
// while every component is added to it.
constexpr std::size_t kBlock = 512;
// The relaxation of a component that has none.
constexpr std::array<double, kBlock> kOnes = [] {
  std::array<double, kBlock> ones{};
  ones.fill(1.0);
  return ones;
}();

}  // namespace

PELTA_KERNEL double Dot(const double* a, const double* b, std::size_t n) {
  // Lane l of the vector is the partial sum s_l.
  Lanes sum = {0.0, 0.0, 0.0, 0.0};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Lanes x, y;
    Load(x, a + i);
    Load(y, b + i);
    sum += x * y;
  }
  return Total(sum, a + i, b + i, n - i);
}

PELTA_KERNEL void DotMany(const double* const* a, const double* const* b, std::size_t count,
                          std::size_t n, double* sums) {
  // Four sums at a time over a block of points, then the next four over the same block:
  // the block's arrays stay in the first-level cache. A sum's lanes carry over from block
  // to block, so each lane adds its points in their order as Dot does.
  const std::size_t groups = (count + 3) / 4;
  std::vector<double> lanes(groups * 16, 0.0);  // four lanes per sum
  // Missing sums of the last group repeat its first (computed, then dropped).
  auto at = [&](const double* const* p, std::size_t q) { return p[q < count ? q : count / 4 * 4]; };
  const std::size_t whole = n / 4 * 4;
  for (std::size_t first = 0; first < whole; first += kDotBlock) {
    const std::size_t end = std::min(whole, first + kDotBlock);
    for (std::size_t g = 0; g < groups; ++g) {
      const std::size_t q = 4 * g;
      const double *a0 = at(a, q), *a1 = at(a, q + 1), *a2 = at(a, q + 2), *a3 = at(a, q + 3);
      const double *b0 = at(b, q), *b1 = at(b, q + 1), *b2 = at(b, q + 2), *b3 = at(b, q + 3);
      Lanes s0, s1, s2, s3;
      Load(s0, &lanes[4 * q]);
      Load(s1, &lanes[4 * q + 4]);
      Load(s2, &lanes[4 * q + 8]);
      Load(s3, &lanes[4 * q + 12]);
      if (a0 == a1 && a0 == a2 && a0 == a3) {  // four sums of one row: a loaded once
        for (std::size_t i = first; i < end; i += 4) {
          Lanes x, y0, y1, y2, y3;
          Load(x, a0 + i);
          Load(y0, b0 + i);
          Load(y1, b1 + i);
          Load(y2, b2 + i);
          Load(y3, b3 + i);
          s0 += x * y0;
          s1 += x * y1;
          s2 += x * y2;
          s3 += x * y3;
        }
      } else {
        for (std::size_t i = first; i < end; i += 4) {
          Lanes x0, x1, x2, x3, y0, y1, y2, y3;
          Load(x0, a0 + i);
          Load(y0, b0 + i);
          Load(x1, a1 + i);
          Load(y1, b1 + i);
          Load(x2, a2 + i);
          Load(y2, b2 + i);
          Load(x3, a3 + i);
          Load(y3, b3 + i);
          s0 += x0 * y0;
          s1 += x1 * y1;
          s2 += x2 * y2;
          s3 += x3 * y3;
        }
      }
      std::memcpy(&lanes[4 * q], &s0, sizeof s0);
      std::memcpy(&lanes[4 * q + 4], &s1, sizeof s1);
      std::memcpy(&lanes[4 * q + 8], &s2, sizeof s2);
      std::memcpy(&lanes[4 * q + 12], &s3, sizeof s3);
    }
  }
  for (std::size_t q = 0; q < count; ++q) {
    Lanes sum;
    Load(sum, &lanes[4 * q]);
    sums[q] = Total(sum, a[q] + whole, b[q] + whole, n - whole);
  }
}

PELTA_KERNEL bool AllFinite(const double* v, std::size_t n) {
  std::uint64_t bad = 0;
  for (std::size_t i = 0; i < n; ++i) bad |= NotFiniteBit(v[i]);
  return NoneSet(bad);
}

PELTA_KERNEL bool ForwardColumn(const double* __restrict v, const double* __restrict f0,
                                double step, const double* __restrict w, double* __restrict shifted,
                                double* __restrict slope, double* __restrict weighted,
                                std::size_t n) {
  std::uint64_t bad = 0;
  for (std::size_t i = 0; i < n; ++i) {
    bad |= NotFiniteBit(v[i]);
    shifted[i] = v[i];
    const double d = (v[i] - f0[i]) / step;
    slope[i] = d;
    weighted[i] = d * w[i];
  }
  return NoneSet(bad);
}

PELTA_KERNEL bool SecondOrderPair(const double* __restrict both, const double* __restrict sj,
                                  const double* __restrict sk, const double* __restrict f0,
                                  double denom, double halfK, double halfJ, double* __restrict toJ,
                                  double* __restrict toK, std::size_t n) {
  std::uint64_t bad = 0;
  // A second difference within rounding of f0 counts as zero. Adding a zero leaves the sums
  // as they are, so every point takes the same arithmetic and the loop vectorises.
  if (toK == nullptr) {
    for (std::size_t i = 0; i < n; ++i) {
      bad |= NotFiniteBit(both[i]);
      const double s = both[i] - sj[i] - sk[i] + f0[i];
      const double second = std::fabs(s) > 1e-15 * std::fabs(f0[i]) ? s / denom : 0.0;
      toJ[i] += halfK * second;
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      bad |= NotFiniteBit(both[i]);
      const double s = both[i] - sj[i] - sk[i] + f0[i];
      const double second = std::fabs(s) > 1e-15 * std::fabs(f0[i]) ? s / denom : 0.0;
      toJ[i] += halfK * second;
      toK[i] += halfJ * second;
    }
  }
  return NoneSet(bad);
}

PELTA_KERNEL void AddTo(double* __restrict a, const double* __restrict b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) a[i] += b[i];
}

PELTA_KERNEL void Multiply(const double* __restrict a, const double* __restrict b,
                           double* __restrict out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

PELTA_KERNEL void WeightedResidual(const double* __restrict y, const double* __restrict f,
                                   const double* __restrict w, double* __restrict out,
                                   std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = (y[i] - f[i]) * w[i];
}

PELTA_KERNEL void SumComponents(double base, const double* __restrict baseline,
                                std::span<const ComponentFactors> comps, double* __restrict out,
                                std::size_t n) {
  // The first three components go in one pass with the baseline, the others one by one.
  // A component without relaxation takes amp * (osc * 1), the same value as amp * osc.
  const std::size_t fused = std::min<std::size_t>(comps.size(), 3);
  for (std::size_t first = 0; first < n; first += kBlock) {
    const std::size_t m = std::min(kBlock, n - first);
    double* __restrict o = out + first;
    const double* __restrict b = baseline + first;
    const double* osc[3] = {kOnes.data(), kOnes.data(), kOnes.data()};
    const double* rel[3] = {kOnes.data(), kOnes.data(), kOnes.data()};
    double amp[3] = {0.0, 0.0, 0.0};
    for (std::size_t k = 0; k < fused; ++k) {
      amp[k] = comps[k].amp;
      osc[k] = comps[k].osc + first;
      if (comps[k].rel != nullptr) rel[k] = comps[k].rel + first;
    }
    const double* __restrict o1 = osc[0], * __restrict r1 = rel[0];
    const double* __restrict o2 = osc[1], * __restrict r2 = rel[1];
    const double* __restrict o3 = osc[2], * __restrict r3 = rel[2];
    const double a1 = amp[0], a2 = amp[1], a3 = amp[2];
    switch (fused) {
      case 0:
        for (std::size_t i = 0; i < m; ++i) o[i] = base * b[i];
        break;
      case 1:
        for (std::size_t i = 0; i < m; ++i) o[i] = base * b[i] + a1 * (o1[i] * r1[i]);
        break;
      case 2:
        for (std::size_t i = 0; i < m; ++i)
          o[i] = base * b[i] + a1 * (o1[i] * r1[i]) + a2 * (o2[i] * r2[i]);
        break;
      default:
        for (std::size_t i = 0; i < m; ++i)
          o[i] = base * b[i] + a1 * (o1[i] * r1[i]) + a2 * (o2[i] * r2[i]) + a3 * (o3[i] * r3[i]);
        break;
    }
    for (const ComponentFactors& c : comps.subspan(fused)) {
      const double a = c.amp;
      const double* __restrict os = c.osc + first;
      if (c.rel == nullptr) {
        for (std::size_t i = 0; i < m; ++i) o[i] += a * os[i];
      } else {
        const double* __restrict re = c.rel + first;
        for (std::size_t i = 0; i < m; ++i) o[i] += a * (os[i] * re[i]);
      }
    }
  }
}

}  // namespace pelta::kernels
