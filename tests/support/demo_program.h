#pragma once
// The program as a new user starts it on the demo runs, with every folder it writes under
// `root` (a test's temporary folder, ending in "/").
#include <string>

#include "ui/pelta_program.h"

namespace pelta::testing {

inline ProgramOptions DemoProgramOptions(const std::string& root) {
  ProgramOptions options;
  options.environment.settingsDir = root + "config/";
  options.environment.programDir = root + "program/";
  options.environment.documentsDir = root + "Documents/Pelta/";
  options.environment.tempDir = root + "cache/temp/";
  options.demoSource = PELTA_DEMO_DIR;
  return options;
}

}  // namespace pelta::testing
