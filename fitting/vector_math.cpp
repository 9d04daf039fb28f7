#include "fitting/vector_math.h"

#include <cmath>
#include <cstddef>

#include "core/safe_math.h"

#if defined(__x86_64__) && defined(__GLIBC__)
#define PELTA_LIBMVEC 1
#include <immintrin.h>
#endif

namespace pelta {
namespace {

void ScalarCos(std::span<double> x) {
  for (double& v : x) v = std::cos(v);
}
void ScalarSafeExp(std::span<double> x) {
  for (double& v : x) v = SafeExp(v);
}

}  // namespace

#ifdef PELTA_LIBMVEC
// The AVX2 code is compiled for AVX2 whatever the build's target; it runs only where the
// processor has it. Clang takes the target as an attribute of every function in the block.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
// The 4-lane AVX2 variants of glibc's libmvec (x86-64 vector function ABI names).
extern "C" __m256d _ZGVdN4v_cos(__m256d);
extern "C" __m256d _ZGVdN4v_exp(__m256d);

namespace {

__m256d CosKernel(__m256d v) { return _ZGVdN4v_cos(v); }

__m256d SafeExpKernel(__m256d v) {
  // min(100, v) keeps a NaN argument a NaN (the second operand is returned on NaN).
  const __m256d clamped = _mm256_min_pd(_mm256_set1_pd(100.0), v);
  const __m256d e = _ZGVdN4v_exp(clamped);
  const __m256d underflow = _mm256_cmp_pd(v, _mm256_set1_pd(-100.0), _CMP_LT_OQ);
  return _mm256_andnot_pd(underflow, e);
}

// Applies a 4-lane kernel to every value; the tail goes through a padded block so that
// every value is computed by the same kernel.
template <__m256d (*Kernel)(__m256d)>
void Apply4(std::span<double> x) {
  const std::size_t n = x.size();
  double* p = x.data();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(p + i, Kernel(_mm256_loadu_pd(p + i)));
  if (i < n) {
    alignas(32) double tail[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t k = i; k < n; ++k) tail[k - i] = p[k];
    _mm256_store_pd(tail, Kernel(_mm256_load_pd(tail)));
    for (std::size_t k = i; k < n; ++k) p[k] = tail[k - i];
  }
}

void Avx2Cos(std::span<double> x) { Apply4<CosKernel>(x); }
void Avx2SafeExp(std::span<double> x) { Apply4<SafeExpKernel>(x); }

}  // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool VectorMathAvailable() {
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available;
}

void CosInPlace(std::span<double> x) {
  if (VectorMathAvailable()) Avx2Cos(x);
  else ScalarCos(x);
}

void SafeExpInPlace(std::span<double> x) {
  if (VectorMathAvailable()) Avx2SafeExp(x);
  else ScalarSafeExp(x);
}

#else

bool VectorMathAvailable() { return false; }
void CosInPlace(std::span<double> x) { ScalarCos(x); }
void SafeExpInPlace(std::span<double> x) { ScalarSafeExp(x); }

#endif

}  // namespace pelta
