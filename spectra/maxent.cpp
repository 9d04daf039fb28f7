// The maximum-entropy engine. Data space: for every group g and point k = 1..N the working
// data D'_g(k) that the spectrum has to reproduce and their errors σ_g(k). The spectrum f_j,
// j = 1..M, maps into data space through one complex transform of 2M points:
//   U_k + iV_k = E_k·K_k·Σ_j f_j·R_j·exp(+2πi(j−1)(k−1)/2M),  d_g(k) = a_g·U_k + b_g·V_k.
// Every sum over groups that an iteration needs is linear in the per-point group weights
// Σ_g a_g²/σ², Σ_g a_g·b_g/σ², Σ_g b_g²/σ² and in Σ_g a_g·D'/σ², Σ_g b_g·D'/σ², which only
// change when a cycle refits the group parameters or the errors are loosened. They are
// formed once per cycle, so an iteration costs a few transforms and loops over N points
// whatever the number of groups.
#include "spectra/maxent.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <numeric>

#include "core/constants.h"
#include "core/errors.h"
#include "core/format.h"
#include "grouping/grouping_state.h"
#include "spectra/fft.h"

namespace pelta {
namespace {

constexpr double kEuler = 2.7182818285;
constexpr int kFreshRunCycles = 10;
constexpr int kMaxIterations = 10;
constexpr int kMaxBisections = 10000;
constexpr int kConvergeCycles = 101;
// Points with an error at or above these carry no weight in the refits.
constexpr double kRefitSigma = 1000;
constexpr double kDeadtimeRefitSigma = 1e10;
// Fewer counted points than this leave nothing to reconstruct a spectrum from.
constexpr long kMinCountedPoints = 10;
// Fitted phases that still move by more than this in a cycle have not converged.
constexpr double kSettledPhaseChangeDeg = 5;

// exp with its argument limited to ±700, so that no exponential of the engine overflows.
double GuardedExp(double x) { return std::exp(std::clamp(x, -700.0, 700.0)); }

// n/d, or 0 when d is 0: a sum with no weighted point contributes no change.
double Ratio(double n, double d) { return d == 0 ? 0 : n / d; }

using Mat3 = double[3][3];

// Solves A·x = b for symmetric A by Cholesky factorisation; a pivot that is not positive
// is replaced by 1e-10, so a singular subspace still gives a finite step.
void CholeskySolve(const Mat3 A, const double b[3], double x[3]) {
  double L[3][3] = {};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j <= i; ++j) {
      double sum = A[i][j];
      for (int k = 0; k < j; ++k) sum -= L[i][k] * L[j][k];
      if (i == j) {
        L[i][i] = std::sqrt(sum > 0 ? sum : 1e-10);
      } else {
        L[i][j] = sum / L[j][j];
      }
    }
  }
  double y[3];
  for (int i = 0; i < 3; ++i) {
    double sum = b[i];
    for (int k = 0; k < i; ++k) sum -= L[i][k] * y[k];
    y[i] = sum / L[i][i];
  }
  for (int i = 2; i >= 0; --i) {
    double sum = y[i];
    for (int k = i + 1; k < 3; ++k) sum -= L[k][i] * x[k];
    x[i] = sum / L[i][i];
  }
}

// Storage on a cache-line boundary, so that FFTW runs its aligned (vectorised) plans on it.
template <class T>
struct AlignedAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlign{64};
  AlignedAllocator() = default;
  template <class U>
  AlignedAllocator(const AlignedAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlign)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, kAlign); }
  template <class U>
  bool operator==(const AlignedAllocator<U>&) const {
    return true;
  }
};

std::string JoinValues(const char* fmt, const double* v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += Format(fmt, v[i]);
  return s;
}

}  // namespace

// Everything a cycle changes; copied at the end of every complete cycle so that a cancel or
// a failure can go back to it.
struct MaxentRun {
  bool started = false;  // a cycle has completed
  long M = 0, N = 0, L = 0, jmin = 1, jmax = 1;
  int G = 0, bunch = 1, cycle = -1;
  bool zf = false;
  double alpha = 1, w = 0, dnu = 0, nu = 1, frames = 1;
  double a = 0, target = 0, aim = 0, looseness = 1;
  double sconv = 0, aveAsym = 0, mu = 0, chisq = 0;
  std::vector<double> f, A, Rre, Rim, EK, E;
  std::vector<double> D, Dp, sigma;  // [g − 1][k − 1], N per group
  std::vector<double> U, V;          // image of the current spectrum
  BoundedArray<MaxentGroup, 1, kMaxGroups> grp{};
  std::array<double, kMaxGroups> ga{}, gb{}, bgSubtracted{};
  std::array<double, kMaxGroups> lastFitAmplitude{};  // as the phase refit found it
  std::array<int, kMaxGroups> nhist{};
  double phaseChange = 0;  // largest change of a fitted phase in the last refit, degrees
};

struct MaxentEngine::State {
  MaxentRun run, saved;
  std::vector<std::string> log;
  bool phasesHeld = false, deadtimesHeld = false;
  const MaxentCallbacks* cb = nullptr;

  // Work arrays, sized once per run.
  std::vector<double, AlignedAllocator<double>> fftBuf;  // 2M complex points
  std::vector<double> gradC, gradS, Y, e[3], P, Q, Um[3], Vm[3];
  std::vector<double> Waa, Wab, Wbb, Pd, Qd;
  double C0 = 0;

  void Log(const std::string& line) {
    log.push_back(line);
    if (cb && cb->logLine) cb->logLine(line);
  }
  void AllocateWork();
  void Forward(const double* x, double* u, double* v);
  void Adjoint(const double* p, const double* q, double* y);
  void FormWeights();
  double* row(std::vector<double>& v, int g) { return v.data() + (g - 1) * run.N; }
};

void MaxentEngine::State::AllocateWork() {
  const std::size_t M = run.M, N = run.N;
  fftBuf.assign(4 * M, 0.0);
  for (auto* v : {&gradC, &gradS, &Y, &e[0], &e[1], &e[2]}) v->assign(M, 0.0);
  for (auto* v :
       {&P, &Q, &Um[0], &Um[1], &Um[2], &Vm[0], &Vm[1], &Vm[2], &Waa, &Wab, &Wbb, &Pd, &Qd})
    v->assign(N, 0.0);
}

