// Writes the seed inputs of every fuzz target into CORPUS/<target>/, made by the program's
// own writers so that a fresh clone starts the fuzzers from valid files.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "core/bytes.h"
#include "grouping/corrections.h"
#include "grouping/grouping_state.h"
#include "grouping/groupingblock.h"
#include "plot/plot_settings.h"
#include "readers/log_series.h"
#include "readers/mud.h"
#include "readers/nexus.h"
#include "readers/reader_process.h"
#include "readers/run_writers.h"
#include "tests/readers/nexus_fixtures.h"

namespace fs = std::filesystem;
using namespace pelta;

namespace {

// The corpus root, set from the command line in main before any seed is written.
fs::path corpus;

// Writes prefix and then bytes to CORPUS/target/name, creating the target's folder if needed. The
// prefix holds the selector bytes that a target reads from the front of its input.
void Seed(const std::string& target, const std::string& name, const Bytes& bytes,
          const Bytes& prefix = {}) {
  fs::create_directories(corpus / target);
  std::ofstream out(corpus / target / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(prefix.data()),
            static_cast<std::streamsize>(prefix.size()));
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}
void Seed(const std::string& target, const std::string& name, const std::string& text) {
  Seed(target, name, Bytes(text.begin(), text.end()));
}

// Histograms are numbered from 1 in the header arrays. Bin b holds (b*37)%300, so bin 10 holds 70,
// and a red/green run copies its counts as the green set.
RunFileData SmallRun(std::size_t numhis, std::size_t lenhis, bool redGreen = false) {
  RunFileData run;
  run.header.nrun = 1234;
  run.header.numhis = static_cast<std::uint16_t>(numhis);
  run.header.lenhis = static_cast<std::uint32_t>(lenhis);
  run.header.rgmode = redGreen;
  SetText(run.header.title, "Sample");
  for (long h = 1; h <= static_cast<long>(numhis); ++h) {
    run.header.t0bin[h] = 10;
    run.header.tgood_beg[h] = 12;
    run.header.tgood_end[h] = static_cast<std::uint32_t>(lenhis);
    run.histNames.push_back("H" + std::to_string(h));
  }
  run.counts.assign(numhis, std::vector<std::uint32_t>(lenhis));
  for (auto& row : run.counts)
    for (std::size_t b = 0; b < lenhis; ++b) row[b] = static_cast<std::uint32_t>((b * 37) % 300);
  if (redGreen) run.green = run.counts;
  return run;
}

// Little-endian, lowest byte first: 1234 (0x4d2) is written as d2 04 00 00.
void U32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The leading size counts the body plus kMudSectionHeaderSize, followed by the id and the
// instance.
void Section(Bytes& out, std::uint32_t id, std::uint32_t instance, const Bytes& body) {
  U32(out, static_cast<std::uint32_t>(body.size() + kMudSectionHeaderSize));
  U32(out, id);
  U32(out, instance);
  out.insert(out.end(), body.begin(), body.end());
}
// The length goes in a single byte, followed by a zero byte and then the characters without a
// terminator.
void Text(Bytes& b, const std::string& s) {
  b.push_back(static_cast<std::uint8_t>(s.size()));
  b.push_back(0);
  b.insert(b.end(), s.begin(), s.end());
}

// A MUD run of two 16-bin histograms, one packed and one of 2-byte bins.
Bytes SmallMud() {
  Bytes out, group, desc,
      packed = {3, 0, 0, 2, 0, 1, 7, 9, 11, 0, 2, 0xe8, 3, 0x10, 0x27, 0, 0, 4, 1, 0, 0, 0};
  U32(group, 3), U32(group, 0);
  for (int i = 0; i < 3 * 3; ++i) U32(group, 0);
  Section(out, kMudGroupSection, kMudTriumfTdFile, group);
  for (std::uint32_t v : {1175u, 100u, 1240662407u, 1240665918u, 3511u}) U32(desc, v);
  for (const char* s : {"title", "TRIUMF", "M20", "TD-uSR", "LAMPF", "insert", "sample", "orient",
                        "MIDAS", "kmk", "150.47(0.06)K", "0.132(0.024)G"})
    Text(desc, s);
  Section(out, kMudRunDescription, 1, desc);
  for (std::uint32_t h = 1; h <= 2; ++h) {
    Bytes hdr, dat;
    // The two histogram headers differ only in the fourth value: 0 for the first and 2 for the
    // second.
    for (std::uint32_t v : {1u, 0u, 9u, h == 1 ? 0u : 2u, 781250u, 0u, 2u, 3u, 9u, 0u, 0u, 0u})
      U32(hdr, v);
    Text(hdr, h == 1 ? "Back" : "Forw");
    Section(out, kMudHistogramHeader, h, hdr);
    // Histogram 1 takes all 22 bytes of packed and histogram 2 takes 18 bytes of 1. Each data
    // section leads with its byte count.
    const Bytes data = h == 1 ? Bytes(packed.begin(), packed.begin() + 22) : Bytes(18, 1);
    U32(dat, static_cast<std::uint32_t>(data.size()));
    dat.insert(dat.end(), data.begin(), data.end());
    Section(out, kMudHistogramData, h, dat);
  }
  return out;
}

}  // namespace

