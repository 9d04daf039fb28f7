#pragma once
// What every window is built on: the workspace, the dialogs, typed access to the other
// windows and the program's signals. PeltaProgram is the session of the running program; a
// window test makes a plain Session over its own workspace and adds only the windows it needs.
#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include "core/dialogs.h"
#include "workspace/regroup.h"
#include "workspace/workspace.h"

namespace pelta {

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

// The windows of this build; a window that was not built (or was closed for good) is null.
// A new window adds its typed pointer here.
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
};

class Session : public QObject {
  Q_OBJECT
public:
  Session(Workspace& workspace, Dialogs& dialogs, QObject* parent = nullptr);

  Workspace& workspace() { return ws_; }
  Dialogs& dialogs() { return dialogs_; }
  ProgramWindows& windows() { return windows_; }
  const ProgramWindows& windows() const { return windows_; }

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
  // A maximum-entropy run ended (its spectrum and log are in the workspace).
  void maxentFinished();
  // The rotating frame was switched on or off; the fit controls are off while it is on.
  void rotatingFrameSwitched(bool on);
  // The run must be read again (handled by the main window).
  void reloadRequested();
  // While the program closes, for the windows that save their state.
  void closing();

private:
  Workspace& ws_;
  Dialogs& dialogs_;
  ProgramWindows windows_;
  bool announcingLoad_ = false;
};

}  // namespace pelta
