#include "ui/window_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

namespace pelta {

bool WindowPlaces::restore(QWidget* window, bool keepWidth) const {
  if (!window || window->objectName().isEmpty()) return false;
  const QSettings store(file_, QSettings::IniFormat);
  const QByteArray geometry = store.value(window->objectName() + "/geometry").toByteArray();
  if (geometry.isEmpty()) return false;
  const int width = window->width();
  if (!window->restoreGeometry(geometry)) return false;
  if (keepWidth) window->resize(width, window->height());
  return true;
}

bool WindowPlaces::restoreAll(const std::vector<QWidget*>& windows, QWidget* keepWidthOf) const {
  bool any = false;
  for (QWidget* w : windows) any = restore(w, w == keepWidthOf) || any;
  return any;
}

void WindowPlaces::save(const std::vector<QWidget*>& windows) const {
  QSettings store(file_, QSettings::IniFormat);
  for (QWidget* w : windows)
    if (w && !w->objectName().isEmpty()) store.setValue(w->objectName() + "/geometry", w->saveGeometry());
  store.sync();
}

std::vector<QWidget*> PlacedWindows(QWidget* main) {
  std::vector<QWidget*> windows{main};
  for (QWidget* w : main->findChildren<QWidget*>())
    if (w->isWindow() && !w->objectName().isEmpty()) windows.push_back(w);
  return windows;
}

void PlaceSideBySide(QWidget* left, QWidget* right) {
  const QScreen* screen = left->screen() ? left->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect free = screen->availableGeometry();
  left->move(free.topLeft());
  // The frame is known once a window has been shown; until then allow for a title bar.
  const int frame = left->frameGeometry().width() - left->width();
  const int x = free.left() + left->width() + std::max(frame, 8) + 4;
  right->move(std::min(x, std::max(free.left(), free.right() - right->width())), free.top());
}

}  // namespace pelta
