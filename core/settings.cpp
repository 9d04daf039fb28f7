/*
 * Turns the key=value lines of pelta.ini into Settings and back. LoadSettings checks that the file
 * exists, reads it into the line list and hands that list to ApplyIniLines. ApplyIniLines fills
 * every field and collects garbled values in file.problems. The settings count as valid only when
 * SettingsPathsExist finds every folder and command. SaveSettings runs StoreSettings over the same
 * line list and then writes it to file.path. AddRecentFolder changes only the in-memory list,
 * which reaches the file at the next save.
 */
#include "core/settings.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/errors.h"

namespace pelta {

namespace fs = std::filesystem;

namespace {

// Indexed by output-format item 0..4; item 5 has no entry and maps to no device parameters.
const char* const kGleDevices[] = {"-d ps", "-d eps", "-d png", "-d pdf", "-d jpg"};
constexpr int kMaxDigits = 10;  // a 32-bit run number has at most 10 digits

// An integer value; "" reads as 0. Anything else that is not a whole number is reported
// and leaves `fallback`.
template <class Int>
Int ReadInt(const SettingsFile& file, const std::string& key, Int fallback,
            std::vector<std::string>& problems) {
  std::string text = file.ini.value(key);
  // An empty ndigits therefore reads as 0 here, and ApplyIniLines then turns that 0 into 5.
  if (text.empty()) return 0;
  Int v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Trailing text fails too: "12ab" stops at 'a', so end falls short of the text's end, and the
  // value is reported quoting at most its first 40 characters.
  if (ec != std::errc() || end != text.data() + text.size()) {
    problems.push_back(key + "=" + text.substr(0, 40) + " is not a number");
    return fallback;
  }
  return v;
}

// Any other text, including "True" or "1", reads as false.
bool ReadBool(const std::string& v) { return v == "TRUE" || v == "true"; }

bool IsDir(const std::string& p) {
  std::error_code ec;
  // With the error_code form, a missing or unreachable path counts as false instead of throwing.
  return !p.empty() && fs::is_directory(p, ec);
}
bool IsFile(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

}  // namespace

std::string WithTrailingSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string SettingsFolder(const std::string& workingDir, const std::string& programDir,
                           const std::string& userConfigDir) {
  std::error_code ec;
  // equivalent fails when either path does not exist. The two texts, each given a trailing slash,
  // are then compared instead, so "/opt/p" and "/opt/p/" still count as the same folder.
  bool same = fs::equivalent(workingDir, programDir, ec);
  if (ec) same = WithTrailingSlash(workingDir) == WithTrailingSlash(programDir);
  if (!same) return WithTrailingSlash(workingDir);
  return WithTrailingSlash(userConfigDir) + "Pelta/";
}

std::string GleParamsForFormat(int item) { return item >= 0 && item < 5 ? kGleDevices[item] : ""; }

int FormatForGleParams(const std::string& params) {
  // Only an exact match counts; "-d  png" with two blanks gives -1.
  for (int i = 0; i < 5; ++i)
    if (params == kGleDevices[i]) return i;
  return -1;
}

void ApplyIniLines(Settings& s, SettingsFile& file, const SettingsEnvironment& env) {
  const IniFile& ini = file.ini;
  auto& problems = file.problems;
  // Cleared so that problems holds only this pass, also when this runs again after free editing.
  problems.clear();
  s.Muondir = WithTrailingSlash(ini.value("Muondir"));
  s.Analdir = WithTrailingSlash(ini.value("Analdir"));
  s.GLEcmnd = ini.value("GLEcmnd");
  s.GLEversion = ini.value("GLEversion");
  if (s.GLEversion.empty()) s.GLEversion = "0";
  s.GLEparams = ini.value("GLEparams");
  // Without the key, OutputFormat keeps its current value.
  if (ini.has("OutputFormat")) {
    // A value that is not an item number leaves the choice unchanged.
    std::string text = ini.value("OutputFormat");
    int item = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), item);
    // Item 5 is accepted here although GleParamsForFormat gives "" for it.
    if (ec == std::errc() && end == text.data() + text.size() && item >= 0 && item <= 5)
      s.OutputFormat = item;
  }
  s.UseCairo = ReadBool(ini.value("UseCairo"));
  s.Tempdir = WithTrailingSlash(ini.value("Tempdir"));
  // An empty setting falls back to the environment's default temporary folder.
  if (s.Tempdir.empty()) s.Tempdir = env.tempDir;
  s.Libdir = WithTrailingSlash(ini.value("Libdir"));
  s.RunPrefix = ini.value("RunPrefix");
  s.RunSuffix = ini.value("RunSuffix");
  s.RunExtension = ini.value("RunExtension");
  s.ZippedFile = ReadBool(ini.value("ZippedFile"));
  s.LastRunLoaded = ReadInt<std::int32_t>(file, "LastRunLoaded", 0, problems);
  s.ZIPext = ini.value("ZIPext");
  if (s.ZIPext.empty()) s.ZIPext = "bz2";
  s.UNZIPcmnd = ini.value("UNZIPcmnd");
  if (s.UNZIPcmnd.empty()) s.UNZIPcmnd = "/usr/bin/bunzip2";
  std::string sep = ini.value("ExtSeparator");
  // Only the first character of the value is used; "--" gives '-'.
  s.ExtSeparator = sep.empty() ? '.' : sep[0];
  sep = ini.value("ZipSeparator");
  s.ZipSeparator = sep.empty() ? '.' : sep[0];
  s.ndigits = ReadInt<int>(file, "ndigits", 5, problems);
  // A value such as 12 is reported and replaced by 5; a 0, which comes from an empty value, is
  // replaced silently below.
  if (s.ndigits < 0 || s.ndigits > kMaxDigits) {
    problems.push_back("ndigits=" + std::to_string(s.ndigits) + " is not a number of run digits");
    s.ndigits = 5;
  }
  if (s.ndigits == 0) s.ndigits = 5;
  s.RecentFolders.clear();
  // A missing dirN skips that slot without stopping the scan, and a folder with no runN keeps an
  // empty run.
  for (int n = 1; n <= kMaxRecentKeys; ++n) {
    std::string dir = ini.value("dir" + std::to_string(n));
    if (!dir.empty())
      s.RecentFolders.push_back({WithTrailingSlash(dir), ini.value("run" + std::to_string(n))});
  }
}

