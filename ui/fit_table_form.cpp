/*
 * Shows the workspace's fit table as editable text and keeps it in step with its file. Each user
 * edit is copied into table_.lines and saved, and focus or mouse entry on the editor checks
 * whether the file changed on disk. The menus cover the table's file commands, editing and font
 * size, the sources of T and B, and tools. The tools average or sort a column, build a
 * differential ALC table, send a run sequence to batch fitting, and open the rebin and resample
 * dialogs. showing_ stops the text-change handler from reacting while the window refills the
 * editor itself. table_.FitTableBusy stops edits from being copied while a load runs. TRebinForm
 * and TResampleForm each derive a table from the current one and then have this window show it.
 */
#include "ui/fit_table_form.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

#include "core/errors.h"
#include "core/format.h"
#include "readers/loader.h"
#include "grouping/grouping_load_hooks.h"
#include "ui/widget_helpers.h"
#include "workspace/fit_table_session.h"
#include "workspace/run_view.h"

namespace pelta {
namespace {

// The last entry matches any file.
constexpr const char* kFitTableFilter =
    "Fit Table Files (*.dat);;Model result tables (*.tab);;"
    "Pelta output files (*.pel *.max);;All files (*)";

// Returns the action so the call can sit inside addAction, as buildMenus does.
QAction* Check(QAction* a, const char* name, bool on) {
  a->setObjectName(name);
  a->setCheckable(true);
  a->setChecked(on);
  return a;
}

// Appends ext only when the file part has no dot. "/data/run" becomes "/data/run.dat" and
// "/data/run.tab" stays as it is. "/v1.2/run" gets ".dat" because its last dot lies before its
// last slash.
std::string WithExtension(std::string path, const char* ext) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) path += ext;
  return path;
}

// While runs are loaded for a table operation, the loader's questions are answered "no" and its
// messages collected.
using RebinDialogs = CollectingDialogs;

}  // namespace

TFitTableForm::TFitTableForm(Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session), table_(session.workspace().fitTable) {
  setObjectName("FitTableForm");
  buildLayout();
  bindControls();
  connectControls();
  connectToSession();
  showState();
}

TFitTableForm::~TFitTableForm() = default;

void TFitTableForm::buildLayout() {
  auto* layout = new QVBoxLayout(this);
  FitTable = Named(new QPlainTextEdit, "FitTable");
  FitTable->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  FitTable->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Both the editor and its viewport are watched, so focus or mouse entry on either one triggers a
  // disk check.
  FitTable->installEventFilter(this);
  FitTable->viewport()->installEventFilter(this);
  StatusLine = Named(new QLabel, "StatusBar");
  buildMenus();
  auto* boxes = new QHBoxLayout;
  boxes->addWidget(AverageBox = buildAverageBox());
  boxes->addWidget(SortBox = buildSortBox());
  // Both tool boxes stay hidden until their menu commands show them.
  AverageBox->hide();
  SortBox->hide();
  layout->addLayout(boxes);
  layout->addWidget(FitTable);
  layout->addWidget(StatusLine);
}

