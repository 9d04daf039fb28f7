#pragma once
// The analysis window ("Analyse"): the model of a time-domain fit (up to six components of
// amplitude x oscillation x relaxation, a relaxing baseline), the fit mode with its
// normalisations, the fit range, double pulses and count loss. Every edit goes to the fit
// state of the workspace and runs the collect step of fitting/fit_model.h; "PLOT" draws the
// model over the data in the plot window; FIT runs the fit on the worker under "Fit Status"
// (with "Animated Fitting" the curve follows the iterations); Load sets up the model of a
// ".fit" log again.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <string>
#include <vector>

#include "fitting/fit_model.h"
#include "ui/binding.h"
#include "ui/session.h"

namespace pelta {

class TLinkGroupForm;

// A label that reports a click (function help, link groups).
class ClickLabel : public QLabel {
  Q_OBJECT
public:
  using QLabel::QLabel;
signals:
  void clicked();

protected:
  void mousePressEvent(QMouseEvent* e) override;
};

// The controls of one model component.
struct ComponentControls {
  QWidget* column = nullptr;
  QCheckBox* sel = nullptr;
  ClickLabel* ampLabel = nullptr;
  QLineEdit* amp = nullptr;
  QCheckBox* ampFix = nullptr;
  ClickLabel* oscName = nullptr;
  QToolButton *oscUp = nullptr, *oscDown = nullptr;
  std::array<ClickLabel*, 3> oscLabel{};
  std::array<QLineEdit*, 3> osc{};
  std::array<QCheckBox*, 3> oscFix{};
  ClickLabel* relName = nullptr;
  QToolButton *relUp = nullptr, *relDown = nullptr;
  std::array<ClickLabel*, 3> relLabel{};
  std::array<QLineEdit*, 3> rel{};
  std::array<QCheckBox*, 3> relFix{};
};

class TAnalyseForm : public QWidget {
  Q_OBJECT
public:
  explicit TAnalyseForm(Session& session, QWidget* parent = nullptr);

  static constexpr int kWidth = 617, kHeight = 507, kCountLossHeight = 577;

  // Record -> controls: dependent values rewritten, names, the vector, every edit, what the
  // mode and the components show.
  void showState();
  // The collect step: the edits (already in the vector) into the record, with flags and
  // link leaders.
  void collect();
  // Steps the fit mode (0..5) as the "Group to Fit" buttons do; direction +1 up, -1 down.
  void chooseFitMode(int mode, int direction);
  // Opens "Set Link Group" for a component parameter (index 5..46).
  void editLinkGroup(int parameter);
  TLinkGroupForm* linkGroupForm() const { return linkForm_; }
  // The component parameter an edit stands for (0 when none).
  int parameterOf(const QLineEdit* edit) const;

