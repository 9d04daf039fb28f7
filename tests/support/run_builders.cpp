/*
 * Fills a header, or the current run of a RunStore, for tests, converting the integer arguments to
 * the header's fixed-width fields.
 */
#include "tests/support/run_builders.h"

namespace pelta::test {

infoblock MakeHeader(std::uint32_t run, int numhis, long lenhis, double binPs,
                     const HeaderText& text) {
  infoblock info;
  info.nrun = run;
  info.numhis = static_cast<std::uint16_t>(numhis);
  info.lenhis = static_cast<std::uint32_t>(lenhis);
  // The cast drops any fraction: 16000.7 ps is stored as 16000, while FillRun's BinWidthPs keeps
  // the full value.
  info.res_pscnds = static_cast<std::uint32_t>(binPs);
  SetText(info.title, text.title);
  SetText(info.temperature, text.temperature);
  SetText(info.field, text.field);
  SetText(info.orientation, text.orientation);
  SetText(info.comment, text.comment);
  SetText(info.start_date, text.startDate);
  SetText(info.start_time, text.startTime);
  SetText(info.stop_date, text.stopDate);
  SetText(info.stop_time, text.stopTime);
  // The area alone is padded with NUL characters; the other fields take SetText's default.
  SetText(info.area, text.area, '\0');
  return info;
}

void FillRun(RunStore& runs, int H, long L, double binPs,
             const std::function<std::int32_t(int, long)>& count, const std::string& area) {
  auto& info = runs.CurrentRun.info;
  info.numhis = static_cast<std::uint16_t>(H);
  info.lenhis = static_cast<std::uint32_t>(L);
  info.res_pscnds = static_cast<std::uint32_t>(binPs);
  info.nrun = 1234;
  info.framestotal = 1;
  SetText(info.area, area, '\0');
  runs.BinWidthPs = binPs;
  // Histograms and bins count from 1, so count(1, 1) fills the first bin.
  for (int h = 1; h <= H; ++h)
    for (long b = 1; b <= L; ++b) runs.CurrentRun.histos.at(h, b) = count(h, b);
}

}  // namespace pelta::test
