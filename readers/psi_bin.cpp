/*
 * Reads a PSI binary run file into a ReaderTarget: the header fields go into the staging
 * infoblock, the optional temperatures and the bin width into the target, and the counts into the
 * scratch run's histogram rows. ReadPsiBin takes one of two paths. A file that is not regular,
 * such as a pipe, is read whole into a WordReader. A regular file has only its 1,024-byte header
 * read, and each histogram is then fetched with pread straight into its row. On both paths a
 * header whose start date matches the damaged pattern first gets a repaired copy written beside
 * the file, and ReadHeader runs before the histograms because their offsets and shape come from
 * the numhis and lenhis it sets.
 */
#include "readers/psi_bin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "core/format.h"
#include "readers/word_reader.h"

namespace pelta {

namespace {

// File offsets of the PSI binary header (an infoblock offset is the file offset + 2).
constexpr std::size_t kResolutionCode = 2;
constexpr std::size_t kRunNumber = 6;
constexpr std::size_t kHistLength = 28;
constexpr std::size_t kNumHist = 30;
constexpr std::size_t kRecordLength = 130;  // 32-bit values per data record
constexpr std::size_t kRecordsPerHist = 132;
constexpr std::size_t kSample = 138;
constexpr std::size_t kTemperature = 148;
constexpr std::size_t kField = 158;
constexpr std::size_t kStartDate = 218;
constexpr std::size_t kStopDate = 227;
constexpr std::size_t kStartTime = 236;
constexpr std::size_t kStopTime = 244;
constexpr std::size_t kT0 = 458;
constexpr std::size_t kGoodBegin = 490;
constexpr std::size_t kGoodEnd = 522;
constexpr std::size_t kTemps = 716;
constexpr std::size_t kTempSpreads = 738;
constexpr std::size_t kLabels = 948;
constexpr std::size_t kBinWidthUs = 1012;

void ReadHeader(ByteView file, ReaderTarget& target) {
  file.require(0, kPsiBinHeaderSize);
  infoblock& info = target.header;
  // The whole header lands at infoblock offset 2; x0 and the fields beyond 1,025 keep
  // their values until set below.
  Bytes image = InfoblockToBytes(info);
  std::copy_n(file.data(), kPsiBinHeaderSize, image.begin() + 2);
  info = InfoblockFromBytes(image);

  // After the raw copy, these fields are set again from their file offsets through ByteView's
  // accessors.
  info.nrun = file.u16(kRunNumber);
  info.lenhis = file.u16(kHistLength);
  info.numhis = file.u16(kNumHist);
  SetStoredChars(info.title, file, kSample, 10);
  SetStoredChars(info.temperature, file, kTemperature, 9);
  // A leading space or sign in the field text is dropped: "+0.5T" stores "0.5T" read from the 8
  // bytes after the sign.
  const char sign = static_cast<char>(file.u8(kField));
  const bool skipSign = sign == ' ' || sign == '+' || sign == '-';
  SetStoredChars(info.field, file, kField + (skipSign ? 1 : 0), 8);
  SetStoredChars(info.start_date, file, kStartDate, 9);
  SetStoredChars(info.stop_date, file, kStopDate, 9);
  SetStoredChars(info.start_time, file, kStartTime, 8);
  SetStoredChars(info.stop_time, file, kStopTime, 8);
  // All 16 table entries are read whatever numhis is; entry h is the 16-bit word at base + 2(h-1),
  // so h = 3 takes t0 from offset 462.
  for (long h = 1; h <= kPsiBinMaxHist; ++h) {
    const std::size_t off = 2 * static_cast<std::size_t>(h - 1);
    info.t0bin[h] = file.u16(kT0 + off);
    info.tgood_beg[h] = file.u16(kGoodBegin + off);
    info.tgood_end[h] = file.u16(kGoodEnd + off);
  }
  SetText(info.area, "PSI", '\0');
  info.framestotal = 1;
  info.rgmode = false;

  // emplace replaces any temperatures an earlier read left in the target.
  HeaderTemperatures& temps = target.headerTemps.emplace();
  for (long i = 1; i <= 4; ++i) {
    temps.HeaderTemps[i] = file.f32(kTemps + 4 * static_cast<std::size_t>(i - 1));
    temps.HeaderTempSpreads[i] = file.f32(kTempSpreads + 4 * static_cast<std::size_t>(i - 1));
  }

  // A nonzero stored width is in microseconds, so 0.0195 gives 19,500 ps. A zero width falls back
  // to 78.125 ps times 2 to the power of the resolution code's low 5 bits, so code 3 gives 625 ps.
  const float widthUs = file.f32(kBinWidthUs);
  target.BinWidthPs = widthUs != 0.0f ? static_cast<double>(widthUs) * 1.0e6
                                      : std::ldexp(78.125, file.u16(kResolutionCode) & 31);
  info.res_pscnds = RoundedBinWidth(*target.BinWidthPs, "PSI binary file");
}

// The file offset of histogram h's first count: each histogram fills (record length x
// records) values; a header whose histograms are longer than that is read with the
// histogram length as the stride. Throws when the file is too short for the histograms.
std::size_t HistogramOffset(ByteView header, const infoblock& info, std::size_t fileSize, long h) {
  // Example: 4 histograms of 1,000 bins with 256-value records and 4 records each give a stride of
  // max(1000, 1024) = 1,024 values. That needs 1024 + 3·1024·4 + 1000·4 = 17,312 bytes, because
  // the last histogram needs only lenhis values. Histogram 2 then starts at offset 5,120.
  const std::size_t lenhis = info.lenhis;
  const std::size_t stride = std::max<std::size_t>(
      lenhis, std::size_t{header.u16(kRecordLength)} * header.u16(kRecordsPerHist));
  const std::size_t needed = kPsiBinHeaderSize + (info.numhis - 1) * stride * 4 + lenhis * 4;
  if (fileSize < needed)
    throw InOutError(Format(
        "PSI binary file too short: %u histograms of %zu bins need %zu bytes, the file has %zu",
        unsigned{info.numhis}, lenhis, needed, fileSize));
  return kPsiBinHeaderSize + static_cast<std::size_t>(h - 1) * stride * 4;
}

// CheckRunShape bounds numhis and lenhis before any row span is taken; bin 0 of each row is left
// alone, so the counts fill 1..lenhis.
void ReadHistograms(WordReader& file, ReaderTarget& target) {
  const infoblock& info = target.header;
  CheckRunShape(info.numhis, kPsiBinMaxHist, info.lenhis, "PSI binary file");
  for (long h = 1; h <= info.numhis; ++h) {
    file.seek(HistogramOffset(file.view(), info, file.size(), h));
    file.ReadCounts(target.scratch.histos.row(h).subspan(1, info.lenhis), h);
  }
}

// An open regular file read at offsets: the counts go from the page cache straight into
// the histograms, with no buffer for the whole file in between.
class OpenFile {
public:
  // When fstat fails or the path is not a regular file, regular_ stays false and size_ stays 0,
  // which sends ReadPsiBin down the stream path.
  explicit OpenFile(const std::string& path)
      : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0)
      throw InOutError(Format("Unable to open %s: %s", path.c_str(), std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      regular_ = true;
      size_ = static_cast<std::size_t>(st.st_size);
    }
  }
  ~OpenFile() { ::close(fd_); }
  // Copies are deleted so that the descriptor has one owner and is closed once.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool regular() const { return regular_; }
  // Everything from the current position to the end (for a stream).
  Bytes ReadRest() const {
    Bytes bytes;
    std::uint8_t chunk[1 << 16];
    for (;;) {
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      // A read interrupted by a signal is retried rather than reported as an error.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw InOutError(Format("Read error in %s", path_.c_str()));
      if (got == 0) return bytes;
      bytes.insert(bytes.end(), chunk, chunk + got);
    }
  }
  std::size_t size() const { return size_; }
  void ReadAt(std::size_t offset, void* dest, std::size_t n) const {
    auto* out = static_cast<std::uint8_t*>(dest);
    while (n > 0) {
      const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      // A zero return means the file ended before n bytes arrived, and is reported as a read error
      // rather than leaving bins unfilled.
      if (got <= 0) throw InOutError(Format("Read error in %s", path_.c_str()));
      out += got;
      offset += static_cast<std::size_t>(got);
      n -= static_cast<std::size_t>(got);
    }
  }

private:
  std::string path_;
  int fd_;
  bool regular_ = false;
  std::size_t size_ = 0;
};

// Counts are 32-bit little-endian words; one above 2^31 - 1 cannot be held.
void ReadHistogramsAt(const OpenFile& file, ByteView header, ReaderTarget& target) {
  const infoblock& info = target.header;
  CheckRunShape(info.numhis, kPsiBinMaxHist, info.lenhis, "PSI binary file");
  for (long h = 1; h <= info.numhis; ++h) {
    const std::span<std::int32_t> dest = target.scratch.histos.row(h).subspan(1, info.lenhis);
    file.ReadAt(HistogramOffset(header, info, file.size(), h), dest.data(), dest.size_bytes());
    // The words land raw in the int32 slots and are byte-swapped in place on big-endian hosts.
    std::uint32_t seen = 0;  // OR of all values: one test for the sign bit after the loop
    for (std::int32_t& count : dest) {
      std::uint32_t v;
      std::memcpy(&v, &count, 4);
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
      seen |= v;
      count = static_cast<std::int32_t>(v);
    }
    // Only when some word has its top bit set are the bins scanned again, to report the first one
    // with its histogram and 1-based bin; for example 0x80000001 is reported as 2147483649.
    if (seen & 0x80000000u)
      for (std::size_t i = 0; i < dest.size(); ++i)
        if (dest[i] < 0)
          ThrowCountOverflow(static_cast<std::uint32_t>(dest[i]), h, static_cast<long>(i) + 1);
  }
}

// A header that cannot be written only adds a warning, so the load itself goes on.
void WriteRepairedHeader(const std::string& path, ByteView file, ReaderTarget& target) {
  const std::string edited = path + "_edited";
  try {
    WriteWholeFile(edited, ByteView(RepairedPsiBinHeader(file)));
  } catch (const InOutError&) {
    target.warnings.push_back("Unable to write the repaired header " + edited);
  }
}

}  // namespace

