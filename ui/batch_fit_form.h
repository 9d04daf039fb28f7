#pragma once
// "Batch Fitting": fits a list of runs one after another with the current model on a worker
// thread, one fit-table line per fit written to the table file at once, while a progress
// window shows the run being fitted and the last chi-square and offers Cancel (the fit in
// progress ends; every line written so far stays).
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QWidget>

#include "fitting/batch_fit.h"
#include "ui/binding.h"
#include "ui/fit_status.h"
#include "ui/job_runner.h"
#include "ui/session.h"
#include "workspace/batch_runs.h"

namespace pelta {

class TBatchFitPars : public QWidget {
  Q_OBJECT
public:
  explicit TBatchFitPars(Session& session, QWidget* parent = nullptr);
  ~TBatchFitPars() override;

  // The window's choices -> controls.
  void showState();

  // "Start Fitting": false when the list or the table name was refused or cancelled.
  bool startFitting();
  bool running() const { return runner_.running(); }
  const BatchSummary& lastSummary() const { return summary_; }

  QLineEdit* RunList;
  QRadioButton *SameStart, *PreviousStart, *NewTable, *AppendTable, *Smooth, *Bin;
  QCheckBox* AutoSave;
  QSpinBox* CoAddSpin;
  QLabel* CoAddLabel;
  QPushButton* StartButton;
  QPointer<TFitStatus> Progress;  // the status window while the batch runs

signals:
  void batchFinished();

private:
  void buildLayout();
  void bindControls();
  void connectControls();
  void connectToSession();
  void showCoAdd();
  void finished();
  BatchOptions options() const;

  Session& session_;
  WorkspaceBatch choices_;  // the window's choices; the list of runs is read at the start
  Binder bind_{this};
  JobRunner runner_;
  BatchSummary summary_;
};

}  // namespace pelta
