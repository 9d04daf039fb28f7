/*
 * Checks the in-place FFT against a direct discrete Fourier sum and against inputs whose transform
 * is known exactly, with data laid out as interleaved real and imaginary doubles. Further tests
 * show that a buffer starting one double past its allocation gives the same output, that threads
 * transforming several sizes at once all get exact values, and which sizes and signs are refused
 * with RangeError. The last test checks AmplitudeSpectrum on a real sine, including the sign its
 * positive kernel gives the imaginary part.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "spectra/fft.h"

namespace pelta {
namespace {

// Direct discrete Fourier sum with the kernel exp(sign·2πi·jk/n).
std::vector<std::complex<double>> DirectDft(const std::vector<std::complex<double>>& f, int sign) {
  // Taking j·k modulo n leaves the kernel value unchanged but keeps the angle within one turn.
  const long n = static_cast<long>(f.size());
  std::vector<std::complex<double>> F(n);
  for (long k = 0; k < n; ++k)
    for (long j = 0; j < n; ++j)
      F[k] += f[j] * std::polar(1.0, sign * 2 * std::numbers::pi * double(j * k % n) / double(n));
  return F;
}

TEST(FFT, MatchesDirectSumForBothSignsAndSmallSizes) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  // Size 1 is the trivial case; the others are powers of two up to 256, each tried with both
  // kernel signs.
  for (long n : {1L, 2L, 4L, 8L, 64L, 256L}) {
    for (int sign : {1, -1}) {
      std::vector<std::complex<double>> f(n);
      for (auto& v : f) v = {u(rng), u(rng)};
      // Point j goes to data[2j] (real) and data[2j+1] (imaginary), the layout FFT transforms in
      // place.
      std::vector<double> data(2 * n);
      for (long j = 0; j < n; ++j) {
        data[2 * j] = f[j].real();
        data[2 * j + 1] = f[j].imag();
      }
      FFT(data.data(), n, sign);
      const auto F = DirectDft(f, sign);
      for (long k = 0; k < n; ++k) {
        // The tolerance grows with n because rounding error builds up over a longer sum.
        EXPECT_NEAR(data[2 * k], F[k].real(), 1e-12 * n)
            << "n " << n << " sign " << sign << " k " << k;
        EXPECT_NEAR(data[2 * k + 1], F[k].imag(), 1e-12 * n);
      }
    }
  }
}

TEST(FFT, ForwardKernelPutsAPositiveRotationAtItsFrequency) {
  // f_j = exp(−2πi·5j/n): with the kernel exp(+2πi·jk/n) all weight lands in bin 5.
  const long n = 32;
  std::vector<double> data(2 * n);
  for (long j = 0; j < n; ++j) {
    data[2 * j] = std::cos(2 * std::numbers::pi * 5 * j / n);
    data[2 * j + 1] = -std::sin(2 * std::numbers::pi * 5 * j / n);
  }
  // Bin 5 should receive the full sum of n = 32 unit terms; every other bin cancels to zero.
  FFT(data.data(), n, 1);
  for (long k = 0; k < n; ++k) {
    EXPECT_NEAR(data[2 * k], k == 5 ? n : 0, 1e-10);
    EXPECT_NEAR(data[2 * k + 1], 0, 1e-10);
  }
}

TEST(FFT, UnalignedDataGivesTheSameResult) {
  const long n = 1024;
  // storage has one spare element so that storage.data() + 1 hands FFT a pointer one double past
  // the start of the allocation.
  std::vector<double> storage(2 * n + 1), aligned(2 * n);
  for (long i = 0; i < 2 * n; ++i) storage[i + 1] = aligned[i] = std::sin(0.37 * i) + 0.1 * i;
  FFT(storage.data() + 1, n, 1);
  FFT(aligned.data(), n, 1);
  for (long i = 0; i < 2 * n; ++i) ASSERT_NEAR(storage[i + 1], aligned[i], 1e-9);
}

TEST(FFT, ConcurrentCallersShareThePlans) {
  auto run = [](long n, double* out) {
    std::vector<double> d(2 * n, 0.0);
    // At k = n/4 the result is exp(iπ/2) = i, so the modulus read back is 1 for every size.
    d[2] = 1;  // f_1 = 1: F_k = exp(+2πi·k/n), |F_k| = 1
    FFT(d.data(), n, 1);
    *out = std::hypot(d[2 * (n / 4)], d[2 * (n / 4) + 1]);
  };
  std::vector<double> result(8);
  std::vector<std::thread> threads;
  // The sizes cycle through 512, 1024, 2048 and 4096, so each size is transformed by two threads
  // at the same time.
  for (int i = 0; i < 8; ++i) threads.emplace_back(run, 512L << (i % 4), &result[i]);
  for (auto& t : threads) t.join();
  for (double r : result) EXPECT_NEAR(r, 1, 1e-12);
}

TEST(FFT, RejectsSizesItCannotTransform) {
  // 12 is not a power of two, 0 has no points, sign 0 is neither kernel, and 2·kMaxFFTPoints is
  // past the largest size.
  std::vector<double> d(2 * 12);
  EXPECT_THROW(FFT(d.data(), 12, 1), RangeError);
  EXPECT_THROW(FFT(d.data(), 0, 1), RangeError);
  EXPECT_THROW(FFT(d.data(), 8, 0), RangeError);
  EXPECT_THROW(FFT(d.data(), 2 * kMaxFFTPoints, 1), RangeError);
}

TEST(AmplitudeSpectrum, SinePeaksAtItsBinWithHalfTheSampleCount) {
  const long n = 128;
  std::vector<double> y(n);
  // Exactly 10 cycles over 128 points leave no leakage, so bin 10 and its mirror, bin 118, each
  // hold n/2 = 64 and bin 9 holds nothing.
  for (long j = 0; j < n; ++j) y[j] = std::sin(2 * std::numbers::pi * 10 * j / n);
  const auto s = AmplitudeSpectrum(y, n);
  EXPECT_NEAR(s.amplitude[10], n / 2.0, 1e-9);
  EXPECT_NEAR(s.amplitude[n - 10], n / 2.0, 1e-9);
  // sin = (e^{iθ} − e^{−iθ})/2i; with the +i kernel bin 10 holds −n/(2i) = +i·n/2.
  EXPECT_NEAR(s.im[10], n / 2.0, 1e-9);
  EXPECT_NEAR(s.amplitude[9], 0, 1e-9);
}

}  // namespace
}  // namespace pelta
