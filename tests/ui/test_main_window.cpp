// The main window, the Setup dialog and the initialisation-file editor, driven by their
// control names on the offscreen platform.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>

#include "tests/support/window_test.h"
#include "core/dialogs.h"
#include "readers/run_writers.h"
#include "ui/ini_editor.h"
#include "ui/main_form.h"
#include "ui/open_file_form.h"
#include "ui/pelta_program.h"
#include "ui/plot_pane.h"
#include "ui/setup_dialog.h"

using namespace pelta;
namespace fs = std::filesystem;

namespace {

// One run to be written by WriteRun; every bin of both histograms gets countsPerBin counts, 100
// unless a test asks for more.
struct RunSpec {
  std::uint32_t number;
  const char* temperature;
  const char* field;
  std::uint32_t countsPerBin = 100;
};

// Builds a PSI run with two histograms of 1600 bins, each bin holding countsPerBin, and writes it
// with WritePsiBin. With the default 100 counts, the good range holds 2 × 1000 × 100 = 200,000
// events (0.2 MEv), and the whole run holds 2 × 1600 × 100 = 320,000 events (0.32 MEv).
void WriteRun(const std::string& path, const RunSpec& r) {
  RunFileData run;
  infoblock& h = run.header;
  h.nrun = r.number;
  h.numhis = 2;
  h.lenhis = 1600;
  SetText(h.title, "Ag sample1");
  SetText(h.temperature, r.temperature);
  SetText(h.field, r.field);
  SetText(h.start_date, "01-JAN-26");
  SetText(h.start_time, "10:00:00");
  SetText(h.stop_date, "01-JAN-26");
  SetText(h.stop_time, "11:30:00");
  // The histogram entries are filled at indices 1 and 2, one for each of the two histograms.
  for (long i = 1; i <= 2; ++i) {
    h.t0bin[i] = 10;
    h.tgood_beg[i] = 20;
    h.tgood_end[i] = 1019;  // 1,000 good bins
  }
  // 1600 bins of 625 ps make 1,000,000 ps, so the Histograms line reads 1.00 µs.
  run.BinWidthPs = 625;
  run.counts.assign(2, std::vector<std::uint32_t>(1600, r.countsPerBin));
  WritePsiBin(path, run);
}

// Reads in binary mode, so the saved settings can be compared byte for byte, including non-text
// bytes.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The widget must be a QLabel or a QLineEdit; this lets the header lines be read the same way
// whichever of the two controls shows them.
QString T(const QWidget* w) {
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
  return qobject_cast<const QLineEdit*>(w)->text();
}

// One program in a private folder: settings, documents, temporary and data folders.
struct Fixture {
  // Declared before base, so the folder exists when base is built from its path, and everything
  // the test writes goes when the fixture ends.
  QTemporaryDir root;
  std::string base = root.path().toStdString() + "/";
  std::string data = base + "data/";
  // Collects every message the program shows; said() and last() read them back.
  ScriptedDialogs dialogs;
  ProgramOptions options;
  // Created only in start(), so a test can change options or the folders after construction and
  // before the program sees them.
  std::unique_ptr<PeltaProgram> program;

