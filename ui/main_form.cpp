/*
 * Builds and drives the program's main window: header panels that copy the loaded run's text lines
 * from the session's RunView, a run-number box with step, load and co-add buttons in a
 * three-by-three grid, and a menu bar that opens tool windows through ProgramWindows. A button
 * press first goes through takeRunBox, which stores the typed number in settings.LastRunLoaded. It
 * may then move that number with PrevRun or NextRun, and may load it with the session's RunLoader.
 * Each load ends with readFinished, the buttons enabled again and the panels, run box, Directory
 * line and width refreshed. While a read blocks, the loader's keep-waiting callback pumps events
 * and may show a cancellable busy dialog. Each activation refreshes the run box and width, and the
 * first one also checks that the settings are valid.
 */
#include "ui/main_form.h"
#include "ui/widget_helpers.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <charconv>
#include <filesystem>

#include "core/errors.h"
#include "readers/loader.h"
#include "ui/ini_editor.h"
#include "ui/manual_window.h"
#include "ui/open_file_form.h"
#include "ui/setup_dialog.h"
#include "workspace/run_view.h"

namespace pelta {

namespace fs = std::filesystem;

namespace {
// Shared by ParseRunBox's length check and Edit1's maximum length, so the box cannot hold more
// digits than the parser accepts; eight digits (at most 99999999) always fit in std::int32_t.
constexpr int kRunBoxChars = 8;

// A run number typed in the run box: up to eight digits.
bool ParseRunBox(const QString& text, std::int32_t& run) {
  // Surrounding spaces are dropped, so " 123 " reads as 123; an empty or all-space box is
  // rejected.
  const std::string s = text.trimmed().toStdString();
  if (s.empty() || s.size() > kRunBoxChars) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // The digit check above guarantees from_chars consumes the whole string and cannot overflow, so
  // its result is not examined; leading zeros are allowed, e.g. "0042" gives 42.
  std::from_chars(s.data(), s.data() + s.size(), run);
  return true;
}
}  // namespace

// The order matters: buildMenus creates the QActions that connectControls connects, and
// buildLayout creates RunNumber, whose font sets the starting width below.
TPeltaMainForm::TPeltaMainForm(Session& session) : session_(session) {
  setObjectName("PeltaMainForm");
  setWindowTitle("Pelta Main Menu");
  openFileForm_ = new TOpenFileForm(this);
  setupDialog_ = new Tsetup2(session_, this);
  iniEditor_ = new TSetupForm(session_, this);
  buildLayout();
  buildMenus();
  connectControls();
  connectToSession();
  watchSlowReads();
  // Wide enough for 52 characters of the panels' font; activations rescale it.
  const int charWidth = RunNumber->fontMetrics().horizontalAdvance('X');
  // 52 characters matches the floor used by updateDirectoryAndWidth and the starting
  // previousLongest_; with an 'X' 8 pixels wide the window starts 8*52+48 = 464 pixels wide.
  resize(charWidth * 52 + 48, sizeHint().height());
}

void TPeltaMainForm::buildLayout() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setSpacing(2);
  // Panels start with the view's current captions; Directory has a fixed caption until
  // updateDirectoryAndWidth writes the real folder.
  const RunView& view = session_.workspace().view;
  RunNumber = panel("RunNumber", view.lines.RunNumber);
  Title = panel("Title", view.lines.Title);
  Temperature = panel("Temperature", view.lines.Temperature);
  Field = panel("Field", view.lines.Field);
  Comment = panel("Comment", view.lines.Comment);
  Started = panel("Started", view.lines.Started);
  Stopped = panel("Stopped", view.lines.Stopped);
  Histograms = panel("Histograms", view.lines.Histograms);
  Events = panel("Events", view.events);
  Directory = panel("Directory", "Directory   :");
  for (QLabel* p : {RunNumber, Title, Temperature, Field, Comment, Started, Stopped, Histograms,
                    Events, Directory})
    layout->addWidget(p);

