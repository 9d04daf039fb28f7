/*
 * Encodes a RunFileData (header, counts, names, temperatures) into the byte image of one of
 * several run-file layouts: PSI binary, MDU "T5", MDU "M3", MACQ, the "1N" record layout (plain or
 * in VMS records), TRIUMF and KEK. Each Encode* builds the whole image in memory with a
 * ByteWriter: it writes header fields at fixed offsets, then appends per-histogram data at
 * w.size(). The helpers CountAt, AppendCounts32 and HistName take 1-based histogram and bin
 * numbers, and give zeros or a fallback name for entries the data lacks. The Write* wrappers pass
 * the finished image to WriteWholeFile, and no state is kept between calls.
 */
#include "readers/run_writers.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "core/format.h"
#include "readers/macq.h"
#include "readers/mdu.h"
#include "readers/psi_bin.h"
#include "readers/record_layout.h"
#include "readers/triumf.h"
#include "readers/word_reader.h"

namespace pelta {

namespace {

// Histogram count and length come from the header alone, not from the sizes of the count vectors,
// and CountAt fills any gap between the two with zeros.
std::size_t NumHist(const RunFileData& run) { return run.header.numhis; }
std::size_t LenHis(const RunFileData& run) { return run.header.lenhis; }

// Counts of histogram h (1-based), bin b (1-based); missing values are 0.
std::uint32_t CountAt(const std::vector<std::vector<std::uint32_t>>& counts, std::size_t h,
                      std::size_t b) {
  // A histogram or bin number of 0, or one past the stored data, yields 0, so a header longer than
  // the vectors pads with zeros; with 2 histograms of 3 bins, CountAt(counts, 2, 5) is 0.
  if (h < 1 || h > counts.size() || b < 1 || b > counts[h - 1].size()) return 0;
  return counts[h - 1][b - 1];
}

// Appends histogram h as `padTo` 32-bit values: its first n counts, then zeros.
void AppendCounts32(ByteWriter& w, const std::vector<std::vector<std::uint32_t>>& counts,
                    std::size_t h, std::size_t n, std::size_t padTo) {
  // With padTo of 0 nothing is appended, and the guard also keeps padTo - 1 from wrapping around.
  if (padTo == 0) return;
  const std::size_t pos = w.size();
  w.u32(pos + 4 * (padTo - 1), 0);  // sizes the buffer once
  // Only min(n, padTo) counts are copied, so a histogram is cut when n exceeds padTo. With n = 3
  // and padTo = 5, the result is three counts followed by two zero values, 20 bytes in all.
  for (std::size_t b = 1; b <= std::min(n, padTo); ++b)
    w.u32(pos + 4 * (b - 1), CountAt(counts, h, b));
}

// The stored name is used only if it exists and is not empty, so an empty histNames gives every
// histogram the fallback.
std::string HistName(const RunFileData& run, std::size_t h, const std::string& fallback) {
  return h <= run.histNames.size() && !run.histNames[h - 1].empty() ? run.histNames[h - 1]
                                                                    : fallback;
}

// Copies all field.size() characters, padding included, rather than trimming them.
std::string StoredText(const auto& field) { return std::string(field.data(), field.size()); }

// "09-MAR-07 " and "14:05:00" to the front-end form "09-MAR-2007" NUL "14:05:00" NUL.
void WriteMduDateTime(ByteWriter& w, std::size_t off, const CharField<10>& date,
                      const CharField<8>& time) {
  // The century is always written as "20", so any two-digit stored year becomes 20YY.
  const std::string d = StoredText(date);
  w.chars(off, d.substr(0, 7) + "20" + d.substr(7, 2), 11, '\0');
  w.u8(off + 11, 0);
  w.chars(off + 12, StoredText(time), 8, '\0');
  w.u8(off + 20, 0);
}

std::string NumberList(const std::array<double, 4>& values) {
  return Format("%.5f %.5f %.5f %.5f", values[0], values[1], values[2], values[3]);
}

// The general front-end header shared by both MDU layouts (bytes 0..511).
void WriteMduFrontHeader(ByteWriter& w, const RunFileData& run, const char* formatId) {
  const infoblock& info = run.header;
  // formatId is the two-character layout tag: EncodeMdu passes "T5" and EncodeMduM3 passes "M3".
  w.chars(0, formatId, 2);
  WriteMduDateTime(w, 2, info.start_date, info.start_time);
  WriteMduDateTime(w, 23, info.stop_date, info.stop_time);
  w.i32(44, static_cast<std::int32_t>(info.nrun));
  w.i32(48, 14);
  // The title is cut to 10 characters so that it ends where the temperature field at 62 begins.
  w.chars(52, StoredText(info.title).substr(0, 10), 10);
  w.chars(62, StoredText(info.temperature), 10);
  w.chars(72, StoredText(info.field), 10);
  w.chars(82, StoredText(info.orientation), 10);
  w.u8(92, 0);
  w.chars(93, Text(info.comment), 62);
  w.u8(155, 0);
  w.chars(156, "PSI", 20, '\0');
  // Temperatures and their spreads are stored as text here, not as floats as in the PSI binary
  // header, each NUL-padded to 49 bytes.
  w.chars(392, NumberList(run.temps), 49, '\0');
  w.chars(442, NumberList(run.tempSpreads), 49, '\0');
}

// Writes one slot record at off, and callers space these records 60 bytes apart. The name is cut
// to 11 characters and NUL-padded to 12, so it always ends in a NUL. The flag goes at +12, the
// minimum and maximum bin at +40 and +44, and t0, first good and last good bin at +48, +52 and
// +56.
void WriteSlot(ByteWriter& w, std::size_t off, const std::string& name, char flag,
               std::int32_t maxBin, std::uint32_t t0, std::uint32_t first, std::uint32_t last,
               std::int32_t minBin = 0) {
  w.chars(off, name.substr(0, 11), 12, '\0');
  w.u8(off + 12, static_cast<std::uint8_t>(flag));
  w.i32(off + 40, minBin);
  w.i32(off + 44, maxBin);
  w.u32(off + 48, t0);
  w.u32(off + 52, first);
  w.u32(off + 56, last);
}

}  // namespace

Bytes EncodePsiBin(const RunFileData& run, const PsiBinWriteOptions& options) {
  const infoblock& info = run.header;
  const std::size_t numhis = NumHist(run), lenhis = LenHis(run);
  // A recordLength below 1 is raised to 1 so that the division on the next line has a nonzero
  // divisor.
  const std::size_t lendaf = static_cast<std::size_t>(std::max(1, options.recordLength));
  // records is lenhis divided by lendaf, rounded up, and at least 1. With lenhis 10000 and lendaf
  // 4096 this gives 3 records, so each histogram takes 12288 values, the last 2288 of them zero. A
  // lenhis of 0 still gives one record.
  const std::size_t records = std::max<std::size_t>(1, (lenhis + lendaf - 1) / lendaf);
  ByteWriter w(kPsiBinHeaderSize);
  w.chars(0, "1N", 2);
  // A negative resolutionCode writes 0xFFFF here, and the float bin width at 1012 then carries the
  // real width instead.
  w.u16(2,
        options.resolutionCode >= 0 ? static_cast<std::uint16_t>(options.resolutionCode) : 0xFFFF);
  w.u16(6, static_cast<std::uint16_t>(info.nrun));
  w.u16(28, static_cast<std::uint16_t>(lenhis));
  // declaredHistograms lets the header claim a count other than numhis, while the data section
  // still holds numhis histograms.
  w.u16(30, options.declaredHistograms > 0 ? options.declaredHistograms
                                           : static_cast<std::uint16_t>(numhis));
  w.u16(128, static_cast<std::uint16_t>(numhis * records));
  w.u16(130, static_cast<std::uint16_t>(lendaf));
  w.u16(132, static_cast<std::uint16_t>(records));
  w.u16(134, 1);
  w.chars(138, StoredText(info.title).substr(0, 10), 10);
  w.chars(148, StoredText(info.temperature), 10);
  w.chars(158, StoredText(info.field), 10);
  w.chars(168, StoredText(info.orientation), 10);
  w.chars(218, StoredText(info.start_date), 9);
  w.chars(227, StoredText(info.stop_date), 9);
  w.chars(236, StoredText(info.start_time), 8);
  w.chars(244, StoredText(info.stop_time), 8);
  std::int64_t total = 0;
  // The per-histogram header tables hold at most kPsiBinMaxHist entries. Histograms beyond that
  // are still written as data, but get no sum, t0, good bins or name.
  for (std::size_t h = 1; h <= std::min<std::size_t>(numhis, kPsiBinMaxHist); ++h) {
    std::int64_t sum = 0;
    // The sum is taken in 64 bits and then stored truncated to 32 bits.
    for (std::size_t b = 1; b <= lenhis; ++b) sum += CountAt(run.counts, h, b);
    total += sum;
    w.u32(296 + 4 * (h - 1), static_cast<std::uint32_t>(sum));
    w.u16(458 + 2 * (h - 1), static_cast<std::uint16_t>(info.t0bin[static_cast<long>(h)]));
    w.u16(490 + 2 * (h - 1), static_cast<std::uint16_t>(info.tgood_beg[static_cast<long>(h)]));
    w.u16(522 + 2 * (h - 1), static_cast<std::uint16_t>(info.tgood_end[static_cast<long>(h)]));
    // Names are cut to 4 characters, and a histogram without a name leaves its field empty.
    w.chars(948 + 4 * (h - 1), HistName(run, h, ""), 4);
  }
  // The total covers only the histograms that have table entries.
  w.u32(424, static_cast<std::uint32_t>(total));
  for (std::size_t i = 0; i < 4; ++i) {
    w.f32(716 + 4 * i, static_cast<float>(run.temps[i]));
    w.f32(738 + 4 * i, static_cast<float>(run.tempSpreads[i]));
  }
  w.chars(860, Text(info.comment), 62);
  // Picoseconds divided by 1e6 give microseconds, so 625 ps is stored as 0.000625.
  w.f32(1012, options.resolutionCode >= 0 ? 0.0f : static_cast<float>(run.BinWidthPs / 1.0e6));
  // The data starts at the end of the header buffer, and each histogram is padded with zeros to a
  // whole number of records.
  for (std::size_t h = 1; h <= numhis; ++h)
    AppendCounts32(w, run.counts, h, lenhis, records * lendaf);
  return std::move(w.bytes());
}

Bytes EncodeMdu(const RunFileData& run, const MduWriteOptions& options) {
  const infoblock& info = run.header;
  const std::size_t numhis = NumHist(run), stored = LenHis(run);
  // Slots are the histograms plus the listed unused slots. With numhis 3 and unusedSlots {2} there
  // are 4 slots, and histOfSlot becomes [-, 1, 0, 2, 3].
  const std::size_t slots = numhis + options.unusedSlots.size();
  ByteWriter w(kMduHeaderSize);
  WriteMduFrontHeader(w, run, "T5");
  w.i32(176, 1);
  w.i32(184, static_cast<std::int32_t>(stored));
  w.i32(188, static_cast<std::int32_t>(slots));
  w.i32(496, 512);
  w.i32(500, 1972);
  w.i32(504, 60);
  w.i32(508, 328);
  w.i32(548, options.binWidthCode);
  // Index 0 is never a slot number, and a value of 0 marks a slot without a histogram.
  std::vector<std::size_t> histOfSlot(slots + 1, 0);  // 0: unused slot
  // Histograms 1, 2, ... are given in order to the slot numbers that are not listed as unused.
  for (std::size_t k = 1, h = 1; k <= slots; ++k)
    if (std::find(options.unusedSlots.begin(), options.unusedSlots.end(), static_cast<int>(k)) ==
        options.unusedSlots.end())
      histOfSlot[k] = h++;
  auto slotRecord = [&](std::size_t k, std::size_t off) {
    const std::size_t h = histOfSlot[k];
    // An unused slot gets the name "unused", flag 'N' and all bin fields 0.
    if (h == 0) return WriteSlot(w, off, "unused", 'N', 0, 0, 0, 0);
    const long hl = static_cast<long>(h);
    // maxBin is stored - 1, so the bins run from 0 to stored - 1, and a histogram without a name
    // is called "Det<h>".
    WriteSlot(w, off, HistName(run, h, Format("Det%zu", h)), 'P',
              static_cast<std::int32_t>(stored) - 1, info.t0bin[hl], info.tgood_beg[hl],
              info.tgood_end[hl]);
  };
  // The header table puts slot k at 504 + 60k, and the loop stops once a record's end (564 + 60k)
  // would pass kMduHeaderSize, so later slots appear only in the data section.
  for (std::size_t k = 1; k <= slots && 564 + 60 * k <= kMduHeaderSize; ++k)
    slotRecord(k, 504 + 60 * k);
  // In the data section each slot repeats its 60-byte record, since the last field ends at off +
  // 60, and is followed by `stored` 32-bit values.
  for (std::size_t k = 1; k <= slots; ++k) {
    const std::size_t off = w.size();
    slotRecord(k, off);
    const std::size_t h = histOfSlot[k];
    // For an unused slot the empty vector and n = 0 make AppendCounts32 write `stored` zeros.
    AppendCounts32(w, h == 0 ? std::vector<std::vector<std::uint32_t>>{} : run.counts,
                   h == 0 ? 1 : h, h == 0 ? 0 : stored, stored);
  }
  return std::move(w.bytes());
}

Bytes EncodeMduM3(const RunFileData& run, const MduM3WriteOptions& options) {
  constexpr int kTags = 16;
  const infoblock& info = run.header;
  const std::size_t numhis = NumHist(run), lenhis = LenHis(run);
  // Tags not supplied are filled from 2 upward, skipping tags already present, so 0 and 1 are
  // never filled in. With numhis 3 and positronTags {5}, the list becomes 5, 2, 3.
  std::vector<int> tags = options.positronTags;
  for (int t = 2; tags.size() < numhis && t < kTags; ++t)
    if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(t);
  // After sorting, histogram h belongs to the h-th smallest tag; {5, 2, 3} gives histogram 1 tag
  // 2, histogram 2 tag 3 and histogram 3 tag 5.
  std::sort(tags.begin(), tags.end());
  // With no tags given, filling 2..15 yields only 14 tags, so 15 or more histograms need explicit
  // tags. If more tags are given than histograms, only the first numhis after sorting are used.
  if (tags.size() < numhis) throw RangeError("An M3 file holds at most 16 tags");
  // With the defaults, shift is 4 + 8 - 11 = 1, so the length in the header is lenhis >> 1. A
  // shift of zero or less leaves lenhis unchanged.
  const int shift = options.targetResolution + 8 - options.timespan;

  // 1724 bytes: the 512-byte front header plus the 1012- and 200-byte areas whose sizes are
  // written at 500 and 508.
  ByteWriter w(512 + 1012 + 200);
  WriteMduFrontHeader(w, run, "M3");
  w.i32(176, options.targetResolution);
  w.i32(184, static_cast<std::int32_t>(shift > 0 ? lenhis >> shift : lenhis));
  w.i32(188, static_cast<std::int32_t>(numhis));
  std::string list;
  // The tags are written as a space-separated list, for example "2 3 5", NUL-padded to 200 bytes.
  for (std::size_t i = 0; i < numhis; ++i) list += (i ? " " : "") + std::to_string(tags[i]);
  w.chars(192, list, 200, '\0');
  w.i32(492, options.targetResolution);
  w.i32(496, 512);
  w.i32(500, 1012);
  w.i32(504, 60);
  w.i32(508, 200);
  w.i32(512, 3);
  w.i32(548, options.timespan);
  // A tag with no histogram gets a record named "Veto" with flag 'V' if it is tag 0, or an empty
  // name with flag 'N' otherwise. A tag with a histogram gets flag 'P', maxBin lenhis and minBin
  // firstStoredBin.
  auto tagRecord = [&](int tag, std::size_t off) {
    const auto it =
        std::find(tags.begin(), tags.begin() + static_cast<std::ptrdiff_t>(numhis), tag);
    if (it == tags.begin() + static_cast<std::ptrdiff_t>(numhis))
      return WriteSlot(w, off, tag == 0 ? "Veto" : "", tag == 0 ? 'V' : 'N', 0, 0, 0, 0);
    const long h = static_cast<long>(it - tags.begin()) + 1;
    WriteSlot(w, off, HistName(run, static_cast<std::size_t>(h), Format("Det%ld", h)), 'P',
              static_cast<std::int32_t>(lenhis), info.t0bin[h], info.tgood_beg[h],
              info.tgood_end[h], options.firstStoredBin);
    return;
  };
  // The header table holds all 16 tag records, at 564 to 1464, which ends at byte 1524, inside the
  // buffer.
  for (int t = 0; t < kTags; ++t) tagRecord(t, 564 + 60 * static_cast<std::size_t>(t));
  // The data section repeats every tag's record, but only tags that carry a histogram are followed
  // by counts.
  for (int t = 0; t < kTags; ++t) {
    const std::size_t off = w.size();
    tagRecord(t, off);
    const auto it = std::find(tags.begin(), tags.begin() + static_cast<std::ptrdiff_t>(numhis), t);
    if (it == tags.begin() + static_cast<std::ptrdiff_t>(numhis)) continue;
    const std::size_t h = static_cast<std::size_t>(it - tags.begin()) + 1;
    // Native bins firstStoredBin..lenhis (0-based); the last is the overflow channel.
    const std::size_t first = static_cast<std::size_t>(options.firstStoredBin);
    const std::size_t pos = w.size();
    for (std::size_t bin = first; bin < lenhis; ++bin)
      w.u32(pos + 4 * (bin - first), CountAt(run.counts, h, bin + 1));
    w.u32(pos + 4 * (lenhis - first), 7);
  }
  return std::move(w.bytes());
}

Bytes EncodeMacq(const RunFileData& run, std::int64_t timeStamp) {
  const infoblock& info = run.header;
  const std::size_t numhis = NumHist(run), lenhis = LenHis(run);
  ByteWriter w(kMacqHeaderSize);
  // The bin width is rounded to whole picoseconds, so 625.0 is stored as 625.
  w.u32(4, static_cast<std::uint32_t>(std::nearbyint(run.BinWidthPs)));
  w.u16(8, static_cast<std::uint16_t>(info.nrun));
  w.chars(10, StoredText(info.start_date), 9);
  w.chars(21, StoredText(info.stop_date), 9);
  w.chars(32, StoredText(info.start_time), 8);
  w.chars(40, StoredText(info.stop_time), 8);
  w.chars(48, StoredText(info.title), 11);
  w.chars(59, StoredText(info.temperature), 9);
  w.chars(68, StoredText(info.field), 8);
  w.chars(78, StoredText(info.orientation), 10);
  w.u16(90, static_cast<std::uint16_t>(numhis));
  w.u16(92, static_cast<std::uint16_t>(lenhis));
  // The run number appears twice: as 16 bits at offset 8 and as 32 bits here.
  w.u32(96, info.nrun);
  w.u16(158, info.nreads);
  w.u64(164, static_cast<std::uint64_t>(timeStamp));
  w.u16(172, info.nframes);
  w.u8(182, info.rgmode ? 1 : 0);
  // All 32 table entries are written whatever numhis is; each table is 64 bytes, at 318, 382 and
  // 446.
  for (long h = 1; h <= 32; ++h) {
    const std::size_t off = 2 * static_cast<std::size_t>(h - 1);
    w.u16(318 + off, static_cast<std::uint16_t>(info.t0bin[h]));
    w.u16(382 + off, static_cast<std::uint16_t>(info.tgood_beg[h]));
    w.u16(446 + off, static_cast<std::uint16_t>(info.tgood_end[h]));
  }
  // The red counts follow the header directly, and for a red/green run a block of green counts of
  // the same shape follows them.
  for (std::size_t h = 1; h <= numhis; ++h) AppendCounts32(w, run.counts, h, lenhis, lenhis);
  if (info.rgmode)
    for (std::size_t h = 1; h <= numhis; ++h) AppendCounts32(w, run.green, h, lenhis, lenhis);
  return std::move(w.bytes());
}

Bytes EncodeRecordLayout(const RunFileData& run, const RecordLayoutWriteOptions& options) {
  // The header is a copy, so the fields set below change only the written image, not run.header.
  infoblock info = run.header;
  const std::size_t numhis = NumHist(run), lenhis = LenHis(run);
  SetText(info.struct_, "1N");
  info.x0 = 0;
  info.lenhis0 = static_cast<std::uint16_t>(lenhis);
  info.res_pscnds = static_cast<std::uint32_t>(std::nearbyint(run.BinWidthPs));
  // The 16-bit "0" tables are filled from the main t0 and good-bin tables for all 32 entries.
  for (long h = 1; h <= 32; ++h) {
    info.t0bin0[h] = static_cast<std::uint16_t>(info.t0bin[h]);
    info.tgood_beg0[h] = static_cast<std::uint16_t>(info.tgood_beg[h]);
    info.tgood_end0[h] = static_cast<std::uint16_t>(info.tgood_end[h]);
  }
  // Only the first kRecordHeaderSize bytes of the serialised infoblock are written.
  const Bytes image = InfoblockToBytes(info);
  ByteWriter data;
  if (info.rgmode) {
    for (std::size_t h = 1; h <= numhis; ++h) AppendCounts32(data, run.counts, h, lenhis, lenhis);
    for (std::size_t h = 1; h <= numhis; ++h) AppendCounts32(data, run.green, h, lenhis, lenhis);
    // The third block holds red plus green per bin, summed in 32 bits, so red 3 and green 4 give
    // 7.
    std::vector<std::vector<std::uint32_t>> totals(numhis, std::vector<std::uint32_t>(lenhis));
    for (std::size_t h = 1; h <= numhis; ++h)
      for (std::size_t b = 1; b <= lenhis; ++b)
        totals[h - 1][b - 1] = CountAt(run.counts, h, b) + CountAt(run.green, h, b);
    for (std::size_t h = 1; h <= numhis; ++h) AppendCounts32(data, totals, h, lenhis, lenhis);
  } else {
    for (std::size_t h = 1; h <= numhis; ++h) AppendCounts32(data, run.counts, h, lenhis, lenhis);
  }
  ByteWriter w;
  if (!options.vmsRecords) {
    // Without VMS records the image is simply the header bytes followed by the data.
    w.append(image.data(), kRecordHeaderSize);
    w.append(data.bytes().data(), data.size());
    return std::move(w.bytes());
  }
  // recordBytes is rounded down to even and raised to at least 2: 1023 becomes 1022, and 1 becomes
  // 2.
  const std::size_t record = static_cast<std::size_t>(std::max(2, options.recordBytes & ~1));
  // The header record is preceded by a single 16-bit length word, and the header image is appended
  // at offset 2.
  w.u16(0, kVmsHeaderRecordLength);
  w.append(image.data(), kRecordHeaderSize);
  // Each data record is a 16-bit length, a 16-bit zero and up to `record` bytes. With 5000 data
  // bytes and 1022-byte records, that gives four full records and one of 912 bytes.
  for (std::size_t pos = 0; pos < data.size(); pos += record) {
    const std::size_t n = std::min(record, data.size() - pos);
    const std::size_t at = w.size();
    w.u16(at, static_cast<std::uint16_t>(n));
    w.u16(at + 2, 0);
    w.append(data.bytes().data() + pos, n);
  }
  return std::move(w.bytes());
}

Bytes EncodeTriumf(const RunFileData& run, const TriumfWriteOptions& options) {
  const infoblock& info = run.header;
  const std::size_t numhis = NumHist(run), lenhis = LenHis(run);
  ByteWriter w(kTriumfHeaderSize);
  w.u16(0, static_cast<std::uint16_t>(info.nrun));
  w.u16(2, static_cast<std::uint16_t>(numhis));
  // The six start and stop words come from the options, not from the header's date and time
  // fields.
  for (std::size_t i = 0; i < 6; ++i) {
    w.u16(156 + 2 * i, static_cast<std::uint16_t>(options.start[i]));
    w.u16(168 + 2 * i, static_cast<std::uint16_t>(options.stop[i]));
  }
  w.chars(368, Text(info.comment), 62);
  w.chars(448, StoredText(info.title).substr(0, 10), 10);  // the 11th title byte is the
  w.chars(458, StoredText(info.temperature), 9);           // first of the temperature
  w.chars(468, StoredText(info.field), 8);
  // Each block starts at the current end of the image, so the first one begins right after the
  // header buffer.
  for (std::size_t h = 1; h <= numhis; ++h) {
    const long hl = static_cast<long>(h);
    const std::size_t block = w.size();
    w.u16(block, static_cast<std::uint16_t>(h));
    w.u16(block + 2, static_cast<std::uint16_t>(lenhis));
    w.u16(block + 8, options.resolutionCode);
    w.u16(block + 14, static_cast<std::uint16_t>(info.t0bin[hl]));
    w.u16(block + 16, static_cast<std::uint16_t>(info.tgood_beg[hl]));
    w.u16(block + 18, static_cast<std::uint16_t>(info.tgood_end[hl]));
    // Names are cut to 10 characters, and a histogram without a name is called "Hist<h>".
    w.chars(block + 20, HistName(run, h, Format("Hist%zu", h)), 10);
    // The counts start after the 32 block header words, 64 bytes in.
    const std::size_t counts = block + 2 * kTriumfBlockHeaderWords;
    for (std::size_t b = 1; b <= lenhis; ++b) {
      const std::uint32_t c = CountAt(run.counts, h, b);
      // A count above 65535 throws before anything is returned, so no image is produced.
      if (c > 0xFFFF) throw OverflowError(Format("Count %u does not fit a 16-bit TRIUMF bin", c));
      w.u16(counts + 2 * (b - 1), static_cast<std::uint16_t>(c));
    }
    // Writing the last trailer word sizes the block to 2 × (32 + lenhis + 224) bytes, which is the
    // stride the reader uses. With lenhis 100 the word lands at block + 710, and the block is 712
    // bytes.
    w.u16(counts + 2 * (lenhis + kTriumfBlockTrailerWords) - 2, 0);
  }
  return std::move(w.bytes());
}

Bytes EncodeKek(const RunFileData& run) {
  const infoblock& info = run.header;
  // The record is two 16-bit dimension words and one 4-byte float per bin, then 117 bytes of run
  // information: 4 + 4 + 10 + 8 + 10 + 8 + 11 + 62.
  constexpr std::size_t kTrailer = 4 + 4 * kKekHistograms * kKekBins;
  ByteWriter record(kTrailer + 117);
  record.u16(0, kKekHistograms);
  record.u16(2, kKekBins);
  // The fixed kKekHistograms × kKekBins grid is filled whatever the header says, with zeros where
  // the data has no counts.
  for (std::size_t h = 1; h <= kKekHistograms; ++h)
    for (std::size_t b = 1; b <= kKekBins; ++b)
      DoubleToVaxFloat(CountAt(run.counts, h, b),
                       record.bytes().data() + 4 + 4 * ((h - 1) * kKekBins + b - 1));
  record.u32(kTrailer, info.nrun);
  record.u32(kTrailer + 4, info.framestotal);
  record.chars(kTrailer + 8, StoredText(info.start_date), 10);
  record.chars(kTrailer + 18, StoredText(info.start_time), 8);
  record.chars(kTrailer + 26, StoredText(info.stop_date), 10);
  record.chars(kTrailer + 36, StoredText(info.stop_time), 8);
  record.chars(kTrailer + 44, StoredText(info.title), 11);
  record.chars(kTrailer + 55, Text(info.comment), 62);
  // The record is split into blocks of kKekBlockSize bytes: a 16-bit word holding the payload
  // size, then up to `payload` bytes of the record.
  constexpr std::size_t payload = kKekBlockSize - 2;
  ByteWriter w;
  for (std::size_t pos = 0; pos < record.size(); pos += payload) {
    const std::size_t at = w.size();
    // Every block's length word holds the full payload size, even for a shorter last piece.
    w.u16(at, static_cast<std::uint16_t>(payload));
    const std::size_t n = std::min(payload, record.size() - pos);
    w.append(record.bytes().data() + pos, n);
    // A zero written at the block's last byte extends a short final block to full length.
    if (w.size() < at + kKekBlockSize) w.u8(at + kKekBlockSize - 1, 0);  // pad the last block
  }
  return std::move(w.bytes());
}

// Each Write* finishes encoding before WriteWholeFile opens the file, so an encoding error such as
// a TRIUMF count overflow creates no file.
void WritePsiBin(const std::string& path, const RunFileData& run,
                 const PsiBinWriteOptions& options) {
  WriteWholeFile(path, ByteView(EncodePsiBin(run, options)));
}
void WriteMdu(const std::string& path, const RunFileData& run, const MduWriteOptions& options) {
  WriteWholeFile(path, ByteView(EncodeMdu(run, options)));
}
void WriteRecordLayout(const std::string& path, const RunFileData& run,
                       const RecordLayoutWriteOptions& options) {
  WriteWholeFile(path, ByteView(EncodeRecordLayout(run, options)));
}
void WriteTriumf(const std::string& path, const RunFileData& run,
                 const TriumfWriteOptions& options) {
  WriteWholeFile(path, ByteView(EncodeTriumf(run, options)));
}

}  // namespace pelta
