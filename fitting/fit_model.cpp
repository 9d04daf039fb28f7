/*
 * Turns the analysis window's parameter set into a form a fit can use, and keeps it consistent as
 * the window changes. The record (Tfitpar) and the 1-based ParamVector hold the same values.
 * RecordToParams and ParamsToRecord copy between them, and only the count entries that the fit
 * mode uses are copied. Collect must run in a fixed order: names, then flags, then link leaders,
 * then vector to record. Leader choice reads the varied flags, and the record must receive the
 * leaders' values. The dependent-amplitude helpers share one index rule: 0..n-1 picks a component
 * and n means "Total". The fit-mode choice fills starting values and then rewrites the dependent
 * values.
 */
#include "fitting/fit_model.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "core/format.h"
#include "fitting/fit_catalogue.h"
#include "fitting/user_functions.h"

namespace pelta {
namespace {

// Clamps NCompMax to 1..kMaxComponents, so a zero or oversized setting still gives a usable loop
// bound for every caller.
int ComponentColumns(const TFitFunctionOptions& options) {
  return std::clamp(options.NCompMax, 1, kMaxComponents);
}

// Groups with a slot in the vector.
int FitGroups(int groupCount) { return std::clamp(groupCount, 0, kMaxFitGroups); }

// Counts Sel[1..k]. Slot 0 of the component arrays is never read.
int CountSelected(const Tfitpar& fp, int n) {
  int count = 0;
  for (int k = 1; k <= n; ++k) count += fp.Sel[k] ? 1 : 0;
  return count;
}

// The dependent component (1..n), or 0 for "Total" or an out-of-range choice.
int DependentComponent(const TFitFunctionOptions& options) {
  const int n = ComponentColumns(options);
  // With n = 6, DependentIndex 2 gives component 3, while 6 ("Total") or a negative index gives 0.
  return options.DependentIndex >= 0 && options.DependentIndex < n ? options.DependentIndex + 1 : 0;
}

bool TotalChosen(const TFitFunctionOptions& options) {
  // "Total" is the item after the last component, so with n = 4 it is index 4. This matches
  // DependentAmplitudeItems.
  return options.DependentIndex == ComponentColumns(options);
}

void SetFlag(FitState& s, int index, bool active, bool fixTicked) {
  // An inactive entry gets neither flag. An active one gets exactly one: fixed when its box is
  // ticked, otherwise varied.
  s.ParamVaried[index] = active && !fixTicked;
  s.ParamFixed[index] = active && fixTicked;
}

// The function's name is a format that takes the component number as its argument.
std::string ComponentName(const std::string& format, int k) { return Format(format.c_str(), k); }

}  // namespace

// ---- names --------------------------------------------------------------------------

void SetParamNames(FitState& state) {
  ParamNames& names = state.ParamName;
  const Tfitpar& fp = state.Fitpar;
  const UserFunctionLibrary* library = state.Library.get();
  // Entry 0 of the vector is unused and stays unnamed.
  names[0] = "";
  names[pidx::Alpha] = "alpha";
  names[pidx::AInit] = "a-initial";
  names[pidx::AFinal] = "a-baseline";
  names[pidx::ARelax] = "a-relaxing";
  for (int k = 1; k <= kMaxComponents; ++k) {
    names[pidx::Amp(k)] = Format(state.Options.UseFractions ? "C%1d Fraction" : "C%1d Rel Ampl", k);
    const FunctionInfo osc = OscillationInfo(fp.Osc[k], library);
    const FunctionInfo rel = RelaxationInfo(fp.Rel[k], library);
    for (int p = 1; p <= 3; ++p) {
      const std::string& on = osc.names[static_cast<std::size_t>(p - 1)];
      const std::string& rn = rel.names[static_cast<std::size_t>(p - 1)];
      // Falls back to a generic name when the function has fewer parameters or an empty name. For
      // example, a relaxation function with one parameter gives "C2 RelP2" for p = 2 of component
      // 2.
      names[pidx::OscP(k, p)] =
          p <= osc.paramCount && !on.empty() ? ComponentName(on, k) : Format("C%1d OscP%d", k, p);
      names[pidx::RelP(k, p)] =
          p <= rel.paramCount && !rn.empty() ? ComponentName(rn, k) : Format("C%1d RelP%d", k, p);
    }
  }
  for (int g = 1; g <= kMaxFitGroups; ++g) {
    // "%-2d" left-justifies the number in a width of 2. Group 3 gives "N0_3 " with a trailing
    // space, and group 12 gives "N0_12".
    const std::string number = Format("%-2d", g);
    names[pidx::GrpN0(g)] = "N0_" + number;
    names[pidx::GrpBG(g)] = "BG_" + number;
    names[pidx::GrpAmpl(g)] = "Ampl_" + number;
    names[pidx::GrpPhas(g)] = "Phas_" + number;
  }
  names[pidx::BslnLambda] = "Bsln lambda";
  names[pidx::BslnBeta] = "Bsln beta";
  names[pidx::TzOffset] = "t0 offset";
  names[pidx::DT0] = "DT0 (ns)";
  names[pidx::DT1] = "DT1 (ns)";
  names[pidx::C2] = "C2/alpha";
  names[pidx::C3] = "C3/beta";
  names[pidx::C4] = "C4/gamma";
  // The negative-muon names are written last, so they replace anything already set at their
  // entries.
  if (state.NegativeMuonPolarity) SetNegativeMuonParamNames(names);
}

void SetNegativeMuonParamNames(ParamNames& names) {
  // Each of the six terms names three entries. For example, i = 5 gives "tauBG", "NFBG" and
  // "NBBG".
  static const char* const kTerms[6] = {"1", "2", "3", "4", "5", "BG"};
  for (int i = 0; i < 6; ++i) {
    names[pidx::NegTau + i] = std::string("tau") + kTerms[i];
    names[pidx::NegNF + i] = std::string("NF") + kTerms[i];
    names[pidx::NegNB + i] = std::string("NB") + kTerms[i];
  }
  names[pidx::NegA0] = "Neg_a0";
  names[pidx::NegLambda] = "Neg_lambda";
  names[pidx::NegFreq] = "Neg_freq";
  names[pidx::NegPhase] = "Neg_phase";
}

// ---- record and vector --------------------------------------------------------------

void RecordToParams(const Tfitpar& fp, ParamVector& v, int groupCount) {
  v[pidx::Alpha] = fp.Alpha;
  v[pidx::AInit] = fp.AInit;
  v[pidx::AFinal] = fp.AFinal;
  v[pidx::ARelax] = fp.ARelax;
  for (int k = 1; k <= kMaxComponents; ++k) {
    v[pidx::Amp(k)] = fp.Amp[k];
    v[pidx::OscP(k, 1)] = fp.OscP1[k];
    v[pidx::OscP(k, 2)] = fp.OscP2[k];
    v[pidx::OscP(k, 3)] = fp.OscP3[k];
    v[pidx::RelP(k, 1)] = fp.RelP1[k];
    v[pidx::RelP(k, 2)] = fp.RelP2[k];
    v[pidx::RelP(k, 3)] = fp.RelP3[k];
  }
  // Only the count entries of the current mode are written. In fgFBAsym none are written, so those
  // vector entries keep whatever they held before.
  switch (fp.grp) {
    case fgFB:
      v[pidx::N0] = fp.N0;
      v[pidx::BGF] = fp.BGF;
      v[pidx::BGB] = fp.BGB;
      break;
    case fgSelected:
    case fgForward:
    case fgBackward:
      v[pidx::N0] = fp.N0;
      v[pidx::BG] = fp.BG;
      break;
    case fgAll:
      // Stops at kMaxFitGroups even when the grouping has more groups, so group indices never pass
      // the vector's group slots.
      for (int g = 1; g <= FitGroups(groupCount); ++g) {
        v[pidx::GrpN0(g)] = fp.GrpN0[g];
        v[pidx::GrpBG(g)] = fp.GrpBG[g];
        v[pidx::GrpAmpl(g)] = fp.GrpAmpl[g];
        v[pidx::GrpPhas(g)] = fp.GrpPhas[g];
      }
      break;
    case fgFBAsym:
      break;
  }
  v[pidx::BslnLambda] = fp.AFlambda;
  v[pidx::BslnBeta] = fp.AFbeta;
  v[pidx::TzOffset] = fp.tzoffset;
  v[pidx::DT0] = fp.DT0;
  v[pidx::DT1] = fp.DT1;
  v[pidx::C2] = fp.C2;
  v[pidx::C3] = fp.C3;
  v[pidx::C4] = fp.C4;
}

void ParamsToRecord(FitState& state, int groupCount) {
  ParamVector& v = state.ParamValue;
  Tfitpar& fp = state.Fitpar;
  // Component k owns a block of 7 entries after entry 4, so n columns end at 7n+4. With n = 3 the
  // loop stops at entry 25, and links on components 4..6 are ignored.
  const int lastComponentParam =
      std::min(7 * ComponentColumns(state.Options) + 4, pidx::LastComponentParam);
  for (int i = pidx::FirstComponentParam; i <= lastComponentParam; ++i) {
    const int group = state.ParamLinkGroup[i];
    // Link groups are 1..4. A group counts only once ResolveLinkLeaders has given it a leader.
    // This step copies the leader's value into each follower, so the record stays consistent after
    // a fit has moved only the leader.
    if (group >= 1 && group <= 4 && state.Links.LinkLeader[group] > 0)
      v[i] = v[state.Links.LinkLeader[group]];
  }
  fp.Alpha = v[pidx::Alpha];
  fp.AInit = v[pidx::AInit];
  fp.AFinal = v[pidx::AFinal];
  fp.ARelax = v[pidx::ARelax];
  fp.AFlambda = v[pidx::BslnLambda];
  fp.AFbeta = v[pidx::BslnBeta];
  fp.tzoffset = v[pidx::TzOffset];
  fp.DT0 = v[pidx::DT0];
  fp.DT1 = v[pidx::DT1];
  fp.C2 = v[pidx::C2];
  fp.C3 = v[pidx::C3];
  fp.C4 = v[pidx::C4];
  for (int k = 1; k <= kMaxComponents; ++k) {
    fp.Amp[k] = v[pidx::Amp(k)];
    fp.OscP1[k] = v[pidx::OscP(k, 1)];
    fp.OscP2[k] = v[pidx::OscP(k, 2)];
    fp.OscP3[k] = v[pidx::OscP(k, 3)];
    fp.RelP1[k] = v[pidx::RelP(k, 1)];
    fp.RelP2[k] = v[pidx::RelP(k, 2)];
    fp.RelP3[k] = v[pidx::RelP(k, 3)];
  }
  // This mirrors RecordToParams. In fgFBAsym the record's N0 and background fields are left
  // untouched.
  switch (fp.grp) {
    case fgFB:
      fp.N0 = v[pidx::N0];
      fp.BGF = v[pidx::BGF];
      fp.BGB = v[pidx::BGB];
      break;
    case fgSelected:
    case fgForward:
    case fgBackward:
      fp.N0 = v[pidx::N0];
      fp.BG = v[pidx::BG];
      break;
    case fgAll:
      for (int g = 1; g <= FitGroups(groupCount); ++g) {
        fp.GrpN0[g] = v[pidx::GrpN0(g)];
        fp.GrpBG[g] = v[pidx::GrpBG(g)];
        fp.GrpAmpl[g] = v[pidx::GrpAmpl(g)];
        fp.GrpPhas[g] = v[pidx::GrpPhas(g)];
      }
      break;
    case fgFBAsym:
      break;
  }
}

void SetParamFlags(FitState& s, int groupCount) {
  // Clearing both arrays first means entries that are not active in the current mode end up with
  // neither flag.
  s.ParamVaried.fill(false);
  s.ParamFixed.fill(false);
  const Tfitpar& fp = s.Fitpar;
  const TFitFunctionOptions& opt = s.Options;
  const int n = ComponentColumns(opt);
  const int ncomp = CountSelected(fp, n);

  // Alpha is fitted only in the forward/backward mode, where its fix box is shown.
  s.ParamVaried[pidx::Alpha] = fp.grp == fgFB && !s.Fix.Alpha;
  // The fixed flag follows the fix box in every mode. With the box unticked outside fgFB, alpha is
  // neither varied nor fixed.
  s.ParamFixed[pidx::Alpha] = s.Fix.Alpha;
  // The dependent asymmetry (and a-relaxing when it is the sum of the amplitudes) is not edited.
  const bool relaxingIsTotal = ncomp > 1 && TotalChosen(opt);
  // The asymmetry named by Dparam is computed from the other two (see RewriteDependentValues), so
  // it gets no flag.
  SetFlag(s, pidx::AInit, fp.Dparam != dpInitial, fp.AInitFix);
  SetFlag(s, pidx::AFinal, fp.Dparam != dpFinal, fp.AFinalFix);
  SetFlag(s, pidx::ARelax, fp.Dparam != dpRelaxing && !relaxingIsTotal, fp.ARelaxFix);
  // Under negative-muon polarity, alpha and the three asymmetries are never varied, but their
  // fixed flags stay as set above.
  if (s.NegativeMuonPolarity)
    for (int i = pidx::Alpha; i <= pidx::ARelax; ++i) s.ParamVaried[i] = false;

  const int dependent = DependentComponent(opt);
  const UserFunctionLibrary* library = s.Library.get();
  for (int k = 1; k <= n; ++k) {
    if (!fp.Sel[k]) continue;
    // A lone component takes the whole relaxing asymmetry: its own amplitude has no effect.
    SetFlag(s, pidx::Amp(k), ncomp > 1 && k != dependent, fp.AmpFix[k]);
    // Parameters beyond the chosen function's parameter count stay inactive.
    const int nosc = OscillationInfo(fp.Osc[k], library).paramCount;
    const int nrel = RelaxationInfo(fp.Rel[k], library).paramCount;
    const bool oscFix[3] = {fp.OscP1Fix[k], fp.OscP2Fix[k], fp.OscP3Fix[k]};
    const bool relFix[3] = {fp.RelP1Fix[k], fp.RelP2Fix[k], fp.RelP3Fix[k]};
    for (int p = 1; p <= 3; ++p) {
      SetFlag(s, pidx::OscP(k, p), p <= nosc, oscFix[p - 1]);
      SetFlag(s, pidx::RelP(k, p), p <= nrel, relFix[p - 1]);
    }
  }

  SetFlag(s, pidx::BslnLambda, true, s.Fix.BslnLambda);
  SetFlag(s, pidx::BslnBeta, true, s.Fix.BslnBeta);
  SetFlag(s, pidx::TzOffset, true, s.Fix.TzOffset);
  // Count-loss entries are active only when the option is ticked in a count mode. DT0 is then
  // always active, C2..C4 only for the polynomial form without the simple form, and DT1 is never
  // flagged here.
  if (opt.CountLossModChecked && IsCountFit(fp.grp)) {
    SetFlag(s, pidx::DT0, true, s.Fix.DT0);
    const bool polynomial = opt.PolynomialButtonChecked && !opt.SimpleButtonChecked;
    SetFlag(s, pidx::C2, polynomial, s.Fix.C2);
    SetFlag(s, pidx::C3, polynomial, s.Fix.C3);
    SetFlag(s, pidx::C4, polynomial, s.Fix.C4);
  }

  if (fp.grp == fgAll) {
    for (int g = 1; g <= FitGroups(groupCount); ++g) {
      SetFlag(s, pidx::GrpN0(g), true, fp.GrpN0Fix[g]);
      SetFlag(s, pidx::GrpBG(g), true, fp.GrpBgFix[g]);
      SetFlag(s, pidx::GrpAmpl(g), true, fp.GrpAmplFix[g]);
      SetFlag(s, pidx::GrpPhas(g), true, fp.GrpPhasFix[g]);
    }
  } else if (fp.grp == fgFB) {
    SetFlag(s, pidx::N0, true, s.Fix.FBN0);
    SetFlag(s, pidx::BGF, true, s.Fix.BGF);
    SetFlag(s, pidx::BGB, true, s.Fix.BGB);
  } else if (IsSingleGroupFit(fp.grp)) {
    SetFlag(s, pidx::N0, true, s.Fix.N0);
    SetFlag(s, pidx::BG, true, s.Fix.BG);
  }
}

void ResolveLinkLeaders(FitState& s) {
  // Leaders and LinksInUse are rebuilt from scratch on each call, so stale leaders from an earlier
  // choice never remain.
  s.Links.LinkLeader.fill(0);
  s.Links.LinksInUse = false;
  const int last = std::min(7 * ComponentColumns(s.Options) + 4, pidx::LastComponentParam);
  for (int i = pidx::FirstComponentParam; i <= last; ++i) {
    const int g = s.ParamLinkGroup[i];
    if (g < 1 || g > 4) continue;
    s.Links.LinksInUse = true;
    // The first member starts as leader, and each later varied member replaces it, so the last
    // varied member wins. For example, if group 2 has entry 8 fixed, entry 12 varied and entry 19
    // varied, the leader is 19.
    if (s.Links.LinkLeader[g] == 0 || s.ParamVaried[i]) s.Links.LinkLeader[g] = i;
  }
  for (int i = pidx::FirstComponentParam; i <= last; ++i) {
    const int g = s.ParamLinkGroup[i];
    if (g < 1 || g > 4) continue;
    const int leader = s.Links.LinkLeader[g];
    // Followers take the leader's value and lose both flags, so VariedCount counts each linked
    // group once. The leader keeps its own flags, even when none of the members is varied.
    s.ParamValue[i] = s.ParamValue[leader];
    if (i != leader) {
      s.ParamVaried[i] = false;
      s.ParamFixed[i] = false;
    }
  }
}

void Collect(FitState& state, int groupCount) {
  // Stored as a byte. ComponentColumns caps the count at kMaxComponents.
  state.Fitpar.ncomp =
      static_cast<std::uint8_t>(CountSelected(state.Fitpar, ComponentColumns(state.Options)));
  SetParamNames(state);
  // Flags must come before ResolveLinkLeaders, which reads ParamVaried. ParamsToRecord must come
  // after it, so the record receives the leaders' values.
  SetParamFlags(state, groupCount);
  ResolveLinkLeaders(state);
  ParamsToRecord(state, groupCount);
  // The library functions the components have chosen travel with the options. A code
  // whose library is not loaded stays unbound; building the fit function reports it.
  state.Options.UserLibrary = state.Library;
  try {
    BindUserFunctions(state.Fitpar, state.Library.get(), state.Options);
  } catch (const RangeError&) {
  }
}

int VariedCount(const FitState& state) {
  // Starts at entry 1 to skip the unused entry 0.
  return static_cast<int>(std::count(state.ParamVaried.begin() + 1, state.ParamVaried.end(), true));
}

// ---- dependent amplitudes and asymmetries --------------------------------------------

ResolvedAmplitudes ResolveAmplitudes(const Tfitpar& fp, const TFitFunctionOptions& opt,
                                     std::span<const double> p) {
  ResolvedAmplitudes r;
  const int n = ComponentColumns(opt);
  r.ncomp = CountSelected(fp, n);
  // Under the "Total" rule this becomes the sum of the selected amplitudes. When a-relaxing is
  // dependent, it is AInit - AFinal instead, which overrides the sum: 0.25 - 0.05 gives 0.20.
  r.aRelaxing = p[pidx::ARelax];
  if (r.ncomp > 1 && TotalChosen(opt)) {
    r.aRelaxing = 0.0;
    for (int k = 1; k <= n; ++k)
      if (fp.Sel[k]) r.aRelaxing += p[static_cast<std::size_t>(pidx::Amp(k))];
  }
  if (fp.Dparam == dpRelaxing) r.aRelaxing = p[pidx::AInit] - p[pidx::AFinal];
  r.arel = r.aRelaxing;

  const int dependent = DependentComponent(opt);
  for (int k = 1; k <= n; ++k) {
    if (!fp.Sel[k]) continue;
    const double own = p[static_cast<std::size_t>(pidx::Amp(k))];
    // A lone component takes the whole relaxing asymmetry, whatever its own entry holds.
    if (r.ncomp == 1) {
      r.amp[k] = r.arel;
    } else if (k == dependent) {
      double others = 0.0;
      for (int j = 1; j <= n; ++j)
        if (j != k) others += p[static_cast<std::size_t>(pidx::Amp(j))];
      // The other amplitudes are summed over all columns 1..n. With fractions, arel 0.2 and others
      // 0.3 + 0.2, the dependent amplitude is 0.2 × 0.5 = 0.1. Without fractions, arel 0.2 and
      // others 0.05 + 0.08 give 0.07.
      r.amp[k] = opt.UseFractions ? r.arel * (1.0 - others) : r.arel - others;
    } else {
      // With fractions an amplitude is its share of arel, so 0.3 of 0.2 gives 0.06.
      r.amp[k] = opt.UseFractions ? r.arel * own : own;
    }
  }
  // When a-baseline is dependent, the baseline is derived from AInit. Otherwise the baseline entry
  // is used as it stands.
  r.baseline = fp.Dparam == dpFinal ? p[pidx::AInit] - r.aRelaxing : p[pidx::AFinal];
  return r;
}

void RewriteDependentValues(FitState& s) {
  Tfitpar& fp = s.Fitpar;
  const TFitFunctionOptions& opt = s.Options;
  const int dependent = DependentComponent(opt);
  // Sums over all kMaxComponents, not just the shown columns. sumExcept(0) skips nothing.
  auto sumExcept = [&](int skip) {
    double sum = 0.0;
    for (int k = 1; k <= kMaxComponents; ++k)
      if (k != skip) sum += fp.Amp[k];
    return sum;
  };
  // The amplitude or "Total" step runs before the asymmetry switch, so a new ARelax feeds it. For
  // example, with "Total", amplitudes 0.1 and 0.05, initial dependent and AFinal 0.02: ARelax
  // becomes 0.15 and AInit becomes 0.17.
  if (opt.UseFractions) {
    if (dependent > 0) fp.Amp[dependent] = 1.0 - sumExcept(dependent);
  } else if (dependent > 0) {
    fp.Amp[dependent] = fp.ARelax - sumExcept(dependent);
  } else if (TotalChosen(opt)) {
    fp.ARelax = sumExcept(0);
  }
  switch (fp.Dparam) {
    case dpInitial:
      fp.AInit = fp.AFinal + fp.ARelax;
      break;
    case dpRelaxing:
      fp.ARelax = fp.AInit - fp.AFinal;
      break;
    case dpFinal:
      fp.AFinal = fp.AInit - fp.ARelax;
      break;
  }
  // Count-loss does not apply to the asymmetry fit, so its option is also unticked here.
  if (fp.grp == fgFBAsym) {
    s.Options.CountLossModChecked = false;
    s.CountLossAvailable = false;
  } else {
    s.CountLossAvailable = true;
  }
}

std::vector<std::string> DependentAmplitudeItems(int nCompMax, DepParam dparam) {
  std::vector<std::string> items;
  for (int k = 1; k <= nCompMax; ++k) items.push_back(Format("C%d", k));
  if (dparam != dpRelaxing) items.push_back("Total");
  return items;
}

void SetDependentIndex(FitState& s, int index) {
  Tfitpar& fp = s.Fitpar;
  const int n = ComponentColumns(s.Options);
  // An index out of range, or "Total" while a-relaxing is dependent, falls back to 0 (C1).
  if (index < 0 || index > n || (index == n && fp.Dparam == dpRelaxing)) index = 0;
  if (index < n) {
    // An unselected component cannot be the dependent one: move on to the next.
    for (int tries = 0; tries < n && !fp.Sel[index + 1]; ++tries) index = (index + 1) % n;
  }
  s.Options.DependentIndex = index;
  // Only the chosen component is marked. "Total" marks none.
  for (int k = 1; k <= kMaxComponents; ++k) fp.Dep[k] = index < n && k == index + 1;
}

bool FractionsAvailable(const FitState& s) {
  return CountSelected(s.Fitpar, ComponentColumns(s.Options)) > 1 && s.Fitpar.Dparam != dpRelaxing;
}

void SetDependentAsymmetry(FitState& s, DepParam dparam) {
  s.Fitpar.Dparam = dparam;
  // Re-validates the current choice, because "Total" stops being valid once a-relaxing becomes
  // dependent.
  SetDependentIndex(s, s.Options.DependentIndex);
}

void SetComponentColumns(FitState& s, int nCompMax) {
  const int old = ComponentColumns(s.Options);
  const bool wasTotal = s.Options.DependentIndex == old;
  // The column count is clamped to 3..kMaxComponents.
  s.Options.NCompMax = std::clamp(nCompMax, 3, kMaxComponents);
  const int n = s.Options.NCompMax;
  int index = s.Options.DependentIndex;
  // A choice of "Total" moves to the new last position. A component beyond the new columns becomes
  // "Total", or C1 while a-relaxing is dependent. For example, C6 with 4 new columns becomes index
  // 4.
  if (wasTotal) index = n;
  else if (index >= n) index = s.Fitpar.Dparam == dpRelaxing ? 0 : n;
  s.Fitpar.ncomp = static_cast<std::uint8_t>(CountSelected(s.Fitpar, n));
  SetDependentIndex(s, index);
}

void SetComponentSelected(FitState& s, int k, bool on) {
  s.Fitpar.Sel.at(k) = on;
  // Zeroing the amplitude keeps switched-off components out of the amplitude sums, which run over
  // every column.
  if (!on) s.Fitpar.Amp[k] = 0.0;
  s.Fitpar.ncomp = static_cast<std::uint8_t>(CountSelected(s.Fitpar, ComponentColumns(s.Options)));
  SetDependentIndex(s, s.Options.DependentIndex);
}

// ---- fit mode -----------------------------------------------------------------------

void CheckAllGroupsLimit(int groupCount) {
  // A grouping of exactly kMaxFitGroups groups is still allowed.
  if (groupCount > kMaxFitGroups)
    throw RangeError(
        Format("An all-groups fit takes at most %d groups; this grouping has %d. "
               "Combine groups or fit them in another mode.",
               kMaxFitGroups, groupCount));
}

FitModeView ChooseFitMode(FitState& s, int requested, int direction,
                          const GroupingSummary& grouping) {
  // The negative-muon window offers neither FB Asym nor All Grps. All Grps is replaced by F,B when
  // stepping down and by Forward Grp otherwise.
  int mode = std::clamp(requested, 0, 5);
  if (s.NegativeMuonWindowShown) {
    if (mode == fgFBAsym) mode = fgSelected;
    if (mode == fgAll) mode = direction < 0 ? fgFB : fgForward;
  }
  // The limit is checked after the substitution, so it only throws when all-groups survives.
  if (mode == fgAll) CheckAllGroupsLimit(grouping.groupCount);

  Tfitpar& fp = s.Fitpar;
  FitModeView view;
  view.mode = static_cast<Fitgrp>(mode);
  fp.grp = view.mode;
  // Cleared on each choice, so only fgFB leaves it set.
  s.MultiThreadingOff = false;
  switch (view.mode) {
    case fgFBAsym:
      fp.Alpha = grouping.alpha;
      view.showSetBG = true;
      view.plot = pvFBAsym;
      break;
    case fgFB:
      view.showAlphaN0BG = true;
      // Only NaN starting values are replaced with defaults; existing values are kept. The mode's
      // fix boxes are unticked.
      if (std::isnan(fp.N0)) fp.N0 = 1000.0;
      if (std::isnan(fp.BGF)) fp.BGF = 0.0;
      if (std::isnan(fp.BGB)) fp.BGB = 0.0;
      s.Fix.FBN0 = s.Fix.BGF = s.Fix.BGB = false;
      // These fits run with the point form of the minimiser.
      s.MultiThreadingOff = true;
      view.plot = pvFBOverlay;
      break;
    case fgAll:
      view.showGroupBox = true;
      for (int g = 1; g <= std::min(grouping.groupCount, kMaxGroups); ++g) {
        if (std::isnan(fp.GrpN0[g])) fp.GrpN0[g] = 1000.0;
        if (std::isnan(fp.GrpBG[g])) fp.GrpBG[g] = 0.0;
        // A zero group amplitude is treated as unset and becomes 1.
        if (fp.GrpAmpl[g] == 0.0) fp.GrpAmpl[g] = 1.0;
      }
      view.plot = pvAllGroups;
      break;
    case fgSelected:
    case fgForward:
    case fgBackward:
      view.showN0BG = true;
      if (std::isnan(fp.N0)) fp.N0 = 1000.0;
      if (std::isnan(fp.BG)) fp.BG = 10.0;
      s.Fix.N0 = s.Fix.BG = false;
      if (view.mode == fgForward) view.plotSelectedGroup = grouping.forwardGroup;
      if (view.mode == fgBackward) view.plotSelectedGroup = grouping.backwardGroup;
      // With plotSelectedGroup still 0 (always so for Sel Grp), gnum keeps its previous value.
      if (view.plotSelectedGroup > 0) fp.gnum = static_cast<std::uint8_t>(view.plotSelectedGroup);
      view.plot = pvSelectedGroup;
      break;
  }
  view.countLossEnabled = view.mode != fgFBAsym;
  // Rewrites the dependent values and also sets whether count-loss is available for the new mode.
  RewriteDependentValues(s);
  return view;
}

std::string FitModeLabel(Fitgrp mode, int gnum) {
  switch (mode) {
    case fgFBAsym:
      return "FB Asym";
    case fgSelected:
      return Format("Sel Grp (%d)", gnum);
    case fgFB:
      return "F,B";
    case fgAll:
      return "All Grps";
    case fgForward:
      return "Forward Grp";
    case fgBackward:
      return "Backward Grp";
  }
  // A value outside the enumerators gives an empty label.
  return "";
}

// ---- display ------------------------------------------------------------------------

std::string ParamEditText(int index, double value) {
  // The checks run in order, so earlier ranges take precedence. In the component range, an offset
  // divisible by 7 is a block's amplitude and is shown as "%6.4f"; its function parameters are
  // shown as "%g".
  const char* format = "%g";
  if (index == pidx::Alpha) format = "%7.5f";
  else if ((index >= pidx::AInit && index <= pidx::ARelax) || index == pidx::BslnLambda ||
           index == pidx::BslnBeta || (index >= pidx::C2 && index <= pidx::C4))
    format = "%6.3f";
  else if (index == pidx::TzOffset) format = "%8.5f";
  else if (index == pidx::DT0) format = "%5.2f";
  else if (index == pidx::DT1) format = "%6.4f";
  else if (index >= pidx::FirstComponentParam && index <= pidx::LastComponentParam)
    format = (index - pidx::FirstComponentParam) % 7 == 0 ? "%6.4f" : "%g";
  else if (index >= pidx::FirstGroupParam && index <= pidx::LastGroupParam) format = "%7.2f";
  return Format(format, value);
}

// ---- dynamic Kubo-Toyabe step --------------------------------------------------------

double DynamicKTStep(double nu, double delta, double tmax) {
  nu = std::fabs(nu);
  delta = std::fabs(delta);
  // Written so that a NaN nu fails the test as well. For example, nu = 2, delta = 0.5 and tmax =
  // 32 give min(0.025, 0.1) = 0.025, which is above 32/4000 = 0.008.
  if (!(nu > 0.0) || !std::isfinite(nu)) return 0.1;
  double step = 0.05 / nu;
  if (delta > 0.0 && std::isfinite(delta)) step = std::min(step, 0.05 / delta);
  // Coarsening example: nu = delta = 100 give 0.0005, which is raised to 0.008 for tmax = 32, so
  // the table needs 4000 steps.
  if (tmax > 0.0 && std::isfinite(tmax)) step = std::max(step, tmax / 4000.0);
  return step;
}

void SetFitKTSteps(Tfitpar& fp, std::span<const double> p) {
  for (int k = 1; k <= kMaxComponents; ++k) {
    // Only components whose oscillation code is 3 get a step. OscP3 supplies nu and OscP1 supplies
    // delta.
    if (fp.Osc[k] != 3) continue;
    fp.KTtstep[k] = DynamicKTStep(p[static_cast<std::size_t>(pidx::OscP(k, 3))],
                                  p[static_cast<std::size_t>(pidx::OscP(k, 1))], fp.TimeTo);
  }
}

void SetPlotKTSteps(Tfitpar& fp, std::span<const double> p) {
  for (int k = 1; k <= kMaxComponents; ++k) {
    const double nu = p[static_cast<std::size_t>(pidx::OscP(k, 3))];
    // Unlike the fit step, nu = 0 is skipped here, so the component keeps its earlier step instead
    // of getting 0.1.
    if (fp.Osc[k] != 3 || !(std::fabs(nu) > 0.0)) continue;
    fp.KTtstep[k] =
        2.0 * DynamicKTStep(nu, p[static_cast<std::size_t>(pidx::OscP(k, 1))], fp.TimeTo);
  }
}

}  // namespace pelta
