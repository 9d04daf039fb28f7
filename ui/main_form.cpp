#include "ui/main_form.h"
#include "ui/widget_helpers.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <charconv>
#include <filesystem>

#include "core/errors.h"
#include "ui/ini_editor.h"
#include "ui/open_file_form.h"
#include "ui/pelta_program.h"
#include "ui/setup_dialog.h"

namespace pelta {

namespace fs = std::filesystem;

namespace {
constexpr int kRunBoxChars = 8;

// A run number typed in the run box: up to eight digits.
bool ParseRunBox(const QString& text, std::int32_t& run) {
  const std::string s = text.trimmed().toStdString();
  if (s.empty() || s.size() > kRunBoxChars) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  std::from_chars(s.data(), s.data() + s.size(), run);
  return true;
}
}  // namespace

TPeltaMainForm::TPeltaMainForm(PeltaProgram& program) : program_(program) {
  setObjectName("PeltaMainForm");
  setWindowTitle("Pelta Main Menu");
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setSpacing(2);
  RunNumber = panel("RunNumber", "Run number  :");
  Title = panel("Title", "Title       :  ");
  Temperature = panel("Temperature", "Temperature :");
  Field = panel("Field", "Field       :");
  Comment = panel("Comment", "Comment     : ");
  Started = panel("Started", "Started     :  ");
  Stopped = panel("Stopped", "Stopped     :");
  Histograms = panel("Histograms", "Histograms  :");
  Events = panel("Events", "Events      :");
  Directory = panel("Directory", "Directory   :");
  for (QLabel* p : {RunNumber, Title, Temperature, Field, Comment, Started, Stopped, Histograms,
                    Events, Directory})
    layout->addWidget(p);
  Directory->installEventFilter(this);

  auto* controls = new QGridLayout;
  Edit1 = new QLineEdit(central);
  Edit1->setObjectName("Edit1");
  Edit1->setMaxLength(kRunBoxChars);
  Edit1->setAlignment(Qt::AlignCenter);
  Edit1->installEventFilter(this);
  LOAD = button("LOAD", "LOAD");
  Button1 = button("Button1", "<< STEP");
  Button2 = button("Button2", "STEP >>");
  LoadPrev = button("LoadPrev", "<< LOAD");
  LoadNext = button("LoadNext", "LOAD >>");
  CO_ADD = button("CO_ADD", "CO-ADD");
  CO_ADDprev = button("CO_ADDprev", "<< CO-ADD");
  CO_ADDnext = button("CO_ADDnext", "CO-ADD >>");
  controls->addWidget(Button1, 0, 0);
  controls->addWidget(Edit1, 0, 1);
  controls->addWidget(Button2, 0, 2);
  controls->addWidget(LoadPrev, 1, 0);
  controls->addWidget(LOAD, 1, 1);
  controls->addWidget(LoadNext, 1, 2);
  controls->addWidget(CO_ADDprev, 2, 0);
  controls->addWidget(CO_ADD, 2, 1);
  controls->addWidget(CO_ADDnext, 2, 2);
  layout->addLayout(controls);
  setCentralWidget(central);

  StatusText = new QLabel("Select from menu", this);
  StatusText->setObjectName("StatusText");
  statusBar()->addWidget(StatusText, 1);
  statusBar()->setObjectName("StatusBar1");

  buildMenus();

  connect(LOAD, &QPushButton::clicked, this, &TPeltaMainForm::LOADClick);
  connect(Button1, &QPushButton::clicked, this, &TPeltaMainForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TPeltaMainForm::Button2Click);
  connect(LoadPrev, &QPushButton::clicked, this, &TPeltaMainForm::LoadPrevClick);
  connect(LoadNext, &QPushButton::clicked, this, &TPeltaMainForm::LoadNextClick);
  connect(CO_ADD, &QPushButton::clicked, this, &TPeltaMainForm::CO_ADDClick);
  connect(CO_ADDprev, &QPushButton::clicked, this, &TPeltaMainForm::CO_ADDprevClick);
  connect(CO_ADDnext, &QPushButton::clicked, this, &TPeltaMainForm::CO_ADDnextClick);
  connect(Edit1, &QLineEdit::returnPressed, this, &TPeltaMainForm::LOADClick);
  connect(Edit1, &QLineEdit::textEdited, this, [this](const QString& text) {
    std::int32_t run = 0;
    if (ParseRunBox(text, run)) program_.workspace().settings.LastRunLoaded = run;
  });

  // Wide enough for 52 characters of the panels' font; activations rescale it.
  const int charWidth = RunNumber->fontMetrics().horizontalAdvance('X');
  resize(charWidth * 52 + 48, sizeHint().height());
}

QLabel* TPeltaMainForm::panel(const char* name, const char* caption) {
  auto* p = new QLabel(caption, this);
  p->setObjectName(name);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setBold(true);
  p->setFont(font);
  p->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  p->setTextFormat(Qt::PlainText);
  p->setMinimumWidth(1);
  return p;
}

QPushButton* TPeltaMainForm::button(const char* name, const char* caption) {
  auto* b = new QPushButton(caption, this);
  b->setObjectName(name);
  return b;
}

void TPeltaMainForm::buildMenus() {
  auto item = [this](QMenu* menu, const char* name, const char* caption) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    return a;
  };
  auto top = [this](const char* name, const char* caption) {
    QAction* a = menuBar()->addAction(caption);
    a->setObjectName(name);
    return a;
  };
  FileMenu = menuBar()->addMenu("&File");
  FileMenu->setObjectName("File1");
  Open1 = item(FileMenu, "Open1", "&Open...");
  Save1 = item(FileMenu, "Save1", "&Save...");
  SaveAs1 = item(FileMenu, "SaveAs1", "Save &As...");
  LoadFitLibraries = item(FileMenu, "LoadFitLibraries", "&Load fit libraries");
  PrinterSetup = item(FileMenu, "PrinterSetup1", "&Printer Setup");
  CoSubMode = item(FileMenu, "CoSubMode1", "&Co-sub mode");
  CoSubMode->setCheckable(true);
  Setup1 = item(FileMenu, "Setup1", "S&etup");
  GenerateTestData = item(FileMenu, "GenerateTestData1", "&Generate test data");
  DegradeStatistics = item(FileMenu, "DegradeStatistics1", "&Degrade run statistics");
  HistogramReport = item(FileMenu, "HistogramReport1", "&Histogram report");
  FileMenu->addSeparator();
  Exit1 = item(FileMenu, "Exit1", "E&xit");
  Exit1->setShortcut(QKeySequence("Alt+X"));
  Logbook1 = top("Logbook1", "&Logbook");
  Group1 = top("Group1", "&Group");
  PlotMenu = menuBar()->addMenu("&Plot");
  PlotMenu->setObjectName("Plot1");
  PlotData = item(PlotMenu, "PlotData1", "&Data");
  PlotParameters = item(PlotMenu, "PlotParameters1", "&Parameters");
  PlotGLE = item(PlotMenu, "PlotGLE1", "&GLE");
  HardCopy = item(PlotMenu, "HardCopy1", "&Hard copy");
  Analyse1 = top("Analyse1", "&Analyse");
  Model1 = top("Model1", "&Model");
  MaxEnt1 = top("MaxEnt1", "Max&Ent");
  Fourier1 = top("Fourier1", "&Fourier");
  HelpMenu = menuBar()->addMenu("&Help");
  HelpMenu->setObjectName("Help1");
  About1 = item(HelpMenu, "About1", "&About Pelta");

