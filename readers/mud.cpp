/*
 * Reads a TRIUMF MUD run file into the reader target. Sections splits the file into
 * length-prefixed sections, and BodyReader parses each section body with bounds checks.
 * ReadMudBytes keeps the first run description, every histogram header and one data section per
 * instance, then pairs headers with data by instance number. UnpackMudCounts turns each data
 * section's fixed-size or packed counts into the scratch histogram rows, and the run description
 * and the first header fill the run header and bin width. ReadMud loads the whole file and passes
 * only its base name on for messages.
 */
#include "readers/mud.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <vector>

#include "core/errors.h"
#include "core/format.h"
#include "readers/triumf.h"
#include "readers/word_reader.h"

namespace pelta {

namespace {

// The section header holds the size at byte 0, the id at 4 and the instance at 8. The body views
// the caller's file bytes, so a Section is only usable while that buffer lives.
struct Section {
  std::size_t offset = 0;  // of the section header in the file
  std::uint32_t id = 0;
  std::uint32_t instance = 0;
  ByteView body;  // the bytes after the 12-byte header
};

// Reads the fields of one section body in order; every read is checked against the body,
// so a field running past its section is reported even inside a longer file.
class BodyReader {
public:
  // The reader keeps a reference to the section, which must outlive it. Reads start at body byte 0
  // and advance pos_ in call order.
  BodyReader(const Section& s, const std::string& what) : s_(s), what_(what) {}

