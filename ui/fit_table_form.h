#pragma once
// "Fit Table": the current fit table as editable text, kept in step with its file (every
// change is saved at once; a file written by another program is noticed when the text is
// entered or edited), with the table operations of its Tools menu.
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>
#include <QSpinBox>
#include <QWidget>

#include "tables/fit_table_file.h"
#include "ui/session.h"

namespace pelta {

class TFitTableForm : public QWidget {
  Q_OBJECT
public:
  explicit TFitTableForm(Session& session, QWidget* parent = nullptr);

  ::pelta::FitTable& table() { return table_; }
  // Lines added by a fit ("Add to fit table") or a batch: appended, auto-sorted when
  // "Auto sort" is on, saved (Save As is asked when the table has no file yet).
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
  void sortTable();    // SortClick
  void makeDifferentialAlc();
  void useRunSequenceForBatch();
  // The disk check: questions when the file is newer than the text. True when nothing is left to do.
  void checkDisk();

  QPlainTextEdit* FitTable;
  QLabel* StatusLine;
  QAction *New1, *Load1, *Save1, *SaveAs1, *Close1;
  QAction *ColumnAve1, *SortRows1, *MakeDifferentialALC1, *UseRunSequence1, *BatchFitting1;
  QAction *Userunlabel, *UseTLOG, *Bfromrunlabel1, *BfromaveinBLOG1, *AutoloadB1, *IncludeAuxlogs;
  QGroupBox *AverageBox, *SortBox;
  QSpinBox *AverageColumnSpin, *SortColumnSpin;
  QLabel *AverageColumnLabel, *AverageLabel, *ErrorLabel;
  QRadioButton *Ascending, *Descending;
  QCheckBox* AutoSort;
  QPushButton *SortButton, *AverageDone;

signals:
  // The batch window's run list was filled from the table and a batch was asked for.
  void batchRequested(const QString& runList);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void buildLayout();
  void buildMenus();
  QGroupBox* buildAverageBox();
  QGroupBox* buildSortBox();
  void connectControls();
  void showText();          // lines -> text area, without saving
  void textEdited();        // text area -> lines, disk check and save
  void updateCaption();
  void updateStatus();
  void computeAverage();
  void writeFile(const std::string& path);
  void followAnalysisDirectory(const std::string& path);
  void reportFileError(const std::exception& e);

  Session& session_;
  ::pelta::FitTable table_;
  bool showing_ = false;  // the window writes its own text area
};

}  // namespace pelta
