#pragma once
// One running program: the workspace, the settings file, the run loader and every window of
// this build, created once at start-up. Windows reach each other through windows() and the
// signals of Session, never through the order in which they were created.
#include <QObject>
#include <QWidget>
#include <memory>
#include <string>

#include "core/dialogs.h"
#include "core/settings.h"
#include "grouping/grouping_load_hooks.h"
#include "readers/load_hooks.h"
#include "readers/loader.h"
#include "ui/session.h"
#include "workspace/workspace.h"

namespace pelta {

class TOpenFileForm;
class Tsetup2;
class TSetupForm;

struct ProgramOptions {
  SettingsEnvironment environment;
  // With no settings file, point the data and analysis folders at a copy of this demo
  // folder and load its first run ("" = no demo).
  std::string demoSource;
};

class PeltaProgram : public Session {
  Q_OBJECT
public:
  PeltaProgram(Dialogs& dialogs, ProgramOptions options);
  ~PeltaProgram() override;

  // Shows the main window (the first activation checks the settings) and, on a demo first
  // start, loads the first demo run.
  void start();

  LoaderState& loaderState() { return workspace_.loader; }
  RunLoader& loader() { return *loader_; }
  const SettingsEnvironment& environment() const { return workspace_.environment; }
  SettingsFile& settingsFile() { return workspace_.settingsFile; }
  bool demoPrepared() const { return demoPrepared_; }
  // The grouping's side of run loading (ACC shift, post-load offers).
  GroupingLoadHooks& groupingHooks() { return groupingHooks_; }

  TPeltaMainForm* mainForm() const { return mainForm_; }
  // The main window's dialogs.
  TOpenFileForm* openFileForm() const;
  Tsetup2* setupDialog() const;
  TSetupForm* iniEditor() const;

  // Standard folders of this user: XDG config, ~/Documents/Pelta/, ~/.cache/Pelta/temp/.
  static SettingsEnvironment DefaultEnvironment(const std::string& workingDir,
                                                const std::string& programDir);

private:
  class Hooks;
  void createWindows();
  void createToolWindows();
  void prepareDemo();

  Workspace workspace_;
  ProgramOptions options_;
  GroupingLoadHooks groupingHooks_;
  std::unique_ptr<Hooks> hooks_;
  std::unique_ptr<RunLoader> loader_;
  bool demoPrepared_ = false;

  TPeltaMainForm* mainForm_ = nullptr;
};

}  // namespace pelta
