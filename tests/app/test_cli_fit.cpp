// `pelta-cli fit` as scripts use it: a simulated run fitted from a fit log, the key lines,
// the log it writes, and the failures with their exit codes.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "core/constants.h"
#include "core/format.h"
#include "fitting/fit_log.h"
#include "tests/app/simulated_run.h"
#include "tests/support/cli_runner.h"
#include "tests/fitting/fit_run_fixtures.h"

namespace pelta {
namespace {

namespace fs = std::filesystem;

using Result = test::CliResult;

// Splits a "value error" key at its first space: "1.3554 0.0021" gives 1.3554 and 0.0021. With no
// space, find gives npos, npos + 1 wraps to 0, and both read the whole text.
double Value(const std::string& text) { return std::stod(text.substr(0, text.find(' '))); }
double Error(const std::string& text) { return std::stod(text.substr(text.find(' ') + 1)); }

// Each test works in its own temporary folder with a cache subfolder; TearDown removes it through
// an error_code, so a failed removal does not throw.
class CliFitTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "cli-fit-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so pattern becomes the real folder name; a null return
    // fails the setup.
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    dir = pattern + "/";
    fs::create_directories(dir + "cache");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // The arguments are taken by value, so putting the "fit" subcommand in front leaves the caller's
  // vector as it was.
  Result Run(std::vector<std::string> args) {
    args.insert(args.begin(), "fit");
    return test::RunCli(PELTA_CLI, args, dir);
  }

  // The simulated run of the signal (simulated_run.h).
  std::string WriteRun(const testing::TFSignal& s) {
    // The fixed seed gives the same Poisson counts on every run, which keeps the fit tolerances
    // below stable; the file name carries the header's run number 2024.
    testing::WriteSimulatedTFRun(dir + "deltat_sim_2024.bin", s, 77);
    return dir + "deltat_sim_2024.bin";
  }

  // The fit log the analysis window writes for the one-component model.
  std::string WriteLog(double from, double to) {
    // Only the point count of the context is set; the header written is the model of TFState over
    // from..to µs.
    auto s = testing::TFState(from, to);
    FitLogContext c;
    c.points = 100;
    WriteTextLines(dir + "model.fit", FitLogHeader(*s, c));
    return dir + "model.fit";
  }

