#pragma once
// Maximum-entropy spectra: one frequency (or field) spectrum that, with a set of per-group
// parameters (amplitude, phase, normalisation, constant background, optionally dead time),
// reproduces the binned counts of every group at once while keeping the entropy relative to
// a flat default level as high as the data allow. Skilling and Bryan's algorithm: three
// search directions, a quadratic model of entropy and chi-square in their subspace and a
// controlled step towards the chi-square target, run in cycles of entropy iterations each
// followed by a refit of the group parameters.
//
// The engine holds no reference to windows or to process-wide state; one instance is used
// by one thread at a time, and separate instances are independent.
#include <atomic>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/bounded_array.h"
#include "grouping/groupingblock.h"

namespace pelta {

struct GroupingState;

// Spectrum sizes offered: 256, 512, ..., 262144.
constexpr long kMaxentMinSize = 256;
constexpr long kMaxentMaxSize = 262144;
constexpr long kMaxentMaxGroupPoints = 131072;  // points per group
// The error of a point that carries no weight.
constexpr double kMaxentNoWeight = 1e15;

enum MaxentTimeResolution { trIgnore = 0, trSinglePulse = 1, trDoublePulse = 2 };
enum MaxentDeconvolution { dcNone = 0, dcLorentzian = 1, dcGaussian = 2, dcMuCorrelation = 3 };
enum MaxentPlotDomain { pdSpectrum = 0, pdTime = 1, pdSpectrumLessBG = 2 };

// The settings of the "MaxEnt Parameters" window, with its defaults. The engine reads them
// at the start of every run and cycle.
struct MaxentSettings {
  bool zfMode = false;              // "ZF Mode" (only with exactly 2 groups); false: "TF Mode"
  bool fitPhases = true;            // "Fit Phases"
  bool fitDeadtimes = false;        // "Fit Deadtimes"
  bool fitBGs = true;               // "Fit BGs"
  bool useTzero = true;             // "Use tzero"
  double defaultLevel = 0.01;       // "Default Level" a; 0 keeps the last default model
                                    //   (0.01 when there is none yet)
  bool offsetDefault = true;        // "Offset default": the display subtracts a
  long pointsUsed = 0;              // "Raw Histogram Points to Use" (raw bins); 0: not filled in
  double looseness = 1.0;           // "Sigma Looseness Factor" L_s
  double apodisationUs = 0;         // "Gaussian apodisation time"; <= 0: none
  double phaseAcceleration = 1.0;   // "Phase acceleration factor" m
  double convergenceLimit = 0.001;  // "Spectral convergence (%)", for "Converge"
  long excludeFrom = 0, excludeTo = 0;  // "Exclude": points strictly between carry no weight
  bool minErrorAtLongTimes = false;     // "use min error at long times"
  double minError = 1.0;                //   its value (1 when the field is unreadable)
  long spectrumSize = 0;                // "Points for Trial Spectrum" M; 0: the first size offered
  double windowMin = 0, windowMax = 30000;  // "Min"/"Max", G in field mode, MHz otherwise
  bool autoWindow = true;                   // "auto window:"
  double autoMinus = 300, autoPlus = 300;   //   its - and + widths (display units)
  bool fieldMode = true;                    // "Field"; false: "Frequency"
  MaxentTimeResolution timeResolution = trIgnore;
  double pulseWidthNs = 50;        // "Width"
  double pulseSeparationNs = 324;  // "Sep'n"
  MaxentDeconvolution deconvolution = dcNone;
  double lorentzLambdaMHz = 0;  // "Lorentzian: lambda =" (empty counts as 0)
  double gaussSigmaMHz = 0;     // "Gaussian:     sigma =" (empty counts as 0)
  MaxentPlotDomain plotDomain = pdSpectrum;
  // "Slow BG for spectrum" (Spectrum less BG, ZF mode), widths in display units.
  double slowBgGaussWidth = 1;       // "Gaussian width (HWHM)"
  double slowBgLorentzWidth = 1;     // "Lorentzian width (HWHM)"
  double slowBgLorentzFraction = 0;  // "Lorentzian fraction"
};

// Points per group, spectrum sizes and the spectral window derived from the settings.
struct MaxentWindow {
  long rawPointsLimit = 0;              // L = points used div bunch
  long groupPoints = 0;                 // N: 512, 1024, ... not below L
  std::vector<long> sizes;              // the sizes offered: 256..262144 not below L
  long spectrumSize = 0;                // M: the chosen size, or the first offered
  double pointWidthUs = 0;              // w = Δt·bunch
  double spacingMHz = 0;                // δν = 1/(2·w·M)
  std::string resolutionText;           // "Resolution %4.2g MHz" / "Resolution %4.2g G"
  std::string maximumText;              // "Maximum is %6.5g MHz" / "Maximum is %d G"
  long jmin = 1, jmax = 1;              // the engine's window, 1-based spectral indices
  double windowMin = 0, windowMax = 0;  // Min/Max after the auto window and the index checks
  std::string minText, maxText;         // the fields as the window rewrites them; empty: kept
};

// Sizes and window for the settings: with "auto window:" the window is centred on the
// correlation field (G); an index outside the spectrum resets Min to "0" or Max to its end.
// Writes the chosen size and the window back into the settings.
MaxentWindow ComputeMaxentWindow(MaxentSettings& s, double rawBinUs, int bunch,
                                 double correlationFieldG);

// "Frequency"/"Field": converts Min, Max and the auto-window widths to the other unit.
void SetMaxentFieldMode(MaxentSettings& s, bool fieldMode);

// Where the engine takes its data from. The grouping state provides the grouping record
// (grpcount, ngroups, bunch, goodoffset, Alpha, manbg, firstgood, lastgood) and the grouped
// data set (the corrected counts C).
struct MaxentSource {
  GroupingState* grouping = nullptr;
  double rawBinUs = 0;              // Δt, µs
  double framesTotal = 0;           // the run's framestotal F (0 counts as 1)
  double correlationFieldG = 3000;  // for the auto window and the "Mu Correlation" display
  // Rebuilds grouping->GroupedData (the program's regroup); called by StartRun when set.
  // The engine needs fixed binning: StartRun switches another binning to fixed before it
  // regroups, and stops when there is no regroup to call.
  std::function<void()> regroup;
};

// One entropy iteration, as reported while the engine runs.
struct MaxentProgress {
  int cycle = 0;
  int iteration = 0;
  double test = 0, entropy = 0, chiTarget = 0, chisq = 0, sconv = 0, averageAsymmetry = 0;
};

struct MaxentCallbacks {
  // After every entropy iteration (on the engine's thread).
  std::function<void(const MaxentProgress&)> progress;
  // Every log line as it is written.
  std::function<void(const std::string&)> logLine;
  // At the end of every cycle, with the engine's state consistent: the place to copy the
  // spectrum for a repaint.
  std::function<void(int cycle)> cycleEnd;
  // Read between iterations: when set, the run stops after the current iteration and the
  // state of the last complete cycle is restored. The caller owns and resets it.
  const std::atomic<bool>* cancel = nullptr;
};

enum class MaxentOutcome {
  Done,       // every cycle asked for ran
  Cancelled,  // stopped by the cancel flag; the last complete cycle is kept
  Failed,     // stopped on bad input or numbers; the log says why, the last good state is kept
};

// The results of one group.
struct MaxentGroup {
  bool used = false;         // the group has histograms
  double phase = 0;          // φ_g, degrees
  double deadtime = 0;       // τ_g, µs (the engine's own value)
  double amplitude = 0;      // A_g (relative to the mean)
  double normalisation = 0;  // N_g ("Exponentials")
  double background = 0;     // c_g
  bool operator==(const MaxentGroup&) const = default;
};

class MaxentEngine {
public:
  MaxentEngine();
  ~MaxentEngine();
  MaxentEngine(const MaxentEngine&) = delete;
  MaxentEngine& operator=(const MaxentEngine&) = delete;

