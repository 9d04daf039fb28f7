#include "readers/record_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "core/format.h"
#include "readers/triumf.h"
#include "readers/word_reader.h"

namespace pelta {

namespace {

constexpr std::size_t kVmsDataStart = 1028;  // the 1,026-byte header record and its length word
constexpr std::size_t kVmsRecordWords = 4;   // each data record opens with two words
const char* const kVmsError = "Unable to decode VMS block structure of PSI file";

// ---- VMS variable-length records -------------------------------------------------------
// Follows the record chain from `start` until `needed` payload bytes are gathered. Each
// record opens with two words, the first its payload length in bytes; a count may be split
// between two records. Only as much of the chain is followed as the data need.
Bytes UnchainVmsRecords(ByteView file, std::size_t start, std::size_t needed) {
  Bytes payload;
  payload.reserve(needed);
  std::size_t pos = start;
  while (payload.size() < needed) {
    if (pos + kVmsRecordWords > file.size())
      throw InOutError(
          Format("Unexpected end of file: VMS record expected at offset %zu, file has %zu bytes",
                 pos, file.size()));
    const std::size_t length = file.u16(pos);
    pos += kVmsRecordWords;
    if (length == 0 || length % 2 != 0 || length > file.size() - pos) throw FormatError(kVmsError);
    const std::size_t take = std::min(length, needed - payload.size());
    payload.insert(payload.end(), file.data() + pos, file.data() + pos + take);
    pos += length;
  }
  return payload;
}

// ---- "1N": PSI-style header, 32-bit counts ------------------------------------------------
void ReadPsiRecordData(WordReader& file, bool vms, ReaderTarget& target) {
  infoblock& info = target.header;
  CheckRunShape(info.numhis, kMaxHist, info.lenhis, "PSI record-layout file");
  if (vms || info.res_pscnds != 0) {
    target.BinWidthPs = info.res_pscnds;
  } else {  // a file without record words may give only the resolution code
    target.BinWidthPs = std::ldexp(78.125, info.kdtres & 31);
    info.res_pscnds = RoundedBinWidth(*target.BinWidthPs, "PSI record-layout file");
  }
  info.framestotal = std::uint32_t{info.nframes} * info.nreads;

  // A red/green run holds the red histograms, the green ones, then the totals.
  std::vector<CountBank*> banks;
  if (info.rgmode) banks = {&target.scratch.Rhistos, &target.scratch.Ghistos};
  banks.push_back(&target.scratch.histos);
  const std::size_t lenhis = info.lenhis;
  const std::size_t needed = banks.size() * info.numhis * lenhis * 4;

  WordReader data =
      vms ? WordReader(UnchainVmsRecords(file.view(), kVmsDataStart, needed)) : std::move(file);
  if (!vms) {
    data.seek(kRecordHeaderSize);
    if (data.remaining() < needed)
      throw InOutError(Format(
          "PSI record-layout file too short: its histograms need %zu bytes after the header, "
          "the file has %zu",
          needed, data.remaining()));
  }
  for (CountBank* bank : banks)
    for (long h = 1; h <= info.numhis; ++h) data.ReadCounts(bank->row(h).subspan(1, lenhis), h);
}

// ---- KEK ------------------------------------------------------------------------------------
// KEK files are 2,042-byte blocks: a word with the payload length (2,040) and 2,040 payload
// bytes. The payloads joined form one record:
//   0      u16  number of histograms (16; byte 2 of the file, which identifies the layout)
//   2      u16  bins per histogram (2,000)
//   4      16 x 2,000 VAX F-floats, histogram by histogram
//   after the counts (offset A = 128,004):
//   A+0    u32  run number            A+4    u32  good frames
//   A+8    10 characters start date   A+18   8 characters start time
//   A+26   10 characters stop date    A+36   8 characters stop time
//   A+44   11 characters title        A+55   62 characters comment
constexpr std::size_t kKekPayload = kKekBlockSize - 2;
constexpr std::size_t kKekCounts = 4;
constexpr std::size_t kKekTrailer = kKekCounts + 4 * kKekHistograms * kKekBins;
constexpr std::size_t kKekRecordSize = kKekTrailer + 117;

Bytes JoinKekBlocks(ByteView file) {
  const std::size_t blocks = (kKekRecordSize + kKekPayload - 1) / kKekPayload;
  if (file.size() < blocks * kKekBlockSize)
    throw InOutError(Format("KEK file too short: %zu bytes, %zu blocks of %zu bytes expected",
                            file.size(), blocks, kKekBlockSize));
  Bytes record;
  record.reserve(blocks * kKekPayload);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t pos = b * kKekBlockSize;
    if (file.u16(pos) != kKekPayload)
      throw FormatError(Format("Unable to decode KEK block structure: block %zu holds %u bytes",
                               b + 1, unsigned{file.u16(pos)}));
    record.insert(record.end(), file.data() + pos + 2, file.data() + pos + kKekBlockSize);
  }
  return record;
}

void ReadKek(ByteView file, const ReaderOptions& options, ReaderTarget& target) {
  const Bytes joined = JoinKekBlocks(file);
  const ByteView record(joined);
  if (record.u16(0) != kKekHistograms || record.u16(2) != kKekBins)
    throw FormatError(Format("KEK file with %u histograms of %u bins; 16 of 2000 expected",
                             unsigned{record.u16(0)}, unsigned{record.u16(2)}));
  infoblock& info = target.header;
  info.numhis = kKekHistograms;
  info.lenhis = kKekBins;
  info.rgmode = false;
  SetText(info.area, "KEK", '\0');
  const std::size_t a = kKekTrailer;
  info.nrun = record.u32(a);
  info.framestotal = record.u32(a + 4);
  SetStoredChars(info.start_date, record, a + 8, 10);
  SetStoredChars(info.start_time, record, a + 18, 8);
  SetStoredChars(info.stop_date, record, a + 26, 10);
  SetStoredChars(info.stop_time, record, a + 36, 8);
  SetStoredChars(info.title, record, a + 44, 11);
  SetStoredChars(info.comment, record, a + 55, 62);
  target.BinWidthPs = options.kekPionPort ? 20000.0 : 16000.0;
  info.res_pscnds = static_cast<std::uint32_t>(*target.BinWidthPs);
  for (long h = 1; h <= kKekHistograms; ++h) {
    // The good range starts at the grouping's time zero plus the first-good offset and runs
    // to the end of the histogram (the nominal 2,048 bins are cut to the 2,000 stored).
    info.t0bin[h] = options.groupingT0[h];
    const long first = static_cast<long>(options.groupingT0[h]) + options.goodOffset;
    info.tgood_beg[h] = static_cast<std::uint32_t>(std::max(0L, first));
    info.tgood_end[h] = std::min<std::uint32_t>(2048, info.lenhis);
    auto row = target.scratch.histos.row(h);
    const std::uint8_t* p =
        joined.data() + kKekCounts + 4 * kKekBins * static_cast<std::size_t>(h - 1);
    for (long b = 1; b <= kKekBins; ++b, p += 4) {
      const double value = std::nearbyint(VaxFloatToDouble(p));
      if (value >= 2147483648.0 || value < -2147483648.0)
        ThrowCountOverflow(static_cast<std::uint64_t>(std::fabs(value)), h, b);
      row[static_cast<std::size_t>(b)] = static_cast<std::int32_t>(value);
    }
  }
}

// ---- header -------------------------------------------------------------------------------
// The header lands at infoblock offset 0; without record words the leading word (x0) is
// not taken over. Only the bytes the file has are copied (a TRIUMF file may be shorter).
void TakeHeader(ByteView file, bool vms, ReaderTarget& target) {
  infoblock& info = target.header;
  Bytes image = InfoblockToBytes(info);
  const std::size_t offset = vms ? 2 : 0;
  const std::size_t n = std::min(kRecordHeaderSize, file.size() - offset);
  const std::size_t skip = vms ? 0 : 2;
  if (n > skip)
    std::copy_n(file.data() + offset + skip, n - skip,
                image.begin() + static_cast<std::ptrdiff_t>(skip));
  info = InfoblockFromBytes(image);
  info.lenhis = info.lenhis0;
  for (long h = 1; h <= 32; ++h) {
    info.t0bin[h] = info.t0bin0[h];
    info.tgood_beg[h] = info.tgood_beg0[h];
    info.tgood_end[h] = info.tgood_end0[h];
  }
}

}  // namespace