  // Creates the data, anal, lib, temporary and settings folders, but not the documents folder, so
  // the first-start test can check that Setup creates its data folder.
  Fixture() {
    SettingsEnvironment& env = options.environment;
    env.settingsDir = base + "config/Pelta/";
    env.programDir = base + "prog/";
    env.documentsDir = base + "docs/Pelta/";
    env.tempDir = base + "cache/Pelta/temp/";
    for (const auto& d : {data, base + "anal/", base + "lib/", env.tempDir, env.settingsDir})
      fs::create_directories(d);
    // These two files exist so that the Setup checks accept them as the GLE and unzip commands,
    // while paths to files that do not exist are rejected.
    std::ofstream(base + "gle") << "#!/bin/sh\n";
    std::ofstream(base + "bunzip2") << "#!/bin/sh\n";
  }
  // When a test fails, the collected messages are printed to help explain the failure.
  ~Fixture() {
    if (QTest::currentTestFailed())
      for (const auto& m : dialogs.messages) qInfo("message: %s", m.text.c_str());
  }
  std::string iniPath() const { return options.environment.settingsDir + "pelta.ini"; }
  // Three consecutive runs 100 to 102; run 101 gives its field in tesla (0.01 T, which is 100 G).
  void writeRuns() {
    WriteRun(data + "deltat_tst_00100.bin", {100, "5.00 K", "100.0 G"});
    WriteRun(data + "deltat_tst_00101.bin", {101, "6.00 K", "0.01 T"});
    WriteRun(data + "deltat_tst_00102.bin", {102, "7.00 K", "100.0 G"});
  }
  // Any extra lines are written before the known keys. RunPrefix, ndigits=5 and RunExtension
  // together give names like deltat_tst_00100.bin, and LastRunLoaded=100 is what the run box shows
  // at start.
  void writeSettings(const std::string& muondir, const std::string& extra = {}) {
    std::ofstream(iniPath()) << extra << "Muondir=" << muondir << "\nAnaldir=" << base
                             << "anal/\nLibdir=" << base
                             << "lib/\nTempdir=" << options.environment.tempDir
                             << "\nGLEcmnd=" << base << "gle\nUNZIPcmnd=" << base << "bunzip2\n"
                             << "RunPrefix=" << muondir << "deltat_tst_\nRunExtension=bin\n"
                             << "ndigits=5\nLastRunLoaded=100\n";
  }
  // Events are processed twice, so work queued while the first pass runs also finishes before the
  // main window is returned.
  TPeltaMainForm* start() {
    program = std::make_unique<PeltaProgram>(dialogs, options);
    program->start();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return program->mainForm();
  }
  // Looks a control up by object name under the main window; it returns null when no child has
  // that name.
  template <class W>
  W* find(const char* name) {
    return program->mainForm()->findChild<W*>(name);
  }
  void click(const char* name) { QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton); }
  // Clears the box and then sends real key presses, so the typed text goes through the box's own
  // limits, such as its maximum length.
  void typeRun(const char* run) {
    auto* box = find<QLineEdit>("Edit1");
    box->clear();
    QTest::keyClicks(box, run);
  }
  // Tests whether any message starts with the given text: rfind from position 0 only matches at
  // the very start.
  bool said(const std::string& start) const {
    for (const auto& m : dialogs.messages)
      if (m.text.rfind(start, 0) == 0) return true;
    return false;
  }
};

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT
private slots:
  void firstStartWithoutSettingsOpensSetup();
  void demoFirstStartShowsTheFirstDemoRun();
  void loadWritesTheHeaderLines();
  void coAddListsTheRunsAndAveragesTemperature();
  void stepsFromRunZeroAndPastTheLastRun();
  void badInputKeepsThePreviousRun();
  void longDirectoryIsShortenedAndWidensTheWindow();
  void closingSavesSettingsAndKeepsUnknownLines();
  void iniEditorTakesEditedLines();
  void openFileWindowLoadsAndRemembersTheFolder();
};

// The temporary folder is removed before start, so Setup has to create it again; its permissions
// are checked further down.
void MainWindowTest::firstStartWithoutSettingsOpensSetup() {
  Fixture f;
  fs::remove_all(f.options.environment.tempDir);
  f.start();
  QVERIFY(f.said("Various settings need to be made in order to run Pelta"));
  Tsetup2* setup = f.program->setupDialog();
  QVERIFY(setup->isVisible());
  const std::string docs = f.options.environment.documentsDir;
  QCOMPARE(setup->DataDirEdit->text().toStdString(), docs + "data/");
  QCOMPARE(setup->TempDirEdit->text().toStdString(), f.options.environment.tempDir);

  // Each bad value keeps the dialog open with its message.
  struct Case {
    QLineEdit* edit;
    std::string value, message;
  } cases[] = {
      {setup->DataDirEdit, "/proc/pelta-no/", "Unable to create directory /proc/pelta-no/"},
      {setup->GLEEdit, f.base + "nogle", "The GLE command " + f.base + "nogle is invalid"},
      {setup->UnzipEdit, f.base + "nounzip", "The unzip command " + f.base + "nounzip is invalid"},
  };
  // Each case sets one bad value, clicks Done, checks the message and then restores the good
  // value, so only one field is wrong at a time.
  for (auto& c : cases) {
    const QString good = c.edit->text();
    c.edit->setText(QString::fromStdString(c.value));
    QTest::mouseClick(setup->DoneButton, Qt::LeftButton);
    QCOMPARE(f.dialogs.last(), c.message);
    QVERIFY(setup->isVisible());
    c.edit->setText(good);
  }
  // While Done is refused, no settings file is written.
  QVERIFY(!fs::exists(f.iniPath()));
  // The default commands are replaced with the fixture's two scripts so that Done can succeed.
  setup->GLEEdit->setText(QString::fromStdString(f.base + "gle"));
  setup->UnzipEdit->setText(QString::fromStdString(f.base + "bunzip2"));
  QTest::mouseClick(setup->DoneButton, Qt::LeftButton);
  QVERIFY(!setup->isVisible());
  QVERIFY(fs::is_directory(docs + "data/"));
  // Only the owner may read, write or enter the new temporary folder.
  QCOMPARE(fs::status(f.options.environment.tempDir).permissions() & fs::perms::all,
           fs::perms::owner_all);
  QVERIFY(f.program->workspace().settings.valid);
  QVERIFY(ReadText(f.iniPath()).find("Muondir=" + docs + "data/\n") != std::string::npos);
}

