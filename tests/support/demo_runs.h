#pragma once
// The demo runs (examples/demo) as tests and benchmarks fit them: a 100 G precession with a
// Gaussian damping, histograms 1 and 2 the forward and backward counters.
#include <string>

#include "workspace/workspace.h"

namespace pelta::test {

// One Gaussian-damped precession for the forward/backward asymmetry from 0.05 to 6 us:
// amplitude, frequency, phase and damping varied from 20 %, 1.36 MHz, 0 and 0.4 per us.
void DemoModel(FitState& s);

// Group 1 of histogram 1 (forward) and group 2 of histogram 2 (backward), for the run loaded.
void DemoForwardBackward(Workspace& ws);

// The naming of the demo runs (deltat_demo_NNNNN.bin) in `folder` (ending in "/"), which
// becomes the data folder.
void UseDemoNaming(Workspace& ws, const std::string& folder);

}  // namespace pelta::test
