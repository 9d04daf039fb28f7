/*
 * Applies two corrections to grouped histograms: detector dead time and a flat background per
 * group. MakeDeadTimeContext fixes the mode and exposure for a pass. CorrectDeadTime or
 * CorrectDeadTimeRG then corrects each raw bin count through Corrected, using the KEK, linear or
 * polynomial formula. Per-histogram dead times in ns live in gs.deadtime and come from dead-time
 * files, a manual value, or two-parameter fits of the early decay. A group's background comes from
 * a fit of the late grouped points, a bin region or manual values, in that order of precedence.
 * BackgroundRunRatio gives the frame ratio to a separately loaded background run.
 */
#include "grouping/corrections.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>
#include <vector>

#include "core/format.h"
#include "grouping/grouping_model.h"
#include "grouping/two_param_fit.h"

namespace pelta {

// ---------------------------------------------------------------- dead time

static bool CountsFrames(const std::string& area) {
  // Instruments in this list have a frame count that ExposureSeconds and EstimateDeadTime can use;
  // KEK is handled separately.
  for (const char* a : {"MUSR", "EMU", "HIFI", "MUT", "ARGUS", "CHRONUS", "MD1", "MS1", "SLOWMU"})
    if (area == a) return true;
  return false;
}

// Example: 1e6 frames at a 0.016 µs bin give 1e6 · 0.016 · 1e-6 = 0.016 s. Any instrument outside
// both cases gets 1, so its rate is counts per second of nothing measured.
double ExposureSeconds(const infoblock& run, double binWidthUs, double kekFrames) {
  const std::string area = InstrumentName(run);
  if (CountsFrames(area)) return static_cast<double>(run.framestotal) * binWidthUs * 1e-6;
  if (area == "KEK") return kekFrames * binWidthUs * 1e-6;
  return 1;
}

DeadTimeContext MakeDeadTimeContext(const GroupingState& gs, const infoblock& run,
                                    double binWidthUs) {
  DeadTimeContext c;
  const auto& b = gs.block;
  c.off = b.dtmode == DeadTimeMode::Off;
  c.kek = gs.kekDeadTimeMethod;
  c.kekFrames = gs.kekFrames;
  // The copy lets a positive co-added frame count replace framestotal without touching the
  // caller's run record.
  infoblock frames = run;
  if (gs.coaddFrames > 0) frames.framestotal = static_cast<std::uint32_t>(gs.coaddFrames);
  c.X = ExposureSeconds(frames, binWidthUs, gs.kekFrames);
  c.polynomial = b.dtmode == DeadTimeMode::ModelPolynomial;
  c.DT0 = b.DT0;
  c.C2 = b.C2;
  c.C3 = b.C3;
  c.C4 = b.C4;
  return c;
}

// The KEK branch uses F·ln(1/(1−N/F)). For F = 1000 and N = 100 this gives about 105.4. N ≥ F or F
// ≤ 0 would take the log of a non-positive number, so N is returned unchanged.
static float Corrected(double N, int detperhist, double tau, double X, double firstOrder,
                       const DeadTimeContext& c) {
  if (c.kek) {
    if (c.kekFrames <= 0 || N >= c.kekFrames) return static_cast<float>(N);
    return static_cast<float>(c.kekFrames * std::log(1 / (1 - N / c.kekFrames)));
  }
  // A zero exposure would divide by zero in the rate, so the count is left as it is.
  if (X == 0) return static_cast<float>(N);
  // Rate per detector in counts per ns: the counts over the detectors summed into the
  // histogram and the exposure X in seconds (frames times the bin width).
  const double r = N / detperhist / X * 1e-9;
  const double loss = c.polynomial ? r * firstOrder + c.C2 * 1e3 * r * r + c.C3 * 1e6 * r * r * r +
                                         c.C4 * 1e9 * r * r * r * r
                                   : r * tau;
  // A loss of 1 or more would make the divisor zero or negative, so the raw count stands.
  if (loss >= 1) return static_cast<float>(N);
  return static_cast<float>(N / (1 - loss));
}

float CorrectDeadTime(double N, int detperhist, double tau, const DeadTimeContext& c) {
  // A tau above kDeadTimeLimitNs turns the correction off for that histogram. In polynomial mode
  // the first-order term is DT0, not tau.
  if (tau > kDeadTimeLimitNs || c.off) return static_cast<float>(N);
  return Corrected(N, detperhist, tau, c.X, c.DT0, c);
}

// Here the histogram's own tau is the polynomial's first-order term. The exposure is scaled by
// fraction, so 0.5 halves X and doubles the rate.
float CorrectDeadTimeRG(double N, int detperhist, double tau, double fraction,
                        const DeadTimeContext& c) {
  if (c.off) return static_cast<float>(N);
  return Corrected(N, detperhist, tau, c.X * fraction, tau, c);
}

// Writes the histogram count, then one "number value" line per histogram with ns converted to µs,
// then " Run name". LoadDeadTimes reads this same layout back.
void SaveDeadTimes(const GroupingState& gs, const std::string& path, const std::string& runName) {
  std::string text = Format("%d\n", gs.block.nhist);
  for (long h = 1; h <= gs.block.nhist; ++h)
    text += Format("%2ld %8.4g\n", h, gs.deadtime[h] / 1000.0);
  text += Format(" Run %s\n", runName.c_str());
  SaveTextFile(path, text);
}

// The classic locale fixes '.' as the decimal point. The eof test rejects trailing text such as
// "1.5x", and isfinite rejects inf and nan.
static double NumberToken(const std::string& token, const std::string& path) {
  std::istringstream in(token);
  in.imbue(std::locale::classic());
  double v;
  if (!(in >> v) || !in.eof() || !std::isfinite(v))
    throw ConvertError("'" + token + "' in " + path + " is not a valid number");
  return v;
}

std::string LoadDeadTimes(GroupingState& gs, const std::string& path, int runHistograms) {
  const Bytes bytes = LoadFileBytes(path);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::vector<std::string> tokens;
  for (std::string t; in >> t;) tokens.push_back(t);
  // The count is checked before its range, so a file for another instrument gives the
  // histogram-count message.
  if (tokens.empty() || NumberToken(tokens[0], path) != runHistograms)
    throw FormatError("Incorrect number of histograms");
  if (runHistograms < 1 || runHistograms > kMaxHist) ThrowIndexError(runHistograms, 1, kMaxHist);
  // The file needs the count plus one number/value pair per histogram. For 2 histograms that is at
  // least 5 tokens.
  if (tokens.size() < 1 + 2 * static_cast<std::size_t>(runHistograms))
    throw FormatError("Dead-time file " + path + " ends before its last histogram");
  // Values go into a copy, and gs.deadtime is replaced only after every token has parsed. A bad
  // token therefore leaves the table untouched.
  auto table = gs.deadtime;
  for (long h = 1; h <= runHistograms; ++h) {
    NumberToken(tokens[2 * h - 1], path);  // the histogram number, not used
    const double us = NumberToken(tokens[2 * h], path);
    // File values are in µs; the table holds ns.
    table[h] = static_cast<float>(us * 1000);
  }
  gs.deadtime = table;
  MarkEdited(gs);
  // Token 1+2H is the word "Run" written by SaveDeadTimes, so the name follows it at 2+2H. An
  // empty string means the file ended there.
  const std::size_t nameIndex = 2 + 2 * static_cast<std::size_t>(runHistograms);
  return nameIndex < tokens.size() ? tokens[nameIndex] : std::string();
}

// Skips trailing non-digits, then walks back over the last run of digits. "MUSR00012345.nxs" gives
// "00012345" and so 12345. Only the first nine digits are kept, so stol's value fits in int32.
std::int32_t RunNumberInName(const std::string& name) {
  std::size_t end = name.size();
  while (end > 0 && !std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
  std::size_t begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(name[begin - 1]))) --begin;
  if (begin == end) return 0;
  const std::string digits = name.substr(begin, std::min<std::size_t>(end - begin, 9));
  return static_cast<std::int32_t>(std::stol(digits));
}

