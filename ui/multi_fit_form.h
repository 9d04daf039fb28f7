#pragma once
// "Multiple Run Fitting": loads a list of runs into one combined data set, each run's points
// tagged with its field (a longitudinal-field sequence) or delay, which the Analyse window's
// FIT then describes with one set of parameters. While the window is shown, fits are
// multi-run fits and the fit table takes their lines without a run column.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include "ui/binding.h"
#include "ui/session.h"

namespace pelta {

class TMultiFitting : public QWidget {
  Q_OBJECT
public:
  explicit TMultiFitting(Session& session, QWidget* parent = nullptr);

  // The sequence chosen and the run list -> controls.
  void showState();

  // "Load Runs": false when the list was refused or a run could not be loaded.
  bool loadRuns();
  // "Exit Multi Fit" and the window's close: back to the current run's own data set.
  void exitMultiFit();
  bool active() const { return active_; }

  QLineEdit* RunList;
  QRadioButton *LFSequence, *DelaySequence;
  QLabel* MemoHeading;
  QPlainTextEdit* RunMemo;
  QPushButton *LoadRuns, *ExitMultiFit;

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  void buildLayout();
  void bindControls();
  void connectControls();
  void connectToSession();
  void showHeading();
  void sequenceChosen();
  void memoEdited();
  void showMemo();

  Session& session_;
  // The window's choice: it outlasts the runs loaded, which the window's close drops.
  bool fieldSequence_ = true;
  Binder bind_{this};
  bool active_ = false;
};

}  // namespace pelta
