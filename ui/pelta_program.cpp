/*
 * Builds one running program. The constructor creates the settings and documents folders, wires
 * the grouping's load hooks to the workspace, creates the run loader and then every window under
 * the main window. Loader callbacks pass through Hooks, which forwards each one to the grouping
 * hooks, first recording the reader's details and recent folders in the workspace where needed.
 * Settings are loaded after the main window exists and before the tool windows. A first start with
 * no settings file and a demo source copies the demo runs and saves settings from them, and start
 * then queues the first demo load.
 */
#include "ui/pelta_program.h"

#include <sys/stat.h>

#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "core/errors.h"
#include "grouping/grouping_model.h"
#include "ui/ini_editor.h"
#include "ui/main_form.h"
#include "ui/open_file_form.h"
#include "ui/analyse_form.h"
#include "ui/fft_params.h"
#include "ui/batch_fit_form.h"
#include "ui/fit_log_form.h"
#include "ui/fit_table_form.h"
#include "ui/grouping_window.h"
#include "ui/maxent_control.h"
#include "ui/maxent_out.h"
#include "ui/moments_form.h"
#include "ui/multi_fit_form.h"
#include "ui/period_mapping.h"
#include "ui/plot_pane.h"
#include "ui/phase_table.h"
#include "ui/plot_parameters.h"
#include "ui/setup_dialog.h"
#include "ui/window_geometry.h"

