#pragma once
// Relaxation functions of the muon polarisation: Kubo-Toyabe (static in zero and
// longitudinal field, dynamic by the strong-collision model), Keren, Abragam and
// Risch-Kehr. Times in microseconds, rates and Delta in MHz, fields in gauss.
#include <array>
#include <span>
#include <vector>

#include "core/safe_math.h"

namespace pelta {

// Static zero-field Kubo-Toyabe: (1 + 2(1 - x)exp(-x/2))/3 with x = (Delta t)^2.
double StaticKT(double delta, double t);

// Static longitudinal-field Kubo-Toyabe for field B (gauss); B = 0 gives StaticKT.
double StaticKTLF(double delta, double field, double t);

// StaticKTLF at each of the given times (ascending for best speed: the field integral is
// carried from one time to the next).
std::vector<double> StaticKTLFGrid(double delta, double field, std::span<const double> times);

// What a dynamic Kubo-Toyabe table was built with.
struct DynamicKTReport {
  double step = 0.0;        // step of the table (the given one, or a finer or coarser one)
  int steps = 0;            // number of steps computed
  bool refined = false;     // the given step was too coarse for nu, Delta or the field
  bool coversRange = true;  // the table reached every time that needed it
};

// Dynamic Kubo-Toyabe (strong collisions at rate nu) at every time, from a table of
// step `step` up to tmax (at most 4000 steps; a step <= 0 means min(0.05/nu, 0.05/Delta)). A step
// too coarse for nu, Delta or the Larmor precession in the field is refined, one that cannot reach
// tmax in 4000 steps is widened. Times beyond tmax give 0. The table is extrapolated to step zero
// and interpolated by cubics. For fast fluctuations (nu > 10 Delta) it reaches only nu t = 40;
// later times take the exact motional-narrowing limit A exp(-lambda t), the slowest pole of the
// model. Within 1e-5 of the strong-collision model at every rate and field while Delta*tmax <= 200
// (at most half a correlation time per step).
std::vector<double> DynamicKTArray(double delta, double field, double nu, double tmax, double step,
                                   std::span<const double> times,
                                   DynamicKTReport* report = nullptr);

// Keren's longitudinal-field relaxation (the Abragam form extended to a field).
double KerenLF(double delta, double field, double nu, double t);

// Abragam (transverse field) relaxation with width sigma and correlation rate nu = 1/tau_c.
double Abragam(double sigma, double nu, double t);

// Risch-Kehr relaxation exp(gamma t) erfc(sqrt(gamma t)); 2 minus it for gamma < 0.
double RischKehr(double gamma, double t);

// Per-point dynamic Kubo-Toyabe with one cached table per model component (slots 1..10),
// built as in DynamicKTArray (a step of 0 means min(0.05/nu, 0.05/Delta)).
// A table is rebuilt only when its (Delta, B, nu, tmax, step) changes, so drawing a
// curve point by point builds it once. nu = 0 gives the static function without a table.
// One cache serves one thread at a time: give each evaluating thread its own.
class DynamicKTCache {
public:
  static constexpr int kSlots = 10;

  double DynamicKTPoint(double delta, double field, double t, double nu, double tmax, double step,
                        int slot);

  // Number of tables built so far (for tests of the caching).
  long rebuilds() const { return rebuilds_; }

private:
  struct Slot {
    bool valid = false;
    double delta = 0, field = 0, nu = 0, tmax = 0, step = 0;  // the key
    double tableStep = 0;
    std::vector<double> g;  // static function on the grid
    std::vector<double> G;  // dynamic function on the grid
    struct {
      bool valid = false;  // fast fluctuations: A e^{-lambda t} beyond nu t = 40
      double lambda = 0, amplitude = 1;
    } pole;
  };
  std::array<Slot, kSlots> slots_;
  long rebuilds_ = 0;
};

}  // namespace pelta
