// The program of the window tests: runs the one test class named by its first argument on a
// QApplication, as QTEST_MAIN would, and passes the other arguments to Qt Test.
#include <QApplication>
#include <QtTest>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/window_test.h"

namespace pelta::testing {
namespace {

std::map<std::string, WindowTestFactory>& Registry() {
  static std::map<std::string, WindowTestFactory> tests;
  return tests;
}

void ListTests(std::FILE* out) {
  for (const auto& [name, make] : Registry()) std::fprintf(out, "%s\n", name.c_str());
}

}  // namespace

bool RegisterWindowTest(const char* sourceFile, WindowTestFactory make) {
  Registry()[std::filesystem::path(sourceFile).stem().string()] = std::move(make);
  return true;
}

}  // namespace pelta::testing

int main(int argc, char* argv[]) {
  using namespace pelta::testing;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TEST [Qt Test options]\nThe tests:\n", argv[0]);
    ListTests(stderr);
    return 2;
  }
  if (std::string(argv[1]) == "--list") {
    ListTests(stdout);
    return 0;
  }
  const auto found = Registry().find(argv[1]);
  if (found == Registry().end()) {
    std::fprintf(stderr, "%s: no window test named %s; the tests are:\n", argv[0], argv[1]);
    ListTests(stderr);
    return 2;
  }
  // Qt Test sees the program name and the options after the test's name.
  argv[1] = argv[0];
  --argc;
  ++argv;
  QApplication app(argc, argv);
  app.setAttribute(Qt::AA_Use96Dpi, true);
  std::unique_ptr<QObject> test = found->second();
  return QTest::qExec(test.get(), argc, argv);
}
