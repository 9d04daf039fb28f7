/*
 * Builds a synthetic grouped data set of `groups` groups by `points` bins directly in the run
 * store and grouping state, with regroupNeeded cleared, so plot benchmarks can run without the
 * grouping pass.
 */
#pragma once
// A grouped data set as the grouping pass leaves it, for the plot benchmarks.
#include <cmath>

#include "core/run_record.h"
#include "grouping/grouping_state.h"

inline void FillForBench(pelta::RunStore& runs, pelta::GroupingState& gs, int groups, long points) {
  runs.CurrentRun.info.lenhis = static_cast<std::uint32_t>(points);
  runs.BinWidthPs = 16000;
  runs.CurrentRun.info.res_pscnds = 16000;
  gs.regroupNeeded = false;
  gs.block.ngroups = static_cast<std::uint8_t>(groups);
  gs.block.forward = 1;
  gs.block.backward = 2;
  for (int g = 1; g <= groups; ++g) gs.block.grpname.at(g) = "G" + std::to_string(g);
  pelta::GroupedData& d = gs.GroupedData;
  d.npts = static_cast<std::int32_t>(points);
  for (long k = 1; k <= points; ++k) {
    // Bin centres sit half a 0.016 µs bin in, matching the 16000 ps width: k=1 gives 0.008, k=2
    // gives 0.024.
    const double t = 0.008 + 0.016 * (k - 1);
    d.x.at(k) = static_cast<float>(t);
    d.w.at(k) = 0.016f;
    d.nraw.at(k) = 1;
    for (int g = 1; g <= groups; ++g) {
      // Counts decay with a 2.19698 µs lifetime and oscillate faster in higher groups, over a
      // background of 5; at t=0 every group gives 2405.
      const double c = 2000 * std::exp(-t / 2.19698) * (1 + 0.2 * std::cos(t * (1 + g))) + 5;
      d.C.at(g, k) = static_cast<float>(c);
      d.N.at(g, k) = static_cast<std::int32_t>(c);
    }
  }
}