void TFitTableForm::buildMenus() {
  auto* bar = new QMenuBar(this);
  // Relies on buildLayout having already set this window's layout; without it, layout() would be
  // null.
  layout()->setMenuBar(bar);
  QMenu* file = bar->addMenu("&File");
  New1 = Named(file->addAction("&New"), "New1");
  Load1 = Named(file->addAction("&Load"), "Load1");
  Save1 = Named(file->addAction("&Save"), "Save1");
  Save1->setShortcut(QKeySequence(Qt::Key_F10));
  SaveAs1 = Named(file->addAction("Save &As"), "SaveAs1");
  Print1 = Named(file->addAction("&Print"), "Print1");
  Close1 = Named(file->addAction("&Close"), "Close1");
  QMenu* edit = bar->addMenu("&Edit");
  Cut1 = Named(edit->addAction("Cu&t"), "Cut1");
  Cut1->setShortcut(QKeySequence::Cut);
  Copy1 = Named(edit->addAction("&Copy"), "Copy1");
  Copy1->setShortcut(QKeySequence::Copy);
  Paste1 = Named(edit->addAction("&Paste"), "Paste1");
  Paste1->setShortcut(QKeySequence::Paste);
  Delete1 = Named(edit->addAction("&Delete"), "Delete1");
  LargerFont1 = Named(edit->addAction("&Larger font"), "LargerFont1");
  LargerFont1->setShortcut(QKeySequence("Ctrl+L"));
  SmallerFont1 = Named(edit->addAction("&Smaller font"), "SmallerFont1");
  SmallerFont1->setShortcut(QKeySequence("Ctrl+S"));
  QMenu* options = bar->addMenu("&Options");
  // The option ticks start from the stored table options.
  const FitTableOptions& o = table_.options;
  options->addAction(
      Userunlabel = Check(new QAction("T from run &Label", this), "Userunlabel", o.Userunlabel));
  options->addAction(UseTLOG =
                         Check(new QAction("T from ave in &TLOG", this), "UseTLOG", o.UseTLOG));
  options->addAction(Bfromrunlabel1 = Check(new QAction("B from run label", this), "Bfromrunlabel1",
                                            o.Bfromrunlabel1));
  options->addAction(BfromaveinBLOG1 = Check(new QAction("B from ave in BLOG", this),
                                             "BfromaveinBLOG1", o.BfromaveinBLOG1));
  options->addAction(AutoloadB1 =
                         Check(new QAction("Autoload B", this), "AutoloadB1", o.AutoloadB1));
  options->addAction(IncludeAuxlogs = Check(new QAction("Include Aux logs", this), "IncludeAuxlogs",
                                            o.IncludeAuxlogs));
  QMenu* tools = bar->addMenu("&Tools");
  ColumnAve1 = Named(tools->addAction("&Column Ave"), "ColumnAve1");
  SortRows1 = Named(tools->addAction("&Sort Rows"), "SortRows1");
  RebinFitTable1 = Named(tools->addAction("&Rebin fit table"), "RebinFitTable1");
  ResampleFitTable1 = Named(tools->addAction("Resa&mple fit table"), "ResampleFitTable1");
  MakeDifferentialALC1 = Named(tools->addAction("Make &differential ALC"), "MakeDifferentialALC1");
  UseRunSequence1 = Named(tools->addAction("&Use run sequence for a batch fit"), "UseRunSequence1");
  SetALCThreshold1 = Named(tools->addAction("Set ALC scan &threshold"), "SetALCThreshold1");
  tools->addSeparator();
  BatchFitting1 = Named(tools->addAction("&Batch fitting..."), "BatchFitting1");
  MultipleRunFitting1 = Named(tools->addAction("&Multiple run fitting..."), "MultipleRunFitting1");
}

QGroupBox* TFitTableForm::buildAverageBox() {
  auto* box = Named(new QGroupBox("Column Average"), "AverageBox");
  auto* l = new QVBoxLayout(box);
  AverageColumnSpin = Named(new QSpinBox, "AverageColumnSpin");
  AverageColumnSpin->setRange(1, 1000000);
  AverageColumnLabel = Named(new QLabel("Column 1"), "AverageColumnLabel");
  AverageLabel = Named(new QLabel("Average = "), "AverageLabel");
  ErrorLabel = Named(new QLabel("Error="), "ErrorLabel");
  AverageDone = Named(new QPushButton("Done"), "AverageDone");
  for (QWidget* w : std::initializer_list<QWidget*>{AverageColumnSpin, AverageColumnLabel,
                                                    AverageLabel, ErrorLabel, AverageDone})
    l->addWidget(w);
  return box;
}

QGroupBox* TFitTableForm::buildSortBox() {
  auto* box = Named(new QGroupBox("Sort entries by column:"), "SortBox");
  auto* l = new QVBoxLayout(box);
  SortColumnSpin = Named(new QSpinBox, "SortColumnSpin");
  SortColumnSpin->setRange(1, 1000000);
  SortColumnSpin->setPrefix("Column ");
  Ascending = Named(new QRadioButton("Ascending"), "Ascending");
  Descending = Named(new QRadioButton("Descending"), "Descending");
  Ascending->setChecked(true);
  AutoSort = Named(new QCheckBox("Auto sort"), "AutoSort");
  SortButton = Named(new QPushButton("Sort"), "SortButton");
  for (QWidget* w :
       std::initializer_list<QWidget*>{SortColumnSpin, Ascending, Descending, AutoSort, SortButton})
    l->addWidget(w);
  return box;
}

