#include "ui/link_group_form.h"

#include <QVBoxLayout>

#include <algorithm>

#include "ui/widget_helpers.h"
#include "ui/window_geometry.h"

namespace pelta {

QColor LinkGroupColour(int group) {
  switch (group) {
    case 1:
      return QColor(Qt::red);
    case 2:
      return QColor(Qt::green);
    case 3:
      return QColor(Qt::blue);
    case 4:
      return QColor(Qt::magenta);  // fuchsia
    default:
      return QColor();
  }
}

TLinkGroupForm::TLinkGroupForm(QWidget* parent) : QDialog(parent) {
  setObjectName("LinkGroupForm");
  setWindowTitle("Set Link Group");
  buildLayout();
  connectControls();
}

void TLinkGroupForm::buildLayout() {
  auto* layout = new QVBoxLayout(this);
  const char* names[5] = {"NoLinkGroup", "LinkGroup1", "LinkGroup2", "LinkGroup3", "LinkGroup4"};
  for (int g = 0; g < 5; ++g) {
    auto* b =
        Named(new QRadioButton(g == 0 ? QString("No Link Group") : QString("Link Group %1").arg(g)),
              names[g]);
    if (g > 0) {
      QPalette p = b->palette();
      p.setColor(QPalette::WindowText, LinkGroupColour(g));
      b->setPalette(p);
    }
    choices[static_cast<std::size_t>(g)] = b;
    layout->addWidget(b);
  }
}

// A choice is the answer: the dialog closes and says which group the parameter joins.
void TLinkGroupForm::connectControls() {
  for (int g = 0; g < 5; ++g)
    connect(choices[static_cast<std::size_t>(g)], &QRadioButton::clicked, this, [this, g] {
      hide();
      emit chosen(parameter_, g);
    });
}

void TLinkGroupForm::ask(int parameter, const std::string& name, int group) {
  parameter_ = parameter;
  setWindowTitle(Q("Set Link Group for " + name));
  if (group >= 0 && group <= 4) choices[static_cast<std::size_t>(group)]->setChecked(true);
  // Wide enough for its caption (with room for the title bar's buttons), not just for the
  // five choices.
  resize(std::max(sizeHint().width(), fontMetrics().horizontalAdvance(windowTitle()) + 120),
         sizeHint().height());
  BringToFront(this);
}

}  // namespace pelta