  // Rows are step, load and co-add; column 0 goes backward, column 2 forward, and the middle
  // column holds the run box and the in-place LOAD and CO-ADD.
  auto* controls = new QGridLayout;
  Edit1 = Named(new QLineEdit(central), "Edit1");
  Edit1->setMaxLength(kRunBoxChars);
  Edit1->setAlignment(Qt::AlignCenter);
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

  // Stretch factor 1 lets the label take the whole width of the status bar.
  StatusText = Named(new QLabel(Q(view.status), this), "StatusText");
  statusBar()->addWidget(StatusText, 1);
  statusBar()->setObjectName("StatusBar1");
}

// A read that waits for its reader process keeps the window alive: after a second a busy
// dialog with Cancel appears (Cancel ends the reader process); before that only the screen
// is redrawn, so no click lands in the middle of a load.
void TPeltaMainForm::watchSlowReads() {
  // Without a loader no callback is installed, and loads simply block the window.
  RunLoader* loader = session_.loader();
  if (!loader) return;
  loader->setKeepWaiting([this] {
    // The watch starts on the first callback of a read; readFinished invalidates it so that the
    // next read measures its own second afresh.
    if (!readWatch_.isValid()) readWatch_.start();
    // One dialog per read; busy_ is a QPointer, so it also reads as null if the dialog has been
    // deleted.
    if (!busy_ && readWatch_.elapsed() >= 1000) {
      // A range of 0 to 0 makes QProgressDialog show a busy indicator rather than a percentage.
      busy_ = new QProgressDialog("Reading the run file ...", "Cancel", 0, 0, this);
      busy_->setObjectName("LoadBusyDialog");
      busy_->setWindowTitle("Loading");
      busy_->setWindowModality(Qt::ApplicationModal);
      busy_->setMinimumDuration(0);
      busy_->show();
    }
    // Before the dialog exists, user input is excluded so no click reaches the form mid-load; once
    // it is shown, all events run so Cancel can be clicked, while application modality keeps the
    // other windows blocked.
    QCoreApplication::processEvents(busy_ ? QEventLoop::AllEvents
                                          : QEventLoop::ExcludeUserInputEvents);
    // Returning false tells the loader to stop waiting.
    return !(busy_ && busy_->wasCanceled());
  });
}

void TPeltaMainForm::readFinished() {
  // Called after every load attempt, successful or not, so a later read never inherits this read's
  // elapsed time or dialog.
  readWatch_.invalidate();
  // The pointer is cleared at once, so even before deferred deletion happens the next slow read
  // builds a new dialog.
  if (busy_) busy_->deleteLater();
  busy_ = nullptr;
}

