#pragma once
// "Plot Parameters": edits the plot settings record and the rotating reference frame, and
// redraws the plot after every change. Reads "pp.sav" when created; writes it when the
// program closes.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QWidget>
#include <string>

#include "ui/session.h"

namespace pelta {

class TPlotParameters : public QWidget {
  Q_OBJECT
public:
  // `settingsFile` is the path of "pp.sav".
  TPlotParameters(Session& session, std::string settingsFile, QWidget* parent = nullptr);

  // Shows the record in the controls (with the window's rules) and enables them.
  void showRecord();
  // Frequency plot modes are offered once the Fourier module provides spectra.
  void setFrequencyModesAvailable(bool on);
  // Writes "pp.sav" (overlay flag cleared); errors are reported.
  void saveRecord();

  QCheckBox *AutoscaleXY, *AutoscaleY, *ErrorsBox, *OverlayBox;
  QRadioButton *AllGroups, *FBGroup, *SelectedGroup;
  QSpinBox* SelectGroup;
  QRadioButton *RawPlot, *LogPlot, *AsymPlot, *FreqPlot, *FBAsym, *FBOverlay, *FBFreq;
  QRadioButton *PolarityPlus, *PolarityMinus;
  QLineEdit* Lifetime;
  QLineEdit *Xminimum, *Xmaximum, *Xtick, *Yminimum, *Ymaximum, *Ytick;
  QRadioButton *Microseconds, *Nanoseconds, *RawBinNumber;
  QRadioButton *StyleLine, *StyleDot, *StyleCross, *StyleDotLine;
  QCheckBox* RRFOn;
  QLineEdit *RRFValue, *RRFPhase, *RRFSmoothing;
  QRadioButton *RRFGauss, *RRFMHz;
  QPushButton* CloseButton;

protected:
  void showEvent(QShowEvent* event) override;  // the group count may have changed meanwhile

private:
  void buildLayout();
  void connectControls();
  void connectToSession();
  void takeControls();  // controls -> record, then rules, redraw
  void takeLimitsFromScreen(bool x, bool y);
  void frameToggled(bool on);
  void redraw();

  Session& session_;
  PlotState& state_;
  Dialogs& dialogs_;
  std::string settingsFile_;
  bool frequencyModes_ = true;
  bool showing_ = false;
};

}  // namespace pelta
