// Rules of the fit parameter set: names, flags, link leaders, dependent amplitudes and
// asymmetries, the fit-mode choice and the Kubo-Toyabe table step.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "core/errors.h"
#include "fitting/fit_model.h"

using namespace pelta;

namespace {

// Entries that are not listed stay zero, because the vector is value-initialised before the pairs
// are written.
ParamVector Vector(std::initializer_list<std::pair<int, double>> entries) {
  ParamVector v{};
  for (auto [i, x] : entries) v[i] = x;
  return v;
}

}  // namespace

// The expected names show the layout: alpha at 1, then seven slots per component from 5 (C1 uses 5
// to 11, C6 ends at 46), then four per group from 47, so group 38's phase lands on 4 × 37 + 50 =
// 198. Slots a function does not use keep generic names such as "C1 OscP3".
TEST(FitParamNames, FollowTheChosenFunctionsAndTheLayout) {
  FitState s;
  s.Fitpar.Osc[1] = 1;  // rotation frequency
  s.Fitpar.Rel[1] = 4;  // stretched exponential
  s.Fitpar.Osc[2] = 3;  // Kubo-Toyabe
  s.Fitpar.Rel[2] = 0;
  SetParamNames(s);
  const std::vector<std::pair<int, const char*>> expected = {
      {1, "alpha"},      {4, "a-relaxing"},   {5, "C1 Rel Ampl"},    {6, "C1 Frequency"},
      {7, "C1 Phase"},   {8, "C1 OscP3"},     {9, "C1 Lambda"},      {10, "C1 Beta"},
      {11, "C1 RelP3"},  {12, "C2 Rel Ampl"}, {15, "C2 Fluct rate"}, {16, "C2 RelP1"},
      {46, "C6 RelP3"},  {47, "N0_1 "},       {48, "BG_1 "},         {49, "Ampl_1 "},
      {50, "Phas_1 "},   {198, "Phas_38"},    {199, "Bsln lambda"},  {201, "t0 offset"},
      {202, "DT0 (ns)"}, {206, "C4/gamma"}};
  for (auto [index, name] : expected) EXPECT_EQ(s.ParamName[index], name) << index;

  // With both options set, the component amplitude names become fractions and the extra slots near
  // the end are named.
  s.Options.UseFractions = true;
  s.NegativeMuonPolarity = true;
  SetParamNames(s);
  EXPECT_EQ(s.ParamName[12], "C2 Fraction");
  EXPECT_EQ(s.ParamName[212], "tauBG");
  EXPECT_EQ(s.ParamName[228], "Neg_phase");
}

// Amplitudes of the selected components and the baseline for the dependent rules.
struct AmplitudeCase {
  // This label is attached to every failed expectation, so a failing case can be identified.
  const char* what;
  std::vector<int> selected;
  int dependentIndex;  // 3 = "Total" with three columns
  bool fractions;
  DepParam dparam;
  // The amplitude entries as typed; the value 99 marks an entry the dependent rule must overwrite
  // or ignore.
  std::vector<double> amps;  // entries of C1..C3
  // The resolved amplitudes of C1..C3 after the dependent rule is applied.
  std::vector<double> expected;
  double expectedBaseline;
};

