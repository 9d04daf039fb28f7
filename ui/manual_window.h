#pragma once
// "Pelta Manual": the user's manual (docs/manual.md) in a small read-only viewer.
#include <QTextBrowser>
#include <QWidget>
#include <string>
#include <vector>

namespace pelta {

class TManualWindow : public QWidget {
  Q_OBJECT
public:
  explicit TManualWindow(QWidget* parent = nullptr);
  QTextBrowser* ManualText;

  // Where the manual is looked for: beside the installed program, then in the source tree
  // the program was built from. The first that exists is shown.
  static std::vector<std::string> ManualPaths(const std::string& programDir);
  // The manual's Markdown text, or a short text that says where it was looked for.
  static QString ManualMarkdown(const std::string& programDir);
};

}  // namespace pelta
