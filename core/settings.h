#pragma once
// The program's folders, external commands and run-file naming rule, as kept in pelta.ini.
// Folder values always end with "/".
#include <cstdint>
#include <string>
#include <vector>

#include "core/ini_file.h"

namespace pelta {

struct Settings {
  std::string Muondir;  // raw data folder
  std::string Analdir;  // analysis folder
  std::string Tempdir;  // temporary folder for copies and decompressed files
  std::string Libdir;   // fit-function library folder
  std::string GLEcmnd;
  std::string GLEversion = "0";
  std::string GLEparams;
  int OutputFormat = 5;
  bool UseCairo = true;
  std::string UNZIPcmnd = "/usr/bin/bunzip2";

  // Run-file naming: RunPrefix + run digits + RunSuffix + ExtSeparator + RunExtension
  // [+ ZipSeparator + ZIPext].
  std::string RunPrefix;
  std::string RunSuffix;
  std::string RunExtension;
  char ExtSeparator = '.';
  bool ZippedFile = false;
  char ZipSeparator = '.';
  std::string ZIPext = "bz2";
  int ndigits = 5;
  std::int32_t LastRunLoaded = 0;

  bool valid = false;

  // The Open File window's recent data folders, most recent first, each with the file name
  // last used in it (dir1/run1 .. dir20/run20 in pelta.ini).
  struct RecentFolder {
    std::string dir;
    std::string run;
  };
  std::vector<RecentFolder> RecentFolders;
  // The Setup dialog's output-format choice is in use (GLE 4.x); GLEparams follows it.
  bool OutputFormatEnabled = true;
};

constexpr int kMaxRecentKeys = 20;     // dir1..dir20 read from the file
constexpr int kMaxRecentFolders = 19;  // folders kept when a new one is added

// Where the program's own folders are on this machine; all end with "/".
struct SettingsEnvironment {
  std::string settingsDir;   // holds pelta.ini
  std::string programDir;    // folder of the executable
  std::string documentsDir;  // the user's documents folder + "Pelta/"
  std::string tempDir;       // default temporary folder (user-only rights)
};

// pelta.ini as the program holds it: the line list of the initialisation-file editor.
struct SettingsFile {
  std::string path;
  IniFile ini;
  bool exists = false;                // a file was found at start-up
  std::string readError;              // why an existing file could not be read; "" when read
  std::vector<std::string> problems;  // garbled values that were replaced by defaults
};

// "/" appended unless the text is empty or already ends with one.
std::string WithTrailingSlash(std::string folder);

// The settings folder: the working folder when the program was started from another
// folder than its own, else the per-user configuration folder + "Pelta/".
std::string SettingsFolder(const std::string& workingDir, const std::string& programDir,
                           const std::string& userConfigDir);

// Reads pelta.ini (file.path) at start-up into `s`; a missing or unreadable file leaves the
// built-in values and the settings invalid.
void LoadSettings(Settings& s, SettingsFile& file, const SettingsEnvironment& env);
// Takes the settings from the line list, exactly as at start-up (also after free editing).
void ApplyIniLines(Settings& s, SettingsFile& file, const SettingsEnvironment& env);
// Writes every key into the line list in the fixed order and saves it; marks the settings
// valid. Throws InOutError when the file cannot be written (the old file stays intact).
void SaveSettings(Settings& s, SettingsFile& file);
// Only the line list part of SaveSettings.
void StoreSettings(Settings& s, IniFile& ini);
// The folders exist as folders and the two commands as files.
bool SettingsPathsExist(const Settings& s);

// After a load from `dir`: the folder moves to the top of the recent list (at most 19 kept)
// and `file` is remembered for it.
void AddRecentFolder(Settings& s, const std::string& dir, const std::string& file);

// The GLE device parameters of output-format items 0..4 ("-d ps" .. "-d jpg"); "" for 5.
std::string GleParamsForFormat(int item);
// The output-format item that GLEparams selects, or -1.
int FormatForGleParams(const std::string& params);

}  // namespace pelta
