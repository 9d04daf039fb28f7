/*
 * Reads a TRIUMF run file from a WordReader into a ReaderTarget. The 512-byte run header gives the
 * run number, histogram count, start and stop stamps, comment, title, temperature and field. Each
 * histogram then has a block of 32 header words, its 16-bit counts and 224 trailer words, and the
 * block stride is taken from the stored length. The file size is checked against the histogram
 * shape before any block is read. The resolution code, and from it the bin width, comes from the
 * last block.
 */
#include "readers/triumf.h"

#include <cmath>

#include "core/errors.h"
#include "core/format.h"
#include "core/text.h"

namespace pelta {

namespace {

constexpr std::size_t kRunNumber = 0;
constexpr std::size_t kNumHist = 2;
constexpr std::size_t kStart = 156;  // year, month, day, hour, minute, second
constexpr std::size_t kStop = 168;
constexpr std::size_t kComment = 368;
constexpr std::size_t kTitle = 448;
constexpr std::size_t kTemperature = 458;
constexpr std::size_t kField = 468;
constexpr std::size_t kHistLength = 514;  // word 2 of the first histogram block

// Offsets inside a histogram block (words 1..32 take 64 bytes).
constexpr std::size_t kBlockCode = 8;        // word 5
constexpr std::size_t kBlockT0 = 14;         // word 8
constexpr std::size_t kBlockGoodBegin = 16;  // word 9
constexpr std::size_t kBlockGoodEnd = 18;    // word 10
constexpr std::size_t kBlockName = 20;

// Reads six 16-bit words: year, month, day, hour, minute and second. The words 2007, 3, 9, 14, 5,
// 0 give "09-MAR-07 " and "14:05:00".
void SetStamp(ByteView file, std::size_t off, CharField<10>& date, CharField<8>& time) {
  int w[6];
  for (int i = 0; i < 6; ++i) w[i] = file.u16(off + 2 * static_cast<std::size_t>(i));
  SetText(date, TriumfDate(w[0], w[1], w[2]));
  SetText(time, Format("%2.2d:%2.2d:%2.2d", w[3], w[4], w[5]));
}

}  // namespace

double TriumfBinWidthPs(std::uint16_t code) {
  // Codes below 16 double 78.125 ps per step, so code 3 is 625 ps. Codes 16..31 double 48.828125
  // ps from code 16, and larger codes are taken as picoseconds directly.
  if (code < 16) return std::ldexp(78.125, code);
  if (code < 32) return std::ldexp(48.828125, code - 16);
  return code;
}

std::string TriumfDate(int year, int month, int day) {
  static const char* const months[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  const char* name = month >= 1 && month <= 12 ? months[month - 1] : "???";
  // Only the last two digits of the year are kept, so 2007 gives "07", and the result ends with a
  // space.
  return Format("%2.2d-%3s-%2.2d ", day, name, year % 100);
}

void ReadTriumf(WordReader& file, const ReaderOptions&, ReaderTarget& target) {
  ByteView v = file.view();
  // The file must reach at least through the length word of the first block.
  if (v.size() < kHistLength + 2)
    throw InOutError(Format("TRIUMF file too short: %zu bytes, the run header needs %zu", v.size(),
                            kHistLength + 2));
  infoblock& info = target.header;
  info.nrun16 = v.u16(kRunNumber);
  info.nrun = info.nrun16;
  const long numhis = v.u16(kNumHist);
  SetStamp(v, kStart, info.start_date, info.start_time);
  SetStamp(v, kStop, info.stop_date, info.stop_time);
  SetStoredChars(info.comment, v, kComment, 62);
  SetStoredChars(info.title, v, kTitle, 11);
  SetStoredChars(info.temperature, v, kTemperature, 9);
  SetStoredChars(info.field, v, kField, 8);
  SetText(info.area, "TRIUMF", '\0');
  info.framestotal = 1;
  info.rgmode = false;

  const std::size_t stored = v.u16(kHistLength);
  info.lenhis0 = static_cast<std::uint16_t>(stored);
  std::size_t lenhis = stored;
  if (lenhis > static_cast<std::size_t>(kMaxBin)) {  // counts beyond MAXDAT are read, not kept
    target.warnings.push_back(
        Format("Pelta MAXDAT exceeded; truncating %zu bin histograms to %d bins", lenhis, 65535));
    lenhis = 65535;
  }
  info.lenhis = static_cast<std::uint32_t>(lenhis);
  CheckRunShape(numhis, kMaxHist, static_cast<long>(lenhis), "TRIUMF file");
  info.numhis = static_cast<std::uint16_t>(numhis);

  // The stride uses the stored length, not the truncated one, so blocks are found where the file
  // puts them.
  const std::size_t blockBytes = 2 * (kTriumfBlockHeaderWords + stored + kTriumfBlockTrailerWords);
  // The last block needs no trailer. With 2 histograms of 100 bins this is 512 + 712 + 264 = 1488
  // bytes.
  const std::size_t needed = kTriumfHeaderSize + blockBytes * static_cast<std::size_t>(numhis - 1) +
                             2 * (kTriumfBlockHeaderWords + stored);
  if (v.size() < needed)
    throw InOutError(
        Format("TRIUMF file too short: %ld histograms of %zu bins need %zu bytes, the file has %zu",
               numhis, stored, needed, v.size()));
  std::uint16_t code = 0;
  HistogramNames& names = target.histNames.emplace();
  for (long h = 1; h <= numhis; ++h) {
    const std::size_t block = kTriumfHeaderSize + blockBytes * static_cast<std::size_t>(h - 1);
    code = v.u16(block + kBlockCode);
    info.t0bin[h] = v.u16(block + kBlockT0);
    info.tgood_beg[h] = v.u16(block + kBlockGoodBegin);
    info.tgood_end[h] = v.u16(block + kBlockGoodEnd);
    const std::string name = v.chars(block + kBlockName, 10);
    // The name is cut at its first NUL, and trailing blanks are removed.
    names[h] = TrimRight(name.substr(0, name.find('\0')));
    // Seeking to each block's counts skips the bins left unread in the previous block when the
    // length was truncated.
    file.seek(block + 2 * kTriumfBlockHeaderWords);
    // Counts fill row h from index 1, so bin b lands at index b.
    file.ReadCounts16(target.scratch.histos.row(h).subspan(1, lenhis));
  }
  target.histNamesAreGroupNames = true;
  info.kdtres = code;  // the last block decides
  target.BinWidthPs = TriumfBinWidthPs(code);
  info.res_pscnds = RoundedBinWidth(*target.BinWidthPs, "TRIUMF file");
}

}  // namespace pelta