void MainWindowTest::demoFirstStartShowsTheFirstDemoRun() {
  Fixture f;
  const std::string demo = f.base + "demo-source/";
  fs::create_directories(demo);
  // With 2000 counts per bin, run 101 has 2 × 1000 × 2000 = 4.00 MEv in the good range and 2 ×
  // 1600 × 2000 = 6.40 MEv in the whole run.
  WriteRun(demo + "deltat_demo_00101.bin", {101, "5.00 K", "100.0 G", 2000});
  WriteRun(demo + "deltat_demo_00102.bin", {102, "5.00 K", "100.0 G"});
  // Set before start: the demo runs are copied from here into documentsDir/demo/, which becomes
  // Muondir.
  f.options.demoSource = demo;
  TPeltaMainForm* w = f.start();
  // Waits with QTRY, because the first demo run is loaded through events after start returns.
  QTRY_COMPARE(w->RunNumber->text(), QString("Run number  : 101"));
  QVERIFY(!f.said("Various settings"));
  const std::string copy = f.options.environment.documentsDir + "demo/";
  QCOMPARE(f.program->workspace().settings.Muondir, copy);
  QVERIFY(fs::exists(copy + "deltat_demo_00102.bin"));
  QCOMPARE(w->StatusText->text(), QString("Muon data file deltat_demo_00101.bin from PSI"));
  QVERIFY(fs::exists(f.iniPath()));
  // Events of the good range (bins 20..1019 of both histograms) and of the whole run.
  QCOMPARE(T(w->Events), QString("Events      : 4.00 MEv grouped in range (raw = 6.40)"));
  f.click("LoadNext");
  QCOMPARE(T(w->RunNumber), QString("Run number  : 102"));
  QCOMPARE(T(w->Events), QString("Events      : 0.200000 MEv grouped in range (raw = 0.320000)"));
  // A regroup made by the plot's own redraw refreshes the line as well.
  auto* plot = f.program->windows().plot.data();
  QVERIFY(plot);
  GroupingState& gs = f.program->workspace().grouping;
  // Halving the last good bin changes the grouped range; the redraw has to regroup, clear the flag
  // and rewrite the Events line.
  gs.block.lastgood = gs.block.lastgood / 2;
  gs.regroupNeeded = true;
  plot->redraw();
  QVERIFY(!gs.regroupNeeded);
  QVERIFY2(T(w->Events) != QString("Events      : 0.200000 MEv grouped in range (raw = 0.320000)"),
           qPrintable(T(w->Events)));
}

