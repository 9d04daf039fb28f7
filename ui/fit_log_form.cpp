/*
 * Shows the workspace's fit log in a main window, together with the fit's status line and the
 * log's file name, and lets the user load, save or print a log or open the fit options. The
 * session drives the display. A finished fit or a restored log makes showState rebuild the whole
 * text from workspace().fitRun, while each line and progress text of a running fit is appended or
 * shown as it arrives. Loading reads a file's lines and lets restoreModel rebuild the fit model
 * for a ".fit" log, and only then replaces the text. Saving writes the editor's current text, so
 * edits made in the window are what reach the file.
 */
#include "ui/fit_log_form.h"

#include <QFontDatabase>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>

#include "core/errors.h"
#include "core/text.h"
#include "fitting/fit_log.h"
#include "ui/fit_options.h"
#include "ui/widget_helpers.h"
#include "workspace/fit_session.h"

namespace pelta {

namespace {
// Qt file-dialog filters, with entries split by ";;". The last open entry matches all three log
// extensions at once, and the save filter leaves that combined entry out.
const char* const kFitLogFilter =
    "Analyse Fit Log Files (*.fit);;Batch Fit Log Files (*.bfit);;Model Fit Log Files (*.mfit);;"
    "All Fit Log Files (*.fit *.bfit *.mfit)";
const char* const kSaveFilter =
    "Fit Log Files (*.fit);;Batch Fit Log Files (*.bfit);;Model Fit Log Files (*.mfit)";
}  // namespace

// The widgets must exist before connectControls and connectToSession take their pointers, and
// showState then fills them from the workspace.
TFitForm::TFitForm(Session& session, QWidget* parent) : QMainWindow(parent), session_(session) {
  buildLayout();
  connectControls();
  connectToSession();
  showState();
}

void TFitForm::buildLayout() {
  FitLogText = Named(new QPlainTextEdit, "FitLogText");
  // A fixed-pitch face with no wrapping keeps column-aligned log lines aligned.
  FitLogText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  FitLogText->setLineWrapMode(QPlainTextEdit::NoWrap);
  setCentralWidget(FitLogText);
  StatusLine = Named(new QStatusBar, "StatusLine");
  setStatusBar(StatusLine);
  QMenu* file = menuBar()->addMenu("&File");
  LoadAction = file->addAction("&Load");
  SaveAction = file->addAction("&Save");
  PrintAction = file->addAction("&Print");
  OptionsAction = menuBar()->addAction("&Options");
  resize(640, 480);
}

void TFitForm::connectControls() {
  connect(LoadAction, &QAction::triggered, this, [this] { loadLog(); });
  connect(SaveAction, &QAction::triggered, this, [this] { saveLog(); });
  connect(PrintAction, &QAction::triggered, this, [this] { printChosen(); });
  connect(OptionsAction, &QAction::triggered, this, [this] { showOptions(); });
}

// The log of the running fit line by line, the whole log when a fit ends or a log is restored.
void TFitForm::connectToSession() {
  connect(&session_, &Session::fitFinished, this, [this] { showState(); });
  connect(&session_, &Session::fitLogChanged, this, [this] { showState(); });
  // Progress text goes only to the status line and leaves the log text as it is.
  connect(&session_, &Session::fitProgress, this, [this](const QString& t) { showStatus(t); });
  connect(&session_, &Session::fitLogLine, this, [this](const QString& l) { appendLine(l); });
  // The Fit Table window's Larger and Smaller font commands emit this, so this window follows that
  // window's text size.
  connect(&session_, &Session::textFontChanged, this,
          [this](const QFont& font) { FitLogText->setFont(font); });
}

void TFitForm::printChosen() {
  QPrinter printer;
  printer.setDocName("Batch Fit Output");
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() == QDialog::Accepted) printLog(printer);
}

void TFitForm::setFileName(const std::string& name) {
  fileName_ = name;
  setWindowTitle(Q("Fit Log: " + name));
}

