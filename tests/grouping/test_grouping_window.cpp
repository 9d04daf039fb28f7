// The Grouping window driven through its controls, found by object name.
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/support/window_test.h"
#include "grouping/corrections.h"
#include "grouping/grouping_pass.h"
#include "grouping_fixtures.h"
#include "ui/grouping_window.h"
#include "ui/main_form.h"
#include "ui/pelta_program.h"
#include "ui/plot_pane.h"

using namespace pelta;

class GroupingWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Workspace> ws;
  ScriptedDialogs dialogs;
  std::unique_ptr<Session> session;
  std::unique_ptr<TGrouping> window;
  std::unique_ptr<test::TempDir> dir;
  std::unique_ptr<QSignalSpy> regrouped;

  template <class T>
  T* control(const char* name) {
    T* w = window->findChild<T*>(name);
    if (!w) qFatal("no control %s", name);
    return w;
  }
  void typeInto(QLineEdit* e, const QString& text) {
    e->setText(text);
    emit e->editingFinished();
  }

  // Settings of a program whose data folder (returned) holds CHRONUS run 3422.
  ProgramOptions programOptions;
  std::string chronusProgramOptions() {
    namespace fs = std::filesystem;
    const std::string base = dir->path(), data = base + "data/";
    programOptions = ProgramOptions();
    SettingsEnvironment& env = programOptions.environment;
    env.settingsDir = base + "config/";
    env.programDir = base + "prog/";
    env.documentsDir = base + "docs/";
    env.tempDir = base + "temp/";
    for (const auto& d : {data, base + "anal/", base + "lib/", env.tempDir, env.settingsDir})
      fs::create_directories(d);
    std::ofstream(base + "gle") << "#!/bin/sh\n";
    std::ofstream(base + "bunzip2") << "#!/bin/sh\n";
    std::ofstream(env.settingsDir + "pelta.ini")
        << "Muondir=" << data << "\nAnaldir=" << base << "anal/\nLibdir=" << base
        << "lib/\nTempdir=" << env.tempDir << "\nGLEcmnd=" << base << "gle\nUNZIPcmnd=" << base
        << "bunzip2\nRunPrefix=" << data
        << "chronus\nRunExtension=bin\nndigits=4\nLastRunLoaded=3422\n";
    return data;
  }

