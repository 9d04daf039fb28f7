/*
 * Reads an ARGUS, CHRONUS or SLOWMU binary run into a ReaderTarget. The whole file is loaded, the
 * header words are checked, and the raw counts are copied into a NexusReaderState ordered by
 * period, detector and bin. A detector mapping is then chosen: hidden for 32 detectors or fewer,
 * otherwise offered through OfferMapping. The header is filled, and each histogram's bins are
 * built as the sum of its detectors for one or two periods. The reader state is handed back
 * through options.nexusState only as the last step, so a read that throws leaves the previous
 * state in place.
 */
#include "readers/argus_chronus.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/text.h"
#include "readers/nexus.h"

namespace pelta {

namespace {

// Reads the file in binary mode. It throws InOutError if the file cannot be opened or if the
// stream reports a hard read error. An empty file gives empty Bytes, which the header size check
// then rejects.
Bytes ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InOutError("Unable to open " + path);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw InOutError("Read error in " + path);
  return bytes;
}

// "Www Mmm dd hh:mm:ss yyyy": month and day, then the two-digit year and the character after.
void SetDateAndTime(CharField<10>& date, CharField<8>& time, const std::string& stamp) {
  std::string s = stamp;
  // Padding to 25 characters keeps every substr in range for short or truncated stamps. A
  // 24-character stamp gets a space at position 24.
  s.resize(25, ' ');
  // Positions 4..10 hold the month, day and a space; positions 22..24 hold the last two year
  // digits and the pad, giving exactly ten characters.
  SetText(date, s.substr(4, 7) + s.substr(22, 3));
  SetText(time, s.substr(11, 8));
}

std::uint32_t HeaderBin(ByteView v, std::size_t offset) {
  std::int32_t value = v.i32(offset);
  // A zero or negative header word becomes bin 0 rather than wrapping to a huge unsigned value.
  return value > 0 ? static_cast<std::uint32_t>(value) : 0;
}

}  // namespace

std::string ArgusFamilyArea(const std::string& runPrefix) {
  // Only the end of the prefix is compared, ignoring case. Any other prefix, including an empty
  // one, is treated as SLOWMU.
  if (EndsWithIgnoringCase(runPrefix, "argus")) return "ARGUS";
  if (EndsWithIgnoringCase(runPrefix, "chronus")) return "CHRONUS";
  return "SLOWMU";
}

