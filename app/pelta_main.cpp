// pelta: the muSR analysis program with its windows.
//   pelta [--demo] [--startup-time] [--screenshot FILE] | --help | --version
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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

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

constexpr const char* kUsage =
    "usage: pelta [--demo] [--startup-time] [--screenshot FILE]\n"
    "       pelta --help | --version\n"
    "The muSR analysis program: load runs, group them, fit and transform them in its windows.\n"
    "  --demo             on a first start (no pelta.ini yet) point the data and analysis\n"
    "                     folders at a copy of the bundled demo runs and load the first one\n"
    "  --startup-time     print the milliseconds until the main window is shown, then quit\n"
    "  --screenshot FILE  save the main window as a PNG picture, then quit\n"
    "  --help             this text\n"
    "  --version          the program's version\n"
    "The manual is under Help > Manual; pelta-cli does the same work without windows.\n";

bool Given(int argc, char** argv, std::string_view option) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] == option) return true;
  return false;
}

// Qt's own complaint when there is no display ends in an abort with a message about
// platform plugins; say what is wrong before it tries.
bool DisplayMissing() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string_view p = platform ? platform : "";
  if (!p.empty() && p.substr(0, 3) != "xcb" && p.substr(0, 7) != "wayland") return false;
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  if (p.substr(0, 3) == "xcb") return !set("DISPLAY");
  if (p.substr(0, 7) == "wayland") return !set("WAYLAND_DISPLAY");
  return !set("DISPLAY") && !set("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
  if (Given(argc, argv, "--help") || Given(argc, argv, "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (Given(argc, argv, "--version")) {
    std::printf("pelta %s\n", PELTA_VERSION);
    return 0;
  }
  if (DisplayMissing()) {
    std::fputs(
        "pelta: there is no display to show the windows on (neither DISPLAY nor "
        "WAYLAND_DISPLAY is set).\n"
        "Start it from a desktop session, or use pelta-cli for work without windows.\n",
        stderr);
    return 1;
  }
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
