/*
 * Builds the points a time-domain fit works on, runs the minimiser over the shared FitState, and
 * turns the outcome into log lines, a chi-square verdict and a rebuilt record. PrepareData picks
 * either asymmetry points or lifetime-corrected count points from the grouped data. RunFit runs
 * RunTimeDomainFit once, or twice with swapped varied/fixed flags. RunTimeDomainFit saves
 * ParamValue into ParamSaved and runs FITE through either a per-point model or an array function,
 * with linked entries copied from their leader. It then normalises phases and writes the vector
 * back into the record. Revert, the background curve and HandBackgroundToGrouping then work on
 * that same state.
 */
#include "fitting/fit_run.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/constants.h"
#include "core/format.h"
#include "core/safe_math.h"
#include "core/text.h"
#include "fitting/fit_catalogue.h"
#include "fitting/fit_model.h"
#include "fitting/numerics.h"

namespace pelta {

namespace {

// Used as exp(t * rate) to multiply count points back up for the muon decay.
constexpr double kInverseLifetime = kMuonDecayRate;

// The span starts at entry 0, so span index i is vector entry i.
std::span<double> Values(FitState& s) { return {s.ParamValue.data(), ParamVector::count}; }
std::span<const double> Values(const FitState& s) {
  return {s.ParamValue.data(), ParamVector::count};
}

// Followers of each link leader among the component parameters.
std::map<int, std::vector<int>> LinkFollowers(const FitState& s) {
  std::map<int, std::vector<int>> out;
  if (!s.Links.LinksInUse) return out;
  // Only component entries 5..46 take part. Entries outside link groups 1..4, and groups whose
  // leader is 0, are skipped, and a leader is never its own follower. E.g. entries 12 and 19 in
  // group 2 with leader 12 give {12: [19]}.
  for (int i = pidx::FirstComponentParam; i <= pidx::LastComponentParam; ++i) {
    const int g = s.ParamLinkGroup[i];
    if (g < 1 || g > 4) continue;
    const int leader = s.Links.LinkLeader[g];
    if (leader > 0 && leader != i) out[leader].push_back(i);
  }
  return out;
}

// A fit function whose linked parameters follow their leader while the minimiser varies it,
// so that a linked group moves as one parameter.
class LinkedFitFunction : public ArrayFitFunction {
public:
  LinkedFitFunction(std::unique_ptr<ArrayFitFunction> inner,
                    std::map<int, std::vector<int>> followers)
      : inner_(std::move(inner)), followers_(std::move(followers)) {}
  // Clones the inner function and copies the follower map, so each clone links on its own.
  std::unique_ptr<ArrayFitFunction> Clone() const override {
    return std::make_unique<LinkedFitFunction>(inner_->Clone(), followers_);
  }
  // Works on a copy of p, so the minimiser's own values stay as given, and overwrites each
  // follower with its leader's value before the inner function sees them.
  void SetParameters(std::span<const double> p) override {
    std::vector<double> linked(p.begin(), p.end());
    for (const auto& [leader, list] : followers_)
      for (int f : list)
        linked[static_cast<std::size_t>(f)] = linked[static_cast<std::size_t>(leader)];
    inner_->SetParameters(linked);
  }
  // A change to a leader is repeated on every follower, so the inner state matches what
  // SetParameters would give.
  void AdjustParameter(int index, double value) override {
    inner_->AdjustParameter(index, value);
    if (const auto it = followers_.find(index); it != followers_.end())
      for (int f : it->second) inner_->AdjustParameter(f, value);
  }
  void ArrayMusrFunc() override { inner_->ArrayMusrFunc(); }
  std::span<const double> FunctionResult() const override { return inner_->FunctionResult(); }
  // A leader's range is widened to the hull of its followers' ranges, since they move with it.
  // E.g. leader {10,5} (points 10..14) and follower {2,4} (points 2..5) give first 2, end 15, so
  // {2,13}.
  PointRange AffectedPoints(int index) const override {
    PointRange r = inner_->AffectedPoints(index);
    if (const auto it = followers_.find(index); it != followers_.end())
      for (int f : it->second) {
        const PointRange o = inner_->AffectedPoints(f);
        const std::size_t first = std::min(r.first, o.first);
        const std::size_t end = std::max(r.first + r.count, o.first + o.count);
        r = {first, end - first};
      }
    return r;
  }
  void ArrayMusrFuncRange(PointRange range) override { inner_->ArrayMusrFuncRange(range); }

private:
  std::unique_ptr<ArrayFitFunction> inner_;
  std::map<int, std::vector<int>> followers_;
};

// Y is the corrected counts times exp(t/tau) divided by nraw, and E is the square root of the raw
// counts scaled the same way. X2 holds the group number and S holds the scale factor itself.
void AddCountPoints(const GroupedData& d, int g, double from, double to, double from2, double to2,
                    PreparedData& out) {
  const float* x = d.x.data();
  const std::uint16_t* nraw = d.nraw.data();
  const float* c = d.C.row(g);
  const std::int32_t* n = d.N.row(g);
  // k runs 1..npts while the arrays are 0-based.
  for (long k = 1; k <= d.npts; ++k) {
    const double t = x[k - 1];
    // Keeps points inside from..to and drops those inside the second window from2..to2.
    if (t < from || t > to || (t >= from2 && t <= to2)) continue;
    // Stops at kMaxFitPoints and flags truncation, so callers stop adding further groups.
    if (out.arrays.N() >= static_cast<std::size_t>(kMaxFitPoints)) {
      out.truncated = true;
      return;
    }
    const double e = SafeExp(t * kInverseLifetime);
    // A zero nraw counts as 1, so the division is defined.
    const double bins = nraw[k - 1] > 0 ? nraw[k - 1] : 1.0;
    out.arrays.X.push_back(t);
    out.arrays.Y.push_back(c[k - 1] * e / bins);
    // Negative raw counts give a zero error.
    out.arrays.E.push_back(std::sqrt(std::max(0, n[k - 1])) * e / bins);
    out.arrays.X2.push_back(g);
    out.arrays.S.push_back(e / bins);
  }
}

struct Asym {
  // Returned unchanged when either corrected count is not positive.
  double y = 0.0, e = 100.0;
};
// Forward/backward asymmetry (percent) and its error from corrected and raw counts.
Asym AsymmetryOf(double F, double B, double rF, double rB, double alpha) {
  Asym a;
  if (!(F > 0.0) || !(B > 0.0)) return a;
  // E.g. F=120, B=80, alpha=1: y = 100*40/200 = 20 percent.
  a.y = 100.0 * (F - alpha * B) / (F + alpha * B);
  const double q = F / B + alpha;
  // The slope of the asymmetry in r=F/B, 200*alpha/q², times the error of r. That error comes from
  // raw counts plus one, so zero raw counts still give a nonzero error.
  a.e = (200.0 * alpha * F / B) * std::sqrt((rF + 1.0) / (F * F) + (rB + 1.0) / (B * B)) / (q * q);
  return a;
}

void AddAsymmetryPoints(const GroupingState& gs, double alpha, double from, double to, double from2,
                        double to2, const PrepareOptions& opt, PreparedData& out) {
  const GroupedData& d = gs.GroupedData;
  const int f = gs.block.forward, b = gs.block.backward;
  // In the G-R view of a red/green run, the point is green asymmetry minus red, with errors added
  // in quadrature. No point is dropped there: a non-positive count only gives that colour the
  // default y=0, e=100.
  const bool gMinusR = opt.redGreenRun && gs.rg.view == rgGminusR;
  for (long k = 1; k <= d.npts; ++k) {
    const double t = d.x.at(k);
    if (t < from || t > to || (t >= from2 && t <= to2)) continue;
    Asym a;
    if (gMinusR) {
      const Asym green =
          AsymmetryOf(d.CG.at(f, k), d.CG.at(b, k), d.NG.at(f, k), d.NG.at(b, k), alpha);
      const Asym red =
          AsymmetryOf(d.CR.at(f, k), d.CR.at(b, k), d.NR.at(f, k), d.NR.at(b, k), alpha);
      a.y = green.y - red.y;
      a.e = std::sqrt(green.e * green.e + red.e * red.e);
    } else {
      const double F = d.C.at(f, k), B = d.C.at(b, k);
      // In the plain view, points with a non-positive forward or backward count are dropped.
      if (!(F > 0.0) || !(B > 0.0)) continue;
      a = AsymmetryOf(F, B, d.N.at(f, k), d.N.at(b, k), alpha);
    }
    if (out.arrays.N() >= static_cast<std::size_t>(kMaxFitPoints)) {
      out.truncated = true;
      return;
    }
    // A background curve, when given, is subtracted by raw index k. A curve shorter than the data
    // leaves later points unchanged.
    if (static_cast<std::size_t>(k) <= opt.background.size())
      a.y -= opt.background[static_cast<std::size_t>(k - 1)];
    // With kicker noise flagged, points between 0.5 and 1.0 us get 0.5 added to their error.
    if (gs.block.kickernoise && t > 0.5 && t < 1.0) a.e += 0.5;
    out.arrays.X.push_back(t);
    out.arrays.Y.push_back(a.y);
    out.arrays.E.push_back(a.e);
    // X2 takes secondValue at the same index, or 0 past its end.
    out.arrays.X2.push_back(static_cast<std::size_t>(k) <= opt.secondValue.size()
                                ? opt.secondValue[static_cast<std::size_t>(k - 1)]
                                : 0.0);
  }
}

}  // namespace

PreparedData PrepareData(const GroupingState& gs, const Tfitpar& fp, std::span<const double> values,
                         const PrepareOptions& opt) {
  PreparedData out;
  const double from = fp.TimeFrom, to = fp.TimeTo, from2 = fp.TimeFrom2, to2 = fp.TimeTo2;
  // fgFB appends forward then backward points, told apart by X2. The single-group modes use group
  // gnum. fgAll walks groups 1..ngroups until truncation.
  switch (fp.grp) {
    case fgFBAsym:
      // Alpha is taken from the current parameter vector, not from the record.
      AddAsymmetryPoints(gs, values[pidx::Alpha], from, to, from2, to2, opt, out);
      break;
    case fgFB:
      AddCountPoints(gs.GroupedData, gs.block.forward, from, to, from2, to2, out);
      if (!out.truncated)
        AddCountPoints(gs.GroupedData, gs.block.backward, from, to, from2, to2, out);
      break;
    case fgSelected:
    case fgForward:
    case fgBackward:
      AddCountPoints(gs.GroupedData, fp.gnum, from, to, from2, to2, out);
      break;
    case fgAll:
      for (int g = 1; g <= gs.block.ngroups && !out.truncated; ++g)
        AddCountPoints(gs.GroupedData, g, from, to, from2, to2, out);
      break;
  }
  if (out.truncated) out.message = Format("Fitting limited to %d points", kMaxFitPoints);
  return out;
}

// Maps any angle into -180..180. E.g. 530 gives fraction 0.472, so 170; -200 stays -200, then +360
// gives 160; 190 gives -170.
double WrapPhase(double degrees) {
  double v = degrees / 360.0;
  v = (v - std::trunc(v)) * 360.0;
  if (v > 180.0) v -= 360.0;
  if (v < -180.0) v += 360.0;
  return v;
}

void NormalisePhases(FitState& s, int groupCount) {
  // Only component entries 5..25 whose name contains "Phas" are wrapped.
  for (int i = 5; i <= 25; ++i)
    if (s.ParamName[i].find("Phas") != std::string::npos)
      s.ParamValue[i] = WrapPhase(s.ParamValue[i]);
  // Only groups that have a slot in the vector are handled, at most 38.
  for (int g = 1; g <= std::min(groupCount, kMaxFitGroups); ++g) {
    // A negative group amplitude is made positive and its sign moved into the phase as +180
    // degrees; the phase is then wrapped.
    if (s.ParamValue[pidx::GrpAmpl(g)] < 0.0) {
      s.ParamValue[pidx::GrpAmpl(g)] = -s.ParamValue[pidx::GrpAmpl(g)];
      s.ParamValue[pidx::GrpPhas(g)] += 180.0;
    }
    s.ParamValue[pidx::GrpPhas(g)] = WrapPhase(s.ParamValue[pidx::GrpPhas(g)]);
  }
}

// For each selected component, oscillation and relaxation entries that the catalogue marks bySize
// are negated when they are negative and unlinked. The names of those entries are returned for the
// log.
std::vector<std::string> ShowSizesPositive(FitState& s) {
  std::vector<std::string> changed;
  const auto sizes = [&](const FunctionInfo& f, int k, int (*index)(int, int)) {
    for (int p = 1; p <= f.paramCount; ++p) {
      const int i = index(k, p);
      // Entries in a link group are skipped, so a leader and its followers never change apart.
      if (!f.bySize[static_cast<std::size_t>(p - 1)] || !(s.ParamValue[i] < 0.0) ||
          s.ParamLinkGroup[i] != 0)
        continue;
      s.ParamValue[i] = -s.ParamValue[i];
      changed.push_back(s.ParamName[i]);
    }
  };
  for (int k = 1; k <= kMaxComponents; ++k) {
    if (!s.Fitpar.Sel[k]) continue;
    sizes(OscillationInfo(s.Fitpar.Osc[k], nullptr), k, pidx::OscP);
    sizes(RelaxationInfo(s.Fitpar.Rel[k], nullptr), k, pidx::RelP);
  }
  return changed;
}

// Drops the last extension, except a leading dot, and appends ".fit" to analysisDir without
// inserting a separator. E.g. run name emu123.nxs gives analysisDir + "emu123.fit".
std::string FitLogFileName(const std::string& analysisDir, const std::string& runFile) {
  std::string name = FileNameOf(runFile);
  const auto dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return analysisDir + name + ".fit";
}

FitRunResult RunTimeDomainFit(FitState& s, const FitRequest& rq, const FitRunCallbacks& cb,
                              const std::atomic<bool>* abort) {
  FitRunResult r;
  // Each line goes into the result and also, if set, to the caller's callback.
  const auto log = [&](const std::string& line) {
    r.log.push_back(line);
    if (cb.log) cb.log(line);
  };
  // Saved first, so Revert restores the values from before this fit whatever its outcome.
  s.ParamSaved = s.ParamValue;
  FitLogContext context = rq.log;
  context.points = static_cast<int>(rq.data.N());
  context.weighting = rq.settings.weighting;
  context.countData = rq.data.CountData();
  for (const auto& l : FitLogHeader(s, context)) log(l);
  r.points = context.points;
  r.varied = VariedCount(s);
  // The header is logged even with no points; the early return then leaves the record unrewritten.
  if (rq.data.N() < 1) {
    r.failure = "No data points in selected fitting range!";
    return r;
  }
  SetFitKTSteps(s.Fitpar, Values(s));

  // Entry 0 stays empty, so names line up with vector indices.
  std::vector<std::string> names(ParamVector::count);
  for (int i = 1; i <= kParamCount; ++i) names[static_cast<std::size_t>(i)] = s.ParamName[i];
  FitCallbacks fc;
  fc.log = log;
  fc.progress = cb.progress;
  fc.abort = abort;
  // Animation needs both the setting and a callback; the callback gets the parameter span at each
  // iteration.
  if (rq.settings.animatedFitting && cb.animate)
    fc.iteration = [&](int, double, std::span<const double> p) { cb.animate(p); };
  const std::span<const bool> varied(s.ParamVaried.data(), ParamFlags::count);
  const auto followers = LinkFollowers(s);
  // Negative-muon polarity or either multithreading-off switch selects the per-point model.
  // Otherwise the array function runs with the request's pool.
  const bool pointForm =
      s.NegativeMuonPolarity || rq.settings.multiThreadingOff || s.MultiThreadingOff;
  try {
    if (pointForm) {
      PointModel model(s.Fitpar, s.Options, rq.countLossBase);
      std::vector<double> linked;
      // Each evaluation copies p into the reused buffer and overwrites followers with their
      // leader's value.
      const PointFunction f = [&](double x, double x2, std::span<const double> p) {
        if (followers.empty()) return model.Value(p, x, x2);
        linked.assign(p.begin(), p.end());
        for (const auto& [leader, list] : followers)
          for (int i : list)
            linked[static_cast<std::size_t>(i)] = linked[static_cast<std::size_t>(leader)];
        return model.Value(linked, x, x2);
      };
      r.outcome = FITE(f, rq.data.Points(), Values(s), varied, rq.settings, fc, names);
    } else {
      std::unique_ptr<ArrayFitFunction> fn =
          std::make_unique<TAsymFitFunction>(s.Options, s.Fitpar, rq.data.X, rq.data.X2, Values(s));
      if (!followers.empty()) fn = std::make_unique<LinkedFitFunction>(std::move(fn), followers);
      r.outcome = FITE(*fn, rq.data.Points(), Values(s), varied, rq.settings, fc, names, rq.pool);
    }
  } catch (const std::exception& e) {  // the fit function refused the data
    r.outcome.message = std::string("FIT TERMINATED - ") + e.what();
    log("");
    log(r.outcome.message);
    log("");
  }
  // The minimiser's count of varied entries wins when positive; otherwise the count from before
  // the fit stays.
  r.varied = r.outcome.varied > 0 ? r.outcome.varied : r.varied;
  r.chiSquare = r.outcome.chiSquare;
  r.success = r.outcome.success;
  // An abort raised after the minimiser returned still marks the result aborted.
  r.aborted = r.outcome.aborted || (abort && abort->load());
  if (r.success) {
    NormalisePhases(s, rq.groupCount);
    const std::vector<std::string> madePositive = ShowSizesPositive(s);
    // At the iteration limit the last shifts were applied after the sum of squares was
    // taken: the chi-square reported is that of the parameters reported, as the chi-square
    // update computes it.
    if (!r.outcome.converged) {
      // Done on a copy, so s is untouched. The copy's record is rebuilt from the vector because
      // the point model reads the record.
      FitState final = s;
      ParamsToRecord(final, rq.groupCount);
      SetFitKTSteps(final.Fitpar, Values(final));
      r.chiSquare = ChiSquareVerdict(final, rq.data, r.varied, true,
                                     rq.settings.goodFitConfidence, rq.countLossBase,
                                     rq.settings.weighting)
                        .chiSquare;
    }
    // When nu is below 1, the chi-square per degree of freedom is 0 instead of a division by zero
    // or by a negative count.
    const int nu = r.points - r.varied;
    r.chiPerDof = nu >= 1 ? r.chiSquare / nu : 0.0;
    const double R = ClampedConfidence(rq.settings.goodFitConfidence);
    FitLogResult res;
    res.time = rq.completedTime;
    res.errors = r.outcome.errors;
    res.chiSquare = r.chiSquare;
    res.points = r.points;
    res.varied = r.varied;
    res.targetLow = ChiSqLow(R, nu);
    res.targetHigh = ChiSqHigh(R, nu);
    for (const auto& l : FitLogResults(s, res)) log(l);
    if (!madePositive.empty()) {
      std::string names;
      for (const std::string& n : madePositive) names += (names.empty() ? "" : ", ") + n;
      log("Shown positive, as the model takes only their size: " + names);
    }
  } else if (!r.aborted) {
    r.failure = "Unable to fit: fit aborted";
  }
  // Runs after every fit that had points, successful or not, so the record matches the vector.
  ParamsToRecord(s, rq.groupCount);
  return r;
}

ChiVerdict ChiSquareVerdict(const FitState& s, const FitArrays& d, int lastVaried,
                            bool lastFitSucceeded, double confidence, CountLossBase base,
                            FitWeighting weighting) {
  ChiVerdict v;
  PointModel model(s.Fitpar, s.Options, base);
  const auto p = Values(s);
  // The weighting depends on whether the arrays hold counts. Under data weighting the scale passed
  // is 1; otherwise it is the point's S.
  const FitWeighting w = EffectiveWeighting(weighting, d.CountData());
  for (std::size_t i = 0; i < d.N(); ++i) {
    const double m = model.Value(p, d.X[i], d.X2.empty() ? 0.0 : d.X2[i]);
    v.chiSquare += PointStatistic(w, d.Y[i], m, d.E[i], w == FitWeighting::kData ? 1.0 : d.S[i]);
  }
  v.nu = static_cast<int>(d.N()) - lastVaried;
  // With nu of zero only the chi-square is returned; the texts stay empty.
  if (v.nu == 0) return v;
  v.chiText = Format("= %.5g (%.6g)", v.chiSquare / v.nu, v.chiSquare);
  const double R = ClampedConfidence(confidence);
  if (!lastFitSucceeded) {
    v.quality = FitQuality::kFailed;
    v.qualityText = "Failed to converge";
  } else {
    // prob is the chance of a chi-square at or below the one seen. The fit is good inside the
    // central R band, overdone below it and poor above it. E.g. R=0.9 gives overdone below 0.05
    // and poor above 0.95.
    const double prob = IncompleteGammaP(v.nu / 2.0, v.chiSquare / 2.0);
    if (prob < (1.0 - R) / 2.0) {
      v.quality = FitQuality::kOverdone;
      v.qualityText = "Quality of fit = overdone";
    } else if (prob > (1.0 + R) / 2.0) {
      v.quality = FitQuality::kPoor;
      v.qualityText = "Quality of fit = poor";
    } else {
      v.quality = FitQuality::kGood;
      v.qualityText = "Quality of fit = good";
    }
  }
  v.targetLow = ChiSqLow(R, v.nu);
  v.targetHigh = ChiSqHigh(R, v.nu);
  v.targetText = Format("Target %5.3f to %5.3f", v.targetLow, v.targetHigh);
  return v;
}

// Restores the values from the start of the last fit, or from before both stages of a two-stage
// fit, and rebuilds the record from them.
void Revert(FitState& s, int groupCount) {
  s.ParamValue = s.ParamSaved;
  ParamsToRecord(s, groupCount);
}

void SetBackground(BackgroundCurve& bg, const FitState& s, const GroupedData& data) {
  // The first call freezes the current vector as the background parameters. Later calls reuse them
  // and only recompute the curve, until UnsetBackground.
  if (!bg.on) {
    bg.params = s.ParamValue;
    bg.on = true;
  }
  PointModel model(s.Fitpar, s.Options);
  const std::span<const double> p(bg.params.data(), ParamVector::count);
  bg.values.assign(static_cast<std::size_t>(std::max(0, data.npts)), 0.0);
  for (long k = 1; k <= data.npts; ++k)
    bg.values[static_cast<std::size_t>(k - 1)] = model.Value(p, data.x.at(k), 0.0);
}

void UnsetBackground(BackgroundCurve& bg) {
  bg.on = false;
  bg.values.clear();
}

void HandBackgroundToGrouping(FitState& s, GroupingState& gs, double rawBinWidthUs,
                              int groupCount) {
  groupingblock& b = gs.block;
  ParamVector& p = s.ParamValue;
  // With count-loss modelling, DT0 and C2..C4 move into the grouping. They are added as changes
  // when the grouping already models and CountLossChanges is set, and copied otherwise. The fitted
  // entry is zeroed in every case except a copy into an existing model.
  if (s.Options.CountLossModChecked) {
    const DeadTimeMode variant = s.Options.PolynomialButtonChecked ? DeadTimeMode::ModelPolynomial
                                                                   : DeadTimeMode::ModelSimple;
    const int coef[] = {pidx::DT0, pidx::C2, pidx::C3, pidx::C4};
    double* target[] = {&b.DT0, &b.C2, &b.C3, &b.C4};
    const bool model = IsDeadTimeModel(b.dtmode);
    for (int c = 0; c < 4; ++c) {
      if (model && s.CountLossChanges) {
        *target[c] += p[coef[c]];
        p[coef[c]] = 0.0;
      } else if (model) {
        *target[c] = p[coef[c]];
      } else {
        *target[c] = p[coef[c]];
        p[coef[c]] = 0.0;
      }
    }
    if (!model) p[pidx::DT1] = 0.0;
    b.dtmode = variant;
  }
  // Handed-over backgrounds add to the current manual values if any background source was on;
  // otherwise they replace them.
  const bool add = b.manualbg || b.autobg || gs.bgFileOn;
  const auto give = [&](int g, double counts) {
    // Invalid or empty groups, or a non-positive bin width, hand nothing over.
    if (g < 1 || g > b.ngroups || b.grpcount[g] == 0 || !(rawBinWidthUs > 0.0)) return;
    // Shared equally over the group's histograms. E.g. 12 counts, a 0.5 us raw bin and 3
    // histograms give 8 for each member histogram.
    const double perHist = counts / rawBinWidthUs / b.grpcount[g];
    for (int m = 1; m <= b.grpcount[g]; ++m) {
      const int h = b.members[g][m];
      b.manbg[h] = static_cast<float>(add ? b.manbg[h] + perHist : perHist);
    }
  };
  switch (s.Fitpar.grp) {
    // Asymmetry fits have no background entries to hand over.
    case fgFBAsym:
      break;
    case fgFB:
      b.Alpha = static_cast<float>(p[pidx::Alpha]);
      give(b.forward, p[pidx::BGF]);
      give(b.backward, p[pidx::BGB]);
      // Zeroed in the vector and in the per-group slots, so the background is not applied twice.
      p[pidx::BGF] = p[pidx::BGB] = 0.0;
      for (int g : {static_cast<int>(b.forward), static_cast<int>(b.backward)})
        if (g >= 1 && g <= kMaxFitGroups) {
          p[pidx::GrpBG(g)] = 0.0;
          s.Fitpar.GrpBG[g] = 0.0;
        }
      break;
    case fgSelected:
    case fgForward:
    case fgBackward:
      give(s.Fitpar.gnum, p[pidx::BG]);
      p[pidx::BG] = 0.0;
      break;
    case fgAll:
      for (int g = 1; g <= std::min<int>(b.ngroups, kMaxFitGroups); ++g) {
        give(g, p[pidx::GrpBG(g)]);
        p[pidx::GrpBG(g)] = 0.0;
      }
      break;
  }
  // The grouping now holds the background only as manual values, so the other sources are switched
  // off.
  if (s.Fitpar.grp != fgFBAsym) {
    b.manualbg = true;
    b.autobg = false;
    b.regionbg = false;
    gs.bgFileOn = false;
  }
  // The record is rebuilt from the zeroed vector before BGF and BGB are cleared in it.
  ParamsToRecord(s, groupCount);
  if (s.Fitpar.grp == fgFB) s.Fitpar.BGF = s.Fitpar.BGB = 0.0;
  MarkEdited(gs);
}

bool ToggleSnapshot(FlagSnapshot& snap, const FitState& s) {
  // Each call flips the state. Turning on copies the current flags; turning off leaves the stored
  // copy untouched. The new state is returned.
  snap.taken = !snap.taken;
  if (snap.taken) {
    snap.varied = s.ParamVaried;
    snap.fixed = s.ParamFixed;
  }
  return snap.taken;
}

FitRunResult RunFit(FitState& s, const FitRequest& rq, const TwoStageFit& two,
                    const FitRunCallbacks& cb, const std::atomic<bool>* abort) {
  if (!two.active()) return RunTimeDomainFit(s, rq, cb, abort);
  // The caller's flags are restored at the end, whatever the stages did.
  const ParamFlags varied = s.ParamVaried, fixed = s.ParamFixed;
  s.ParamVaried = two.first.varied;
  s.ParamFixed = two.first.fixed;
  FitRunResult first = RunTimeDomainFit(s, rq, cb, abort);
  // Holds the values from before the first stage, since the second stage overwrites ParamSaved.
  const ParamVector before = s.ParamSaved;
  FitRunResult result = std::move(first);
  // If the first stage fails, its result alone is returned.
  if (result.success) {
    s.ParamVaried = two.second.varied;
    s.ParamFixed = two.second.fixed;
    FitRunResult second = RunTimeDomainFit(s, rq, cb, abort);
    // The first stage's log is placed ahead of the second's, so the result carries both.
    second.log.insert(second.log.begin(), result.log.begin(), result.log.end());
    result = std::move(second);
    s.ParamSaved = before;  // "Revert" goes back to before both stages
  }
  s.ParamVaried = varied;
  s.ParamFixed = fixed;
  return result;
}

void RememberFit(FitRunState& run, const FitRunResult& r) {
  // Failure, varied count and log are always copied. Chi-square and errors are copied only after a
  // success, so the last good values survive a failed fit.
  run.lastSucceeded = r.success;
  run.lastFailure = r.failure;
  run.lastVaried = r.varied;
  if (r.success) {
    run.chiSquare = r.chiSquare;
    run.chiPerDof = r.chiPerDof;
    run.errors = r.outcome.errors;
  }
  run.log = r.log;
}

}  // namespace pelta
