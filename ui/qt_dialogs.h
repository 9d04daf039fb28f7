#pragma once
// The program's message boxes, questions and file dialogs, with Qt.
#include <QPointer>
#include <QWidget>

#include "core/dialogs.h"

namespace pelta {

class QtDialogs : public Dialogs {
public:
  explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  void setParent(QWidget* parent) { parent_ = parent; }

  void inform(const std::string& text) override;
  void warn(const std::string& text) override;
  void error(const std::string& text) override;
  bool askYesNo(const std::string& text) override;
  std::optional<std::string> chooseFile(const std::string& title, const std::string& folder,
                                        const std::string& filter, bool save) override;
  std::optional<std::string> chooseFolder(const std::string& title,
                                          const std::string& folder) override;
  std::optional<std::string> askText(const std::string& title, const std::string& prompt,
                                     const std::string& initial) override;

private:
  QPointer<QWidget> parent_;
};

// "Name|*.a;*.b|Other|*.c" (as the program writes its filters) in Qt's form
// "Name (*.a *.b);;Other (*.c)"; a filter already in Qt's form is returned unchanged.
QString QtFileFilter(const std::string& filter);

}  // namespace pelta