// Worked examples from the table. C2 dependent: 20 - 4 - 6 = 10. With fractions and C3 dependent:
// 1 - 0.25 - 0.5 = 0.25, and each fraction times a-relaxing gives 5, 10, 5. With relaxing
// dependent: a-relaxing = 30 - 5 = 25, so C1 = 25 - 10 = 15. With Total and final dependent:
// baseline = 30 - (4 + 8) = 18. The unselected C2 entry 99 is not counted, so C1 = 20 - 3 = 17.
TEST(FitDependentAmplitudes, FollowTheDependentRules) {
  // a-initial 30, a-baseline 5, a-relaxing 20 in every case.
  const std::vector<AmplitudeCase> cases = {
      {"one component takes a-relaxing", {2}, 0, false, dpInitial, {0, 7, 0}, {0, 20, 0}, 5},
      {"dependent takes the rest", {1, 2, 3}, 1, false, dpInitial, {4, 99, 6}, {4, 10, 6}, 5},
      {"fractions of a-relaxing", {1, 2, 3}, 2, true, dpInitial, {0.25, 0.5, 99}, {5, 10, 5}, 5},
      {"relaxing follows initial minus baseline",
       {1, 2},
       0,
       false,
       dpRelaxing,
       {99, 10},
       {15, 10, 0},
       5},
      {"total sums the amplitudes", {1, 3}, 3, false, dpFinal, {4, 0, 8}, {4, 0, 8}, 30 - 12},
      {"unselected components contribute nothing",
       {1, 3},
       0,
       false,
       dpInitial,
       {99, 0, 3},
       {17, 0, 3},
       5},
  };
  for (const AmplitudeCase& c : cases) {
    Tfitpar fp;
    TFitFunctionOptions opt;
    // The default selection is cleared so that only each case's list of components counts.
    fp.Sel.fill(false);
    for (int k : c.selected) fp.Sel[k] = true;
    fp.Dparam = c.dparam;
    opt.DependentIndex = c.dependentIndex;
    opt.UseFractions = c.fractions;
    // These three asymmetry slots, with the entries below, are the only values ResolveAmplitudes
    // is given.
    ParamVector p = Vector({{pidx::AInit, 30}, {pidx::AFinal, 5}, {pidx::ARelax, 20}});
    // Amplitude entry k of the case goes to component k + 1.
    for (std::size_t k = 0; k < c.amps.size(); ++k)
      p[pidx::Amp(static_cast<int>(k) + 1)] = c.amps[k];
    const ResolvedAmplitudes r = ResolveAmplitudes(fp, opt, p);
    for (int k = 1; k <= 3; ++k)
      EXPECT_DOUBLE_EQ(r.amp[k], c.expected[static_cast<std::size_t>(k - 1)])
          << c.what << " C" << k;
    EXPECT_DOUBLE_EQ(r.baseline, c.expectedBaseline) << c.what;
  }
}

// RewriteDependentValues writes the dependent results back into the record rather than only
// returning them.
TEST(FitDependentAmplitudes, RedrawRewritesTheDependentValues) {
  FitState s;
  s.Fitpar.Sel[2] = true;
  s.Fitpar.Amp = {};
  s.Fitpar.Amp[1] = 0.3;
  s.Fitpar.Amp[3] = 0.1;
  s.Options.UseFractions = true;
  s.Options.DependentIndex = 1;  // C2
  s.Fitpar.AFinal = 2;
  s.Fitpar.ARelax = 18;
  s.Fitpar.Dparam = dpInitial;
  RewriteDependentValues(s);
  EXPECT_DOUBLE_EQ(s.Fitpar.Amp[2], 0.6);
  // With initial dependent, a-initial becomes a-baseline + a-relaxing = 2 + 18 = 20.
  EXPECT_DOUBLE_EQ(s.Fitpar.AInit, 20);
  EXPECT_FALSE(s.Options.CountLossModChecked);  // not in the asymmetry mode
  EXPECT_FALSE(s.CountLossAvailable);
}

TEST(FitDependentChoice, TotalAndUnselectedComponentsMoveOn) {
  // A default FitState has three columns with only C1 selected, so the dependent choice has C1..C3
  // and Total to work with.
  FitState s;  // three columns, C1 selected
  SetComponentSelected(s, 3, true);
  SetDependentIndex(s, 3);  // "Total"
  EXPECT_EQ(s.Options.DependentIndex, 3);
  SetDependentAsymmetry(s, dpRelaxing);  // "Total" is not offered now
  EXPECT_EQ(s.Options.DependentIndex, 0);
  // In this case the list offered holds only the components, with no Total entry.
  EXPECT_EQ(DependentAmplitudeItems(3, dpRelaxing), (std::vector<std::string>{"C1", "C2", "C3"}));
  SetDependentIndex(s, 1);  // C2 is off: moves on to C3
  EXPECT_EQ(s.Options.DependentIndex, 2);
  // Dep marks only the component actually made dependent after the move.
  EXPECT_TRUE(s.Fitpar.Dep[3]);
  EXPECT_FALSE(s.Fitpar.Dep[1] || s.Fitpar.Dep[2]);
  EXPECT_FALSE(FractionsAvailable(s));  // a-relaxing is dependent
  SetDependentAsymmetry(s, dpInitial);
  EXPECT_TRUE(FractionsAvailable(s));
  // Deselecting a component also zeroes its amplitude and moves the dependent choice away from it.
  SetComponentSelected(s, 3, false);
  EXPECT_EQ(s.Fitpar.Amp[3], 0.0);
  EXPECT_EQ(s.Options.DependentIndex, 0);  // moved on to the only selected component
  // With C1 the only component left, fractions are no longer offered.
  EXPECT_FALSE(FractionsAvailable(s));
}

