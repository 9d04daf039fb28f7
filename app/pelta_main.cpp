// pelta: the muSR analysis program with its windows.
//   pelta [--demo] [--startup-time]
// --demo: on a first start (no pelta.ini yet) the data and analysis folders point at a copy
//         of the bundled demo runs and the first of them is loaded.
// --startup-time: prints the milliseconds from start to the main window shown, then quits.
// --screenshot FILE: saves what the screen shows of the main window as PNG, then quits.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <filesystem>

#include "ui/main_form.h"
#include "ui/pelta_program.h"
#include "ui/qt_dialogs.h"

namespace {

// The demo runs: beside the program when installed, else in the source tree it was built from.
std::string FindDemoFolder(const std::string& programDir) {
  for (const std::string& candidate :
       {programDir + "demo", programDir + "../examples/demo", std::string(PELTA_SOURCE_DEMO)}) {
    std::error_code ec;
    if (std::filesystem::is_directory(candidate, ec) && !std::filesystem::is_empty(candidate, ec))
      return candidate;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer clock;
  clock.start();
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  app.setApplicationName("Pelta");
  const QStringList args = app.arguments();
  const bool demo = args.contains("--demo");
  const bool timing = args.contains("--startup-time");
  const qsizetype shotArg = args.indexOf("--screenshot");
  const QString shotFile =
      shotArg >= 0 && shotArg + 1 < args.size() ? args[shotArg + 1] : QString();

  const std::string programDir = pelta::WithTrailingSlash(app.applicationDirPath().toStdString());
  pelta::ProgramOptions options;
  options.environment =
      pelta::PeltaProgram::DefaultEnvironment(QDir::currentPath().toStdString(), programDir);
  if (demo) options.demoSource = FindDemoFolder(programDir);

  pelta::QtDialogs dialogs;
  pelta::PeltaProgram program(dialogs, options);
  dialogs.setParent(program.mainForm());
  program.start();
  if (timing) {
    QTimer::singleShot(0, &app, [&] {
      std::printf("main window shown after %lld ms\n", static_cast<long long>(clock.elapsed()));
      std::fflush(stdout);
      app.quit();
    });
  }
  if (!shotFile.isEmpty()) {
    // Long enough for the first run to load and the window manager-less screen to settle.
    QTimer::singleShot(1500, &app, [&] {
      QWidget* w = program.mainForm();
      const QRect frame = w->frameGeometry();
      QPixmap shot =
          w->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
      const bool saved = shot.save(shotFile, "PNG");
      std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(shotFile));
      app.quit();
    });
  }
  return app.exec();
}
