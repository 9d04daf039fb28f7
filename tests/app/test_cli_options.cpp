// One option, one meaning: the grouping and fit options of pelta-cli read the same way in
// every command that takes them. A simulated run is grouped, fitted alone and fitted as a
// run list with the same options; the data the fits see must be the same points, and a wrong
// value must be refused with the same words by every command.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "fitting/fit_log.h"
#include "tables/fit_table.h"
#include "tests/fitting/fit_run_fixtures.h"
#include "tests/app/simulated_run.h"
#include "tests/support/cli_runner.h"

namespace pelta {
namespace {

namespace fs = std::filesystem;

using Args = std::vector<std::string>;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The line of a log that says how many points were fitted over which range.
std::string PointsLine(const std::vector<std::string>& log) {
  for (const std::string& l : log)
    if (l.rfind("Fitting ", 0) == 0 && l.find(" data points ") != std::string::npos) return l;
  return "";
}

class CliOptionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "cli-options-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    dir = pattern + "/";
    WriteRun();
    auto s = testing::TFState(0.05, 8.0);
    FitLogContext c;
    c.points = 100;
    WriteTextLines(dir + "model.fit", FitLogHeader(*s, c));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // The simulated run of the default signal (simulated_run.h).
  void WriteRun() {
    run = dir + "deltat_sim_2024.bin";
    testing::WriteSimulatedTFRun(run, testing::TFSignal{}, 5);
  }

  test::CliResult Cli(Args args) { return test::RunCli(PELTA_CLI, args, dir); }

  // The arguments of each command with `options`, in the order its usage gives them.
  Args Group(const Args& options) { return Join({"group", run}, options); }
  Args Fft(const Args& options) { return Join({"fft", run}, options); }
  Args Fit(const Args& options) {
    return Join({"fit", run, "--from", dir + "model.fit", "--log", dir + "fit.fit"}, options);
  }
  Args FitRuns(const Args& options) {
    return Join({"fit-runs", "--from", dir + "model.fit", run, "--log", dir + "runs.bfit"},
                options);
  }
  // pelta-cli fit with a run list: the run by number and the naming of the run file.
  Args FitList(const Args& options) {
    return Join({"fit", "--from", dir + "model.fit", "--runs", "2024", "--like", run, "--log",
                 dir + "list.bfit"},
                options);
  }
  static Args Join(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  std::string dir, run;
};

// The grouping and fit options change the data the same way for group, fit, fit-runs and
// fit --runs: the fits see the same points (the group table's points in the fit range), reach
// the same chi-square and frequency, and the option changes what they see.
TEST_F(CliOptionsTest, AnOptionChangesTheFitInputAlikeInEveryCommand) {
  struct Case {
    Args options;
    double from = 0.05, to = 8.0;  // the fit range
    int sameAs = -1;               // the case whose data these options give again
  };
  const std::vector<Case> cases = {
      {{}},
      {{"--bunch", "2"}},
      {{"--bunch", "3", "--alpha", "1.1"}},
      {{"--variable", "0.02", "0.05"}},
      {{"--t0", "14", "--good-offset", "3"}},
      {{"--t0", "1=12", "--t0", "2=12"}},
      {{"--bg-region", "900", "1000"}},
      {{"--bg-manual", "5"}},
      {{"--groups", "2 1"}},
      {{"--groups", "2 1", "--forward", "2", "--backward", "1"}, 0.05, 8.0, 0},
      {{"--last-good", "600"}},
      {{"--range", "0.5", "4"}, 0.5, 4.0},
      {{"--exclude", "1", "2"}},
      {{"--order", "1", "--bunch", "2"}},
  };
  std::vector<std::string> outcomes;
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.options);
    const auto grouped = Cli(Group(c.options));
    const auto fit = Cli(Fit(c.options));
    const auto runs = Cli(FitRuns(c.options));
    const auto list = Cli(FitList(c.options));
    ASSERT_EQ(fit.status, 0) << label << fit.err;
    ASSERT_EQ(runs.status, 0) << label << runs.err;
    ASSERT_EQ(list.status, 0) << label << list.err;
    const std::string points = PointsLine(ReadTextLines(dir + "fit.fit"));
    ASSERT_FALSE(points.empty()) << label;
    EXPECT_EQ(PointsLine(ReadTextLines(dir + "runs.bfit")), points) << label;
    EXPECT_EQ(PointsLine(ReadTextLines(dir + "list.bfit")), points) << label;
    // The fit's line is the first that is not a "!" line of the header.
    const auto table = Lines(runs.out);
    const auto line = std::find_if(table.begin(), table.end(),
                                   [](const std::string& l) { return !l.empty() && l[0] != '!'; });
    ASSERT_NE(line, table.end()) << label << runs.out;
    EXPECT_NEAR(ColumnValue(*line, 2), std::stod(fit.keys.at("chi2_per_dof")), 6e-4) << label;
    EXPECT_EQ(Lines(list.out), table) << label;
    const std::string f = fit.keys.at("C1 Frequency");
    EXPECT_NEAR(ColumnValue(*line, 7), std::stod(f.substr(0, f.find(' '))), 2e-3) << label;
    // What the fit saw and made of it differs from every other case.
    std::string outcome = points;
    for (const auto& [key, value] : fit.keys)
      if (key != "fit_seconds" && key != "iterations") outcome += "\n" + key + ": " + value;
    if (c.sameAs >= 0) EXPECT_EQ(outcome, outcomes[static_cast<std::size_t>(c.sameAs)]) << label;
    else
      EXPECT_EQ(std::find(outcomes.begin(), outcomes.end(), outcome), outcomes.end())
          << label << " changes nothing:\n"
          << outcome;
    outcomes.push_back(outcome);
    // With the grouping options alone, group shows the points the fit takes.
    if (c.options.empty() || c.options[0] == "--range" || c.options[0] == "--exclude" ||
        c.options[0] == "--order")
      continue;
    ASSERT_EQ(grouped.status, 0) << label << grouped.err;
    int inRange = 0;
    for (const std::string& l : Lines(grouped.out)) {
      std::istringstream in(l);
      double x;
      if (in >> x && x >= c.from && x <= c.to) ++inRange;
    }
    EXPECT_NE(points.find(" with " + std::to_string(inRange) + " data points"), std::string::npos)
        << label << ": group has " << inRange << " points in range; " << points;
  }
}

