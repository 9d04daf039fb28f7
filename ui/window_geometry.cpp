/*
 * Stores and restores top-level window geometry in an INI file, and keeps windows inside their
 * screen's free area. WindowPlaces reads and writes one "<objectName>/geometry" key per window, so
 * windows without an object name are skipped, and PlacedWindows collects the list it works on.
 * PlaceSideBySide puts the left window at the top left of the free area and attaches a KeepBeside
 * filter, which moves the second window along with the first until the user moves it.
 */
#include "ui/window_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QEvent>
#include <QSettings>
#include <algorithm>

namespace pelta {

bool WindowPlaces::restore(QWidget* window, bool keepWidth) const {
  if (!window || window->objectName().isEmpty()) return false;
  const QSettings store(file_, QSettings::IniFormat);
  const QByteArray geometry = store.value(window->objectName() + "/geometry").toByteArray();
  if (geometry.isEmpty()) return false;
  // The width is read before restoreGeometry changes it, so that keepWidth can put it back.
  const int width = window->width();
  if (!window->restoreGeometry(geometry)) return false;
  if (keepWidth) window->resize(width, window->height());
  return true;
}

bool WindowPlaces::restoreAll(const std::vector<QWidget*>& windows, QWidget* keepWidthOf) const {
  bool any = false;
  // restore comes before ||, so every window is restored even after an earlier one succeeded.
  for (QWidget* w : windows) any = restore(w, w == keepWidthOf) || any;
  return any;
}

void WindowPlaces::save(const std::vector<QWidget*>& windows) const {
  QSettings store(file_, QSettings::IniFormat);
  for (QWidget* w : windows)
    if (w && !w->objectName().isEmpty())
      store.setValue(w->objectName() + "/geometry", w->saveGeometry());
  store.sync();
}

std::vector<QWidget*> PlacedWindows(QWidget* main) {
  std::vector<QWidget*> windows{main};
  for (QWidget* w : main->findChildren<QWidget*>())
    if (w->isWindow() && !w->objectName().isEmpty()) windows.push_back(w);
  return windows;
}

namespace {

// Keeps `right` beside `left` while `left` changes its width (the main window's width follows
// its header lines after each load), until the user moves `right` elsewhere.
class KeepBeside : public QObject {
public:
  // Parented to right, so the filter is deleted together with that window; it watches left's
  // resizes and moves.
  KeepBeside(QWidget* left, QWidget* right) : QObject(right), left_(left), right_(right) {
    left_->installEventFilter(this);
    place();
  }

  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::Resize && e->type() != QEvent::Move) return false;
    // A position different from the last one set here means something else moved right, so the
    // filter removes itself for good.
    if (right_->pos() != placed_) {
      left_->removeEventFilter(this);
      deleteLater();
    } else {
      place();
    }
    return false;
  }

private:
  void place() {
    const QScreen* screen = left_->screen() ? left_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect free = screen->availableGeometry();
    // The left edge goes 8 pixels past left's frame, pulled back so that right's frame ends inside
    // the free area but never left of its edge: with free x 0..1919, right 600 wide and left
    // ending at 1400, x = min(1409, 1320) = 1320.
    const int x = left_->frameGeometry().right() + 1 + 8;
    right_->move(
        std::min(x, std::max(free.left(), free.right() + 1 - right_->frameGeometry().width())),
        free.top());
    placed_ = right_->pos();
  }

  QWidget* left_;
  QWidget* right_;
  QPoint placed_;
};

}  // namespace

void KeepOnScreen(QWidget* window) {
  if (!window) return;
  const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect free = screen->availableGeometry();
  const QRect frame = window->frameGeometry();
  // Frame size minus client size gives the window decoration, which resize() does not include.
  const QSize border = frame.size() - window->geometry().size();
  // Larger than the free area: as small as its contents allow, at most the free area.
  const QSize most = free.size() - border;
  if (frame.width() > free.width() || frame.height() > free.height())
    window->resize(std::max(window->minimumWidth(), std::min(window->width(), most.width())),
                   std::max(window->minimumHeight(), std::min(window->height(), most.height())));
  const QRect now = window->frameGeometry();
  // Clamped so the frame ends inside the free area; when it is still larger, the top-left edge
  // wins.
  const int x = std::max(free.left(), std::min(now.left(), free.right() + 1 - now.width()));
  const int y = std::max(free.top(), std::min(now.top(), free.bottom() + 1 - now.height()));
  if (x != now.left() || y != now.top()) window->move(x, y);
}

void BringToFront(QWidget* window) {
  if (!window) return;
  // Only the minimised flag is cleared; a maximised or full-screen state stays.
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  KeepOnScreen(window);
  window->raise();
  window->activateWindow();
}

void PlaceSideBySide(QWidget* left, QWidget* right) {
  if (!left || !right) return;
  const QScreen* screen = left->screen() ? left->screen() : QGuiApplication::primaryScreen();
  if (screen) left->move(screen->availableGeometry().topLeft());
  new KeepBeside(left, right);
}

}  // namespace pelta