private slots:
  void init() {
    ws = std::make_unique<Workspace>();
    dialogs = ScriptedDialogs();
    dir = std::make_unique<test::TempDir>();
    test::FillRun(ws->runs, 4, 1000, 16000, [](int h, long) { return 100 * h; });
    test::SimpleGrouping(ws->grouping, 4, 2, 10, 1000);
    ws->loader.RunLoaded = true;
    ws->settings.Analdir = dir->path();
    ws->settings.Muondir = dir->path();
    session = std::make_unique<Session>(*ws, dialogs);
    window = std::make_unique<TGrouping>(*session);
    regrouped = std::make_unique<QSignalSpy>(session.get(), &Session::regrouped);
  }

  void cleanup() {
    regrouped.reset();
    window.reset();
    session.reset();
  }

  void bunchFactorRegroupsAndMarksModified() {
    control<QSpinBox>("BunchFactor")->setValue(10);
    QCOMPARE(ws->grouping.block.bunch, 10);
    QVERIFY(ws->grouping.modified);
    QVERIFY(regrouped->count() > 0);
    QCOMPARE(ws->grouping.GroupedData.nraw[1], 10);
    QCOMPARE(ws->grouping.GroupedData.N.at(2, 1), 10 * 700);
  }

  void binningTypeAndWidths() {
    control<QRadioButton>("BinVariable")->click();
    typeInto(control<QLineEdit>("Bin0"), "0.048");
    typeInto(control<QLineEdit>("Bin10"), "0.048");
    QCOMPARE(ws->grouping.block.bintype, BinType::Variable);
    QCOMPARE(ws->grouping.GroupedData.nraw[2], 3);
  }

  void groupTableEditorAndExclusion() {
    control<QPushButton>("EditButton")->click();
    TGroupTable* table = window->groupTable();
    QVERIFY(table->isVisible());
    QVERIFY(table->GroupText->toPlainText().startsWith("Hist 1    :   1  2"));
    table->ExcludeBox->click();
    table->ExcludeEdit->setText("5-7");
    emit table->ExcludeEdit->editingFinished();
    QVERIFY(ws->grouping.exclude[6]);
    table->GroupText->setPlainText("Front: 1 2 3\nBack: 4\n");
    table->DoneButton->click();
    QCOMPARE(ws->grouping.block.grpcount[1], 3);
    QCOMPARE(control<QListWidget>("GroupList")->item(0)->text(), QString("Group: Front"));
    QCOMPARE(ws->grouping.GroupedData.N.at(2, 1), 5 * 400);
    // A bad table is reported and changes nothing.
    table->GroupText->setPlainText("A: 1 99\n");
    table->DoneButton->click();
    QVERIFY(dialogs.last().find("Range") != std::string::npos);
    QCOMPARE(ws->grouping.block.grpcount[1], 3);
    // Ranges are taken; a word where a histogram belongs is named in plain words.
    table->GroupText->setPlainText("Forw: 1-2\nBack: 3-4\n");
    table->DoneButton->click();
    QCOMPARE(ws->grouping.block.grpcount[2], 2);
    QCOMPARE(ws->grouping.block.members[2][2], 4);
    table->show();
    table->GroupText->setPlainText("Forw: 1\nBack: 1Back\n");
    table->DoneButton->click();
    QCOMPARE(QString::fromStdString(dialogs.last()),
             QString("The group table was not taken. Group table line 2 (\"Back: 1Back\"): '1Back' "
                     "is not a valid number, nor a range such as 1-16; write the group name, "
                     "a colon, then histogram numbers"));
  }

  void saveAndLoadGroupingFiles() {
    const std::string path = dir->file("mine.mgp");
    dialogs.fileAnswers = {dir->file("mine")};
    control<QPushButton>("SaveButton")->click();
    QVERIFY(std::filesystem::exists(path));
    QCOMPARE(window->windowTitle(), QString::fromStdString("Grouping " + path));
    QVERIFY(!ws->grouping.modified);
    typeInto(control<QLineEdit>("AlphaEdit"), "1.4");
    QVERIFY(ws->grouping.modified);
    dialogs.fileAnswers = {path};
    dialogs.yesNoAnswers = {true};
    control<QPushButton>("LoadButton")->click();
    QCOMPARE(dialogs.last(), "Revert to saved grouping file " + path + " ?");
    QCOMPARE(ws->grouping.block.Alpha, 1.0f);
    QCOMPARE(control<QLineEdit>("AlphaEdit")->text(), QString("1"));
  }

  void deadTimeControls() {
    control<QRadioButton>("CCman")->click();
    QCOMPARE(ws->grouping.block.dtmode, DeadTimeMode::Manual);
    typeInto(control<QLineEdit>("DeadTimeEdit"), "10");
    QCOMPARE(ws->grouping.deadtime[3], 10.0f);
    QVERIFY(ws->grouping.GroupedData.C.at(2, 1) > ws->grouping.GroupedData.N.at(2, 1));
    // A dead-time file for another histogram count is refused with the message.
    SaveTextFile(dir->file("dt1.dat"), "2\n1 0.01\n2 0.01\n Run 1\n");
    dialogs.fileAnswers = {dir->file("dt1.dat")};
    control<QPushButton>("DTLoadButton")->click();
    QCOMPARE(dialogs.last(), std::string("Incorrect number of histograms"));
    QCOMPARE(ws->grouping.deadtime[3], 10.0f);
    control<QRadioButton>("CCmodel")->click();
    control<QRadioButton>("ModelPolynom")->click();
    QCOMPARE(ws->grouping.block.dtmode, DeadTimeMode::ModelPolynomial);
    QTest::mouseDClick(control<QLineEdit>("C3Edit"), Qt::LeftButton);
    QCOMPARE(ws->grouping.block.C3, kPresetC3);
    typeInto(control<QLineEdit>("C2Edit"), "junk");
    QCOMPARE(ws->grouping.block.C2, 0.0);
  }

  // Auto Estimate on a continuous-source run gives no number: the label, whose width stays,
  // says so, and the reason is told in full.
  void autoEstimateSaysWhyItGivesNoValue() {
    auto* label = control<QLabel>("EstimateLabel");
    const int width = label->width();
    control<QRadioButton>("CCest")->click();
    QCOMPARE(label->text(), QString("no estimate"));
    QVERIFY(label->toolTip().contains("continuous source"));
    QCOMPARE(label->width(), width);
    QCOMPARE(dialogs.last(),
             std::string("No estimate: a continuous source gives no count rate per frame"));
  }

  // Texts that follow the run (events per frame, the estimate) leave the window's size and
  // its columns where they were.
  void windowKeepsItsSizeAsRunsChange() {
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QSize size = window->size();
    const int estimateX = control<QLabel>("EstimateLabel")->x();
    for (std::int32_t perBin : {3, 300000}) {
      test::FillRun(ws->runs, 4, 1000, 16000, [&](int, long) { return perBin; });
      control<QRadioButton>(perBin == 3 ? "CCest" : "CCman")->click();
      control<QSpinBox>("BunchFactor")->setValue(perBin == 3 ? 2 : 3);
      QApplication::processEvents();
      QVERIFY(control<QLabel>("EvPerFrame")->text() != "Ev/fr: ###");
      QCOMPARE(window->size(), size);
      QCOMPARE(control<QLabel>("EstimateLabel")->x(), estimateX);
    }
  }

  void backgroundBoxes() {
    control<QWidget>("HistSelect");
    control<QCheckBox>("ManBG")->click();
    typeInto(control<QLineEdit>("BGEdit"), "2");
    QCOMPARE(ws->grouping.block.manbg[1], 125.0f);
    control<QCheckBox>("FileBG")->click();
    QVERIFY(window->backgroundRunDialog()->isVisible());
    QVERIFY(!ws->grouping.block.manualbg);
    QCOMPARE(window->backgroundRunDialog()->RunNumber->text(), QString("41000"));
    // A background run that cannot be loaded leaves the caption as it was.
    window->backgroundRunDialog()->LoadButton->click();
    QCOMPARE(control<QLabel>("BGCaption")->text(), QString("BG correction"));
    // A typed text that is no run number is named and nothing is loaded.
    window->backgroundRunDialog()->RunNumber->setText("41x");
    window->backgroundRunDialog()->LoadButton->click();
    QCOMPARE(dialogs.last(), std::string("'41x' is not a run number"));
    QCOMPARE(control<QLabel>("BGCaption")->text(), QString("BG correction"));
    control<QCheckBox>("FileBG")->click();
    QVERIFY(!ws->grouping.bgRun);
  }

  void detectorMappingChoice() {
    ws->grouping.mapping = OfferMapping({}, 64, 32, 2, false, "Map 64 detectors to 32 histograms");
    QSignalSpy reloads(session.get(), &Session::reloadRequested);
    window->showState();
    auto* box = control<QGroupBox>("MappingBox");
    QVERIFY(!box->isHidden());
    QCOMPARE(box->title(), QString("Map 64 detectors to 32 histograms"));
    QVERIFY(control<QRadioButton>("MappingItem0")->isChecked());
    control<QRadioButton>("MappingItem1")->click();
    QCOMPARE(ws->grouping.mapping.itemIndex, 1);
    QCOMPARE(reloads.count(), 1);
    ws->grouping.detectorMapPresent = true;  // "detector.map" hides the choice
    window->showState();
    QVERIFY(box->isHidden());
  }

  // The whole program: a CHRONUS run of 64 detectors is loaded, the window offers the
  // reader's mapping list, and another item reloads the run with it.
  void mappingChoiceInTheProgramReloadsTheRun() {
    test::WriteChronus(chronusProgramOptions() + "chronus3422.bin");
    PeltaProgram program(dialogs, programOptions);
    program.start();
    QCoreApplication::processEvents();
    TPeltaMainForm* main = program.mainForm();
    main->loadRun();
    Workspace& pws = program.workspace();
    QVERIFY2(pws.loader.RunLoaded, dialogs.messages.empty() ? "" : dialogs.last().c_str());
    TGrouping* grouping = program.windows().grouping;
    QVERIFY(grouping);
    auto* box = grouping->findChild<QGroupBox*>("MappingBox");
    QCOMPARE(box->title(), QString("Map 64 detectors to 32 histograms"));
    QCOMPARE(pws.runs.CurrentRun.histos.at(1, 4), (10000 + 10 + 4) + (10000 + 20 + 4));
    auto rawEvents = [&pws] {
      double total = 0;
      for (long h = 1; h <= 32; ++h)
        for (long b = 1; b <= 20; ++b) total += pws.runs.CurrentRun.histos.at(h, b);
      return QString::fromStdString("(raw = " + MegaEvents(total) + ")");
    };
    QVERIFY2(main->Events->text().contains(rawEvents()), qPrintable(main->Events->text()));

    auto* item = grouping->findChild<QRadioButton*>("MappingItem2");
    QVERIFY(item);
    // Every regroup, whoever asks for it, is announced once by the program.
    QSignalSpy regroups(&program, &Session::regrouped);
    item->click();
    QCOMPARE(pws.grouping.mapping.itemIndex, 2);
    QCOMPARE(regroups.count(), 1);  // the reload groups the new histograms once
    // "Auto Load" of dead times reloads the run too, and it regroups only there.
    regroups.clear();
    grouping->findChild<QRadioButton*>("CCload")->click();
    QCOMPARE(regroups.count(), 1);

    // "TFx8w" reads the run again and keeps 8 histograms in 8 groups with the mapping choice
    // disabled; unticked, 32 groups of one histogram with the choice enabled again.
    auto* tf = grouping->findChild<QCheckBox*>("TFx8w");
    QVERIFY(tf && !tf->isHidden());
    tf->click();
    QCOMPARE(int(pws.runs.CurrentRun.info.numhis), 8);
    QCOMPARE(int(pws.grouping.block.ngroups), 8);
    QVERIFY(!box->isEnabled());
    QVERIFY(!pws.grouping.regroupNeeded);
    tf->click();
    QCOMPARE(int(pws.runs.CurrentRun.info.numhis), 32);
    QCOMPARE(int(pws.grouping.block.ngroups), 32);
    QCOMPARE(int(pws.grouping.block.grpcount.at(32)), 1);
    QVERIFY(box->isEnabled());
    QVERIFY(!pws.grouping.regroupNeeded);
    QVERIFY(grouping->findChild<QRadioButton*>("MappingItem2")->isChecked());
    QCOMPARE(pws.runs.CurrentRun.histos.at(1, 4), 10000 + 330 + 4);  // detector 33 alone
    QVERIFY2(main->Events->text().contains(rawEvents()), qPrintable(main->Events->text()));
  }

  // "ACC Shift" acts on the next load: a histogram whose leading edge lies 30 bins after
  // the others is moved back by 32 bins and the shift is reported.
  void accShiftOnTheNextLoad() {
    // Detectors 1 and 2 make histogram 1; their counts rise tenfold at bin 80, the others' at 50.
    test::WriteChronus(chronusProgramOptions() + "chronus3422.bin", 200,
                       [](int d, int b) { return b >= (d <= 2 ? 80 : 50) ? 1000 : 100; });
    PeltaProgram program(dialogs, programOptions);
    program.start();
    QCoreApplication::processEvents();
    TPeltaMainForm* main = program.mainForm();
    main->loadRun();
    Workspace& pws = program.workspace();
    QVERIFY2(pws.loader.RunLoaded, dialogs.last().c_str());
    QCOMPARE(pws.runs.CurrentRun.histos.at(1, 60), 200);
    TGrouping* grouping = program.windows().grouping;
    QVERIFY(grouping);
    grouping->findChild<QCheckBox*>("AccShift")->click();
    QVERIFY(pws.grouping.block.accshift);
    QCOMPARE(pws.runs.CurrentRun.histos.at(1, 60), 200);  // nothing moves before the load
    main->loadRun();
    QVERIFY2(pws.loader.RunLoaded, dialogs.last().c_str());
    const std::string report =
        "ACC shift detected in histograms: 1\r\nwith corresponding shifts  32";
    QVERIFY2(std::any_of(dialogs.messages.begin(), dialogs.messages.end(),
                         [&report](const auto& m) { return m.text == report; }),
             dialogs.last().c_str());
    QCOMPARE(pws.runs.CurrentRun.histos.at(1, 60), 2000);  // bin 92 of the file
    QCOMPARE(pws.runs.CurrentRun.histos.at(1, 40), 200);   // bin 72, before the edge
    QCOMPARE(pws.runs.CurrentRun.histos.at(2, 60), 2000);  // not shifted
  }

  void timeZeroControls() {
    ws->grouping.block.samet0 = true;
    window->showState();
    QVERIFY(control<QSpinBox>("T0Bin")->isEnabled());
    control<QSpinBox>("T0Bin")->setValue(20);
    QCOMPARE(ws->grouping.histt0[4], 20);
    control<QCheckBox>("AllSameT0")->click();  // off
    control<QSpinBox>("HistSelect")->setValue(3);
    control<QSpinBox>("HistT0")->setValue(25);
    QCOMPARE(ws->grouping.histt0[3], 25);
    QCOMPARE(ws->grouping.block.grpt0[2], 25);  // histogram 3 is the first member of group 2
    control<QSpinBox>("HistSelect")->setValue(4);
    control<QSpinBox>("HistT0")->setValue(30);
    QCOMPARE(ws->grouping.block.grpt0[2], 25);
  }
};

PELTA_WINDOW_TEST(GroupingWindowTest)
#include "test_grouping_window.moc"
