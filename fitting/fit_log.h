#pragma once
// The fit log: the human-readable report of one time-domain fit (what was fitted, the fixed,
// linked and varied parameters, starting and fitted values, chi-square and its target
// range), written to a ".fit" file and read back to restore a fit.
#include <optional>
#include <string>
#include <vector>

#include "fitting/fit_parameters.h"
#include "fitting/fit_weighting.h"

namespace pelta {

// Digits of a value with its error: significant digits ("%.*g") when the error is above 1,
// decimals ("%.*f") when it lies in (0, 1]; 0 when there is no error.
struct ValueErrorDigits {
  enum Form { kNoError, kSignificant, kDecimals } form = kNoError;
  int digits = 0;
};
ValueErrorDigits DigitsFor(double value, double error);

// One "Fitted parameter values:" line: name, value and error in the digits above.
std::string FittedValueLine(const std::string& name, double value, double error);

// One of the runs a multiple-run fit describes together.
struct FitLogRun {
  int run = 0;
  std::string file;   // its file name
  double value = 0;   // its field (G) or delay
  long points = 0;    // its points in the combined data set
};

// What the log header needs beyond the parameter set.
struct FitLogContext {
  std::string dataFile;  // the run's file name; empty for the run in progress
  std::string date, time;
  int points = 0;
  bool dependentAmplitudeShown = false;  // the window offers "Dependent Amplitude"
  // A multiple-run fit: the runs fitted together, in their order, and whether their values
  // are fields (an LF sequence) or delays. Empty for the fit of one run.
  std::vector<FitLogRun> runs;
  bool fieldSequence = true;
  // The weighting chosen and whether the points are counts: a "Weights:" line follows the
  // points line unless data weights were chosen.
  FitWeighting weighting = FitWeighting::kData;
  bool countData = false;
};

// The log file of a multiple-run fit is named for the set: the first run's file name (without
// its extension) followed by "-" and the last run's number and "_multi", in the analysis
// folder, with the extension ".fit" ("run_00101-103_multi.fit").
std::string MultiRunFitLogFileName(const std::string& analysisDir, const std::string& firstFile,
                                   int lastRun);

// Lines 1..9 of the log: header, components, dependent amplitudes, fixed, linked and
// varied parameters with their starting values.
std::vector<std::string> FitLogHeader(const FitState& state, const FitLogContext& context);

// The lines that follow a successful fit: fitted values (with their errors) and the
// chi-square, with the target range when there are degrees of freedom.
struct FitLogResult {
  std::string time;
  std::vector<double> errors;  // per parameter entry 0..228
  double chiSquare = 0.0;
  int points = 0;
  int varied = 0;
  double targetLow = 0.0, targetHigh = 0.0;
};
std::vector<std::string> FitLogResults(const FitState& state, const FitLogResult& result);

// "Chi squared per dof is ..." and its target range, or "Chi squared is ...".
std::vector<std::string> ChiSquareLines(double chiSquare, int points, int varied, double low,
                                        double high);

// Reads the fixed and the fitted parameter values of a log into the vector, marking them
// fixed or varied (the analysis window's Load). Lines that name no parameter are ignored;
// an empty line ends each list.
void LoadFitLogParameters(const std::vector<std::string>& lines, FitState& state);

// Everything a log tells about the model, for fitting a run again from it.
struct FitLogModel {
  Fitgrp mode = fgFBAsym;
  int gnum = 0;  // the group of "Sel Grp (n)"
  double timeFrom = 0.0, timeTo = 32.0;
  std::optional<double> doublePulseNs;
  ComponentArray<bool> on{};
  ComponentArray<std::string> oscLabel{}, relLabel{};  // as the component panel shows them
  std::string dependentAsymmetry;                      // "Initial ", "Relaxing", "Baseline"
  std::string dependentAmplitude;                      // "C1".."C6", "Total"; empty when not shown
  struct Value {
    std::string name;
    double value = 0.0;
  };
  std::vector<Value> fixed, varied;  // varied: fitted values, else the starting values
  std::vector<std::pair<std::string, std::string>> links;  // follower, leader
  bool fitted = false;  // the log holds "Fitted parameter values:"
};

// Parses a log written by this program. Throws FormatError when it describes no model.
FitLogModel ReadFitLogModel(const std::vector<std::string>& lines);

// Sets up the parameter set from a parsed log: mode, time range, components, dependent
// choices, names, links, fixed and varied values. Throws FormatError for a name the model
// does not have.
void ApplyFitLogModel(const FitLogModel& model, FitState& state, int groupCount);

// Text files: lines joined with "\n"; reading accepts "\r\n". Throw InOutError.
std::vector<std::string> ReadTextLines(const std::string& path);
void WriteTextLines(const std::string& path, const std::vector<std::string>& lines);

}  // namespace pelta
