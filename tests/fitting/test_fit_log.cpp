// The fit log: value-and-error digits, the lines of a log, and reading a log back, both as
// the analysis window's Load does and as the whole model for fitting a run again.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/errors.h"
#include "fitting/fit_log.h"
#include "fitting/fit_model.h"
#include "tests/fitting/fit_run_fixtures.h"

namespace pelta {
namespace {

// The expected lines show the rule FittedValueLine follows: the error keeps two significant digits
// (0.0123 gives 0.012, 0.5 gives 0.50, 25 gives 25), and the value is rounded to the same decimal
// place (2.00123 becomes 2.001, 1234.7 becomes 1235). With a zero error the value gets four
// decimals and no error bracket. Names are padded to 16 characters, as in "C1 Frequency" plus four
// spaces.
TEST(FitLog, ValueAndErrorDigits) {
  // Each case pairs a value and an error with the whole line expected back, tab and bracket
  // included.
  struct Case {
    double value, error;
    const char* line;
  };
  const Case cases[] = {
      {2.00123, 0.0123, "C1 Frequency    2.001\t(+/-0.012)"},  // error in [0.01, 0.1): 3 decimals
      {1.2345, 0.5, "C1 Frequency    1.23\t(+/-0.50)"},        // [0.1, 1): 2 decimals
      {1.2345, 1.0, "C1 Frequency    1.2\t(+/-1.0)"},          // exactly 1: 1 decimal
      {1234.7, 25.0, "C1 Frequency    1235\t(+/-25)"},         // 3 + 2 - 1 significant digits
      {0.0, 5.0, "C1 Frequency    0\t(+/-5)"},                 // a zero value still gets a digit
      {-3.25, 0.0, "C1 Frequency    -3.2500"},                 // no error: 4 decimals
  };
  // The name is passed as is, so the padding seen in the expected line comes from FittedValueLine
  // itself.
  for (const Case& c : cases) EXPECT_EQ(FittedValueLine("C1 Frequency", c.value, c.error), c.line);
  // A name of 16 characters or more is not cut; it is followed by a single space.
  EXPECT_EQ(FittedValueLine("a-very-long-parameter", 1.5, 0.25),
            "a-very-long-parameter 1.50\t(+/-0.25)");
}

// The expected lines show what the fixture state holds: FB Asym mode, one rotation component with
// Gaussian relaxation, and starting values such as a-relaxing 20.
TEST(FitLog, HeaderAndResultLines) {
  auto s = testing::TFState(0.0, 10.0);
  FitLogContext c;
  c.dataFile = "run.bin";
  c.date = "2026-12-13";
  c.time = "01:02:03";
  // This count appears unchanged in the "Fitting ... with 1999 data points" line.
  c.points = 1999;
  // In the "Fitting" line the times have three decimals and share a width, so 0.000 gets an extra
  // leading space to line up with 10.000.
  const std::vector<std::string> header = FitLogHeader(*s, c);
  const std::vector<std::string> expected = {
      "PELTA fit for data file run.bin",
      "Fitted on 2026-12-13 at 01:02:03",
      "",
      "Fitting FB Asym with 1999 data points from  0.000 to 10.000 microseconds",
      "",
      "Component 1: Osc=Rotation Freq Rel=Gaussian",
      "",
      "Dependent amplitude: Initial ",
      "",
      "Fixed parameters:",
      "",
      "a-baseline      0",
      "Bsln lambda     0",
      "Bsln beta       1",
      "t0 offset       0",
      "",
      "Variable parameter starting values:",
      "",
      "a-relaxing      20",
      "C1 Frequency    1.97",
      "C1 Phase        5",
      "C1 Sigma        0.3",
      "",
  };
  // The whole vector is compared, so the order and the blank separator lines are part of the
  // format.
  EXPECT_EQ(header, expected);

  FitLogResult r;
  r.time = "01:02:04";
  // Only the frequency has an error. An error of 0.0021 keeps two significant digits, so the value
  // 1.97 is printed with four decimals as 1.9700.
  r.errors.assign(229, 0.0);
  r.errors[pidx::OscP(1, 1)] = 0.0021;
  r.chiSquare = 2100.0;
  r.points = 1999;
  // Chi squared per dof is 2100 / (1999 - 4) = 2100 / 1995 ≈ 1.0526, which is printed as 1.053
  // with the raw 2100 in brackets.
  r.varied = 4;
  // The target bounds are printed with three decimals on their own line, two lines after the
  // chi-squared line.
  r.targetLow = 0.9;
  r.targetHigh = 1.1;
  const auto results = FitLogResults(*s, r);
  // The results are checked at fixed positions, so any added or dropped line shifts these indices.
  EXPECT_EQ(results[0], "Fit completed at 01:02:04");
  EXPECT_EQ(results[2], "Fitted parameter values:");
  EXPECT_EQ(results[5], "C1 Frequency    1.9700\t(+/-0.0021)");
  EXPECT_EQ(results[9], "Chi squared per dof is 1.053 (2100)");
  EXPECT_EQ(results[11], "Target range for Chi squared per dof is 0.900 to 1.100");
  // With these arguments neither a per-dof value nor a target range is written: only the bare
  // chi-squared and a blank line.
  EXPECT_EQ(ChiSquareLines(5.0, 4, 4, 0, 0), (std::vector<std::string>{"Chi squared is 5", ""}));
}

// Group names exist only in the all-groups mode, so the grouping is set before SetParamNames.
TEST(FitLog, LoadGivesFixedAndFittedValuesTheirFlags) {
  FitState s;
  s.Fitpar.grp = fgAll;
  SetParamNames(s);
  // Group names are padded to five characters ("N0_1 " next to "N0_10"), and log names are matched
  // against these padded forms.
  ASSERT_EQ(s.ParamName[pidx::GrpN0(1)], "N0_1 ");
  ASSERT_EQ(s.ParamName[pidx::GrpN0(10)], "N0_10");
  const std::vector<std::string> lines = {"Fixed parameters:",
                                          "",
                                          "N0_10           55",
                                          "unknown name    3",
                                          "a-baseline      1.5",
                                          "",
                                          "Fitted parameter values:",
                                          "",
                                          "N0_1            812.5\t(+/-2.1)",
                                          "C1 Rel Ampl     -4.25\t(+/-0.50)",
                                          "",
                                          "Chi squared is 3"};
  // The flag is set in advance so the test can check that loading a value under "Fixed
  // parameters:" clears the varied flag.
  s.ParamVaried[pidx::GrpN0(10)] = true;
  // The unknown name is passed over without an exception, and the lines after the fitted block are
  // not read as parameters.
  LoadFitLogParameters(lines, s);
  EXPECT_EQ(s.ParamValue[pidx::GrpN0(10)], 55.0);
  EXPECT_TRUE(s.ParamFixed[pidx::GrpN0(10)]);
  EXPECT_FALSE(s.ParamVaried[pidx::GrpN0(10)]);
  // The log name a-baseline maps to the AFinal slot.
  EXPECT_EQ(s.ParamValue[pidx::AFinal], 1.5);
  // Only the number before the tab is taken; the bracketed error is not stored as the value.
  EXPECT_EQ(s.ParamValue[pidx::GrpN0(1)], 812.5);
  EXPECT_TRUE(s.ParamVaried[pidx::GrpN0(1)]);
  EXPECT_EQ(s.ParamValue[pidx::Amp(1)], -4.25);
}

// A log written for one model and read into a fresh parameter set gives that model back.
TEST(FitLog, ModelRoundTrip) {
  // The time range given to the fixture (0.1 to 8.0) must come back from the log into the fresh
  // state below.
  auto a = testing::TFState(0.1, 8.0);
  Tfitpar& fp = a->Fitpar;
  fp.grp = fgSelected;
  fp.gnum = 3;
  fp.Sel[2] = true;
  fp.Osc[2] = 3;  // Kubo-Toyabe
  fp.Rel[2] = 1;
  a->Options.DoublePulseChecked = true;
  a->DoublePulseSeparationNs = 324.5;
  // C2 becomes the dependent component, which the header reports together with the dependent
  // initial asymmetry.
  SetDependentIndex(*a, 1);
  SetParamNames(*a);
  a->ParamValue[pidx::OscP(2, 1)] = 0.35;
  a->ParamValue[pidx::RelP(2, 1)] = 0.05;
  a->ParamValue[pidx::N0] = 1234.5;
  a->ParamValue[pidx::RelP(1, 1)] = 0.3;
  // These flags are set directly, with no Collect call, so the log has to carry them exactly as
  // given.
  a->ParamFixed[pidx::OscP(2, 1)] = a->ParamFixed[pidx::N0] = true;
  a->ParamVaried[pidx::BG] = true;
  a->ParamValue[pidx::BG] = 11.0;
  // Both relaxation first parameters share link group 2. ResolveLinkLeaders makes C1's the leader,
  // and the header writes "C2 Lambda linked to C1 Sigma".
  a->ParamLinkGroup[pidx::RelP(1, 1)] = a->ParamLinkGroup[pidx::RelP(2, 1)] = 2;
  ResolveLinkLeaders(*a);
  ParamsToRecord(*a, 4);
  FitLogContext c;
  c.points = 500;
  // Only with this flag set does the header include the "Dependent amplitudes" line checked just
  // below.
  c.dependentAmplitudeShown = true;
  std::vector<std::string> lines = FitLogHeader(*a, c);
  ASSERT_NE(std::find(lines.begin(), lines.end(), "Dependent amplitudes: Initial  and C2"),
            lines.end());
  ASSERT_NE(std::find(lines.begin(), lines.end(), "C2 Lambda       linked to C1 Sigma       "),
            lines.end());
  FitLogResult r;
  // Every parameter gets an error of 0.5, so each fitted value is printed with two decimals.
  r.errors.assign(229, 0.5);
  r.points = 500;
  // The varied count is taken from the state itself, so the per-dof figure written agrees with the
  // model.
  r.varied = VariedCount(*a);
  for (const auto& l : FitLogResults(*a, r)) lines.push_back(l);

  // The header and result lines are read as one log; fitted is expected to be true because the
  // results section is present.
  const FitLogModel m = ReadFitLogModel(lines);
  EXPECT_TRUE(m.fitted);
  FitState b;
  // The target is a default FitState, so every value checked below must come from the log.
  ApplyFitLogModel(m, b, 4);
  EXPECT_EQ(b.Fitpar.grp, fgSelected);
  EXPECT_EQ(b.Fitpar.gnum, 3);
  EXPECT_EQ(b.Fitpar.TimeFrom, 0.1);
  EXPECT_EQ(b.Fitpar.TimeTo, 8.0);
  EXPECT_TRUE(b.Options.DoublePulseChecked);
  EXPECT_EQ(b.DoublePulseSeparationNs, 324.5);
  // C1 stays selected alongside the chosen C2, and C3 stays off.
  EXPECT_TRUE(b.Fitpar.Sel[1] && b.Fitpar.Sel[2] && !b.Fitpar.Sel[3]);
  EXPECT_EQ(b.Fitpar.Osc[2], 3);
  EXPECT_EQ(b.Fitpar.Rel[2], 1);
  EXPECT_EQ(b.Options.DependentIndex, 1);
  EXPECT_TRUE(b.ParamVaried == a->ParamVaried);
  EXPECT_TRUE(b.ParamFixed == a->ParamFixed);
  // The link leader is rebuilt from the "linked to" line in the header.
  EXPECT_EQ(b.Links.LinkLeader[1], pidx::RelP(1, 1));
  // The tolerance allows for the trip through decimal text; only parameters with a flag are
  // written, so only those are compared.
  for (int i = 1; i <= kParamCount; ++i)
    if (a->ParamVaried[i] || a->ParamFixed[i]) {
      EXPECT_NEAR(b.ParamValue[i], a->ParamValue[i], 1e-6) << a->ParamName[i];
    }
  // ApplyFitLogModel copies the leader's value to the follower's record field.
  EXPECT_EQ(b.Fitpar.RelP1[2], b.Fitpar.RelP1[1]);  // the follower has its leader's value
}

TEST(FitLog, LogsWithoutAModelAndFiles) {
  // A log with no "Fitting" line describes no model, so reading it throws FormatError.
  EXPECT_THROW(ReadFitLogModel({"PELTA fit for current MCS run", "", "Fixed parameters:", ""}),
               FormatError);
  // A fit mode name that is not known is rejected in the same way.
  EXPECT_THROW(ReadFitLogModel({"Fitting Something with 3 data points from 0 to 1 microseconds"}),
               FormatError);
  // A hand-edited time or pulse separation is a format fault, not a library exception.
  for (const char* line : {"Fitting FB Asym with 3 data points from abc to 1 microseconds",
                           "Fitting FB Asym with 3 data points from 0 to 1x microseconds"})
    EXPECT_THROW(ReadFitLogModel({line}), FormatError) << line;
  // A separation that is not a finite number is refused as a format fault too.
  EXPECT_THROW(ReadFitLogModel({"Fitting FB Asym with 3 data points from 0 to 1 microseconds",
                                "Double pulse fitting with nan ns pulse separation"}),
               FormatError);

  const auto path = std::filesystem::temp_directory_path() / "pelta_fit_log_test.fit";
  {
    std::ofstream out(path, std::ios::binary);
    // The lines end in CRLF and the last line has no terminator. ReadTextLines drops the CR, keeps
    // the empty line and keeps the unterminated last line.
    out << "first\r\nsecond\r\n\r\nlast";
  }
  EXPECT_EQ(ReadTextLines(path.string()),
            (std::vector<std::string>{"first", "second", "", "last"}));
  // WriteTextLines ends each line with a bare LF, the last one included.
  WriteTextLines(path.string(), {"a", "", "b"});
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a\n\nb\n");
  std::filesystem::remove(path);
  // A file that cannot be opened raises InOutError, not FormatError.
  EXPECT_THROW(ReadTextLines("/nonexistent/x.fit"), InOutError);
}

}  // namespace
}  // namespace pelta
