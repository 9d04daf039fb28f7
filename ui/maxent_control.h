#pragma once
// "MaxEnt Parameters": the settings of the maximum-entropy engine, its runs on a worker
// thread (Start, +1, +5, +25, Converge, Stop), the editors of its phases and dead times, and
// what the plot draws of its result. "Slow BG for spectrum" (TSpectrumBG) sets the slow
// background taken off the "Spectrum less BG" display.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QPointer>
#include <QWidget>
#include <any>
#include <optional>

#include "ui/binding.h"
#include "ui/fit_status.h"
#include "ui/job_runner.h"
#include "ui/session.h"
#include "workspace/job_maxent.h"
#include "workspace/maxent_session.h"

class QGroupBox;

namespace pelta {

class TSpectrumBG : public QWidget {
  Q_OBJECT
public:
  explicit TSpectrumBG(Session& session, QWidget* parent = nullptr);
  void showState();

  QLineEdit *GaussWidth, *LorentzWidth, *LorentzFraction;
  QPushButton* CloseButton;

signals:
  void changed();

private:
  void buildLayout();
  void bindControls();
  void connectControls();

  MaxentSettings& settings_;
  Binder bind_{this};
};

class TMaxentControl : public QWidget {
  Q_OBJECT
public:
  explicit TMaxentControl(Session& session, QWidget* parent = nullptr);
  ~TMaxentControl() override;

  // Settings -> controls, sizes and window from the data.
  void showState();

  enum class RunKind { Start, Continue, Converge };
  // Starts a run on the worker; false when one is running already or none can start.
  bool startRun(RunKind kind, int cycles = 10);
  bool running() const { return runner_.running(); }
  // "Stop": the run ends after the current iteration with the last complete cycle.
  void stop();

  void editPhases();
  void editDeadtimes();
  void editorDone();

  TSpectrumBG* backgroundWindow() const { return background_; }

  // Settings (object names as the window's captions say).
  QRadioButton *TFMode, *ZFMode;
  QCheckBox *FitPhases, *FitDeadtimes, *FitBGs, *UseTzero;
  QLineEdit* DefaultLevel;
  QCheckBox* OffsetDefault;
  QLineEdit *PointsToUse, *Looseness, *Apodisation, *PhaseAcceleration, *Convergence;
  QLineEdit *ExcludeFrom, *ExcludeTo;
  QCheckBox* UseMinError;
  QLineEdit* MinError;
  QComboBox* TrialPoints;
  QLineEdit *WindowMin, *WindowMax;
  QCheckBox* AutoWindow;
  QLineEdit *AutoMinus, *AutoPlus;
  QRadioButton *FrequencyMode, *FieldMode;
  QLabel *ResolutionLabel, *MaximumLabel;
  QRadioButton *IgnoreResolution, *SinglePulse, *DoublePulse;
  QLineEdit *PulseWidth, *PulseSeparation;
  QRadioButton *DeconvNone, *DeconvLorentzian, *DeconvGaussian, *MuCorrelation;
  QLineEdit *LorentzLambda, *GaussSigma;
  QCheckBox *MeasuredLineshape, *UseCurrent, *UseShiftUnits;
  QRadioButton *SpectrumDomain, *TimeDomain, *SpectrumLessBG;
  // Actions.
  QPushButton *StartButton, *Plus1Button, *Plus5Button, *Plus25Button, *ConvergeButton, *StopButton;
  QPushButton *MomentsButton, *BGButton, *EditPhasesButton, *EditDeadtimesButton;
  QLabel* ProgressLabel;
  // The phase and dead-time editor.
  QWidget* ValueEditor;
  QPlainTextEdit* EditorMemo;
  QPushButton* DoneButton;

signals:
  // The run's reports, on the window's thread: its progress, its log lines, and the end of
  // a cycle whose spectrum is now the one drawn.
  void progressed(const QString& text);
  void logLineWritten(const QString& line);
  void cycleEnded();

protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void buildLayout();
  QGroupBox* buildModeBox();
  QGroupBox* buildParameterBox();
  QGroupBox* buildSpectrumBox();
  QGroupBox* buildResolutionBox();
  QGroupBox* buildDeconvolutionBox();
  QGroupBox* buildDomainBox();
  QWidget* buildButtons();
  void buildEditor();
  void bindControls();
  void connectControls();
  void connectToSession();

  void activated();  // ZF mode allowed, points to use filled in
  void modeChosen(bool zf);
  void showModeControls();
  void spectralModeChosen(bool field);
  void windowFieldTyped(QLineEdit* edit, double& field, double unreadable);
  void showWindow();      // sizes, resolution labels, Min/Max as the window rules write them
  void displayChanged();  // what the plot draws of the result
  void enableButtons();
  void runFinished();
  void cycleShown(const std::any& frame);
  void saveRunFiles();
  void redrawPlot();

  Session& session_;
  MaxentState& maxent_;
  Binder bind_{this};
  TSpectrumBG* background_ = nullptr;
  bool editingPhases_ = true;

  // The run: the engine and a copy of its data on the runner's worker, shown by a status
  // window; the outcome as the run handed the engine back.
  JobRunner runner_;
  QPointer<TFitStatus> status_;
  RunKind runKind_ = RunKind::Start;
  MaxentOutcome outcome_ = MaxentOutcome::Done;
  MaxentEngine::ConvergeResult converge_;
};

}  // namespace pelta