  std::uint32_t u32() {
    need(4);
    const std::uint32_t v = s_.body.u32(pos_);
    pos_ += 4;
    return v;
  }
  // A 16-bit length comes first, then that many characters, so length 3 followed by "abc" advances
  // pos_ by 5.
  std::string str() {
    need(2);
    const std::size_t n = s_.body.u16(pos_);
    pos_ += 2;
    need(n);
    std::string text = s_.body.chars(pos_, n);
    pos_ += n;
    return text;
  }
  ByteView bytes(std::size_t n) {
    need(n);
    const ByteView v(s_.body.data() + pos_, n);
    pos_ += n;
    return v;
  }

private:
  // Comparing n with the bytes left, rather than pos_ + n with the size, cannot wrap around. pos_
  // never passes the body size, because every advance is checked here first.
  void need(std::size_t n) const {
    if (n > s_.body.size() - pos_)
      throw FormatError(Format("MUD %s at byte %zu is cut short: %zu more bytes needed, %zu left",
                               what_.c_str(), s_.offset, n, s_.body.size() - pos_));
  }
  const Section& s_;
  std::string what_;
  std::size_t pos_ = 0;
};

// Splits the file into its sections. A size smaller than the section header or running past
// the end of the file stops the read: the rest of the file cannot be found.
std::vector<Section> Sections(ByteView file, const std::string& name) {
  std::vector<Section> sections;
  std::size_t pos = 0;
  while (pos < file.size()) {
    if (file.size() - pos < kMudSectionHeaderSize) {
      if (pos == 0)
        throw FormatError(Format("%s is too short to be a MUD file (%zu bytes)", name.c_str(),
                                 file.size()));
      throw FormatError(Format("%s: %zu stray bytes after the last MUD section at byte %zu",
                               name.c_str(), file.size() - pos, pos));
    }
    // The stated size includes the section header itself, so it must be at least that large.
    // Comparing it with the bytes left keeps pos + size from overflowing.
    const std::uint32_t size = file.u32(pos);
    if (size < kMudSectionHeaderSize || size > file.size() - pos)
      throw FormatError(
          Format("%s: the MUD section at byte %zu claims %u bytes, but %zu remain in the file",
                 name.c_str(), pos, size, file.size() - pos));
    Section s;
    s.offset = pos;
    s.id = file.u32(pos + 4);
    s.instance = file.u32(pos + 8);
    s.body = ByteView(file.data() + pos + kMudSectionHeaderSize, size - kMudSectionHeaderSize);
    sections.push_back(s);
    // Nothing after the EOF section is split, so trailing bytes there are never checked.
    if (s.id == kMudEofSection) break;
    pos += size;
  }
  return sections;
}

struct RunDescription {
  // begin and end are Unix seconds, which SetStamp turns into UTC date and time.
  std::uint32_t experiment = 0, run = 0, begin = 0, end = 0, elapsed = 0;
  std::string title, lab, area, method, apparatus, insert, sample, orient, das, experimenter,
      temperature, field;
};

RunDescription ReadRunDescription(const Section& s) {
  BodyReader r(s, "run description");
  RunDescription d;
  d.experiment = r.u32();
  d.run = r.u32();
  d.begin = r.u32();
  d.end = r.u32();
  d.elapsed = r.u32();
  // The twelve strings are read in this fixed order, each as a length-prefixed text.
  for (std::string* text :
       {&d.title, &d.lab, &d.area, &d.method, &d.apparatus, &d.insert, &d.sample, &d.orient, &d.das,
        &d.experimenter, &d.temperature, &d.field})
    *text = r.str();
  return d;
}

struct HistogramHeader {
  std::uint32_t instance = 0;
  std::uint32_t type = 0, nBytes = 0, nBins = 0, bytesPerBin = 0, fsPerBin = 0, t0ps = 0, t0bin = 0;
  std::uint32_t good1 = 0, good2 = 0, bkgd1 = 0, bkgd2 = 0, nEvents = 0;
  std::string title;
};

HistogramHeader ReadHistogramHeader(const Section& s) {
  BodyReader r(s, "histogram header");
  HistogramHeader h;
  // The section instance is the histogram number, used to find the matching data section.
  h.instance = s.instance;
  for (std::uint32_t* v : {&h.type, &h.nBytes, &h.nBins, &h.bytesPerBin, &h.fsPerBin, &h.t0ps,
                           &h.t0bin, &h.good1, &h.good2, &h.bkgd1, &h.bkgd2, &h.nEvents})
    *v = r.u32();
  h.title = r.str();
  return h;
}

// The counts of a histogram data section: a byte count, then that many bytes.
ByteView HistogramBytes(const Section& s) {
  BodyReader r(s, "histogram data");
  const std::uint32_t n = r.u32();
  return r.bytes(n);
}

// Rows hold int32 counts, so any value above INT32_MAX is reported with its 1-based bin.
std::int32_t CheckedCount(std::uint32_t v, long histogram, std::size_t bin) {
  if (v > static_cast<std::uint32_t>(INT32_MAX))
    ThrowCountOverflow(v, histogram, static_cast<long>(bin));
  return static_cast<std::int32_t>(v);
}

// Every size other than 1 or 2 reads 4 bytes, which is why callers check IsBinSize first.
std::uint32_t Value(ByteView data, std::size_t off, std::uint32_t size) {
  switch (size) {
    case 1:
      return data.u8(off);
    case 2:
      return data.u16(off);
    default:
      return data.u32(off);
  }
}

bool IsBinSize(std::uint32_t size) { return size == 1 || size == 2 || size == 4; }

// A header text that does not fit its field loses its parenthesised uncertainty first
// ("150.47(0.06)K" becomes "150.47K"), then its tail.
std::string Fitted(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text;
  std::string shorter;
  int depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    else if (c == ')' && depth > 0) --depth;
    else if (depth == 0) shorter += c;
  }
  return shorter;
}

void SetStamp(std::uint32_t seconds, CharField<10>& date, CharField<8>& time) {
  const std::time_t t = seconds;
  std::tm tm{};
  // gmtime_r gives UTC; tm_year counts from 1900 and tm_mon from 0.
  gmtime_r(&t, &tm);
  SetText(date, TriumfDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
  SetText(time, Format("%2.2d:%2.2d:%2.2d", tm.tm_hour, tm.tm_min, tm.tm_sec));
}

}  // namespace

// Codes below 16 give 78.125 × 2^code ps, so code 3 gives 625 ps. Codes 16 to 28 give 48.828125 ×
// 2^(code − 16), so 17 gives 97.65625 ps. Any larger value is femtoseconds, so 390625 gives
// 390.625 ps.
double MudBinWidthPs(std::uint32_t fsPerBin) {
  if (fsPerBin < 16) return std::ldexp(78.125, static_cast<int>(fsPerBin));
  if (fsPerBin < 29) return std::ldexp(48.828125, static_cast<int>(fsPerBin) - 16);
  return fsPerBin / 1000.0;
}

void UnpackMudCounts(ByteView data, std::uint32_t bytesPerBin, std::uint32_t bins,
                     std::span<std::int32_t> dest, long histogram) {
  // Bins past the destination row are not stored. Zero-filling first leaves the tail of a shorter
  // histogram empty.
  const std::size_t kept = std::min<std::size_t>(dest.size(), bins);
  std::fill(dest.begin(), dest.end(), 0);
  // A bytesPerBin of 0 marks the packed encoding handled below.
  if (bytesPerBin != 0) {
    if (!IsBinSize(bytesPerBin))
      throw FormatError(Format("Histogram %ld has %u-byte bins; MUD bins take 1, 2 or 4 bytes",
                               histogram, bytesPerBin));
    // The product is taken in 64 bits so that a large bin count cannot wrap.
    if (std::uint64_t{bins} * bytesPerBin > data.size())
      throw FormatError(Format("Histogram %ld holds %zu bytes, too few for its %u bins of %u bytes",
                               histogram, data.size(), bins, bytesPerBin));
    for (std::size_t b = 0; b < kept; ++b)
      dest[b] = CheckedCount(Value(data, b * bytesPerBin, bytesPerBin), histogram, b + 1);
    return;
  }

  // Packed: runs of (16-bit bin count, byte size, count values of that size); size 0 is a run
  // of empty bins.
  std::size_t pos = 0, bin = 0;
  // A run stating 5 bins of size 2 is followed by ten bytes holding those five counts.
  while (bin < bins) {
    if (data.size() - pos < 3)
      throw FormatError(
          Format("Packed histogram %ld ends after %zu of its %u bins", histogram, bin, bins));
    const std::uint32_t run = data.u16(pos);
    const std::uint32_t size = data.u8(pos + 2);
    pos += 3;
    // Since bin < bins here, bins − bin cannot underflow, and this test stops a run from
    // overshooting the declared bins.
    if (run > bins - bin)
      throw FormatError(
          Format("Packed histogram %ld unpacks to more than its %u bins", histogram, bins));
    if (size == 0) {
      bin += run;
      continue;
    }
    if (!IsBinSize(size))
      throw FormatError(Format("Packed histogram %ld has a run of %u-byte bins at byte %zu",
                               histogram, size, pos - 3));
    if (std::size_t{run} * size > data.size() - pos)
      throw FormatError(
          Format("Packed histogram %ld ends after %zu of its %u bins", histogram, bin, bins));
    // Packed bins past the row are skipped over without being checked.
    for (std::uint32_t i = 0; i < run; ++i, ++bin, pos += size)
      if (bin < kept) dest[bin] = CheckedCount(Value(data, pos, size), histogram, bin + 1);
  }
  // Whatever follows the declared bins must not describe more of them.
  while (data.size() - pos >= 3) {
    if (data.u16(pos) != 0)
      throw FormatError(
          Format("Packed histogram %ld unpacks to more than its %u bins", histogram, bins));
    pos += 3;
  }
}

void ReadMudBytes(ByteView file, const std::string& name, ReaderTarget& target) {
  const std::vector<Section> sections = Sections(file, name);
  // The first section must be a group or fixed section, or the file is refused.
  if (sections.empty() ||
      (sections.front().id != kMudGroupSection && sections.front().id != kMudFixedSection))
    throw FormatError(name + " is not a MUD file");

  const Section* description = nullptr;
  std::vector<HistogramHeader> headers;
  // emplace leaves an existing entry untouched, so the first data section of each instance wins.
  std::map<std::uint32_t, const Section*> data;  // by instance (the histogram number)
  for (const Section& s : sections) {
    // Only the first run description is used; later ones are ignored.
    if (s.id == kMudRunDescription && !description) description = &s;
    else if (s.id == kMudHistogramHeader) headers.push_back(ReadHistogramHeader(s));
    else if (s.id == kMudHistogramData) data.emplace(s.instance, &s);
  }
  if (!description)
    throw FormatError(name +
                      " holds no time-differential run description (a time-integral MUD run?)");
  if (headers.empty()) throw FormatError(name + " holds no histograms");
  const RunDescription run = ReadRunDescription(*description);

  const long numhis = static_cast<long>(headers.size());
  std::uint32_t longest = 0;
  for (const auto& h : headers) longest = std::max(longest, h.nBins);
  // Every histogram gets the length of the longest header, and shorter ones are zero-padded.
  std::size_t lenhis = longest;
  if (lenhis > static_cast<std::size_t>(kMaxBin)) {  // counts beyond MAXDAT are checked, not kept
    target.warnings.push_back(
        Format("Pelta MAXDAT exceeded; truncating %zu bin histograms to %d bins", lenhis, kMaxBin));
    lenhis = kMaxBin;
  }
  CheckRunShape(numhis, kMaxHist, static_cast<long>(lenhis), "MUD file");

  infoblock& info = target.header;
  HistogramNames& names = target.histNames.emplace();
  // Histograms are numbered from 1 in header order, and rows are indexed from 1, hence subspan(1,
  // lenhis).
  for (long h = 1; h <= numhis; ++h) {
    const HistogramHeader& hh = headers[static_cast<std::size_t>(h - 1)];
    const auto found = data.find(hh.instance);
    if (found == data.end())
      throw FormatError(
          Format("%s: histogram %ld (%s) has no data section", name.c_str(), h, hh.title.c_str()));
    UnpackMudCounts(HistogramBytes(*found->second), hh.bytesPerBin, hh.nBins,
                    target.scratch.histos.row(h).subspan(1, lenhis), h);
    info.t0bin[h] = hh.t0bin;
    info.tgood_beg[h] = hh.good1;
    info.tgood_end[h] = hh.good2;
    names[h] = hh.title;
  }

  info.nrun = run.run;
  // A run number that does not fit 16 bits leaves nrun16 at 0.
  info.nrun16 = static_cast<std::uint16_t>(run.run <= 0xFFFF ? run.run : 0);
  info.numhis = static_cast<std::uint16_t>(numhis);
  info.lenhis = static_cast<std::uint32_t>(lenhis);
  info.lenhis0 = static_cast<std::uint16_t>(std::min<std::size_t>(lenhis, 0xFFFF));
  SetText(info.title, Fitted(run.sample, info.title.size()));
  SetText(info.comment, run.title);
  SetText(info.temperature, Fitted(run.temperature, info.temperature.size()));
  SetText(info.field, Fitted(run.field, info.field.size()));
  SetText(info.orientation, run.orient);
  SetText(info.area, "TRIUMF", '\0');
  SetStamp(run.begin, info.start_date, info.start_time);
  SetStamp(run.end, info.stop_date, info.stop_time);
  info.framestotal = 1;
  info.rgmode = false;

  // Only the first histogram's fsPerBin sets the resolution for the whole run.
  const std::uint32_t fs = headers.front().fsPerBin;
  // kdtres keeps only the codes below 29; a femtosecond value stores 0.
  info.kdtres = static_cast<std::uint16_t>(fs < 29 ? fs : 0);
  target.BinWidthPs = MudBinWidthPs(fs);
  info.res_pscnds = RoundedBinWidth(*target.BinWidthPs, "MUD file");
  target.histNamesAreGroupNames = true;
}

void ReadMud(const std::string& path, const ReaderOptions&, ReaderTarget& target) {
  const Bytes bytes = ReadWholeFile(path);
  // Only the part after the last '/' names the file in messages.
  const auto slash = path.rfind('/');
  ReadMudBytes(ByteView(bytes), slash == std::string::npos ? path : path.substr(slash + 1), target);
}

}  // namespace pelta
