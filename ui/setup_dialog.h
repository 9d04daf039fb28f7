#pragma once
// The Setup dialog: folders, external commands and GLE output choices.
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "ui/session.h"

namespace pelta {

class Tsetup2 : public QDialog {
  Q_OBJECT
public:
  // Result codes: closed with Done, or with "Edit ini file" (the editor follows).
  enum { ClosedDone = 1, ClosedEditIni = 2 };
  explicit Tsetup2(Session& session, QWidget* parent = nullptr);

  // Fills the fields from the settings when they are valid, else with the defaults.
  void prepare();

  QLineEdit *DataDirEdit, *AnalDirEdit, *LibDirEdit, *TempDirEdit;
  QLineEdit *GLEEdit, *UnzipEdit, *ZipExtEdit, *ZipSepEdit;
  QGroupBox* OutputFormat;
  QButtonGroup* OutputFormatGroup;
  QGroupBox* GLEVersion;
  QRadioButton *GLE35, *GLE4;
  QCheckBox* UseCairo;
  QPushButton *DataDirBrowse, *AnalDirBrowse, *LibDirBrowse, *TempDirBrowse, *GLEBrowse,
      *UnzipBrowse;
  QPushButton *DoneButton, *EditIniButton;

public slots:
  void acceptSettings();  // "Done": checks the values, then closes
  void editIniFile();     // closes for the initialisation-file editor

private:
  void buildLayout();
  void connectControls();
  bool takeValues();  // Done's checks; false keeps the dialog open
  QPushButton* pickerButton(const char* name);
  void connectPicker(QPushButton* picker, QLineEdit* edit, const char* title, bool folder);
  Session& session_;
};

}  // namespace pelta
