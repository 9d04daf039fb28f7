/*
 * A dialog that shows the settings file as plain text and gives the edited text back. Each time it
 * is shown, it saves the session's settings and then loads that file's path as its title and the
 * file's text into the editor. DONE passes the edited text to the session and closes the dialog.
 */
#include "ui/ini_editor.h"

#include <QFontDatabase>
#include <QVBoxLayout>

namespace pelta {

TSetupForm::TSetupForm(Session& session, QWidget* parent)
    : QDialog(parent), session_(session) {
  setObjectName("SetupForm");
  setWindowTitle("pelta.ini");
  buildLayout();
  connectControls();
}

void TSetupForm::buildLayout() {
  IniFile = new QPlainTextEdit(this);
  IniFile->setObjectName("IniFile");
  IniFile->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // A fixed font and no wrapping keep each settings line on one screen line, so that columns line
  // up.
  IniFile->setLineWrapMode(QPlainTextEdit::NoWrap);
  DONE = new QPushButton("DONE", this);
  DONE->setObjectName("DONE");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(IniFile);
  layout->addWidget(DONE, 0, Qt::AlignRight);
  resize(520, 480);
}

void TSetupForm::connectControls() {
  connect(DONE, &QPushButton::clicked, this, &TSetupForm::applyEditedText);
}

void TSetupForm::showEvent(QShowEvent* e) {
  // Saving first makes the editor show the values in use.
  session_.saveSettings();
  setWindowTitle(QString::fromStdString(session_.workspace().settingsFile.path));
  IniFile->setPlainText(QString::fromStdString(session_.workspace().settingsFile.ini.text()));
  QDialog::showEvent(e);
}

void TSetupForm::applyEditedText() {
  session_.applyEditedIniText(IniFile->toPlainText().toStdString());
  accept();
}

}  // namespace pelta
