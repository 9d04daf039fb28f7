#include "readers/mdu.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/errors.h"
#include "core/format.h"
#include "core/text.h"
#include "readers/word_reader.h"

namespace pelta {

namespace {

// Offsets shared by both layouts (the general file header of the PSI front ends).
constexpr std::size_t kStartDateTime = 2;
constexpr std::size_t kStopDateTime = 23;
constexpr std::size_t kRunNumber = 44;
constexpr std::size_t kTitle = 52;        // four 10-character fields: sample, temperature,
constexpr std::size_t kTemperature = 62;  // field, orientation
constexpr std::size_t kField = 72;
constexpr std::size_t kOrientation = 82;
constexpr std::size_t kSubTitle = 93;
constexpr std::size_t kHistoResolution = 176;
constexpr std::size_t kStoredLength = 184;
constexpr std::size_t kSlotCount = 188;
constexpr std::size_t kDetectorList = 192;
constexpr std::size_t kTemps = 391;
constexpr std::size_t kTempSpreads = 441;
constexpr std::size_t kTempTextSize = 50;
constexpr std::size_t kNumBytesHeader = 496;
constexpr std::size_t kNumBytesSettings = 500;
constexpr std::size_t kNumBytesTag = 504;
constexpr std::size_t kNumBytesStatistics = 508;
constexpr std::size_t kBinWidthCode = 548;  // TDC resolution code; pTA timespan in "M3"
constexpr std::size_t kFirstSlot = 564;     // descriptor of slot k at 504 + 60 k
constexpr std::size_t kSlotSize = 60;
constexpr std::size_t kSettingsBeforeTags = 52;
constexpr std::size_t kM3HeaderBytes = 512;
constexpr int kM3Tags = 16;

// Slot (tag) descriptor fields.
constexpr std::size_t kSlotFlag = 12;
constexpr std::size_t kSlotHistoMin = 40;
constexpr std::size_t kSlotHistoMax = 44;
constexpr std::size_t kSlotT0 = 48;
constexpr std::size_t kSlotGoodBegin = 52;
constexpr std::size_t kSlotGoodEnd = 56;

// "23-DEC-2008" NUL "00:20:54": characters 0-6 and 9-10 make the date with a two-digit
// year, characters 12-19 the time.
void SetDateTime(ByteView file, std::size_t off, CharField<10>& date, CharField<8>& time) {
  const std::string s = file.chars(off, 21);
  SetText(date, s.substr(0, 7) + s.substr(9, 2));
  SetText(time, s.substr(12, 8));
}

// Up to four blank-separated numbers in a NUL-terminated text field. Leading NULs and blanks
// are passed over: the field starts one byte before the text the front end wrote, and that
// byte is the terminator of the preceding field.
void ParseNumbers(ByteView file, std::size_t off, BoundedArray<double, 1, 4>& values) {
  std::string text = TrimLeft(file.chars(off, kTempTextSize), kBlanksAndNuls);
  text = text.substr(0, text.find('\0'));
  values.fill(0.0);
  const char* p = text.data();
  const char* const end = text.data() + text.size();
  for (long i = 1; i <= 4; ++i) {
    while (p < end && *p == ' ') ++p;
    double v = 0;
    const auto [next, error] =
        std::from_chars(p, end, v);  // "C" number format, whatever the locale
    if (error != std::errc()) break;
    values[i] = v;
    p = next;
  }
}

std::string SlotName(ByteView file, std::size_t slot) {
  std::string name = file.chars(slot, 12);
  return name.substr(0, name.find('\0'));
}

// The field, orientation and subtitle are taken as well: left unset, the header would show
// those of the run loaded before.
void ReadCommonHeader(ByteView file, ReaderTarget& target) {
  infoblock& info = target.header;
  SetDateTime(file, kStartDateTime, info.start_date, info.start_time);
  SetDateTime(file, kStopDateTime, info.stop_date, info.stop_time);
  info.nrun = static_cast<std::uint32_t>(file.i32(kRunNumber));
  SetStoredChars(info.title, file, kTitle, 10);
  SetStoredChars(info.temperature, file, kTemperature, 9);
  SetStoredChars(info.field, file, kField, 8);
  SetStoredChars(info.orientation, file, kOrientation, 10);
  std::string comment = file.chars(kSubTitle, 62);
  SetText(info.comment, comment.substr(0, comment.find('\0')));
  SetText(info.area, "PSI", '\0');
  info.framestotal = 1;
  info.rgmode = false;
  HeaderTemperatures& temps = target.headerTemps.emplace();
  ParseNumbers(file, kTemps, temps.HeaderTemps);
  ParseNumbers(file, kTempSpreads, temps.HeaderTempSpreads);
}

struct SlotPlan {
  std::size_t descriptor;  // offset of the slot's descriptor
  std::size_t data;        // offset of its first stored count
  long firstBin = 0;       // native bin (0-based) of the first stored count
  long stored = 0;         // stored counts at `data`
};

// Sets histogram h from a slot: name, time zero and good range. The stored values are in
// bins of `scale` native bins (see ReadM3Layout); the binning factor divides them.
void TakeSlot(ByteView file, std::size_t descriptor, long h, int factor, long scale,
              ReaderTarget& target) {
  infoblock& info = target.header;
  auto native = [&](std::size_t off, bool lastGood) {
    const long stored = file.i32(descriptor + off);
    const long bin = scale == 1 ? stored : lastGood ? stored * scale : (stored + 1) * scale - 1;
    return static_cast<std::uint32_t>(std::max(0L, bin) / factor);
  };
  info.t0bin[h] = native(kSlotT0, false);
  info.tgood_beg[h] = native(kSlotGoodBegin, false);
  info.tgood_end[h] = native(kSlotGoodEnd, true);
  target.histNames.value()[h] = SlotName(file, descriptor);
}

// Output bin i (1..lenhis) of histogram h is the sum of native bins (i-1) F .. i F - 1.
void ReadSlotCounts(WordReader& file, const SlotPlan& slot, int factor, long h,
                    ReaderTarget& target) {
  const std::size_t lenhis = target.header.lenhis;
  auto row = target.scratch.histos.row(h).subspan(1, lenhis);
  const std::size_t f = static_cast<std::size_t>(factor);
  if (slot.firstBin == 0) {  // the usual case: one plain pass over the stored counts
    const std::size_t n = std::min(lenhis, static_cast<std::size_t>(slot.stored) / f);
    file.seek(slot.data);
    file.ReadSummedCounts(row.subspan(0, n), factor, h);
    std::fill(row.begin() + static_cast<std::ptrdiff_t>(n), row.end(), 0);  // a shorter histogram
    return;
  }
  // Counts that start later than bin 0: place them at their native bins, then sum.
  const std::size_t nativeBins = lenhis * f;
  std::vector<std::uint64_t> native(nativeBins, 0);
  ByteView v = file.view();
  for (long j = 0; j < slot.stored; ++j) {
    const std::size_t bin = static_cast<std::size_t>(slot.firstBin + j);
    if (bin >= nativeBins) break;
    native[bin] = v.u32(slot.data + 4 * static_cast<std::size_t>(j));
  }
  for (std::size_t i = 0; i < lenhis; ++i) {
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < f; ++k) sum += native[i * f + k];
    if (sum >= 0x80000000u) ThrowCountOverflow(sum, h, static_cast<long>(i) + 1);
    row[i] = static_cast<std::int32_t>(sum);
  }
}

void SetTdcBinWidth(std::int32_t code, int factor, ReaderTarget& target) {
  const double nominal = code == 25    ? 24.4140625
                         : code == 100 ? 97.65625
                         : code == 200 ? 195.3125
                         : code == 800 ? 781.25
                                       : 0.0;
  if (nominal == 0.0) return;  // any other code leaves the bin width as it was
  target.BinWidthPs = factor * nominal;
  target.header.res_pscnds = RoundedBinWidth(*target.BinWidthPs, "MDU file");
}

// The TDC layout: fixed 2,812-byte header, N slots of (60-byte block + L counts).
void ReadTdcLayout(WordReader& file, ReaderTarget& target) {
  ByteView v = file.view();
  ReadCommonHeader(v, target);
  const long stored = v.i32(kStoredLength);
  const long slots = v.i32(kSlotCount);
  if (stored < 0 || slots < 0 || stored > 64L * kMaxBin)
    throw FormatError(Format("MDU header gives %ld slots of %ld bins", slots, stored));
  const int factor = MduBinningFactor(stored);
  infoblock& info = target.header;
  info.lenhis = static_cast<std::uint32_t>(stored / factor);

  std::vector<SlotPlan> plan;
  const std::size_t slotBytes = kSlotSize + 4 * static_cast<std::size_t>(stored);
  for (long k = 1; k <= slots; ++k) {
    const std::size_t descriptor = kFirstSlot + kSlotSize * static_cast<std::size_t>(k - 1);
    if (descriptor + kSlotSize > kMduHeaderSize)
      throw RangeError(Format("MDU file: slot %ld lies beyond the header", k));
    if (static_cast<char>(v.u8(descriptor + kSlotFlag)) != 'P') continue;
    if (static_cast<long>(plan.size()) == kMaxHist)
      throw RangeError(Format("MDU file: more than %d slots in use", kMaxHist));
    const std::size_t data =
        kMduHeaderSize + slotBytes * static_cast<std::size_t>(k - 1) + kSlotSize;
    plan.push_back({descriptor, data, 0, stored});
  }
  info.numhis = static_cast<std::uint16_t>(plan.size());
  CheckRunShape(info.numhis, kMaxHist, info.lenhis, "MDU file");
  const std::size_t needed = plan.back().data + 4 * static_cast<std::size_t>(info.lenhis) * factor;
  if (file.size() < needed)
    throw InOutError(Format("MDU file too short: its histograms need %zu bytes, the file has %zu",
                            needed, file.size()));
  target.histNames.emplace();
  for (std::size_t i = 0; i < plan.size(); ++i)
    TakeSlot(v, plan[i].descriptor, static_cast<long>(i) + 1, factor, 1, target);
  SetTdcBinWidth(v.i32(kBinWidthCode), factor, target);
  for (std::size_t i = 0; i < plan.size(); ++i)
    ReadSlotCounts(file, plan[i], factor, static_cast<long>(i) + 1, target);
}

// Detector numbers (0-based tags) chosen for conversion; all tags when the list names none.
std::vector<bool> SelectedTags(ByteView file) {
  std::string list = file.chars(kDetectorList, 200);
  list = list.substr(0, list.find('\0'));
  std::vector<bool> selected(kM3Tags, false);
  bool any = false;
  const char* p = list.c_str();
  for (;;) {
    char* end = nullptr;
    const long n = std::strtol(p, &end, 10);
    if (end == p) break;
    if (n >= 0 && n < kM3Tags) selected[static_cast<std::size_t>(n)] = any = true;
    p = end;
  }
  return any ? selected : std::vector<bool>(kM3Tags, true);
}

// The pTA layout "M3". Its header states the section sizes: a 512-byte header, 1,012 bytes
// of settings (52 bytes, then 16 tag records of 60 bytes) and the statistics. The data
// follow them as one tag record per tag, each followed by Histomaxb - Histominb + 1 counts
// (tag offsets 44 and 40) when the tag is a positron tag ('P') holding more than one bin.
// Stored count j is native bin Histominb + j (0-based, in slot Histominb + j + 1); bins
// below Histominb are empty. The native histogram has Histomaxb bins: the last stored bin
// is an overflow channel and is dropped. Only tags named in the detector list at 192 are
// taken (all, if the list names none).
//
// Bin width: the native bin is 2^(timespan - 8) x 78.125 ps, timespan being the pTA setting
// at 548 (11 gives 625 ps). Time zero and good bins in the tag records (t0b, tfb, tlb at
// 48, 52, 56) are counted in bins of the target PSI binary format, whose resolution code R
// is at 176 (bin 2^R x 78.125 ps); one target bin spans S = 2^(R + 8 - timespan) native
// bins. Target bin n covers native bins n S .. (n + 1) S - 1, and time zero and first good
// bin take its last native bin, (n + 1) S - 1, so that no bin before time zero counts as
// good; the last good bin is tlb x S. With R = 4 and timespan 11 (S = 2) the Forward tag's
// 129/134/8192 become 259/269/16384. A binning factor F, as for the TDC layout, divides
// them like the bins.
void ReadM3Layout(WordReader& file, ReaderTarget& target) {
  ByteView v = file.view();
  ReadCommonHeader(v, target);
  const std::size_t dataStart = static_cast<std::size_t>(v.i32(kNumBytesHeader)) +
                                static_cast<std::size_t>(v.i32(kNumBytesSettings)) +
                                static_cast<std::size_t>(v.i32(kNumBytesStatistics));
  const int timespan = v.i32(kBinWidthCode);
  const int targetCode = v.i32(kHistoResolution);
  if (timespan < 0 || timespan > 20 || targetCode < -8 || targetCode > 20)
    throw FormatError(Format("MDU M3 file: pTA timespan %d or resolution code %d not recognised",
                             timespan, targetCode));
  const int shift = targetCode + 8 - timespan;
  const long scale = shift > 0 ? (1L << shift) : 1;
  const std::vector<bool> selected = SelectedTags(v);

  std::vector<SlotPlan> plan;
  long nativeLength = -1;
  std::size_t pos = dataStart;
  for (int tag = 0; tag < kM3Tags; ++tag) {
    v.require(pos, kSlotSize);
    const std::size_t descriptor = pos;
    pos += kSlotSize;
    if (static_cast<char>(v.u8(descriptor + kSlotFlag)) != 'P') continue;
    const long minBin = v.i32(descriptor + kSlotHistoMin);
    const long maxBin = v.i32(descriptor + kSlotHistoMax);
    if (maxBin - minBin + 1 <= 1) continue;
    if (minBin < 0 || maxBin > 64L * kMaxBin)
      throw FormatError(Format("MDU M3 file: tag %d holds bins %ld..%ld", tag, minBin, maxBin));
    const long stored = maxBin - minBin + 1;
    v.require(pos, 4 * static_cast<std::size_t>(stored));
    if (selected[static_cast<std::size_t>(tag)]) {
      if (static_cast<long>(plan.size()) == kMaxHist)
        throw RangeError(Format("MDU file: more than %d slots in use", kMaxHist));
      if (nativeLength < 0) nativeLength = maxBin;  // the first histogram sets the length
      plan.push_back({descriptor, pos, minBin, stored});
    }
    pos += 4 * static_cast<std::size_t>(stored);
  }
  if (plan.empty()) throw FormatError("MDU M3 file holds no positron histogram");

  const int factor = MduBinningFactor(nativeLength);
  infoblock& info = target.header;
  info.lenhis = static_cast<std::uint32_t>(nativeLength / factor);
  info.numhis = static_cast<std::uint16_t>(plan.size());
  CheckRunShape(info.numhis, kMaxHist, info.lenhis, "MDU file");
  target.histNames.emplace();
  for (std::size_t i = 0; i < plan.size(); ++i)
    TakeSlot(v, plan[i].descriptor, static_cast<long>(i) + 1, factor, scale, target);
  target.BinWidthPs = factor * std::ldexp(78.125, timespan - 8);
  info.res_pscnds = RoundedBinWidth(*target.BinWidthPs, "MDU file");
  for (std::size_t i = 0; i < plan.size(); ++i)
    ReadSlotCounts(file, plan[i], factor, static_cast<long>(i) + 1, target);
}

}  // namespace

