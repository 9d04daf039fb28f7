#pragma once
// "Fit and Subtract Diamagnetic Signal": the diamagnetic line fitted to the time data with
// the program's least-squares minimiser, so that the transform shows what lies beside it.
#include "spectra/fourier_spectrum.h"

namespace pelta {

// p1·cos(2π(p2·t + p3))·E(−|p4·t|) + p5, and p5 alone where |p4·t| > 100.
double DiamagneticModel(double t, double p1, double p2, double p3, double p4, double p5);

// Fits the model to (t, y, σ) from the program's start values: amplitude 1000 and offset 1000
// for a group's counts, 1 and 0.1 for an asymmetry; frequency `startFrequencyMHz`, phase
// 0.5 turns, relaxation 0.02 per µs; all free but the frequency when it is held.
SpectrumSource::DiamagneticFit FitDiamagneticLine(const std::vector<double>& t,
                                                  const std::vector<double>& y,
                                                  const std::vector<double>& sigma,
                                                  double startFrequencyMHz, bool frequencyFixed,
                                                  bool forwardBackward);

}  // namespace pelta
