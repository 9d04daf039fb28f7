/*
 * `ProgramWindows` maps each `Window` value to its widget, so windows can be raised or tested for
 * visibility without knowing one another's classes. `Session` wraps workspace operations that need
 * the user told or other windows informed: regrouping, announcing a loaded run, appending to the
 * fit table, saving settings and applying edited ini text. It reports errors through `Dialogs` and
 * emits signals the windows connect to.
 */
#include "ui/session.h"

// The one place beside the program itself that knows every window's class: it turns the
// typed pointers into plain widgets for the windows that open or raise one another.
#include "ui/analyse_form.h"
#include "ui/batch_fit_form.h"
#include "ui/fft_params.h"
#include "ui/fit_log_form.h"
#include "ui/fit_table_form.h"
#include "ui/grouping_window.h"
#include "ui/main_form.h"
#include "ui/maxent_control.h"
#include "ui/maxent_out.h"
#include "ui/moments_form.h"
#include "ui/multi_fit_form.h"
#include "ui/period_mapping.h"
#include "ui/phase_table.h"
#include "ui/plot_pane.h"
#include "ui/plot_parameters.h"
#include "ui/window_geometry.h"
#include "workspace/fit_table_session.h"

namespace pelta {

QWidget* ProgramWindows::widget(Window w) const {
  // A window that was never created has a null pointer, and a value outside the switch also falls
  // through to null.
  switch (w) {
    case Window::main: return main;
    case Window::about: return about;
    case Window::plot: return plot;
    case Window::plotParameters: return plotParameters;
    case Window::grouping: return grouping;
    case Window::groupTable: return groupTable;
    case Window::backgroundRun: return backgroundRun;
    case Window::analyse: return analyse;
    case Window::fourier: return fourier;
    case Window::fitLog: return fitLog;
    case Window::batchFit: return batchFit;
    case Window::multiFit: return multiFit;
    case Window::fitTable: return fitTable;
    case Window::maxent: return maxent;
    case Window::maxentLog: return maxentLog;
    case Window::moments: return moments;
    case Window::phaseTable: return phaseTable;
    case Window::periodMapping: return periodMapping;
  }
  return nullptr;
}

// Returns false when the window does not exist.
bool ProgramWindows::open(Window w) const {
  QWidget* window = widget(w);
  if (!window) return false;
  BringToFront(window);
  return true;
}

bool ProgramWindows::visible(Window w) const {
  const QWidget* window = widget(w);
  return window && window->isVisible();
}

Session::Session(Workspace& workspace, Dialogs& dialogs, QObject* parent)
    : QObject(parent), ws_(workspace), dialogs_(dialogs) {}

// An error is shown and gives false. `regrouped` is emitted only when a regroup actually ran; true
// also covers the case where none was needed.
bool Session::regroupIfNeeded() {
  const RegroupOutcome outcome = RegroupIfNeeded(ws_);
  if (!outcome.error.empty()) {
    dialogs_.error(outcome.error);
    return false;
  }
  if (outcome.ran) emit regrouped(outcome);
  return true;
}

bool Session::regroupNow() {
  // Setting the flag forces the regroup even when nothing is marked as changed.
  ws_.grouping.regroupNeeded = true;
  return regroupIfNeeded();
}

void Session::announceLoadedRun() {
  // `announcingLoad_` is true only while the regroup and any `regrouped` signal run. `runLoaded`
  // follows even when the regroup failed.
  announcingLoad_ = true;
  regroupIfNeeded();
  announcingLoad_ = false;
  emit runLoaded();
}

void Session::appendToFitTable(const std::vector<std::string>& lines) {
  AppendFitTableLines(ws_, dialogs_, lines);
  // Listeners hear of the change after the lines have been handed over, whatever became of them.
  emit fitTableChanged();
}

bool Session::saveSettings() {
  // Any `std::exception` from saving is reported, and false is returned instead of propagating.
  try {
    SaveSettings(ws_.settings, ws_.settingsFile);
    return true;
  } catch (const std::exception& e) {
    dialogs_.error("Unable to save the settings: " + std::string(e.what()));
    return false;
  }
}

void Session::applyEditedIniText(const std::string& text) {
  // Order: replace the ini text, apply it, report problems, save, then tell listeners.
  // `settingsApplied` is emitted even when saving failed.
  ws_.settingsFile.ini.setText(text);
  ApplyIniLines(ws_.settings, ws_.settingsFile, ws_.environment);
  reportSettingsProblems();
  saveSettings();
  emit settingsApplied();
}

void Session::reportSettingsProblems() {
  SettingsFile& file = ws_.settingsFile;
  // A read error is warned about once per session. The list of problems is cleared after each
  // report, so each problem appears only once.
  if (!file.readError.empty() && !readErrorReported_) {
    readErrorReported_ = true;
    dialogs_.warn(file.readError + "\r\nThe built-in settings are used; the file is kept as " +
                  file.path + ".unreadable when the settings are saved.");
  }
  if (!file.problems.empty()) {
    std::string text = "Some lines of " + file.path + " were not understood; defaults are used:";
    for (const auto& p : file.problems) text += "\r\n" + p;
    dialogs_.warn(text);
    file.problems.clear();
  }
}

}  // namespace pelta
