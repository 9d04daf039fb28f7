// The program `pelta` before it opens a window: --help and --version print and exit, and
// without a display it says so in words instead of failing inside Qt.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/cli_runner.h"
#include "tests/support/temp_dir.h"

namespace pelta {
namespace {

TEST(Program, HelpVersionAndNoDisplay) {
  test::TempDir dir;
  // RunCli starts the program with no environment but its cache folder: no DISPLAY.
  const test::CliResult help = test::RunCli(PELTA_PROGRAM, {"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: pelta [--demo]", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--version"), std::string::npos);

  const test::CliResult version = test::RunCli(PELTA_PROGRAM, {"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("pelta ") + PELTA_VERSION + "\n");

  const test::CliResult noDisplay = test::RunCli(PELTA_PROGRAM, {}, dir.path());
  EXPECT_EQ(noDisplay.status, 1);
  EXPECT_NE(noDisplay.err.find("there is no display"), std::string::npos) << noDisplay.err;
  EXPECT_EQ(noDisplay.err.find("qt.qpa"), std::string::npos) << noDisplay.err;
}

}  // namespace
}  // namespace pelta
