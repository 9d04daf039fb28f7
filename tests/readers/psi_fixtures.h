#pragma once
// Shared fixtures of the run-file reader tests: a private scratch folder, synthetic runs
// with recognisable counts, and a reader target with its own scratch run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/infoblock.h"
#include "core/run_record.h"
#include "readers/reader.h"
#include "readers/run_writers.h"
#include "readers/word_reader.h"
#include "tests/support/temp_dir.h"

namespace pelta::testing {

// A fresh private folder, removed with its contents afterwards.
using ScratchDir = test::TempDir;

// A run with `numhis` histograms of `lenhis` bins; count (h, b) = CountOf(h, b).
inline std::uint32_t CountOf(std::size_t h, std::size_t b) {
  return static_cast<std::uint32_t>((h * 7919 + b * 31) % 5003);
}

inline RunFileData MakeRun(std::size_t numhis, std::size_t lenhis, std::uint32_t run = 1234) {
  RunFileData data;
  infoblock& info = data.header;
  info.nrun = run;
  info.numhis = static_cast<std::uint16_t>(numhis);
  info.lenhis = static_cast<std::uint32_t>(lenhis);
  SetText(info.title, "Sample Y-12");
  SetText(info.temperature, "4.500K");
  SetText(info.field, "150.000G");
  SetText(info.orientation, "H par a");
  SetText(info.comment, "Y124 TF150G 4.5K (ab)");
  SetText(info.start_date, "09-MAR-07 ");
  SetText(info.stop_date, "10-MAR-07 ");
  SetText(info.start_time, "14:05:00");
  SetText(info.stop_time, "15:06:07");
  for (long h = 1; h <= static_cast<long>(numhis) && h <= kMaxHist; ++h) {
    info.t0bin[h] = static_cast<std::uint32_t>(100 + h);
    info.tgood_beg[h] = static_cast<std::uint32_t>(110 + h);
    info.tgood_end[h] = static_cast<std::uint32_t>(lenhis - h);
  }
  data.temps = {4.5, 4.6, 0, 0};
  data.tempSpreads = {0.01, 0.02, 0, 0};
  data.counts.assign(numhis, std::vector<std::uint32_t>(lenhis));
  for (std::size_t h = 1; h <= numhis; ++h)
    for (std::size_t b = 1; b <= lenhis; ++b) data.counts[h - 1][b - 1] = CountOf(h, b);
  for (std::size_t h = 1; h <= numhis; ++h) data.histNames.push_back("H" + std::to_string(h));
  return data;
}

// A reader target over its own scratch run; `header` starts as the given current header.
struct Loaded {
  explicit Loaded(const infoblock& current = {}) : target(current, *scratch) {}
  std::unique_ptr<PeltaRun> scratch = std::make_unique<PeltaRun>();
  ReaderTarget target;
  const infoblock& info() const { return target.header; }
  std::int32_t count(long h, long b) const { return scratch->histos.at(h, b); }
};

template <class Reader>
std::unique_ptr<Loaded> Read(Reader reader, const std::string& path,
                             const ReaderOptions& options = {}) {
  auto loaded = std::make_unique<Loaded>();
  reader(path, options, loaded->target);
  return loaded;
}

// Every bin 1..lenhis of histograms 1..numhis equals the run's counts.
inline void ExpectCountsEqual(const RunFileData& run, const CountBank& bank) {
  for (std::size_t h = 1; h <= run.counts.size(); ++h) {
    auto row = bank.row(static_cast<long>(h));
    for (std::size_t b = 1; b <= run.counts[h - 1].size(); ++b)
      ASSERT_EQ(row[b], static_cast<std::int32_t>(run.counts[h - 1][b - 1]))
          << "histogram " << h << " bin " << b;
  }
}

// Stored text without trailing blanks and NULs.
template <std::size_t N>
std::string Trimmed(const CharField<N>& f) {
  std::string s(f.data(), N);
  s.erase(s.find_last_not_of(std::string(" \0", 2)) + 1);
  return s;
}

}  // namespace pelta::testing
