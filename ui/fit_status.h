#pragma once
// "Fit Status": the small modal window shown while a fit runs on its worker thread. It shows
// the minimiser's progress line and offers "Abort Fit"; it closes when the fit has ended.
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "fitting/fit_monitor.h"
#include "ui/session.h"

namespace pelta {

class TFitStatus : public QDialog {
  Q_OBJECT
public:
  explicit TFitStatus(Session& session, QWidget* parent = nullptr);

  // Runs the fit on a worker while the window is shown modally; afterwards the result is
  // kept in the workspace (fitRun), the fit log text replaced and saved to fitRun.logFileName
  // (when set), and fitFinished() emitted.
  FitRunResult runFit(FitRequest request);

  QLabel* StatusLabel;
  QPushButton* AbortFit;

signals:
  // Queued from the worker to this window's thread.
  void progressed(const QString& text);
  void fitEnded();

private:
  void abortRequested();

  Session& session_;
  std::unique_ptr<FitMonitor> monitor_;
};

}  // namespace pelta