  // A fresh run: start values, then 10 cycles ("Start").
  MaxentOutcome StartRun(const MaxentSettings& s, const MaxentSource& src,
                         const MaxentCallbacks& cb = {});
  // n further cycles from the current state ("+1", "+5", "+25"). Failed when no run has
  // been started.
  MaxentOutcome ContinueRun(int n, const MaxentSettings& s, const MaxentSource& src,
                            const MaxentCallbacks& cb = {});

  // "Converge": single cycles until the spectral convergence of the last iteration is at or
  // below the settings' limit, at most 101 cycles.
  struct ConvergeResult {
    MaxentOutcome outcome = MaxentOutcome::Done;
    int cycles = 0;
    bool reached = false;
    std::string message;  // kMaxentConvergeMessage when not reached after 101 cycles
  };
  ConvergeResult Converge(const MaxentSettings& s, const MaxentSource& src,
                          const MaxentCallbacks& cb = {});

  // --- Results ---
  bool hasSpectrum() const;  // a run has produced a spectrum
  // The whole spectrum f[1..M] (element j - 1 is point j).
  std::span<const double> spectrum() const;
  long spectrumSize() const;  // M
  long groupPoints() const;   // N
  long jmin() const;
  long jmax() const;
  double spacingMHz() const;         // δν
  double pointWidthUs() const;       // w
  double defaultLevel() const;       // a
  double sconv() const;              // spectral convergence (%) of the last iteration
  double averageAsymmetry() const;   // of the last iteration (%)
  double meanSignalToNoise() const;  // μ
  double chisq() const;
  double chiTarget() const;
  int cycle() const;   // the last cycle's number (0 for the first)
  int groups() const;  // G of the last run
  const BoundedArray<MaxentGroup, 1, kMaxGroups>& group() const;
  // The fitted time-domain curve of group g at points k = 1..N (element k - 1), in counts
  // per raw bin as the "Time" display draws it over the group's data.
  std::vector<double> fittedCurve(int g) const;
  const std::vector<std::string>& log() const;
  void clearLog();

