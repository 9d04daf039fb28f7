/*
 * Runs the command-line program's "group" subcommand as a child process through popen and checks
 * its exit status and printed table. RunCli builds the command from the PELTA_CLI path, reads the
 * merged output, and splits it into lines. Numbers turns one printed row into values. CliFixture
 * writes a fresh 100-row run into a temporary folder before each test, so every test starts from
 * the same counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "grouping/grouping_model.h"
#include "grouping_fixtures.h"

namespace pelta {
namespace {

using test::TempDir;

struct CliResult {
  int status = -1;
  std::string out;
  std::vector<std::string> lines;
};

CliResult RunCli(const std::string& args) {
  CliResult r;
  // Appending "2>&1" sends error messages into the same stream, so tests can search them in out.
  FILE* p = ::popen((std::string(PELTA_CLI) + " group " + args + " 2>&1").c_str(), "r");
  // If the process cannot be started, the result keeps status -1 and empty output.
  if (!p) return r;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) r.out += buf;
  const int st = ::pclose(p);
  // A child ended by a signal, not by exit, also reports -1.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) r.lines.push_back(l);
  return r;
}

std::vector<double> Numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  // Reading stops at the first token that is not a number, so the header row yields an empty
  // vector.
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// A two-column ".raw" run: 16 ns bins, histogram 1 = 300, histogram 2 = 100 counts per bin,
// time zero and first good bin 1.
struct CliFixture : ::testing::Test {
  TempDir dir;
  std::string run;
  void SetUp() override {
    run = dir.file("run00001.raw");
    std::ofstream out(run);
    // Each row holds the bin number, then the counts of histograms 1 and 2: 300 and 100.
    for (int i = 1; i <= 100; ++i) out << i << " 300 100\n";
  }
};

TEST_F(CliFixture, PrintsTheGroupedTableWithAsymmetry) {
  const CliResult r =
      RunCli(run + " --forward 1 --backward 2 --groups \"1 2\" --bunch 10 --alpha 1");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_GE(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0], "x(us) w(us) nraw N1 C1 N2 C2 asym(%) asym_err(%)");
  const auto first = Numbers(r.lines[1]);
  ASSERT_EQ(first.size(), 9u);
  // (0 - 0.5) × 0.016 + 0.08 = 0.072 µs, where 0.08 is half of the 0.16 µs width of a 10-bin
  // point.
  EXPECT_NEAR(first[0], (0 - 0.5) * 0.016 + 0.08, 1e-6);  // goodoffset 0
  EXPECT_NEAR(first[1], 0.16, 1e-6);
  EXPECT_EQ(first[2], 10);
  // 10 bins × 300 = 3000 for N1, and 10 × 100 = 1000 for N2.
  EXPECT_EQ(first[3], 3000);
  EXPECT_EQ(first[5], 1000);
  // With alpha 1 the asymmetry is (3000 - 1000) / (3000 + 1000) = 50 %.
  EXPECT_NEAR(first[7], 50, 1e-4);
  const double r3 = 3.0;
  // 9e6 and 1e6 are 3000² and 1000², so each term is (N + 1) / N². With r = 3000 / 1000 = 3, the
  // factor 2r / (1 + r)² is 6 / 16.
  EXPECT_NEAR(first[8], 100 * std::sqrt(3001.0 / 9e6 + 1001.0 / 1e6) * 2 * r3 / 16, 1e-4);
  // 100 bins from time zero: 10 points of 10 bins.
  EXPECT_EQ(r.lines.size(), 11u);
}

TEST_F(CliFixture, AlphaAndVariableBinning) {
  // Alpha 3 scales the backward 100 up to the forward 300, so the asymmetry is zero. The variable
  // width here is two 0.016 µs bins.
  const CliResult r = RunCli(run + " --groups \"1 2\" --variable 0.032 0.032 --alpha 3");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto first = Numbers(r.lines[1]);
  EXPECT_NEAR(first[1], 0.032, 1e-6);
  EXPECT_NEAR(first[7], 0, 1e-4);
}

TEST_F(CliFixture, GroupingAndDeadTimeFiles) {
  auto gs = std::make_unique<GroupingState>();
  gs->block.nhist = 2;
  gs->block.ngroups = 2;
  DefaultGrouping(gs->block, 2);
  gs->block.bunch = 50;
  gs->block.Alpha = 3;
  infoblock info;
  // The bunch of 50 and alpha of 3 reach the program only through this file, since the command
  // line below sets neither.
  SaveGroupingFile(*gs, dir.file("g.mgp"), info);
  SaveTextFile(dir.file("dt.dat"), "2\n1 0.01\n2 0.01\n Run 1\n");
  const CliResult r =
      RunCli(run + " --grouping " + dir.file("g.mgp") + " --deadtime " + dir.file("dt.dat"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.lines.size(), 3u);  // two points of 50 bins
  const auto first = Numbers(r.lines[1]);
  EXPECT_EQ(first[2], 50);
  // A PSI-style run has X = 1 s: 300 counts per bin lose a fraction 300·1e-9·10.
  EXPECT_NEAR(first[4], 50 * 300 / (1 - 3e-6), 0.01);
  EXPECT_NEAR(first[7], 0, 1e-3);
}

// Input errors exit with 1. The --bunch with --consterr combination exits with 2, which keeps it
// apart from them.
TEST_F(CliFixture, BadInputIsReported) {
  // The file lists three histograms, but the run has two.
  SaveTextFile(dir.file("dt.dat"), "3\n1 0.01\n2 0.01\n3 0.01\n");
  CliResult r = RunCli(run + " --deadtime " + dir.file("dt.dat"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Incorrect number of histograms"), std::string::npos) << r.out;
  // Histogram 3 does not exist in a two-histogram run.
  r = RunCli(run + " --groups \"1 3\"");
  EXPECT_EQ(r.status, 1);
  r = RunCli(run + " --bunch 5 --consterr 0.1");
  EXPECT_EQ(r.status, 2);
  r = RunCli(dir.file("missing00001.raw"));
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace pelta
