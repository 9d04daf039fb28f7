// The initialisation file pelta.ini: read as text and taken into the settings.
#include "core/ini_file.h"
#include "core/settings.h"
#include "fuzz/fuzz_support.h"

// The input goes in as an in-memory file, and the parsed INI lines are then applied to fresh
// settings.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static pelta::fuzz::MemoryFile file;
  file.set(data, size);
  pelta::SettingsFile settingsFile;
  settingsFile.path = file.path();
  pelta::fuzz::Expect([&] {
    // Any non-empty result from ReadIniFile stops here, so only files it accepts reach
    // ApplyIniLines.
    if (!pelta::ReadIniFile(file.path(), settingsFile.ini).empty()) return;
    pelta::Settings settings;
    const pelta::SettingsEnvironment env{"/nonexistent/settings/", "/nonexistent/program/",
                                         "/nonexistent/docs/", "/nonexistent/temp/"};
    pelta::ApplyIniLines(settings, settingsFile, env);
    // Hands the INI its own text back, so that text is parsed once more after the settings have
    // been applied.
    settingsFile.ini.setText(settingsFile.ini.text());
  });
  return 0;
}
