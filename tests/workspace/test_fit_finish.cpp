// One fit as every caller runs it: the job fits a copy of the workspace's parameters, the
// steps after the fit hand the result over, save the log and say what to report, and the
// chi-square after the fit is judged on the points the fit had.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "core/format.h"
#include "fitting/fit_log.h"
#include "tests/fitting/fit_run_fixtures.h"
#include "workspace/fit_session.h"

namespace pelta {
namespace {

namespace fs = std::filesystem;

class FitFinishTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "pelta-finish-XXXXXX").string();
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    dir = t + "/";
    ws = std::make_unique<Workspace>();
    testing::FillForwardBackward(ws->grouping, testing::TFSignal{}, 1500, 0.005, 5);
    ws->fit = *testing::TFState(0.0, 7.5);
    ws->settings.Analdir = dir;
    ws->loader.LoadedFileName = "/data/deltat_gps_3110.bin";
  }
  void TearDown() override { fs::remove_all(dir); }

  FitJobInput Input() { return FitJobFor(*ws, "2026-12-13", "01:00:00"); }

  std::string dir;
  std::unique_ptr<Workspace> ws;
};

TEST_F(FitFinishTest, TheJobFitsACopyAndTheStepsAfterItHandItOver) {
  const ParamVector before = ws->fit.ParamValue;
  DirectJobContext context;
  std::vector<std::string> lines, texts;
  int frames = 0;
  context.onLog = [&](const std::string& l) { lines.push_back(l); };
  context.onProgress = [&](double, const std::string& t) { texts.push_back(t); };
  context.onFrame = [&](const std::any& f) {
    frames += std::any_cast<std::vector<double>>(f).size() >= ParamVector::count ? 1 : 0;
  };
  FitJobResult done = RunFitJob(Input(), context);
  ASSERT_TRUE(done.run.success) << done.run.outcome.message;
  EXPECT_TRUE(ws->fit.ParamValue == before);  // the job had its own copy
  EXPECT_EQ(lines, done.run.log);
  EXPECT_GT(frames, 0);  // "Animated Fitting": the parameters after each iteration
  EXPECT_EQ(done.status.rfind("Iter", 0), 0u) << done.status;
  EXPECT_FALSE(texts.empty());

  EXPECT_TRUE(FinishFit(*ws, done).empty());
  EXPECT_NEAR(ws->fit.ParamValue[pidx::OscP(1, 1)], 2.0, 0.05);
  EXPECT_NEAR(ws->fit.Fitpar.OscP1[1], 2.0, 0.05);  // the record follows
  const FitRunState& run = ws->fitRun;
  EXPECT_TRUE(run.lastSucceeded);
  EXPECT_EQ(run.lastVaried, 4);
  EXPECT_EQ(run.status, done.status);
  ASSERT_EQ(run.log.size(), done.run.log.size() + 1);
  EXPECT_EQ(run.log.back(), "");
  EXPECT_EQ(run.logFileName, dir + "deltat_gps_3110.fit");
  EXPECT_EQ(ReadTextLines(run.logFileName), done.run.log);

  // The points of the fit give the verdict a fresh preparation gives.
  const ChiVerdict after = UpdateChiSquare(*ws, done.points, done.preparedAlpha);
  const ChiVerdict fresh = UpdateChiSquare(*ws);
  EXPECT_EQ(after.chiSquare, fresh.chiSquare);
  EXPECT_EQ(after.nu, fresh.nu);
  EXPECT_EQ(after.qualityText, fresh.qualityText);
}

// A fit stopped at the iteration limit reports the chi-square of the parameters it reports:
// the log's line and the verdict after the fit give the same numbers.
TEST_F(FitFinishTest, TheIterationLimitReportsTheChiSquareOfTheFinalParameters) {
  ws->fitRun.settings.maxIterations = 1;
  DirectJobContext context;
  FitJobResult done = RunFitJob(Input(), context);
  ASSERT_TRUE(done.run.success) << done.run.outcome.message;
  ASSERT_FALSE(done.run.outcome.converged);
  FinishFit(*ws, done);
  const ChiVerdict verdict = UpdateChiSquare(*ws, done.points, done.preparedAlpha);
  ASSERT_GT(verdict.nu, 0);
  const std::string line = Format("Chi squared per dof is %.4g (%.5g)",
                                  verdict.chiSquare / verdict.nu, verdict.chiSquare);
  const auto& log = ws->fitRun.log;
  EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
  EXPECT_EQ(done.run.chiSquare, verdict.chiSquare);
  // The χ button later on gives the same again.
  EXPECT_EQ(UpdateChiSquare(*ws).chiSquare, verdict.chiSquare);
}

// What is reported after a fit: why it failed, and a log that could not be written; an abort
// is not reported, and a log not asked for is not written.
TEST_F(FitFinishTest, FailuresAreReportedAbortsAreNot) {
  const struct {
    const char* what;
    bool cancel;
    double from;
    std::string logFile;
    bool saveLog;
    std::vector<std::string> messages;
  } cases[] = {
      {"abort", true, 0.0, "", true, {}},
      {"no points", false, 50.0, "", true, {"No data points in selected fitting range!"}},
      {"log folder missing", true, 0.0, "missing/run.fit", true, {"?"}},
      {"log not asked for", true, 0.0, "missing/run.fit", false, {}},
  };
  for (const auto& c : cases) {
    ws->fit = *testing::TFState(c.from, c.from + 7.5);
    ws->fitRun = FitRunState{};
    const ParamVector before = ws->fit.ParamValue;
    FitJobInput input = Input();
    ws->fitRun.logFileName = c.logFile.empty() ? "" : dir + c.logFile;
    DirectJobContext context;
    if (c.cancel) context.cancel();
    FitJobResult done = RunFitJob(std::move(input), context);
    EXPECT_FALSE(done.run.success) << c.what;
    EXPECT_EQ(done.run.aborted, c.cancel) << c.what;
    if (c.cancel) {
      EXPECT_EQ(done.run.failure, "Fit aborted");
      ASSERT_GE(done.run.log.size(), 2u);
      EXPECT_EQ(done.run.log[done.run.log.size() - 2], "FIT ABORTED");
    }
    const std::vector<std::string> messages = FinishFit(*ws, done, {.saveLog = c.saveLog});
    ASSERT_EQ(messages.size(), c.messages.size()) << c.what;
    if (!messages.empty() && c.messages[0] != "?") {
      EXPECT_EQ(messages, c.messages) << c.what;
    }
    EXPECT_TRUE(ws->fit.ParamValue == before) << c.what;
    EXPECT_FALSE(ws->fitRun.lastSucceeded) << c.what;
    EXPECT_EQ(ws->fitRun.log.back(), "") << c.what;
  }
}

// The asymmetry points are made with alpha: after a fit that moved it, the verdict is made on
// points prepared again, not on those the fit started with.
TEST_F(FitFinishTest, AMovedAlphaPreparesThePointsAgain) {
  ws->fit.ParamValue[pidx::Alpha] = 0.9;
  const FitJobInput stale = Input();
  ws->fit.ParamValue[pidx::Alpha] = 1.0;
  const double fresh = UpdateChiSquare(*ws).chiSquare;
  EXPECT_EQ(UpdateChiSquare(*ws, stale.request.data, stale.preparedAlpha).chiSquare, fresh);
  EXPECT_NE(UpdateChiSquare(*ws, stale.request.data, 1.0).chiSquare, fresh);
}

}  // namespace
}  // namespace pelta
