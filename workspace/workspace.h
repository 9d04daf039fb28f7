#pragma once
// The process-wide state of one running program. The program creates one Workspace and
// hands it to its windows; pelta-cli and tests create their own. Core functions take only
// the pieces they need.
#include "core/run_record.h"
#include "core/settings.h"
#include "fitting/batch_fit.h"
#include "fitting/fit_parameters.h"
#include "fitting/fit_run.h"
#include "grouping/grouping_state.h"
#include "plot/plot_state.h"
#include "readers/loader.h"
#include "readers/log_series.h"
#include "readers/nexus.h"
#include "plot/plot_spectrum.h"
#include "tables/fit_table_file.h"
#include "workspace/maxent_session.h"
#include "workspace/plot_session.h"
#include "workspace/run_header.h"

namespace pelta {

struct Workspace {
  RunStore runs;
  Settings settings;
  LoaderState loader;
  NexusReaderState nexus;    // what the NeXus and ARGUS/CHRONUS readers keep between runs
  LogSeriesStore logSeries;  // temperature and field logs of the loaded run, for the logbook
  GroupingState grouping;    // groupingblock, working tables, GroupedData, PlotSeries
  PlotState plot;            // plot settings, rotating frame, overlays, x range
  RunView view;              // the main window's lines about the current run
  FitState fit;              // Tfitpar, ParamValue and its flags, fit options, user library
  FitRunState fitRun;        // "Fit Options", Set BG, two-stage snapshots, last fit, fit log text
  MultiRunData multiRun;     // the combined data set of the multiple-run window
  SpectrumState spectrum;    // Fourier transform settings, phase table, last spectrum
  MaxentState maxent;        // maximum-entropy engine, its window settings, moments
  FitTable fitTable;         // the current fit table: its lines, file and options
  PlotSession plotSession;   // the fit curve the plot draws, the ranges it shows
  SettingsFile settingsFile;        // pelta.ini as read and written
  SettingsEnvironment environment;  // this user's settings, documents and temporary folders
};

}  // namespace pelta