void TFitTableForm::connectControls() {
  connect(New1, &QAction::triggered, this, [this] { newTable(); });
  connect(Load1, &QAction::triggered, this, [this] { loadTable(); });
  connect(Save1, &QAction::triggered, this, [this] { saveTable(); });
  connect(SaveAs1, &QAction::triggered, this, [this] { saveTableAs(); });
  connect(Close1, &QAction::triggered, this, [this] { closeTable(); });
  connect(Print1, &QAction::triggered, this, [this] { print(); });
  connect(Cut1, &QAction::triggered, FitTable, &QPlainTextEdit::cut);
  connect(Copy1, &QAction::triggered, FitTable, &QPlainTextEdit::copy);
  connect(Paste1, &QAction::triggered, FitTable, &QPlainTextEdit::paste);
  // Removes only the selected text; with no selection nothing changes.
  connect(Delete1, &QAction::triggered, this,
          [this] { FitTable->textCursor().removeSelectedText(); });
  connect(LargerFont1, &QAction::triggered, this, [this] { changeFontSize(+1); });
  connect(SmallerFont1, &QAction::triggered, this, [this] { changeFontSize(-1); });
  connect(RebinFitTable1, &QAction::triggered, this, [this] {
    // The dialog is built on first use and then kept, so its fields hold their values between
    // uses.
    rebinForm()->show();
    rebinForm()->raise();
  });
  connect(ResampleFitTable1, &QAction::triggered, this, [this] {
    resampleForm()->show();
    resampleForm()->raise();
  });
  connect(SetALCThreshold1, &QAction::triggered, this, [this] { askAlcThreshold(); });
  connect(MultipleRunFitting1, &QAction::triggered, this, [this] {
    session_.windows().open(Window::multiFit);
  });
  connect(ColumnAve1, &QAction::triggered, this, [this] { showColumnAverage(); });
  connect(SortRows1, &QAction::triggered, this, [this] {
    // The spin box is loaded from the stored sort column before the box appears.
    SortColumnSpin->setValue(table_.SortColumn);
    SortBox->show();
  });
  connect(MakeDifferentialALC1, &QAction::triggered, this, [this] { makeDifferentialAlc(); });
  connect(UseRunSequence1, &QAction::triggered, this, [this] { useRunSequenceForBatch(); });
  connect(BatchFitting1, &QAction::triggered, this, [this] {
    session_.windows().open(Window::batchFit);
  });
  FitTableOptions& o = table_.options;
  // The two T choices and the two B choices each behave as one choice.
  const auto pair = [](QAction* a, QAction* b, bool& fa, bool& fb) {
    connect(a, &QAction::triggered, a,
            [=, &fa, &fb] { fa = true, fb = false, a->setChecked(true), b->setChecked(false); });
    connect(b, &QAction::triggered, b,
            [=, &fa, &fb] { fa = false, fb = true, a->setChecked(false), b->setChecked(true); });
  };
  pair(Userunlabel, UseTLOG, o.Userunlabel, o.UseTLOG);
  pair(Bfromrunlabel1, BfromaveinBLOG1, o.Bfromrunlabel1, o.BfromaveinBLOG1);
  // These two are independent flags that simply follow their ticks.
  connect(AutoloadB1, &QAction::toggled, this, [&o](bool on) { o.AutoloadB1 = on; });
  connect(IncludeAuxlogs, &QAction::toggled, this, [&o](bool on) { o.IncludeAuxlogs = on; });
  connect(AverageDone, &QPushButton::clicked, AverageBox, &QWidget::hide);
  connect(SortButton, &QPushButton::clicked, this, [this] { sortTable(); });
  connect(FitTable, &QPlainTextEdit::textChanged, this, [this] { textEdited(); });
  connect(FitTable, &QPlainTextEdit::cursorPositionChanged, this, [this] { updateStatus(); });
}

void TFitTableForm::bindControls() {
  bind_.check(AutoSort, table_.options.AutoSort, {});
  // Changing the average column recomputes the shown average at once.
  bind_.spin(AverageColumnSpin, table_.AverageColumn, [this] { computeAverage(); });
  bind_.spin(SortColumnSpin, table_.SortColumn, {});
}

// Lines added by a fit, the plot, the moments or a batch; a table read again.
void TFitTableForm::connectToSession() {
  connect(&session_, &Session::fitTableChanged, this, [this] { showText(); });
}

