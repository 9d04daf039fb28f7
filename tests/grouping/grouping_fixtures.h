#pragma once
// Small runs and temporary folders for the grouping tests.
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "core/bytes.h"
#include "core/run_record.h"
#include "grouping/grouping_model.h"
#include "grouping/grouping_state.h"
#include "readers/argus_chronus.h"
#include "tests/support/run_builders.h"
#include "tests/support/temp_dir.h"

namespace pelta::test {

// Grouping of two groups of `perGroup` histograms, time zero t0, good range from t0.
inline void SimpleGrouping(GroupingState& gs, int H, int groups, std::int32_t t0,
                           std::int32_t lastgood) {
  auto& b = gs.block;
  b.nhist = static_cast<std::uint8_t>(H);
  b.ngroups = static_cast<std::uint8_t>(groups);
  DefaultGrouping(b, groups);
  RebuildHistToGroup(gs);
  b.usefilevalues = false;
  b.grpt0.fill(t0);
  gs.histt0.fill(t0);
  b.goodoffset = 0;
  b.lastgood = lastgood;
  b.firstgood = t0;
}

// A CHRONUS file of 64 detectors, 20 bins: detector d holds 10000 + 10 d + b % 10 in bin b.
// count(d, b) gives detector d's count in bin b; by default 10000 + 10 d + b mod 10.
inline void WriteChronus(const std::string& path, int bins = 20,
                         const std::function<int(int, int)>& count = {}) {
  constexpr int detectors = 64;
  ByteWriter w(kArgusHeaderBytes);
  w.i32(4, 25000);
  w.i32(8, 3422);
  w.i32(12, detectors);
  w.i32(16, bins);
  w.i32(20, 5000);
  w.i32(28, 2);
  w.i32(32, 3);
  w.i32(36, bins - 1);
  w.chars(312, "Cu sample", 11);
  std::size_t at = kArgusHeaderBytes;
  for (int d = 1; d <= detectors; ++d)
    for (int b = 1; b <= bins; ++b, at += 4)
      w.i32(at, count ? count(d, b) : 10000 + 10 * d + b % 10);
  const Bytes bytes = w.bytes();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace pelta::test