  // --- Phases and dead times held between runs ---
  bool phasesHeld() const;
  bool deadtimesHeld() const;
  // "Edit Phases", "Send to Maxent", the ZF switch: set a phase (degrees); holdPhases()
  // switches the held flag on so that the next fresh run starts from them.
  void setPhase(int g, double degrees);
  void setDeadtime(int g, double us);
  void holdPhases();

  struct State;  // the working state (defined in the implementation)

private:
  MaxentOutcome RunCycles(int n, bool fresh, const MaxentSettings& s, const MaxentSource& src,
                          const MaxentCallbacks& cb);
  State* state_;
};

inline const char* const kMaxentConvergeMessage =
    "Convergence not reached after 100 further iterations";

// --- What the plot draws ---
struct MaxentSeries {
  std::vector<double> x, y, err;
};
// The spectrum f[jmin..jmax] at (j - 1)·δν (MHz, or G in field mode at 73.78211 G/MHz), less
// the default level when "Offset default" is ticked, each point with the error e_0.
MaxentSeries MaxentSpectrumSeries(const MaxentEngine& e, const MaxentSettings& s);
// e_0 = Σf/(n_w − 2)·(1/μ)·√((A_v + 100)/A_v), √5 for the last factor when A_v = 0.
double MaxentSpectrumError(const MaxentEngine& e);
// "Mu Correlation": hyperfine frequency (MHz) against √|f_j·f'| at correlation field B (G).
MaxentSeries MaxentMuCorrelationSeries(const MaxentEngine& e, double correlationFieldG);
// "Spectrum less BG": the spectrum series less the slow background of the settings.
MaxentSeries MaxentSpectrumLessBG(const MaxentEngine& e, const MaxentSettings& s);

}  // namespace pelta
