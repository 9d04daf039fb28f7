#pragma once
// The plot settings edited in "Plot Parameters" and kept between sessions in "pp.sav":
// one record of 288 bytes, little-endian, read and written field by field.
#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"

namespace pelta {

constexpr std::size_t kPlotSettingsSize = 288;
constexpr std::size_t kPlotTitleLength = 80;  // short string: length byte + 80 characters
constexpr float kPositiveMuonLifetimeNs = 2197.03f;
constexpr const char* kPlotSettingsFileName = "pp.sav";

enum PlotDataGroup : std::uint8_t { dgAllGroups = 0, dgFBGroup = 1, dgSelectedGroup = 2 };

// Plot modes 0..3 show single groups, 4..6 the forward/backward pair.
enum PlotMode : std::uint8_t {
  pmRaw = 0,
  pmLog = 1,
  pmAsym = 2,
  pmFreq = 3,
  pmFBAsym = 4,
  pmFBOverlay = 5,
  pmFBFreq = 6,
};

enum PlotPolarity : std::uint8_t { poPlus = 0, poMinus = 1 };
enum PlotXUnits : std::uint8_t { xuMicroseconds = 0, xuNanoseconds = 1, xuRawBin = 2 };
enum PlotPointStyle : std::uint8_t { psLine = 0, psDot = 1, psCross = 2, psDotLine = 3 };

struct PlotSettings {
  bool AutoscaleXY = true;
  bool AutoscaleY = false;
  bool Errors = true;
  bool Overlay = false;
  std::uint8_t DataGroup = dgFBGroup;
  std::uint8_t SelectedGroup = 1;
  std::uint8_t Mode = pmFBAsym;
  std::uint8_t Polarity = poPlus;
  float Lifetime = 2197;  // ns, decay correction of single groups
  float Xmin = 0, Xmax = 0, Xtick = 0;
  float Ymin = 0, Ymax = 0, Ytick = 0;
  std::uint8_t XUnits = xuMicroseconds;
  std::uint8_t PointStyle = psLine;
  std::string Title;  // at most 80 characters are stored
  std::string XTitle;
  std::string YTitle;
  std::int32_t NumPoints = 0;  // points of the drawn series

  bool operator==(const PlotSettings&) const = default;
};

// Field offsets of the record.
namespace pso {
constexpr std::size_t AutoscaleXY = 0, AutoscaleY = 1, Errors = 2, Overlay = 3, DataGroup = 4,
                      SelectedGroup = 5, Mode = 6, Polarity = 7, Lifetime = 8, Xmin = 12, Xmax = 16,
                      Xtick = 20, Ymin = 24, Ymax = 28, Ytick = 32, XUnits = 36, PointStyle = 37,
                      Title = 38, XTitle = 119, YTitle = 200, Padding = 281, NumPoints = 284;
}  // namespace pso
static_assert(pso::Title + 1 + kPlotTitleLength == pso::XTitle);
static_assert(pso::XTitle + 1 + kPlotTitleLength == pso::YTitle);
static_assert(pso::YTitle + 1 + kPlotTitleLength == pso::Padding);
static_assert(pso::NumPoints + 4 == kPlotSettingsSize, "PlotSettings must be 288 bytes");

Bytes PlotSettingsToBytes(const PlotSettings& s);
// Needs at least 288 bytes (InOutError otherwise). A stored string length above 80 is
// taken as 80, so a damaged record never reads into the next field.
PlotSettings PlotSettingsFromBytes(ByteView bytes);

// "pp.sav": the record read at start-up with the overlay flag cleared; nullopt when the
// file does not exist. A file that exists but cannot be read whole is an InOutError.
std::optional<PlotSettings> ReadPlotSettingsFile(const std::string& path);
// Written at close with the overlay flag cleared.
void WritePlotSettingsFile(const std::string& path, const PlotSettings& s);

bool IsForwardBackwardMode(int mode);

// What "Plot Parameters" shows for a record and which of its fields are enabled.
struct PlotParameterView {
  int mode = pmFBAsym;            // the mode after the data-group rule
  bool singleGroupModes = false;  // true: modes 0..3 offered, false: 4..6
  bool groupFieldEnabled = false;
  float lifetime = kPositiveMuonLifetimeNs;
  bool lifetimeEnabled = false;
  bool xAxisFieldsEnabled = false;
  bool yAxisFieldsEnabled = false;
  bool errorsEnabled = true;
  bool overlayEnabled = true;
};
PlotParameterView ViewOfPlotSettings(const PlotSettings& s);
// Applies the data-group and polarity rules to the record itself (mode, lifetime).
void NormalisePlotSettings(PlotSettings& s);

// The selected group within 1..ngroups (0 is taken as 1, larger values as ngroups).
int EffectiveSelectedGroup(const PlotSettings& s, int ngroups);

}  // namespace pelta
