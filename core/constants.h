#pragma once
// Physical constants shared by the whole program.

namespace pelta {

// Free muon lifetime (microseconds) and its inverse (per microsecond), the rate that
// removes the muon decay from counts.
inline constexpr double kMuonLifetime = 2.1969811;
inline constexpr double kMuonDecayRate = 0.455170051303582;

// Muon gyromagnetic ratio: precession frequency per gauss (MHz/G) and the same as an
// angular frequency (rad/us per gauss, 2*pi times the first).
inline constexpr double kMuonGyromagnetic = 0.01355342;
inline constexpr double kMuonGyromagneticAngular = 0.0851586494;
// The longer form of the angular ratio, used by the longitudinal-field Kubo-Toyabe function.
inline constexpr double kMuonGyromagneticAngularFull = 0.08515864940603395;

}  // namespace pelta