void TPeltaMainForm::connectControls() {
  // The filter (eventFilter) turns a click on Directory into the full-path message and a press in
  // the run box into a read of its number.
  Directory->installEventFilter(this);
  Edit1->installEventFilter(this);
  connect(LOAD, &QPushButton::clicked, this, &TPeltaMainForm::loadRun);
  connect(Button1, &QPushButton::clicked, this, &TPeltaMainForm::stepBack);
  connect(Button2, &QPushButton::clicked, this, &TPeltaMainForm::stepForward);
  connect(LoadPrev, &QPushButton::clicked, this, &TPeltaMainForm::loadPrevious);
  connect(LoadNext, &QPushButton::clicked, this, &TPeltaMainForm::loadNext);
  connect(CO_ADD, &QPushButton::clicked, this, &TPeltaMainForm::coAddRun);
  connect(CO_ADDprev, &QPushButton::clicked, this, &TPeltaMainForm::coAddPrevious);
  connect(CO_ADDnext, &QPushButton::clicked, this, &TPeltaMainForm::coAddNext);
  connect(Edit1, &QLineEdit::returnPressed, this, &TPeltaMainForm::loadRun);
  // Every edit that leaves a valid number stores it at once; text that is not one, e.g. "12a",
  // leaves the last stored value, which is what takeRunBox later has to undo.
  connect(Edit1, &QLineEdit::textEdited, this, [this](const QString& text) {
    std::int32_t run = 0;
    if (ParseRunBox(text, run)) session_.workspace().settings.LastRunLoaded = run;
  });

  connect(Open1, &QAction::triggered, this, &TPeltaMainForm::openRunFile);
  connect(CoSubMode, &QAction::triggered, this, &TPeltaMainForm::toggleCoSubMode);
  connect(Setup1, &QAction::triggered, this, &TPeltaMainForm::openSetup);
  connect(Exit1, &QAction::triggered, this, &QWidget::close);
  connect(Group1, &QAction::triggered, this, &TPeltaMainForm::showGroupingWindow);
  const ProgramWindows& w = session_.windows();
  connect(About1, &QAction::triggered, this, [&w] { w.open(Window::about); });
  // The analysis window comes with the fit log and the fit table it writes to.
  connect(Analyse1, &QAction::triggered, this, [&w] {
    // The MaxEnt window is hidden first so the analysis windows do not open beside it.
    if (QWidget* maxent = w.widget(Window::maxent)) maxent->hide();
    w.open(Window::fitLog);
    w.open(Window::fitTable);
    w.open(Window::analyse);
  });
  // The user function library lives with the analysis window, which loads it again.
  connect(LoadFitLibraries, &QAction::triggered, this,
          [this] { emit session_.fitLibrariesRequested(); });
  connect(Fourier1, &QAction::triggered, this, [&w] { w.open(Window::fourier); });
  connect(Periods1, &QAction::triggered, this, [&w] { w.open(Window::periodMapping); });
  connect(MaxEnt1, &QAction::triggered, this, [&w] { w.open(Window::maxent); });
  connect(PlotData, &QAction::triggered, this, [&w] { w.open(Window::plot); });
  connect(PlotParameters, &QAction::triggered, this, [&w] { w.open(Window::plotParameters); });
  connect(HardCopy, &QAction::triggered, this, [this] { emit session_.hardCopyRequested(); });
}

// The regroup step writes the Events line; the window's width follows it.
void TPeltaMainForm::connectToSession() {
  connect(&session_, &Session::regrouped, this, [this] { showEventsLine(); });
  // A reload goes through the run box, so it loads whatever number the box shows.
  connect(&session_, &Session::reloadRequested, this, &TPeltaMainForm::loadRun);
  // Applied settings may change Muondir, so the Directory line and width are redone.
  connect(&session_, &Session::settingsApplied, this, &TPeltaMainForm::activated);
}


QLabel* TPeltaMainForm::panel(const char* name, const std::string& caption) {
  auto* p = Named(new QLabel(Q(caption), this), name);
  // A bold fixed-pitch font keeps the header lines column-aligned; PlainText stops a caption from
  // being read as rich text.
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setBold(true);
  p->setFont(font);
  p->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  p->setTextFormat(Qt::PlainText);
  // Lets the layout narrow a label below its text width, so a long line does not force the window
  // wider than updateDirectoryAndWidth sets it.
  p->setMinimumWidth(1);
  return p;
}

QPushButton* TPeltaMainForm::button(const char* name, const char* caption) {
  return Named(new QPushButton(caption, this), name);
}

void TPeltaMainForm::buildMenus() {
  // Both helpers give each action an object name; top puts an action straight on the menu bar with
  // no drop-down.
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
  // The check mark mirrors LoaderState::CoSubMode, which toggleCoSubMode flips.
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
  Periods1 = top("Periods1", "Pe&riods");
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
  // Help > Manual: the user's manual in a viewer the main window owns.
  QAction* manual = item(HelpMenu, "Manual1", "&Manual");
  connect(manual, &QAction::triggered, this, [this] {
    // One viewer is reused: it is looked up among direct children and created only on the first
    // request, with this window as parent so it survives being closed.
    auto* viewer = findChild<TManualWindow*>(QString(), Qt::FindDirectChildrenOnly);
    if (!viewer) viewer = new TManualWindow(this);
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
  });
  About1 = item(HelpMenu, "About1", "&About Pelta");
}