  connect(Open1, &QAction::triggered, this, &TPeltaMainForm::Open1Click);
  connect(CoSubMode, &QAction::triggered, this, &TPeltaMainForm::CoSubModeClick);
  connect(Setup1, &QAction::triggered, this, &TPeltaMainForm::Setup1Click);
  connect(Exit1, &QAction::triggered, this, &QWidget::close);
  connect(Group1, &QAction::triggered, this, &TPeltaMainForm::Group1Click);
  connect(About1, &QAction::triggered, this, [this] {
    if (auto* about = program_.tools().about.data()) about->show();
  });
  auto showTool = [this](QAction* a, QPointer<QWidget> ToolWindows::*w) {
    connect(a, &QAction::triggered, this, [this, w] {
      if (QWidget* window = (program_.tools().*w).data()) {
        window->show();
        window->raise();
      }
    });
  };
  showTool(Logbook1, &ToolWindows::logbook);
  showTool(PlotData, &ToolWindows::plot);
  showTool(PlotParameters, &ToolWindows::plotParameters);
  showTool(PlotGLE, &ToolWindows::gle);
  showTool(MaxEnt1, &ToolWindows::maxEntParameters);
  showTool(Fourier1, &ToolWindows::fourier);
  showTool(Analyse1, &ToolWindows::analysis);
  showTool(Model1, &ToolWindows::model);
  showTool(GenerateTestData, &ToolWindows::testData);
  showTool(DegradeStatistics, &ToolWindows::statisticsDegradation);
  showTool(HistogramReport, &ToolWindows::histogramReport);
}

