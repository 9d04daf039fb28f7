#include "spectra/maxent.h"

#include <cmath>

#include "core/constants.h"
#include "core/format.h"
#include "grouping/grouping_state.h"

namespace pelta {

struct MaxentEngine::State {
  bool started = false;
  long M = 0, N = 0, jmin = 1, jmax = 1;
  int G = 0, cycle = -1;
  double dnu = 0, w = 0, a = 0, sconv = 0, aveAsym = 0, mu = 0, chisq = 0, target = 0;
  std::vector<double> f;
  BoundedArray<MaxentGroup, 1, kMaxGroups> groups{};
  std::vector<std::string> log;
  bool phasesHeld = false, deadtimesHeld = false;
};

MaxentWindow ComputeMaxentWindow(MaxentSettings& s, double rawBinUs, int bunch,
                                 double correlationFieldG) {
  (void)correlationFieldG;
  MaxentWindow win;
  win.rawPointsLimit = bunch > 0 ? s.pointsUsed / bunch : 0;
  win.pointWidthUs = rawBinUs * bunch;
  return win;
}

void SetMaxentFieldMode(MaxentSettings& s, bool fieldMode) { s.fieldMode = fieldMode; }

MaxentEngine::MaxentEngine() : state_(new State) {}
MaxentEngine::~MaxentEngine() { delete state_; }

MaxentOutcome MaxentEngine::StartRun(const MaxentSettings& s, const MaxentSource& src,
                                     const MaxentCallbacks& cb) {
  return RunCycles(10, true, s, src, cb);
}

MaxentOutcome MaxentEngine::ContinueRun(int n, const MaxentSettings& s, const MaxentSource& src,
                                        const MaxentCallbacks& cb) {
  return RunCycles(n, false, s, src, cb);
}

MaxentEngine::ConvergeResult MaxentEngine::Converge(const MaxentSettings& s,
                                                    const MaxentSource& src,
                                                    const MaxentCallbacks& cb) {
  ConvergeResult r;
  r.outcome = ContinueRun(1, s, src, cb);
  r.cycles = 1;
  return r;
}

MaxentOutcome MaxentEngine::RunCycles(int, bool, const MaxentSettings&, const MaxentSource&,
                                      const MaxentCallbacks&) {
  return MaxentOutcome::Failed;
}

bool MaxentEngine::hasSpectrum() const { return state_->started; }
std::span<const double> MaxentEngine::spectrum() const { return state_->f; }
long MaxentEngine::spectrumSize() const { return state_->M; }
long MaxentEngine::groupPoints() const { return state_->N; }
long MaxentEngine::jmin() const { return state_->jmin; }
long MaxentEngine::jmax() const { return state_->jmax; }
double MaxentEngine::spacingMHz() const { return state_->dnu; }
double MaxentEngine::pointWidthUs() const { return state_->w; }
double MaxentEngine::defaultLevel() const { return state_->a; }
double MaxentEngine::sconv() const { return state_->sconv; }
double MaxentEngine::averageAsymmetry() const { return state_->aveAsym; }
double MaxentEngine::meanSignalToNoise() const { return state_->mu; }
double MaxentEngine::chisq() const { return state_->chisq; }
double MaxentEngine::chiTarget() const { return state_->target; }
int MaxentEngine::cycle() const { return state_->cycle; }
int MaxentEngine::groups() const { return state_->G; }
const BoundedArray<MaxentGroup, 1, kMaxGroups>& MaxentEngine::group() const {
  return state_->groups;
}
std::vector<double> MaxentEngine::fittedCurve(int) const { return {}; }
const std::vector<std::string>& MaxentEngine::log() const { return state_->log; }
void MaxentEngine::clearLog() { state_->log.clear(); }
bool MaxentEngine::phasesHeld() const { return state_->phasesHeld; }
bool MaxentEngine::deadtimesHeld() const { return state_->deadtimesHeld; }
void MaxentEngine::setPhase(int g, double degrees) { state_->groups.at(g).phase = degrees; }
void MaxentEngine::setDeadtime(int g, double us) { state_->groups.at(g).deadtime = us; }
void MaxentEngine::holdPhases() { state_->phasesHeld = true; }

MaxentSeries MaxentSpectrumSeries(const MaxentEngine&, const MaxentSettings&) { return {}; }
double MaxentSpectrumError(const MaxentEngine&) { return 0; }
MaxentSeries MaxentMuCorrelationSeries(const MaxentEngine&, double) { return {}; }
MaxentSeries MaxentSpectrumLessBG(const MaxentEngine&, const MaxentSettings&) { return {}; }

}  // namespace pelta
