#pragma once
// Synthetic runs for tests and benchmarks: a header with its text fields, and histograms
// filled from a count function.
#include <cstdint>
#include <functional>
#include <string>

#include "core/infoblock.h"
#include "core/run_record.h"

namespace pelta::test {

// The text fields of a synthetic header; every field a reader or a window shows.
struct HeaderText {
  std::string title = "Sample Y-12";
  std::string temperature = "4.500K";
  std::string field = "150.000G";
  std::string orientation = "H par a";
  std::string comment = "Y124 TF150G 4.5K (ab)";
  std::string startDate = "09-MAR-07 ", startTime = "14:05:00";
  std::string stopDate = "10-MAR-07 ", stopTime = "15:06:07";
  std::string area = "PSI";
};

// A header of run `run` with `numhis` histograms of `lenhis` bins of `binPs` picoseconds.
infoblock MakeHeader(std::uint32_t run, int numhis, long lenhis, double binPs = 16000,
                     const HeaderText& text = {});

// The current run of `runs` made H histograms of L bins of `binPs` picoseconds, one frame,
// run number 1234; count(h, b) fills bin b of histogram h.
void FillRun(RunStore& runs, int H, long L, double binPs,
             const std::function<std::int32_t(int h, long b)>& count,
             const std::string& area = "PSI");

}  // namespace pelta::test