TEST(FitFlags, FollowTheModeTheFixBoxesAndTheDependentValues) {
  FitState s;
  s.Fitpar.Osc[1] = 1;
  s.Fitpar.Rel[1] = 2;
  s.Fitpar.OscP1Fix[1] = false;  // frequency fitted
  SetComponentSelected(s, 2, true);
  s.Fitpar.Osc[2] = 0;
  s.Fitpar.Rel[2] = 1;
  s.Fitpar.RelP1Fix[2] = false;
  SetDependentIndex(s, 1);  // C2 dependent
  s.Fitpar.grp = fgFB;
  s.Fix.Alpha = false;
  s.Fix.BGB = false;
  // Collect builds the varied and fixed flags from the mode, the fix boxes and the dependent
  // choices.
  Collect(s, 2);
  auto varied = [&](int i) { return s.ParamVaried[i]; };
  auto fixed = [&](int i) { return s.ParamFixed[i]; };
  EXPECT_TRUE(varied(pidx::Alpha));
  EXPECT_FALSE(varied(pidx::AInit) || fixed(pidx::AInit));  // a-initial is dependent
  // a-baseline stays fixed here because its fix box is left at the default.
  EXPECT_TRUE(fixed(pidx::AFinal));
  EXPECT_TRUE(varied(pidx::ARelax));
  EXPECT_TRUE(varied(pidx::Amp(1)));
  EXPECT_FALSE(varied(pidx::Amp(2)) || fixed(pidx::Amp(2)));  // the dependent amplitude
  EXPECT_TRUE(varied(pidx::OscP(1, 1)));
  // Only the first oscillation parameter was freed; the phase keeps its default fix box.
  EXPECT_TRUE(fixed(pidx::OscP(1, 2)));
  EXPECT_FALSE(varied(pidx::OscP(1, 3)) || fixed(pidx::OscP(1, 3)));  // no third parameter
  EXPECT_TRUE(fixed(pidx::RelP(1, 1)));
  EXPECT_TRUE(varied(pidx::RelP(2, 1)));
  EXPECT_FALSE(varied(pidx::Amp(3)) || fixed(pidx::Amp(3)));  // component off
  // Only the backward background box was cleared, so the forward one stays fixed.
  EXPECT_TRUE(fixed(pidx::BGF));
  EXPECT_TRUE(varied(pidx::BGB));
  // Group entries get neither flag outside the all-groups mode.
  EXPECT_FALSE(varied(pidx::GrpAmpl(1)) || fixed(pidx::GrpAmpl(1)));
  EXPECT_FALSE(varied(pidx::DT0) || fixed(pidx::DT0));  // count loss off
  EXPECT_TRUE(varied(pidx::N0));
  // The seven varied entries are alpha, a-relaxing, C1's amplitude, C1's frequency, C2's first
  // relaxation parameter, the backward background and N0.
  EXPECT_EQ(VariedCount(s), 7);

  // All groups: four entries for every group of the grouping, none beyond it.
  s.Fitpar.grp = fgAll;
  s.Fitpar.GrpPhasFix[2] = false;
  s.Options.CountLossModChecked = true;
  s.Options.SimpleButtonChecked = false;
  s.Options.PolynomialButtonChecked = true;
  s.Fix.C3 = true;
  // Now only groups 1..3 get entries, and the polynomial count-loss terms are included with C3
  // fixed by its box.
  Collect(s, 3);
  EXPECT_FALSE(varied(pidx::Alpha));
  EXPECT_TRUE(varied(pidx::GrpPhas(2)));
  EXPECT_TRUE(fixed(pidx::GrpN0(3)));
  EXPECT_FALSE(varied(pidx::GrpN0(4)) || fixed(pidx::GrpN0(4)));
  EXPECT_TRUE(varied(pidx::DT0) && varied(pidx::C2) && fixed(pidx::C3) && varied(pidx::C4));
  // DT1 gets neither flag in this polynomial case.
  EXPECT_FALSE(varied(pidx::DT1) || fixed(pidx::DT1));

  // One component: its amplitude is a-relaxing whatever the entry holds, so it is not fitted.
  SetComponentSelected(s, 2, false);
  SetDependentIndex(s, 3);  // "Total", so C1 is not the dependent component
  Collect(s, 3);
  EXPECT_FALSE(varied(pidx::Amp(1)) || fixed(pidx::Amp(1)));
}

