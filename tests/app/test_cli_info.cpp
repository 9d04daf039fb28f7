// `pelta-cli info` as scripts use it: key lines, co-add and co-subtract, failures.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "readers/run_writers.h"
#include "tests/support/cli_runner.h"

namespace pelta {
namespace {

namespace fs = std::filesystem;

using Result = test::CliResult;

class CliInfoTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "cli-info-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    dir = pattern + "/";
    fs::create_directories(dir + "cache");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  Result Run(std::vector<std::string> args) {
    args.insert(args.begin(), "info");
    return test::RunCli(PELTA_CLI, args, dir);
  }

  // Three histograms of 100 bins; bin b of histogram h holds scale x (h + b - 1) counts.
  std::string WriteRun(const std::string& name, std::uint32_t nrun, std::uint32_t scale) {
    RunFileData run;
    infoblock& h = run.header;
    h.nrun = nrun;
    h.numhis = 3;
    h.lenhis = 100;
    SetText(h.title, "Y-1248");
    SetText(h.temperature, "4.500K");
    SetText(h.field, "150.000G");
    SetText(h.comment, "TF150G run");
    SetText(h.start_date, "13-OCT-06");
    SetText(h.start_time, "20:59:48");
    SetText(h.stop_date, "13-OCT-06");
    SetText(h.stop_time, "21:43:42");
    for (long k = 1; k <= 3; ++k) {
      h.t0bin[k] = 10 + k;
      h.tgood_beg[k] = 20;
      h.tgood_end[k] = 90;
    }
    PsiBinWriteOptions options;
    options.resolutionCode = 2;  // 2^2 x 78.125 ps, with 0.0 as the stored float width
    run.counts.assign(3, std::vector<std::uint32_t>(100));
    for (int k = 0; k < 3; ++k)
      for (int b = 0; b < 100; ++b)
        run.counts[k][b] = scale * static_cast<std::uint32_t>(k + 1 + b);
    WritePsiBin(dir + name, run, options);
    return dir + name;
  }

  std::string dir;
};

TEST_F(CliInfoTest, PrintsEveryKeyOfTheLoadedRun) {
  const Result r = Run({WriteRun("deltat_03110.bin", 3110, 1)});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::map<std::string, std::string> expected = {
      {"run", "3110"},
      {"title", "Y-1248"},
      {"temperature", "4.500K"},
      {"field", "150.000G"},
      {"comment", "TF150G run"},
      {"start", "13-OCT-06 20:59:48"},
      {"stop", "13-OCT-06 21:43:42"},
      {"area", "PSI"},
      {"histograms", "3"},
      {"bins", "100"},
      {"binwidth_ps", "312.5"},
      {"frames", "1"},
      {"t0", "11 12 13"},
      {"first_good", "20 20 20"},
      {"last_good", "90 90 90"},
      // bin b of histogram h holds h + b - 1: good bins 20..90, all bins 1..100
      {"events_good", "11928"},
      {"events_total", "15450"},
      {"sums", "5050 5150 5250"},
  };
  for (const auto& [key, value] : expected)
    EXPECT_EQ(r.keys.count(key) ? r.keys.at(key) : "<missing>", value) << key;
  EXPECT_EQ(r.keys.size(), expected.size());
  EXPECT_TRUE(fs::is_empty(dir + "cache/Pelta")) << "the private temporary folder is removed";
}

TEST_F(CliInfoTest, CoAddsAndCoSubtractsTheFollowingFiles) {
  const std::string a = WriteRun("run0001.bin", 1, 1), b = WriteRun("run0002.bin", 2, 2),
                    c = WriteRun("run0003.bin", 3, 3);
  Result r = Run({a, "--coadd", b, c});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.keys["sums"], "30300 30900 31500");
  EXPECT_EQ(r.keys["run"], "3");  // the header of the file added last

  r = Run({c, "--cosub", b, a});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.keys["sums"], "0 0 0");

  // Several plain files: one block each, the last block for the last file.
  r = Run({a, b});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n\nrun: 2\n"), std::string::npos) << r.out;
}

// A file chosen by name is read by its extension even without a run number in its name;
// only run 0 asked for by number is the run in progress.
TEST_F(CliInfoTest, FileNamedWithoutRunNumberIsReadByItsExtension) {
  fs::rename(WriteRun("run0007.bin", 7, 1), dir + "sample.bin");
  const Result r = Run({dir + "sample.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.keys.at("run"), "7");
}

TEST_F(CliInfoTest, BadFilesExitWithTheLoadersMessage) {
  const std::string good = WriteRun("run0001.bin", 1, 1);
  fs::copy_file(good, dir + "cut0001.bin");
  fs::resize_file(dir + "cut0001.bin", 1024 + 200);  // header and part of the first histogram

  Result r = Run({dir + "cut0001.bin"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err.rfind("Unable to load data. ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("error raised"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());

  r = Run({good, "--coadd", dir + "absent0002.bin"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "pelta-cli info: file not found: " + dir + "absent0002.bin\n");

  EXPECT_EQ(Run({}).status, 2);
  EXPECT_EQ(Run({good, "--coadd"}).status, 2);
  EXPECT_EQ(Run({"--cosub", good}).status, 2);
}

}  // namespace
}  // namespace pelta
