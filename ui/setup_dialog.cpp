/*
 * Builds the Setup dialog, fills it from the workspace settings and writes the edited values back.
 * The constructor lays out the fields and connects them. prepare() must run before the dialog is
 * shown, so that the fields hold the current settings or the defaults taken from the environment.
 * Done and "Edit ini file" both go through takeValues(), which checks or creates the four folders,
 * checks the two commands and saves the settings through the session. The dialog closes, with
 * ClosedDone or ClosedEditIni as its result, only when that succeeds.
 */
#include "ui/setup_dialog.h"

#include <sys/stat.h>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <filesystem>

#include "ui/widget_helpers.h"

namespace pelta {

namespace fs = std::filesystem;

namespace {
// The radio buttons' ids are the indices into this array, so id 5 ("gle") is the choice for which
// takeValues leaves GLEparams as it was.
const char* const kFormats[] = {"ps", "eps", "png", "pdf", "jpg", "gle"};
// Field text with surrounding white space removed, so a folder typed with a trailing blank is
// still found.
std::string S(const QLineEdit* e) { return e->text().trimmed().toStdString(); }

QLineEdit* NamedEdit(const char* name, const QString& text, QWidget* parent) {
  auto* e = new QLineEdit(text, parent);
  e->setObjectName(name);
  return e;
}
}  // namespace

Tsetup2::Tsetup2(Session& session, QWidget* parent) : QDialog(parent), session_(session) {
  setObjectName("setup2");
  setWindowTitle("Setup");
  buildLayout();
  connectControls();
}

void Tsetup2::buildLayout() {
  // The form's own values; prepare() replaces them before the dialog is shown.
  DataDirEdit = NamedEdit("DataDirEdit", "data/", this);
  AnalDirEdit = NamedEdit("AnalDirEdit", "analysis/", this);
  LibDirEdit = NamedEdit("LibDirEdit", "fitlibrary/", this);
  TempDirEdit = NamedEdit("TempDirEdit", "temp/", this);
  GLEEdit = NamedEdit("GLEEdit", "gle4/bin/gle", this);
  UnzipEdit = NamedEdit("UnzipEdit", "bunzip2", this);
  ZipExtEdit = NamedEdit("ZipExtEdit", "bz2", this);
  ZipSepEdit = NamedEdit("ZipSepEdit", ".", this);
  // One character only: takeValues stores the first character as the separator before the
  // compressed file extension.
  ZipSepEdit->setMaxLength(1);

  auto* form = new QFormLayout;
  auto row = [&](const char* label, QLineEdit* edit, QPushButton* picker) {
    auto* h = new QHBoxLayout;
    h->addWidget(edit);
    if (picker) h->addWidget(picker);
    form->addRow(label, h);
  };
  DataDirBrowse = pickerButton("DataDirBrowse");
  AnalDirBrowse = pickerButton("AnalDirBrowse");
  LibDirBrowse = pickerButton("LibDirBrowse");
  TempDirBrowse = pickerButton("TempDirBrowse");
  GLEBrowse = pickerButton("GLEBrowse");
  UnzipBrowse = pickerButton("UnzipBrowse");
  row("Raw data directory", DataDirEdit, DataDirBrowse);
  row("Analysis directory", AnalDirEdit, AnalDirBrowse);
  row("Fit library directory", LibDirEdit, LibDirBrowse);
  row("Temporary directory", TempDirEdit, TempDirBrowse);
  row("GLE command", GLEEdit, GLEBrowse);
  row("Decompress command", UnzipEdit, UnzipBrowse);
  row("Compressed file extension", ZipExtEdit, nullptr);
  row("Separator before it", ZipSepEdit, nullptr);

  OutputFormat = new QGroupBox("GLE output format", this);
  OutputFormat->setObjectName("OutputFormat");
  OutputFormatGroup = new QButtonGroup(this);
  auto* formats = new QHBoxLayout(OutputFormat);
  // Button id i matches kFormats[i]; checkedId() in takeValues depends on this, and button 5
  // starts checked.
  for (int i = 0; i < 6; ++i) {
    auto* b = new QRadioButton(kFormats[i], OutputFormat);
    b->setObjectName(QString("OutputFormat%1").arg(i));
    OutputFormatGroup->addButton(b, i);
    formats->addWidget(b);
  }
  OutputFormatGroup->button(5)->setChecked(true);

  GLEVersion = new QGroupBox("GLE version", this);
  GLEVersion->setObjectName("GLEVersion");
  GLE35 = new QRadioButton("3.5", GLEVersion);
  GLE35->setObjectName("GLE35");
  GLE4 = new QRadioButton("4.x", GLEVersion);
  GLE4->setObjectName("GLE4");
  GLE4->setChecked(true);
  auto* versions = new QHBoxLayout(GLEVersion);
  versions->addWidget(GLE35);
  versions->addWidget(GLE4);
  UseCairo = new QCheckBox("Use Cairo driver", this);
  UseCairo->setObjectName("UseCairo");
  UseCairo->setChecked(true);

  DoneButton = new QPushButton("Done", this);
  DoneButton->setObjectName("Done");
  DoneButton->setDefault(true);
  EditIniButton = new QPushButton("Edit ini file", this);
  EditIniButton->setObjectName("EditIni");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(EditIniButton);
  buttons->addWidget(DoneButton);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(OutputFormat);
  layout->addWidget(GLEVersion);
  layout->addWidget(UseCairo);
  layout->addLayout(buttons);
  // Only the width is set; the height stays as the layout sized it.
  resize(640, height());
}

// The values are taken (and checked) only when the dialog closes with Done or "Edit ini file".
void Tsetup2::connectControls() {
  // The output-format choice belongs to GLE 4.x.
  connect(GLE4, &QRadioButton::toggled, OutputFormat, &QWidget::setEnabled);
  // Only GLE4's toggled signal is watched; the two version buttons share a group box and so
  // exclude each other, and choosing 3.5 turns GLE4 off and disables both controls.
  connect(GLE4, &QRadioButton::toggled, UseCairo, &QWidget::setEnabled);
  connectPicker(DataDirBrowse, DataDirEdit, "Select data directory", true);
  connectPicker(AnalDirBrowse, AnalDirEdit, "Select directory for analysis", true);
  connectPicker(LibDirBrowse, LibDirEdit, "Select directory for fit function libraries", true);
  connectPicker(TempDirBrowse, TempDirEdit, "Select temporary work directory", true);
  connectPicker(GLEBrowse, GLEEdit, "Select GLE command", false);
  connectPicker(UnzipBrowse, UnzipEdit, "Select decompress command", false);
  connect(DoneButton, &QPushButton::clicked, this, &Tsetup2::acceptSettings);
  connect(EditIniButton, &QPushButton::clicked, this, &Tsetup2::editIniFile);
}

QPushButton* Tsetup2::pickerButton(const char* name) {
  auto* b = new QPushButton("...", this);
  b->setObjectName(name);
  b->setMaximumWidth(32);
  return b;
}

// "...": the folder or the command chosen in the file dialog goes into its field.
void Tsetup2::connectPicker(QPushButton* b, QLineEdit* edit, const char* title, bool folder) {
  // The field's current text is the dialog's starting point; a cancelled dialog leaves the field
  // unchanged. Folders get a trailing slash so that file names can be appended to them directly.
  connect(b, &QPushButton::clicked, this, [this, edit, title, folder] {
    Dialogs& d = session_.dialogs();
    const std::string start = S(edit);
    auto picked = folder ? d.chooseFolder(title, start) : d.chooseFile(title, start, "", false);
    if (picked) edit->setText(Q(folder ? WithTrailingSlash(*picked) : *picked));
  });
}

void Tsetup2::prepare() {
  const Settings& s = session_.workspace().settings;
  const SettingsEnvironment& env = session_.workspace().environment;
  // Settings that are not valid are replaced by defaults under the documents, program and
  // temporary folders of the environment; the extension, separator, format and Cairo fields keep
  // what buildLayout put there.
  if (s.valid) {
    DataDirEdit->setText(Q(s.Muondir));
    AnalDirEdit->setText(Q(s.Analdir));
    LibDirEdit->setText(Q(s.Libdir));
    TempDirEdit->setText(Q(s.Tempdir));
    GLEEdit->setText(Q(s.GLEcmnd));
    UnzipEdit->setText(Q(s.UNZIPcmnd));
    ZipExtEdit->setText(Q(s.ZIPext));
    ZipSepEdit->setText(QString(QChar(s.ZipSeparator)));
    // A GLEparams value that matches no format (negative item) leaves the current choice checked.
    int item = FormatForGleParams(s.GLEparams);
    if (item >= 0) OutputFormatGroup->button(item)->setChecked(true);
    (s.GLEversion == "0" ? GLE35 : GLE4)->setChecked(true);
    UseCairo->setChecked(s.UseCairo);
  } else {
    DataDirEdit->setText(Q(env.documentsDir + "data/"));
    AnalDirEdit->setText(Q(env.documentsDir + "analysis/"));
    LibDirEdit->setText(Q(env.programDir + "fitlibrary/"));
    TempDirEdit->setText(Q(env.tempDir));
    GLEEdit->setText("/usr/bin/gle");
    GLE4->setChecked(true);
    UnzipEdit->setText("/usr/bin/bunzip2");
  }
  // Set here as well as by the toggled signal, because setChecked on a button that is already
  // checked emits nothing.
  OutputFormat->setEnabled(GLE4->isChecked());
  UseCairo->setEnabled(GLE4->isChecked());
}

bool Tsetup2::takeValues() {
  Settings& s = session_.workspace().settings;
  Dialogs& d = session_.dialogs();
  // All four folders get a trailing slash before they are checked, so that later code can append
  // file names to them.
  const std::string folders[4] = {
      WithTrailingSlash(S(DataDirEdit)), WithTrailingSlash(S(AnalDirEdit)),
      WithTrailingSlash(S(LibDirEdit)), WithTrailingSlash(S(TempDirEdit))};
  for (int i = 0; i < 4; ++i) {
    std::error_code ec;
    // An existing folder is accepted as it is; a missing one is created along with its parents. An
    // empty field, a failed creation or an error code shows a message and keeps the dialog open.
    if (!folders[i].empty() && fs::is_directory(folders[i], ec)) continue;
    if (folders[i].empty() || !fs::create_directories(folders[i], ec) || ec) {
      d.error("Unable to create directory " + folders[i]);
      return false;
    }
    // Copies of run files go to the temporary folder: keep it private.
    if (i == 3) ::chmod(folders[i].c_str(), 0700);
  }
  s.Muondir = folders[0];
  s.Analdir = folders[1];
  s.Libdir = folders[2];
  s.Tempdir = folders[3];
  s.ZIPext = S(ZipExtEdit);
  const std::string sep = S(ZipSepEdit);
  // An emptied separator field falls back to '.'.
  s.ZipSeparator = sep.empty() ? '.' : sep[0];
  s.OutputFormatEnabled = GLE4->isChecked();
  s.GLEversion.assign(1, GLE4->isChecked() ? '4' : '0');
  // With 3.5 chosen, the stored output format, GLEparams and UseCairo keep their values.
  if (s.OutputFormatEnabled) {
    s.OutputFormat = OutputFormatGroup->checkedId();
    // Format 5 (gle) keeps the stored GLEparams.
    if (s.OutputFormat < 5) s.GLEparams = GleParamsForFormat(s.OutputFormat);
    s.UseCairo = UseCairo->isChecked();
  }
  s.GLEcmnd = S(GLEEdit);
  std::error_code ec;
  // An empty GLE command is allowed; a non-empty one must name an existing regular file.
  if (!s.GLEcmnd.empty() && !fs::is_regular_file(s.GLEcmnd, ec)) {
    d.error("The GLE command " + s.GLEcmnd + " is invalid");
    return false;
  }
  s.UNZIPcmnd = S(UnzipEdit);
  // The decompress command has no such exception: an empty field is refused as well.
  if (!fs::is_regular_file(s.UNZIPcmnd, ec)) {
    d.error("The unzip command " + s.UNZIPcmnd + " is invalid");
    return false;
  }
  // By this point the fields are already copied into the settings; a failed write returns false
  // and keeps the dialog open.
  return session_.saveSettings();
}

void Tsetup2::acceptSettings() {
  // done() ends the dialog with this result code only when every check passed.
  if (takeValues()) done(ClosedDone);
}

void Tsetup2::editIniFile() {
  if (takeValues()) done(ClosedEditIni);
}

}  // namespace pelta
