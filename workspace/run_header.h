#pragma once
// The header lines of the main window after a load, and the rules that read a temperature
// or a field out of the run header's text fields.
#include <cstdint>
#include <string>

#include "core/run_record.h"

namespace pelta {

// The digits and "." among the first 8 characters of the temperature text, as kelvin.
double TemperatureFromText(const std::string& text);
// The field text up to a "G" or "T" (tesla, times 10000), in gauss.
double FieldFromText(const std::string& text);

// What the main window keeps from one load to the next for co-added runs.
struct RunHeaderState {
  std::string runList;          // "100+101+102"
  std::int64_t goodEvents = 0;  // summed good events of the runs in the list
  double temperature = 0;       // event-weighted mean
  double field = 0;
};

// What the reader of the latest load told beyond the header (NeXus files).
struct LoadDetails {
  std::string sampleName;  // the whole sample name, when the file has one
  int nexusVersion = 0;
  bool timeSlice = false;  // a time slice of event-mode data
};

// Before the first load each line is its caption alone.
struct RunHeaderLines {
  std::string RunNumber = "Run number  :", Title = "Title       :  ", Temperature = "Temperature :",
              Field = "Field       :", Comment = "Comment     : ", Started = "Started     :  ",
              Stopped = "Stopped     :", Histograms = "Histograms  :";
};

// Everything the main window shows about the current run; the plot prints the same lines.
struct RunView {
  RunHeaderLines lines;
  std::string events = "Events      :";  // written after each regroup
  std::string status = "Select from menu";
  RunHeaderState header;  // kept between co-added loads
  LoadDetails lastLoad;   // what the reader of the latest load reported
};

// Rewrites the lines after a successful load of `run` (header and counts already moved
// into it). `coAdd`: the load added (or, with `coSub`, subtracted) into the previous run.
RunHeaderLines DescribeLoadedRun(PeltaRun& run, double binWidthPs, bool coAdd, bool coSub,
                                 const LoadDetails& details, RunHeaderState& state);

// "Directory   : " + folder, or ".../" + its last folder name when longer than 39 characters.
std::string DirectoryLine(const std::string& muondir);

// The window width that fits lines of `longest` characters (at least 52), scaled from the
// width that fitted `previous`.
int ScaledWindowWidth(int width, int longest, int previous);

// "Muon data file <name> from <area>[ (compressed)][ - Nexus V2][ : time slice ...]";
// "Current run" for run 0.
std::string StatusText(const infoblock& info, const std::string& fileName, bool runInProgress,
                       bool compressed, const LoadDetails& details);

}  // namespace pelta
