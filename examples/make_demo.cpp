// pelta-make-demo: writes the simulated runs of the demo data folder.
//
//   pelta-make-demo <output-folder>
//
// Runs 101-103 are PSI binary files of a transverse-field experiment at 100 G on a
// six-counter spectrometer, taken at three temperatures: the muon spin precesses at
// 1.355 MHz and the precession is damped by a Gaussian field distribution whose width
// shrinks on warming (as in the vortex lattice of a superconductor). Run 104 is an MDU file
// of a zero-field run whose polarisation follows the static Gaussian Kubo-Toyabe function of
// randomly oriented nuclear dipole fields. Every histogram is the exponential muon decay
// times (1 + asymmetry x polarisation) on a flat background of uncorrelated events, with
// Poisson noise drawn from a fixed seed so the files are reproducible.
//
// The folder also gets the instrument's grouping, "default.mgp": the Forward and Backward
// counters (histograms 1 and 2 of every run) as the two groups, alpha from their relative
// efficiency, and the raw bins bunched by 16, so that the asymmetry precesses about zero.
#include <cmath>
#include <memory>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/errors.h"
#include "grouping/grouping_model.h"
#include "readers/run_writers.h"

namespace {

using namespace pelta;

constexpr double kMuonLifetimeUs = kMuonLifetime;
constexpr double kGammaMHzPerG = kMuonGyromagnetic;

struct Counter {
  const char* name;
  double n0;          // decay counts per bin at time zero
  double asymmetry;   // of the muon decay seen by this counter
  double phaseDeg;    // of the precession seen by this counter
  double background;  // uncorrelated counts per bin
  std::uint32_t t0;   // time-zero bin
};

struct Experiment {
  std::uint32_t run;
  const char* temperature;
  double kelvin;
  double sigmaPerUs;  // Gaussian damping rate (TF) or Kubo-Toyabe width (ZF)
  bool zeroField;
};

// Muon polarisation seen by a counter at time t (microseconds).
double Polarisation(const Experiment& e, const Counter& c, double t) {
  const double s2t2 = e.sigmaPerUs * e.sigmaPerUs * t * t;
  if (e.zeroField) return 1.0 / 3.0 + 2.0 / 3.0 * (1.0 - s2t2) * std::exp(-s2t2 / 2.0);
  const double omega = 2.0 * std::numbers::pi * kGammaMHzPerG * 100.0;
  return std::cos(omega * t + c.phaseDeg * std::numbers::pi / 180.0) * std::exp(-s2t2 / 2.0);
}

std::vector<std::uint32_t> Histogram(const Experiment& e, const Counter& c, std::size_t bins,
                                     double binUs, std::mt19937_64& random) {
  std::vector<std::uint32_t> counts(bins);
  for (std::size_t i = 1; i <= bins; ++i) {
    const double t = (static_cast<double>(i) - c.t0) * binUs;  // bin i of the file is slot i
    double mean = c.background;
    if (t >= 0)
      mean += c.n0 * std::exp(-t / kMuonLifetimeUs) * (1.0 + c.asymmetry * Polarisation(e, c, t));
    counts[i - 1] = static_cast<std::uint32_t>(std::poisson_distribution<long>(mean)(random));
  }
  return counts;
}

RunFileData MakeRun(const Experiment& e, const std::vector<Counter>& counters, std::size_t bins,
                    double binPs, std::mt19937_64& random) {
  RunFileData run;
  infoblock& info = run.header;
  info.nrun = e.run;
  info.numhis = static_cast<std::uint16_t>(counters.size());
  info.lenhis = static_cast<std::uint32_t>(bins);
  SetText(info.title, e.zeroField ? "CuO powder" : "Nb film 3");
  SetText(info.temperature, e.temperature);
  SetText(info.field, e.zeroField ? "0.000G" : "100.000G");
  SetText(info.orientation, e.zeroField ? "powder" : "H perp c");
  SetText(info.comment, e.zeroField ? "Demo run: zero field, static Kubo-Toyabe relaxation"
                                    : "Demo run: TF 100 G, Gaussian damping of the precession");
  SetText(info.start_date, "12-DEC-26 ");
  SetText(info.stop_date, "12-DEC-26 ");
  const int minute = static_cast<int>(e.run % 60);
  SetText(info.start_time, Format("10:%02d:00", minute));
  SetText(info.stop_time, Format("11:%02d:30", minute));
  run.BinWidthPs = binPs;
  run.temps = {e.kelvin, e.kelvin + 0.02, 0, 0};
  run.tempSpreads = {0.004, 0.006, 0, 0};
  for (std::size_t h = 1; h <= counters.size(); ++h) {
    const Counter& c = counters[h - 1];
    const long hl = static_cast<long>(h);
    info.t0bin[hl] = c.t0;
    info.tgood_beg[hl] =
        c.t0 + static_cast<std::uint32_t>(std::lround(5000.0 / binPs));  // 5 ns after t0
    info.tgood_end[hl] = static_cast<std::uint32_t>(bins) - 50;
    run.histNames.push_back(c.name);
    run.counts.push_back(Histogram(e, c, bins, binPs / 1.0e6, random));
  }
  return run;
}

// Forward and backward counters of every demo run: their counts at time zero.
constexpr double kForwardN0 = 180, kBackwardN0 = 230;
constexpr std::uint16_t kBunching = 16;

void WriteGrouping(const std::string& path, const RunFileData& run) {
  auto gs = std::make_unique<GroupingState>();
  ResetGrouping(*gs);
  gs->block.nhist = static_cast<std::uint8_t>(run.header.numhis);
  gs->block.ngroups = 2;
  ApplyGroupTableText(*gs, "Forw :  1\nBack :  2\n");
  gs->block.forward = 1;
  gs->block.backward = 2;
  // The forward counter sees fewer decays: alpha balances the two at time zero.
  gs->block.Alpha = static_cast<float>(kForwardN0 / kBackwardN0);
  gs->block.bintype = BinType::Fixed;
  gs->block.bunch = kBunching;
  for (long h = 1; h <= run.header.numhis; ++h)
    gs->histt0[h] = static_cast<std::int32_t>(run.header.t0bin[h]);
  SaveGroupingFile(*gs, path, run.header);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output-folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  std::mt19937_64 random(20261212);
  try {
    // Six counters of a GPS-like spectrometer; the spin rotates in the plane of Up/Down and
    // Forward/Backward, Right and Left see it at intermediate phases.
    const std::vector<Counter> tf = {
        {"Forw", kForwardN0, 0.24, 0, 3.0, 152}, {"Back", kBackwardN0, 0.22, 180, 3.5, 150},
        {"Up", 260, 0.25, 90, 4.0, 149},         {"Down", 250, 0.25, 270, 4.0, 149},
        {"Righ", 120, 0.20, 45, 2.0, 151},       {"Left", 125, 0.20, 225, 2.0, 150},
    };
    const Experiment tfRuns[] = {{101, "5.000K", 5.0, 0.60, false},
                                 {102, "20.000K", 20.0, 0.32, false},
                                 {103, "50.000K", 50.0, 0.12, false}};
    for (const Experiment& e : tfRuns) {
      const RunFileData run = MakeRun(e, tf, 8000, 625.0, random);
      WritePsiBin(folder + Format("deltat_demo_%05u.bin", e.run), run, {.resolutionCode = 3});
      if (e.run == 101) WriteGrouping(folder + "default.mgp", run);
    }
    // Zero field on the same six counters: the polarisation stays along the beam, seen by
    // Forward and Backward; the others see none.
    const double zfScale = 4;
    const std::vector<Counter> zf = {
        {"Forw", zfScale * kForwardN0, 0.23, 0, 6.0, 120},
        {"Back", zfScale * kBackwardN0, -0.21, 0, 6.0, 118},
        {"Up", 500, 0.0, 0, 4.0, 119},
        {"Down", 480, 0.0, 0, 4.0, 119},
        {"Righ", 520, 0.0, 0, 4.0, 119},
        {"Left", 510, 0.0, 0, 4.0, 119},
    };
    const RunFileData run = MakeRun({104, "10.000K", 10.0, 0.35, true}, zf, 8000, 781.25, random);
    WriteMdu(folder + "deltat_demo_00104.mdu", run, {.binWidthCode = 800});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pelta-make-demo: %s\n", e.what());
    return 1;
  }
  return 0;
}
