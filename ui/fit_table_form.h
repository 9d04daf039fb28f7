#pragma once
// "Fit Table": the current fit table as editable text, kept in step with its file (every
// change is saved at once; a file written by another program is noticed when the text is
// entered or edited), with the table operations of its Tools menu.
#include <QAction>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>
#include <QSpinBox>
#include <QWidget>
#include <memory>

#include "tables/fit_table_file.h"
#include "workspace/rebin.h"
#include "ui/binding.h"
#include "ui/session.h"

class QPrinter;

namespace pelta {

class TRebinForm;
class TResampleForm;

class TFitTableForm : public QWidget {
  Q_OBJECT
public:
  explicit TFitTableForm(Session& session, QWidget* parent = nullptr);
  ~TFitTableForm() override;

  // The workspace's fit table, which this window shows and edits.
  ::pelta::FitTable& table() { return table_; }
  // Lines appended as a fit's "Add to fit table" does: auto-sorted when "Auto sort" is on,
  // saved (Save As is asked when the table has no file yet).
  void appendLines(const std::vector<std::string>& lines);
  // The table's text was replaced on disk by this program (a batch): read it again.
  void reloadFromFile();
  bool isEmpty() const { return table_.lines.empty(); }

  // Menu actions, public for the other windows and the tests.
  void newTable();
  void loadTable();
  bool saveTable();    // Save1Click: Save As when there is no file yet
  bool saveTableAs();  // SaveAsClick
  void closeTable();
  void showColumnAverage();
  void sortTable();  // SortClick
  void makeDifferentialAlc();
  void useRunSequenceForBatch();
  // The disk check: questions when the file is newer than the text. True when nothing is left to
  // do.
  void checkDisk();
  // "&Larger font" / "&Smaller font": the table and the program's other text panes.
  void changeFontSize(int step);
  // "&Print": the printer is asked for until one is accepted, then the table printed on it.
  void print();
  // Prints on a printer that is set up (a PDF file when its output file is set).
  void printTo(QPrinter& printer);
  // "Set ALC scan &threshold": the field step that starts a new scan in the differential ALC.
  void askAlcThreshold();
  double alcThreshold() const { return alcThreshold_; }
  // "&Rebin fit table": the window, made on first use and kept with its values.
  TRebinForm* rebinForm();
  // "Resa&mple fit table": the window, made on first use and kept with its values.
  TResampleForm* resampleForm();
  // Replaces the text area with the table's lines (after an operation on them).
  void showTable() { showText(); }
  // The table's column choices and options -> controls, the caption.
  void showState();

  QPlainTextEdit* FitTable;
  QLabel* StatusLine;
  QAction *New1, *Load1, *Save1, *SaveAs1, *Close1;
  QAction *Print1, *Cut1, *Copy1, *Paste1, *Delete1, *LargerFont1, *SmallerFont1;
  QAction *ColumnAve1, *SortRows1, *RebinFitTable1, *ResampleFitTable1, *MakeDifferentialALC1,
      *UseRunSequence1, *SetALCThreshold1, *BatchFitting1, *MultipleRunFitting1;
  QAction *Userunlabel, *UseTLOG, *Bfromrunlabel1, *BfromaveinBLOG1, *AutoloadB1, *IncludeAuxlogs;
  QGroupBox *AverageBox, *SortBox;
  QSpinBox *AverageColumnSpin, *SortColumnSpin;
  QLabel *AverageColumnLabel, *AverageLabel, *ErrorLabel;
  QRadioButton *Ascending, *Descending;
  QCheckBox* AutoSort;
  QPushButton *SortButton, *AverageDone;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void buildLayout();
  void buildMenus();
  QGroupBox* buildAverageBox();
  QGroupBox* buildSortBox();
  void bindControls();
  void connectControls();
  void connectToSession();
  void showText();    // lines -> text area, without saving
  void textEdited();  // text area -> lines, disk check and save
  void updateCaption();
  void updateStatus();
  void computeAverage();
  void writeFile(const std::string& path);
  void followAnalysisDirectory(const std::string& path);
  void reportFileError(const std::exception& e);

  Session& session_;
  ::pelta::FitTable& table_;
  bool showing_ = false;               // the window writes its own text area
  double alcThreshold_ = 1000.0;       // G
  std::unique_ptr<QPrinter> printer_;  // set up once, then used for every print
  TRebinForm* rebin_ = nullptr;
  TResampleForm* resample_ = nullptr;
  Binder bind_{this};
};

// "Rebin Current Data Table": the table regrouped along an ordinate column, each group of
// runs co-added and fitted again, the new fits replacing the lines under a new file name.
class TRebinForm : public QDialog {
  Q_OBJECT
public:
  TRebinForm(Session& session, TFitTableForm& fitTable, QWidget* parent = nullptr);
  // "Start": false when a value was refused; the window closes with OK when done.
  bool start();

  QSpinBox* OrdinateColumn;
  QLineEdit *BinSize, *NewName;
  QRadioButton *Bin, *Smooth, *BinWidth, *MEvents;
  QProgressBar* Progress;
  QPushButton* StartButton;

private:
  void buildLayout();
  void connectControls();

  Session& session_;
  TFitTableForm& fitTable_;
};

// "Fit Table Resampling": a column and its error interpolated onto an evenly spaced
// ordinate, the new lines replacing the table under a new file name.
class TResampleForm : public QDialog {
  Q_OBJECT
public:
  TResampleForm(Session& session, TFitTableForm& fitTable, QWidget* parent = nullptr);
  // "Start": false when a value was refused; the window closes with OK when done.
  bool start();

  QSpinBox *OrdinateColumn, *YColumn, *YerrColumn;
  QLineEdit *BinSize, *NewName;
  QProgressBar* Progress;
  QPushButton* StartButton;

private:
  void buildLayout();
  void connectControls();

  Session& session_;
  TFitTableForm& fitTable_;
};

}  // namespace pelta