void SetDeadTimeMode(GroupingState& gs, DeadTimeMode dtmode) {
  gs.block.dtmode = dtmode;
  // Any mode but Off turns count correction on. The estimate text survives only AutoEstimate and
  // Manual, and its failure reason survives only AutoEstimate.
  gs.block.countcorrect = dtmode != DeadTimeMode::Off;
  if (dtmode != DeadTimeMode::AutoEstimate && dtmode != DeadTimeMode::Manual)
    gs.estimateShown = false;
  if (dtmode != DeadTimeMode::AutoEstimate) gs.estimateProblem.clear();
  MarkEdited(gs);
}

void SetManualDeadTime(GroupingState& gs, double ns) {
  // Each histogram gets the same value. DT0 also gets it because CorrectDeadTime uses DT0 as the
  // polynomial's first-order term.
  for (long h = 1; h <= gs.block.nhist; ++h) gs.deadtime[h] = static_cast<float>(ns);
  gs.block.DT0 = ns;
  MarkEdited(gs);
}

// Fits y_j (j = 1..n, x_j = j·Δt) with the dead-time-distorted decay; returns p2 in ns.
static double FitDeadTime(const std::vector<double>& y, const std::vector<double>& sigma,
                          double binWidthUs, double X) {
  const long n = static_cast<long>(y.size());
  auto model = [&](long i, double p1, double p2) {
    // Point i is bin i+1 after the first good bin, matching how y is filled by its callers.
    const double t = static_cast<double>(i + 1) * binWidthUs;
    const double decay = p1 * SafeExp(-t / kMuonLifetime);
    // The counting loss grows with the decay rate over the exposure X. X = 0 means no loss, so p2
    // is then not determined by the data.
    const double loss = X != 0 ? decay / X * kMuonLifetime * (1 - SafeExp(-p2 / kMuonLifetime)) : 0;
    return decay * (1 - loss);
  };
  const auto res = FitTwoParams(n, y, sigma, model, 1000, 0.001);
  // The fitted p2 is scaled by 1e9 to give ns.
  return res.p2 * 1e9;
}