void TFitTableForm::showState() {
  const auto scope = bind_.scope();
  bind_.show();
  updateCaption();
}

bool TFitTableForm::eventFilter(QObject* watched, QEvent* event) {
  // Focus or mouse entry on the editor checks the file on disk, so a table changed by something
  // else is shown before the user edits it.
  if ((watched == FitTable || watched == FitTable->viewport()) &&
      (event->type() == QEvent::FocusIn || event->type() == QEvent::Enter))
    checkDisk();
  // The event is always passed on, so the editor still handles it.
  return QWidget::eventFilter(watched, event);
}

void TFitTableForm::updateCaption() {
  setWindowTitle(table_.FitTableFileName.empty() ? QString("Fit Table")
                                                 : "Fit Table: " + Q(table_.FitTableFileName));
}

void TFitTableForm::updateStatus() {
  StatusLine->setText(Q(Format("Line %d of %d", FitTable->textCursor().blockNumber() + 1,
                               FitTable->document()->blockCount())));
}

void TFitTableForm::showText() {
  // showing_ is set around setPlainText so the textChanged that this fires is not taken as a user
  // edit and saved.
  showing_ = true;
  std::string text;
  // Lines are joined by '\n' with no trailing newline, so textEdited's split gives back the same
  // lines.
  for (std::size_t k = 0; k < table_.lines.size(); ++k) text += (k ? "\n" : "") + table_.lines[k];
  FitTable->setPlainText(Q(text));
  showing_ = false;
  updateStatus();
  updateCaption();
}

void TFitTableForm::textEdited() {
  if (showing_) return;
  checkDisk();
  // While a load is running, the editor's text is not copied into the table.
  if (table_.FitTableBusy) return;
  const QStringList lines = FitTable->toPlainText().split('\n');
  table_.lines.clear();
  // An empty editor splits into one empty string; that case clears the table rather than storing
  // one empty line.
  if (!(lines.size() == 1 && lines.front().isEmpty()))
    for (const QString& l : lines) table_.lines.push_back(l.toStdString());
  try {
    // Each edit is saved at once. A failing save is reported, but the lines stay changed in
    // memory.
    SaveFitTable(table_);
  } catch (const std::exception& e) {
    reportFileError(e);
  }
  updateStatus();
}

void TFitTableForm::checkDisk() {
  // The editor is refilled only when CheckFitTableOnDisk returns true, but the caption is updated
  // in either case.
  if (CheckFitTableOnDisk(session_.workspace(), session_.dialogs())) showText();
  updateCaption();
}

void TFitTableForm::reportFileError(const std::exception& e) { session_.dialogs().error(e.what()); }

void TFitTableForm::followAnalysisDirectory(const std::string& path) {
  FollowAnalysisFolder(session_.workspace().settings, session_.dialogs(), path);
}

void TFitTableForm::newTable() {
  try {
    // The current table is saved before a new one starts. A failed save is reported but does not
    // stop the new table.
    if (!table_.lines.empty()) SaveFitTable(table_);
  } catch (const std::exception& e) {
    reportFileError(e);
  }
  const auto name = session_.dialogs().chooseFile(
      "New Fit Table File", session_.workspace().settings.Analdir, kFitTableFilter, true);
  if (!name) return;
  // The new table takes the chosen name, with ".dat" added when the file part has no extension. It
  // starts with no lines and a cleared stamp.
  table_.FitTableFileName = WithExtension(*name, ".dat");
  followAnalysisDirectory(table_.FitTableFileName);
  table_.lines.clear();
  table_.FitTableStamp = {};
  showText();
}

void TFitTableForm::loadTable() {
  // The busy flag stays raised for the whole load and is lowered only around each save of the old
  // table. It is lowered again at the end after both success and a caught exception.
  table_.FitTableBusy = true;
  try {
    if (!table_.lines.empty()) {
      if (!table_.FitTableFileName.empty()) {
        table_.FitTableBusy = false;
        SaveFitTable(table_);
        table_.FitTableBusy = true;
      } else {
        session_.dialogs().inform("Current fit table not yet saved");
        table_.FitTableBusy = false;
        // Loading goes on whatever saveTable returns.
        saveTable();
        table_.FitTableBusy = true;
      }
    }
    const auto name = session_.dialogs().chooseFile(
        "Load Fit Table File", session_.workspace().settings.Analdir, kFitTableFilter, false);
    if (name) {
      LoadFitTable(table_, *name);
      showText();
      followAnalysisDirectory(*name);
    }
  } catch (const std::exception& e) {
    reportFileError(e);
  }
  table_.FitTableBusy = false;
}

