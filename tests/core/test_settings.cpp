/*
 * Tests for the settings store. IniFile edits key=value text while leaving all other lines in
 * place; LoadSettings fills a Settings from a SettingsFile, taking built-in values and the
 * temporary folder from a SettingsEnvironment; SaveSettings writes the settings back through the
 * same file record. The fixture gives each test its own folder, with helpers to write and read the
 * ini file and to create folders and command files whose presence the validity check looks for.
 * Further tests cover which settings folder is chosen and how the list of recent folders is kept.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "core/ini_file.h"
#include "core/settings.h"

using namespace pelta;
namespace fs = std::filesystem;

namespace {

class SettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and the test's name give every test and every concurrent run its own folder;
    // remove_all first clears anything a previous run left there.
    dir = fs::temp_directory_path() /
          ("pelta_settings_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    file.path = (dir / "pelta.ini").string();
    // The temporary folder ends in "/" and becomes Settings.Tempdir when the file names none.
    env.tempDir = (dir / "temp").string() + "/";
  }
  void TearDown() override { fs::remove_all(dir); }

  void writeFile(const std::string& text) { std::ofstream(file.path, std::ios::binary) << text; }
  std::string readFile() {
    std::ifstream in(file.path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string folder(const std::string& name) {
    fs::create_directories(dir / name);
    return (dir / name).string() + "/";
  }
  std::string command(const std::string& name) {
    // Writing a small shell script gives an existing file at the path returned.
    std::ofstream(dir / name) << "#!/bin/sh\n";
    return (dir / name).string();
  }

  fs::path dir;
  SettingsFile file;
  SettingsEnvironment env;
  Settings s;
};

}  // namespace

TEST(IniFile, FirstMatchingKeyWinsAndOtherLinesStay) {
  IniFile ini;
  // The first line whose key matches is both read and rewritten; the later muondir line, the junk
  // line and the line with an empty key stay. CRLF comes back as LF, a new key is added at the
  // end, and setting a key to an empty value removes its line.
  ini.setText("junk line\r\nMuondir=/a/\nmuondir=/b/\nOther=1\n=x\n");
  EXPECT_EQ(ini.value("Muondir"), "/a/");
  EXPECT_EQ(ini.value("Missing"), "");
  ini.setValue("Muondir", "/c/");
  ini.setValue("New", "v");
  ini.setValue("Other", "");
  EXPECT_EQ(ini.text(), "junk line\nMuondir=/c/\nmuondir=/b/\n=x\nNew=v\n");
}

TEST_F(SettingsTest, MissingFileKeepsBuiltInValuesAndIsInvalid) {
  // With no file, exists and valid stay false and the built-in values remain.
  LoadSettings(s, file, env);
  EXPECT_FALSE(file.exists);
  EXPECT_FALSE(s.valid);
  EXPECT_EQ(s.ndigits, 5);
  EXPECT_TRUE(s.UseCairo);  // on while no file has been read
  EXPECT_EQ(s.Tempdir, env.tempDir);
}

TEST_F(SettingsTest, ReadsFoldersDefaultsAndRecentList) {
  // Muondir is written without its trailing "/". ndigits=0 is refused, keeping 5; only the first
  // character of "_x" is used; UseCairo=yes reads as false; and an empty dir2 drops its run2
  // entry.
  writeFile("Muondir=" + folder("raw").substr(0, folder("raw").size() - 1) + "\nAnaldir=" +
            folder("anal") + "\nLibdir=" + folder("lib") + "\nTempdir=" + folder("tmp") +
            "\nGLEcmnd=" + command("gle") + "\nUNZIPcmnd=" + command("bunzip2") +
            "\nndigits=0\nLastRunLoaded=\nExtSeparator=_x\nUseCairo=yes\nOutputFormat=png\n"
            "dir1=/d1\nrun1=a.bin\ndir2=\nrun2=lost.bin\ndir3=/d3/\n");
  s.OutputFormat = 2;
  LoadSettings(s, file, env);
  EXPECT_TRUE(s.valid);
  EXPECT_EQ(s.Muondir, (dir / "raw").string() + "/");  // trailing "/" added
  EXPECT_EQ(s.ndigits, 5);
  EXPECT_EQ(s.LastRunLoaded, 0);
  EXPECT_EQ(s.ExtSeparator, '_');
  EXPECT_EQ(s.ZipSeparator, '.');
  EXPECT_EQ(s.ZIPext, "bz2");
  EXPECT_EQ(s.GLEversion, "0");
  EXPECT_FALSE(s.UseCairo);
  // OutputFormat is set to 2 before loading, so the 2 here shows that "png" left it unchanged.
  EXPECT_EQ(s.OutputFormat, 2);  // not a number: unchanged
  ASSERT_EQ(s.RecentFolders.size(), 2u);
  EXPECT_EQ(s.RecentFolders[0].dir, "/d1/");
  EXPECT_EQ(s.RecentFolders[0].run, "a.bin");
  EXPECT_EQ(s.RecentFolders[1].dir, "/d3/");
  EXPECT_EQ(s.RecentFolders[1].run, "");
}

TEST_F(SettingsTest, ValidityNeedsEveryFolderAndCommand) {
  const std::string good = "Muondir=" + folder("raw") + "\nAnaldir=" + folder("anal") +
                           "\nLibdir=" + folder("lib") + "\nTempdir=" + folder("tmp") +
                           "\nGLEcmnd=" + command("gle") + "\nUNZIPcmnd=" + command("bz") + "\n";
  writeFile(good);
  LoadSettings(s, file, env);
  EXPECT_TRUE(s.valid);
  // Pointing any one of these four entries at a missing path makes the settings invalid.
  for (const char* key : {"Muondir", "Libdir", "GLEcmnd", "UNZIPcmnd"}) {
    writeFile(good + "");
    IniFile ini;
    ini.setText(good);
    ini.setValue(key, (dir / "nowhere").string());
    writeFile(ini.text());
    Settings t;
    LoadSettings(t, file, env);
    EXPECT_FALSE(t.valid) << key;
  }
  // An empty Muondir must not turn into "/", which exists.
  writeFile("Analdir=/\n");
  Settings t;
  LoadSettings(t, file, env);
  EXPECT_EQ(t.Muondir, "");
  EXPECT_FALSE(t.valid);
}

TEST_F(SettingsTest, SaveWritesKeysInOrderKeepsUnknownLinesAndRemovesEmptyOnes) {
  // The user's line and Muondir keep their places, and the emptied RunSuffix loses its line. Other
  // keys follow in a fixed order, and a recent folder without a run writes only its dir entry.
  writeFile("Comment from the user\nRunSuffix=_old\nMuondir=/m/\n");
  LoadSettings(s, file, env);
  s.RunSuffix = "";
  s.RunPrefix = "/m/deltat_";
  s.RunExtension = "bin";
  s.LastRunLoaded = 101;
  s.OutputFormat = 2;
  s.RecentFolders = {{"/m/", "deltat_00101.bin"}, {"/n/", ""}};
  SaveSettings(s, file);
  EXPECT_TRUE(s.valid);
  EXPECT_EQ(readFile(),
            "Comment from the user\nMuondir=/m/\n"
            "OutputFormat=2\nUseCairo=false\nGLEparams=-d png\nGLEversion=0\n"
            "RunPrefix=/m/deltat_\nRunExtension=bin\nLastRunLoaded=101\nZippedFile=false\n"
            "Tempdir=" +
                env.tempDir +
                "\nZIPext=bz2\nUNZIPcmnd=/usr/bin/bunzip2\n"
                "ExtSeparator=.\nZipSeparator=.\nndigits=5\n"
                "dir1=/m/\nrun1=deltat_00101.bin\ndir2=/n/\n");
  Settings back;
  LoadSettings(back, file, env);
  EXPECT_EQ(back.RunSuffix, "");
  EXPECT_EQ(back.LastRunLoaded, 101);
  EXPECT_EQ(back.RecentFolders.size(), 2u);
  // A shorter list removes the folders that fell off.
  back.RecentFolders.resize(1);
  SaveSettings(back, file);
  EXPECT_EQ(readFile().find("dir2="), std::string::npos);
}

TEST_F(SettingsTest, GarbledFileGivesDefaultsAndKeepsItsLines) {
  // The explicit length keeps the leading NUL in the string. An ndigits value out of range falls
  // back to 5 and "12ab" falls back to 0; this file gives two entries in file.problems.
  std::string junk("\x00\x01\xff\xfe=\x80garbage\n", 14);
  std::string longLine(200000, 'x');
  writeFile(junk + "ndigits=2000000000\nLastRunLoaded=12ab\nMuondir\n" + longLine + "\n");
  LoadSettings(s, file, env);
  EXPECT_EQ(s.ndigits, 5);
  EXPECT_EQ(s.LastRunLoaded, 0);
  EXPECT_EQ(s.Muondir, "");  // a line without "=" has no key
  EXPECT_EQ(file.problems.size(), 2u) << ::testing::PrintToString(file.problems);
  SaveSettings(s, file);
  std::string text = readFile();
  // Lines that could not be read, including the 200000-character one, are written back unchanged.
  EXPECT_EQ(text.substr(0, junk.size()), junk);
  EXPECT_NE(text.find("Muondir\n" + longLine + "\n"), std::string::npos);
  EXPECT_NE(text.find("ndigits=5\n"), std::string::npos);
}

TEST_F(SettingsTest, UnreadableFileIsKeptAsideWhenSaving) {
  // A file one byte over kMaxIniFileBytes is not parsed: readError is set and the settings are
  // invalid. Saving keeps the whole file aside as path plus ".unreadable" and then writes the
  // settings to the path.
  writeFile(std::string(kMaxIniFileBytes + 1, 'a'));
  LoadSettings(s, file, env);
  EXPECT_TRUE(file.exists);
  EXPECT_FALSE(file.readError.empty());
  EXPECT_FALSE(s.valid);
  SaveSettings(s, file);
  EXPECT_EQ(fs::file_size(file.path + ".unreadable"), kMaxIniFileBytes + 1);
  EXPECT_NE(readFile().find("ndigits=5"), std::string::npos);
}

TEST_F(SettingsTest, FailedWriteLeavesTheOldFileWhole) {
  writeFile("Muondir=/keep/\n");
  LoadSettings(s, file, env);
  SettingsFile broken = file;
  broken.path = (dir / "no" / "such" / "pelta.ini").string();
  // The save goes to a folder that does not exist, so it throws InOutError. The original file
  // keeps its text, and no file whose name starts with "pelta.ini." is left behind.
  EXPECT_THROW(SaveSettings(s, broken), InOutError);
  EXPECT_EQ(readFile(), "Muondir=/keep/\n");
  for (const auto& e : fs::directory_iterator(dir))  // no temporary left behind
    EXPECT_EQ(e.path().filename().string().find("pelta.ini."), std::string::npos);
}

TEST_F(SettingsTest, SettingsFolderFollowsTheWorkingFolder) {
  const std::string prog = folder("prog"), work = folder("work");
  // A working folder other than the program's folder is used as it is. When the two are the same,
  // even with the program folder's trailing "/" missing, the choice falls back to the config
  // folder plus "Pelta/".
  EXPECT_EQ(SettingsFolder(work, prog, "/home/u/.config"), work);
  EXPECT_EQ(SettingsFolder(prog, prog.substr(0, prog.size() - 1), "/home/u/.config"),
            "/home/u/.config/Pelta/");
}

TEST(RecentFolders, NewFolderGoesOnTopAndTheListKeepsNineteen) {
  Settings s;
  // Adding 25 distinct folders keeps the newest 19, newest first. Adding one that is already
  // listed moves it to the top with its new run, without growing the list.
  for (int i = 0; i < 25; ++i) AddRecentFolder(s, "/d" + std::to_string(i) + "/", "f");
  EXPECT_EQ(s.RecentFolders.size(), 19u);
  EXPECT_EQ(s.RecentFolders.front().dir, "/d24/");
  AddRecentFolder(s, "/d10/", "run.bin");
  EXPECT_EQ(s.RecentFolders.size(), 19u);
  EXPECT_EQ(s.RecentFolders.front().dir, "/d10/");
  EXPECT_EQ(s.RecentFolders.front().run, "run.bin");
  EXPECT_EQ(s.RecentFolders[1].dir, "/d24/");
}