// The weighting reaches the fit in every fitting command: each log names the same choice.
TEST_F(CliOptionsTest, TheWeightingReachesEveryFittingCommand) {
  const Args options = {"--weights", "model"};
  ASSERT_EQ(Cli(Fit(options)).status, 0);
  ASSERT_EQ(Cli(FitRuns(options)).status, 0);
  ASSERT_EQ(Cli(FitList(options)).status, 0);
  auto weightsLine = [](const std::string& path) {
    for (const std::string& l : ReadTextLines(path))
      if (l.rfind("Weights:", 0) == 0) return l;
    return std::string();
  };
  const std::string line = weightsLine(dir + "fit.fit");
  EXPECT_FALSE(line.empty());
  EXPECT_EQ(weightsLine(dir + "runs.bfit"), line);
  EXPECT_EQ(weightsLine(dir + "list.bfit"), line);
}

// More groups than the run has histograms cannot be kept (grouping would quietly fall back to
// the default groups and the forward group 3 hold nothing): every command says so.
TEST_F(CliOptionsTest, MoreGroupsThanHistogramsAreRefusedByEveryCommand) {
  const Args options = {"--groups", "1 2 2", "--forward", "3", "--backward", "1"};
  const std::string message = "--groups names 3 groups; a run of 2 histograms takes at most 2";
  for (const Args& args : {Group(options), Fft(options), Fit(options), FitRuns(options)}) {
    const auto r = Cli(args);
    const std::string label = ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_NE(r.err.find(message), std::string::npos) << label << "\n" << r.err;
  }
}

// A wrong value is refused before any work, with exit status 2 and the same words, by every
// command that takes the option.
TEST_F(CliOptionsTest, AWrongValueIsRefusedAlikeByEveryCommand) {
  struct Case {
    Args options;
    std::string message;
    bool fitOnly = false;  // a fit option: not one of group's and fft's
  };
  const std::vector<Case> cases = {
      {{"--bunch", "x"}, "'x' is not a valid number"},
      {{"--bunch", "2.5"}, "'2.5' is not a valid integer value"},
      {{"--bunch", "0"}, "the bunching factor must lie in 1..65535"},
      {{"--bunch"}, "--bunch needs a value"},
      {{"--bunch", "2", "--consterr", "0.1"},
       "--bunch, --variable and --consterr exclude each other"},
      {{"--alpha", "-1"}, "alpha must be above 0"},
      {{"--t0", "0=5"}, "--t0 0=5: histogram from 1, bin from 0"},
      {{"--bg-region", "50", "20"}, "the background region needs 1 <= FROM <= TO"},
      {{"--forward", "1", "--backward", "1"}, "the forward and backward groups must differ"},
      {{"--grouping", "g.mgp", "--no-default-grouping"},
       "--grouping and --no-default-grouping exclude each other"},
      {{"--red-green", "blue"}, "--red-green: 'blue' is not red, green, green-red or green+red"},
      {{"--order", "3"}, "--order is 1 or 2", true},
      {{"--range", "5", "1"}, "--range FROM must lie below TO", true},
      {{"--exclude", "1"}, "--exclude needs a value", true},
      {{"--weights", "pearson"}, "--weights is data, model or poisson", true},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, Args>> commands = {
        {"fit", Fit(c.options)}, {"fit-runs", FitRuns(c.options)}, {"fit", FitList(c.options)}};
    if (!c.fitOnly) {
      commands.emplace_back("group", Group(c.options));
      commands.emplace_back("fft", Fft(c.options));
    }
    for (const auto& [name, args] : commands) {
      const auto r = Cli(args);
      const std::string label = ::testing::PrintToString(args);
      EXPECT_EQ(r.status, 2) << label << r.err;
      EXPECT_NE(r.err.find("pelta-cli " + name + ": " + c.message + "\n"), std::string::npos)
          << label << "\n"
          << r.err;
      EXPECT_TRUE(r.out.empty()) << label;
    }
  }
  // An option that fit takes for one run but a run list cannot use is named, not dropped.
  const auto r = Cli(FitList({"--no-such-option"}));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("pelta-cli fit: --no-such-option is not taken with --runs"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace pelta
