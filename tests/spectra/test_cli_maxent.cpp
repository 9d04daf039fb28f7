// pelta-cli maxent run as a program on a small text run.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

namespace {

struct CliResult {
  int status = -1;
  std::vector<std::string> out, err;
};

std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A two-column ".raw" run of 16 ns bins: forward and backward counts precessing at 3 MHz.
class CliMaxent : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("pelta-cli-maxent-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    run_ = (dir_ / "run00001.raw").string();
    std::ofstream out(run_);
    for (int i = 1; i <= 2000; ++i) {
      const double t = (i - 1) * 0.016, c = 0.2 * std::cos(2 * std::numbers::pi * 3 * t);
      const double n = 20000 * std::exp(-t / 2.19698);
      out << i << " " << std::lround(n * (1 + c)) << " " << std::lround(n * (1 - c)) << "\n";
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  CliResult Run(const std::string& args) {
    CliResult r;
    const auto out = dir_ / "out.txt", err = dir_ / "err.txt";
    const std::string cmd =
        std::string(PELTA_CLI) + " maxent " + args + " >" + out.string() + " 2>" + err.string();
    const int st = std::system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = Lines(out);
    r.err = Lines(err);
    return r;
  }

  // x of the highest point of the "x amplitude" lines after the two header lines.
  static double PeakX(const CliResult& r) {
    double best = -1e300, x = 0;
    for (std::size_t i = 2; i < r.out.size(); ++i) {
      std::istringstream in(r.out[i]);
      double xi, y;
      in >> xi >> y;
      if (y > best) {
        best = y;
        x = xi;
      }
    }
    return x;
  }

  std::filesystem::path dir_;
  std::string run_;
};

TEST_F(CliMaxent, FieldAndFrequencySpectraPeakAtThePrecession) {
  CliResult r = Run(run_ + " --groups \"1 2\" --window 100 350");
  ASSERT_EQ(r.status, 0) << (r.err.empty() ? "" : r.err.back());
  EXPECT_EQ(r.out[0].rfind("! Maximum-entropy spectrum after cycle 9: ", 0), 0u) << r.out[0];
  EXPECT_EQ(r.out[1], "field(G) amplitude");
  EXPECT_NEAR(PeakX(r), 3 / 0.01355342, 2);
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err[0], "***** Starting MAXENT run *****");

  r = Run(run_ + " --groups \"1 2\" --frequency --window 1 5 --cycles 2 --size 1024 --points 1000");
  ASSERT_EQ(r.status, 0) << (r.err.empty() ? "" : r.err.back());
  EXPECT_EQ(r.out[0].rfind("! Maximum-entropy spectrum after cycle 11: ", 0), 0u) << r.out[0];
  EXPECT_EQ(r.out[1], "frequency(MHz) amplitude");
  EXPECT_NEAR(PeakX(r), 3, 0.03);

  // A size that cannot hold the points gives way to the first that can, and says so.
  r = Run(run_ + " --groups \"1 2\" --window 100 350 --size 256");
  ASSERT_EQ(r.status, 0) << (r.err.empty() ? "" : r.err.back());
  EXPECT_NE(std::find(r.err.begin(), r.err.end(),
                      "pelta-cli maxent: --size 256 is smaller than the 399 points used; the "
                      "spectrum has 512 points"),
            r.err.end());
  EXPECT_NEAR(PeakX(r), 3 / 0.01355342, 2);
}

// The demo run states its field, 100 G: the auto window is centred on it, as the window
// centres it on the field of the loaded run.
TEST_F(CliMaxent, AutoWindowCentresOnTheFieldOfTheRun) {
  const CliResult r = Run(std::string(PELTA_DEMO_DIR) + "/deltat_demo_00101.bin");
  ASSERT_EQ(r.status, 0) << (r.err.empty() ? "" : r.err.back());
  ASSERT_GT(r.out.size(), 10u);
  double first = -1, last = -1, y;
  std::istringstream(r.out[2]) >> first >> y;
  std::istringstream(r.out.back()) >> last >> y;
  EXPECT_EQ(first, 0);  // 100 G less 300 G, no lower than 0
  EXPECT_NEAR(last, 400, 10);
  EXPECT_NEAR(PeakX(r), 100, 10);
}

TEST_F(CliMaxent, HelpUsageAndErrors) {
  struct Case {
    std::string args;
    int status;
    std::string firstLine;  // of stdout for --help, of stderr otherwise
  } cases[] = {
      {"--help", 0, "usage: pelta-cli maxent FILE"},
      {"", 2, "usage: pelta-cli maxent FILE"},
      {run_ + " --size 300", 2, "pelta-cli maxent: --size does not take '300'"},
      {run_ + " --looseness 0", 2, "pelta-cli maxent: --looseness does not take '0'"},
      {run_ + " --window 5", 2, "pelta-cli maxent: --window needs a value"},
      {run_ + " --bogus", 2, "pelta-cli maxent: unknown option --bogus"},
      {(dir_ / "missing00002.raw").string(), 1, "pelta-cli maxent: file not found: "},
      {run_ + " --groups \"1 2\" --points 20", 1,
       "pelta-cli maxent: no spectrum: MAXENT stopped: only "},
  };
  for (const Case& c : cases) {
    const CliResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    const std::vector<std::string>& lines = c.status == 0 ? r.out : r.err;
    ASSERT_FALSE(lines.empty()) << c.args;
    const std::string& line = c.status == 1 && !r.err.empty() ? r.err.back() : lines[0];
    EXPECT_EQ(line.rfind(c.firstLine, 0), 0u) << line;
  }
}

}  // namespace