TEST(FitLinks, LeadersFollowersAndValues) {
  FitState s;
  SetComponentSelected(s, 2, true);
  SetComponentSelected(s, 3, true);
  for (int k = 1; k <= 3; ++k) {
    s.Fitpar.Osc[k] = 1;
    s.Fitpar.Rel[k] = 1;
  }
  // Group 1: the frequencies, all fixed: the first member leads.
  // Group 2: the rates, with C2's and C3's varied: the last varied member leads.
  // Group 3: the C1 amplitude with the C2 amplitude (amplitudes can be linked too).
  for (int k = 1; k <= 3; ++k) {
    s.ParamLinkGroup[pidx::OscP(k, 1)] = 1;
    s.ParamLinkGroup[pidx::RelP(k, 1)] = 2;
    s.ParamValue[pidx::OscP(k, 1)] = 10.0 * k;
    s.ParamValue[pidx::RelP(k, 1)] = 0.1 * k;
    s.Fitpar.RelP1Fix[k] = k == 1;
  }
  s.ParamLinkGroup[pidx::Amp(1)] = 3;
  s.ParamLinkGroup[pidx::Amp(2)] = 3;
  s.ParamValue[pidx::Amp(1)] = 7;
  s.ParamValue[pidx::Amp(2)] = 8;
  s.Options.DependentIndex = 3;  // "Total": every amplitude is edited
  // The flags must exist before the leaders are chosen, because the choice depends on which
  // members are varied.
  SetParamFlags(s, 2);
  ResolveLinkLeaders(s);
  EXPECT_TRUE(s.Links.LinksInUse);
  EXPECT_EQ(s.Links.LinkLeader[1], pidx::OscP(1, 1));
  // Group 2 has C2 and C3 varied (only C1's box is fixed), and the leader is the last varied
  // member, C3.
  EXPECT_EQ(s.Links.LinkLeader[2], pidx::RelP(3, 1));
  EXPECT_EQ(s.Links.LinkLeader[3], pidx::Amp(2));
  // A link group with no members gets leader 0.
  EXPECT_EQ(s.Links.LinkLeader[4], 0);
  EXPECT_TRUE(s.ParamFixed[pidx::OscP(1, 1)]);
  for (int k = 2; k <= 3; ++k) {
    // Followers lose both flags and take the leader's value, 10.
    EXPECT_FALSE(s.ParamVaried[pidx::OscP(k, 1)] || s.ParamFixed[pidx::OscP(k, 1)]);
    EXPECT_DOUBLE_EQ(s.ParamValue[pidx::OscP(k, 1)], 10.0);
  }
  EXPECT_FALSE(s.ParamVaried[pidx::RelP(2, 1)] || s.ParamFixed[pidx::RelP(2, 1)]);
  // C1 takes the value 0.3 from the leader, C3, even though C1 comes first in the group.
  EXPECT_DOUBLE_EQ(s.ParamValue[pidx::RelP(1, 1)], 0.3);
  EXPECT_DOUBLE_EQ(s.ParamValue[pidx::Amp(1)], 8);
  // The followers' copied values reach the record fields as well, for example C3's frequency of
  // 10.
  ParamsToRecord(s, 2);
  EXPECT_DOUBLE_EQ(s.Fitpar.OscP1[3], 10.0);
  EXPECT_DOUBLE_EQ(s.Fitpar.Amp[1], 8);
}

