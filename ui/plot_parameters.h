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
#include <functional>
#include <string>

#include "core/dialogs.h"
#include "plot/plot_state.h"

namespace pelta {

class TPlotPane;

class TPlotParameters : public QWidget {
  Q_OBJECT
public:
  // `settingsFile` is the path of "pp.sav".
  TPlotParameters(PlotState& state, TPlotPane* pane, Dialogs& dialogs, std::string settingsFile,
                  QWidget* parent = nullptr);

  std::function<double()> runField;         // the run's field in gauss
  std::function<int()> groupCount;          // ngroups of the grouping
  std::function<void(bool)> fitControlsEnabled;  // the fit window's controls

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
  void build();
  void takeControls();  // controls -> record, then rules, redraw
  void frameToggled(bool on);
  void redraw();

  PlotState& state_;
  TPlotPane* pane_;
  Dialogs& dialogs_;
  std::string settingsFile_;
  bool frequencyModes_ = false;
  bool showing_ = false;
};

class PeltaProgram;
// Creates the plot window and "Plot Parameters" for the program (in this order) and wires
// them to the main window: shown and redrawn after each load, printed by "Hard copy", the
// plot parameters saved when the program closes.
void CreatePlotWindows(PeltaProgram& program);

}  // namespace pelta
