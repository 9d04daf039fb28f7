#pragma once
// The complex Fourier transform every spectrum goes through. The interface is that of an
// in-place radix-2 transform on interleaved complex doubles; FFTW does the work, with one
// plan per size and direction made on first use and kept for the life of the program.
#include <span>
#include <vector>

namespace pelta {

constexpr long kMaxFFTPoints = 2097152;  // complex points

// In place: data[2j] and data[2j+1] are the real and imaginary parts of point j, j < n.
// F_k = Σ_j f_j·exp(sign·2πi·jk/n), sign +1 (forward) or −1 (inverse, not normalised).
// n must be a power of two within 1..kMaxFFTPoints (RangeError otherwise).
void FFT(double* data, long n, int sign);

struct AmplitudeSpectrumResult {
  std::vector<double> amplitude, re, im;  // n values each, index k = 0..n−1
};
// Forward transform of n real values (imaginary parts 0): |F_k|, Re F_k and Im F_k.
AmplitudeSpectrumResult AmplitudeSpectrum(std::span<const double> y, long n);
// The same into `out`, reusing its storage.
void AmplitudeSpectrum(std::span<const double> y, long n, AmplitudeSpectrumResult& out);

// Smallest power of two that is at least n (and at least 2).
long PowerOfTwoAtLeast(long n);

}  // namespace pelta