namespace pelta {

namespace fs = std::filesystem;

// The loader's questions to the grouping go to the grouping's load hooks; the recent-folder
// list is kept in the settings and the reader's details in the run view.
class PeltaProgram::Hooks : public LoadHooks {
public:
  // Holds the program by reference; the program owns this object through hooks_, so the reference
  // outlives it.
  explicit Hooks(PeltaProgram& p) : p_(p) {}
  // Each override ends at the program's grouping hooks; only readerResult and folderUsed do
  // anything first.
  LoadHooks& g() { return p_.groupingHooks_; }
  bool accShiftRequested() override { return g().accShiftRequested(); }
  AccShiftTable& accShift() override { return g().accShift(); }
  void fillReaderOptions(ReaderOptions& o) override { g().fillReaderOptions(o); }
  void showKekControls(bool on) override { g().showKekControls(on); }
  void setPulsedSource(bool on) override { g().setPulsedSource(on); }
  void setHistogramNames(const BoundedArray<std::string, 1, kMaxHist>& n, bool groups) override {
    g().setHistogramNames(n, groups);
  }
  void setHistogramTotals(const BoundedArray<std::int64_t, 1, kMaxHist>& t) override {
    g().setHistogramTotals(t);
  }
  void setKekFrames(std::int64_t f) override { g().setKekFrames(f); }
  void readerResult(const ReaderTarget& t) override {
    // Recorded before the grouping sees the result, so the run view keeps the sample name, NeXus
    // version and time slice of the last read.
    p_.workspace_.view.lastLoad = {t.sampleName, t.nexusVersion, t.timeSlice};
    g().readerResult(t);
  }
  void folderUsed(const std::string& folder, const std::string& fileName) override {
    // The folder and file name join the settings' recent-folder list, the list that the Open File
    // dialog's prepare later shows.
    AddRecentFolder(p_.workspace_.settings, folder, fileName);
    g().folderUsed(folder, fileName);
  }
  void afterLoad(AfterLoadContext& c) override { g().afterLoad(c); }

private:
  PeltaProgram& p_;
};

// The members are built in declaration order: groupingHooks_ takes workspace_.grouping after
// workspace_ exists, and hooks_ is built before the body creates loader_, which keeps a reference
// to *hooks_.
PeltaProgram::PeltaProgram(Dialogs& dialogs, ProgramOptions options)
    : Session(workspace_, dialogs),
      options_(std::move(options)),
      groupingHooks_(workspace_.grouping),
      hooks_(std::make_unique<Hooks>(*this)) {
  const SettingsEnvironment& env = options_.environment;
  // Creation errors land in ec and are not acted on, so start-up goes on even if a folder could
  // not be made.
  std::error_code ec;
  fs::create_directories(env.settingsDir, ec);
  fs::create_directories(env.documentsDir, ec);
  workspace_.environment = env;
  workspace_.settingsFile.path = env.settingsDir + "pelta.ini";
  groupingHooks_.nexusState = &workspace_.nexus;
  groupingHooks_.logSeries = &workspace_.logSeries;
  // The grouping reports its changes through this callback, which becomes the session's
  // groupingChanged signal that other windows follow.
  groupingHooks_.onGroupingChanged = [this] { emit groupingChanged(); };
  // This may be asked before the tool windows exist, when groupTable is still null, hence the
  // check before isVisible.
  groupingHooks_.tableWindowOpen = [this] {
    return windows().groupTable && windows().groupTable->isVisible();
  };
  loader_ = std::make_unique<RunLoader>(workspace_.runs, workspace_.settings, workspace_.loader,
                                        dialogs, *hooks_);
  setLoader(loader_.get());
  createWindows();
}

PeltaProgram::~PeltaProgram() {
  // The windows refer to this object, so they go first; the main window owns the others.
  delete mainForm_;
}

void PeltaProgram::createWindows() {
  mainForm_ = new TPeltaMainForm(*this);
  windows().main = mainForm_;
  // Settings are read only after the main window exists and before the tool windows, so the tool
  // windows' constructors see the loaded settings.
  LoadSettings(workspace_.settings, workspace_.settingsFile, options_.environment);
  // The demo is prepared only when no settings file was found and a demo source was given.
  if (!workspace_.settingsFile.exists && !options_.demoSource.empty()) prepareDemo();
  createToolWindows();
  mainForm_->updateMenus();
  // Windows come back where they stood; at first start the plot stands beside the main
  // window instead of under it.
  const WindowPlaces places(
      QString::fromStdString(options_.environment.settingsDir + "windows.ini"));
  if (!places.restoreAll(PlacedWindows(mainForm_), mainForm_))
    PlaceSideBySide(mainForm_, windows().plot);
  // places is captured by value, so the window positions are saved at closing to the same
  // windows.ini they were restored from.
  connect(this, &Session::closing, this, [this, places] { places.save(PlacedWindows(mainForm_)); });
}

// Each window connects itself to the session's signals; none relies on another having been
// created before it.
void PeltaProgram::createToolWindows() {
  // PELTA_VERSION is joined to the text at compile time as an adjacent string literal, so it must
  // expand to a string literal.
  auto* about = new QMessageBox(QMessageBox::NoIcon, "About Pelta",
                                "Pelta\n\nmuSR data analysis\nVersion " PELTA_VERSION,
                                QMessageBox::Ok, mainForm_);
  about->setObjectName("AboutBox");
  windows().about = about;
  auto* plot = new TPlotPane(*this, mainForm_);
  // The pane has the main form as its parent for ownership, and the Window flag makes it a
  // separate top-level window instead of a child drawn inside the main form.
  plot->setWindowFlag(Qt::Window);
  windows().plot = plot;
  windows().plotParameters = new TPlotParameters(
      *this, options_.environment.settingsDir + kPlotSettingsFileName, mainForm_);
  windows().fourier = new TFFTparams(*this, mainForm_);
  auto* grouping = new TGrouping(*this, mainForm_);
  windows().grouping = grouping;
  // The group table and background run dialog belong to the grouping window and are only
  // registered here.
  windows().groupTable = grouping->groupTable();
  windows().backgroundRun = grouping->backgroundRunDialog();
  windows().analyse = new TAnalyseForm(*this, mainForm_);
  auto* fitLog = new TFitForm(*this, mainForm_);
  fitLog->setWindowFlag(Qt::Window);
  windows().fitLog = fitLog;
  windows().fitTable = new TFitTableForm(*this, mainForm_);
  windows().batchFit = new TBatchFitPars(*this, mainForm_);
  windows().maxent = new TMaxentControl(*this, mainForm_);
  windows().maxentLog = new TMaxEntOut(*this, mainForm_);
  windows().moments = new TMoment(*this, mainForm_);
  windows().phaseTable = new TPhaseTable(*this, mainForm_);
  windows().multiFit = new TMultiFitting(*this, mainForm_);
  windows().periodMapping = new TPeriodMapping(*this, mainForm_);
}

void PeltaProgram::start() {
  mainForm_->show();
  reportSettingsProblems();
  // A zero-delay timer runs the load once the event loop is running and the main window is on
  // screen. demoPrepared_ is true only when the demo settings were saved.
  if (demoPrepared_) QTimer::singleShot(0, mainForm_, [this] { mainForm_->loadRun(); });
}

TOpenFileForm* PeltaProgram::openFileForm() const { return mainForm_->openFileForm(); }
Tsetup2* PeltaProgram::setupDialog() const { return mainForm_->setupDialog(); }
TSetupForm* PeltaProgram::iniEditor() const { return mainForm_->iniEditor(); }

void PeltaProgram::prepareDemo() {
  const SettingsEnvironment& env = options_.environment;
  Settings& s = workspace_.settings;
  const std::string demo = env.documentsDir + "demo/";
  std::error_code ec;
  fs::create_directories(demo, ec);
  // With skip_existing, files already in the demo folder from an earlier start are kept. On
  // success the call clears ec, so only a failure of the copy itself is reported below.
  fs::copy(options_.demoSource, demo, fs::copy_options::recursive | fs::copy_options::skip_existing,
           ec);
  if (ec) {
    dialogs().warn("Unable to copy the demo runs to " + demo + ": " + ec.message());
    return;
  }
  std::vector<std::string> runs;
  // If the folder cannot be read, the iterator starts at its end and no runs are found.
  for (const auto& e : fs::directory_iterator(demo, ec))
    if (e.is_regular_file() && e.path().extension() == ".bin") runs.push_back(e.path().string());
  if (runs.empty()) return;
  // Sorting makes the choice of first run stable: of a.bin and b.bin, the settings are parsed from
  // a.bin.
  std::sort(runs.begin(), runs.end());
  s.Muondir = s.Analdir = demo;
  s.Tempdir = env.tempDir;
  fs::create_directories(s.Tempdir, ec);
  ::chmod(s.Tempdir.c_str(), 0700);
  s.Libdir = env.programDir + "fitlibrary/";
  fs::create_directories(s.Libdir, ec);
  // If the library folder cannot be made beside the program, it goes under the user's documents
  // folder instead.
  if (ec) {
    s.Libdir = env.documentsDir + "fitlibrary/";
    fs::create_directories(s.Libdir, ec);
  }
  // When no gle is installed, the GLE command is left empty.
  s.GLEcmnd = fs::exists("/usr/bin/gle") ? "/usr/bin/gle" : "";
  s.UNZIPcmnd = "/usr/bin/bunzip2";
  s.GLEversion = "4";
  ParseRunFileName(runs.front(), s, workspace_.loader);
  demoPrepared_ = saveSettings();
  // The demo runs come with their instrument's grouping: it is taken at once instead of
  // being offered at the first load.
  if (RegularFileExists(demo + "default.mgp")) {
    try {
      LoadGroupingFile(workspace_.grouping, demo + "default.mgp", workspace_.runs.CurrentRun.info,
                       demo);
      workspace_.loader.PrevMuondir = demo;
    } catch (const PeltaError& e) {
      dialogs().error(DescribeError(e));
    }
  }
}

// Non-empty XDG_CONFIG_HOME and XDG_CACHE_HOME are used; otherwise ~/.config and ~/.cache are.
// Documents falls back to ~/Documents when Qt knows no such location. For example, with
// XDG_CACHE_HOME unset and home /home/u, tempDir is /home/u/.cache/Pelta/temp/.
SettingsEnvironment PeltaProgram::DefaultEnvironment(const std::string& workingDir,
                                                     const std::string& programDir) {
  SettingsEnvironment env;
  const std::string home = QDir::homePath().toStdString();
  std::string config = qEnvironmentVariable("XDG_CONFIG_HOME").toStdString();
  if (config.empty()) config = home + "/.config";
  std::string cache = qEnvironmentVariable("XDG_CACHE_HOME").toStdString();
  if (cache.empty()) cache = home + "/.cache";
  QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (docs.isEmpty()) docs = QDir::homePath() + "/Documents";
  env.programDir = WithTrailingSlash(programDir);
  env.settingsDir = SettingsFolder(workingDir, programDir, config);
  env.documentsDir = WithTrailingSlash(docs.toStdString()) + "Pelta/";
  env.tempDir = WithTrailingSlash(cache) + "Pelta/temp/";
  return env;
}

}  // namespace pelta
