#pragma once
// The initialisation-file editor: the whole of pelta.ini as free text, taken back on DONE.
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ui/session.h"

namespace pelta {

class TSetupForm : public QDialog {
  Q_OBJECT
public:
  explicit TSetupForm(Session& session, QWidget* parent = nullptr);
  QPlainTextEdit* IniFile;
  QPushButton* DONE;

public slots:
  void applyEditedText();  // "DONE": the edited lines become the settings

protected:
  void showEvent(QShowEvent* e) override;

private:
  void buildLayout();
  void connectControls();

  Session& session_;
};

}  // namespace pelta