  std::string dir;
};

TEST_F(CliFitTest, FitsASimulatedRunFromAFitLog) {
  const testing::TFSignal truth;
  const std::string run = WriteRun(truth), log = WriteLog(0.05, 9.0);
  // Both orders fit the same run and log, and out.fit is overwritten each time.
  for (const char* order : {"1", "2"}) {
    const Result r = Run({run, "--from", log, "--order", order, "--log", dir + "out.fit"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.keys.at("status"), "converged");
    // Simulated Poisson noise matching the model puts chi2 per degree of freedom near 1; the next
    // check ties chi2, dof and their ratio together within 1e-4.
    EXPECT_NEAR(std::stod(r.keys.at("chi2_per_dof")), 1.0, 0.15);
    EXPECT_NEAR(std::stod(r.keys.at("chi2")) / std::stod(r.keys.at("dof")),
                std::stod(r.keys.at("chi2_per_dof")), 1e-4);
    EXPECT_GT(std::stoi(r.keys.at("iterations")), 0);
    EXPECT_GE(std::stod(r.keys.at("fit_seconds")), 0.0);
    const std::string f = r.keys.at("C1 Frequency");
    // The true frequency and amplitude must lie within four of the fit's own errors.
    EXPECT_NEAR(Value(f), truth.frequency, 4 * Error(f)) << f;
    EXPECT_NEAR(Value(r.keys.at("a-relaxing")), truth.amplitude,
                4 * Error(r.keys.at("a-relaxing")));
    const std::vector<std::string> written = ReadTextLines(dir + "out.fit");
    EXPECT_NE(std::find(written.begin(), written.end(), "Fitted parameter values:"), written.end());
    // Read back, the written log yields the four varied parameters, so it can seed another fit.
    EXPECT_EQ(ReadFitLogModel(written).varied.size(), 4u);  // the log it writes serves again
    // The point count is dof plus the four varied parameters, e.g. dof 891 gives 895; the doubled
    // spaces match the fixed-width times " 0.050" and " 9.000".
    const std::string points =
        Format("Fitting FB Asym with %d data points from  0.050 to  9.000 microseconds",
               std::stoi(r.keys.at("dof")) + 4);
    EXPECT_NE(std::find(written.begin(), written.end(), points), written.end());
  }
}

TEST_F(CliFitTest, Failures) {
  const std::string run = WriteRun(testing::TFSignal{}), log = WriteLog(0.05, 9.0);
  // A log with its header and an empty fixed section but no parameters.
  WriteTextLines(dir + "empty.fit", {"PELTA fit for current MCS run", "", "Fixed parameters:", ""});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Exit 1 for files or data that fail, 2 for wrong or missing options; err is matched as a
  // substring, so the empty message of the missing run accepts any text.
  const std::vector<Case> cases = {
      {{run, "--from", dir + "missing.fit"},
       1,
       "pelta-cli fit: file not found: " + dir + "missing.fit\n"},
      {{run, "--from", dir + "empty.fit"}, 1, "describes no model"},
      {{run, "--from", log, "--range", "50", "60"}, 1, "No data points in selected fitting range!"},
      {{dir + "nothing.bin", "--from", log}, 1, ""},
      {{run, "--from", log, "--order", "3"}, 2, "--order is 1 or 2"},
      {{run, "--from", log, "--bogus"}, 2, "unknown option --bogus"},
      {{run}, 2, "usage: pelta-cli fit"},
      {{run, "--from"}, 2, "--from needs a value"},
      {{run, "--from", log, "--weights", "pearson"}, 2, "--weights is data, model or poisson"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    // The last argument labels the case that failed.
    EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: pelta-cli fit"), std::string::npos);
}

// --weights: the forward group's counts fitted by Poisson maximum likelihood, the log saying
// so; an asymmetry keeps the data's weights and the command says why.
TEST_F(CliFitTest, WeightsOfCountsAndOfAnAsymmetry) {
  const std::string run = WriteRun(testing::TFSignal{});
  // A fit of the forward group's counts rather than an asymmetry, starting from N0 = 2900 and BG =
  // 4 with both varied.
  auto s = testing::TFState(0.05, 9.0);
  s->Fitpar.grp = fgForward;
  SetParamNames(*s);
  s->ParamValue[pidx::N0] = 2900.0;
  s->ParamValue[pidx::BG] = 4.0;
  s->ParamVaried[pidx::N0] = s->ParamVaried[pidx::BG] = true;
  WriteTextLines(dir + "forward.fit", FitLogHeader(*s, {}));
  const Result r = Run({run, "--from", dir + "forward.fit", "--weights", "poisson", "--log",
                        dir + "out.fit"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.keys.at("weights"), "poisson");
  EXPECT_NEAR(std::stod(r.keys.at("chi2_per_dof")), 1.0, 0.2);
  const std::string bg = r.keys.at("BG_1");  // the single group's background, counts per bin
  // The simulation's flat background is 5 counts a bin, so the fitted BG_1 must lie within four
  // errors of 5.
  EXPECT_NEAR(Value(bg), 5.0, 4 * Error(bg)) << bg;
  const std::vector<std::string> written = ReadTextLines(dir + "out.fit");
  EXPECT_NE(std::find_if(written.begin(), written.end(),
                         [](const std::string& l) { return l.rfind("Weights: Poisson", 0) == 0; }),
            written.end());

  // An asymmetry log asked for model weights still exits 0, reports data weights and says why on
  // stderr.
  const Result asym = Run({run, "--from", WriteLog(0.05, 9.0), "--weights", "model"});
  ASSERT_EQ(asym.status, 0) << asym.err;
  EXPECT_EQ(asym.keys.at("weights"), "data");
  EXPECT_NE(asym.err.find("an asymmetry is weighted by the errors of its data"), std::string::npos)
      << asym.err;
}

// A demo run fitted as the program fits it: the run folder's default.mgp (with its alpha)
// is taken and said so; refused, the unbalanced asymmetry fits badly.
TEST_F(CliFitTest, DemoRunTakesItsFoldersGrouping) {
  const std::string file = std::string(PELTA_DEMO_DIR) + "/deltat_demo_00101.bin";
  auto s = testing::TFState(0.1, 8.0);
  // Starts the first frequency at 1.36 MHz, near the demo's 100 G line.
  s->ParamValue[pidx::OscP(1, 1)] = 1.36;
  s->ParamValue[pidx::OscP(1, 2)] = 0.0;
  WriteTextLines(dir + "demo.fit", FitLogHeader(*s, {}));
  const Result r = Run({file, "--from", dir + "demo.fit"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("using the grouping " + std::string(PELTA_DEMO_DIR) + "/default.mgp"),
            std::string::npos)
      << r.err;
  // With the folder's grouping and alpha the fit is good; without them the next run must fit worse
  // than 2.
  EXPECT_LT(std::stod(r.keys.at("chi2_per_dof")), 1.2);

  const Result refused = Run({file, "--from", dir + "demo.fit", "--no-default-grouping"});
  ASSERT_EQ(refused.status, 0) << refused.err;
  EXPECT_EQ(refused.err.find("using the grouping"), std::string::npos) << refused.err;
  EXPECT_GT(std::stod(refused.keys.at("chi2_per_dof")), 2.0);
  // Refusing the default grouping while naming a grouping file is a usage error, exit 2.
  EXPECT_EQ(Run({file, "--from", dir + "demo.fit", "--no-default-grouping", "--grouping",
                 std::string(PELTA_DEMO_DIR) + "/default.mgp"})
                .status,
            2);
}

// The transverse-field run of GPS (about 150 G): its Up and Down counters precess near 2 MHz.
TEST_F(CliFitTest, RealTransverseFieldRun) {
  const std::string file = std::string(PELTA_REAL_DATA) + "/musrfit/deltat_pta_gps_3110.bin";
  // Skipped, not failed, where the real data are not installed.
  if (!fs::exists(file)) GTEST_SKIP() << "real data absent";
  auto s = testing::TFState(0.1, 8.0);
  s->ParamValue[pidx::OscP(1, 1)] = 2.0;
  s->ParamValue[pidx::RelP(1, 1)] = 0.1;
  // AFinal is made free by setting both flags, varied and not fixed.
  s->ParamVaried[pidx::AFinal] = true;
  s->ParamFixed[pidx::AFinal] = false;
  WriteTextLines(dir + "gps.fit", FitLogHeader(*s, {}));
  const Result r = Run({file, "--from", dir + "gps.fit", "--groups", "3 4", "--bunch", "20"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.keys.at("status"), "converged");
  // The absolute value lets a fitted frequency of either sign pass.
  const double f = std::fabs(Value(r.keys.at("C1 Frequency")));
  EXPECT_GT(f, 1.3);
  EXPECT_LT(f, 2.1);
}

// The model the manual writes by hand (its fit-log section) fits the demo run's 100 G
// precession: what the manual promises a hand-written log does.
TEST_F(CliFitTest, TheManualsHandWrittenModelFitsTheDemoRun) {
  const std::string demo = PELTA_DEMO_DIR;
  std::ifstream manual(demo + "/../../docs/manual.md");
  ASSERT_TRUE(manual) << "docs/manual.md";
  std::vector<std::string> model;
  bool inSection = false;
  for (std::string line; std::getline(manual, line);) {
    // After the heading, lines indented by four spaces are model lines with the indent stripped. A
    // blank line inside the block is kept as an empty line. The first other non-empty line after
    // the block ends the scan. Unindented lines before the block are skipped because model is
    // still empty.
    if (line.rfind("### A model written by hand", 0) == 0) inSection = true;
    else if (inSection && line.rfind("    ", 0) == 0) model.push_back(line.substr(4));
    else if (inSection && !model.empty() && !line.empty()) break;
    else if (inSection && !model.empty()) model.push_back("");
  }
  // More than five lines shows the section and its indented block were found.
  ASSERT_GT(model.size(), 5u);
  WriteTextLines(dir + "tf.fit", model);
  const Result r = Run({demo + "/deltat_demo_00101.bin", "--from", dir + "tf.fit"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.keys.at("status"), "converged");
  EXPECT_LT(std::stod(r.keys.at("chi2_per_dof")), 1.2);
  // 100 G: 1.3554 MHz.
  EXPECT_NEAR(Value(r.keys.at("C1 Frequency")), 100.0 * kMuonGyromagnetic, 0.01);
}

}  // namespace
}  // namespace pelta