bool TFitTableForm::saveTable() {
  const bool saved = SaveFitTableOrAsk(session_.workspace(), session_.dialogs());
  updateCaption();
  return saved;
}

bool TFitTableForm::saveTableAs() {
  const bool saved = SaveFitTableAsAsked(session_.workspace(), session_.dialogs());
  updateCaption();
  return saved;
}

void TFitTableForm::closeTable() {
  // Closing clears the name and lines without saving. showText then shows an empty table under the
  // plain "Fit Table" title, and showing_ keeps that from counting as an edit.
  table_.FitTableFileName.clear();
  table_.lines.clear();
  showText();
}

void TFitTableForm::appendLines(const std::vector<std::string>& lines) {
  session_.appendToFitTable(lines);
}

void TFitTableForm::reloadFromFile() {
  ReloadFitTable(session_.workspace(), session_.dialogs());
  showText();
}

void TFitTableForm::computeAverage() {
  // The column, average and error texts come back ready to show.
  const ColumnAverageResult r = AverageColumnValues(table_.lines, table_.AverageColumn);
  AverageColumnLabel->setText(Q(r.columnText));
  AverageLabel->setText(Q(r.averageText));
  ErrorLabel->setText(Q(r.errorText));
}

void TFitTableForm::showColumnAverage() {
  AverageColumnSpin->setValue(table_.AverageColumn);
  computeAverage();
  AverageBox->show();
}

void TFitTableForm::sortTable() {
  // The order is read from the radio buttons when Sort is pressed. The table is then shown and
  // saved, and the box is hidden.
  table_.sortOrder = Descending->isChecked() ? SortOrder::kDescending : SortOrder::kAscending;
  SortTableLines(table_.lines, table_.SortColumn, table_.sortOrder);
  showText();
  saveTable();
  SortBox->hide();
}

void TFitTableForm::makeDifferentialAlc() {
  // The name is the analysis folder, then the table's base name, then "-differential.dat".
  const std::string name = session_.workspace().settings.Analdir +
                           TableBaseName(table_.FitTableFileName) + "-differential.dat";
  // The lines are replaced before saving, so the window shows the differential table even if the
  // save fails.
  table_.lines = DifferentialAlc(table_.lines, alcThreshold_);
  try {
    SaveFitTableAs(table_, name);
  } catch (const std::exception& e) {
    reportFileError(e);
  }
  showText();
}

void TFitTableForm::changeFontSize(int step) {
  QFont font = FitTable->font();
  if (step > 0) {
    // Larger font moves to the application font's family at one point more, so 10 becomes 11.
    font = QFont(QApplication::font().family(), font.pointSize() + 1);
  } else if (font.pointSize() < 9) {
    // Small sizes stay readable in the fixed-pitch face.
    const int size = font.pointSize();
    font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(size);
  } else {
    // From 9 points up, Smaller drops one point in the application font's family, so 10 becomes 9.
    font = QFont(QApplication::font().family(), font.pointSize() - 1);
  }
  FitTable->setFont(font);
  // The Fit Log window listens for this and takes the same font.
  emit session_.textFontChanged(font);
}

