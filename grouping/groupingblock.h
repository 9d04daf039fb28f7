#pragma once
// The grouping record: which histograms form which group, time zeros, good range,
// binning and correction switches. A grouping file ".mgp" is one such record, byte for
// byte (3048 bytes, little-endian); older, shorter layouts are converted on reading.
#include <cstdint>
#include <string>

#include "core/bounded_array.h"
#include "core/bytes.h"
#include "core/infoblock.h"

namespace pelta {

constexpr int kMaxGroups = 40;
constexpr std::size_t kGroupingblockSize = 3048;
constexpr std::size_t kGroupNameLength = 10;  // short string: length byte + 10 characters

// Binning types (`bintype`). A file may hold another byte; the record keeps it as it is
// and the grouping pass bins such data as fixed.
enum class BinType : std::uint8_t { Fixed = 0, Variable = 1, ConstantError = 2 };

// Dead-time modes (`dtmode`). Values outside the list are kept as read: they correct with
// the per-histogram dead times like "Manual", without the window showing a mode.
enum class DeadTimeMode : std::int32_t {
  Off = 0,
  Manual = 1,
  AutoEstimate = 2,
  AutoLoad = 3,
  ModelSimple = 5,
  ModelPolynomial = 6,
};

inline bool IsDeadTimeModel(DeadTimeMode m) {
  return m == DeadTimeMode::ModelSimple || m == DeadTimeMode::ModelPolynomial;
}

// Alpha estimation methods (`alphamethod`); any nonzero byte reads as General.
enum class AlphaMethod : std::uint8_t { Diamagnetic = 0, General = 1 };

using GroupMembers = BoundedArray<std::uint8_t, 1, kMaxHist>;

struct groupingblock {
  std::uint8_t ngroups = 2;
  std::uint8_t nhist = 32;
  std::uint8_t forward = 1;
  std::uint8_t backward = 2;
  BoundedArray<GroupMembers, 1, kMaxGroups> members{};  // members[g][k]: histogram number
  BoundedArray<std::uint8_t, 1, kMaxGroups> grpcount{};
  BoundedArray<std::string, 1, kMaxGroups> grpname{};  // at most 10 characters each
  BinType bintype = BinType::Fixed;
  BoundedArray<std::int32_t, 1, kMaxGroups> grpt0{};
  BoundedArray<std::int32_t, 1, kMaxHist> AccShift{};
  BoundedArray<float, 1, kMaxHist> manbg{};  // counts per microsecond
  std::int32_t firstgood = 0;
  std::int32_t lastgood = 0;
  std::int16_t goodoffset = 0;
  std::uint16_t bunch = 5;
  float bin0 = 0.08f;
  float bin10 = 0.25f;
  float Alpha = 1.0f;
  // One byte each in the file; a nonzero byte reads as true.
  AlphaMethod alphamethod = AlphaMethod::Diamagnetic;
  bool usefilevalues = true;
  bool samet0 = false;
  bool kekmuport = false;
  bool kekpiport = true;
  bool accshift = false;
  bool kickernoise = false;
  bool autobg = false;
  bool countcorrect = false;
  bool manualbg = false;
  bool regionbg = false;
  BoundedArray<std::int32_t, 1, kMaxGroups> bgfrom{};
  BoundedArray<std::int32_t, 1, kMaxGroups> bgto{};
  DeadTimeMode dtmode = DeadTimeMode::Off;
  double DT0 = 0;
  double C2 = 0;
  double C3 = 0;
  double C4 = 0;

  bool operator==(const groupingblock&) const = default;
};

// Field offsets of the current layout.
namespace gbo {
constexpr std::size_t members = 4, grpcount = 1604, grpname = 1644, bintype = 2084, grpt0 = 2088,
                      AccShift = 2248, manbg = 2408, firstgood = 2568, lastgood = 2572,
                      goodoffset = 2576, bunch = 2578, bin0 = 2580, bin10 = 2584, Alpha = 2588,
                      flags = 2592, bgfrom = 2604, bgto = 2764, dtmode = 2924, DT0 = 2928,
                      C2 = 2944, C3 = 2952, C4 = 2960, reservedTail = 2968;
constexpr std::size_t kFlagCount = 11;  // alphamethod .. regionbg
}  // namespace gbo
static_assert(gbo::grpname + 11 * kMaxGroups == gbo::bintype);
static_assert(gbo::bgfrom + 4 * kMaxGroups == gbo::bgto &&
              gbo::bgto + 4 * kMaxGroups == gbo::dtmode);
static_assert(gbo::reservedTail + 80 == kGroupingblockSize, "groupingblock must be 3048 bytes");

Bytes GroupingblockToBytes(const groupingblock& b);
// Reads the current layout (at least 3048 bytes). The block is validated: a stored
// ngroups of 0 becomes 1; a group count, member count or member number outside 1..40 is
// a RangeError.
groupingblock GroupingblockFromBytes(ByteView bytes);

// Older layouts, converted into `into` (fields the old layout lacks keep their values).
enum class GroupingLayout { Current, Hist40, Hist32, Unknown };
GroupingLayout LayoutForFileSize(std::size_t size);
void ConvertHist40Layout(ByteView bytes, groupingblock& into);
void ConvertHist32Layout(ByteView bytes, groupingblock& into);  // short files are zero-extended

// Checks the invariants every consumer relies on (see GroupingblockFromBytes).
void ValidateGroupingblock(groupingblock& b);

}  // namespace pelta
