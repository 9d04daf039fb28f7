// `pelta-cli fft` options beyond the FFT itself, on the demo run (a 100 G precession): the
// diamagnetic line fitted and subtracted, the all-poles spectrum with its pole range, and the
// moments of the field spectrum.
#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/cli_runner.h"

namespace pelta {
namespace {

namespace fs = std::filesystem;

const std::string kRun = std::string(PELTA_DEMO_DIR) + "/deltat_demo_00101.bin";

struct Point {
  double x = 0, y = -1;
};

// The highest point above 20 G of the "x value error" lines.
Point Peak(const std::string& out) {
  Point best;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    Point p;
    double e;
    if (line.empty() || line[0] == '!' || !(in >> p.x >> p.y >> e)) continue;
    if (p.x > 20 && p.y > best.y) best = p;
  }
  return best;
}

// The value of the point at x.
double ValueAt(const std::string& out, double x) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    Point p;
    if (line.empty() || line[0] == '!' || !(in >> p.x >> p.y)) continue;
    if (p.x == x) return p.y;
  }
  return -1;
}

class CliFftOptions : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "cli-fft-options-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    dir = pattern + "/";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  test::CliResult Fft(std::vector<std::string> options) {
    // The program's own binning and alpha, not those of the demo folder's default.mgp.
    options.insert(options.begin(), {"fft", kRun, "--groups", "1 2", "--no-default-grouping"});
    return test::RunCli(PELTA_CLI, options, dir);
  }
  std::string dir;
};

TEST_F(CliFftOptions, DiamagneticLineIsFittedAndSubtracted) {
  const test::CliResult plain = Fft({});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Point line = Peak(plain.out);
  EXPECT_NEAR(line.x, 100, 12);  // one point of the field grid

  const test::CliResult r = Fft({"--diamag"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto at = r.out.find("\n! Diamagnetic field ");
  ASSERT_NE(at, std::string::npos) << r.out.substr(0, 300);
  const std::string field = r.out.substr(at + 21);
  EXPECT_NEAR(std::stod(field), 100, 2);
  EXPECT_EQ(field.substr(field.find(' '), 3), " G\n");
  EXPECT_LT(ValueAt(r.out, line.x), line.y / 5) << "the line is gone from the spectrum";
}

TEST_F(CliFftOptions, AllPolesSpectrumWithItsPoleRange) {
  test::CliResult r = Fft({"--all-poles"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n! Log of optimum FPE = "), std::string::npos) << r.out.substr(0, 300);
  EXPECT_NEAR(Peak(r.out).x, 100, 12);

  r = Fft({"--poles", "5"});  // a pole count alone implies the all-poles transform
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" for 5 poles\nfield(G) value error\n"), std::string::npos)
      << r.out.substr(0, 300);
  EXPECT_TRUE(r.err.empty()) << r.err;

  // The best count at an end of the scan says the range was too small, on one line.
  r = Fft({"--all-poles", "--poles", "2-3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Pole scan range too small for group 0 (range 2 to 3, optimum = 3)\n");
}

// The moments of the single 100 G line, over the window's default range and cutoff and over
// narrower ones: the range and cutoff taken are said first. Within the line's range, or above a
// cutoff that leaves the noise out, the mean lies on the line and the width is the line's own.
TEST_F(CliFftOptions, MomentsFollowTheFieldSpectrum) {
  struct Case {
    std::vector<std::string> options;
    std::string taken;
    bool onTheLine;  // mean and width of the line alone
  };
  const Case cases[] = {
      {{}, "! Moments over 0 to 30000 G, points above 4 % of the peak", false},
      {{"--x-min", "50", "--x-max", "150"},
       "! Moments over 50 to 150 G, points above 4 % of the peak",
       true},
      {{"--cutoff", "20"}, "! Moments over 0 to 30000 G, points above 20 % of the peak", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> options = {"--moments"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const test::CliResult r = Fft(options);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto at = r.out.find("! Bpk ");
    ASSERT_NE(at, std::string::npos) << r.out.substr(0, 300);
    EXPECT_NE(r.out.find(c.taken + "\n! Bpk "), std::string::npos) << c.taken;
    std::istringstream tail(r.out.substr(at));
    std::vector<std::string> lines;
    for (std::string line; std::getline(tail, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 8u) << "the moments close the output";
    const auto value = [&](int k) { return std::stod(lines[k].substr(lines[k].find("= ") + 2)); };
    EXPECT_NEAR(value(0), 100, 10);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 2), " G");
    EXPECT_EQ(lines[7].rfind("! Points        \t = ", 0), 0u) << lines[7];
    if (!c.onTheLine) continue;
    EXPECT_NEAR(value(1), 100, 5) << c.taken;  // Bave
    EXPECT_LT(value(3), 25) << c.taken;        // Brms about Bave
  }
}

TEST_F(CliFftOptions, NonsenseIsRefusedAndHelpListsTheOptions) {
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const Case cases[] = {
      {{"--poles", "0"}, "pelta-cli fft: --poles takes N or FROM-TO"},
      {{"--poles", "30-15"}, "pelta-cli fft: --poles takes N or FROM-TO"},
      {{"--poles", "70000"}, "pelta-cli fft: --poles takes N or FROM-TO"},
      {{"--poles", "x"}, "pelta-cli fft: 'x' is not a valid number"},
      {{"--poles"}, "pelta-cli fft: --poles needs a value"},
      {{"--moments", "--type", "freq"}, "pelta-cli fft: --moments needs a field spectrum"},
      {{"--cutoff", "10"}, "pelta-cli fft: --cutoff, --x-min and --x-max go with --moments"},
      {{"--moments", "--cutoff", "100"}, "pelta-cli fft: --cutoff takes a percentage from 0"},
      {{"--moments", "--x-min", "200", "--x-max", "100"},
       "pelta-cli fft: --x-min must lie below --x-max"},
  };
  for (const Case& c : cases) {
    const test::CliResult r = Fft(c.options);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty()) << c.message;
  }
  const test::CliResult help = test::RunCli(PELTA_CLI, {"fft", "--help"}, dir);
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--diamag", "--all-poles", "--poles N|FROM-TO", "--moments",
                             "--cutoff", "--x-min", "--x-max"})
    EXPECT_NE(help.out.find(std::string("\n  ") + option + " "), std::string::npos) << option;
  EXPECT_EQ(help.out.back(), '\n');
}

}  // namespace
}  // namespace pelta
