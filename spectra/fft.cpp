#include "spectra/fft.h"

#include <fftw3.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "core/errors.h"
#include "core/format.h"

namespace pelta {
namespace {

// FFTW's planner is not reentrant, its plans are: plans are made under one lock and run
// without it. A plan made on aligned scratch storage may only run on equally aligned
// data, so data of another alignment gets a plan of its own made with FFTW_UNALIGNED.
class PlanCache {
public:
  // Measuring picks the fastest plan; the limit keeps the first spectrum of a new size
  // interactive.
  PlanCache() { fftw_set_timelimit(kPlanningSeconds); }
  fftw_plan planFor(long n, int sign, bool aligned) {
    std::lock_guard lock(mutex_);
    const auto key = std::make_tuple(n, sign, aligned);
    if (auto it = plans_.find(key); it != plans_.end()) return it->second;
    // Measuring overwrites the scratch arrays, never the caller's data.
    auto* scratch = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n + 1)));
    if (!scratch) throw std::bad_alloc();
    // An unaligned plan is made on storage offset by one double from FFTW's alignment.
    fftw_complex* in =
        aligned ? scratch : reinterpret_cast<fftw_complex*>(reinterpret_cast<double*>(scratch) + 1);
    unsigned flags = (n <= kMeasureUpTo ? FFTW_MEASURE : FFTW_ESTIMATE) | FFTW_DESTROY_INPUT;
    if (!aligned) flags |= FFTW_UNALIGNED;
    fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(n), in, in, sign, flags);
    fftw_free(scratch);
    if (!plan) throw RangeError(Format("No transform of %ld points", n));
    plans_.emplace(key, plan);
    return plan;
  }
  ~PlanCache() {
    for (auto& [key, plan] : plans_) fftw_destroy_plan(plan);
  }

private:
  // Above this size measuring the plan costs more than it saves in an interactive program.
  static constexpr long kMeasureUpTo = 262144;
  static constexpr double kPlanningSeconds = 0.1;
  std::mutex mutex_;
  std::map<std::tuple<long, int, bool>, fftw_plan> plans_;
};

PlanCache& Plans() {
  static PlanCache cache;
  return cache;
}

bool IsPowerOfTwo(long n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

long PowerOfTwoAtLeast(long n) {
  long p = 2;
  while (p < n) p *= 2;
  return p;
}

void FFT(double* data, long n, int sign) {
  if (!IsPowerOfTwo(n) || n > kMaxFFTPoints)
    throw RangeError(
        Format("Transform size %ld is not a power of two within 1..%ld", n, kMaxFFTPoints));
  if (sign != 1 && sign != -1) throw RangeError(Format("Transform sign %d is not +1 or -1", sign));
  if (n == 1) return;
  auto* c = reinterpret_cast<fftw_complex*>(data);
  // FFTW's sign convention is the kernel's: FFTW_BACKWARD is +1, exp(+2πi·jk/n).
  const bool aligned = fftw_alignment_of(data) == 0;
  fftw_execute_dft(Plans().planFor(n, sign, aligned), c, c);
}

void AmplitudeSpectrum(std::span<const double> y, long n, AmplitudeSpectrumResult& out) {
  if (static_cast<long>(y.size()) < n)
    throw RangeError(Format("%ld values for a transform of %ld", static_cast<long>(y.size()), n));
  std::vector<double> work(2 * static_cast<std::size_t>(n));
  for (long j = 0; j < n; ++j) work[2 * j] = y[j];
  FFT(work.data(), n, 1);
  out.amplitude.resize(n);
  out.re.resize(n);
  out.im.resize(n);
  for (long k = 0; k < n; ++k) {
    const double re = work[2 * k], im = work[2 * k + 1];
    out.re[k] = re;
    out.im[k] = im;
    out.amplitude[k] = std::sqrt(re * re + im * im);
  }
}

AmplitudeSpectrumResult AmplitudeSpectrum(std::span<const double> y, long n) {
  AmplitudeSpectrumResult out;
  AmplitudeSpectrum(y, n, out);
  return out;
}

}  // namespace pelta
