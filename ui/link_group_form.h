#pragma once
// "Set Link Group": the link group (none or 1..4) of one component parameter. Linked
// parameters share one value in a fit; the group's colour marks their edits.
#include <QColor>
#include <QDialog>
#include <QRadioButton>
#include <array>
#include <string>

namespace pelta {

// The colour of a link group's edits (1 red, 2 green, 3 blue, 4 fuchsia); invalid for none.
QColor LinkGroupColour(int group);

class TLinkGroupForm : public QDialog {
  Q_OBJECT
public:
  explicit TLinkGroupForm(QWidget* parent = nullptr);

  // Shows the choice for the parameter named `name`, currently in `group` (0..4).
  void ask(int parameter, const std::string& name, int group);
  int parameter() const { return parameter_; }

  // "No Link Group", "Link Group 1" .. "Link Group 4".
  std::array<QRadioButton*, 5> choices;

signals:
  void chosen(int parameter, int group);

private:
  void buildLayout();
  void connectControls();

  int parameter_ = 0;
};

}  // namespace pelta
