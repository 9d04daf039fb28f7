/*
 * Opens a run through RunLoader with hooks bound to the result's grouping, filling the returned
 * LoadedRun.
 */
#include "tests/support/loaded_run.h"

#include "core/dialogs.h"
#include "core/settings.h"
#include "grouping/grouping_load_hooks.h"
#include "readers/loader.h"
#include "tests/support/temp_dir.h"

namespace pelta::test {

LoadedRun LoadWithGrouping(const std::string& file) {
  LoadedRun r;
  // The folder and the loader's copies in it are removed when the function returns.
  TempDir temp;
  Settings settings;
  settings.Tempdir = temp.path();
  LoaderState state;
  ScriptedDialogs dialogs;
  GroupingLoadHooks hooks(*r.grouping);
  RunLoader loader(*r.runs, settings, state, dialogs, hooks);
  r.ok = loader.OpenRun(OpenSender::FileDialog, file);
  if (!r.ok) r.message = dialogs.last();
  return r;
}

}  // namespace pelta::test
