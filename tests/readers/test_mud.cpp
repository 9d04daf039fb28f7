// TRIUMF MUD files: a small run written here section by section, damaged copies of it, and
// the instrument files when the real-data folder is present.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "core/dialogs.h"
#include "core/errors.h"
#include "psi_fixtures.h"
#include "readers/loader.h"
#include "readers/mud.h"

using namespace pelta;
using namespace pelta::testing;

namespace {

// Builds a MUD byte stream: sections appended one after another, groups holding their
// member index.
class MudWriter {
public:
  // Each group body is the member count, an unused size word, then three zero words per member;
  // the section's instance field carries the caller's value, so the first group in SmallRun puts
  // kMudTriumfTdFile there.
  void group(std::uint32_t instance, std::uint32_t members) {
    Bytes body;
    put(body, members);
    put(body, 0);  // memSize: not used by the reader
    for (std::uint32_t i = 0; i < members; ++i) {
      put(body, 0);
      put(body, 0);
      put(body, 0);
    }
    section(kMudGroupSection, instance, body);
  }
  void runDescription(std::uint32_t run, std::uint32_t begin, std::uint32_t end,
                      const std::vector<std::string>& texts) {
    Bytes body;
    // The five leading words end with the elapsed seconds; for SmallRun that is 1542412787 -
    // 1542410528 = 2259 s, the 37:39 between the start and stop times. The texts follow as
    // length-prefixed strings in the order the reader expects.
    for (std::uint32_t v : {1175u, run, begin, end, end - begin}) put(body, v);
    for (const auto& t : texts) text(body, t);
    section(kMudRunDescription, 1, body);
  }
  struct Hist {
    std::uint32_t bins, bytesPerBin, fsPerBin, t0, good1, good2;
    std::string title;
  };
  void histogramHeader(std::uint32_t instance, const Hist& h) {
    Bytes body;
    // Twelve words then the title; bytesPerBin 0 marks packed data (histogram 1 in SmallRun) and 2
    // marks plain two-byte bins, and fsPerBin is the bin width code tested in BinWidthCodes.
    for (std::uint32_t v : {1u, 0u, h.bins, h.bytesPerBin, h.fsPerBin, 382617u, h.t0, h.good1,
                            h.good2, 70u, 900u, 0u})
      put(body, v);
    text(body, h.title);
    section(kMudHistogramHeader, instance, body);
  }
  void histogramData(std::uint32_t instance, const Bytes& data) {
    Bytes body;
    // The data body starts with its own byte count, so a reader can find where a histogram's bytes
    // end inside the section.
    put(body, static_cast<std::uint32_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    section(kMudHistogramData, instance, body);
  }
  void section(std::uint32_t id, std::uint32_t instance, const Bytes& body) {
    // The size counts the 12-byte header (size, id, instance) as well as the body, so a reader
    // steps from one section to the next by this value alone.
    put(bytes, static_cast<std::uint32_t>(body.size() + kMudSectionHeaderSize));
    put(bytes, id);
    put(bytes, instance);
    bytes.insert(bytes.end(), body.begin(), body.end());
  }
  // Little-endian, low byte first, matching the reader's word layout.
  static void put(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // A 16-bit little-endian length and the raw characters with no terminator; a string over 65535
  // characters would have its length truncated.
  static void text(Bytes& b, const std::string& s) {
    b.push_back(static_cast<std::uint8_t>(s.size()));
    b.push_back(static_cast<std::uint8_t>(s.size() >> 8));
    b.insert(b.end(), s.begin(), s.end());
  }
  Bytes bytes;
};

// Packed counts: runs of (16-bit count, byte size, values).
struct PackedRun {
  std::uint8_t size;
  // A size-0 run writes no value bytes and stands for that many empty bins.
  std::vector<std::uint32_t> values;  // for size 0 only values.size() matters
};
Bytes Pack(const std::vector<PackedRun>& runs) {
  Bytes b;
  for (const auto& r : runs) {
    // The run length is stored in 16 bits, so a run of more than 65535 values would wrap.
    const auto n = static_cast<std::uint16_t>(r.values.size());
    b.push_back(static_cast<std::uint8_t>(n));
    b.push_back(static_cast<std::uint8_t>(n >> 8));
    b.push_back(r.size);
    for (std::uint32_t v : r.values)
      for (int i = 0; i < r.size; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return b;
}

// Histogram 1 packed with every run size, 12 bins; histogram 2 stored as plain 2-byte bins
// and shorter (8 bins), so its tail must read as empty.
const std::vector<std::int32_t> kPackedCounts = {0,     0,          0, 7, 200, 300,
                                                 70000, 2147483647, 0, 0, 5,   6};
const std::vector<std::int32_t> kPlainCounts = {1, 2, 3, 40000, 5, 6, 7, 8};

// Unpacks to 3 + 1 + 2 + 2 + 2 + 2 = 12 bins equal to kPackedCounts; 2147483647 is the largest
// count that fits a signed 32-bit bin.
Bytes PackedHistogram() {
  return Pack({{0, {0, 0, 0}},
               {1, {7}},
               {2, {200, 300}},
               {4, {70000, 2147483647}},
               {0, {0, 0}},
               {1, {5, 6}}});
}

// Two bytes per bin; 40000 only reads back as 40000 if two-byte bins are taken as unsigned.
Bytes PlainHistogram() {
  Bytes b;
  for (std::int32_t v : kPlainCounts) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return b;
}

// Run 6515 begun 2018-11-16 23:22:08 UTC and ended 23:59:47.
MudWriter SmallRun(const Bytes& packed = PackedHistogram()) {
  // The second group declares 4 members while only histograms 1 and 2 follow; the header test
  // still expects numhis to be 2.
  MudWriter w;
  w.group(kMudTriumfTdFile, 3);
  w.runDescription(6515, 1542410528, 1542412787,
                   {"Cu2IrO3 LF=1KG T=7K NSR", "TRIUMF", "M15", "TD-uSR", "DR", "bflr.391",
                    "Cu2IrO3", "Powder", "MIDAS", "kmk", "6.795(0.002)K", "1000.0G"});
  w.group(0x02010002, 4);
  w.histogramHeader(1, {12, 0, 390625, 980, 1030, 12, "Back"});
  w.histogramData(1, packed);
  w.histogramHeader(2, {8, 2, 17, 979, 1000, 8, "Forw"});
  w.histogramData(2, PlainHistogram());
  return w;
}

// Bins are numbered from 1; the result is 0-based, so element i holds bin i + 1.
std::vector<std::int32_t> Bins(const Loaded& l, long h, long n) {
  std::vector<std::int32_t> v;
  for (long b = 1; b <= n; ++b) v.push_back(l.count(h, b));
  return v;
}

// Reads straight from memory under a .msr name and returns the error's class and message so cases
// can match a substring; exceptions other than PeltaError are not caught.
std::string ErrorOf(const Bytes& bytes) {
  Loaded loaded;
  try {
    ReadMudBytes(ByteView(bytes), "run6515.msr", loaded.target);
  } catch (const PeltaError& e) {
    return std::string(e.className()) + ": " + e.what();
  }
  return "no error";
}

}  // namespace

// Codes 0..15 count up from 78.125 ps, 16..28 from 48.828125 ps, in powers of two; anything
// larger is the width in femtoseconds.
TEST(Mud, BinWidthCodes) {
  // Worked codes: 3 gives 78.125 × 2³ = 625 ps, 17 gives 48.828125 × 2 = 97.65625 ps, 29 is 29 fs
  // = 0.029 ps, and 390625 fs is 390.625 ps.
  const std::pair<std::uint32_t, double> cases[] = {{0, 78.125},          {3, 625.0},
                                                    {15, 78.125 * 32768}, {16, 48.828125},
                                                    {17, 97.65625},       {28, 48.828125 * 4096},
                                                    {29, 0.029},          {390625, 390.625}};
  for (const auto& [code, ps] : cases) EXPECT_DOUBLE_EQ(MudBinWidthPs(code), ps) << code;
}

TEST(Mud, HeaderHistogramsAndPackedCounts) {
  ScratchDir dir;
  const auto path = dir.write("run6515.msr", SmallRun().bytes);
  infoblock current;
  // The reader must clear this flag rather than keep the previous value.
  current.rgmode = true;  // left from an earlier two-state run
  Loaded loaded(current);
  // A longer earlier run left counts beyond the new histograms' ends.
  for (long b = 1; b <= 20; ++b) loaded.scratch->histos.at(2, b) = 99;
  // Histogram 2 holds only 8 bins, so bins 9 to 12 must come back as 0, not the 99 written above.
  ReadMud(path, {}, loaded.target);

  const infoblock& info = loaded.info();
  EXPECT_EQ(info.nrun, 6515u);
  EXPECT_EQ(info.numhis, 2);
  // lenhis is the longer of the two histograms, 12 against 8.
  EXPECT_EQ(info.lenhis, 12u);
  EXPECT_FALSE(info.rgmode);
  EXPECT_EQ(pelta::testing::Trimmed(info.title), "Cu2IrO3");
  EXPECT_EQ(pelta::testing::Trimmed(info.comment), "Cu2IrO3 LF=1KG T=7K NSR");
  EXPECT_EQ(pelta::testing::Trimmed(info.temperature),
            "6.795K");  // the uncertainty does not fit 9 characters
  EXPECT_EQ(pelta::testing::Trimmed(info.field), "1000.0G");
  EXPECT_EQ(pelta::testing::Trimmed(info.orientation), "Powder");
  EXPECT_EQ(Text(info.area), "TRIUMF");
  // The date is padded to ten characters with a trailing space.
  EXPECT_EQ(Text(info.start_date), "16-NOV-18 ");
  EXPECT_EQ(Text(info.start_time), "23:22:08");
  EXPECT_EQ(Text(info.stop_time), "23:59:47");
  // Each histogram keeps its own time zero and good range.
  EXPECT_EQ(info.t0bin[1], 980u);
  EXPECT_EQ(info.t0bin[2], 979u);
  EXPECT_EQ(info.tgood_beg[1], 1030u);
  EXPECT_EQ(info.tgood_beg[2], 1000u);
  // The last good bin is the header's good2 word, kept per histogram.
  EXPECT_EQ(info.tgood_end[1], 12u);
  EXPECT_EQ(info.tgood_end[2], 8u);
  EXPECT_DOUBLE_EQ(loaded.target.BinWidthPs.value(), 390.625);
  // 390.625 ps rounded to the nearest whole picosecond.
  EXPECT_EQ(info.res_pscnds, 391u);
  EXPECT_EQ(loaded.target.histNames.value()[1], "Back");
  EXPECT_EQ(loaded.target.histNames.value()[2], "Forw");
  EXPECT_EQ(Bins(loaded, 1, 12), kPackedCounts);
  std::vector<std::int32_t> plain = kPlainCounts;
  plain.resize(12, 0);
  EXPECT_EQ(Bins(loaded, 2, 12), plain);
}

TEST(Mud, DamagedFilesAreRefusedWithTheirReason) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* message;
  };
  std::vector<Case> cases;
  {
    Bytes b = SmallRun().bytes;
    // The last section is histogram 2's data: a 4-byte count plus 16 data bytes plus the 12-byte
    // header makes 32, and cutting 5 leaves 27.
    b.resize(b.size() - 5);  // the last section runs past the end of the file
    cases.push_back({"cut", b, "claims 32 bytes, but 27 remain in the file"});
  }
  {
    Bytes b = SmallRun().bytes;
    b[0] = 4;  // a size smaller than the section header would never advance
    b[1] = b[2] = b[3] = 0;
    cases.push_back({"zero size", b, "the MUD section at byte 0 claims 4 bytes"});
  }
  {
    Bytes b = SmallRun().bytes;
    // The first group's size 56 (12 header + 8 + 3 × 12) becomes 0x7f000038 = 2130706488.
    b[3] = 0x7f;  // a huge first section
    cases.push_back({"huge size", b, "claims 2130706488 bytes"});
  }
  cases.push_back({"more bins than declared",
                   SmallRun(Pack({{1, std::vector<std::uint32_t>(13, 1)}})).bytes,
                   "Packed histogram 1 unpacks to more than its 12 bins"});
  // Twelve empty bins already fill the histogram, so the extra one-bin run makes a thirteenth.
  cases.push_back({"trailing run",
                   SmallRun(Pack({{0, std::vector<std::uint32_t>(12)}, {1, {9}}})).bytes,
                   "Packed histogram 1 unpacks to more than its 12 bins"});
  cases.push_back({"too few bins", SmallRun(Pack({{1, {1, 2, 3}}})).bytes,
                   "Packed histogram 1 ends after 3 of its 12 bins"});
  {
    Bytes p = Pack({{2, std::vector<std::uint32_t>(12, 1)}});
    // Twelve two-byte values need 24 bytes; with 22 left the reader takes no value from the run,
    // so the count reported is 0, not 11.
    p.resize(p.size() - 2);  // the run's values run past the histogram's data
    cases.push_back(
        {"run past data", SmallRun(p).bytes, "Packed histogram 1 ends after 0 of its 12 bins"});
  }
  // Only run sizes 0, 1, 2 and 4 appear in valid data here; 3 must be refused.
  cases.push_back({"odd run size", SmallRun(Pack({{3, std::vector<std::uint32_t>(12, 1)}})).bytes,
                   "Packed histogram 1 has a run of 3-byte bins"});
  // 0x80000000 does not fit a signed 32-bit count; eleven empty bins complete the histogram so
  // only the overflow can fail.
  cases.push_back({"count overflow",
                   SmallRun(Pack({{4, {0x80000000u}}, {0, std::vector<std::uint32_t>(11)}})).bytes,
                   "Overflow"});
  {
    MudWriter w = SmallRun();
    w.histogramHeader(3, {8, 2, 17, 0, 0, 8, "Right"});  // no data section follows
    cases.push_back({"no data", w.bytes, "histogram 3 (Right) has no data section"});
  }
  {
    MudWriter w;
    w.group(kMudTriumfTdFile, 1);
    // Twenty zero bytes stand in place of the five numeric words; the 31-character title's length
    // prefix then claims more than the 30-byte body holds.
    Bytes body(20, 0);
    MudWriter::text(body, "a title longer than its section");
    body.resize(30);
    w.section(kMudRunDescription, 1, body);
    w.histogramHeader(1, {8, 2, 17, 0, 0, 8, "Back"});
    w.histogramData(1, PlainHistogram());
    // The one-member group takes 12 + 8 + 12 = 32 bytes, so the run description begins at byte 32.
    cases.push_back(
        {"string past section", w.bytes, "MUD run description at byte 32 is cut short"});
  }
  // Four 0x31 bytes read as the size word 0x31313131 = 825307441.
  cases.push_back({"not MUD", Bytes(64, 0x31), "claims 825307441 bytes"});
  // Two bytes cannot hold even the 12-byte section header.
  cases.push_back({"shorter than a section header", Bytes(2, 0x31),
                   "run6515.msr is too short to be a MUD file (2 bytes)"});
  {
    Bytes b = SmallRun().bytes;
    // Byte 4 is the low byte of the first section's id, so the file no longer opens with a group
    // section.
    b[4] = 1;  // first section no longer a group: some other file
    cases.push_back({"foreign", b, "run6515.msr is not a MUD file"});
  }
  for (const auto& c : cases) {
    const std::string error = ErrorOf(c.bytes);
    // Messages are matched as substrings, so only the distinctive part of each need be given.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

TEST(Mud, LoadsThroughTheLoaderAndAFaultyFileKeepsTheRunShown) {
  ScratchDir dir;
  auto runs = std::make_unique<RunStore>();
  Settings settings;
  settings.Tempdir = dir.file("temp/");
  LoaderState state;
  ScriptedDialogs dialogs;
  LoadHooks hooks;
  RunLoader loader(*runs, settings, state, dialogs, hooks);
  // On failure the last dialog text is printed to show why the loader refused.
  ASSERT_TRUE(loader.OpenRun(OpenSender::FileDialog, dir.write("run6515.msr", SmallRun().bytes)))
      << dialogs.last();
  EXPECT_EQ(runs->CurrentRun.info.nrun, 6515u);
  EXPECT_EQ(runs->CurrentRun.histos.at(1, 8), 2147483647);
  EXPECT_DOUBLE_EQ(runs->BinWidthPs, 390.625);

  const Bytes damaged = SmallRun(Pack({{1, std::vector<std::uint32_t>(13, 1)}})).bytes;
  // A refused file must leave the current run, its counts and LastRunLoaded as they were.
  EXPECT_FALSE(loader.OpenRun(OpenSender::FileDialog, dir.write("run6516.mud", damaged)));
  EXPECT_EQ(
      dialogs.last(),
      "Unable to load data. Format error raised, with message : Packed histogram 1 unpacks to more "
      "than its 12 bins");
  EXPECT_EQ(settings.LastRunLoaded, 6515);
  EXPECT_EQ(runs->CurrentRun.histos.at(1, 8), 2147483647);
  // Bin 1 is 0 from the leading empty run, confirming the earlier run's data are intact.
  EXPECT_EQ(runs->CurrentRun.histos.at(1, 1), 0);
}

// --- instrument files -------------------------------------------------------------------------

namespace {

struct RealMud {
  const char* path;
  std::uint32_t run;
  std::uint16_t numhis;
  std::uint32_t lenhis;
  double binWidthPs;
  std::vector<std::uint32_t> t0, firstGood, lastGood;
  // Compared against the sum over all of each histogram's bins.
  std::vector<std::int64_t> sums;  // equal to each header's nEvents
  // Bins 101 to 103 of histogram 1.
  std::int32_t bins101to103[3];
  const char *title, *temperature, *field, *startDate, *startTime;
  std::vector<std::string> names;
};

const RealMud kRealMud[] = {
    {"beams/triumf_convert_test_1.msr",
     6515,
     4,
     27648,
     390.625,
     {980, 980, 979, 979},
     {1030, 1030, 1000, 1000},
     {27648, 27648, 27648, 27648},
     {2763549, 1644899, 1612184, 1513451},
     {7, 9, 8},
     "Cu2IrO3",
     "6.795K",
     "1000.0G",
     "16-NOV-18 ",
     "23:22:08",
     {"Back", "Forw", "Right", "Left"}},
    {"musrfit/000100.msr",
     100,
     4,
     12800,
     781.25,
     {430, 430, 430, 430},
     {435, 440, 439, 439},
     {12800, 12800, 12800, 12800},
     {12186451, 9456481, 4513268, 3955490},
     {21, 25, 26},
     "MgB12H12_No",
     "150.47K",
     "0.132G",
     "25-APR-09 ",
     "12:26:47",
     {"Back", "Forw", "Up", "Down"}},
    {"musrfit/6_mud.msr",
     6,
     8,
     14080,
     781.25,
     std::vector<std::uint32_t>(8, 590),
     std::vector<std::uint32_t>(8, 600),
     std::vector<std::uint32_t>(8, 14080),
     {1081721, 1482189, 2321106, 2576477, 2259716, 2642801, 3755307, 4574189},
     {0, 3, 1},
     "Al #15  >99",
     "300K",
     "300 G",
     "04-MAY-07 ",
     "06:52:58",
     {"Up_R", "Down_R", "Right_R", "Left_R", "Up_S", "Down_S", "Right_S", "Left_S"}},
};

}  // namespace

TEST(MudReal, InstrumentFilesReadAsDecodedIndependently) {
  // These checks need the instrument files, so they are skipped when the folder is missing.
  if (!std::filesystem::exists(PELTA_REAL_DATA)) GTEST_SKIP() << "real data absent";
  for (const RealMud& f : kRealMud) {
    SCOPED_TRACE(f.path);
    auto loaded = Read(ReadMud, std::string(PELTA_REAL_DATA) + "/" + f.path);
    const infoblock& info = loaded->info();
    EXPECT_EQ(info.nrun, f.run);
    ASSERT_EQ(info.numhis, f.numhis);
    ASSERT_EQ(info.lenhis, f.lenhis);
    EXPECT_DOUBLE_EQ(loaded->target.BinWidthPs.value(), f.binWidthPs);
    EXPECT_EQ(pelta::testing::Trimmed(info.title), f.title);
    EXPECT_EQ(pelta::testing::Trimmed(info.temperature), f.temperature);
    EXPECT_EQ(pelta::testing::Trimmed(info.field), f.field);
    EXPECT_EQ(Text(info.start_date), f.startDate);
    EXPECT_EQ(Text(info.start_time), f.startTime);
    for (long h = 1; h <= f.numhis; ++h) {
      const auto i = static_cast<std::size_t>(h - 1);
      EXPECT_EQ(info.t0bin[h], f.t0[i]) << h;
      EXPECT_EQ(info.tgood_beg[h], f.firstGood[i]) << h;
      EXPECT_EQ(info.tgood_end[h], f.lastGood[i]) << h;
      EXPECT_EQ(loaded->target.histNames.value()[h], f.names[i]) << h;
      // Row element 0 is not a bin, so the sum starts at begin() + 1 and covers lenhis bins,
      // accumulated in 64 bits to avoid overflow.
      const auto row = loaded->scratch->histos.row(h);
      EXPECT_EQ(std::accumulate(row.begin() + 1, row.begin() + 1 + f.lenhis, std::int64_t{0}),
                f.sums[i])
          << h;
    }
    // Index 100 of the 0-based result is bin 101.
    EXPECT_EQ(Bins(*loaded, 1, 103)[100], f.bins101to103[0]);
    EXPECT_EQ(Bins(*loaded, 1, 103)[101], f.bins101to103[1]);
    EXPECT_EQ(Bins(*loaded, 1, 103)[102], f.bins101to103[2]);
  }
}
