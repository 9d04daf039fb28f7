/*
 * Checks the 288-byte plot settings record (defaults, field offsets, damaged input and the file
 * round trip), the enabled state of the settings window derived from a PlotSettings value, the
 * clamping of the selected group, and the value-with-error formatting. Files are written to a
 * pelta_test_plot folder under the system temp directory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/errors.h"
#include "core/value_error.h"
#include "plot/plot_settings.h"

using namespace pelta;

namespace {
std::filesystem::path TempFile(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / "pelta_test_plot";
  std::filesystem::create_directories(dir);
  return dir / name;
}
}  // namespace

TEST(PlotSettings, DefaultsShowTheForwardBackwardAsymmetryAutoscaled) {
  const Bytes b = PlotSettingsToBytes(PlotSettings{});
  // The flag bytes hold the defaults noted below and the f32 at 8 holds 2197. Every byte from 38
  // on, covering the string lengths, the text and the point count, is 0.
  ASSERT_EQ(b.size(), 288u);
  EXPECT_EQ(b[0], 1);  // Autoscale X+Y
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[2], 1);  // Errors
  EXPECT_EQ(b[4], 1);  // F-B group
  EXPECT_EQ(b[5], 1);
  EXPECT_EQ(b[6], 4);  // F-B asym
  EXPECT_FLOAT_EQ(ByteView(b).f32(8), 2197.0f);
  for (std::size_t i = 38; i < 288; ++i) EXPECT_EQ(b[i], 0) << "byte " << i;
}

TEST(PlotSettings, EveryFieldSitsAtItsOffset) {
  PlotSettings s;
  s.AutoscaleXY = false;
  s.AutoscaleY = true;
  s.Errors = false;
  s.Overlay = true;
  s.DataGroup = dgSelectedGroup;
  s.SelectedGroup = 7;
  s.Mode = pmLog;
  s.Polarity = poMinus;
  s.Lifetime = 88.5f;
  s.Xmin = -1;
  s.Xmax = 10;
  s.Xtick = 2;
  s.Ymin = -30;
  s.Ymax = 30;
  s.Ytick = 5;
  s.XUnits = xuRawBin;
  s.PointStyle = psDotLine;
  s.Title = "F-B Asymmetry";
  s.XTitle = "Time in microseconds";
  s.YTitle = std::string(80, 'y');
  s.NumPoints = 8192;
  const Bytes b = PlotSettingsToBytes(s);
  // The layout follows from these checks. Flags sit at 0 to 7 and seven f32 values start at 8
  // (Xtick at 20, Ytick at 32). Units and point style sit at 36 and 37. Three strings follow, each
  // a length byte plus 80 characters, at 38, 119 and 200, and the i32 point count is at 284. An
  // 80-character YTitle therefore ends at 200 + 80 = 280.
  ByteView v(b);
  EXPECT_EQ(v.u8(3), 1);
  EXPECT_EQ(v.u8(5), 7);
  EXPECT_EQ(v.u8(7), 1);
  EXPECT_FLOAT_EQ(v.f32(20), 2);
  EXPECT_FLOAT_EQ(v.f32(32), 5);
  EXPECT_EQ(v.u8(36), 2);
  EXPECT_EQ(v.u8(37), 3);
  EXPECT_EQ(v.u8(38), 13);
  EXPECT_EQ(v.chars(39, 13), "F-B Asymmetry");
  EXPECT_EQ(v.u8(119), 20);
  EXPECT_EQ(v.u8(200), 80);
  EXPECT_EQ(v.u8(280), 'y');
  EXPECT_EQ(v.i32(284), 8192);
  // Reading the bytes back gives a value equal to the original.
  EXPECT_EQ(PlotSettingsFromBytes(b), s);
}

TEST(PlotSettings, DamagedRecordsAreReadSafely) {
  Bytes b = PlotSettingsToBytes(PlotSettings{});
  b[38] = 255;  // length byte beyond the 80 characters of the field
  EXPECT_EQ(PlotSettingsFromBytes(b).Title.size(), 80u);
  // A record one byte short of 288 is rejected with InOutError.
  b.resize(287);
  EXPECT_THROW(PlotSettingsFromBytes(b), InOutError);
}

TEST(PlotSettings, FileIsReadWithOverlayClearedAndWrittenWithout) {
  const auto path = TempFile("pp.sav");
  std::filesystem::remove(path);
  // A missing file yields no settings rather than an error.
  EXPECT_FALSE(ReadPlotSettingsFile(path.string()).has_value());
  PlotSettings s;
  s.Overlay = true;
  s.Mode = pmFBOverlay;
  s.Title = "F,B Overlay";
  WritePlotSettingsFile(path.string(), s);
  EXPECT_EQ(std::filesystem::file_size(path), 288u);
  auto back = ReadPlotSettingsFile(path.string());
  ASSERT_TRUE(back.has_value());
  // Overlay comes back false even though it was set when written.
  EXPECT_FALSE(back->Overlay);
  EXPECT_EQ(back->Mode, pmFBOverlay);
  EXPECT_EQ(back->Title, "F,B Overlay");
  // A file cut to 100 bytes throws.
  std::filesystem::resize_file(path, 100);
  EXPECT_THROW(ReadPlotSettingsFile(path.string()), InOutError);
}

TEST(PlotSettings, WindowRulesFollowDataGroupPolarityAndAutoscale) {
  // Each row pairs a settings combination with the window state expected from it. That state is
  // the mode shown and whether the group field, lifetime, axis fields, errors and overlay controls
  // are enabled.
  struct Case {
    int group, mode, polarity;
    bool autoXY, autoY;
    int shownMode;
    bool groupField, lifetimeEnabled, xFields, yFields, errors, overlay;
  } cases[] = {
      {dgFBGroup, pmRaw, poPlus, true, false, pmFBAsym, false, false, false, false, true, true},
      {dgAllGroups, pmFBOverlay, poPlus, false, false, pmAsym, false, false, true, true, true,
       true},
      {dgSelectedGroup, pmLog, poMinus, false, true, pmLog, true, false, true, false, false, true},
      {dgSelectedGroup, pmAsym, poMinus, false, false, pmAsym, true, true, true, true, true, true},
      {dgFBGroup, pmFBOverlay, poMinus, true, true, pmFBOverlay, false, true, false, false, true,
       false},
      {dgFBGroup, pmFBAsym, poMinus, true, false, pmFBAsym, false, false, false, false, true, true},
  };
  for (const Case& c : cases) {
    PlotSettings s;
    s.DataGroup = static_cast<std::uint8_t>(c.group);
    s.Mode = static_cast<std::uint8_t>(c.mode);
    s.Polarity = static_cast<std::uint8_t>(c.polarity);
    s.AutoscaleXY = c.autoXY;
    s.AutoscaleY = c.autoY;
    s.Lifetime = 88;
    const PlotParameterView v = ViewOfPlotSettings(s);
    SCOPED_TRACE(testing::Message() << "group " << c.group << " mode " << c.mode);
    EXPECT_EQ(v.mode, c.shownMode);
    EXPECT_EQ(v.singleGroupModes, c.group != dgFBGroup);
    EXPECT_EQ(v.groupFieldEnabled, c.groupField);
    EXPECT_EQ(v.lifetimeEnabled, c.lifetimeEnabled);
    // Plus polarity shows 2197.03 as the lifetime, and minus polarity shows the stored 88.
    EXPECT_FLOAT_EQ(v.lifetime, c.polarity == poPlus ? 2197.03f : 88.0f);
    EXPECT_EQ(v.xAxisFieldsEnabled, c.xFields);
    EXPECT_EQ(v.yAxisFieldsEnabled, c.yFields);
    EXPECT_EQ(v.errorsEnabled, c.errors);
    EXPECT_EQ(v.overlayEnabled, c.overlay);
  }
}

TEST(PlotSettings, SelectedGroupIsKeptWithinTheGroups) {
  PlotSettings s;
  s.SelectedGroup = 0;
  // Group 0 is raised to 1, and 9 is lowered to the 4 groups present.
  EXPECT_EQ(EffectiveSelectedGroup(s, 4), 1);
  s.SelectedGroup = 9;
  EXPECT_EQ(EffectiveSelectedGroup(s, 4), 4);
  s.SelectedGroup = 3;
  EXPECT_EQ(EffectiveSelectedGroup(s, 4), 3);
}

TEST(ValueError, DecimalsFollowTheError) {
  // The bracket holds the error in units of the last shown digit. For example, 0.050 with three
  // decimals gives (50), and 10.0 with one decimal gives (100).
  struct Case {
    double v, e;
    const char* compact;
    const char* plusMinus;
  } cases[] = {
      {4.2567, 0.05, "4.257(50)", "4.257+/-0.050"},
      {12.34, 2.5, "12.3(25)", "12.3+/-2.5"},
      {1234.4, 120, "1234(120)", "1234+/-120"},
      {0.5, 1.0, "0.5(10)", "0.5+/-1.0"},
      {-3.14159, 0.00096, "-3.14159(96)", "-3.14159+/-0.00096"},
      {2.5, 10, "2.5(100)", "2.5+/-10.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompactValueError(c.v, c.e), c.compact);
    EXPECT_EQ(PlusMinus(c.v, c.e), c.plusMinus);
  }
  EXPECT_EQ(PlusMinusSpaced(4.2567, 0.05), "4.257 +/- 0.050");
}

TEST(ValueError, ZeroOrInvalidErrorsTerminate) {
  // A zero, negative or NaN error falls back to five decimals, and a tiny error is capped at 30.
  EXPECT_EQ(ErrorDecimals(0), 5);
  EXPECT_EQ(ErrorDecimals(-1), 5);
  EXPECT_EQ(ErrorDecimals(std::nan("")), 5);
  EXPECT_EQ(PlusMinus(1.5, 0), "1.50000+/-0.00000");
  EXPECT_LE(ErrorDecimals(1e-300), 30);
}
