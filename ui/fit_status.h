#pragma once
// "Fit Status": the one status window of long work. It follows a job of the job runner: its
// progress line (with a bar when the job says how far it is), its log lines in the "Fit Log"
// window when asked, and a button that cancels it ("Abort Fit" for a fit); it closes when the
// job has ended. For a fit it is shown modally while the fit runs on its worker, and with
// "Animated Fitting" the parameters of the latest iteration are handed on for the fit curve.
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <string>

#include "ui/job_runner.h"
#include "ui/session.h"
#include "workspace/fit_session.h"

namespace pelta {

class TFitStatus : public QDialog {
  Q_OBJECT
public:
  explicit TFitStatus(Session& session, QWidget* parent = nullptr);

  // Shows the reports of the job `runner` runs: the button (captioned `cancelText`) cancels
  // it, the window closes when it ends; with `toFitLog` the progress also goes to the Fit Log
  // window's status line and the log lines into its text. Without `cancellingText` a cancel
  // closes the window at once ("Fit aborted"); with it the window says so until the job ends.
  void follow(JobRunner& runner, const QString& cancelText, bool toFitLog,
              const QString& cancellingText = QString());

  // Runs a fit of the workspace's parameter set on the worker while the window is shown
  // modally; afterwards the steps after a fit are taken (FinishFit: the result in the
  // workspace, the log saved to fitRun.logFileName when set), a failure is reported and
  // fitFinished() emitted.
  FitJobResult runFit(FitJobInput input);
  // The same for a request made elsewhere, from the workspace's parameters and snapshots.
  FitRunResult runFit(FitRequest request);

  static constexpr int kFrameIntervalMs = JobRunner::kFrameIntervalMs;

  QLabel* StatusLabel;
  QPushButton* AbortFit;
  QProgressBar* JobProgress;

signals:
  // On this window's thread while an animated fit runs, at most every kFrameIntervalMs: the
  // parameter set after the latest iteration (links resolved, record filled), for the curve.
  void fitCurveChanged(const pelta::FitState& state);

private:
  void showProgress(double fraction, const QString& text);
  void cancelRequested();

  Session& session_;
  JobRunner* runner_ = nullptr;
  bool toFitLog_ = false;
  QString cancellingText_;
  bool cancelling_ = false;
};

}  // namespace pelta
