#pragma once
// "Fit Log": the text of the last fit (or a loaded ".fit", ".bfit" or ".mfit" log) in a
// fixed-pitch editor, the minimiser's status line, and File: Load, Save, Print, Options.
// Loading a ".fit" also sets its model up again in the Analyse window.
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStatusBar>

#include "ui/session.h"

class QPrinter;

namespace pelta {

class TFitOptions;

class TFitForm : public QMainWindow {
  Q_OBJECT
public:
  explicit TFitForm(Session& session, QWidget* parent = nullptr);

  // The workspace's fit log text and file name -> the window.
  void showState();
  // While a fit runs: the minimiser's progress text and each new log line.
  void showStatus(const QString& text);
  void appendLine(const QString& line);
  // File menu actions (the dialogs go through the session's Dialogs).
  bool loadLog();
  bool saveLog();
  void printLog(QPrinter& printer);
  void showOptions();

  QPlainTextEdit* FitLogText;
  QStatusBar* StatusLine;
  QAction *LoadAction, *SaveAction, *PrintAction, *OptionsAction;
  QPointer<TFitOptions> options;

private:
  void buildLayout();
  void connectControls();
  void connectToSession();
  void printChosen();  // the print dialog, then the log to the chosen printer
  void setFileName(const std::string& name);
  bool restoreModel(const std::vector<std::string>& lines, const std::string& path);
  Session& session_;
  std::string fileName_;
};

}  // namespace pelta