TEST(FitRecord, VectorEntriesGoToTheFieldsOfTheMode) {
  FitState s;
  s.ParamValue = Vector({{pidx::N0, 1500},
                         {pidx::BGF, 3},
                         {pidx::BGB, 4},
                         {pidx::TzOffset, 12},
                         {pidx::C4, 0.5},
                         {pidx::RelP(6, 3), 9},
                         {pidx::GrpPhas(2), 45}});
  s.Fitpar.grp = fgFB;
  ParamsToRecord(s, 2);
  EXPECT_EQ(s.Fitpar.N0, 1500);
  EXPECT_EQ(s.Fitpar.BGF, 3);
  EXPECT_EQ(s.Fitpar.BGB, 4);
  EXPECT_EQ(s.Fitpar.tzoffset, 12);
  EXPECT_EQ(s.Fitpar.C4, 0.5);
  EXPECT_EQ(s.Fitpar.RelP3[6], 9);
  EXPECT_EQ(s.Fitpar.GrpPhas[2], 0);  // not the all-groups mode
  // In backward-only mode the forward background entry fills the single BG field.
  s.Fitpar.grp = fgBackward;
  ParamsToRecord(s, 2);
  EXPECT_EQ(s.Fitpar.BG, 3);
  s.Fitpar.grp = fgAll;
  ParamsToRecord(s, 2);
  EXPECT_EQ(s.Fitpar.GrpPhas[2], 45);
  // RecordToParams reverses the mapping for the all-groups mode, so the group phase and the t0
  // offset come back.
  ParamVector back{};
  RecordToParams(s.Fitpar, back, 2);
  EXPECT_EQ(back[pidx::GrpPhas(2)], 45);
  EXPECT_EQ(back[pidx::TzOffset], 12);
}

TEST(FitMode, ChoicesSetDefaultsAndRefuseTooManyGroups) {
  FitState s;
  const GroupingSummary grouping{4, 1.07, 1, 2};
  // The expectations below show that the grouping's second field becomes Alpha in FB asymmetry
  // mode. The group index argument picks the plotted group, so 1 gives group 2.
  FitModeView v = ChooseFitMode(s, fgSelected, 0, grouping);
  EXPECT_TRUE(v.showN0BG);
  // N0 and BG that are unset get the defaults 1000 and 10; an N0 already set is kept.
  EXPECT_EQ(s.Fitpar.N0, 1000);
  EXPECT_EQ(s.Fitpar.BG, 10);
  EXPECT_TRUE(v.countLossEnabled);
  s.Fitpar.N0 = 2500;
  v = ChooseFitMode(s, fgBackward, 1, grouping);
  EXPECT_EQ(s.Fitpar.N0, 2500);  // already set: kept
  EXPECT_EQ(v.plotSelectedGroup, 2);
  EXPECT_EQ(s.Fitpar.gnum, 2);
  v = ChooseFitMode(s, fgFB, 0, grouping);
  // FB mode turns multithreading off and frees the FB N0; choosing all groups turns multithreading
  // back on.
  EXPECT_TRUE(s.MultiThreadingOff);
  EXPECT_FALSE(s.Fix.FBN0);
  // A group amplitude of zero counts as unset and is replaced by 1.
  s.Fitpar.GrpAmpl[4] = 0;
  v = ChooseFitMode(s, fgAll, 0, grouping);
  EXPECT_EQ(s.Fitpar.GrpN0[4], 1000);
  EXPECT_EQ(s.Fitpar.GrpAmpl[4], 1);
  EXPECT_FALSE(s.MultiThreadingOff);
  s.Options.CountLossModChecked = true;
  v = ChooseFitMode(s, fgFBAsym, 0, grouping);
  EXPECT_EQ(s.Fitpar.Alpha, 1.07);
  EXPECT_TRUE(v.showSetBG);
  // The asymmetry mode clears count loss, which is not offered there.
  EXPECT_FALSE(s.Options.CountLossModChecked);

  // More than 38 groups is refused before any state changes, which matches the 38 group slots in
  // the parameter layout.
  EXPECT_THROW(ChooseFitMode(s, fgAll, 0, GroupingSummary{39, 1, 1, 2}), RangeError);
  EXPECT_EQ(s.Fitpar.grp, fgFBAsym);  // refused: nothing changed
  EXPECT_NO_THROW(ChooseFitMode(s, fgAll, 0, GroupingSummary{38, 1, 1, 2}));

  // With the negative-muon window shown, the mode returned differs from the one asked for,
  // depending also on the group argument.
  s.NegativeMuonWindowShown = true;
  EXPECT_EQ(ChooseFitMode(s, fgFBAsym, -1, grouping).mode, fgSelected);
  EXPECT_EQ(ChooseFitMode(s, fgAll, -1, grouping).mode, fgFB);
  EXPECT_EQ(ChooseFitMode(s, fgAll, 1, grouping).mode, fgForward);
  EXPECT_EQ(FitModeLabel(fgSelected, 3), "Sel Grp (3)");
}