// Small NeXus files of every layout, written by the NeXus library: the real files take a
// fifth of a second each to read under the sanitizers, these a few milliseconds.
void NexusSeed(const std::string& name, const std::function<void(const std::string&)>& write) {
  // The same file goes into all three NeXus targets' folders, and each target's check on the first
  // four bytes decides whether it keeps the input.
  for (const char* target : {"fuzz_nexus", "fuzz_nexus_hdf4", "fuzz_nexus_contained"}) {
    fs::create_directories(corpus / target);
    write((corpus / target / name).string());
  }
}

void NexusSeeds() {
  using namespace pelta::testing;
  V2File v2;
  // Dead times are set for the first two of the four spectra only.
  v2.spectra = 4, v2.bins = 16, v2.temperatureReadings = 3, v2.deadTimes = {0.01f, 0.02f, 0, 0};
  NexusSeed("v2.nxs", [&](const std::string& path) { WriteV2(path, v2); });
  // A copy of v2 with three periods declared and stored, plus the other flags set below, so that a
  // second layout is covered.
  V2File periods = v2;
  periods.declaredPeriods = 3, periods.storedPeriods = 3, periods.ixrun = true;
  periods.definition = "muonTD", periods.resolutionInNs = true;
  NexusSeed("v2-periods.nxs", [&](const std::string& path) { WriteV2(path, periods); });
  V1File v1;
  v1.spectra = 4, v1.bins = 16, v1.withNotes = true;
  NexusSeed("v1.nxs", [&](const std::string& path) { WriteV1(path, v1); });
}

// The results the reader process hands back for the NeXus seeds, with state and logs.
void ReaderResultSeeds() {
  // This reads the files that NexusSeeds wrote to the fuzz_nexus folder, so NexusSeeds must run
  // first, as it does in main.
  for (const char* name : {"v2.nxs", "v2-periods.nxs"}) {
    NexusReaderState state;
    LogSeriesStore logs;
    ReaderOptions options;
    options.nexusState = &state;
    options.logSeries = &logs;
    auto run = std::make_unique<PeltaRun>();
    const infoblock current{};
    ReaderTarget target(current, *run);
    ReadNexus((corpus / "fuzz_nexus" / name).string(), options, target);
    // Prefix byte 3 sets bits 0 and 1, which fuzz_reader_result reads as a load carrying both
    // state and logs, the same as what was packed here.
    Seed("fuzz_reader_result", std::string(name) + ".result",
         PackReadResult(target, &state, &logs), {3});
  }
}

