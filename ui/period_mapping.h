#pragma once
// "Mapping of Periods to RG Data": which periods of a multi-period run make up the red and
// the green data set, and which are ignored. Showing the window gives the default mapping,
// the frame fractions and a regroup; every change of a choice regroups.
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QWidget>
#include <array>

#include "core/run_record.h"
#include "ui/session.h"

namespace pelta {

class TPeriodMapping : public QWidget {
  Q_OBJECT
public:
  explicit TPeriodMapping(Session& session, QWidget* parent = nullptr);

  // The mapping of the current run (defaults where none were given) -> controls, then a
  // regroup with the new fractions.
  void showState();

  // One box per period, "Period1".."Period8", with its lines and three exclusive choices.
  struct PeriodBox {
    QGroupBox* box = nullptr;
    QLabel* frames = nullptr;  // "Frames = %d"
    QLabel* totals = nullptr;  // "Total Data Frames = %d" / "Total Dwell Frames = %d"
    QLabel* tag = nullptr;     // "Tag = 0110"
    QRadioButton* red = nullptr;
    QRadioButton* green = nullptr;
    QRadioButton* ignore = nullptr;
  };
  QLabel* CyclesLabel;
  std::array<PeriodBox, kMaxPeriods> periods;

protected:
  void showEvent(QShowEvent* e) override;

private:
  void buildLayout();
  QGroupBox* buildPeriodBox(int p);
  void connectControls();
  void connectToSession();
  void writeControls();
  void roleChosen(int p);

  Session& session_;
  bool showing_ = false;
};

}  // namespace pelta
