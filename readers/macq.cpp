/*
 * Reads a PSI run in progress from up to four MACQ temporary files in the data folder; the path
 * argument is ignored. Each file that exists is copied into the temporary folder and its header is
 * peeked for a run number and time stamp, and one copy is chosen. That copy's fixed-offset header
 * fills the staging infoblock before its counts go into the scratch histograms. ReadCounts depends
 * on numhis, lenhis and rgmode, so it must run after ReadHeader.
 */
#include "readers/macq.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "core/errors.h"
#include "core/format.h"
#include "readers/word_reader.h"

namespace pelta {

namespace {

namespace fs = std::filesystem;

// Byte offsets of header fields, passed to the ByteView readers.
constexpr std::size_t kBinWidthPs = 4;
constexpr std::size_t kRunNumber16 = 8;
constexpr std::size_t kStartDate = 10;
constexpr std::size_t kStopDate = 21;
constexpr std::size_t kStartTime = 32;
constexpr std::size_t kStopTime = 40;
constexpr std::size_t kTitle = 48;
constexpr std::size_t kTemperature = 59;
constexpr std::size_t kField = 68;
constexpr std::size_t kOrientation = 78;
constexpr std::size_t kNumHist = 90;
constexpr std::size_t kHistLength = 92;
constexpr std::size_t kRunNumber = 96;
constexpr std::size_t kReads = 158;
constexpr std::size_t kTimeStamp = 164;
constexpr std::size_t kFrames = 172;
constexpr std::size_t kRedGreen = 182;
constexpr std::size_t kT0 = 318;
constexpr std::size_t kGoodBegin = 382;
constexpr std::size_t kGoodEnd = 446;
// The header stores 16-bit t0 and good-range entries for this many histograms.
constexpr long kMacqStoredHist = 32;

struct Candidate {
  std::string copy;
  std::uint32_t run = 0;
  std::int64_t stamp = 0;
};

// Copies one temporary file into Tempdir; nullopt when the instrument has not written it.
std::optional<Candidate> CopyAndPeek(const std::string& source, const std::string& tempdir) {
  std::error_code ec;
  // A file the instrument has not written is skipped, not an error.
  if (!fs::exists(source, ec)) return std::nullopt;
  const std::string copy = tempdir + fs::path(source).filename().string();
  fs::create_directories(tempdir, ec);
  // Overwriting replaces any copy left by an earlier load; a failed copy throws.
  if (!fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec) || ec)
    throw InOutError("Unable to copy to temp directory: check file and setup ");
  Bytes bytes(kMacqHeaderSize);  // only the header is needed to choose
  std::ifstream in(copy, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than its header throws instead of being skipped.
  if (in.gcount() != static_cast<std::streamsize>(kMacqHeaderSize))
    throw InOutError(Format("Run in progress: %s holds only %zu bytes of its %zu-byte header",
                            copy.c_str(), static_cast<std::size_t>(in.gcount()), kMacqHeaderSize));
  const ByteView header(bytes);
  // The run here is the 32-bit field only, without ReadHeader's 16-bit fallback.
  return Candidate{copy, header.u32(kRunNumber), header.i64(kTimeStamp)};
}

void ReadHeader(ByteView file, ReaderTarget& target) {
  infoblock& info = target.header;
  info.res_pscnds = file.u32(kBinWidthPs);
  target.BinWidthPs = info.res_pscnds;
  const std::uint32_t run = file.u32(kRunNumber);
  // A zero 32-bit run number falls back to the 16-bit field.
  info.nrun = run != 0 ? run : file.u16(kRunNumber16);
  SetStoredChars(info.start_date, file, kStartDate, 9);
  SetStoredChars(info.stop_date, file, kStopDate, 9);
  SetStoredChars(info.start_time, file, kStartTime, 8);
  SetStoredChars(info.stop_time, file, kStopTime, 8);
  SetStoredChars(info.title, file, kTitle, 11);
  SetStoredChars(info.temperature, file, kTemperature, 9);
  SetStoredChars(info.field, file, kField, 8);
  SetStoredChars(info.orientation, file, kOrientation, 10);
  SetText(info.comment, "");
  SetText(info.area, "PSI", '\0');
  info.numhis = file.u16(kNumHist);
  info.lenhis = file.u16(kHistLength);
  info.nreads = file.u16(kReads);
  info.nframes = file.u16(kFrames);
  // For example, 1000 frames and 5 reads give framestotal 5000.
  info.framestotal = std::uint32_t{info.nframes} * info.nreads;
  info.rgmode = file.u8(kRedGreen) != 0;
  for (long h = 1; h <= kMacqStoredHist; ++h) {
    const std::size_t off = 2 * static_cast<std::size_t>(h - 1);
    info.t0bin[h] = file.u16(kT0 + off);
    info.tgood_beg[h] = file.u16(kGoodBegin + off);
    const std::uint32_t end = file.u16(kGoodEnd + off);
    // A stored end of 0 means up to the last bin.
    info.tgood_end[h] = end == 0 ? info.lenhis : end;
  }
}

void ReadCounts(WordReader& file, ReaderTarget& target) {
  const infoblock& info = target.header;
  CheckRunShape(info.numhis, kMaxHist, info.lenhis, "Run in progress");
  const std::size_t lenhis = info.lenhis;
  const std::size_t banks = info.rgmode ? 2 : 1;
  // Four bytes per bin, doubled for red/green. For example, 8 histograms of 1000 bins in red/green
  // mode need the header plus 64000 bytes.
  const std::size_t needed = kMacqHeaderSize + banks * info.numhis * lenhis * 4;
  if (file.size() < needed)
    throw InOutError(
        Format("Run in progress: %u histograms of %zu bins need %zu bytes, the file has %zu",
               unsigned{info.numhis}, lenhis, needed, file.size()));
  file.seek(kMacqHeaderSize);
  // All red histograms are read first, then all green ones; histTotals is not filled in this mode.
  if (info.rgmode) {
    for (CountBank* bank : {&target.scratch.Rhistos, &target.scratch.Ghistos})
      for (long h = 1; h <= info.numhis; ++h) file.ReadCounts(bank->row(h).subspan(1, lenhis), h);
    return;
  }
  for (long h = 1; h <= info.numhis; ++h) {
    auto row = target.scratch.histos.row(h).subspan(1, lenhis);
    file.ReadCounts(row, h);
    std::int64_t total = 0;
    for (std::int32_t c : row) total += c;
    target.histTotals[h] = total;
  }
}

}  // namespace

void ReadMacq(const std::string&, const ReaderOptions& options, ReaderTarget& target) {
  std::optional<Candidate> best;
  for (char letter : {'A', 'B', 'C', 'D'}) {
    auto candidate = CopyAndPeek(options.muondir + "macq" + letter + ".tmp", options.tempdir);
    if (!candidate) continue;
    // The newest file: the largest time stamp among files of the same or a later run.
    if (!best || (candidate->run >= best->run && candidate->stamp > best->stamp))
      best = std::move(candidate);
  }
  // None of macqA to macqD exists.
  if (!best) throw InOutError("Unable to find temporary file");
  WordReader file = WordReader::FromFile(best->copy);
  ReadHeader(file.view(), target);
  ReadCounts(file, target);
}

}  // namespace pelta