int MduBinningFactor(long storedLength) {
  if (storedLength < 131071) return 1;
  return static_cast<int>(storedLength / 131070) + 1;
}

bool IsMduM3(ByteView file) {
  if (file.size() < kM3HeaderBytes || file.chars(0, 2) != "M3") return false;
  return file.i32(kNumBytesHeader) == static_cast<std::int32_t>(kM3HeaderBytes) &&
         file.i32(kNumBytesTag) == static_cast<std::int32_t>(kSlotSize) &&
         file.i32(kNumBytesSettings) ==
             static_cast<std::int32_t>(kSettingsBeforeTags + kM3Tags * kSlotSize) &&
         file.i32(kNumBytesStatistics) >= 0 && file.i32(kNumBytesStatistics) <= (1 << 20);
}

// Which layout: bytes 0-1 "M3" select the pTA layout, which must state its section sizes
// (header 512, settings 1,012, tag records 60 bytes). Any other file is read with the fixed
// 2,812-byte TDC header, unless its header states section sizes that add up to another
// header length (the 16-tag TDC files): those are refused rather than misread.
void ReadMdu(const std::string& path, const ReaderOptions&, ReaderTarget& target) {
  WordReader file = WordReader::FromFile(path);
  const ByteView v = file.view();
  if (v.size() >= 2 && v.chars(0, 2) == "M3") {
    if (!IsMduM3(v))
      throw FormatError(
          "MDU file with format id M3 does not state the pTA section sizes 512/1012/60");
    return ReadM3Layout(file, target);
  }
  if (v.size() < kMduHeaderSize)
    throw InOutError(Format("MDU file too short: %zu bytes, the header alone has %zu", v.size(),
                            kMduHeaderSize));
  if (v.i32(kNumBytesHeader) == static_cast<std::int32_t>(kM3HeaderBytes) &&
      v.i32(kNumBytesTag) == static_cast<std::int32_t>(kSlotSize)) {
    const long stated = 512L + v.i32(kNumBytesSettings) + v.i32(kNumBytesStatistics);
    if (stated != static_cast<long>(kMduHeaderSize))
      throw FormatError(
          Format("MDU file with format id %s and a %ld-byte header cannot be read; "
                 "%zu bytes expected",
                 v.chars(0, 2).c_str(), stated, kMduHeaderSize));
  }
  ReadTdcLayout(file, target);
}

}  // namespace pelta
