#pragma once
// The program's folders, external commands and run-file naming rule, as kept in pelta.ini.
// Folder values always end with "/".
#include <cstdint>
#include <string>

namespace pelta {

struct Settings {
  std::string Muondir;   // raw data folder
  std::string Analdir;   // analysis folder
  std::string Tempdir;   // temporary folder for copies and decompressed files
  std::string Libdir;    // fit-function library folder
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
};

}  // namespace pelta
