// The program's transform beside FFTW called directly, and whole spectra as the plot
// recomputes them on every slider edit.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "core/constants.h"
#include "grouping/grouping_state.h"
#include "spectra/fft.h"
#include "spectra/fourier_spectrum.h"

namespace pelta {
namespace {

// Returns n complex values as interleaved real and imaginary doubles, with every imaginary part
// left at zero.
std::vector<double> Signal(long n) {
  std::vector<double> d(2 * n);
  for (long j = 0; j < n; ++j) d[2 * j] = std::sin(0.01 * j) + 0.3 * std::cos(0.37 * j);
  return d;
}

void BM_PeltaFFT(benchmark::State& state) {
  const long n = state.range(0);
  std::vector<double> d = Signal(n);
  FFT(d.data(), n, 1);  // plan made outside the timing
  for (auto _ : state) {
    // The transform works in place, so each timed call transforms the previous output; the size,
    // and so the cost, stays the same.
    FFT(d.data(), n, 1);
    benchmark::DoNotOptimize(d.data());
  }
}
// The sizes are 4,096, 65,536 and 1,048,576 points.
BENCHMARK(BM_PeltaFFT)->Arg(1 << 12)->Arg(1 << 16)->Arg(1 << 20);

void BM_FFTWDirect(benchmark::State& state) {
  const long n = state.range(0);
  auto* d = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
  // FFTW_MEASURE tries candidate plans and overwrites the array, which is why the signal is copied
  // in only after planning. Above 262,144 points the cheaper estimate keeps planning time down.
  fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(n), d, d, FFTW_BACKWARD,
                                    n <= 262144 ? FFTW_MEASURE : FFTW_ESTIMATE);
  const std::vector<double> s = Signal(n);
  // fftw_complex is a pair of doubles, so the interleaved layout of Signal matches it directly.
  std::copy(s.begin(), s.end(), reinterpret_cast<double*>(d));
  for (auto _ : state) {
    fftw_execute(plan);
    benchmark::DoNotOptimize(d);
  }
  fftw_destroy_plan(plan);
  fftw_free(d);
}
BENCHMARK(BM_FFTWDirect)->Arg(1 << 12)->Arg(1 << 16)->Arg(1 << 20);

// "Ave. Field" of 16 groups × 8,192 points of 5 ns, zero padding ×4.
void BM_AveFieldSpectrum(benchmark::State& state) {
  auto runs = std::make_unique<RunStore>();
  auto gs = std::make_unique<GroupingState>();
  const long npts = 8192;
  const double binUs = 0.005;
  auto& b = gs->block;
  b.ngroups = 16;
  b.bunch = 1;
  b.bintype = BinType::Fixed;
  auto& d = gs->GroupedData;
  d.npts = npts;
  for (long k = 1; k <= npts; ++k) {
    // t is the bin centre; for example, k = 1 gives 0.0025 µs.
    const double t = (k - 0.5) * binUs;
    d.x[k] = static_cast<float>(t);
    d.w[k] = static_cast<float>(binUs);
    d.nraw[k] = 1;
    for (int g = 1; g <= 16; ++g) {
      const double c = 500 * std::exp(-t / kMuonLifetime) *
                       (1 + 0.2 * std::cos(2 * std::numbers::pi * 2 * t + 0.4 * g));
      d.C.at(g, k) = static_cast<float>(c);
      d.N.at(g, k) = static_cast<std::int32_t>(c);
    }
  }
  FFTSettings s;
  s.type = stAveField;
  // The window spans all 8,192 points: 8192 × 0.005 = 40.96 µs.
  s.windowUs = npts * binUs;
  s.paddingFactor = 4;
  PhaseTable table{};
  SpectrumSource src;
  src.grouping = gs.get();
  src.run = &runs->CurrentRun;
  src.rawBinUs = binUs;
  // Converts µs to ps: 0.005 µs becomes 5,000 ps.
  src.rawBinPs = binUs * 1e6;
  src.forwardBackward = false;
  for (auto _ : state) benchmark::DoNotOptimize(ComputeSpectrum(s, table, *runs, src));
}
BENCHMARK(BM_AveFieldSpectrum)->Unit(benchmark::kMillisecond);

// The first spectrum of a new size includes making its plan.
void BM_FirstTransformOfASize(benchmark::State& state) {
  long n = 1 << 13;
  // With five iterations, n runs through 16,384, 32,768, 65,536, 131,072 and 262,144. The reset to
  // 16,384 would only trigger past 262,144.
  for (auto _ : state) {
    n *= 2;
    if (n > (1 << 18)) n = 1 << 14;
    // Building the signal is kept out of the timing, so each sample holds only planning and
    // transforming.
    state.PauseTiming();
    std::vector<double> d = Signal(n);
    state.ResumeTiming();
    FFT(d.data() + (n % 3 == 0), n, -1);  // a combination no earlier call planned
    benchmark::DoNotOptimize(d.data());
  }
}
BENCHMARK(BM_FirstTransformOfASize)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace pelta
