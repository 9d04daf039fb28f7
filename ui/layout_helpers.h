#pragma once
// The small layout pieces the windows' forms are made of: a named field, a named spin box and
// a "caption, control" row of a grid. Kept apart from ui/widget_helpers.h so that a window
// with pieces of its own of the same names does not see two of each.
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QString>
#include <QWidget>

#include "ui/widget_helpers.h"

namespace pelta {

// A named field no wider than `width` pixels.
inline QLineEdit* Edit(const char* name, int width = 70) {
  auto* e = Named(new QLineEdit, name);
  e->setMaximumWidth(width);
  return e;
}

// A named number field of exactly `width` pixels with its number to the right, so that the
// columns of a dense form stay where they are whatever is typed.
inline QLineEdit* NumberField(const QString& name, int width = 52) {
  auto* e = new QLineEdit;
  e->setObjectName(name);
  e->setFixedWidth(width);
  e->setAlignment(Qt::AlignRight);
  return e;
}

// A named spin box over [lo, hi] that reports a typed value only when the typing is done.
inline QSpinBox* Spin(const char* name, int lo = 1, int hi = 65534) {
  auto* s = Named(new QSpinBox, name);
  s->setRange(lo, hi);
  s->setKeyboardTracking(false);
  return s;
}

// A row of a grid: the caption, the control and, when given, what follows it. The caption may
// be a widget of its own (a label that answers clicks).
inline void Row(QGridLayout* grid, int row, QWidget* caption, QWidget* w,
                QWidget* after = nullptr) {
  grid->addWidget(caption, row, 0);
  grid->addWidget(w, row, 1);
  if (after) grid->addWidget(after, row, 2);
}
inline void Row(QGridLayout* grid, int row, const char* caption, QWidget* w,
                QWidget* after = nullptr) {
  Row(grid, row, new QLabel(caption), w, after);
}

}  // namespace pelta
