/*
 * Converts the plot settings record to and from its fixed 288-byte layout at the offsets in `pso`,
 * and reads and writes it as a file. It also derives what "Plot Parameters" shows for a record.
 * `ViewOfPlotSettings` applies the data-group rule to the mode and the polarity rule to the
 * lifetime, and sets which fields are enabled. `NormalisePlotSettings` writes that mode and
 * lifetime back into the record.
 */
#include "plot/plot_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/errors.h"
#include "core/format.h"

namespace pelta {

Bytes PlotSettingsToBytes(const PlotSettings& s) {
  // Each field goes to its own offset from `pso`, so the order of these calls does not shape the
  // layout; nothing is written at `pso::Padding`.
  ByteWriter w(kPlotSettingsSize);
  w.u8(pso::AutoscaleXY, s.AutoscaleXY);
  w.u8(pso::AutoscaleY, s.AutoscaleY);
  w.u8(pso::Errors, s.Errors);
  w.u8(pso::Overlay, s.Overlay);
  w.u8(pso::DataGroup, s.DataGroup);
  w.u8(pso::SelectedGroup, s.SelectedGroup);
  w.u8(pso::Mode, s.Mode);
  w.u8(pso::Polarity, s.Polarity);
  w.f32(pso::Lifetime, s.Lifetime);
  w.f32(pso::Xmin, s.Xmin);
  w.f32(pso::Xmax, s.Xmax);
  w.f32(pso::Xtick, s.Xtick);
  w.f32(pso::Ymin, s.Ymin);
  w.f32(pso::Ymax, s.Ymax);
  w.f32(pso::Ytick, s.Ytick);
  w.u8(pso::XUnits, s.XUnits);
  w.u8(pso::PointStyle, s.PointStyle);
  w.shortString(pso::Title, s.Title, kPlotTitleLength);
  w.shortString(pso::XTitle, s.XTitle, kPlotTitleLength);
  w.shortString(pso::YTitle, s.YTitle, kPlotTitleLength);
  w.i32(pso::NumPoints, s.NumPoints);
  return w.bytes();
}

PlotSettings PlotSettingsFromBytes(ByteView b) {
  b.require(0, kPlotSettingsSize);
  PlotSettings s;
  // Any nonzero byte reads as true.
  s.AutoscaleXY = b.u8(pso::AutoscaleXY) != 0;
  s.AutoscaleY = b.u8(pso::AutoscaleY) != 0;
  s.Errors = b.u8(pso::Errors) != 0;
  s.Overlay = b.u8(pso::Overlay) != 0;
  s.DataGroup = b.u8(pso::DataGroup);
  s.SelectedGroup = b.u8(pso::SelectedGroup);
  s.Mode = b.u8(pso::Mode);
  s.Polarity = b.u8(pso::Polarity);
  s.Lifetime = b.f32(pso::Lifetime);
  s.Xmin = b.f32(pso::Xmin);
  s.Xmax = b.f32(pso::Xmax);
  s.Xtick = b.f32(pso::Xtick);
  s.Ymin = b.f32(pso::Ymin);
  s.Ymax = b.f32(pso::Ymax);
  s.Ytick = b.f32(pso::Ytick);
  s.XUnits = b.u8(pso::XUnits);
  s.PointStyle = b.u8(pso::PointStyle);
  s.Title = b.shortString(pso::Title, kPlotTitleLength);
  s.XTitle = b.shortString(pso::XTitle, kPlotTitleLength);
  s.YTitle = b.shortString(pso::YTitle, kPlotTitleLength);
  s.NumPoints = b.i32(pso::NumPoints);
  return s;
}

std::optional<PlotSettings> ReadPlotSettingsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A longer file is accepted; only its first 288 bytes are decoded.
  if (bytes.size() < kPlotSettingsSize)
    throw InOutError(Format("File %s holds %zu bytes, plot settings need %zu", path.c_str(),
                            bytes.size(), kPlotSettingsSize));
  PlotSettings s = PlotSettingsFromBytes(bytes);
  s.Overlay = false;
  return s;
}

void WritePlotSettingsFile(const std::string& path, const PlotSettings& settings) {
  PlotSettings s = settings;
  s.Overlay = false;
  const Bytes bytes = PlotSettingsToBytes(s);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing before the check lets a failed final flush show in the stream state; a failed open
  // also falls through to this same check.
  out.close();
  if (!out) throw InOutError("Unable to write plot settings to " + path);
}

bool IsForwardBackwardMode(int mode) { return mode >= pmFBAsym; }

PlotParameterView ViewOfPlotSettings(const PlotSettings& s) {
  PlotParameterView v;
  v.singleGroupModes = s.DataGroup != dgFBGroup;
  v.mode = s.Mode;
  if (v.singleGroupModes && v.mode >= pmFBAsym) v.mode = pmAsym;
  if (!v.singleGroupModes && v.mode < pmFBAsym) v.mode = pmFBAsym;
  // Only reachable for the forward/backward data group, since a single-group mode above 6 was
  // already set to `pmAsym` above; a stored 9 becomes `pmFBAsym`.
  if (v.mode > pmFBFreq) v.mode = v.singleGroupModes ? pmAsym : pmFBAsym;
  v.groupFieldEnabled = s.DataGroup == dgSelectedGroup;
  // Only negative polarity keeps the stored lifetime, and it is editable only in `pmAsym` or
  // `pmFBOverlay`; positive polarity always shows the fixed positive-muon value.
  if (s.Polarity == poMinus) {
    v.lifetime = s.Lifetime;
    v.lifetimeEnabled = v.mode == pmAsym || v.mode == pmFBOverlay;
  } else {
    v.lifetime = kPositiveMuonLifetimeNs;
    v.lifetimeEnabled = false;
  }
  v.xAxisFieldsEnabled = !s.AutoscaleXY;
  v.yAxisFieldsEnabled = !s.AutoscaleXY && !s.AutoscaleY;
  v.errorsEnabled = v.mode != pmLog;
  v.overlayEnabled = v.mode != pmFBOverlay;
  return v;
}

void NormalisePlotSettings(PlotSettings& s) {
  const PlotParameterView v = ViewOfPlotSettings(s);
  s.Mode = static_cast<std::uint8_t>(v.mode);
  s.Lifetime = v.lifetime;
}

int EffectiveSelectedGroup(const PlotSettings& s, int ngroups) {
  // The upper bound is at least 1, so with no groups the result is 1 and `clamp` never gets an
  // upper bound below its lower one; `SelectedGroup` 9 with 4 groups gives 4.
  return std::clamp<int>(s.SelectedGroup, 1, std::max(ngroups, 1));
}

}  // namespace pelta