int main(int argc, char** argv) {
  // Exits with status 2 unless exactly one argument, the corpus folder, is given.
  if (argc != 2) {
    std::cerr << "usage: write_seeds CORPUS\n";
    return 2;
  }
  corpus = argv[1];
  // Four histograms of 64 bins, and a red/green run of two histograms of 32 bins.
  const RunFileData run = SmallRun(4, 64), rg = SmallRun(2, 32, true);
  Seed("fuzz_psi_bin", "small.bin", EncodePsiBin(run, {.recordLength = 64}));
  Seed("fuzz_psi_bin", "coded.bin", EncodePsiBin(run, {.recordLength = 32, .resolutionCode = 3}));
  Seed("fuzz_mdu", "small.mdu", EncodeMdu(run));
  Seed("fuzz_mdu", "m3.mdu", EncodeMduM3(run));
  Seed("fuzz_macq", "macq.tmp", EncodeMacq(run, 1000));
  Seed("fuzz_macq", "macq-rg.tmp", EncodeMacq(rg, 1000));
  // The prefix 0, 0, 0 selects extension "dat" (0 % 4) and run number 0.
  Seed("fuzz_record_layout", "record.dat", EncodeRecordLayout(run), {0, 0, 0});
  Seed("fuzz_record_layout", "record-rg.dat", EncodeRecordLayout(rg), {0, 0, 0});
  // Byte 1 selects "tri", and 0xd2 | 0x04 << 8 = 1234 matches the run's own number.
  Seed("fuzz_record_layout", "run.tri", EncodeTriumf(run), {1, 0xd2, 0x04});
  // Byte 2 selects "kek" with bit 2 clear, so kekPionPort is false.
  Seed("fuzz_record_layout", "run.kek", EncodeKek(SmallRun(16, 2000)), {2, 0, 0});
  Seed("fuzz_mud", "small.msr", SmallMud());
  Seed("fuzz_two_column", "scan.raw", "1 2.5 3.5\n2 10 -4.5\n\n3 7.49 1e3\n");
  // There is no prefix, so the first zero byte is the selector: prefix 0 % 3 gives /data/argus,
  // itemIndex is 0, and the reader gets 1199 zero bytes.
  Seed("fuzz_argus", "empty", Bytes(1200, 0));

  GroupingState gs;
  const Bytes grouping = GroupingblockToBytes(gs.block);
  // Selector 0 sends these bytes to LoadGroupingFile as a default grouping block.
  Seed("fuzz_grouping_file", "default.mgp", grouping, {0});
  // Selector 1 gives the exclusion-file case, and selector 3 below gives the group table text.
  Seed("fuzz_grouping_file", "default.exclude", std::string(1, 1) + "3 5-9 12\n");
  Seed("fuzz_grouping_file", "table", std::string(1, 3) + "1 F 1 2 3\n2 B 4 5 6\n");
  // The dead-time file is written by the program's own writer, read back whole and removed. The
  // leading byte 0x10 gives 16 % 48 = 16 histograms.
  const std::string dead = (corpus / "dt0001.dat").string();
  SaveDeadTimes(gs, dead, "run01234");
  {
    std::ifstream in(dead, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Seed("fuzz_dead_times", "dt.dat", std::string(1, '\x10') + text);
    fs::remove(dead);
  }
  Seed("fuzz_plot_settings", "pp.sav", PlotSettingsToBytes(PlotSettings{}));
  Seed(
      "fuzz_ini", "pelta.ini",
      "Muondir=/data/\nAnaldir=/analysis/\nRunPrefix=/data/deltat_\nndigits=5\nLastRunLoaded=1234\n"
      "RunExtension=bin\nZippedFile=0\nGLEparams=-d png\n");
  // Its length also sets the second argument of ApplyFitLogModel: 1 + size % 8.
  Seed("fuzz_fit_log", "run.fit",
       "Run 1234\nSel Grp (1)\nTime from 0.1 to 8\nFixed parameter values:\nAlpha 1.0\n\n"
       "Fitted parameter values:\n"
       "C1 Ampl 20.5 +/- 0.3\nC1 Freq 1.355 +/- 0.002\n\nChi squared per dof is 1.02\n");
  // The NeXus seeds come before the reader results, which read them back.
  NexusSeeds();
  ReaderResultSeeds();
  return 0;
}
