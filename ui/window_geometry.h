#pragma once
// Window places: every top-level window keeps its place and size from one start of the
// program to the next, in "windows.ini" beside pelta.ini (Qt's own geometry records, so a
// window that would land off every screen is brought back onto one).
#include <QString>
#include <QWidget>
#include <vector>

namespace pelta {

class WindowPlaces {
public:
  explicit WindowPlaces(QString file) : file_(std::move(file)) {}

  // Puts the window where it stood when last saved; false when nothing is stored for it.
  // `keepWidth`: the window's width follows a rule of its own (the main window's width
  // scales with its header lines), so only its place and height come back.
  bool restore(QWidget* window, bool keepWidth = false) const;
  // Restores every window of the list; false when none had a stored place (first start).
  bool restoreAll(const std::vector<QWidget*>& windows, QWidget* keepWidthOf) const;
  // Stores the place of every window of the list that has an object name.
  void save(const std::vector<QWidget*>& windows) const;

private:
  QString file_;
};

// The windows that keep their places: `main` and its top-level children with object names.
std::vector<QWidget*> PlacedWindows(QWidget* main);

// At first start: `left` at the top left of the screen's free area and `right` beside it,
// so that neither covers the other (as far as the screen is wide enough).
void PlaceSideBySide(QWidget* left, QWidget* right);

// Moves (and, when it is larger, shrinks) `window` so that its frame lies within the free
// area of its screen.
void KeepOnScreen(QWidget* window);

// What a menu does with its window: shown, restored when minimised, kept on the screen,
// raised and activated.
void BringToFront(QWidget* window);

}  // namespace pelta