// The fit covers at most 400 bins, from the first good bin after group 1's time zero to lastgood.
// For lastgood = 2000, grpt0[1] = 100 and goodoffset = 10 the span is 1891, so 400 are used.
static long DeadTimeFitLength(const groupingblock& b) {
  return std::min<long>(400, static_cast<long>(b.lastgood) - b.grpt0[1] - b.goodoffset + 1);
}

double EstimateDeadTime(GroupingState& gs, const PeltaRun& run, double binWidthUs) {
  const auto& b = gs.block;
  const long n = DeadTimeFitLength(b);
  const int H = run.info.numhis;
  // Every failure records why, hides the estimate and returns the previous estimate, leaving
  // gs.deadtime unchanged.
  auto refuse = [&](const char* why) {
    gs.estimateProblem = why;
    gs.estimateShown = false;
    return gs.estimatedDeadTime;
  };
  const std::string area = InstrumentName(run.info);
  if (!CountsFrames(area) && area != "KEK")
    return refuse("no estimate: a continuous source gives no count rate per frame");
  if (n < 2 || H < 1) return refuse("no estimate: too few good bins");
  // Counts are summed over all histograms, each aligned to its own time zero. They are divided by
  // histograms times detectors per histogram, giving a per-detector decay.
  const double norm = static_cast<double>(H) * gs.detperhist;
  std::vector<double> y(n), sigma(n);
  for (long j = 1; j <= n; ++j) {
    double S = 0;
    for (long h = 1; h <= b.nhist; ++h)
      S += static_cast<double>(TotalCount(run, h, j + b.grpt0[h] + b.goodoffset));
    // The negated test also rejects a NaN sum. A zero bin would give a zero sigma.
    if (!(S > 0)) return refuse("no estimate: too few counts");
    y[j - 1] = S / norm;
    sigma[j - 1] = std::sqrt(S) / norm;
  }
  const DeadTimeContext c = MakeDeadTimeContext(gs, run.info, binWidthUs);
  if (!(c.X > 0)) return refuse("no estimate: the run has no frame count");
  const double ns = FitDeadTime(y, sigma, binWidthUs, c.X);
  if (!std::isfinite(ns) || ns <= 0 || ns > kDeadTimeLimitNs)
    return refuse("no estimate: the counts show no rate dependence");
  gs.estimatedDeadTime = ns;
  gs.estimateShown = true;
  gs.estimateProblem.clear();
  // A successful estimate overwrites every histogram's dead time with the single value.
  for (long h = 1; h <= b.nhist; ++h) gs.deadtime[h] = static_cast<float>(ns);
  return ns;
}

std::string DeadTimeEstimateText(const GroupingState& gs) {
  if (gs.estimateShown) return Format("= %5.2f ns", gs.estimatedDeadTime);
  return gs.estimateProblem;
}

// Fits each histogram on its own over the same span as the estimate. Empty bins get sigma 1 so the
// weights stay finite. The fitted values are stored unchecked, and the mode becomes Manual.
void CalibrateDeadTimes(GroupingState& gs, const PeltaRun& run, double binWidthUs) {
  const auto& b = gs.block;
  const long n = DeadTimeFitLength(b);
  if (n < 2) return;
  const DeadTimeContext c = MakeDeadTimeContext(gs, run.info, binWidthUs);
  std::vector<double> y(n), sigma(n);
  for (long h = 1; h <= b.nhist; ++h) {
    for (long j = 1; j <= n; ++j) {
      const double count = static_cast<double>(TotalCount(run, h, j + b.grpt0[h] + b.goodoffset));
      y[j - 1] = count / gs.detperhist;
      sigma[j - 1] = (count > 0 ? std::sqrt(count) : 1.0) / gs.detperhist;
    }
    gs.deadtime[h] = static_cast<float>(FitDeadTime(y, sigma, binWidthUs, c.X));
  }
  SetDeadTimeMode(gs, DeadTimeMode::Manual);
}