void MainWindowTest::loadWritesTheHeaderLines() {
  Fixture f;
  f.writeRuns();
  f.writeSettings(f.data);
  TPeltaMainForm* w = f.start();
  QVERIFY(f.dialogs.messages.empty());
  // The run box starts at LastRunLoaded from the settings file.
  QCOMPARE(T(w->Edit1), QString("100"));
  f.click("LOAD");
  QCOMPARE(T(w->RunNumber), QString("Run number  : 100"));
  QCOMPARE(T(w->Title).trimmed(), QString("Title       : Ag sample1"));
  QCOMPARE(T(w->Temperature), QString("Temperature : 5.000 K"));
  QCOMPARE(T(w->Field), QString("Field       : 100.00 G"));
  // The PSI date is followed by a blank, then the two blanks of the line.
  QCOMPARE(T(w->Started), QString("Started     : 01-JAN-26   10:00:00"));
  QCOMPARE(T(w->Stopped), QString("Stopped     : 01-JAN-26   11:30:00"));
  QCOMPARE(T(w->Histograms), QString::fromUtf8("Histograms  : 2 (1600 bins of 625 ps = 1.00 µs)"));
  QCOMPARE(T(w->Directory).toStdString(), DirectoryLine(f.data));
  QCOMPARE(T(w->StatusText), QString("Muon data file deltat_tst_00100.bin from PSI"));
  // The tesla field of run 101 reads in gauss; a sub-kelvin temperature gets 4 decimals.
  WriteRun(f.data + "deltat_tst_00101.bin", {101, "0.25 K", "0.01 T"});
  f.click("LoadNext");
  QCOMPARE(T(w->RunNumber), QString("Run number  : 101"));
  QCOMPARE(T(w->Temperature), QString("Temperature : 0.2500 K"));
  QCOMPARE(T(w->Field), QString("Field       : 100.00 G"));
  for (const char* b :
       {"LOAD", "Button1", "Button2", "LoadPrev", "LoadNext", "CO_ADD", "CO_ADDprev", "CO_ADDnext"})
    QVERIFY(f.find<QPushButton>(b)->isEnabled());
}

void MainWindowTest::coAddListsTheRunsAndAveragesTemperature() {
  Fixture f;
  f.writeRuns();
  f.writeSettings(f.data);
  TPeltaMainForm* w = f.start();
  f.click("LOAD");
  // Two further co-adds give 100+101+102. The temperatures 5, 6 and 7 K average 6.0000 K, and 100
  // G and 0.01 T both read 100 G, so the field average is 100.00 G.
  f.click("CO_ADDnext");
  f.click("CO_ADDnext");
  QCOMPARE(T(w->RunNumber), QString("Run number  : 100+101+102"));
  QCOMPARE(T(w->Temperature), QString("Temperature : 6.0000 K (ave)"));
  QCOMPARE(T(w->Field), QString("Field       : 100.00 G (ave)"));
  QCOMPARE(T(w->Comment), QString("Comment     : "));
  // Three runs of 100 counts per bin add to 300 in every bin; subtracting run 102 below leaves
  // 200.
  QCOMPARE(f.program->workspace().runs.CurrentRun.histos.at(1, 500), 300);
  // Co-sub mode renames the buttons and subtracts the next run again.
  w->CoSubMode->trigger();
  QCOMPARE(f.find<QPushButton>("CO_ADD")->text(), QString("CO-SUB"));
  QCOMPARE(f.find<QPushButton>("CO_ADDprev")->text(), QString("<< CO-SUB"));
  f.typeRun("102");
  f.click("CO_ADD");
  QCOMPARE(T(w->RunNumber), QString("Run number  : 100+101+102-102"));
  QCOMPARE(f.program->workspace().runs.CurrentRun.histos.at(1, 500), 200);
  w->CoSubMode->trigger();
  QCOMPARE(f.find<QPushButton>("CO_ADDnext")->text(), QString("CO-ADD >>"));
  // A plain load starts a new list.
  f.click("LOAD");
  QCOMPARE(T(w->RunNumber), QString("Run number  : 102"));
}

void MainWindowTest::stepsFromRunZeroAndPastTheLastRun() {
  Fixture f;
  f.writeRuns();
  f.writeSettings(f.data);
  TPeltaMainForm* w = f.start();
  f.typeRun("101");
  f.click("LOAD");
  // With 0 in the box, stepping back starts from the loaded run 101 and gives 100.
  f.typeRun("0");
  f.click("Button1");  // << STEP from the run in progress
  QCOMPARE(T(w->Edit1), QString("100"));

  f.typeRun("102");
  f.click("LOAD");
  // The run is not from a pulsed source, so the stepping checked below follows the other source's
  // rules.
  QVERIFY(!f.program->loaderState().PulsedSource);
  f.click("LoadNext");  // no run 103: LOAD >> stays
  QCOMPARE(T(w->Edit1), QString("102"));
  QCOMPARE(T(w->RunNumber), QString("Run number  : 102"));
  f.click("Button2");  // STEP >> moves on regardless
  QCOMPARE(T(w->Edit1), QString("103"));
  // The pulsed-source rules are table tests of the stepping functions.
}

