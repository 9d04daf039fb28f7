#pragma once
// The parameter set of a time-domain fit: the record Tfitpar, the flat vector of 228 named
// parameters the minimiser works on, the fixed/varied/linked state of every entry and the
// options handed to the fit function. Units: time in us, rates and frequencies in MHz,
// phases in degrees, fields in gauss, amplitudes in percent, dead times and the time-zero
// offset in ns.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "core/bounded_array.h"
#include "grouping/groupingblock.h"  // kMaxGroups: groups a grouping (and the record) can hold

namespace pelta {

class UserFunctionLibrary;

inline constexpr int kParamCount = 228;   // entries 1..228 of the parameter vector
inline constexpr int kMaxComponents = 6;  // model components
inline constexpr int kMaxFitGroups = 38;  // groups with a slot in the vector (47..198)
inline constexpr int kMaxFitPoints = 262144;

// What is fitted.
enum Fitgrp : std::uint8_t {
  fgFBAsym = 0,    // forward/backward asymmetry
  fgSelected = 1,  // lifetime-corrected counts of group gnum
  fgFB = 2,        // forward and backward group counts together
  fgAll = 3,       // every group, each with its own N0, background, amplitude and phase
  fgForward = 4,   // group gnum modelled as a forward group
  fgBackward = 5,  // group gnum modelled as a backward group
};

// Which of the three asymmetries follows from the other two.
enum DepParam : std::uint8_t {
  dpInitial = 0,   // a-initial = a-baseline + a-relaxing
  dpRelaxing = 1,  // a-relaxing = a-initial - a-baseline
  dpFinal = 2,     // a-baseline = a-initial - a-relaxing
};

template <class T>
using ComponentArray = BoundedArray<T, 1, kMaxComponents>;
template <class T>
using GroupArray = BoundedArray<T, 1, kMaxGroups>;

// Parameter vector, names and per-entry flags (entry 0 is never used).
using ParamVector = BoundedArray<double, 0, kParamCount>;
using ParamFlags = BoundedArray<bool, 0, kParamCount>;
using ParamNames = BoundedArray<std::string, 0, kParamCount>;
using ParamLinks = BoundedArray<int, 0, kParamCount>;

// Indices of the parameter vector.
namespace pidx {
inline constexpr int Alpha = 1, AInit = 2, AFinal = 3, ARelax = 4;
inline constexpr int N0 = 47, BG = 48, BGF = 48, BGB = 52;
inline constexpr int BslnLambda = 199, BslnBeta = 200, TzOffset = 201;
inline constexpr int DT0 = 202, DT1 = 203, C2 = 204, C3 = 205, C4 = 206;
inline constexpr int NegTau = 207, NegNF = 213, NegNB = 219, NegA0 = 225, NegLambda = 226,
                     NegFreq = 227, NegPhase = 228;
constexpr int Amp(int k) { return 7 * k - 2; }
constexpr int OscP(int k, int p) { return 7 * k - 2 + p; }  // p = 1..3
constexpr int RelP(int k, int p) { return 7 * k + 1 + p; }  // p = 1..3
constexpr int GrpN0(int g) { return 4 * g + 43; }
constexpr int GrpBG(int g) { return 4 * g + 44; }
constexpr int GrpAmpl(int g) { return 4 * g + 45; }
constexpr int GrpPhas(int g) { return 4 * g + 46; }
inline constexpr int FirstComponentParam = 5, LastComponentParam = 46;
inline constexpr int FirstGroupParam = 47, LastGroupParam = 198;
}  // namespace pidx

// The full parameter set of one time-domain fit. Values not yet set by the user (N0 and
// backgrounds of a mode never shown) are NaN, so that showing a mode can fill defaults.
struct Tfitpar {
  Fitgrp grp = fgFBAsym;
  std::uint8_t gnum = 1;
  std::uint8_t ncomp = 0;
  std::int32_t FirstRun = 0, LastRun = 0;
  double TimeFrom = 0.0, TimeTo = 32.0;
  double TimeFrom2 = 0.0, TimeTo2 = 0.0;
  double Alpha = 1.0;
  double N0 = kUnset, BG = kUnset;
  double BGF = kUnset, BGB = kUnset;
  DepParam Dparam = dpInitial;
  std::uint8_t Dcomp = 0;
  double AInit = 20.0, AFinal = 0.0, ARelax = 20.0;
  bool AInitFix = false, AFinalFix = true, ARelaxFix = false;
  double AFlambda = 0.0, AFbeta = 1.0;
  double tzoffset = 0.0;
  double DT0 = 10.0, DT1 = 0.0, C2 = 1.0, C3 = 1.0, C4 = 1.0;
  ComponentArray<bool> Sel = Initial(true, false);
  ComponentArray<bool> Dep{};
  ComponentArray<std::uint8_t> Osc{};
  ComponentArray<std::uint8_t> Rel = Initial<std::uint8_t>(1, 0);
  ComponentArray<double> Amp{};
  ComponentArray<double> OscP1{}, OscP2{}, OscP3{};
  ComponentArray<double> RelP1{}, RelP2{}, RelP3{};
  ComponentArray<double> KTtstep = Initial(0.1, 0.1);
  ComponentArray<bool> AmpFix{};
  ComponentArray<bool> OscP1Fix = Initial(true, true), OscP2Fix = Initial(true, true),
                       OscP3Fix = Initial(true, true);
  ComponentArray<bool> RelP1Fix = Initial(true, true), RelP2Fix = Initial(true, true),
                       RelP3Fix = Initial(true, true);
  GroupArray<double> GrpAmpl = GroupInitial(1.0), GrpPhas{}, GrpN0 = GroupInitial(kUnset),
                     GrpBG = GroupInitial(0.0);
  GroupArray<bool> GrpAmplFix = GroupInitial(true), GrpPhasFix = GroupInitial(true),
                   GrpN0Fix = GroupInitial(true), GrpBgFix = GroupInitial(true);
  // Negative-muon lifetimes, weights and precession term (their meaning belongs to the
  // negative-muon analysis).
  double tau1 = 0, tau2 = 0, tau3 = 0, tau4 = 0, tau5 = 0, tauBG = 0;
  double N1 = 0, N2 = 0, N3 = 0, N4 = 0, N5 = 0, NBG = 0;
  BoundedArray<double, 1, 6> Neg_tau{}, Neg_NF{}, Neg_NB{};
  double Neg_alpha = 1.0, Neg_a0 = 0, Neg_lambda = 0, Neg_Freq = 0, Neg_phase = 0;