// Items whose windows are not in this build stay hidden; a new window shows its item here.
void TPeltaMainForm::updateMenus() {
  const ProgramWindows& w = session_.windows();
  // A tool window counts as built when ProgramWindows has a widget for it.
  const auto built = [&w](Window window) { return w.widget(window) != nullptr; };
  const bool plot = built(Window::plot);
  // These eight items are hidden whatever windows exist.
  for (QAction* a : {Save1, SaveAs1, GenerateTestData, DegradeStatistics, HistogramReport, Logbook1,
                     PlotGLE, Model1})
    a->setVisible(false);
  PrinterSetup->setVisible(plot);
  Group1->setVisible(built(Window::grouping));
  Periods1->setVisible(built(Window::periodMapping));
  Analyse1->setVisible(built(Window::analyse));
  LoadFitLibraries->setVisible(built(Window::analyse));
  Fourier1->setVisible(built(Window::fourier));
  MaxEnt1->setVisible(built(Window::maxent));
  PlotData->setVisible(plot);
  PlotParameters->setVisible(built(Window::plotParameters));
  HardCopy->setVisible(plot);
  // The Plot menu itself shows exactly when one of its items can be visible, PlotGLE being always
  // hidden.
  PlotMenu->menuAction()->setVisible(plot || built(Window::plotParameters));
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
  // A message box or setup dialog opened from here changes activation; the guard makes those
  // nested calls return at once.
  if (activating_) return;
  activating_ = true;
  if (firstActivation_) {
    firstActivation_ = false;
    // Invalid settings give a message and then the non-modal setup dialog.
    if (!session_.workspace().settings.valid) {
      session_.dialogs().inform("Various settings need to be made in order to run Pelta");
      openSetup();
    }
  }
  showRunBox();
  updateDirectoryAndWidth();
  activating_ = false;
}

void TPeltaMainForm::showEventsLine() {
  Events->setText(Q(session_.workspace().view.events));
  updateDirectoryAndWidth();
}

void TPeltaMainForm::updateDirectoryAndWidth() {
  // DirectoryLine builds the caption from Muondir; showFullDirectory gives the whole path for long
  // ones.
  Directory->setText(Q(DirectoryLine(session_.workspace().settings.Muondir)));
  int longest = 0;
  // Only these four lines vary much in length; the longest of them, with a floor of 52 characters,
  // sets the width.
  for (QLabel* p : {Comment, Directory, Events, Histograms})
    longest = std::max<int>(longest, static_cast<int>(p->text().size()));
  longest = std::max(longest, 52);
  // The previous count is kept so each call scales the current width from the count it was last
  // set for.
  const int width = ScaledWindowWidth(this->width(), longest, previousLongest_);
  previousLongest_ = longest;
  // Resizing only on change avoids needless layout passes and leaves a user's height as it is.
  if (width != this->width()) resize(width, height());
}

void TPeltaMainForm::closeEvent(QCloseEvent* e) {
  // Listeners hear of the close before the settings are saved.
  emit session_.closing();
  session_.saveSettings();
  e->accept();
}

bool TPeltaMainForm::eventFilter(QObject* watched, QEvent* e) {
  if (watched == Directory && e->type() == QEvent::MouseButtonRelease) showFullDirectory();
  if (watched == Edit1 && e->type() == QEvent::MouseButtonPress) {
    std::int32_t run = 0;
    // Only a valid number is stored; other text leaves LastRunLoaded as it was.
    if (ParseRunBox(Edit1->text(), run)) session_.workspace().settings.LastRunLoaded = run;
  }
  // The base call is made for every event, so the label and box keep their own mouse handling.
  return QMainWindow::eventFilter(watched, e);
}

void TPeltaMainForm::showFullDirectory() {
  const std::string& dir = session_.workspace().settings.Muondir;
  // Paths of 39 characters or fewer give no message.
  if (dir.size() > 39) session_.dialogs().inform("Full directory path is " + dir);
}