double VaxFloatToDouble(const std::uint8_t* p) {
  // Stored as two little-endian words; the first holds sign, exponent and the high fraction.
  const std::uint32_t bits = (static_cast<std::uint32_t>(p[1]) << 24) |
                             (static_cast<std::uint32_t>(p[0]) << 16) |
                             (static_cast<std::uint32_t>(p[3]) << 8) | p[2];
  const int exponent = static_cast<int>((bits >> 23) & 0xFF);
  if (exponent == 0) {
    if (bits & 0x80000000u) throw FormatError("VAX reserved operand in KEK file");
    return 0.0;
  }
  const double mantissa = 1.0 + static_cast<double>(bits & 0x7FFFFF) / 8388608.0;
  const double value = std::ldexp(mantissa, exponent - 129);
  return (bits & 0x80000000u) ? -value : value;
}

void DoubleToVaxFloat(double v, std::uint8_t* p) {
  std::uint32_t bits = 0;
  if (v != 0.0) {
    int e = 0;
    const double m = std::frexp(std::fabs(v), &e);  // |v| = m 2^e, m in [0.5, 1)
    const int exponent = e + 128;
    if (exponent <= 0 || exponent > 255)
      throw OverflowError("Value outside the VAX F-floating range");
    const auto fraction =
        static_cast<std::uint32_t>(std::nearbyint((2.0 * m - 1.0) * 8388608.0)) & 0x7FFFFF;
    bits = (v < 0 ? 0x80000000u : 0u) | (static_cast<std::uint32_t>(exponent) << 23) | fraction;
  }
  p[0] = static_cast<std::uint8_t>(bits >> 16);
  p[1] = static_cast<std::uint8_t>(bits >> 24);
  p[2] = static_cast<std::uint8_t>(bits);
  p[3] = static_cast<std::uint8_t>(bits >> 8);
}

