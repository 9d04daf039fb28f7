#pragma once
// "Frequency Domain Transform": the settings of the Fourier (and all-poles) spectra that the
// plot draws in "Freq plot" and "FB freq", the values derived from the data (points in the
// window, Nyquist limits, the zero-padding choices) and the quality of the last spectrum.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QWidget>
#include <array>

#include "ui/binding.h"
#include "ui/session.h"

class QGroupBox;

namespace pelta {

class TFFTparams : public QWidget {
  Q_OBJECT
public:
  explicit TFFTparams(Session& session, QWidget* parent = nullptr);

  // Settings -> controls, with the values derived from the current data.
  void showState();
  // The results of the spectrum drawn last: quality labels, pole count, estimated phase.
  void showResults();

  QComboBox* FFTmodeSel;
  QLineEdit* WindowEdit;
  QLabel *WindowPoints, *FmaxLabel, *BmaxLabel;
  QComboBox* ZeroPadding;
  QRadioButton *Lor, *Gauss, *None;
  QLineEdit *FilterStart, *FilterTau;
  QRadioButton *FourierMode, *AllPolesMode;
  QSpinBox *ScanFrom, *PolesTo;
  QLabel* PolesLabel;
  QCheckBox *SubtractAverage, *RemoveDiamag;
  QCheckBox* TzeroExtrap;
  QLineEdit *aZero, *t0Offset;
  QCheckBox* FreqComp;
  QLineEdit* PulseWidth;
  QRadioButton *Powermode, *PhaseSpectrumMode, *Cosinemode, *Sinemode, *phasemode;
  QLineEdit* PhaseEdit;
  QCheckBox *PhaseTableBox, *AutoPhase, *UseT0;
  QRadioButton *AveEst, *PeakEst;
  QLineEdit* T0Correction;
  QLineEdit *CorrField, *CorrFreq;
  QLineEdit *NegShiftG, *PosShiftG, *NegShiftMHz, *PosShiftMHz;
  QCheckBox* RangeFromShift;
  QLineEdit* CorrOrder;
  std::array<QLineEdit*, 10> RangeMid, RangeWidth;
  QCheckBox *Exclude, *BGOffset, *PsiRF;
  QListWidget* ExcludeGroups;
  QCheckBox* UseVariance;
  QLabel *AveErrorLabel, *SNLabel;
  QPushButton *ApplyButton, *CloseButton;
  QPushButton* PhaseTableButton;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void buildLayout();
  QGroupBox* buildSpectrumBox();
  QGroupBox* buildFilterBox();
  QGroupBox* buildTransformBox();
  QGroupBox* buildOutputBox();
  QGroupBox* buildCorrelationBox();
  QGroupBox* buildExclusionBox();
  QGroupBox* buildGroupsBox();
  void bindControls();
  void connectControls();
  void connectToSession();
  void showWindowValues();  // window points, limits and zero-padding list from the data
  void showExcludedGroups();
  void outputChosen(int output);
  void correlationFrequencyTyped();
  void psiRfChosen(bool on);
  void edited();  // a setting changed: derived values, then the spectrum
  void replot();

  Session& session_;
  FFTSettings& settings_;
  Binder bind_{this};
};

}  // namespace pelta