void ReadArgusChronus(const std::string& path, const ReaderOptions& options, ReaderTarget& target) {
  const Bytes bytes = ReadWholeFile(path);
  const ByteView v(bytes);
  // The whole header must be present before any i32 or chars read at a fixed offset below.
  v.require(0, kArgusHeaderBytes);
  infoblock& h = target.header;
  const std::string area = ArgusFamilyArea(options.runPrefix);

  const std::int32_t binPs = v.i32(4);
  const std::int32_t detectors = v.i32(12);
  const std::int32_t bins = v.i32(16);
  const std::int32_t frames = v.i32(20);
  const bool redGreen = v.i32(304) != 0;
  // The upper limit is tested first, so a huge count reports RangeError and a zero or negative
  // count reports FormatError.
  if (detectors > 65535)
    throw RangeError(Format("%d detectors exceed the limit of 65535", detectors));
  if (detectors < 1) throw FormatError(Format("The file declares %d detectors", detectors));
  if (bins < 1 || bins > kMaxBin)
    throw RangeError(Format("Histogram length %d is outside 1..MAXDAT (%d)", bins, kMaxBin));
  if (binPs <= 0) throw FormatError(Format("Bin width of %d ps", binPs));
  const int periods = redGreen ? 2 : 1;
  // The cast to size_t comes before the multiplication, so the product cannot overflow int. For
  // example, 1 period × 64 detectors × 2000 bins = 128000 values, which need 512000 bytes after
  // the header.
  const std::size_t values = static_cast<std::size_t>(periods) * detectors * bins;
  v.require(kArgusHeaderBytes, values * 4);

  NexusReaderState state;
  state.NexusSpectra = detectors;
  state.NexusPeriods = periods;
  state.bins = bins;
  state.area = area;
  state.mask = SpectrumMask(options.excludedDetectors, detectors);
  state.counts.resize(values);
  for (std::size_t i = 0; i < values; ++i) {
    std::uint32_t c = v.u32(kArgusHeaderBytes + 4 * i);
    // Stored counts are unsigned; values above 31 bits are rejected so the int32 cast keeps the
    // value and sums stay non-negative.
    if (c > 0x7fffffffu) throw OverflowError(Format("Stored count %u does not fit 31 bits", c));
    state.counts[i] = static_cast<std::int32_t>(c);
  }

  const int previousDetectors = options.nexusState ? options.nexusState->NexusSpectra : 0;
  // The area is compared with what the target header holds before it is overwritten further down.
  // Without a previous reader state, previousDetectors is 0, so any run counts as changed.
  target.instrumentChanged = Text(h.area) != area || detectors != previousDetectors;

  // The detector-mapping choice of the Grouping window.
  BinaryDetectorMapping all = ArgusChronusMapping(detectors, area, 0);
  int choice = 0;
  if (detectors <= 32) {
    target.mapping = HiddenMapping(options.mapping);
  } else {
    std::string caption = area == "CHRONUS" ? Format("Map %d detectors to 32 histograms", detectors)
                                            : std::string("Map 606 detectors to 38 histograms");
    target.mapping =
        OfferMapping(options.mapping, detectors, all.histograms, all.perHistogram, false, caption);
    // The index is the item chosen before when the new list still has its text, otherwise 0
    // ("All").
    choice = target.mapping->itemIndex;
  }
  // A choice of 1 or more maps one detector per histogram, starting after (choice-1)×histograms
  // detectors.
  const BinaryDetectorMapping m = ArgusChronusMapping(detectors, area, choice);
  target.detectorsPerHistogram = m.perHistogram;

  // Header.
  h.res_pscnds = static_cast<std::uint32_t>(binPs);
  target.BinWidthPs = binPs;
  h.nrun = static_cast<std::uint32_t>(v.i32(8));
  // Keeps only the low 16 bits of the run number.
  h.nrun16 = static_cast<std::uint16_t>(h.nrun);
  h.numhis = static_cast<std::uint16_t>(m.histograms);
  h.lenhis = static_cast<std::uint32_t>(bins);
  // The 16-bit length is capped at 65535; the full length is in lenhis.
  h.lenhis0 = static_cast<std::uint16_t>(std::min(bins, 65535));
  h.framestotal = static_cast<std::uint32_t>(frames);
  // Integer division: 5000 frames give nreads 4 with nframes fixed at 1024.
  h.nreads = static_cast<std::uint16_t>(frames / 1024);
  h.nframes = 1024;
  h.rgmode = redGreen;
  // The same time zero and good range are written to every histogram slot up to kMaxHist, not only
  // to the mapped ones.
  for (int j = 1; j <= kMaxHist; ++j) {
    h.t0bin[j] = HeaderBin(v, 28);
    h.tgood_beg[j] = HeaderBin(v, 32);
    h.tgood_end[j] = HeaderBin(v, 36);
  }
  SetText(h.title, v.chars(312, 11));
  SetText(h.temperature, v.chars(344, 9));
  SetText(h.field, v.chars(360, 8));
  SetText(h.comment, v.chars(396, 62));
  SetDateAndTime(h.start_date, h.start_time, v.chars(460, 25));
  SetDateAndTime(h.stop_date, h.stop_time, v.chars(485, 25));
  // The area text is padded with NUL characters.
  SetText(h.area, area, '\0');

  // emplace replaces any names held before with a fresh set.
  HistogramNames& names = target.histNames.emplace();
  for (int j = 1; j <= m.histograms; ++j)
    names[j] = m.perHistogram > 1 ? Format("Hist%-d", j) : Format("Det%-2d", m.offset + j);

  // Counts: each histogram the sum of its detectors, detectors above D left out.
  auto fill = [&](CountBank& bank, int period) {
    // Sums are taken in 64 bits and checked against INT32_MAX before narrowing. Detectors above D
    // were already dropped by DetectorsOfHistogram.
    for (int j = 1; j <= m.histograms; ++j) {
      auto row = bank.row(j);
      auto members = DetectorsOfHistogram(m, j);
      for (int b = 1; b <= bins; ++b) {
        std::int64_t sum = 0;
        for (int d : members) sum += state.CountAt(period, d, b);
        if (sum > INT32_MAX)
          throw OverflowError(Format("Histogram %d bin %d exceeds 32 bits", j, b));
        row[static_cast<std::size_t>(b)] = static_cast<std::int32_t>(sum);
      }
    }
  };
  // In red/green mode, period 1 fills the red bank and period 2 the green bank; otherwise only
  // period 1 exists.
  if (redGreen) {
    fill(target.scratch.Rhistos, 1);
    fill(target.scratch.Ghistos, 2);
  } else {
    fill(target.scratch.histos, 1);
  }
  // Cleared so that Commit moves the single or red/green banks and not the per-period banks.
  target.scratch.PeriodMode = false;
  if (options.nexusState) *options.nexusState = std::move(state);
}

}  // namespace pelta
