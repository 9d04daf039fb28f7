#pragma once
// The Grouping window (TGrouping) with its group table editor (TGroupTable) and the
// background-run dialog (TBackgroundRun). The windows only wire controls to the grouping
// core: every edit goes to the grouping state, marks it modified and regroups through the
// session.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QWidget>
#include <vector>

#include "ui/binding.h"
#include "ui/session.h"

namespace pelta {

class TGrouping;

// "Edit": the groups as text, and the detector exclusion list.
class TGroupTable : public QWidget {
  Q_OBJECT
public:
  TGroupTable(TGrouping& grouping, QWidget* parent = nullptr);
  void showTable();  // the groups as text, the exclusion field and box

  QPlainTextEdit* GroupText;
  QCheckBox* ExcludeBox;
  QLineEdit* ExcludeEdit;
  QPushButton* DoneButton;

private:
  void buildLayout();
  void connectControls();
  void exclusionChanged();
  TGrouping& grouping_;
};

// "File" background: the run to subtract.
class TBackgroundRun : public QWidget {
  Q_OBJECT
public:
  TBackgroundRun(TGrouping& grouping, QWidget* parent = nullptr);
  QLineEdit* RunNumber;
  QPushButton* LoadButton;

private:
  void buildLayout();
  void connectControls();
  void loadChosen();  // "Load": the typed run, or an error when it is no run number
  TGrouping& grouping_;
};

class TGrouping : public QWidget {
  Q_OBJECT
public:
  explicit TGrouping(Session& session, QWidget* parent = nullptr);

  // State -> controls.
  void showState();
  // Marks the grouped data and runs the regroup step; errors are reported.
  void regroup();
  // The group table was read back from the editor.
  void tableEdited();
  // The background-run dialog's "Load".
  void loadBackgroundRun(std::int32_t number);

  Workspace& workspace() { return ws_; }
  Dialogs& dialogs() { return dialogs_; }
  TGroupTable* groupTable() const { return table_; }
  TBackgroundRun* backgroundRunDialog() const { return bgDialog_; }

  // Groups.
  QComboBox* GroupCount;
  QListWidget* GroupList;
  QPushButton *EditButton, *LoadButton, *SaveButton, *RegroupButton;
  QSpinBox *ForwardGroup, *BackwardGroup;
  QLineEdit* AlphaEdit;
  QPushButton* EstimateButton;
  QRadioButton *Diamagnetic, *General;
  // Time zero and good range.
  QCheckBox *UseFileValues, *AllSameT0, *AccShift, *KickerNoise, *TFx8w;
  QSpinBox *T0Bin, *TgoodOffs, *LastGoodBin;
  QPushButton* SearchT0;
  QSpinBox *HistSelect, *HistT0, *B1, *B2;
  QLineEdit* BGEdit;
  // Binning.
  QRadioButton *BinFixed, *BinVariable, *BinConstErr;
  QSpinBox* BunchFactor;
  QLineEdit *Bin0, *Bin10;
  // Background.
  QCheckBox *AutoBG, *RegBG, *ManBG, *FileBG;
  QLabel* BGCaption;
  // Dead time.
  QRadioButton *CCoff, *CCman, *CCest, *CCload, *CCmodel;
  QLineEdit* DeadTimeEdit;
  QComboBox* DTHist;
  QLabel *EstimateLabel, *EvPerFrame, *EvPerDetFrame;
  QLabel* GroupingNote;  // which grouping a run of another instrument or size got
  QRadioButton *ModelSimple, *ModelPolynom;
  QLineEdit *DT0Edit, *C2Edit, *C3Edit, *C4Edit;
  QPushButton *CalButton, *DTLoadButton, *DTSaveButton;
  QCheckBox* KEKMethod;
  // KEK ports.
  QRadioButton *KekMu, *KekPi;
  // Detector mapping choice: "Map %d detectors to %d histograms", one radio button per item.
  QGroupBox* MappingBox;
  std::vector<QRadioButton*> mappingItems;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void buildLayout();
  QGroupBox* buildGroupsBox();
  QGroupBox* buildTimeZeroBox();
  QGroupBox* buildHistogramBox();
  QGroupBox* buildBinningBox();
  QGroupBox* buildBackgroundBox();
  QGroupBox* buildDeadTimeBox();
  QGroupBox* buildKekBox();
  QGroupBox* buildMappingBox();
  void bindControls();
  void connectControls();
  void connectToSession();

  // Marks the grouping modified (and the data out of date); regroups unless told not to.
  void edited(bool regroupNow = true);
  void groupCountChosen(int index);
  void loadGroupingFile();
  void saveGroupingFile();
  void estimateAlpha();
  void timeZeroRuleChanged(bool applyRules);
  void chronusTransverseFieldSwitched(bool on);
  void deadTimeModeChosen();
  void deadTimeOffsetTyped();
  void loadDeadTimeFile();
  void saveDeadTimeFile();
  void kekPortChosen(bool pionPort);
  void backgroundBoxClicked(QCheckBox* box);
  void showDeadTimes();
  void showMapping();
  void mappingChosen(int index);
  GroupingState& gs() { return ws_.grouping; }

  Session& session_;
  Workspace& ws_;
  Dialogs& dialogs_;
  Binder bind_;
  TGroupTable* table_;
  TBackgroundRun* bgDialog_;
};

}  // namespace pelta