// Spectrum-space vector x → U + iV over the N points.
void MaxentEngine::State::Forward(const double* x, double* u, double* v) {
  const long M = run.M, N = run.N;
  double* z = fftBuf.data();
  const double* rr = run.Rre.data();
  const double* ri = run.Rim.data();
  for (long j = 0; j < M; ++j) {
    z[2 * j] = x[j] * rr[j];
    z[2 * j + 1] = x[j] * ri[j];
  }
  std::fill(z + 2 * M, z + 4 * M, 0.0);
  FFT(z, 2 * M, +1);
  const double* ek = run.EK.data();
  for (long k = 0; k < N; ++k) {
    u[k] = ek[k] * z[2 * k];
    v[k] = ek[k] * z[2 * k + 1];
  }
}

// The adjoint of Forward for the group sums P_k = Σ_g a_g·v_g(k), Q_k = Σ_g b_g·v_g(k).
void MaxentEngine::State::Adjoint(const double* p, const double* q, double* y) {
  const long M = run.M, N = run.N;
  double* z = fftBuf.data();
  const double* ek = run.EK.data();
  for (long k = 0; k < N; ++k) {
    z[2 * k] = ek[k] * p[k];
    z[2 * k + 1] = ek[k] * q[k];
  }
  std::fill(z + 2 * N, z + 4 * M, 0.0);
  FFT(z, 2 * M, -1);
  const double* rr = run.Rre.data();
  const double* ri = run.Rim.data();
  for (long j = 0; j < M; ++j) y[j] = rr[j] * z[2 * j] + ri[j] * z[2 * j + 1];
}

void MaxentEngine::State::FormWeights() {
  const long N = run.N;
  std::fill(Waa.begin(), Waa.end(), 0.0);
  std::fill(Wab.begin(), Wab.end(), 0.0);
  std::fill(Wbb.begin(), Wbb.end(), 0.0);
  std::fill(Pd.begin(), Pd.end(), 0.0);
  std::fill(Qd.begin(), Qd.end(), 0.0);
  C0 = 0;
  for (int g = 1; g <= run.G; ++g) {
    const double a = run.ga[g - 1], b = run.gb[g - 1];
    const double* s = row(run.sigma, g);
    const double* d = row(run.Dp, g);
    double c0 = 0;
    for (long k = 0; k < N; ++k) {
      const double wk = 1.0 / (s[k] * s[k]);
      Waa[k] += a * a * wk;
      Wab[k] += a * b * wk;
      Wbb[k] += b * b * wk;
      Pd[k] += a * d[k] * wk;
      Qd[k] += b * d[k] * wk;
      c0 += d[k] * d[k] * wk;
    }
    C0 += c0;
  }
}

MaxentEngine::MaxentEngine() : state_(new State) {}
MaxentEngine::~MaxentEngine() { delete state_; }

// ---------------------------------------------------------------------------------------
// Start of a run

namespace {

// Reads sizes and data into a fresh run; returns what is wrong, or an empty text.
std::string PrepareRun(MaxentEngine::State& st, const MaxentSettings& settings,
                       const MaxentSource& src);

}  // namespace

MaxentOutcome MaxentEngine::StartRun(const MaxentSettings& s, const MaxentSource& src,
                                     const MaxentCallbacks& cb) {
  State& st = *state_;
  st.cb = &cb;
  st.log.clear();
  st.Log("***** Starting MAXENT run *****");
  st.Log("");
  MaxentRun previous = st.run;
  auto fail = [&](const std::string& why) {
    st.Log(why);
    st.run = std::move(previous);
    if (st.run.started) st.AllocateWork();
    st.cb = nullptr;
    return MaxentOutcome::Failed;
  };
  try {
    // The engine's model puts point k at (k − 1)·Δt·bunch: other binnings would give a
    // spectrum of the wrong times, so the data are regrouped with fixed binning first.
    if (src.grouping && src.grouping->block.bintype != BinType::Fixed) {
      if (!src.regroup) return fail("MAXENT stopped: the data need fixed binning");
      src.grouping->block.bintype = BinType::Fixed;
      st.Log("Binning set to Fixed for MAXENT");
    }
    if (src.regroup) src.regroup();
    if (const std::string problem = PrepareRun(st, s, src); !problem.empty()) return fail(problem);
  } catch (const std::exception& e) {
    return fail("MAXENT stopped: " + DescribeError(e));
  }
  // Until the first cycle completes, a cancel or failure returns to the previous run.
  st.saved = std::move(previous);
  const MaxentOutcome r = RunCycles(kFreshRunCycles, true, s, src, cb);
  st.cb = nullptr;
  return r;
}

MaxentOutcome MaxentEngine::ContinueRun(int n, const MaxentSettings& s, const MaxentSource& src,
                                        const MaxentCallbacks& cb) {
  State& st = *state_;
  st.cb = &cb;
  if (!st.run.started) {
    st.Log("MAXENT stopped: there is no run to continue; press Start first");
    st.cb = nullptr;
    return MaxentOutcome::Failed;
  }
  st.saved = st.run;
  const MaxentOutcome r = RunCycles(n, false, s, src, cb);
  st.cb = nullptr;
  return r;
}

MaxentEngine::ConvergeResult MaxentEngine::Converge(const MaxentSettings& s,
                                                    const MaxentSource& src,
                                                    const MaxentCallbacks& cb) {
  ConvergeResult r;
  while (r.cycles < kConvergeCycles) {
    r.outcome = ContinueRun(1, s, src, cb);
    ++r.cycles;
    if (r.outcome != MaxentOutcome::Done) return r;
    if (sconv() <= s.convergenceLimit) {
      r.reached = true;
      return r;
    }
  }
  r.message = kMaxentConvergeMessage;
  return r;
}