void LoadSettings(Settings& s, SettingsFile& file, const SettingsEnvironment& env) {
  // Reset first, so a reload that fails leaves the settings marked invalid.
  s.valid = false;
  file.ini.lines.clear();
  file.readError.clear();
  file.problems.clear();
  std::error_code ec;
  file.exists = fs::exists(file.path, ec);
  // Set before the existence check, so the temporary folder has a value even when there is no
  // file.
  if (s.Tempdir.empty()) s.Tempdir = env.tempDir;
  if (!file.exists) return;
  file.readError = ReadIniFile(file.path, file.ini);
  if (!file.readError.empty()) return;
  ApplyIniLines(s, file, env);
  s.valid = SettingsPathsExist(s);
}

bool SettingsPathsExist(const Settings& s) {
  return IsDir(s.Muondir) && IsDir(s.Analdir) && IsDir(s.Tempdir) && IsDir(s.Libdir) &&
         IsFile(s.GLEcmnd) && IsFile(s.UNZIPcmnd);
}

void StoreSettings(Settings& s, IniFile& ini) {
  // Derived from the format choice on each store, so a hand-edited GLEparams is overwritten; with
  // the choice disabled it is cleared.
  s.GLEparams = s.OutputFormatEnabled ? GleParamsForFormat(s.OutputFormat) : "";
  ini.setValue("Muondir", s.Muondir);
  ini.setValue("Analdir", s.Analdir);
  ini.setValue("Libdir", s.Libdir);
  ini.setValue("GLEcmnd", s.GLEcmnd);
  ini.setValue("OutputFormat", std::to_string(s.OutputFormat));
  // With the choice disabled, UseCairo is not written and the line list keeps what it already
  // holds.
  if (s.OutputFormatEnabled) ini.setValue("UseCairo", s.UseCairo ? "true" : "false");
  ini.setValue("GLEparams", s.GLEparams);
  ini.setValue("GLEversion", s.GLEversion);
  ini.setValue("RunPrefix", s.RunPrefix);
  ini.setValue("RunSuffix", s.RunSuffix);
  ini.setValue("RunExtension", s.RunExtension);
  ini.setValue("LastRunLoaded", std::to_string(s.LastRunLoaded));
  ini.setValue("ZippedFile", s.ZippedFile ? "true" : "false");
  ini.setValue("Tempdir", s.Tempdir);
  ini.setValue("ZIPext", s.ZIPext);
  ini.setValue("UNZIPcmnd", s.UNZIPcmnd);
  ini.setValue("ExtSeparator", std::string(1, s.ExtSeparator));
  ini.setValue("ZipSeparator", std::string(1, s.ZipSeparator));
  ini.setValue("ndigits", std::to_string(s.ndigits));
  // Keys past the end of the list are removed, so a dropped folder does not come back.
  for (int n = 1; n <= kMaxRecentKeys; ++n) {
    // Slots past the list get an empty RecentFolder: with 3 folders kept, dir4..dir20 and
    // run4..run20 are written empty.
    const bool inList = n <= static_cast<int>(s.RecentFolders.size());
    const auto& entry =
        inList ? s.RecentFolders[static_cast<std::size_t>(n - 1)] : Settings::RecentFolder{};
    ini.setValue("dir" + std::to_string(n), entry.dir);
    ini.setValue("run" + std::to_string(n), entry.run);
  }
}

void SaveSettings(Settings& s, SettingsFile& file) {
  StoreSettings(s, file.ini);
  // Only a file that exists but failed to read is moved aside; a missing file is simply created.
  if (file.exists && !file.readError.empty()) {
    // The old file could not be read: keep it beside the new one instead of replacing it.
    std::error_code ec;
    fs::rename(file.path, file.path + ".unreadable", ec);
    // Throwing here skips WriteIniFile, so nothing is written and the flags below keep their old
    // values.
    if (ec) throw InOutError("Unable to keep the unreadable " + file.path + ": " + ec.message());
  }
  WriteIniFile(file.path, file.ini);
  // Set only after WriteIniFile returns, so the next save writes over the file instead of renaming
  // it again.
  file.exists = true;
  file.readError.clear();
  s.valid = true;
}

void AddRecentFolder(Settings& s, const std::string& dir, const std::string& file) {
  auto& list = s.RecentFolders;
  // Folders are compared as exact text, so "a/b" and "a/b/" are different entries.
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->dir == dir) {
      list.erase(it);
      break;
    }
  list.insert(list.begin(), {dir, file});
  // Example: 19 folders plus a new one make 20, and the oldest is dropped. Re-adding a folder
  // already listed only moves it to the top. Because 20 keys are read but only 19 are kept, a file
  // with 20 entries shrinks on the first add.
  if (list.size() > static_cast<std::size_t>(kMaxRecentFolders)) list.resize(kMaxRecentFolders);
}

}  // namespace pelta
