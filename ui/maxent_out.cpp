/*
 * Shows the maximum-entropy log in its own top-level window: a read-only, fixed-font text box with
 * no line wrapping. The session's signals drive it: the start of a log sets the caption and, for a
 * fresh log, clears the text; each log line is appended; a replaced log swaps in the whole text.
 */
#include "ui/maxent_out.h"

#include <QFontDatabase>
#include <QVBoxLayout>

#include "ui/widget_helpers.h"

namespace pelta {

TMaxEntOut::TMaxEntOut(Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session) {
  setObjectName("MaxEntOut");
  // This caption stands until a log starts, when setLogFileName adds the file name to it.
  setWindowTitle("MaxEnt Log: ");
  buildLayout();
  connectToSession();
}

void TMaxEntOut::buildLayout() {
  auto* layout = new QVBoxLayout(this);
  LogText = Named(new QPlainTextEdit, "LogText");
  LogText->setReadOnly(true);
  LogText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  LogText->setLineWrapMode(QPlainTextEdit::NoWrap);
  layout->addWidget(LogText);
  resize(720, 480);
}

// The log of the maximum-entropy runs as the MaxEnt window reports it.
void TMaxEntOut::connectToSession() {
  connect(&session_, &Session::maxentLogStarted, this, [this](const QString& name, bool fresh) {
    // Unless the log is fresh, the new run's lines follow the ones already shown.
    if (fresh) clear();
    setLogFileName(name.toStdString());
  });
  connect(&session_, &Session::maxentLogLine, this,
          [this](const QString& line) { LogText->appendPlainText(line); });
  connect(&session_, &Session::maxentLogReplaced, this,
          [this](const std::vector<std::string>& lines) { setLines(lines); });
}

void TMaxEntOut::setLogFileName(const std::string& name) {
  setWindowTitle(Q("MaxEnt Log: " + name));
}

void TMaxEntOut::clear() { LogText->clear(); }

void TMaxEntOut::appendLine(const std::string& line) { LogText->appendPlainText(Q(line)); }

void TMaxEntOut::setLines(const std::vector<std::string>& lines) {
  QString text;
  // Each line ends with a newline, so text() returns the log with a trailing newline.
  for (const std::string& l : lines) text += Q(l) + "\n";
  LogText->setPlainText(text);
}

std::string TMaxEntOut::text() const { return LogText->toPlainText().toStdString(); }

}  // namespace pelta
