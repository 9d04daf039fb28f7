#pragma once
// The Open File window: a recent-folder box and a file name, with Load, Browse and Cancel.
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "core/settings.h"

namespace pelta {

class TOpenFileForm : public QDialog {
  Q_OBJECT
public:
  enum Choice { Cancelled, LoadChosen, BrowseChosen };
  explicit TOpenFileForm(QWidget* parent = nullptr);

  // Fills the folder box with the recent folders and Muondir, the name box with the file
  // name remembered for the top folder.
  void prepare(const Settings& s);
  Choice choice() const { return choice_; }
  // The chosen folder with a trailing "/".
  std::string folder() const;
  std::string fileName() const { return FilenameEdit->text().toStdString(); }

  QComboBox* DirectoryEdit;
  QLineEdit* FilenameEdit;
  QPushButton* LoadButton;
  QPushButton* BrowseButton;
  QPushButton* CancelButton;

private:
  void buildLayout();
  void connectControls();

  Choice choice_ = Cancelled;
};

}  // namespace pelta