namespace {

std::string PrepareRun(MaxentEngine::State& st, const MaxentSettings& settings,
                       const MaxentSource& src) {
  if (!src.grouping) return "MAXENT stopped: there are no grouped data";
  const GroupingState& gs = *src.grouping;
  const groupingblock& blk = gs.block;
  const GroupedData& gd = gs.GroupedData;
  MaxentRun r;
  r.G = blk.ngroups;
  if (r.G < 1 || r.G > kMaxGroups) return "MAXENT stopped: there are no groups";
  r.zf = settings.zfMode;
  if (r.zf && r.G != 2) return "MAXENT stopped: ZF mode needs exactly 2 groups";
  r.alpha = blk.Alpha;
  r.bunch = std::max<int>(blk.bunch, 1);
  if (!(src.rawBinUs > 0)) return "MAXENT stopped: the data have no bin width";

  MaxentSettings s = settings;
  if (s.pointsUsed <= 0) s.pointsUsed = blk.lastgood - blk.firstgood;
  const MaxentWindow win = ComputeMaxentWindow(s, src.rawBinUs, r.bunch, src.correlationFieldG);
  r.L = win.rawPointsLimit;
  r.N = win.groupPoints;
  r.M = win.spectrumSize;
  if (r.L < 1) return "MAXENT stopped: no raw histogram points to use";
  if (r.N > kMaxentMaxGroupPoints)
    return Format("MAXENT stopped: %ld points per group are more than %ld", r.L,
                  kMaxentMaxGroupPoints);
  if (r.M < r.L)
    return Format("MAXENT stopped: %ld points need a spectrum of more than %ld points", r.L,
                  kMaxentMaxSize);
  r.jmin = win.jmin;
  r.jmax = win.jmax;
  r.w = win.pointWidthUs;
  r.dnu = win.spacingMHz;
  r.frames = src.framesTotal > 0 ? src.framesTotal : 1;
  r.looseness = settings.looseness;

  const long G = r.G, N = r.N, M = r.M;
  // Phases and dead times: spread evenly / zero, unless held from before.
  for (int g = 1; g <= G; ++g) {
    MaxentGroup& p = r.grp[g];
    const MaxentGroup& held = st.run.grp[g];
    p.phase = st.phasesHeld ? held.phase : (g - 1) * 360.0 / G;
    p.deadtime = st.deadtimesHeld ? held.deadtime : 0.0;
    r.nhist[g - 1] = blk.grpcount[g];
  }

  // Data: the corrected counts of the points used (none beyond the data set's points).
  r.D.assign(G * N, 0.0);
  r.Dp.assign(G * N, 0.0);
  r.sigma.assign(G * N, kMaxentNoWeight);
  const long available = std::min<long>(r.L, gd.npts);
  double total = 0;
  for (int g = 1; g <= G; ++g) {
    const float* c = gd.C.row(g);
    double* d = r.D.data() + (g - 1) * N;
    double groupTotal = 0;
    for (long k = 0; k < available; ++k) {
      d[k] = std::isfinite(c[k]) ? c[k] : 0.0;  // a damaged count is no data
      groupTotal += std::nearbyint(d[k]);
    }
    total += groupTotal;
    r.grp[g].used = r.nhist[g - 1] >= 1;
    // A group without a single count has nothing to fit a normalisation or phase to.
    if (r.grp[g].used && !(groupTotal > 0)) {
      r.grp[g].used = false;
      st.Log(Format("Group %d has no counts and is left out", g));
    }
  }
  if (!(total > 0)) return "MAXENT stopped: the grouped data have no counts";
  if (r.zf && !(r.grp[1].used && r.grp[2].used))
    return "MAXENT stopped: ZF mode needs counts in both groups";
  r.nu = 1e7 / total;

  // Errors and the dead-time term. The term q·D² (q = τ/(w·n·F·ν)) is the first-order
  // dead-time correction; it is added only while the lost fraction q·D it stands for is
  // below one half, beyond which the linear correction means nothing.
  long counted = 0;
  for (int g = 1; g <= G; ++g) {
    if (!r.grp[g].used) continue;
    double* d = r.D.data() + (g - 1) * N;
    double* dp = r.Dp.data() + (g - 1) * N;
    double* sg = r.sigma.data() + (g - 1) * N;
    const double q = r.grp[g].deadtime / (r.w * r.nhist[g - 1] * r.frames * r.nu);
    for (long k = 0; k < r.L; ++k) {
      const bool hasCounts = d[k] >= 1;
      d[k] *= r.nu;
      dp[k] = d[k];
      if (!hasCounts) continue;
      const long point = k + 1;
      const bool excluded = settings.excludeFrom < point && point < settings.excludeTo;
      sg[k] = excluded ? kMaxentNoWeight : std::sqrt(d[k] / r.nu + 2) * r.nu;
      if (!excluded) ++counted;
      const double term = std::fabs(q * d[k]) < 0.5 ? q * d[k] * d[k] : 0.0;
      dp[k] = d[k] + term;
      if (d[k] > 0.5) sg[k] *= 1 + term / (2 * d[k]);
    }
  }
  if (counted < kMinCountedPoints)
    return Format("MAXENT stopped: only %ld data points have counts", counted);

  // Error scaling: looseness, the share of counted points and the apodisation.
  const double Ta = settings.apodisationUs > 0 ? settings.apodisationUs : 1e10;
  double apod = 0;
  for (long b = 1; b <= N; ++b) apod += GuardedExp(-std::pow(b * r.w / Ta, 2));
  const double common =
      r.looseness * std::sqrt(static_cast<double>(counted) / (N * G)) * std::sqrt(apod / N);
  for (int g = 1; g <= G; ++g) {
    double* sg = r.sigma.data() + (g - 1) * N;
    for (long k = 0; k < N; ++k)
      sg[k] *= common * GuardedExp(0.5 * std::pow((k + 1) * r.w / Ta, 2));
  }
  // Mean signal-to-noise ratio of the prepared data.
  {
    double sum = 0;
    long n = 0;
    for (long i = 0; i < G * N; ++i) {
      if (r.sigma[i] == 0) continue;
      sum += r.Dp[i] / r.sigma[i];
      ++n;
    }
    r.mu = n ? sum / n : 0;
  }

  // Instrument response of the pulse, and the time of the first point.
  r.Rre.assign(M, 1.0);
  r.Rim.assign(M, 0.0);
  const double tau2 = 2 * kMuonLifetime;
  const double wp = settings.pulseWidthNs * 1e-3;
  const double sp =
      settings.timeResolution == trDoublePulse ? settings.pulseSeparationNs * 1e-3 : 0;
  const double tg = blk.goodoffset * src.rawBinUs;
  for (long j = 0; j < M; ++j) {
    const double omega = 2 * M_PI * j * r.dnu;
    double re = 1, im = 0;
    if (settings.timeResolution != trIgnore) {
      const double x = omega * wp;
      double rho = j == 0 ? 1.0 : 3 * (std::sin(x) - x * std::cos(x)) / (x * x * x);
      const double rise = 0.026 * omega;
      rho /= 1 + rise * rise;
      const double th = std::tanh(sp / tau2);
      const double c = std::cos(omega * sp / 2), sn = std::sin(omega * sp / 2);
      re = rho * (c - th * sn * rise);
      im = -rho * (th * sn + c * rise);
    }
    if (settings.useTzero) {
      const double c = std::cos(omega * tg), sn = std::sin(omega * tg);
      const double re2 = re * c - im * sn;
      im = re * sn + im * c;
      re = re2;
    }
    r.Rre[j] = re;
    r.Rim[j] = im;
  }

  // Decay and deconvolution kernel per point.
  r.E.assign(N, 0.0);
  r.EK.assign(N, 0.0);
  for (long k = 0; k < N; ++k) {
    const double t = k * r.w;
    r.E[k] = GuardedExp(-t / kMuonLifetime);
    double K = 1;
    if (settings.deconvolution == dcLorentzian) K = GuardedExp(-settings.lorentzLambdaMHz * t);
    if (settings.deconvolution == dcGaussian)
      K = GuardedExp(-std::pow(settings.gaussSigmaMHz * t, 2));
    r.EK[k] = r.E[k] * K;
  }

  // Start values of the normalisations, amplitudes and backgrounds.
  std::array<double, kMaxGroups> Ng{};
  for (int g = 1; g <= G; ++g) {
    if (!r.grp[g].used) continue;
    const double* dp = r.Dp.data() + (g - 1) * N;
    const double* sg = r.sigma.data() + (g - 1) * N;
    double num = 0, den = 0;
    for (long k = 0; k < N; ++k) {
      const double wk = 1 / (sg[k] * sg[k]);
      num += r.E[k] * dp[k] * wk;
      den += r.E[k] * r.E[k] * wk;
    }
    Ng[g - 1] = Ratio(num, den);
  }
  if (r.zf) {
    Ng[1] = (Ng[0] + Ng[1]) / (r.alpha + 1);
    Ng[0] = r.alpha * Ng[1];
  }
  double meanN = 0;
  int used = 0;
  for (int g = 1; g <= G; ++g) {
    if (!r.grp[g].used) continue;
    double* dp = r.Dp.data() + (g - 1) * N;
    for (long k = 0; k < N; ++k) dp[k] -= Ng[g - 1] * r.E[k];
    meanN += Ng[g - 1];
    ++used;
  }
  meanN /= used;
  if (!(meanN > 0)) return "MAXENT stopped: the fitted normalisations are not positive";
  for (int g = 1; g <= G; ++g) {
    MaxentGroup& p = r.grp[g];
    p.normalisation = Ng[g - 1];
    p.amplitude = p.used ? Ng[g - 1] / meanN : 0;
    const double phi = p.phase * M_PI / 180;
    r.ga[g - 1] = p.amplitude * std::cos(phi);
    r.gb[g - 1] = -p.amplitude * std::sin(phi);
    p.background = blk.manbg[g];
    r.lastFitAmplitude[g - 1] = p.amplitude;
  }

  double phases[kMaxGroups], deadtimes[kMaxGroups];
  for (int g = 1; g <= G; ++g) {
    phases[g - 1] = r.grp[g].phase;
    deadtimes[g - 1] = r.grp[g].deadtime;
  }
  st.Log("");
  st.Log("Phase start values: " + JoinValues("%8.3f  ", phases, G));
  st.Log("Deadtime start values: " + JoinValues("%8.3f  ", deadtimes, G));
  std::string norms =
      r.zf ? "Exponential as fitted (keeping alpha ratio)" : "Exponentials as fitted: ";
  for (int g = 1; g <= G; ++g)
    norms += Format("%8d  ", static_cast<int>(std::nearbyint(Ng[g - 1])));
  st.Log(norms);

  // Minimum error at long times, for the points used that have few counts. Points beyond
  // the points used or in the excluded range stay without weight.
  if (settings.minErrorAtLongTimes) {
    for (int g = 1; g <= G; ++g) {
      if (!r.grp[g].used) continue;
      const double* d = r.D.data() + (g - 1) * N;
      double* sg = r.sigma.data() + (g - 1) * N;
      for (long k = 0; k < r.L; ++k) {
        const long point = k + 1;
        if (settings.excludeFrom < point && point < settings.excludeTo) continue;
        if (d[k] < 10)
          sg[k] = std::max(r.nu * std::sqrt(std::max(Ng[g - 1] * r.E[k], 0.0)), settings.minError);
      }
    }
  }

  r.f.assign(M, 0.0);
  r.A.assign(M, 0.0);
  // A default level of 0 takes the mean of the previous default model; a run of the same
  // size keeps it, otherwise there is none.
  if (st.run.A.size() == static_cast<std::size_t>(M)) r.A = st.run.A;
  r.U.assign(N, 0.0);
  r.V.assign(N, 0.0);
  r.cycle = -1;
  r.target = r.aim = static_cast<double>(N * G);
  st.run = std::move(r);
  st.AllocateWork();
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Cycles

namespace {

constexpr double kFallbackLevel = 0.01;

// Sets the default model for the cycle: a flat level inside the window, practically nothing
// outside it. A level of 0 keeps the model and takes its mean; with no model yet (before
// any run has set one) the window's default level 0.01 is used instead.
void SetDefaultModel(MaxentRun& r, double level) {
  const long M = r.M;
  if (level == 0) {
    const double mean = std::accumulate(r.A.begin(), r.A.end(), 0.0) / M;
    if (mean > 0 && std::isfinite(mean)) {
      r.a = mean;
      return;
    }
    level = kFallbackLevel;
  }
  r.a = level;
  for (long j = 1; j <= M; ++j) r.A[j - 1] = (j >= r.jmin && j <= r.jmax) ? level : level * 1e-50;
}

struct Subspace {
  double s[3], c[3];
  Mat3 G, H;
};

// The MOVE rule: the step in the three search directions and the new chi-square target.
// Returns the step; may loosen the errors when the target cannot be met.
void Move(MaxentEngine::State& st, const Subspace& q, double chisq, double sumF, double x[3]) {
  MaxentRun& r = st.run;
  auto solve = [&](double al, double out[3]) {
    Mat3 A;
    double b[3];
    for (int m = 0; m < 3; ++m) {
      for (int n = 0; n < 3; ++n) A[m][n] = (1 - al) * q.H[m][n] - al * q.G[m][n];
      b[m] = -((1 - al) * q.c[m] - al * q.s[m]);
    }
    CholeskySolve(A, b, out);
  };
  auto ratio = [&](const double v[3]) {
    double rho = 1;
    for (int m = 0; m < 3; ++m) {
      double hx = 0;
      for (int n = 0; n < 3; ++n) hx += q.H[m][n] * v[n];
      rho += v[m] * (q.c[m] + 0.5 * hx);
    }
    return rho;
  };
  solve(0, x);
  const double c0 = ratio(x);
  const double target = r.aim < c0 * chisq ? (c0 + 1) / 2 : r.aim / chisq;
  double lo = 0, hi = 1;
  double flo = c0 - target;
  bool found = false;
  for (int step = 0; step < kMaxBisections && !found; ++step) {
    const double mid = 0.5 * (lo + hi);
    solve(mid, x);
    const double fm = ratio(x) - target;
    if (std::fabs(fm) < 0.001) {
      found = true;
    } else if (flo * fm < 0) {
      hi = mid;
    } else {
      lo = mid;
      flo = fm;
    }
  }
  if (!found) {
    st.Log(" stuck in MOVE : chi**2 not tight enough");
    for (double& s : r.sigma) s *= 0.99;
    r.looseness *= 0.99;
    st.Log(Format(" tightening looseness factor by 1%s to: %5.3g", "%", r.looseness));
    st.FormWeights();
  }
  double length = 0;
  for (int m = 0; m < 3; ++m)
    for (int n = 0; n < 3; ++n) length -= x[m] * q.G[m][n] * x[n];
  const double limit = 0.1 * sumF / r.a;
  if (length > limit) {
    const double scale = std::sqrt(limit / length);
    for (int m = 0; m < 3; ++m) x[m] *= scale;
  }
  r.target = target * chisq;
}

// One entropy iteration i; returns whether the cycle has converged.
bool Iterate(MaxentEngine::State& st, int i, const MaxentCallbacks& cb) {
  MaxentRun& r = st.run;
  const long M = r.M, N = r.N;
  double* f = r.f.data();
  const double* A = r.A.data();
  const double a = r.a;

  // Model, chi-square and its gradient.
  st.Forward(f, r.U.data(), r.V.data());
  double chisq = st.C0;
  for (long k = 0; k < N; ++k) {
    const double u = r.U[k], v = r.V[k];
    chisq += st.Waa[k] * u * u + 2 * st.Wab[k] * u * v + st.Wbb[k] * v * v -
             2 * (u * st.Pd[k] + v * st.Qd[k]);
    st.P[k] = 2 * (st.Waa[k] * u + st.Wab[k] * v - st.Pd[k]);
    st.Q[k] = 2 * (st.Wab[k] * u + st.Wbb[k] * v - st.Qd[k]);
  }
  r.chisq = chisq;
  st.Adjoint(st.P.data(), st.Q.data(), st.gradC.data());
  const double* gC = st.gradC.data();
  double* gS = st.gradS.data();

  double sumF = 0, normS = 0, normC = 0, dotSC = 0;
  for (long j = 0; j < M; ++j) {
    gS[j] = -std::log(f[j] / A[j]) / a;
    sumF += f[j];
    normS += f[j] * gS[j] * gS[j];
    normC += f[j] * gC[j] * gC[j];
    dotSC += f[j] * gS[j] * gC[j];
  }
  normS = std::sqrt(normS);
  normC = std::sqrt(normC);
  double test = i >= 1 ? std::sqrt(0.5 * std::fabs(1 - Ratio(dotSC, normS * normC))) : 0.0;
  test = std::max(test, 1e-7);

  // Search directions.
  double* e1 = st.e[0].data();
  double* e2 = st.e[1].data();
  double* e3 = st.e[2].data();
  const double invC = Ratio(1, normC), invS = Ratio(1, normS);
  for (long j = 0; j < M; ++j) {
    e1[j] = f[j] * gC[j] * invC;
    e2[j] =
        i >= 1 ? f[j] * (gS[j] * invS - gC[j] * invC) / (2 * test) : f[j] * (gS[j] - gC[j] * invC);
  }
  st.Forward(e2, st.Um[1].data(), st.Vm[1].data());
  for (long k = 0; k < N; ++k) {
    const double u = st.Um[1][k], v = st.Vm[1][k];
    st.P[k] = st.Waa[k] * u + st.Wab[k] * v;
    st.Q[k] = st.Wab[k] * u + st.Wbb[k] * v;
  }
  st.Adjoint(st.P.data(), st.Q.data(), st.Y.data());
  double normY = 0;
  for (long j = 0; j < M; ++j) normY += f[j] * st.Y[j] * st.Y[j];
  const double invY = Ratio(1, std::sqrt(normY));
  for (long j = 0; j < M; ++j) e3[j] = f[j] * st.Y[j] * invY;
  st.Forward(e1, st.Um[0].data(), st.Vm[0].data());
  st.Forward(e3, st.Um[2].data(), st.Vm[2].data());

  // The quadratic model in the subspace.
  Subspace q{};
  for (int m = 0; m < 3; ++m) {
    const double* em = st.e[m].data();
    double sm = 0, cm = 0;
    for (long j = 0; j < M; ++j) {
      sm += em[j] * gS[j];
      cm += em[j] * gC[j];
    }
    q.s[m] = sm;
    q.c[m] = cm / chisq;
    for (int n = 0; n <= m; ++n) {
      const double* en = st.e[n].data();
      double g = 0;
      for (long j = 0; j < M; ++j) g += em[j] * en[j] / f[j];
      const double* um = st.Um[m].data();
      const double* vm = st.Vm[m].data();
      const double* un = st.Um[n].data();
      const double* vn = st.Vm[n].data();
      double h = 0;
      for (long k = 0; k < N; ++k)
        h += st.Waa[k] * um[k] * un[k] + st.Wab[k] * (um[k] * vn[k] + vm[k] * un[k]) +
             st.Wbb[k] * vm[k] * vn[k];
      q.G[m][n] = q.G[n][m] = -g / a;
      q.H[m][n] = q.H[n][m] = 2 * h / chisq;
    }
  }

  double entropy = 0;
  for (long j = 0; j < M; ++j) entropy -= f[j] * std::log(f[j] / (kEuler * A[j]));
  entropy /= kEuler * a;
  double meanN = 0;
  for (int g = 1; g <= r.G; ++g) meanN += r.grp[g].normalisation;
  meanN /= r.G;

  double x[3] = {0, 0, 0};
  if (i == 0) {
    x[0] = -Ratio(q.c[0], 2 * q.H[0][0]);
  } else {
    Move(st, q, chisq, sumF, x);
  }

  double change = 0, sumNew = 0;
  for (long j = 0; j < M; ++j) {
    double v = f[j] + x[0] * e1[j] + x[1] * e2[j] + x[2] * e3[j];
    if (v < 0) v = 0.001 * a;
    change += std::fabs(v - f[j]);
    sumNew += v;
    f[j] = v;
  }
  r.sconv = 100 * Ratio(change, sumNew);
  r.aveAsym = 100 * Ratio(sumF, meanN);

  st.Log(Format("%3d   %10.4g  %10.4g  %10.1f  %10.1f %10.5g %10.5g", i, test, entropy, r.target,
                chisq, r.sconv, r.aveAsym));
  if (cb.progress) cb.progress({r.cycle, i, test, entropy, r.target, chisq, r.sconv, r.aveAsym});
  return i + 1 > 1 && test < 0.02 && std::fabs(chisq / r.target - 1) < 0.01;
}

// The refits of the group parameters against the current spectrum.
void Refit(MaxentEngine::State& st, const MaxentSettings& s) {
  MaxentRun& r = st.run;
  const long N = r.N;
  const int G = r.G;
  st.Forward(r.f.data(), r.U.data(), r.V.data());
  const double* U = r.U.data();
  const double* V = r.V.data();
  const double* E = r.E.data();
  double values[kMaxGroups], changes[kMaxGroups];
  auto model = [&](int g, long k) { return r.ga[g - 1] * U[k] + r.gb[g - 1] * V[k]; };
  auto zfTie = [&](double* v) {
    if (!r.zf) return;
    v[1] = (v[0] + v[1]) / (r.alpha + 1);
    v[0] = r.alpha * v[1];
  };

  if (s.fitBGs) {
    for (int g = 1; g <= G; ++g) {
      changes[g - 1] = 0;
      if (r.grp[g].used) {
        double* dp = st.row(r.Dp, g);
        const double* sg = st.row(r.sigma, g);
        double num = 0, den = 0;
        for (long k = 0; k < N; ++k) {
          if (!(sg[k] < kRefitSigma)) continue;
          const double wk = 1 / (sg[k] * sg[k]);
          num += (dp[k] - model(g, k)) * wk;
          den += wk;
        }
        const double c = Ratio(num, den);
        r.grp[g].background += c;
        r.bgSubtracted[g - 1] += c;
        for (long k = 0; k < N; ++k) dp[k] -= c;
        changes[g - 1] = c;
      }
      values[g - 1] = r.grp[g].background;
    }
    st.Log("Const BGs: " + JoinValues("%8.2f  ", values, G));
    st.Log("Changes  : " + JoinValues("%8.2f  ", changes, G));
  }

  if (!s.fitDeadtimes) {
    for (int g = 1; g <= G; ++g) {
      changes[g - 1] = 0;
      if (!r.grp[g].used) continue;
      const double* dp = st.row(r.Dp, g);
      const double* sg = st.row(r.sigma, g);
      double num = 0, den = 0;
      for (long k = 0; k < N; ++k) {
        if (!(sg[k] < kRefitSigma)) continue;
        const double wk = 1 / (sg[k] * sg[k]);
        num += (dp[k] - model(g, k)) * E[k] * wk;
        den += E[k] * wk;
      }
      changes[g - 1] = Ratio(num, den);
    }
    zfTie(changes);
    for (int g = 1; g <= G; ++g) {
      r.grp[g].normalisation += changes[g - 1];
      double* dp = st.row(r.Dp, g);
      for (long k = 0; k < N; ++k) dp[k] -= changes[g - 1] * E[k];
      values[g - 1] = r.grp[g].normalisation;
    }
    st.Log("Exponentials: " + JoinValues("%8.2f  ", values, G));
    st.Log("Changes     : " + JoinValues("%8.2f  ", changes, G));
  } else {
    double q[kMaxGroups] = {};
    for (int g = 1; g <= G; ++g) {
      changes[g - 1] = 0;
      if (!r.grp[g].used) continue;
      const double* d = st.row(r.D, g);
      const double* sg = st.row(r.sigma, g);
      double SEE = 0, SEr = 0, SED = 0, SDD = 0, SrD = 0;
      for (long k = 0; k < N; ++k) {
        if (!(sg[k] < kDeadtimeRefitSigma)) continue;
        const double wk = 1 / (sg[k] * sg[k]);
        const double res = d[k] - model(g, k), d2 = d[k] * d[k];
        SEE += E[k] * E[k] * wk;
        SEr += E[k] * res * wk;
        SED += E[k] * d2 * wk;
        SDD += d2 * d2 * wk;
        SrD += res * d2 * wk;
      }
      q[g - 1] = Ratio(SEr * SED - SEE * SrD, SEE * SDD - SED * SED);
      const double fitted = Ratio(SEr, SEE) + q[g - 1] * Ratio(SED, SEE);
      r.grp[g].deadtime = q[g - 1] * r.w * r.nhist[g - 1] * r.frames * r.nu;
      changes[g - 1] = fitted - r.grp[g].normalisation;
    }
    zfTie(changes);
    for (int g = 1; g <= G; ++g) {
      r.grp[g].normalisation += changes[g - 1];
      values[g - 1] = r.grp[g].normalisation;
      if (!r.grp[g].used) continue;
      // The working data rebuilt from the prepared data; the backgrounds fitted so far stay
      // subtracted.
      const double* d = st.row(r.D, g);
      double* dp = st.row(r.Dp, g);
      for (long k = 0; k < N; ++k)
        dp[k] =
            d[k] + q[g - 1] * d[k] * d[k] - r.grp[g].normalisation * E[k] - r.bgSubtracted[g - 1];
    }
    st.Log("Exponentials: " + JoinValues("%8.2f  ", values, G));
    st.Log("Changes     : " + JoinValues("%8.2f  ", changes, G));
    st.Log("");
    for (int g = 1; g <= G; ++g) values[g - 1] = r.grp[g].deadtime;
    st.Log("Deadtimes: " + JoinValues("%6.3f  ", values, G));
  }

  double amps[kMaxGroups], phases[kMaxGroups];
  r.phaseChange = 0;
  if (s.fitPhases && !r.zf) {
    double fitted[kMaxGroups], phaseChanges[kMaxGroups];
    for (int g = 1; g <= G; ++g) {
      MaxentGroup& p = r.grp[g];
      fitted[g - 1] = p.amplitude;
      phaseChanges[g - 1] = 0;
      if (!p.used) continue;
      const double* dp = st.row(r.Dp, g);
      const double* sg = st.row(r.sigma, g);
      double Suu = 0, Svv = 0, Suv = 0, P = 0, Q = 0;
      for (long k = 0; k < N; ++k) {
        const double wk = 1 / (sg[k] * sg[k]);
        Suu += U[k] * U[k] * wk;
        Svv += V[k] * V[k] * wk;
        Suv += U[k] * V[k] * wk;
        P += dp[k] * U[k] * wk;
        Q += dp[k] * V[k] * wk;
      }
      const double det = Suu * Svv - Suv * Suv;
      if (!(det != 0) || !std::isfinite(det)) {
        st.Log(Format("Phase fit failed for group %d; its phase is kept", g));
        continue;
      }
      const double a = (P * Svv - Q * Suv) / det, b = (Q * Suu - P * Suv) / det;
      r.ga[g - 1] = a;
      r.gb[g - 1] = b;
      fitted[g - 1] = std::sqrt(a * a + b * b);
      double phi = -57.296 * std::atan2(b, a);
      const double old = p.phase;
      const double m = s.phaseAcceleration;
      if (m != 1) {
        // Mix with the previous phase the short way round the circle.
        phi -= 360 * std::nearbyint((phi - old) / 360);
        phi = (1 - m) * old + m * phi;
        phi -= 360 * std::nearbyint(phi / 360);
      }
      p.phase = phi;
      phaseChanges[g - 1] = phi - old;
      const double turn = phaseChanges[g - 1] - 360 * std::nearbyint(phaseChanges[g - 1] / 360);
      r.phaseChange = std::max(r.phaseChange, std::fabs(turn));
      if (m != 1) {
        // The model follows the mixed phase, else the factor would change nothing but the log.
        const double rad = phi * M_PI / 180;
        r.ga[g - 1] = fitted[g - 1] * std::cos(rad);
        r.gb[g - 1] = -fitted[g - 1] * std::sin(rad);
      }
    }
    double mean = 0;
    for (int g = 1; g <= G; ++g) mean += fitted[g - 1];
    mean /= G;
    if (!(mean > 0)) mean = 1;
    for (int g = 1; g <= G; ++g) {
      amps[g - 1] = fitted[g - 1] / mean;
      changes[g - 1] = (fitted[g - 1] - r.lastFitAmplitude[g - 1]) / mean;
      r.lastFitAmplitude[g - 1] = fitted[g - 1];
      phases[g - 1] = r.grp[g].phase;
    }
    st.Log("Amplitudes: " + JoinValues("%6.4f  ", amps, G));
    st.Log("Changes   : " + JoinValues("%6.4f  ", changes, G));
    st.Log("Phases  : " + JoinValues("%7.3f  ", phases, G));
    st.Log("Changes : " + JoinValues("%7.3f  ", phaseChanges, G));
    for (int g = 1; g <= G; ++g) {
      r.grp[g].amplitude = amps[g - 1];
      r.ga[g - 1] /= mean;
      r.gb[g - 1] /= mean;
    }
  } else {
    double fitted[kMaxGroups];
    for (int g = 1; g <= G; ++g) {
      MaxentGroup& p = r.grp[g];
      fitted[g - 1] = 0;
      if (!p.used) continue;
      const double phi = p.phase * M_PI / 180;
      const double c = std::cos(phi), sn = std::sin(phi);
      const double* dp = st.row(r.Dp, g);
      const double* sg = st.row(r.sigma, g);
      double num = 0, den = 0;
      for (long k = 0; k < N; ++k) {
        const double wk = 1 / (sg[k] * sg[k]);
        const double h = c * U[k] - sn * V[k];
        num += dp[k] * h * wk;
        den += h * h * wk;
      }
      fitted[g - 1] = Ratio(num, den);
    }
    double mean = 0;
    for (int g = 1; g <= G; ++g) mean += std::fabs(fitted[g - 1]);
    mean /= G;
    if (!(mean > 0)) mean = 1;
    zfTie(fitted);
    for (int g = 1; g <= G; ++g) {
      MaxentGroup& p = r.grp[g];
      amps[g - 1] = fitted[g - 1] / mean;
      changes[g - 1] = amps[g - 1] - p.amplitude;
      if (p.used) p.amplitude = amps[g - 1];
      const double phi = p.phase * M_PI / 180;
      r.ga[g - 1] = p.amplitude * std::cos(phi);
      r.gb[g - 1] = -p.amplitude * std::sin(phi);
      phases[g - 1] = p.phase;
    }
    if (r.zf) {
      st.Log("Fixed amplitudes (keeping alpha ratio):" + JoinValues("%6.4f  ", amps, G));
    } else {
      st.Log("Amplitudes: " + JoinValues("%6.4f  ", amps, G));
      st.Log("Changes   : " + JoinValues("%6.4f  ", changes, G));
    }
    st.Log("");
    st.Log("Fixed phases: " + JoinValues("%7.3f  ", phases, G));
  }
}

MaxentOutcome RunOneCycle(MaxentEngine::State& st, bool first, const MaxentSettings& s,
                          const MaxentSource& src, const MaxentCallbacks& cb) {
  MaxentRun& r = st.run;
  if (!first) {
    // A changed window applies from this cycle on, as long as the spectrum size is the same.
    MaxentSettings now = s;
    if (now.pointsUsed <= 0) now.pointsUsed = r.L * r.bunch;
    const MaxentWindow win =
        ComputeMaxentWindow(now, r.w / r.bunch, r.bunch, src.correlationFieldG);
    if (win.spectrumSize == r.M) {
      r.jmin = win.jmin;
      r.jmax = win.jmax;
    }
  }
  ++r.cycle;
  st.Log("");
  st.Log("");
  st.Log(Format("CYCLE NUMBER %2d", r.cycle));
  st.Log("iteration   test     entropy      chitarget    chisq     sconv(%)   ave asym ");
  SetDefaultModel(r, s.defaultLevel);
  r.target = r.aim = static_cast<double>(r.N * r.G);
  for (long j = 1; j <= r.M; ++j)
    if (first || j < r.jmin || j > r.jmax) r.f[j - 1] = r.A[j - 1];
  st.FormWeights();
  for (int i = first ? 0 : 1; i <= kMaxIterations; ++i) {
    const bool converged = Iterate(st, i, cb);
    if (cb.cancel && cb.cancel->load()) return MaxentOutcome::Cancelled;
    if (converged) break;
  }
  Refit(st, s);
  return MaxentOutcome::Done;
}

}  // namespace

namespace {

bool AllFinite(const MaxentRun& r) {
  auto finite = [](const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
  };
  if (!finite(r.f) || !finite(r.Dp) || !std::isfinite(r.chisq) || !std::isfinite(r.target))
    return false;
  for (int g = 1; g <= r.G; ++g) {
    const MaxentGroup& p = r.grp[g];
    if (!std::isfinite(p.phase) || !std::isfinite(p.amplitude) || !std::isfinite(p.normalisation) ||
        !std::isfinite(p.background) || !std::isfinite(p.deadtime) || !std::isfinite(r.ga[g - 1]) ||
        !std::isfinite(r.gb[g - 1]))
      return false;
  }
  return true;
}

}  // namespace

MaxentOutcome MaxentEngine::RunCycles(int n, bool fresh, const MaxentSettings& s,
                                      const MaxentSource& src, const MaxentCallbacks& cb) {
  State& st = *state_;
  for (int c = 0; c < n; ++c) {
    MaxentOutcome out = MaxentOutcome::Done;
    try {
      out = RunOneCycle(st, fresh && c == 0, s, src, cb);
    } catch (const std::exception& e) {
      st.Log("MAXENT stopped: " + DescribeError(e));
      out = MaxentOutcome::Failed;
    }
    if (out == MaxentOutcome::Done && !AllFinite(st.run)) {
      st.Log("MAXENT stopped: the numbers are no longer finite; the last complete cycle is kept");
      out = MaxentOutcome::Failed;
    }
    if (out != MaxentOutcome::Done) {
      if (out == MaxentOutcome::Cancelled)
        st.Log("MAXENT cancelled; the last complete cycle is kept");
      const bool hadRun = st.saved.started;
      st.run = st.saved;
      if (hadRun) {
        st.phasesHeld = st.deadtimesHeld = true;
        st.AllocateWork();
      }
      return out;
    }
    st.run.started = true;
    st.saved = st.run;
    if (cb.cycleEnd) cb.cycleEnd(st.run.cycle);
  }
  if (st.run.phaseChange > kSettledPhaseChangeDeg)
    st.Log(Format("Phases not converged: the last cycle changed them by up to %.1f degrees",
                  st.run.phaseChange));
  st.phasesHeld = st.deadtimesHeld = true;
  return MaxentOutcome::Done;
}

// ---------------------------------------------------------------------------------------
// Results

bool MaxentEngine::hasSpectrum() const { return state_->run.started; }
std::span<const double> MaxentEngine::spectrum() const { return state_->run.f; }
long MaxentEngine::spectrumSize() const { return state_->run.M; }
long MaxentEngine::groupPoints() const { return state_->run.N; }
long MaxentEngine::jmin() const { return state_->run.jmin; }
long MaxentEngine::jmax() const { return state_->run.jmax; }
double MaxentEngine::spacingMHz() const { return state_->run.dnu; }
double MaxentEngine::pointWidthUs() const { return state_->run.w; }
double MaxentEngine::defaultLevel() const { return state_->run.a; }
double MaxentEngine::sconv() const { return state_->run.sconv; }
double MaxentEngine::averageAsymmetry() const { return state_->run.aveAsym; }
double MaxentEngine::meanSignalToNoise() const { return state_->run.mu; }
double MaxentEngine::chisq() const { return state_->run.chisq; }
double MaxentEngine::chiTarget() const { return state_->run.target; }
int MaxentEngine::cycle() const { return state_->run.cycle; }
int MaxentEngine::groups() const { return state_->run.G; }
const BoundedArray<MaxentGroup, 1, kMaxGroups>& MaxentEngine::group() const {
  return state_->run.grp;
}

std::vector<double> MaxentEngine::fittedCurve(int g) const {
  const MaxentRun& r = state_->run;
  if (g < 1 || g > r.G || !r.started) return {};
  std::vector<double> curve(r.N);
  const double* d = r.D.data() + (g - 1) * r.N;
  const double* dp = r.Dp.data() + (g - 1) * r.N;
  const double scale = 1 / (r.nu * r.bunch);
  for (long k = 0; k < r.N; ++k) {
    const double model = r.ga[g - 1] * r.U[k] + r.gb[g - 1] * r.V[k];
    curve[k] = (model + d[k] - dp[k]) * scale;
  }
  return curve;
}

const std::vector<std::string>& MaxentEngine::log() const { return state_->log; }
void MaxentEngine::clearLog() { state_->log.clear(); }
bool MaxentEngine::phasesHeld() const { return state_->phasesHeld; }
bool MaxentEngine::deadtimesHeld() const { return state_->deadtimesHeld; }
void MaxentEngine::setPhase(int g, double degrees) { state_->run.grp.at(g).phase = degrees; }
void MaxentEngine::setDeadtime(int g, double us) { state_->run.grp.at(g).deadtime = us; }
void MaxentEngine::holdPhases() { state_->phasesHeld = true; }

}  // namespace pelta