void TPeltaMainForm::updateMenus() {
  const ToolWindows& t = program_.tools();
  Save1->setVisible(t.saveRange != nullptr);
  SaveAs1->setVisible(t.saveRange != nullptr);
  LoadFitLibraries->setVisible(t.model != nullptr);
  PrinterSetup->setVisible(t.plot != nullptr);
  GenerateTestData->setVisible(t.testData != nullptr);
  DegradeStatistics->setVisible(t.statisticsDegradation != nullptr);
  HistogramReport->setVisible(t.histogramReport != nullptr);
  Logbook1->setVisible(t.logbook != nullptr);
  Group1->setVisible(t.grouping != nullptr);
  PlotData->setVisible(t.plot != nullptr);
  PlotParameters->setVisible(t.plotParameters != nullptr);
  PlotGLE->setVisible(t.gle != nullptr);
  HardCopy->setVisible(t.plot != nullptr);
  PlotMenu->menuAction()->setVisible(t.plot || t.plotParameters || t.gle);
  Analyse1->setVisible(t.analysis != nullptr);
  Model1->setVisible(t.model != nullptr);
  MaxEnt1->setVisible(t.maxEntParameters != nullptr);
  Fourier1->setVisible(t.fourier != nullptr);
}

void TPeltaMainForm::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // After the window is on screen, so that a first-start message appears over it.
  if (firstActivation_) QTimer::singleShot(0, this, &TPeltaMainForm::activated);
}

void TPeltaMainForm::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) activated();
}

void TPeltaMainForm::activated() {
  if (activating_) return;
  activating_ = true;
  if (firstActivation_) {
    firstActivation_ = false;
    if (!program_.workspace().settings.valid) {
      program_.dialogs().inform("Various settings need to be made in order to run Pelta");
      Setup1Click();
    }
  }
  showRunBox();
  updateDirectoryAndWidth();
  activating_ = false;
}

void TPeltaMainForm::setEventsLine(const std::string& line) {
  Events->setText(Q(line));
  updateDirectoryAndWidth();
}

void TPeltaMainForm::updateDirectoryAndWidth() {
  Directory->setText(Q(DirectoryLine(program_.workspace().settings.Muondir)));
  int longest = 0;
  for (QLabel* p : {Comment, Directory, Events, Histograms})
    longest = std::max<int>(longest, static_cast<int>(p->text().size()));
  longest = std::max(longest, 52);
  const int width = ScaledWindowWidth(this->width(), longest, previousLongest_);
  previousLongest_ = longest;
  if (width != this->width()) resize(width, height());
}

void TPeltaMainForm::closeEvent(QCloseEvent* e) {
  emit program_.closing();
  program_.saveSettings();
  e->accept();
}

