/*
 * Builds the Open File dialog and reports which button closed it. Load and Browse both accept,
 * Cancel rejects, and choice() tells Load from Browse since the dialog result alone cannot.
 * prepare is meant to run before each showing, to reset the choice and refill both boxes from the
 * settings.
 */
#include "ui/open_file_form.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace pelta {

TOpenFileForm::TOpenFileForm(QWidget* parent) : QDialog(parent) {
  setObjectName("OpenFileForm");
  setWindowTitle("Open File");
  buildLayout();
  connectControls();
}

void TOpenFileForm::buildLayout() {
  DirectoryEdit = new QComboBox(this);
  DirectoryEdit->setObjectName("DirectoryEdit");
  DirectoryEdit->setEditable(true);
  // Keeps the folder box wide enough for about 40 characters of a path, even when its items are
  // short.
  DirectoryEdit->setMinimumContentsLength(40);
  FilenameEdit = new QLineEdit(this);
  FilenameEdit->setObjectName("FilenameEdit");
  LoadButton = new QPushButton("Load", this);
  LoadButton->setObjectName("Load");
  // As the default button, Load is pressed by Enter in the file name box.
  LoadButton->setDefault(true);
  BrowseButton = new QPushButton("Browse", this);
  BrowseButton->setObjectName("Browse");
  CancelButton = new QPushButton("Cancel", this);
  CancelButton->setObjectName("Cancel");

  auto* form = new QFormLayout;
  form->addRow("Directory", DirectoryEdit);
  form->addRow("File name", FilenameEdit);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(LoadButton);
  buttons->addWidget(BrowseButton);
  buttons->addWidget(CancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
}

// Each button closes the dialog with its choice.
void TOpenFileForm::connectControls() {
  connect(LoadButton, &QPushButton::clicked, this, [this] {
    choice_ = LoadChosen;
    accept();
  });
  connect(BrowseButton, &QPushButton::clicked, this, [this] {
    choice_ = BrowseChosen;
    accept();
  });
  connect(CancelButton, &QPushButton::clicked, this, [this] {
    choice_ = Cancelled;
    reject();
  });
}

void TOpenFileForm::prepare(const Settings& s) {
  // Reset first, so a dialog closed by Escape or its window frame reads as Cancelled and not as
  // the previous choice.
  choice_ = Cancelled;
  DirectoryEdit->clear();
  for (const auto& recent : s.RecentFolders)
    DirectoryEdit->addItem(QString::fromStdString(recent.dir));
  // Set after the items are added, so the edit shows Muondir rather than the first recent folder.
  DirectoryEdit->setEditText(QString::fromStdString(s.Muondir));
  FilenameEdit->setText(
      s.RecentFolders.empty() ? QString() : QString::fromStdString(s.RecentFolders.front().run));
}

std::string TOpenFileForm::folder() const {
  // Spaces typed around the path are trimmed before the slash is added.
  return WithTrailingSlash(DirectoryEdit->currentText().trimmed().toStdString());
}

}  // namespace pelta