void MainWindowTest::badInputKeepsThePreviousRun() {
  Fixture f;
  f.writeRuns();
  f.writeSettings(f.data);
  TPeltaMainForm* w = f.start();
  f.click("LOAD");
  // The run box holds at most 8 characters, matching the message below.
  QCOMPARE(w->Edit1->maxLength(), 8);
  f.typeRun("12ab");
  f.click("LOAD");
  QCOMPARE(f.dialogs.last(), std::string("\"12ab\" is not a run number: type up to 8 digits"));
  QCOMPARE(T(w->RunNumber), QString("Run number  : 100"));
  QCOMPARE(T(w->Edit1), QString("100"));

  // No file exists for run 555, so the load fails and run 100 stays loaded.
  f.typeRun("555");
  f.click("LOAD");
  QVERIFY(f.said("Unable to open file"));  // the copy to the temporary folder finds no file
  QCOMPARE(T(w->RunNumber), QString("Run number  : 100"));
  QCOMPARE(f.program->workspace().settings.LastRunLoaded, 100);

  // A file that is not a run: the message names the error, the run stays.
  std::ofstream(f.data + "deltat_tst_00104.bin") << "not a run";
  f.typeRun("104");
  f.click("LOAD");
  QVERIFY(f.said("Unable to load data. "));
  QCOMPARE(T(w->RunNumber), QString("Run number  : 100"));
  QCOMPARE(f.program->workspace().runs.CurrentRun.info.nrun, 100u);
  for (const char* b : {"LOAD", "LoadNext", "CO_ADD"}) QVERIFY(f.find<QPushButton>(b)->isEnabled());
}

void MainWindowTest::longDirectoryIsShortenedAndWidensTheWindow() {
  Fixture f;
  std::string dir = f.base + "a-rather-long-folder-name/runs-of-december/";
  while (dir.size() < 60) dir.insert(dir.size() - 1, "x");
  fs::create_directories(dir);
  WriteRun(dir + "deltat_tst_00100.bin", {100, "5.00 K", "100.0 G"});
  f.writeSettings(dir);
  TPeltaMainForm* w = f.start();
  const int width = w->width();  // every line fits 52 characters
  // The width scales with 8 pixels per character plus 18. For example, going from 52 to 60
  // characters multiplies the width by (8 × 60 + 18) / (8 × 52 + 18) = 498 / 434.
  auto scaled = [](int from, int longest, int previous) {
    return static_cast<int>(from * (8.0 * longest + 18) / (8.0 * previous + 18));
  };
  f.click("LOAD");
  // The path ends in "/", so parent_path drops that slash and filename gives the last folder name.
  const std::string last = fs::path(dir).parent_path().filename().string();
  QCOMPARE(T(w->Directory).toStdString(), "Directory   : .../" + last + "/");
  w->showFullDirectory();
  QCOMPARE(f.dialogs.last(), "Full directory path is " + dir);
  // The run's 60-character Events line is the longest: the window widens to it.
  QCOMPARE(T(w->Events).size(), 60);
  const int wide = scaled(width, 60, 52);
  QCOMPARE(w->width(), wide);
  // A 39-character folder is shown whole; its 53-character line fits: no change.
  Settings& s = f.program->workspace().settings;
  // "Directory   : " is 14 characters; with this 39-character folder the line is 53 characters,
  // shorter than the 60-character Events line.
  s.Muondir = std::string(38, 'd') + "/";
  w->activated();
  QCOMPARE(T(w->Directory).size(), 53);
  QCOMPARE(w->width(), wide);
  // A long last folder name makes the Directory line the longest (89 characters).
  s.Muondir = "/data/" + std::string(70, 'e') + "/";
  w->activated();
  QCOMPARE(T(w->Directory).size(), 89);
  const int wider = scaled(wide, 89, 60);
  QCOMPARE(w->width(), wider);
  w->activated();  // the same lines again: no change
  QCOMPARE(w->width(), wider);
}

