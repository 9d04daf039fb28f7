/*
 * `QtDialogs` puts the program's `Dialogs` interface onto Qt's static message boxes, file dialogs
 * and text input dialog. Each one is parented to `parent_` and captioned with the application
 * name. A cancelled choice comes back as an empty optional. `QtFileFilter` turns the program's
 * bar-separated filters into Qt's double-semicolon form.
 */
#include "ui/qt_dialogs.h"
#include "ui/widget_helpers.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace pelta {

namespace {
// "\r\n" in the program's texts are line breaks.
QString Message(const std::string& s) { return Q(s).replace("\r\n", "\n"); }
// Every box and question carries the application name as its caption.
QString Caption() { return QApplication::applicationName(); }
}  // namespace

// Example: "Data|*.a;*.b|All|*.*" splits into four parts and becomes "Data (*.a *.b);;All (*.*)".
// A name that already contains "(" is kept as written, and a trailing name without patterns is
// dropped.
QString QtFileFilter(const std::string& filter) {
  QString f = Q(filter);
  if (!f.contains('|')) return f;
  QStringList parts = f.split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    QString name = parts[i];
    out << (name.contains('(') ? name : name + " (" + patterns + ")");
  }
  return out.join(";;");
}

void QtDialogs::inform(const std::string& text) {
  QMessageBox::information(parent_, Caption(), Message(text));
}
void QtDialogs::warn(const std::string& text) {
  QMessageBox::warning(parent_, Caption(), Message(text));
}
void QtDialogs::error(const std::string& text) {
  QMessageBox::critical(parent_, Caption(), Message(text));
}
// Any answer other than Yes gives false.
bool QtDialogs::askYesNo(const std::string& text) {
  return QMessageBox::question(parent_, Caption(), Message(text),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> QtDialogs::chooseFile(const std::string& title,
                                                 const std::string& folder,
                                                 const std::string& filter, bool save) {
  QString name =
      save ? QFileDialog::getSaveFileName(parent_, Q(title), Q(folder), QtFileFilter(filter))
           : QFileDialog::getOpenFileName(parent_, Q(title), Q(folder), QtFileFilter(filter));
  // An empty name means the dialog was cancelled.
  if (name.isEmpty()) return std::nullopt;
  return name.toStdString();
}

std::optional<std::string> QtDialogs::chooseFolder(const std::string& title,
                                                   const std::string& folder) {
  QString name = QFileDialog::getExistingDirectory(parent_, Q(title), Q(folder));
  if (name.isEmpty()) return std::nullopt;
  return name.toStdString();
}

std::optional<std::string> QtDialogs::askText(const std::string& title, const std::string& prompt,
                                              const std::string& initial) {
  bool ok = false;
  QString text =
      QInputDialog::getText(parent_, Q(title), Q(prompt), QLineEdit::Normal, Q(initial), &ok);
  // `ok` is false only when the input dialog is cancelled; an accepted empty text is returned as
  // "".
  if (!ok) return std::nullopt;
  return text.toStdString();
}

}  // namespace pelta