bool TPeltaMainForm::eventFilter(QObject* watched, QEvent* e) {
  if (watched == Directory && e->type() == QEvent::MouseButtonRelease) DirectoryClick();
  if (watched == Edit1 && e->type() == QEvent::MouseButtonPress) {
    std::int32_t run = 0;
    if (ParseRunBox(Edit1->text(), run)) program_.workspace().settings.LastRunLoaded = run;
  }
  return QMainWindow::eventFilter(watched, e);
}

void TPeltaMainForm::DirectoryClick() {
  const std::string& dir = program_.workspace().settings.Muondir;
  if (dir.size() > 39) program_.dialogs().inform("Full directory path is " + dir);
}

bool TPeltaMainForm::takeRunBox() {
  std::int32_t run = 0;
  if (!ParseRunBox(Edit1->text(), run)) {
    // Typing may have taken a part of the text; the run box goes back to the loaded run.
    const LoaderState& st = program_.loaderState();
    if (st.RunLoaded) program_.workspace().settings.LastRunLoaded = st.LoadedRunNumber;
    program_.dialogs().error("\"" + Edit1->text().toStdString() +
                             "\" is not a run number: type up to 8 digits");
    showRunBox();
    return false;
  }
  program_.workspace().settings.LastRunLoaded = run;
  return true;
}

void TPeltaMainForm::showRunBox() {
  Edit1->setText(QString::number(program_.workspace().settings.LastRunLoaded));
}

StepContext TPeltaMainForm::stepContext() {
  Workspace& ws = program_.workspace();
  const LoaderState& st = program_.loaderState();
  StepContext c{ws.settings.LastRunLoaded, static_cast<std::int32_t>(ws.runs.CurrentRun.info.nrun),
                [&ws, &st](std::int32_t run) {
                  Settings s = ws.settings;
                  s.LastRunLoaded = run;
                  LoaderState copy = st;
                  std::error_code ec;
                  return fs::exists(BuildRunFileName(s, copy), ec);
                },
                false, {}, false};
  c.pulsedSource = st.PulsedSource;
  c.previousArea = Trimmed(ws.runs.CurrentRun.info.area);
  c.timeSlice = st.TimeSlice;
  return c;
}

void TPeltaMainForm::Button1Click() {
  if (!takeRunBox()) return;
  StepContext c = stepContext();
  PrevRun(c, StepSender::Step);
  showRunBox();
}

void TPeltaMainForm::Button2Click() {
  if (!takeRunBox()) return;
  StepContext c = stepContext();
  NextRun(c, StepSender::Step);
  showRunBox();
}

void TPeltaMainForm::LoadPrevClick() {
  if (!takeRunBox()) return;
  StepContext c = stepContext();
  PrevRun(c, StepSender::Load);
  openRun(false, false);
}

void TPeltaMainForm::LoadNextClick() {
  if (!takeRunBox()) return;
  StepContext c = stepContext();
  NextRun(c, StepSender::Load);
  openRun(false, false);
}

void TPeltaMainForm::LOADClick() { openRun(true, false); }

void TPeltaMainForm::CO_ADDClick() { openRun(true, true); }

void TPeltaMainForm::CO_ADDprevClick() {
  if (!takeRunBox()) return;
  StepContext c = stepContext();
  PrevRun(c, StepSender::CoAdd);
  openRun(false, true);
}

void TPeltaMainForm::CO_ADDnextClick() {
  if (!takeRunBox()) return;
  StepContext c = stepContext();
  NextRun(c, StepSender::CoAdd);
  openRun(false, true);
}

void TPeltaMainForm::Open1Click() { openRunFromFileWindow(); }

void TPeltaMainForm::Group1Click() {
  if (!program_.loaderState().RunLoaded) openRunFromFileWindow();
  if (QWidget* grouping = program_.tools().grouping.data()) {
    grouping->show();
    grouping->raise();
  }
}

