// The texts the phase table and the maximum-entropy editors show and read back, the mode
// switches, and the files a run leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "tests/support/temp_dir.h"
#include "workspace/maxent_session.h"

namespace pelta {
namespace {

// The expected text right-aligns each name in 15 characters and prints its phase with three
// decimals in 9, so group 3, never set in the zero-initialised table, shows 0.000. On reading,
// only the last number of a line counts, which lets "Back left" keep its blank and "-1.5e1" give
// -15 despite the trailing blanks and the "\r".
TEST(PhaseTableText, ListsEveryGroupAndReadsBackTheLastNumberOfEachLine) {
  groupingblock b;
  b.ngroups = 3;
  b.grpname.at(1) = "Forw";
  b.grpname.at(2) = "Back left";
  b.grpname.at(3) = "Up";
  PhaseTable phases{};
  phases.at(1) = 12.5f;
  phases.at(2) = -90;
  EXPECT_EQ(PhaseTableText(b, phases),
            "           Forw   12.500\n      Back left  -90.000\n             Up    0.000\n");
  // A name with a blank, a line whose number is unreadable and a missing third line.
  ReadPhaseTableText("  Forw 45\r\n  Back left  -1.5e1  \n", 3, phases);
  EXPECT_FLOAT_EQ(phases.at(1), 45);
  EXPECT_FLOAT_EQ(phases.at(2), -15);
  EXPECT_FLOAT_EQ(phases.at(3), 0);
  // "1x" cannot be read and "Back" has no number, so groups 1 and 2 keep the 45 and -15 of the
  // read before.
  ReadPhaseTableText("Forw 1x\nBack\n", 3, phases);
  EXPECT_FLOAT_EQ(phases.at(1), 45);
  EXPECT_FLOAT_EQ(phases.at(2), -15);
}

// Each line is " n : value " with the format giving width and decimals: the phase format prints
// -180 as "-180.000", and the dead-time format prints seven decimals.
TEST(ValueEditorText, FormatsOneLinePerGroupAndReadsTheTokenAfterTheFirstColon) {
  EXPECT_EQ(ValueEditorText({1.5, -180}, kPhaseEditorFormat), " 1 :    1.500 \n 2 : -180.000 \n");
  EXPECT_EQ(ValueEditorText({0.00125}, kDeadTimeEditorFormat), " 1 : 0.0012500 \n");
  struct Case {
    const char* text;
    std::vector<double> expected;
  } cases[] = {
      {" 1 : 10 \n 2 : 20 \n 3 : 30 ", {10, 20, 30}},
      {"1: 7.5 : 8\n", {7.5, 2, 3}},                    // the first ":" counts
      {" 1 : \n 2 20\n 3 : abc\n", {1, 2, 3}},          // nothing readable: unchanged
      {" 1 : 4\n 2 : 5\n 3 : 6\n 4 : 7\n", {4, 5, 6}},  // extra lines ignored
      {" 1 : nan\n 2 : inf\n", {1, 2, 3}},
  };
  // Every case starts from {1, 2, 3}, so an entry left unchanged still equals its group number;
  // the last case shows that nan and inf are not taken.
  for (const Case& c : cases) {
    std::vector<double> values{1, 2, 3};
    ReadValueEditorText(c.text, values);
    EXPECT_EQ(values, c.expected) << c.text;
  }
}

// ZF mode is offered for two groups and refused for three. Choosing it forces t-zero on, stops
// phase fitting and sets the two engine phases to 0 and 180. TF mode turns the background-less
// spectrum back into the plain spectrum.
TEST(MaxentModes, ZfFixesThePhasesAndTfDropsTheBackgroundDisplay) {
  groupingblock b;
  b.ngroups = 3;
  EXPECT_FALSE(ZfModeAllowed(b));
  b.ngroups = 2;
  EXPECT_TRUE(ZfModeAllowed(b));
  MaxentState m;
  m.settings.useTzero = false;
  ChooseZfMode(m);
  EXPECT_TRUE(m.settings.zfMode);
  EXPECT_FALSE(m.settings.fitPhases);
  EXPECT_TRUE(m.settings.useTzero);
  EXPECT_EQ(m.engine().group().at(1).phase, 0);
  EXPECT_EQ(m.engine().group().at(2).phase, 180);
  m.settings.plotDomain = pdSpectrumLessBG;
  ChooseTfMode(m);
  EXPECT_FALSE(m.settings.zfMode);
  EXPECT_EQ(m.settings.plotDomain, pdSpectrum);
}

TEST(MaxentFiles, AreNamedLikeTheRunAndWrittenWhole) {
  // The name is the folder, the run file's stem and the new extension, or "maxent" when there is
  // no run file.
  EXPECT_EQ(MaxentFileName("/a/", "/data/deltat_00101.bin", "mlog"), "/a/deltat_00101.mlog");
  EXPECT_EQ(MaxentFileName("/a/", "", "max"), "/a/maxent.max");
  const test::TempDir dir;
  const std::string path = dir.file("run.max");
  PlotSpectrum s;
  s.series.x = {0, 10};
  s.series.y = {1.5f, 2};
  s.series.err = {0.25f, 0.25f};
  WriteMaxentSpectrum(path, s, true);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "! Maxent Spectrum\n! field(G) amplitude error\n0 1.5 0.25\n10 2 0.25\n");
  WriteMaxentLog(path, {"a", "b"});
  // After both writes the folder holds one entry, so neither write leaves a second file beside the
  // target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  EXPECT_THROW(WriteMaxentLog(dir.file("missing/x.mlog"), {"a"}), InOutError);
}

}  // namespace
}  // namespace pelta
