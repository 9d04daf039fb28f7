#pragma once
// A simulated transverse-field run for the command-line tests, written as a PSI binary file:
// two histograms (forward, backward) of 1000 bins of 10 ns, time zero at bin 10, the Poisson
// counts of the precessing signal over a flat background of 5 counts a bin.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/constants.h"
#include "readers/run_writers.h"
#include "tests/fitting/fit_run_fixtures.h"

namespace pelta::testing {

inline void WriteSimulatedTFRun(const std::string& path, const TFSignal& s, unsigned seed) {
  RunFileData run;
  run.BinWidthPs = 10000.0;
  infoblock& h = run.header;
  h.nrun = 2024;
  h.numhis = 2;
  h.lenhis = 1000;
  SetText(h.title, "simulated");
  SetText(h.field, "147.600G");
  for (long k = 1; k <= 2; ++k) {
    h.t0bin[k] = 10;
    h.tgood_beg[k] = 11;
    h.tgood_end[k] = 1000;
  }
  run.counts.assign(2, std::vector<std::uint32_t>(1000));
  std::mt19937_64 rng(seed);
  for (int k = 0; k < 2; ++k)
    for (int b = 0; b < 1000; ++b) {
      const double t = (b + 1 - 10) * 0.01;
      double mean = 5.0;
      if (t >= 0)
        mean += s.n0 * std::exp(-t / kMuonLifetime) * (1 + (k == 0 ? 1 : -1) * s.Asymmetry(t));
      std::poisson_distribution<long> c(mean);
      run.counts[static_cast<std::size_t>(k)][static_cast<std::size_t>(b)] =
          static_cast<std::uint32_t>(c(rng));
    }
  WritePsiBin(path, run);
}

}  // namespace pelta::testing