// Rebuilds the full text, giving each stored log line a trailing newline, so lines added by
// appendLine since the last rebuild are replaced by the stored log.
void TFitForm::showState() {
  const FitRunState& run = session_.workspace().fitRun;
  QString text;
  for (const auto& l : run.log) text += Q(l) + "\n";
  FitLogText->setPlainText(text);
  StatusLine->showMessage(Q(run.status));
  setFileName(run.logFileName);
}

void TFitForm::showStatus(const QString& text) { StatusLine->showMessage(text); }

void TFitForm::appendLine(const QString& line) { FitLogText->appendPlainText(line); }

// A ".fit" log is a time-domain fit: with an Analyse window to show it, its model becomes the
// fit's. A log that describes no model is refused with the reason and changes nothing.
bool TFitForm::restoreModel(const std::vector<std::string>& lines, const std::string& path) {
  // Returning true lets loadLog go on showing the log without touching the model. This happens for
  // ".bfit" and ".mfit" logs, and for any log while no Analyse window exists. The extension test
  // ignores case, so "RUN.FIT" counts as a ".fit" log.
  if (!EndsWithIgnoringCase(path, ".fit") || !session_.windows().widget(Window::analyse))
    return true;
  try {
    // The model is parsed before the call that writes it into the workspace, so a log that fails
    // to parse leaves the workspace's model as it was.
    RestoreFitLogModel(session_.workspace(), ReadFitLogModel(lines));
  } catch (const std::exception& e) {  // a number the log's lines do not hold, too
    session_.dialogs().error("No fit model loaded from " + path + ": " + e.what());
    return false;
  }
  // Emitted only after a successful restore, so listeners see the new model.
  emit session_.fitModelLoaded();
  return true;
}

bool TFitForm::loadLog() {
  const auto path = session_.dialogs().chooseFile(
      "Open Fit Log File", session_.workspace().settings.Analdir, kFitLogFilter, false);
  // A cancelled file dialog gives no path and leaves the window unchanged.
  if (!path) return false;
  try {
    const auto lines = ReadTextLines(*path);
    // A refused model stops here, before the text is replaced, so the window keeps the log it
    // showed.
    if (!restoreModel(lines, *path)) return false;
    QString text;
    for (const auto& l : lines) text += Q(l) + "\n";
    FitLogText->setPlainText(text);
    setFileName(*path);
  } catch (const PeltaError& e) {
    session_.dialogs().error(e.what());  // the window keeps its text
    return false;
  }
  return true;
}

bool TFitForm::saveLog() {
  auto path = session_.dialogs().chooseFile(
      "Save Fit Log File As", session_.workspace().settings.Analdir, kSaveFilter, true);
  if (!path) return false;
  // Adds ".fit" only when the part after the last '/' has no dot. For example, "/data/run42"
  // becomes "/data/run42.fit", "/data/run42.bfit" stays as it is, and "/a.b/run" still gets
  // ".fit". With no slash, npos + 1 wraps to 0 and the whole name is searched.
  if (path->find('.', path->find_last_of('/') + 1) == std::string::npos) *path += ".fit";
  std::vector<std::string> lines;
  for (const QString& l : FitLogText->toPlainText().split('\n')) lines.push_back(l.toStdString());
  // Splitting text that ends in a newline, as showState's text does, leaves one empty last
  // element. Dropping it keeps a load-then-save round trip from adding a blank line.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  try {
    WriteTextLines(*path, lines);
    setFileName(*path);
  } catch (const PeltaError& e) {
    session_.dialogs().error(e.what());
    return false;
  }
  return true;
}

// Prints through a QTextDocument in the editor's current font, so the page follows the window's
// font size.
void TFitForm::printLog(QPrinter& printer) {
  printer.setDocName("Batch Fit Output");
  QTextDocument doc;
  doc.setDefaultFont(FitLogText->font());
  doc.setPlainText(FitLogText->toPlainText());
  doc.print(&printer);
}

void TFitForm::showOptions() {
  // The QPointer clears itself when the WA_DeleteOnClose window is deleted on closing, so the next
  // call builds a fresh options window.
  if (!options) options = new TFitOptions(session_, nullptr);
  options->setAttribute(Qt::WA_DeleteOnClose);
  options->showState();
  options->show();
  options->raise();
}

}  // namespace pelta
