#pragma once
// What every window is built on: the workspace, the dialogs, typed access to the other
// windows and the program's signals. PeltaProgram is the session of the running program; a
// window test makes a plain Session over its own workspace and adds only the windows it needs.
#include <QMessageBox>
#include <QObject>
#include <QFont>
#include <QPointer>
#include <QString>
#include <string>
#include <vector>

#include "core/dialogs.h"
#include "workspace/regroup.h"
#include "workspace/workspace.h"

namespace pelta {

class RunLoader;
class TPeltaMainForm;
class TPlotPane;
class TPlotParameters;
class TGrouping;
class TGroupTable;
class TBackgroundRun;
class TAnalyseForm;
class TFFTparams;
class TFitForm;
class TFitTableForm;
class TBatchFitPars;
class TPhaseTable;
class TPeriodMapping;
class TMoment;
class TMaxentControl;
class TMaxEntOut;
class TMultiFitting;

// The windows a window may open, raise or hide without knowing their classes.
enum class Window {
  main,
  about,
  plot,
  plotParameters,
  grouping,
  groupTable,
  backgroundRun,
  analyse,
  fourier,
  fitLog,
  batchFit,
  multiFit,
  fitTable,
  maxent,
  maxentLog,
  moments,
  phaseTable,
  periodMapping,
};

// The windows of this build; a window that was not built (or was closed for good) is null.
// A new window adds its typed pointer here and its name to Window.
struct ProgramWindows {
  QPointer<TPeltaMainForm> main;
  QPointer<QMessageBox> about;
  QPointer<TPlotPane> plot;
  QPointer<TPlotParameters> plotParameters;
  QPointer<TGrouping> grouping;
  QPointer<TGroupTable> groupTable;
  QPointer<TBackgroundRun> backgroundRun;
  QPointer<TAnalyseForm> analyse;
  QPointer<TFFTparams> fourier;
  QPointer<TFitForm> fitLog;
  QPointer<TBatchFitPars> batchFit;
  QPointer<TMultiFitting> multiFit;
  QPointer<TFitTableForm> fitTable;
  QPointer<TMaxentControl> maxent;
  QPointer<TMaxEntOut> maxentLog;
  QPointer<TMoment> moments;
  QPointer<TPhaseTable> phaseTable;
  QPointer<TPeriodMapping> periodMapping;

  // The window as a plain widget: null when it is not built.
  QWidget* widget(Window w) const;
  // Shows the window (restored when minimised, kept on the screen) and brings it to the
  // front; false when it is not built.
  bool open(Window w) const;
  // True when the window is built and on screen.
  bool visible(Window w) const;
};

class Session : public QObject {
  Q_OBJECT
public:
  Session(Workspace& workspace, Dialogs& dialogs, QObject* parent = nullptr);

  Workspace& workspace() { return ws_; }
  Dialogs& dialogs() { return dialogs_; }
  ProgramWindows& windows() { return windows_; }
  const ProgramWindows& windows() const { return windows_; }

  // The program's run loader; null in a session without one (window tests).
  RunLoader* loader() const { return loader_; }
  void setLoader(RunLoader* loader) { loader_ = loader; }

  // The regroup step of every window: rebuilds the grouped data when they are marked out of
  // date, reports a failure and then emits regrouped(). False when the pass failed.
  bool regroupIfNeeded();
  // Marks the grouped data out of date first (an edit that changes what the pass reads).
  bool regroupNow();

  // After a successful load (ws.view already describes the run): regroups, then runLoaded().
  void announceLoadedRun();
  // True while announceLoadedRun runs: windows that redraw on runLoaded skip the redraw
  // the regroup before it would cause.
  bool announcingLoad() const { return announcingLoad_; }

  // Asks the main window to read the current run again (options that the reader applies).
  void requestReload() { emit reloadRequested(); }

  // Lines for the fit table: appended (sorted when "Auto sort" is on) and saved, Save As
  // asked when the table has no file yet; then fitTableChanged().
  void appendToFitTable(const std::vector<std::string>& lines);

  // The settings file: written with the message of a failure (true when written); the text
  // of the initialisation-file editor taken back, then settingsApplied().
  bool saveSettings();
  void applyEditedIniText(const std::string& text);
  // Messages about a settings file that could not be read or had garbled values.
  void reportSettingsProblems();

signals:
  // After every successful load, once the data are regrouped.
  void runLoaded();
  // After every regroup pass that ran (Events line, group count, plot).
  void regrouped(const pelta::RegroupOutcome& outcome);
  // The grouping record changed outside the Grouping window (a load adapted it, a file ...).
  void groupingChanged();
  // Alpha was typed or estimated in the Grouping window; the fit parameters follow it.
  void alphaChanged(float alpha);
  // A fit run ended (its results are in the workspace) / the fit parameters were edited.
  void fitFinished();
  void fitParametersChanged();
  // The fit's mode or function changed: the plot parameters show the mode's plot settings.
  void fitModeChanged();
  // A fit model was taken from a ".fit" log into the fit parameters of the workspace.
  void fitModelLoaded();
  // The fit log in the workspace was replaced (a fit starts or ended); while a fit runs,
  // the minimiser's progress text and each new line of the log.
  void fitLogChanged();
  void fitProgress(const QString& text);
  void fitLogLine(const QString& line);
  // The fit table in the workspace changed outside the Fit Table window (lines added by a
  // fit, the plot, the moments or a batch; a table operation).
  void fitTableChanged();
  // The fit table asks for a batch fit of these runs ("Use run sequence for a batch fit").
  void batchRequested(const QString& runList);
  // What the plot draws changed (plot settings, a fit curve, spectrum settings, phases,
  // a maximum-entropy spectrum): the plot draws again.
  void plotChanged();
  // The plot was drawn (a spectrum may have estimated phases or fitted the diamagnetic line).
  void plotDrawn();
  // The plot's "Hard copy" was asked for from the main window's menu.
  void hardCopyRequested();
  // The Analyse window was shown (true) or closed: the plot offers the fit curve's exports.
  void analyseWindowShown(bool shown);
  // "Load fit libraries" was asked for from the main window's menu.
  void fitLibrariesRequested();
  // The text size of the fit table was changed; the other text panes of fit results follow.
  void textFontChanged(const QFont& font);
  // A maximum-entropy run ended (its spectrum and log are in the workspace).
  void maxentFinished();
  // The maximum-entropy log: a run starts (its file name; a new run clears the log), a line
  // was written, the engine's whole log after a run.
  void maxentLogStarted(const QString& fileName, bool clear);
  void maxentLogLine(const QString& line);
  void maxentLogReplaced(const std::vector<std::string>& lines);
  // The maximum-entropy settings changed outside its window (phases sent from the table).
  void maxentSettingsChanged();
  // The rotating frame was switched on or off; the fit controls are off while it is on.
  void rotatingFrameSwitched(bool on);
  // The run must be read again (handled by the main window).
  void reloadRequested();
  // The settings were taken from the edited initialisation file.
  void settingsApplied();
  // While the program closes, for the windows that save their state.
  void closing();

private:
  Workspace& ws_;
  Dialogs& dialogs_;
  ProgramWindows windows_;
  RunLoader* loader_ = nullptr;
  bool announcingLoad_ = false;
  bool readErrorReported_ = false;
};

}  // namespace pelta