TEST(FitKTStep, FollowsRateAndWidthWithinFourThousandSteps) {
  EXPECT_DOUBLE_EQ(DynamicKTStep(2.0, 0.5, 10.0), 0.025);
  EXPECT_DOUBLE_EQ(DynamicKTStep(-0.1, 1.0, 10.0), 0.05);  // |Delta| gives the finer step
  EXPECT_DOUBLE_EQ(DynamicKTStep(0.1, 0.0, 10.0), 0.5);
  EXPECT_DOUBLE_EQ(DynamicKTStep(0.0, 1.0, 10.0), 0.1);  // static: no table
  EXPECT_DOUBLE_EQ(DynamicKTStep(50.0, 0.3, 32.0), 32.0 / 4000.0);
  Tfitpar fp;
  fp.Osc[1] = 3;
  fp.TimeTo = 10;
  ParamVector p = Vector({{pidx::OscP(1, 1), 0.5}, {pidx::OscP(1, 3), 2.0}});
  // Component 1 is Kubo-Toyabe, and its third and first parameters give the same 0.025 as the
  // first direct call.
  SetFitKTSteps(fp, p);
  EXPECT_DOUBLE_EQ(fp.KTtstep[1], 0.025);
  // For the same parameters the plot step is twice as coarse, 0.05.
  SetPlotKTSteps(fp, p);
  EXPECT_DOUBLE_EQ(fp.KTtstep[1], 0.05);
}

// The number of decimals depends on the kind of parameter, not the value: five for alpha and the
// t0 offset, three for the asymmetries, two for DT0 and N0, four for amplitudes and component
// parameters. Some kinds are padded to a width, and a very small value falls back to exponent
// form.
TEST(FitDisplay, EditTextsByKind) {
  const std::vector<std::tuple<int, double, const char*>> cases = {
      {pidx::Alpha, 1.0734, "1.07340"},   {pidx::AInit, 20, "20.000"},
      {pidx::TzOffset, -1.5, "-1.50000"}, {pidx::DT0, 10, "10.00"},
      {pidx::DT1, 0.5, "0.5000"},         {pidx::C3, 1, " 1.000"},
      {pidx::Amp(2), 0.25, "0.2500"},     {pidx::OscP(2, 1), 1.3554, "1.3554"},
      {pidx::RelP(6, 3), 1e-7, "1e-07"},  {pidx::N0, 1000, "1000.00"},
      {pidx::GrpPhas(38), 45, "  45.00"},
  };
  for (const auto& [index, value, text] : cases)
    EXPECT_EQ(ParamEditText(index, value), text) << index;
}
