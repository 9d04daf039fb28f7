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
#include <initializer_list>
#include <string>

#include "ui/binding.h"
#include "ui/session.h"

class QGroupBox;

namespace pelta {

class TPlotParameters : public QWidget {
  Q_OBJECT
public:
  // `settingsFile` is the path of "pp.sav".
  TPlotParameters(Session& session, std::string settingsFile, QWidget* parent = nullptr);

  // Record -> controls, with the window's rules, enabled as the record allows.
  void showState();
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
  struct RadioItem {
    QRadioButton** slot;
    const char* name;
    const char* caption;
  };
  void readRecord();
  void buildLayout();
  QGroupBox* buildAxesBox();
  QGroupBox* buildDataGroupBox();
  QGroupBox* buildPolarityBox();
  QGroupBox* buildFrameBox();
  QGroupBox* RadioBox(const char* title, std::initializer_list<RadioItem> items);
  void bindControls();
  void connectControls();
  void connectToSession();
  void settingsEdited();  // the record's rules after an edit, then the controls and the plot
  void frameTyped();      // the frame's fields -> its settings
  void frameToggled(bool on);
  void redraw();
  int groupCount() const;

  Session& session_;
  PlotState& state_;
  Dialogs& dialogs_;
  std::string settingsFile_;
  bool frequencyModes_ = true;
  PlotSettings shown_;  // the record as the controls show it
  Binder bind_{this};
};

}  // namespace pelta