  std::array<ComponentControls, kMaxComponents> components;
  QLabel *MaxLabel, *AmplitudeCaption, *HelpText;
  QToolButton *CompUp, *CompDown;
  // Asymmetries.
  QRadioButton *DepInitial, *DepRelaxing, *DepFinal;
  QLineEdit *AInitEdit, *AFinalEdit, *ARelaxEdit;
  QCheckBox *AInitFix, *AFinalFix, *ARelaxFix;
  QComboBox* DepAmpl;
  QCheckBox* UseFractions;
  // "Group to Fit" and its panels.
  QLabel* FitModeLabel;
  QToolButton *FitModeUp, *FitModeDown;
  QGroupBox *N0BGBox, *AlphaN0BGBox, *GroupBox;
  QLineEdit *N0Edit, *BGEdit;
  QCheckBox *N0Fix, *BGFix;
  QLineEdit *AlphaEdit, *FBN0Edit, *BGFEdit, *BGBEdit;
  QCheckBox *AlphaFix, *FBN0Fix, *BGFFix, *BGBFix;
  QLabel* GroupLabel;
  QToolButton *GroupUp, *GroupDown;
  QLineEdit *GrpAmplEdit, *GrpPhasEdit, *GrpN0Edit, *GrpBGEdit;
  QCheckBox *GrpAmplFix, *GrpPhasFix, *GrpN0Fix, *GrpBGFix, *GlobalFix;
  // "Baseline / t0".
  QLineEdit *BslnLambdaEdit, *BslnBetaEdit, *TzOffsetEdit;
  QCheckBox *BslnLambdaFix, *BslnBetaFix, *TzOffsetFix;
  // Fit range.
  QLineEdit *TimeFromEdit, *TimeToEdit, *TimeFrom2Edit, *TimeTo2Edit;
  QCheckBox* ExcludeRange;
  // "Pulse Structure".
  QCheckBox* DoublePulse;
  QLineEdit* PulseSepEdit;
  // "Polarity" of the muons.
  QGroupBox* PolarityBox;
  QRadioButton *PolarityPos, *PolarityNeg;
  // "Count Loss".
  QCheckBox *CountLossMod, *Changes;
  QGroupBox* CountLossPanel;
  QRadioButton *SimpleButton, *PolynomialButton, *LinearButton, *PowLawButton;
  QLineEdit *DT0Edit, *DT1Edit, *C2Edit, *C3Edit, *C4Edit;
  QCheckBox *DT0Fix, *DT1Fix, *C2Fix, *C3Fix, *C4Fix;
  // Buttons.
  QPushButton *FIT, *Chi, *PLOT, *Revert, *SetBG, *UnsetBG, *BGtoGrp, *AddToFitTable, *LoadFit;
  QLabel *ChiText, *QualityText;  // "= χ²/ν (χ²)" and the verdict of the χ button

public slots:
  // "PLOT": collect, then draw the model over the data in the plot window.
  void plotFitCurve();
  // "FIT": collect, prepare the points of the fit range and fit them on the fit worker
  // while "Fit Status" is shown; the log goes to the "Fit Log" window and its file.
  void startFit();
  // "χ": chi-square of the current parameters, its verdict and target range.
  void updateChiSquare();
  // "Revert": the values from before the last fit.
  void revertFit();
  // "Set BG" / "Unset BG": the background curve subtracted from the asymmetry.
  void setBackground();
  void unsetBackground();
  // "BG etc->Grp": fitted backgrounds and count-loss coefficients to the grouping.
  void backgroundToGrouping();
  // "Add to Fit table": the last fit's line (with the header of an empty table).
  void addToFitTable();
  // "Load": a ".fit" log chosen in the analysis folder, set up again as the model.
  bool loadFitLog();
  // The model of a fit log (the lines of `path`) set up again: the window, the fit curve and
  // χ follow. A log that describes no model is reported and changes nothing.
  bool restoreFitLog(const std::vector<std::string>& lines, const std::string& path);
  // The main menu's "Load fit libraries": a library file chosen; its folder becomes the
  // library folder and the user function library is loaded again from there.
  void loadFitLibraries();

protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
  void buildLayout();
  QGroupBox* buildComponentsBox();
  QWidget* buildComponentColumn(int k);
  QGroupBox* buildAsymmetryBox();
  QGroupBox* buildFitModeBox();
  QGroupBox* buildN0BGBox();
  QGroupBox* buildAlphaN0BGBox();
  QGroupBox* buildGroupBox();
  QGroupBox* buildBaselineBox();
  QGroupBox* buildRangeBox();
  QGroupBox* buildPulseBox();
  QGroupBox* buildCountLossBox();
  QGroupBox* buildPolarityBox();
  QGroupBox* buildCountLossPanel();
  QWidget* buildButtons();
  void bindControls();
  void bindComponent(int k);
  void connectControls();
  void connectComponent(int k);
  void restoreUnreadableEdits();
  void connectToSession();

  void edited();         // an edit in the vector: collect, redraw, tell the others
  void recordChanged();  // a rule changed the record itself: the vector follows, then edited()
  void showComponent(int k);
  void showModePanels();
  void showGroupBox();
  void showCountLoss();
  void showModeChange();
  void applyPolarity();
  void drawFitCurve(const FitState& state);
  void showFitCurve();                         // the curve of the parameters as they are
  void showChiVerdict(const ChiVerdict& verdict);  // the χ label and the verdict
  void showLinkColours();
  void stepFunction(int k, bool oscillation, int step);
  void showHelp(int k, bool oscillation);
  void groupFixClicked(QCheckBox* box, GroupArray<bool> Tfitpar::*flags);
  void globalFixClicked(bool on);
  void countLossSwitched(bool on);
  void countLossVariantChosen(bool polynomial);
  void excludeRangeEdited();
  void analysisFolderChosen();
  bool haveData();  // a data set to fit; otherwise says so
  void loadUserLibrary();
  GroupingSummary groupingSummary() const;
  int groupCount() const;
  FitState& fs() { return ws_.fit; }

  Session& session_;
  Workspace& ws_;
  Dialogs& dialogs_;
  Binder bind_{this};
  TLinkGroupForm* linkForm_ = nullptr;
  int shownGroup_ = 1;  // the group of the per-group box
  bool globalFix_ = false;
  double excludeFrom_ = 0.0, excludeTo_ = 0.0;
  bool excludeOn_ = false;
  bool negativePolarity_ = false;  // the "Polarity" choice, applied when the window is shown
};

}  // namespace pelta
