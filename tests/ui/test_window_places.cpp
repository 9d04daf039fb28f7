// Window places on a 1280 x 800 screen (the offscreen platform set up by CTest): every window
// opened from its menu lies whole within the screen's free area, a minimised window comes back
// from its menu, and "Set Link Group" is wide enough for its caption.
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "tests/support/demo_program.h"
#include "tests/support/window_test.h"
#include "core/dialogs.h"
#include "ui/analyse_form.h"
#include "ui/link_group_form.h"
#include "ui/main_form.h"
#include "ui/pelta_program.h"

using namespace pelta;

class TestWindowPlaces : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void everyWindowOpensWholeOnTheScreen();
  void aMinimisedWindowComesBackFromItsMenu();
  void linkGroupWindowFitsItsCaption();

private:
  QTemporaryDir dir_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<PeltaProgram> program_;
};

void TestWindowPlaces::initTestCase() {
  const std::string root = dir_.path().toStdString() + "/";
  ProgramOptions options = testing::DemoProgramOptions(root);
  program_ = std::make_unique<PeltaProgram>(dialogs_, options);
  program_->start();
  QTRY_VERIFY_WITH_TIMEOUT(program_->workspace().loader.RunLoaded, 10000);
}

void TestWindowPlaces::everyWindowOpensWholeOnTheScreen() {
  const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
  for (int i = 0; i <= int(Window::periodMapping); ++i) {
    QWidget* w = program_->windows().widget(Window(i));
    if (!w) continue;
    // Placed partly off the bottom right, as a window from a larger screen would be.
    w->move(free.right() - 50, free.bottom() - 50);
    QVERIFY(program_->windows().open(Window(i)));
    const QByteArray what = w->windowTitle().toUtf8();
    QVERIFY2(w->isVisible(), what);
    QVERIFY2(free.contains(w->frameGeometry()), what);
  }
}

void TestWindowPlaces::aMinimisedWindowComesBackFromItsMenu() {
  QWidget* grouping = program_->windows().widget(Window::grouping);
  QVERIFY(grouping);
  grouping->showMinimized();
  QVERIFY(grouping->isMinimized());
  program_->windows().main->Group1->trigger();
  QVERIFY(!grouping->isMinimized());
  QVERIFY(grouping->isVisible());
  grouping->hide();
  program_->windows().main->Group1->trigger();
  QVERIFY(grouping->isVisible());
}

void TestWindowPlaces::linkGroupWindowFitsItsCaption() {
  TAnalyseForm* form = program_->windows().analyse;
  program_->windows().open(Window::analyse);
  form->editLinkGroup(pidx::OscP(2, 1));
  TLinkGroupForm* links = form->linkGroupForm();
  QVERIFY(links->isVisible());
  QVERIFY(links->windowTitle().startsWith("Set Link Group for C2"));
  QVERIFY(links->width() >= links->fontMetrics().horizontalAdvance(links->windowTitle()));
  const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
  QVERIFY(free.contains(links->frameGeometry()));
}

PELTA_WINDOW_TEST(TestWindowPlaces)
#include "test_window_places.moc"