bool TPeltaMainForm::takeRunBox() {
  std::int32_t run = 0;
  if (!ParseRunBox(Edit1->text(), run)) {
    // Typing may have taken a part of the text; the run box goes back to the loaded run.
    const LoaderState& st = session_.workspace().loader;
    // Example: with run 1234 loaded and "12x" typed, textEdited stored 12 at "12"; here it is
    // reset to 1234 and showRunBox puts 1234 back in the box. With no run loaded the last stored
    // number stays.
    if (st.RunLoaded) session_.workspace().settings.LastRunLoaded = st.LoadedRunNumber;
    session_.dialogs().error("\"" + Edit1->text().toStdString() +
                             "\" is not a run number: type up to 8 digits");
    showRunBox();
    return false;
  }
  session_.workspace().settings.LastRunLoaded = run;
  return true;
}

void TPeltaMainForm::showRunBox() {
  Edit1->setText(QString::number(session_.workspace().settings.LastRunLoaded));
}

// move returns an empty string when it found a run and otherwise the message to show.
void TPeltaMainForm::step(std::string (*move)(StepContext&, StepSender), StepSender sender,
                          bool load, bool coAdd) {
  // The box is read first so the step starts from the number typed, not the one last loaded.
  if (!takeRunBox()) return;
  // The context is made after takeRunBox, so it sees the new LastRunLoaded.
  StepContext c = StepContextFor(session_.workspace());
  const std::string none = move(c, sender);
  if (!none.empty()) session_.dialogs().inform(none);
  // The load passes fromRunBox false because the box still shows the pre-step number; the stepped
  // LastRunLoaded is what is loaded. Steps without a load, and failed steps, only redisplay the
  // number.
  if (load && none.empty()) openRun(false, coAdd);
  else showRunBox();
}

// Only the co-add buttons pass coAdd true; the two STEP buttons pass load false and just move the
// number.
void TPeltaMainForm::stepBack() { step(PrevRun, StepSender::Step, false, false); }
void TPeltaMainForm::stepForward() { step(NextRun, StepSender::Step, false, false); }
void TPeltaMainForm::loadPrevious() { step(PrevRun, StepSender::Load, true, false); }
void TPeltaMainForm::loadNext() { step(NextRun, StepSender::Load, true, false); }
void TPeltaMainForm::coAddPrevious() { step(PrevRun, StepSender::CoAdd, true, true); }
void TPeltaMainForm::coAddNext() { step(NextRun, StepSender::CoAdd, true, true); }
// In-place loads read the box first, unlike the stepping loads.
void TPeltaMainForm::loadRun() { openRun(true, false); }
void TPeltaMainForm::coAddRun() { openRun(true, true); }
void TPeltaMainForm::openRunFile() { openRunFromFileWindow(); }

void TPeltaMainForm::showGroupingWindow() {
  // With no run loaded the file window comes first; the grouping window opens even if it is
  // cancelled.
  if (!session_.workspace().loader.RunLoaded) openRunFromFileWindow();
  session_.windows().open(Window::grouping);
}

void TPeltaMainForm::openRunFromFileWindow() {
  TOpenFileForm* form = openFileForm_;
  Settings& s = session_.workspace().settings;
  form->prepare(s);
  // A cancel or a Cancelled choice changes nothing, not even the folder.
  if (form->exec() != QDialog::Accepted || form->choice() == TOpenFileForm::Cancelled) return;
  // The folder is kept for both Load and Browse, so the next "Open..." starts there.
  s.Muondir = form->folder();
  // "Browse" leaves the name to the loader's file dialog, which starts in that folder.
  const std::string chosen =
      form->choice() == TOpenFileForm::LoadChosen ? s.Muondir + form->fileName() : std::string();
  LoaderState& st = session_.workspace().loader;
  // A load from the file window always replaces the run.
  st.CoAddMode = false;
  // Disabled while reading, because the busy callback pumps events and a click could otherwise
  // start a second load.
  setButtonsEnabled(false);
  bool loaded = false;
  // NoRunLoadedError is shown in its own words; any other std::exception gets the "Unable to load
  // data." prefix.
  try {
    loaded = session_.loader()->OpenRun(OpenSender::FileDialog, chosen);
  } catch (const NoRunLoadedError& e) {
    session_.dialogs().error(e.what());
  } catch (const std::exception& e) {
    session_.dialogs().error("Unable to load data. " + DescribeError(e));
  }
  readFinished();
  setButtonsEnabled(true);
  // Panels change only on success; the run box and width are refreshed either way.
  if (loaded) showLoadedRun(false);
  showRunBox();
  updateDirectoryAndWidth();
}