void TPeltaMainForm::openRunFromFileWindow() {
  TOpenFileForm* form = program_.openFileForm();
  Settings& s = program_.workspace().settings;
  form->prepare(s);
  if (form->exec() != QDialog::Accepted || form->choice() == TOpenFileForm::Cancelled) return;
  s.Muondir = form->folder();
  // "Browse" leaves the name to the loader's file dialog, which starts in that folder.
  const std::string chosen =
      form->choice() == TOpenFileForm::LoadChosen ? s.Muondir + form->fileName() : std::string();
  LoaderState& st = program_.loaderState();
  st.CoAddMode = false;
  setButtonsEnabled(false);
  bool loaded = false;
  try {
    loaded = program_.loader().OpenRun(OpenSender::FileDialog, chosen);
  } catch (const NoRunLoadedError& e) {
    program_.dialogs().error(e.what());
  } catch (const std::exception& e) {
    program_.dialogs().error("Unable to load data. " + DescribeError(e));
  }
  setButtonsEnabled(true);
  if (loaded) showLoadedRun(false);
  showRunBox();
  updateDirectoryAndWidth();
}

void TPeltaMainForm::openRun(bool fromRunBox, bool coAdd) {
  if (fromRunBox && !takeRunBox()) return;
  LoaderState& st = program_.loaderState();
  // Only the co-add buttons add; any other load replaces the run.
  st.CoAddMode = coAdd;
  setButtonsEnabled(false);
  bool loaded = false;
  try {
    loaded = program_.loader().OpenRun(OpenSender::RunNumber);
  } catch (const NoRunLoadedError& e) {
    program_.dialogs().error(e.what());
  } catch (const std::exception& e) {
    program_.dialogs().error("Unable to load data. " + DescribeError(e));
  }
  st.CoAddMode = false;
  setButtonsEnabled(true);
  if (loaded) showLoadedRun(coAdd);
  showRunBox();
  updateDirectoryAndWidth();
  activateWindow();
}

void TPeltaMainForm::showLoadedRun(bool coAdd) {
  Workspace& ws = program_.workspace();
  const LoaderState& st = program_.loaderState();
  const RunHeaderLines lines =
      DescribeLoadedRun(ws.runs.CurrentRun, ws.runs.BinWidthPs, coAdd, st.CoSubMode,
                        program_.lastLoadDetails(), header_);
  RunNumber->setText(Q(lines.RunNumber));
  Title->setText(Q(lines.Title));
  Temperature->setText(Q(lines.Temperature));
  Field->setText(Q(lines.Field));
  Comment->setText(Q(lines.Comment));
  Started->setText(Q(lines.Started));
  Stopped->setText(Q(lines.Stopped));
  Histograms->setText(Q(lines.Histograms));
  StatusText->setText(Q(pelta::StatusText(ws.runs.CurrentRun.info,
                                          fs::path(st.LoadedFileName).filename().string(),
                                          ws.settings.LastRunLoaded == 0, st.LoadedCompressed,
                                          program_.lastLoadDetails())));
  emit program_.runLoaded();
}

void TPeltaMainForm::setButtonsEnabled(bool on) {
  for (QPushButton* b : {LOAD, Button1, Button2, LoadPrev, LoadNext, CO_ADD, CO_ADDprev, CO_ADDnext})
    b->setEnabled(on);
}

void TPeltaMainForm::CoSubModeClick() {
  LoaderState& st = program_.loaderState();
  st.CoSubMode = !st.CoSubMode;
  CoSubMode->setChecked(st.CoSubMode);
  CO_ADDprev->setText(st.CoSubMode ? "<< CO-SUB" : "<< CO-ADD");
  CO_ADD->setText(st.CoSubMode ? "CO-SUB" : "CO-ADD");
  CO_ADDnext->setText(st.CoSubMode ? "CO-SUB >>" : "CO-ADD >>");
}

void TPeltaMainForm::Setup1Click() {
  Tsetup2* setup = program_.setupDialog();
  setup->prepare();
  connect(
      setup, &QDialog::finished, this,
      [this](int result) {
        if (result == Tsetup2::ClosedEditIni) program_.iniEditor()->open();
        updateDirectoryAndWidth();
      },
      Qt::SingleShotConnection);
  setup->open();
}

}  // namespace pelta
