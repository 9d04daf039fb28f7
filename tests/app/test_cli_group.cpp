// pelta-cli as a tool for scripts: help and usage of every command, the `group` table and
// its units, values refused before any work, the reduction options, and a reader that goes
// away before the output ends.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "readers/run_writers.h"

namespace pelta {
namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<double> Numbers(const std::string& line) {
  std::vector<double> v;
  std::istringstream in(line);
  for (double x; in >> x;) v.push_back(x);
  return v;
}

class CliGroupTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "cli-group-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    dir = pattern + "/";
    fs::create_directories(dir + "cache");
    run = WriteRun();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Runs pelta-cli with args; stdout goes to a file, or to a pipe whose reader is gone.
  Result Cli(std::vector<std::string> args, bool closedPipe = false) {
    args.insert(args.begin(), PELTA_CLI);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string cache = "XDG_CACHE_HOME=" + dir + "cache";
    char* envp[] = {cache.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = dir + "out.txt", err = dir + "err.txt";
    int pipeFds[2] = {-1, -1};
    if (closedPipe) {
      EXPECT_EQ(::pipe(pipeFds), 0);
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
      posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    Result r;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp) == 0;
    if (closedPipe) {  // the reader reads one byte and leaves, as head does
      ::close(pipeFds[1]);
      char c;
      (void)::read(pipeFds[0], &c, 1);
      ::close(pipeFds[0]);
    }
    if (spawned) {
      int status = 0;
      waitpid(pid, &status, 0);
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (!closedPipe) r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  Result Group(std::vector<std::string> options) {
    options.insert(options.begin(), {"group", run});
    return Cli(options);
  }

  // Three histograms of 100 bins of 312.5 ps; bin b of histogram h holds h + b - 1 counts
  // (10 times more with scale 10); time zeros 11, 12, 13, good bins 20..90.
  std::string WriteRun(std::uint32_t scale = 10) {
    RunFileData data;
    infoblock& h = data.header;
    h.nrun = 3110;
    h.numhis = 3;
    h.lenhis = 100;
    for (long k = 1; k <= 3; ++k) {
      h.t0bin[k] = 10 + k;
      h.tgood_beg[k] = 20;
      h.tgood_end[k] = 90;
    }
    PsiBinWriteOptions options;
    options.resolutionCode = 2;
    data.counts.assign(3, std::vector<std::uint32_t>(100));
    for (int k = 0; k < 3; ++k)
      for (int b = 0; b < 100; ++b)
        data.counts[k][b] = scale * static_cast<std::uint32_t>(k + 1 + b);
    WritePsiBin(dir + "deltat_03110.bin", data, options);
    return dir + "deltat_03110.bin";
  }

  bool TempFolderRemoved() { return fs::is_empty(dir + "cache/Pelta"); }

  std::string dir, run;
};

TEST_F(CliGroupTest, EveryCommandAnswersHelpAndRefusesAWrongOption) {
  const Result top = Cli({"--help"});
  EXPECT_EQ(top.status, 0);
  for (const char* command : {"group", "info", "fft", "fit", "fit-runs"}) {
    EXPECT_NE(top.out.find(std::string("pelta-cli ") + command + " "), std::string::npos)
        << command;
    const Result help = Cli({command, "--help"});
    EXPECT_EQ(help.status, 0) << command << ": " << help.err;
    EXPECT_EQ(help.out.rfind(std::string("usage: pelta-cli ") + command + " ", 0), 0u) << help.out;
    const Result wrong = Cli({command, run, "--no-such-option"});
    EXPECT_EQ(wrong.status, 2) << command;
    EXPECT_NE(wrong.err.find("usage: pelta-cli " + std::string(command)), std::string::npos)
        << wrong.err;
    EXPECT_TRUE(wrong.out.empty()) << command;
  }
  // Every grouping option is explained.
  const Result help = Cli({"group", "--help"});
  for (const char* option :
       {"--grouping", "--deadtime", "--file-deadtimes", "--bunch", "--variable", "--consterr",
        "--alpha", "--forward", "--backward", "--groups", "--t0", "--good-offset", "--last-good",
        "--bg-region", "--bg-manual", "--mapping"})
    EXPECT_NE(help.out.find(std::string("\n  ") + option + " "), std::string::npos) << option;
  EXPECT_EQ(Cli({}).status, 2);
  EXPECT_EQ(Cli({"no-such-command"}).status, 2);
}

TEST_F(CliGroupTest, TableHeaderNamesTheUnits) {
  const Result r = Group({"--bunch", "10"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ(lines[0], "x(us) w(us) nraw N1 C1 N2 C2 asym(%) asym_err(%)");
  const std::vector<double> first = Numbers(lines[1]);
  ASSERT_EQ(first.size(), 9u);
  EXPECT_NEAR(first[1], 10 * 312.5e-6, 1e-9);  // ten raw bins of 312.5 ps, in µs
  EXPECT_EQ(first[2], 10);
  EXPECT_TRUE(TempFolderRemoved());
}

TEST_F(CliGroupTest, NonsenseValuesAreRefusedWithAPlainMessage) {
  const struct {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {{"--alpha", "0"}, "alpha must be above 0"},
      {{"--alpha", "-1.5"}, "alpha must be above 0"},
      {{"--alpha", "nan"}, "'nan' is not a valid number"},
      {{"--alpha", "inf"}, "'inf' is not a valid number"},
      {{"--alpha", "1e999"}, "'1e999' is not a valid number"},
      {{"--forward", "2", "--backward", "2"}, "the forward and backward groups must differ"},
      {{"--forward", "2"}, "group 2 is both the forward and the backward group"},
      {{"--forward", "4"}, "group 4 is not one of the 2 groups"},
      {{"--backward", "0"}, "the backward group must be 1 or more"},
      {{"--groups", "1-4 2"}, "Histograms 1-4 outside 1..3 of the run"},
      {{"--bunch", "0"}, "the bunching factor must lie in 1..65535"},
      {{"--bunch", "2.5"}, "'2.5' is not a valid integer value"},
      {{"--t0", "4=20"}, "--t0: histogram 4 is not one of the 3 of the run"},
      {{"--t0", "101"}, "time zero 101 lies beyond the 100 bins of the run"},
      {{"--bg-region", "5", "101"}, "the background region ends beyond the 100 bins of the run"},
      {{"--bg-manual", "1 2"}, "--bg-manual needs one value or one for each of the 3 histograms"},
      {{"--mapping", "All"}, "--mapping: the run has as many detectors as histograms"},
      {{"--grouping", "absent.mgp"}, "file not found: absent.mgp"},
  };
  for (const auto& c : cases) {
    const Result r = Group(c.options);
    EXPECT_NE(r.status, 0) << c.message;
    EXPECT_TRUE(r.out.empty()) << c.message;
    EXPECT_EQ(r.err.rfind("pelta-cli group: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("error raised"), std::string::npos) << r.err;
  }
  const Result missing = Cli({"group", dir + "absent_0001.bin"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "pelta-cli group: file not found: " + dir + "absent_0001.bin\n");
}

TEST_F(CliGroupTest, LoaderFailuresReadAsSentences) {
  fs::resize_file(run, 1024 + 200);  // header and part of the first histogram
  const Result r = Group({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Unable to load data. ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("error raised"), std::string::npos) << r.err;
}

// The first point of group 1 (histogram 1) for a set of options: {N1, C1}, and the count of
// points.
struct FirstPoint {
  double n1 = 0, c1 = 0;
  std::size_t points = 0;
};

TEST_F(CliGroupTest, TimeZeroGoodRangeAndBackgroundOptionsReachTheReduction) {
  auto first = [&](std::vector<std::string> options) {
    options.insert(options.end(), {"--bunch", "10", "--groups", "1 2 3"});
    const Result r = Group(options);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    FirstPoint p;
    if (lines.size() < 2) return p;
    const auto v = Numbers(lines[1]);
    p.n1 = v.at(3);
    p.c1 = v.at(4);
    p.points = lines.size() - 1;
    return p;
  };
  const FirstPoint file = first({});
  // Histogram 1 one bin later: each of its ten bins holds 10 counts more.
  const FirstPoint later = first({"--t0", "1=12"});
  EXPECT_EQ(later.n1 - file.n1, 100);
  const FirstPoint all = first({"--t0", "12"});
  EXPECT_EQ(all.n1, later.n1);
  // The good range ends 30 bins earlier: three points of ten bins fewer.
  EXPECT_EQ(first({"--last-good", "60"}).points + 3, file.points);
  // Ten bins more from time zero: one point fewer, starting ten bins later.
  const FirstPoint offset = first({"--good-offset", "19"});
  EXPECT_EQ(offset.points + 1, file.points);
  EXPECT_EQ(offset.n1 - file.n1, 1000);

  // Background: 2 counts per raw bin, typed or averaged over bins 1..10 of histogram 1
  // (10·1 .. 10·10 counts: 55 a bin); the point holds ten raw bins.
  EXPECT_NEAR(first({"--bg-manual", "2"}).c1, file.c1 - 20, 1e-3);
  EXPECT_NEAR(first({"--bg-manual", "2 0 0"}).c1, file.c1 - 20, 1e-3);
  EXPECT_NEAR(first({"--bg-region", "1", "10"}).c1, file.c1 - 550, 1e-2);
}

TEST_F(CliGroupTest, DeadTimeFileAppliesItsValues) {
  std::ofstream(dir + "dt_test.dat") << "3\n1 0.01\n2 0.01\n3 0.01\n Run 3110\n";
  std::ofstream(dir + "dt_wrong.dat") << "2\n1 0.01\n2 0.01\n Run 3110\n";
  const Result plain = Group({"--bunch", "10"});
  const Result corrected = Group({"--bunch", "10", "--deadtime", dir + "dt_test.dat"});
  ASSERT_EQ(corrected.status, 0) << corrected.err;
  // A PSI run has an exposure of one second: tiny rates, a tiny but positive correction.
  const double c1 = Numbers(Lines(plain.out)[1])[4], d1 = Numbers(Lines(corrected.out)[1])[4];
  EXPECT_GT(d1, c1);
  EXPECT_LT(d1, c1 * 1.001);
  const Result wrong = Group({"--deadtime", dir + "dt_wrong.dat"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "pelta-cli group: bad dead-time file " + dir +
                           "dt_wrong.dat: Incorrect number of histograms\n");
}

// Two data periods and a dwell period: grouped with the default mapping (period 1 red,
// period 2 green); --periods swaps them, which turns green minus red around.
TEST_F(CliGroupTest, RunInPeriodsGroupsIntoRedAndGreen) {
  const std::string file = std::string(PELTA_REAL_DATA) + "/muondatalib/HIFI00183810.nxs";
  if (!fs::exists(file)) GTEST_SKIP() << "real data absent";
  auto firstPoint = [](const std::string& out) {
    std::istringstream lines(out);
    std::string header, line;
    std::getline(lines, header);
    std::getline(lines, line);
    std::istringstream fields(line);
    double x, w, nraw, n1;
    fields >> x >> w >> nraw >> n1;
    return n1;
  };
  const Result byDefault = Cli({"group", file, "--bunch", "100"});
  ASSERT_EQ(byDefault.status, 0) << byDefault.err;
  const Result swapped = Cli({"group", file, "--bunch", "100", "--periods", "G R I"});
  ASSERT_EQ(swapped.status, 0) << swapped.err;
  EXPECT_NE(firstPoint(byDefault.out), 0);
  EXPECT_EQ(firstPoint(swapped.out), -firstPoint(byDefault.out));

  const Result none = Cli({"group", file, "--periods", "I I I"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("mapped onto red or green"), std::string::npos) << none.err;
  EXPECT_EQ(Cli({"group", file, "--periods", "R X"}).status, 2);
}

// Periods mapped onto one set only: that set is shown alone, not a difference with an
// empty set (every point minus the red asymmetry with a 100 % error); --red-green chooses.
TEST_F(CliGroupTest, RedGreenRunWithOneSetShowsThatSetAlone) {
  const std::string file = std::string(PELTA_REAL_DATA) + "/muondatalib/HIFI00183810.nxs";
  if (!fs::exists(file)) GTEST_SKIP() << "real data absent";
  const Result redOnly = Cli({"group", file, "--bunch", "100", "--periods", "R I I"});
  ASSERT_EQ(redOnly.status, 0) << redOnly.err;
  EXPECT_NE(redOnly.err.find("the table shows red alone"), std::string::npos) << redOnly.err;
  const std::vector<std::string> lines = Lines(redOnly.out);
  ASSERT_GT(lines.size(), 20u);
  for (std::size_t i = 1; i <= 10; ++i) {
    const std::vector<double> v = Numbers(lines[i]);
    EXPECT_GT(v.at(3), 0) << lines[i];          // N1: counts, not minus counts
    EXPECT_LT(v.back(), 50) << lines[i];        // the asymmetry's error, percent
  }
  const Result chosen =
      Cli({"group", file, "--bunch", "100", "--periods", "R G I", "--red-green", "red"});
  ASSERT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(chosen.out, redOnly.out);
  EXPECT_NE(chosen.err.find("the table shows red\n"), std::string::npos) << chosen.err;
  const Result sum = Cli({"group", file, "--bunch", "100", "--red-green", "green+red"});
  EXPECT_NE(sum.err.find("shows green plus red"), std::string::npos) << sum.err;
  EXPECT_EQ(Cli({"group", file, "--red-green", "blue"}).status, 2);
  const Result single = Group({"--red-green", "red"});
  EXPECT_EQ(single.status, 1);
  EXPECT_NE(single.err.find("has no red and green data"), std::string::npos) << single.err;
}

// The demo folder's default.mgp is the grouping, as in the program, unless refused; refused,
// the run's labels are offered as the forward/backward pairing.
TEST_F(CliGroupTest, RunFolderGroupingIsTakenAndSaid) {
  const std::string file = std::string(PELTA_DEMO_DIR) + "/deltat_demo_00101.bin";
  const Result taken = Cli({"group", file});
  ASSERT_EQ(taken.status, 0) << taken.err;
  EXPECT_NE(taken.err.find("using the grouping"), std::string::npos) << taken.err;
  // The asymmetry column is balanced by the file's alpha (0.7826).
  const std::vector<double> p = Numbers(Lines(taken.out).at(5));
  const double F = p.at(4), B = p.at(6), alpha = 0.7826;
  EXPECT_NEAR(p.at(7), 100 * (F - alpha * B) / (F + alpha * B), 0.05);

  const Result refused = Cli({"group", file, "--no-default-grouping"});
  ASSERT_EQ(refused.status, 0) << refused.err;
  EXPECT_EQ(refused.err.find("using the grouping"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--groups \"1 2 3 4 5 6\" --forward 1 --backward 2"),
            std::string::npos)
      << refused.err;
  // Ranges in --groups, as in the group table.
  const Result ranged = Cli({"group", file, "--no-default-grouping", "--groups", "1-3 4,5-6"});
  ASSERT_EQ(ranged.status, 0) << ranged.err;
  EXPECT_EQ(ranged.out, refused.out);
}

// Enough points that the output of "group --bunch 1" outlasts a pipe's buffer.
std::string WriteLongRun(const std::string& dir) {
  RunFileData data;
  data.header.nrun = 3111;
  data.header.numhis = 2;
  data.header.lenhis = 40000;
  for (long k = 1; k <= 2; ++k) data.header.tgood_end[k] = 40000;
  data.counts.assign(2, std::vector<std::uint32_t>(40000, 100));
  PsiBinWriteOptions options;
  options.resolutionCode = 2;
  WritePsiBin(dir + "long_03111.bin", data, options);
  return dir + "long_03111.bin";
}

TEST_F(CliGroupTest, AReaderThatLeavesEarlyLeavesNoTemporaryFolder) {
  const Result r = Cli({"group", WriteLongRun(dir), "--bunch", "1"}, true);
  EXPECT_NE(r.status, 0);
  EXPECT_LT(r.status, 128) << "ended by a signal";
  EXPECT_TRUE(TempFolderRemoved());
}

// Ctrl-C (or a kill) while the command writes its table: the command ends by that signal, and
// its temporary folder goes with it.
TEST_F(CliGroupTest, InterruptedCommandLeavesNoTemporaryFolder) {
  std::string longRun = WriteLongRun(dir);
  for (const int sig : {SIGINT, SIGTERM}) {
    std::vector<std::string> args{PELTA_CLI, "group", longRun, "--bunch", "1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string cache = "XDG_CACHE_HOME=" + dir + "cache";
    char* envp[] = {cache.data(), nullptr};
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The table has begun, and as the pipe is read no further the command waits in its write
    // with the run loaded into its temporary folder.
    char start[256];
    EXPECT_GT(::read(fds[0], start, sizeof start), 0);
    EXPECT_FALSE(TempFolderRemoved());
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(TempFolderRemoved()) << sig;
  }
}

}  // namespace
}  // namespace pelta
