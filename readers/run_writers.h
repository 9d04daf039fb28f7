#pragma once
// Writers that produce valid run files from a header and counts: the demo data generator
// and the reader tests use them. Each Encode* returns the file bytes; each Write* writes
// them to a file.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/infoblock.h"

namespace pelta {

// What a run file holds. The header fields used are nrun, numhis, lenhis, rgmode, title,
// temperature, field, orientation, comment, dates and times, t0bin/tgood_beg/tgood_end,
// nframes/nreads; counts are stored as 32-bit unsigned (values of 2^31 and above can be
// written to exercise the readers' overflow check).
struct RunFileData {
  infoblock header;
  double BinWidthPs = 625.0;
  std::array<double, 4> temps{};
  std::array<double, 4> tempSpreads{};
  std::vector<std::string> histNames;              // one per histogram (may be empty)
  std::vector<std::vector<std::uint32_t>> counts;  // [h-1][b-1]: numhis x lenhis
  std::vector<std::vector<std::uint32_t>> green;   // second state of a red/green run
};

struct PsiBinWriteOptions {
  int recordLength = 4096;               // 32-bit values per data record (lendaf)
  int resolutionCode = -1;               // >= 0: write this code and 0.0 as the float bin width
  std::uint16_t declaredHistograms = 0;  // > 0: header claims this many histograms
};
Bytes EncodePsiBin(const RunFileData& run, const PsiBinWriteOptions& options = {});
void WritePsiBin(const std::string& path, const RunFileData& run,
                 const PsiBinWriteOptions& options = {});

struct MduWriteOptions {
  std::int32_t binWidthCode = 100;  // 25, 100, 200 or 800 (ps x 1024 / 1000)
  std::vector<int> unusedSlots{};   // 1-based slot numbers written without the "P" flag
};
// The TDC layout with the 2,812-byte header. counts hold L stored values per histogram.
Bytes EncodeMdu(const RunFileData& run, const MduWriteOptions& options = {});
void WriteMdu(const std::string& path, const RunFileData& run, const MduWriteOptions& options = {});

struct MduM3WriteOptions {
  int timespan = 11;                // pTA timespan: native bin 2^(timespan-8) x 78.125 ps
  int targetResolution = 4;         // PSI resolution code in which t0/good bins are stated
  std::vector<int> positronTags{};  // 0-based tag numbers (of 16) that carry histograms
  int firstStoredBin = 0;           // Histominb: native bins below it are not stored
};
// The pTA "M3" layout; header.t0bin etc. are given in target-format bins.
Bytes EncodeMduM3(const RunFileData& run, const MduM3WriteOptions& options = {});

Bytes EncodeMacq(const RunFileData& run, std::int64_t timeStamp);

struct RecordLayoutWriteOptions {
  bool vmsRecords = false;
  int recordBytes = 1022;  // payload bytes per VMS data record (even)
};
// "1N" record layout: the infoblock bytes 0..1025, then the counts (red, green, then
// histos for a red/green run).
Bytes EncodeRecordLayout(const RunFileData& run, const RecordLayoutWriteOptions& options = {});
void WriteRecordLayout(const std::string& path, const RunFileData& run,
                       const RecordLayoutWriteOptions& options = {});

struct TriumfWriteOptions {
  std::uint16_t resolutionCode = 3;
  std::array<int, 6> start{2007, 3, 9, 14, 5, 0};  // year, month, day, hour, minute, second
  std::array<int, 6> stop{2007, 3, 9, 15, 5, 0};
};
Bytes EncodeTriumf(const RunFileData& run, const TriumfWriteOptions& options = {});
void WriteTriumf(const std::string& path, const RunFileData& run,
                 const TriumfWriteOptions& options = {});

Bytes EncodeKek(const RunFileData& run);

}  // namespace pelta