void TFitTableForm::print() {
  // The print dialog appears only the first time, and later prints reuse the chosen printer and
  // settings without asking. A cancelled first dialog leaves printer_ empty, so the next Print
  // asks again.
  if (!printer_) {
    auto printer = std::make_unique<QPrinter>();
    QPrintDialog dialog(printer.get(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    printer_ = std::move(printer);
  }
  printTo(*printer_);
}

void TFitTableForm::printTo(QPrinter& printer) {
  printer.setDocName("Fit Table");
  QTextDocument doc;
  QFont font = FitTable->font();
  // A proportional screen font is swapped for the fixed-pitch face on paper so the table's columns
  // line up.
  if (!font.fixedPitch()) font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  doc.setDefaultFont(font);
  doc.setPlainText(FitTable->toPlainText());
  doc.print(&printer);
}

void TFitTableForm::askAlcThreshold() {
  const auto text = session_.dialogs().askText("Set ALC threshold",
                                               "Threshold field step for detecting a new scan  (G)",
                                               Format("%g", alcThreshold_));
  if (!text) return;
  char* end = nullptr;
  // strtod reads a leading number and ignores anything after it, so "5 G" gives 5. Text with no
  // number, zero, negative values and NaN are refused.
  const double v = std::strtod(text->c_str(), &end);
  if (end == text->c_str() || !(v > 0.0)) {
    session_.dialogs().error("The threshold must be a positive field step in G");
    return;
  }
  alcThreshold_ = v;
}

TRebinForm* TFitTableForm::rebinForm() {
  // Built on first use with this window as parent, then kept for later calls.
  if (!rebin_) rebin_ = new TRebinForm(session_, *this, this);
  return rebin_;
}

TResampleForm* TFitTableForm::resampleForm() {
  if (!resample_) resample_ = new TResampleForm(session_, *this, this);
  return resample_;
}

void TFitTableForm::useRunSequenceForBatch() {
  const std::string runs = RunSequenceText(table_.lines);
  // An empty sequence sends no request.
  if (!runs.empty()) emit session_.batchRequested(Q(runs));
}

// ---- TRebinForm ------------------------------------------------------------------------

TRebinForm::TRebinForm(Session& session, TFitTableForm& fitTable, QWidget* parent)
    : QDialog(parent), session_(session), fitTable_(fitTable) {
  setObjectName("RebinForm");
  setWindowTitle("Rebin Current Data Table");
  buildLayout();
  connectControls();
}

void TRebinForm::buildLayout() {
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  form->addRow("Ordinate Column", OrdinateColumn = Named(new QSpinBox, "OrdinateColumn"));
  OrdinateColumn->setRange(1, 1000000);
  OrdinateColumn->setPrefix("Column ");
  // The bin size field starts at 1.
  form->addRow("Bin size", BinSize = Named(new QLineEdit("1"), "BinSize"));
  form->addRow("New fit table name", NewName = Named(new QLineEdit, "NewName"));
  layout->addLayout(form);
  auto* mode = new QGroupBox("Bin or smooth");
  auto* ml = new QHBoxLayout(mode);
  ml->addWidget(Bin = Named(new QRadioButton("Bin"), "Bin"));
  ml->addWidget(Smooth = Named(new QRadioButton("Smooth"), "Smooth"));
  Bin->setChecked(true);
  layout->addWidget(mode);
  auto* type = new QGroupBox("Bin type");
  auto* tl = new QHBoxLayout(type);
  tl->addWidget(BinWidth = Named(new QRadioButton("Bin width"), "BinWidth"));
  tl->addWidget(MEvents = Named(new QRadioButton("MEvents"), "MEvents"));
  BinWidth->setChecked(true);
  layout->addWidget(type);
  layout->addWidget(Progress = Named(new QProgressBar, "Progress"));
  Progress->setValue(0);
  layout->addWidget(StartButton = Named(new QPushButton("Start"), "StartButton"));
}

// The values are read (and checked) when the user starts.
void TRebinForm::connectControls() {
  connect(StartButton, &QPushButton::clicked, this, [this] { start(); });
}

bool TRebinForm::start() {
  Dialogs& dialogs = session_.dialogs();
  const std::optional<double> w = FieldNumber(BinSize);
  // Writing the test as !(w > 0) also refuses NaN.
  if (!w || !(*w > 0.0)) {
    dialogs.error("The bin size must be a positive number");
    return false;
  }
  // The field is rewritten in "%g" form, so "2.50" shows as "2.5".
  BinSize->setText(Q(Format("%g", *w)));
  const std::string name = NewName->text().trimmed().toStdString();
  if (name.empty()) {
    dialogs.error("Give a name for the new fit table");
    return false;
  }
  RebinOptions options;
  options.column = OrdinateColumn->value();
  options.binSize = *w;
  options.smooth = Smooth->isChecked();
  options.mevents = MEvents->isChecked();

  Workspace& ws = session_.workspace();
  RebinDialogs quiet;
  GroupingLoadHooks hooks(ws.grouping);
  hooks.nexusState = &ws.nexus;
  hooks.logSeries = &ws.logSeries;
  BatchSource source{
      ws, quiet, hooks, {}, ws.fitRun.settings, NowText("%Y-%m-%d"), NowText("%H:%M:%S"), {}};
  source.settings.animatedFitting = false;
  FitTable& table = fitTable_.table();
  // The wait cursor is restored after the run whether or not RebinFitTable throws, because the
  // catch takes every std::exception.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  RebinRun run;
  bool done = true;
  try {
    run = RebinFitTable(source, table, name, options, table.options.IncludeAuxlogs,
                        [this](int i, int n) {
                          // Each report sets the maximum as well as the value, so a report of (3,
                          // 12) shows a quarter of the bar.
                          Progress->setMaximum(n);
                          Progress->setValue(i);
                        });
  } catch (const std::exception& e) {
    done = false;
    dialogs.error(DescribeError(e));
  }
  QApplication::restoreOverrideCursor();
  Progress->setValue(0);
  // These steps run after a failure too, so the table and the other windows refresh in either
  // case.
  fitTable_.showTable();
  session_.announceLoadedRun();
  emit session_.fitFinished();
  // The loader's collected messages come first, then the rebin's own log lines, all in one
  // warning.
  std::vector<std::string> problems = quiet.messages;
  problems.insert(problems.end(), run.log.begin(), run.log.end());
  if (!problems.empty()) {
    std::string text = "Some bins gave no fit line:";
    for (const std::string& p : problems) text += "\n" + p;
    dialogs.warn(text);
  }
  // After a failure the dialog stays open so the values can be corrected.
  if (done) accept();
  return done;
}

// ---- TResampleForm ---------------------------------------------------------------------

TResampleForm::TResampleForm(Session& session, TFitTableForm& fitTable, QWidget* parent)
    : QDialog(parent), session_(session), fitTable_(fitTable) {
  setObjectName("ResampleForm");
  setWindowTitle("Fit Table Resampling");
  buildLayout();
  connectControls();
}

void TResampleForm::buildLayout() {
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  const auto column = [](const char* name, int value) {
    auto* spin = Named(new QSpinBox, name);
    spin->setRange(1, 1000000);
    spin->setPrefix("Column ");
    spin->setValue(value);
    return spin;
  };
  // The columns default to 1, 2 and 3 for ordinate, Y and Y error.
  form->addRow("Ordinate Column", OrdinateColumn = column("OrdinateColumn", 1));
  form->addRow("Y Column", YColumn = column("YColumn", 2));
  form->addRow("Yerr Column", YerrColumn = column("YerrColumn", 3));
  form->addRow("Bin size", BinSize = Named(new QLineEdit("1"), "BinSize"));
  form->addRow("New fit table name", NewName = Named(new QLineEdit, "NewName"));
  layout->addLayout(form);
  layout->addWidget(Progress = Named(new QProgressBar, "Progress"));
  Progress->setValue(0);
  layout->addWidget(StartButton = Named(new QPushButton("Start"), "StartButton"));
}

// The values are read (and checked) when the user starts.
void TResampleForm::connectControls() {
  connect(StartButton, &QPushButton::clicked, this, [this] { start(); });
}

// Unlike the rebin, this neither rewrites the bin size field nor reports progress; the bar is only
// reset at the end.
bool TResampleForm::start() {
  Dialogs& dialogs = session_.dialogs();
  const std::optional<double> w = FieldNumber(BinSize);
  if (!w || !(*w > 0.0)) {
    dialogs.error("The bin size must be a positive number");
    return false;
  }
  const std::string name = NewName->text().trimmed().toStdString();
  if (name.empty()) {
    dialogs.error("Give a name for the new fit table");
    return false;
  }
  FitTable& table = fitTable_.table();
  try {
    // The table is saved under the new name, built by NewTableFileName from the analysis folder,
    // before it is resampled. SaveFitTable afterwards writes the resampled lines.
    SaveFitTableAs(table, NewTableFileName(session_.workspace().settings.Analdir, name));
    // The sort column follows the ordinate column.
    table.SortColumn = OrdinateColumn->value();
    table.lines = ResampleTable(
        table.lines, {OrdinateColumn->value(), YColumn->value(), YerrColumn->value()}, *w);
    SaveFitTable(table);
  } catch (const std::exception& e) {
    dialogs.error(DescribeError(e));
    // The dialog stays open on failure. A failure after ResampleTable has returned leaves the
    // resampled lines in the table.
    return false;
  }
  fitTable_.showTable();
  Progress->setValue(0);
  accept();
  return true;
}

}  // namespace pelta
