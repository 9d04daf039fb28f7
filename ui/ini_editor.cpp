#include "ui/ini_editor.h"

#include <QFontDatabase>
#include <QVBoxLayout>

#include "ui/pelta_program.h"

namespace pelta {

TSetupForm::TSetupForm(PeltaProgram& program, QWidget* parent)
    : QDialog(parent), program_(program) {
  setObjectName("SetupForm");
  setWindowTitle("pelta.ini");
  IniFile = new QPlainTextEdit(this);
  IniFile->setObjectName("IniFile");
  IniFile->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  IniFile->setLineWrapMode(QPlainTextEdit::NoWrap);
  DONE = new QPushButton("DONE", this);
  DONE->setObjectName("DONE");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(IniFile);
  layout->addWidget(DONE, 0, Qt::AlignRight);
  resize(520, 480);
  connect(DONE, &QPushButton::clicked, this, &TSetupForm::applyEditedText);
}

void TSetupForm::showEvent(QShowEvent* e) {
  // Saving first makes the editor show the values in use.
  program_.saveSettings();
  setWindowTitle(QString::fromStdString(program_.settingsFile().path));
  IniFile->setPlainText(QString::fromStdString(program_.settingsFile().ini.text()));
  QDialog::showEvent(e);
}

void TSetupForm::applyEditedText() {
  program_.applyEditedIniText(IniFile->toPlainText().toStdString());
  accept();
}

}  // namespace pelta
