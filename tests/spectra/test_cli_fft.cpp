// pelta-cli fft run as a program on a small text run.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

namespace {

// status stays -1 when popen fails or the program does not exit normally.
struct CliResult {
  int status = -1;
  std::vector<std::string> lines;  // stdout and stderr together
};

CliResult RunCli(const std::string& args) {
  CliResult r;
  // PELTA_CLI gives the program path; with 2>&1, error messages land in lines alongside the data.
  FILE* p = ::popen((std::string(PELTA_CLI) + " fft " + args + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) r.lines.push_back(l);
  return r;
}

// Peak x of the "x value error" lines after the header.
double PeakX(const CliResult& r, std::size_t headerLines) {
  // Starts after the headerLines comment lines and the column-title line, and skips x ≤ 0.5 so the
  // low-frequency end cannot win.
  double best = -1, x = 0;
  for (std::size_t i = headerLines + 1; i < r.lines.size(); ++i) {
    std::istringstream in(r.lines[i]);
    double xi, y, e;
    in >> xi >> y >> e;
    if (xi > 0.5 && y > best) {
      best = y;
      x = xi;
    }
  }
  return x;
}

// A two-column ".raw" run of 16 ns bins: forward and backward counts precessing at 3 MHz.
class CliFft : public ::testing::Test {
protected:
  void SetUp() override {
    // The pid in the directory name keeps parallel test runs from writing to the same files.
    dir_ = std::filesystem::temp_directory_path() / ("pelta-cli-fft-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    run_ = (dir_ / "run00001.raw").string();
    std::ofstream out(run_);
    for (int i = 1; i <= 1000; ++i) {
      // t is in µs, so steps of 0.016 are 16 ns bins; forward counts are n(1+c) and backward
      // counts are n(1−c).
      const double t = (i - 1) * 0.016, c = 0.2 * std::cos(2 * std::numbers::pi * 3 * t);
      const double n = 20000 * std::exp(-t / 2.19698);
      out << i << " " << std::lround(n * (1 + c)) << " " << std::lround(n * (1 - c)) << "\n";
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  std::string run_;
};

TEST_F(CliFft, FrequencyAndFieldSpectraPeakAtThePrecession) {
  CliResult r = RunCli(run_ + " --groups \"1 2\" --type freq --padding 4");
  ASSERT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines[0]);
  ASSERT_GT(r.lines.size(), 100u);
  EXPECT_EQ(r.lines[0], "! Freq Spectrum of FB");
  EXPECT_EQ(r.lines[1].rfind("! Ave error ", 0), 0u);
  EXPECT_EQ(r.lines[2].rfind("! S/N at peak ", 0), 0u);
  EXPECT_EQ(r.lines[3], "frequency(MHz) value error");
  EXPECT_NEAR(PeakX(r, 3), 3, 0.05);

  r = RunCli(run_ + " --groups \"1 2\" --filter lorentz --tau 2 --start 0.5");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.lines[3], "field(G) value error");
  // 3 MHz divided by 0.01355342 MHz per gauss gives about 221.3 G, with a tolerance of 5 G.
  EXPECT_NEAR(PeakX(r, 3), 3 / 0.01355342, 5);

  r = RunCli(run_ + " --groups \"1 2\" --type freq --average --output cos");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.lines[0], "! Ave of Freq Spectra for Groups Group1 Group2 ");
}

// Help exits with 0, a missing file with 1, and bad usage with 2.
TEST_F(CliFft, HelpUsageAndErrors) {
  struct Case {
    std::string args;
    int status;
    std::string firstLine;
  } cases[] = {
      {"--help", 0, "usage: pelta-cli fft FILE"},
      {"", 2, "usage: pelta-cli fft FILE"},
      {run_ + " --padding 3", 2, "pelta-cli fft: --padding does not take '3'"},
      {run_ + " --type power", 2, "pelta-cli fft: --type does not take 'power'"},
      {run_ + " --tau 0", 2, "pelta-cli fft: the filter time constant --tau must be above 0 us"},
      {run_ + " --window", 2, "pelta-cli fft: --window needs a value"},
      {run_ + " --bogus", 2, "pelta-cli fft: unknown option --bogus"},
      {(dir_ / "missing00002.raw").string(), 1, "pelta-cli fft: file not found: "},
  };
  for (const Case& c : cases) {
    const CliResult r = RunCli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    ASSERT_FALSE(r.lines.empty()) << c.args;
    // rfind at position 0 checks that the first line starts with the expected text.
    EXPECT_EQ(r.lines[0].rfind(c.firstLine, 0), 0u) << r.lines[0];
  }
}

}  // namespace