// ---------------------------------------------------------------- background

double AutoBackground(const GroupingState& gs, int g) {
  const auto& d = gs.GroupedData;
  const long n = d.npts;
  const long first = n / 2;
  if (n < 1) return 0;
  std::vector<double> t, w, y, sigma;
  for (long k = std::max(first, 1L); k <= n; ++k) {
    const double C = d.C.at(g, k);
    t.push_back(d.x[k]);
    w.push_back(d.w[k]);
    y.push_back(C);
    sigma.push_back(C > 4 ? std::sqrt(C) : 1e10);
  }
  auto model = [&](long i, double p1, double p2) {
    const double wi = w[i];
    if (wi == 0) return 0.0;
    const double shape = SafeExp(-t[i] / kMuonLifetime) *
                         (SafeExp(wi / (2 * kMuonLifetime)) - SafeExp(-wi / (2 * kMuonLifetime))) /
                         (wi / kMuonLifetime);
    return (p1 * shape + p2) * wi;
  };
  return FitTwoParams(static_cast<long>(y.size()), y, sigma, model, 1000, 0.001).p2;
}

// Sums every member histogram over bins from..to and divides by the bin count and width. Example:
// 5000 counts over bins 100..199 at 0.5 µs give 5000/100/0.5 = 100 per µs.
double RegionBackground(const GroupingState& gs, const PeltaRun& run, int g, double binWidthUs) {
  const auto& b = gs.block;
  const long from = b.bgfrom[g], to = b.bgto[g];
  // An empty region or a zero bin width gives no background rather than a division by zero.
  if (to < from || binWidthUs <= 0) return 0;
  double sum = 0;
  for (long k = 1; k <= b.grpcount[g]; ++k)
    for (long i = from; i <= to; ++i)
      sum += static_cast<double>(TotalCount(run, b.members[g][k], i));
  return sum / static_cast<double>(to - from + 1) / binWidthUs;
}

// Member values are stored per µs, so the group's background is their sum.
double ManualBackground(const GroupingState& gs, int g) {
  const auto& b = gs.block;
  double sum = 0;
  for (long k = 1; k <= b.grpcount[g]; ++k) sum += b.manbg[b.members[g][k]];
  return sum;
}

// Only the first ticked method counts: auto, then region, then manual. File background is handled
// through BackgroundRunRatio instead.
double GroupBackground(const GroupingState& gs, const PeltaRun& run, int g, double binWidthUs) {
  const auto& b = gs.block;
  if (b.autobg) return AutoBackground(gs, g);
  if (b.regionbg) return RegionBackground(gs, run, g, binWidthUs);
  if (b.manualbg) return ManualBackground(gs, g);
  return 0;
}

std::string ManualBackgroundText(const GroupingState& gs, double binWidthUs) {
  return Format("%6.5g", gs.block.manbg[gs.selhist] * binWidthUs);
}

// The field takes counts per bin and stores per µs. For example, 2 counts at 0.5 µs become 4. A
// non-positive width stores 0.
void SetManualBackground(GroupingState& gs, double countsPerBin, double binWidthUs) {
  gs.block.manbg[gs.selhist] =
      binWidthUs <= 0 ? 0.0f : static_cast<float>(countsPerBin / binWidthUs);
  MarkEdited(gs);
}

void SetFileBackground(GroupingState& gs, bool on) {
  gs.bgFileOn = on;
  if (on) {
    // File background excludes the other three. An existing run store is kept, so a loaded
    // background run survives re-ticking.
    gs.block.autobg = gs.block.regionbg = gs.block.manualbg = false;
    if (!gs.bgRun) gs.bgRun = std::make_unique<RunStore>();
  } else {
    // Unticking frees the background run, so it must be loaded again.
    gs.bgRun.reset();
    gs.bgRunLoaded = false;
  }
  MarkEdited(gs);
}

std::string FileBackgroundCaption(const GroupingState& gs) {
  return gs.bgFileOn && gs.bgRunLoaded ? Format("BG correction:%d", gs.bgRunNumber)
                                       : std::string("BG correction");
}

double BackgroundRunRatio(const GroupingState& gs, const infoblock& current) {
  if (!gs.bgFileOn || !gs.bgRun || !gs.bgRunLoaded) return 0;
  const infoblock& bg = gs.bgRun->CurrentRun.info;
  // A background run that is the current run, has no number or has no frames gives no correction.
  // Otherwise ρ is the frame ratio, e.g. 2e6/1e6 = 2.
  if (bg.nrun == current.nrun || bg.nrun == 0 || bg.framestotal == 0) return 0;
  return static_cast<double>(current.framestotal) / static_cast<double>(bg.framestotal);
}

}  // namespace pelta