void ReadRecordLayout(const std::string& path, const ReaderOptions& options, ReaderTarget& target) {
  WordReader file = WordReader::FromFile(path);
  ByteView v = file.view();
  // A ".tri" file is TRIUMF whatever its first words hold: its run number may be 1026 and
  // its histogram count 16, which would otherwise pass for record words or a KEK file.
  const bool triumfByName = options.fileExt == "tri";
  if (v.size() < 4) throw InOutError(Format("Run file too short: %zu bytes", v.size()));
  const bool vms = !triumfByName && v.u16(0) == kVmsHeaderRecordLength;
  if (!vms && !triumfByName && v.u8(2) == kKekHistograms) return ReadKek(v, options, target);

  const std::string id = v.chars(vms ? 4 : 2, 2);
  const bool psiLayout = id == "1N" || id == "RB" || id == "RC" || id == "RD";
  if (psiLayout && v.size() < kRecordHeaderSize + (vms ? 2 : 0))
    throw InOutError(Format("Run file too short: %zu bytes, the header alone has %zu", v.size(),
                            kRecordHeaderSize + (vms ? 2 : 0)));
  if (id == "1N") {
    TakeHeader(v, vms, target);
    return ReadPsiRecordData(file, vms, target);
  }
  if (psiLayout)
    throw FormatError("Record-layout files of type " + id + " cannot be read by this program");
  const bool triumf =
      !vms && (triumfByName || (options.runNumber > 0 && v.u16(0) == options.runNumber));
  if (!triumf)
    throw FormatError(Format(
        "Unknown run file format: identifier %02X %02X is no PSI layout, and the first word "
        "%u is not the run number %d of a TRIUMF file",
        unsigned{static_cast<std::uint8_t>(id[0])}, unsigned{static_cast<std::uint8_t>(id[1])},
        unsigned{v.u16(vms ? 2 : 0)}, options.runNumber));
  TakeHeader(v, false, target);
  ReadTriumf(file, options, target);
}

}  // namespace pelta