// A header too short to hold the date counts as undamaged. Only "00-" at the start, the dash at
// index 6 and "98" at the end are checked, so "00-Jan-98" matches whatever the month is.
bool PsiBinDateIsDamaged(ByteView header) {
  if (header.size() < kStartDate + 9) return false;
  const std::string date = header.chars(kStartDate, 9);
  return date.compare(0, 3, "00-") == 0 && date[6] == '-' && date.compare(7, 2, "98") == 0;
}

// Only the header is returned; the eight 4-character labels are laid out from offset 948 in steps
// of 4 bytes.
Bytes RepairedPsiBinHeader(ByteView header) {
  header.require(0, kPsiBinHeaderSize);
  ByteWriter w;
  w.append(header.data(), kPsiBinHeaderSize);
  w.chars(kStartDate, "01-Feb-18", 9);
  w.chars(kStopDate, "01-Feb-18", 9);
  static const char* const labels[8] = {"Forw", "Back", "Left", "Righ",
                                        "Up  ", "Down", "    ", "    "};
  for (std::size_t i = 0; i < 8; ++i) w.chars(kLabels + 4 * i, labels[i], 4);
  return std::move(w.bytes());
}

void ReadPsiBin(const std::string& path, const ReaderOptions&, ReaderTarget& target) {
  const OpenFile open(path);
  // The size test comes after the whole stream has been read, because a stream's length is known
  // only then.
  if (!open.regular()) {  // a stream: read it whole
    WordReader file(open.ReadRest());
    if (file.size() < kPsiBinHeaderSize)
      throw InOutError(Format("PSI binary file too short: %zu bytes, the header alone has %zu",
                              file.size(), kPsiBinHeaderSize));
    if (PsiBinDateIsDamaged(file.view())) WriteRepairedHeader(path, file.view(), target);
    ReadHeader(file.view(), target);
    ReadHistograms(file, target);
    return;
  }
  if (open.size() < kPsiBinHeaderSize)
    throw InOutError(Format("PSI binary file too short: %zu bytes, the header alone has %zu",
                            open.size(), kPsiBinHeaderSize));
  // On this path the header is read on its own; the histograms are read later at their computed
  // offsets with no copy of the whole file.
  Bytes header(kPsiBinHeaderSize);
  open.ReadAt(0, header.data(), header.size());
  if (PsiBinDateIsDamaged(header)) WriteRepairedHeader(path, header, target);
  ReadHeader(header, target);
  ReadHistogramsAt(open, header, target);
}

}  // namespace pelta
