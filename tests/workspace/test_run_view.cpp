// The rules behind the main window's lines and buttons, without a window.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "tests/support/run_builders.h"
#include "workspace/run_header.h"
#include "workspace/run_navigation.h"
#include "workspace/run_view.h"

namespace pelta {
namespace {

// Each case streams its text on failure so the failing input is named. Traced: "1.5K-2.0K" keeps
// its first eight characters "1.5K-2.0", whose digits and points read as 1.52. "123456789" loses
// its ninth digit. "12G 3T" is read only up to the first unit, giving 12 gauss. "2 t" shows that
// the tesla letter matches in either case, and a bare "150" is taken as gauss.
TEST(RunHeaderText, TemperatureAndFieldReadFromTheHeaderText) {
  struct Case {
    const char* text;
    double value;
  };
  // Temperature: the digits and points among the first eight characters.
  for (const Case& c :
       {Case{"5.00 K", 5.0}, Case{"0.25 K", 0.25}, Case{"T=12.5K", 12.5},
        Case{"123456789", 12345678}, Case{"", 0}, Case{"warm", 0}, Case{"1.5K-2.0K", 1.52}})
    EXPECT_DOUBLE_EQ(TemperatureFromText(c.text), c.value) << c.text;
  // Field: gauss up to "G", tesla (times 10000) up to "T", signs kept.
  for (const Case& c :
       {Case{"100.0 G", 100}, Case{"0.01 T", 100}, Case{"-50G", -50}, Case{"2 t", 20000},
        Case{"150", 150}, Case{"", 0}, Case{"zero field", 0}, Case{"12G 3T", 12}})
    EXPECT_DOUBLE_EQ(FieldFromText(c.text), c.value) << c.text;
}

// The caption "Directory   : " is 14 characters. A 38-character folder with its slash is kept
// whole. A longer path keeps only ".../" and its last folder, and a missing final slash is added.
TEST(RunHeaderText, DirectoryLineShortensLongFolders) {
  const std::string shortDir(38, 'd');
  EXPECT_EQ(DirectoryLine(shortDir + "/"), "Directory   : " + shortDir + "/");
  EXPECT_EQ(DirectoryLine("/data/a-rather-long-folder-name/runs-of-december-2026/"),
            "Directory   : .../runs-of-december-2026/");
  EXPECT_EQ(DirectoryLine("/data/a-rather-long-folder-name/runs-of-december-2026"),
            "Directory   : .../runs-of-december-2026/");
}

// The cases agree with scaling the width by 434 plus 8 per character over 52, new against
// previous, then truncating. Examples: 460 × 498 / 434 = 527.8 gives 527, and 528 × 730 / 498 =
// 773.97 gives 773. A longest line under 52 counts as 52.
TEST(RunHeaderText, WindowWidthScalesWithTheLongestLine) {
  struct Case {
    int width, longest, previous, expected;
  };
  for (const Case& c : {Case{460, 52, 52, 460},  // unchanged
                        Case{460, 40, 52, 460},  // never narrower than 52 characters
                        Case{460, 60, 52, 527},  // trunc(460 * 498 / 434)
                        Case{527, 52, 60, 459},  // back, losing a pixel to truncation
                        Case{528, 89, 60, 773}})
    EXPECT_EQ(ScaledWindowWidth(c.width, c.longest, c.previous), c.expected)
        << c.width << " " << c.longest << " " << c.previous;
}

// Stepping with a fixed set of run files on disk.
struct StepCase {
  // box is the run number before the step and, through `last`, the one expected after it; current
  // is the run in progress; pulsed and area describe the source.
  const char* what;
  std::int32_t box, current;
  bool forward;
  StepSender sender;
  bool pulsed;
  const char* area;
  std::int32_t expected;
};

TEST(RunStepping, PreviousAndNextRun) {
  // Files exist only for runs 100 to 102, so 99 and 103 are missing.
  const std::set<std::int32_t> files{100, 101, 102};
  const StepCase cases[] = {
      {"back from the run in progress", 0, 101, false, StepSender::Step, false, "PSI", 100},
      {"back onto a missing file is undone", 100, 100, false, StepSender::Load, false, "PSI", 100},
      {"<< STEP onto a missing file stays", 100, 100, false, StepSender::Step, false, "PSI", 99},
      {"forward to an existing file", 101, 101, true, StepSender::Load, false, "PSI", 102},
      {"LOAD >> past the last file is undone", 102, 102, true, StepSender::Load, false, "PSI", 102},
      {"STEP >> moves on regardless", 102, 102, true, StepSender::Step, false, "PSI", 103},
      {"pulsed source: the run in progress", 102, 102, true, StepSender::Step, true, "MUSR", 0},
      {"pulsed MD1 is not followed live", 102, 102, true, StepSender::Step, true, "MD1", 103},
      {"pulsed MS1 neither", 102, 102, true, StepSender::CoAdd, true, "MS1", 102},
  };
  for (const StepCase& c : cases) {
    // The result is read back from `last` after the step, so the context must refer to this
    // variable and not a copy of it.
    std::int32_t last = c.box;
    // A run exists when its number is in the files set.
    StepContext ctx{last,     c.current, [&files](std::int32_t r) { return files.count(r) > 0; },
                    c.pulsed, c.area,    false};
    if (c.forward) NextRun(ctx, c.sender);
    else PrevRun(ctx, c.sender);
    EXPECT_EQ(last, c.expected) << c.what;
  }
}

// The current run persists across loads, so the histogram counts added by each load accumulate:
// 1000 after run 100, then 4000 after run 101.
TEST(RunView, CoAddedLoadsAverageTemperatureAndFieldByEvents) {
  auto ws = std::make_unique<Workspace>();
  // Builds a header with the run number, one histogram of 10 bins of 625 ps and a field of 100 G,
  // then describes the run, co-added or not.
  auto load = [&ws](std::uint32_t run, const char* temperature, std::int32_t count, bool coAdd) {
    test::HeaderText text;
    text.temperature = temperature;
    text.field = "100 G";
    ws->runs.CurrentRun.info = test::MakeHeader(run, 1, 10, 625, text);
    ws->runs.BinWidthPs = 625;
    ws->runs.CurrentRun.histos.at(1, 5) += count;  // co-added counts accumulate
    DescribeCurrentRun(*ws, coAdd);
  };
  load(100, "5.000K", 1000, false);
  EXPECT_EQ(ws->view.lines.Temperature, "Temperature : 5.000 K");
  EXPECT_EQ(ws->view.lines.Field, "Field       : 100.00 G");
  // Weighted by events: (1000 × 5 + 3000 × 8) / 4000 = 7.25 K, shown with four decimals and
  // "(ave)".
  load(101, "8.000K", 3000, true);  // 1000 events at 5 K and 3000 more at 8 K
  EXPECT_EQ(ws->view.lines.RunNumber, "Run number  : 100+101");
  EXPECT_EQ(ws->view.lines.Temperature, "Temperature : 7.2500 K (ave)");
  // 10 bins × 625 ps is 6.25 ns, that is 0.00625 microseconds, shown to two decimals as 0.01.
  EXPECT_EQ(ws->view.lines.Histograms, "Histograms  : 1 (10 bins of 625 ps = 0.01 \xC2\xB5s)");
  EXPECT_EQ(RunInformationLines(*ws).size(), 9u);
  EXPECT_EQ(RunInformationLines(*ws)[0], "Run number  : 100+101");
  // A load that is not co-added starts the run-number line afresh with its own run.
  load(102, "1.000K", 0, false);
  EXPECT_EQ(ws->view.lines.RunNumber, "Run number  : 102");
  // The 100 G header field is read back as a number of gauss.
  EXPECT_DOUBLE_EQ(RunFieldGauss(*ws), 100);
}

}  // namespace
}  // namespace pelta
