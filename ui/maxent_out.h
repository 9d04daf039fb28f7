#pragma once
// The log window of the maximum-entropy engine: its lines as they are written, captioned
// "MaxEnt Log: " with the name of the file the log is saved to.
#include <QPlainTextEdit>
#include <QWidget>
#include <string>
#include <vector>

#include "ui/session.h"

namespace pelta {

class TMaxEntOut : public QWidget {
  Q_OBJECT
public:
  explicit TMaxEntOut(Session& session, QWidget* parent = nullptr);

  void setLogFileName(const std::string& name);
  void clear();
  void appendLine(const std::string& line);
  void setLines(const std::vector<std::string>& lines);
  std::string text() const;

  QPlainTextEdit* LogText;

private:
  void buildLayout();
  void connectToSession();  // the log lines as the MaxEnt window reports them

  Session& session_;
};

}  // namespace pelta