void TPeltaMainForm::openRun(bool fromRunBox, bool coAdd) {
  // After a step the box is not read again; LastRunLoaded already holds the stepped number.
  if (fromRunBox && !takeRunBox()) return;
  LoaderState& st = session_.workspace().loader;
  // Only the co-add buttons add; any other load replaces the run.
  st.CoAddMode = coAdd;
  setButtonsEnabled(false);
  bool loaded = false;
  try {
    // No file name is given, so the loader works from the run number.
    loaded = session_.loader()->OpenRun(OpenSender::RunNumber);
  } catch (const NoRunLoadedError& e) {
    session_.dialogs().error(e.what());
  } catch (const std::exception& e) {
    session_.dialogs().error("Unable to load data. " + DescribeError(e));
  }
  // The mode is set back so that no later load adds by accident.
  st.CoAddMode = false;
  readFinished();
  setButtonsEnabled(true);
  if (loaded) showLoadedRun(coAdd);
  showRunBox();
  updateDirectoryAndWidth();
  // Brings the main window back to the front after message boxes or the busy dialog.
  activateWindow();
}

void TPeltaMainForm::showLoadedRun(bool coAdd) {
  // The view is filled first, then copied to the panels, and only then are other windows told of
  // the new run.
  DescribeCurrentRun(session_.workspace(), coAdd);
  showRunView();
  session_.announceLoadedRun();
}

void TPeltaMainForm::showRunView() {
  const RunView& v = session_.workspace().view;
  RunNumber->setText(Q(v.lines.RunNumber));
  Title->setText(Q(v.lines.Title));
  Temperature->setText(Q(v.lines.Temperature));
  Field->setText(Q(v.lines.Field));
  Comment->setText(Q(v.lines.Comment));
  Started->setText(Q(v.lines.Started));
  Stopped->setText(Q(v.lines.Stopped));
  Histograms->setText(Q(v.lines.Histograms));
  StatusText->setText(Q(v.status));
}

void TPeltaMainForm::setButtonsEnabled(bool on) {
  for (QPushButton* b :
       {LOAD, Button1, Button2, LoadPrev, LoadNext, CO_ADD, CO_ADDprev, CO_ADDnext})
    b->setEnabled(on);
}

void TPeltaMainForm::toggleCoSubMode() {
  LoaderState& st = session_.workspace().loader;
  // The same co-add slots serve co-subtraction; only the flag and the three captions change.
  st.CoSubMode = !st.CoSubMode;
  CoSubMode->setChecked(st.CoSubMode);
  CO_ADDprev->setText(st.CoSubMode ? "<< CO-SUB" : "<< CO-ADD");
  CO_ADD->setText(st.CoSubMode ? "CO-SUB" : "CO-ADD");
  CO_ADDnext->setText(st.CoSubMode ? "CO-SUB >>" : "CO-ADD >>");
}

void TPeltaMainForm::openSetup() {
  Tsetup2* setup = setupDialog_;
  setup->prepare();
  // The setup dialog is opened non-modally, so its outcome is handled when finished arrives.
  connect(
      setup, &QDialog::finished, this,
      [this](int result) {
        // One of the dialog's closing results asks for the initialisation-file editor.
        if (result == Tsetup2::ClosedEditIni) iniEditor_->open();
        // Setup may have changed Muondir, so the Directory line and width are redone whatever the
        // result.
        updateDirectoryAndWidth();
      },
      Qt::SingleShotConnection);
  setup->open();
}

}  // namespace pelta
