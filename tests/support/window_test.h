#pragma once
// Window tests share one program. Each test file ends with PELTA_WINDOW_TEST(Class) instead
// of QTEST_MAIN(Class): the class is registered under the file's name (test_plot_window for
// test_plot_window.cpp), and CTest runs the program once per name, as
//   pelta_window_tests test_plot_window [Qt Test options]
// so every test class still gets a process, an application and a home folder of its own.
#include <QObject>
#include <functional>
#include <memory>

namespace pelta::testing {

using WindowTestFactory = std::function<std::unique_ptr<QObject>()>;

// Registers a test class under the base name of `sourceFile`; returns true (for a static).
bool RegisterWindowTest(const char* sourceFile, WindowTestFactory make);

}  // namespace pelta::testing

#define PELTA_WINDOW_TEST(TestClass)                                            \
  namespace {                                                                   \
  [[maybe_unused]] const bool registered##TestClass = ::pelta::testing::RegisterWindowTest( \
      __FILE__, [] { return std::unique_ptr<QObject>(new TestClass); });        \
  }
