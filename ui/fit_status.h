#pragma once
// "Fit Status": the small modal window shown while a fit runs on its worker thread. It shows
// the minimiser's progress line and offers "Abort Fit"; it closes when the fit has ended.
// Progress texts and log lines reach the "Fit Log" window while the fit runs, and with
// "Animated Fitting" the parameters of the latest iteration are handed on for the fit curve.
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fitting/fit_monitor.h"
#include "ui/session.h"

namespace pelta {

class TFitStatus : public QDialog {
  Q_OBJECT
public:
  explicit TFitStatus(Session& session, QWidget* parent = nullptr);
  ~TFitStatus() override;

  // Runs the fit on a worker while the window is shown modally; afterwards the result is
  // kept in the workspace (fitRun), the fit log text replaced and saved to fitRun.logFileName
  // (when set), and fitFinished() emitted.
  FitRunResult runFit(FitRequest request);

  // The fit curve is redrawn at most this often: the screen shows no more, and a fit of
  // fast iterations is not held up by its drawing.
  static constexpr int kFrameIntervalMs = 50;

  QLabel* StatusLabel;
  QPushButton* AbortFit;

signals:
  // On this window's thread while an animated fit runs, at most every kFrameIntervalMs: the
  // parameter set after the latest iteration (links resolved, record filled), for the curve.
  void fitCurveChanged(const pelta::FitState& state);

  // Queued from the worker to this window's thread.
  void progressed(const QString& text);
  void logged(const QString& line);
  void iterated();
  void fitEnded();

private:
  FitRunCallbacks workerCallbacks();
  void showProgress(const QString& text);
  void showLogLine(const QString& line);
  void frameWaiting();
  void drawLatestFrame();
  void abortRequested();

  Session& session_;
  std::unique_ptr<FitMonitor> monitor_;
  bool running_ = false;
  // The parameter set as the fit started, for building the frames of an animated fit.
  FitState frameBase_;
  int groupCount_ = 0;
  // Shared with the worker: the parameters of the latest iteration not yet drawn, and the
  // last progress text that said something.
  std::mutex shared_;
  std::vector<double> latest_;
  bool framePending_ = false;
  std::string lastProgress_;
  QElapsedTimer sinceFrame_;
  QTimer frameTimer_;
};

}  // namespace pelta
