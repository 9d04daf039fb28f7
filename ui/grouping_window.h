#pragma once
// The Grouping window (TGrouping) with its group table editor (TGroupTable) and the
// background-run dialog (TBackgroundRun). The windows only wire controls to the grouping
// core: every edit goes to the grouping state, marks it modified and regroups.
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
#include <functional>
#include <vector>

#include "app/workspace.h"
#include "core/dialogs.h"
#include "grouping/grouping_load_hooks.h"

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
  TGrouping& grouping_;
};

class TGrouping : public QWidget {
  Q_OBJECT
public:
  TGrouping(Workspace& ws, Dialogs& dialogs, QWidget* parent = nullptr);

  // State -> controls.
  void showState();
  // Runs the grouping pass; errors are reported. Called by every edit that regroups.
  void regroup();
  // The group table was read back from the editor.
  void tableEdited();
  // The background-run dialog's "Load".
  void loadBackgroundRun(std::int32_t number);

  Workspace& workspace() { return ws_; }
  Dialogs& dialogs() { return dialogs_; }
  TGroupTable* groupTable() const { return table_; }
  TBackgroundRun* backgroundRunDialog() const { return bgDialog_; }
  // The grouping's side of run loading, for the loader.
  GroupingLoadHooks& loadHooks() { return hooks_; }

  std::function<void()> onRegrouped;  // the plot redraws
  std::function<void(float)> onAlphaChanged;  // the current fit parameter set takes Alpha
  std::function<void()> reloadRun;    // CHRONUS "TFx8w" and "Auto Load" reload the run
  std::function<std::string()> groupingFolder;  // where grouping files are looked for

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
  void build();
  void edited(bool regroupNow = true);
  void groupCountChosen(int index);
  void loadGroupingFile();
  void saveGroupingFile();
  void deadTimeModeChosen();
  void backgroundBoxClicked(QCheckBox* box);
  void showDeadTimes();
  void showMapping();
  void mappingChosen(int index);
  GroupingState& gs() { return ws_.grouping; }

  Workspace& ws_;
  Dialogs& dialogs_;
  TGroupTable* table_;
  TBackgroundRun* bgDialog_;
  GroupingLoadHooks hooks_;
  bool showing_ = false;
};

class PeltaProgram;
// Creates the Grouping window with its editor and dialog in the program, and connects it
// to the loader, the main window's Events line and the plot.
void CreateGroupingWindows(PeltaProgram& program);

}  // namespace pelta
