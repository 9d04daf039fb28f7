#pragma once
// One running program: the workspace, the settings file, the run loader and every window,
// created once at start-up in a fixed order. Windows whose module is not in this build stay
// null, and the main window hides the menu items that open them.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "app/workspace.h"
#include "core/dialogs.h"
#include "core/settings.h"
#include "readers/load_hooks.h"
#include "readers/loader.h"
#include "ui/run_header.h"

namespace pelta {

class TPeltaMainForm;
class TOpenFileForm;
class Tsetup2;
class TSetupForm;

// The tool windows in the order they are created after the settings windows. A module that
// adds a window creates it in PeltaProgram::createToolWindows at its place in this order.
struct ToolWindows {
  QPointer<QWidget> about, plot, plotParameters, fourier, grouping, analysis, logbook,
      groupTableEditor, fitLog, batchFitting, modelFitTable, model, gle, modelPlot,
      maxEntParameters, maxEntOutput, spectralMoments, tableEditor, multipleRunFitting, fitTable,
      multiRange, fitStatus, linkGroup, runRange, testData, backgroundFile, rebin,
      temperatureLogPlot, kramersKronig, alcScanAveraging, periodMapping, fitTableResampling,
      saveRange, histogramReport, fitOptions, fitPointCount, phaseTable, comment,
      spectrumBackground, negativeMuon, statisticsDegradation, alcThreshold;
};

struct ProgramOptions {
  SettingsEnvironment environment;
  // With no settings file, point the data and analysis folders at a copy of this demo
  // folder and load its first run ("" = no demo).
  std::string demoSource;
};

class PeltaProgram : public QObject {
  Q_OBJECT
public:
  PeltaProgram(Dialogs& dialogs, ProgramOptions options);
  ~PeltaProgram() override;

  // Shows the main window (the first activation checks the settings) and, on a demo first
  // start, loads the first demo run.
  void start();

  Workspace& workspace() { return workspace_; }
  LoaderState& loaderState() { return workspace_.loader; }
  RunLoader& loader() { return *loader_; }
  Dialogs& dialogs() { return dialogs_; }
  const SettingsEnvironment& environment() const { return options_.environment; }
  SettingsFile& settingsFile() { return settingsFile_; }
  bool demoPrepared() const { return demoPrepared_; }
  // What the reader of the latest load reported beyond the header.
  LoadDetails& lastLoadDetails() { return lastLoad_; }

  TPeltaMainForm* mainForm() const { return mainForm_; }
  TOpenFileForm* openFileForm() const { return openFileForm_; }
  Tsetup2* setupDialog() const { return setupDialog_; }
  TSetupForm* iniEditor() const { return iniEditor_; }
  ToolWindows& tools() { return tools_; }

  // The grouping's side of loading (ACC shift, post-load offers); null until it exists.
  void setGroupingHooks(LoadHooks* hooks) { groupingHooks_ = hooks; }

  // SaveSettings with the message of a failure; true when written.
  bool saveSettings();
  // The editor's text taken back exactly as at start-up, then saved.
  void applyEditedIniText(const std::string& text);
  // Messages about a settings file that could not be read or had garbled values.
  void reportSettingsProblems();

  // Standard folders of this user: XDG config, ~/Documents/Pelta/, ~/.cache/Pelta/temp/.
  static SettingsEnvironment DefaultEnvironment(const std::string& workingDir,
                                                const std::string& programDir);

signals:
  // After every successful load and after the main window has rewritten its header lines:
  // the dead-time file step, the regrouping and the plot window follow from here.
  void runLoaded();
  // While the program closes, for the windows that save their state.
  void closing();

private:
  class Hooks;
  void createWindows();
  void createToolWindows();
  void prepareDemo();

  Dialogs& dialogs_;
  ProgramOptions options_;
  Workspace workspace_;
  SettingsFile settingsFile_;
  std::unique_ptr<Hooks> hooks_;
  std::unique_ptr<RunLoader> loader_;
  LoadHooks* groupingHooks_ = nullptr;
  bool demoPrepared_ = false;
  bool readErrorReported_ = false;
  LoadDetails lastLoad_;

  TPeltaMainForm* mainForm_ = nullptr;
  TOpenFileForm* openFileForm_ = nullptr;
  Tsetup2* setupDialog_ = nullptr;
  TSetupForm* iniEditor_ = nullptr;
  ToolWindows tools_;
};

}  // namespace pelta