  static constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();

private:
  template <class T>
  static constexpr ComponentArray<T> Initial(T first, T others) {
    ComponentArray<T> a{};
    a.fill(others);
    a[1] = first;
    return a;
  }
  template <class T>
  static constexpr GroupArray<T> GroupInitial(T v) {
    GroupArray<T> a{};
    a.fill(v);
    return a;
  }
};

// The entry point of a library oscillation or relaxation function: factor at time t.
// `multiRun` is 1 in multi-run fits, where `field` is the point's own field.
extern "C" {
typedef double (*UserFitFunction)(double t, double p1, double p2, double p3, double phase,
                                  double field, unsigned char multiRun);
}

// Options handed to the fit function with each fit (built by the fit run).
struct TFitFunctionOptions {
  bool DoMultiFit = false;
  bool MultiFitLFSequence = false;
  bool RotatingReferenceFrameOn = false;
  bool UseFractions = false;
  std::int32_t DependentIndex = 0;  // 0..NCompMax-1: component 1..NCompMax; NCompMax: "Total"
  std::int32_t NCompMax = 3;        // component columns offered (3..6)
  double RotatingPhase = 0.0;       // degrees
  double RotatingFrequency = 0.0;   // MHz, subtracted from every precession frequency
  double dpsep2 = 0.16225;          // half the double-pulse separation (us)
  bool CountLossModChecked = false;
  bool DoublePulseChecked = false;
  bool LinearButtonChecked = false, SimpleButtonChecked = true, PolynomialButtonChecked = false,
       PowLawButtonChecked = false;
  double dblp_c1 = 1.0, dblp_c2 = 1.0;  // first and second pulse weights
  std::uint8_t GroupFGnum = 1;          // forward group (fgFB)
  GroupArray<std::int32_t> GroupTotalArray{};
  std::uint32_t TotalMuonFrames = 0;
  double GroupFrameFraction = 1.0;
  std::uint8_t dataBunch = 1;
  GroupArray<std::uint8_t> grpnhis{};
  float PlotTres = 0.0f;  // bin width of the data (us)
  ComponentArray<UserFitFunction> UserOsc{}, UserRel{};
  // Field of the current run (gauss), handed to library functions outside multi-run fits.
  double RunField = 0.0;
  // Keeps the library of UserOsc/UserRel loaded while any copy of the options lives.
  std::shared_ptr<const UserFunctionLibrary> UserLibrary;
};

// Sets dpsep2 and the two pulse weights exp(-s/tau_mu), exp(+s/tau_mu) from the full
// pulse separation in ns.
void SetDoublePulseSeparation(TFitFunctionOptions& options, double separationNs);

// Fix boxes of the analysis window that have no field in Tfitpar.
struct FixBoxes {
  bool Alpha = true;
  bool BslnLambda = true, BslnBeta = true, TzOffset = true;
  bool N0 = true, BG = true;                  // single-group modes
  bool FBN0 = false, BGF = true, BGB = true;  // forward/backward mode
  bool DT0 = false, DT1 = false, C2 = false, C3 = false, C4 = false;
};

// Link groups of component parameters: leader index of each group (0 = unused).
struct LinkLeaders {
  BoundedArray<int, 1, 4> LinkLeader{};
  bool LinksInUse = false;
};

// The fit state that lives for the whole program.
struct FitState {
  Tfitpar Fitpar;
  TFitFunctionOptions Options;
  ParamVector ParamValue{};
  ParamVector ParamSaved{};
  ParamNames ParamName;
  ParamFlags ParamVaried{};
  ParamFlags ParamFixed{};
  ParamLinks ParamLinkGroup{};
  LinkLeaders Links;
  FixBoxes Fix;
  // Analysis-window choices the rules depend on.
  double DoublePulseSeparationNs = 324.5;
  bool CountLossChanges = true;  // "Changes": coefficients are changes to the grouping's
  bool NegativeMuonPolarity = false;
  bool NegativeMuonWindowShown = false;
  bool MultiThreadingOff = false;
  bool CountLossAvailable = false;  // "Modelling Enabled" box enabled
  // The loaded user function library, if any.
  std::shared_ptr<UserFunctionLibrary> Library;

  FitState();
};

}  // namespace pelta