void MainWindowTest::closingSavesSettingsAndKeepsUnknownLines() {
  Fixture f;
  f.writeRuns();
  // The garbled bytes are not valid text; they must come back unchanged in the saved file.
  const std::string junk("Note from the user\n\x01\xfe garbled \xff\n");
  // "ndigits=abc" cannot be read, so a message is expected, and the later ndigits=5 line gives the
  // value.
  f.writeSettings(f.data, junk + "ndigits=abc\n");
  TPeltaMainForm* w = f.start();
  QVERIFY(f.said("Some lines of " + f.iniPath() + " were not understood"));
  f.typeRun("101");
  f.click("LOAD");
  // Closing the window saves the settings: the last run loaded and its folder go into the
  // recent-folder keys dir1 and run1.
  w->close();
  const std::string text = ReadText(f.iniPath());
  QVERIFY(text.find(junk) != std::string::npos);
  QVERIFY(text.find("LastRunLoaded=101\n") != std::string::npos);
  QVERIFY(text.find("ndigits=5\n") != std::string::npos);
  QVERIFY(text.find("dir1=" + f.data + "\nrun1=deltat_tst_00101.bin\n") != std::string::npos);
}

void MainWindowTest::iniEditorTakesEditedLines() {
  Fixture f;
  f.writeRuns();
  f.writeSettings(f.data);
  TPeltaMainForm* w = f.start();
  TSetupForm* editor = f.program->iniEditor();
  editor->show();
  // The editor also shows keys that the written file did not have, such as ZIPext.
  QVERIFY(editor->IniFile->toPlainText().contains("ZIPext=bz2"));
  QString text = editor->IniFile->toPlainText();
  text.replace("LastRunLoaded=100", "LastRunLoaded=102");
  text += "RunSuffix=_x\n";
  editor->IniFile->setPlainText(text);
  QTest::mouseClick(editor->DONE, Qt::LeftButton);
  QVERIFY(!editor->isVisible());
  QCOMPARE(f.program->workspace().settings.RunSuffix, std::string("_x"));
  // After Done, the run box follows the edited LastRunLoaded.
  QCOMPARE(T(w->Edit1), QString("102"));
  QVERIFY(ReadText(f.iniPath()).find("RunSuffix=_x\n") != std::string::npos);
}

void MainWindowTest::openFileWindowLoadsAndRemembersTheFolder() {
  Fixture f;
  f.writeRuns();
  f.writeSettings(f.base + "anal/");
  TPeltaMainForm* w = f.start();
  TOpenFileForm* form = f.program->openFileForm();
  // Answers the modal window once it is shown.
  auto answer = [form](const QString& folder, const QString& name, QPushButton* TOpenFileForm::*b) {
    QTimer::singleShot(0, form, [=] {
      QVERIFY(form->isVisible());
      form->DirectoryEdit->setEditText(folder);
      form->FilenameEdit->setText(name);
      QTest::mouseClick(form->*b, Qt::LeftButton);
    });
  };
  answer("/nowhere", "x.bin", &TOpenFileForm::CancelButton);
  w->Open1->trigger();
  // Cancel loads nothing and leaves Muondir as it was.
  QCOMPARE(T(w->RunNumber), QString("Run number  :"));
  QCOMPARE(f.program->workspace().settings.Muondir, f.base + "anal/");

  // The trailing "/" is removed here and the program adds it back, so Muondir must again equal
  // f.data.
  const QString folder = QString::fromStdString(f.data).chopped(1);  // "/" is added
  answer(folder, "deltat_tst_00102.bin", &TOpenFileForm::LoadButton);
  w->Open1->trigger();
  QCOMPARE(T(w->RunNumber), QString("Run number  : 102"));
  const Settings& s = f.program->workspace().settings;
  QCOMPARE(s.Muondir, f.data);
  QCOMPARE(s.LastRunLoaded, 102);
  QCOMPARE(s.RecentFolders.front().dir, f.data);
  QCOMPARE(s.RecentFolders.front().run, std::string("deltat_tst_00102.bin"));
  // The next time the window offers that folder and file.
  form->prepare(s);
  QCOMPARE(form->DirectoryEdit->currentText().toStdString(), f.data);
  QCOMPARE(form->FilenameEdit->text(), QString("deltat_tst_00102.bin"));
}

PELTA_WINDOW_TEST(MainWindowTest)
#include "test_main_window.moc"
