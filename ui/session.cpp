#include "ui/session.h"

namespace pelta {

Session::Session(Workspace& workspace, Dialogs& dialogs, QObject* parent)
    : QObject(parent), ws_(workspace), dialogs_(dialogs) {}

bool Session::regroupIfNeeded() {
  const RegroupOutcome outcome = RegroupIfNeeded(ws_);
  if (!outcome.error.empty()) {
    dialogs_.error(outcome.error);
    return false;
  }
  if (outcome.ran) emit regrouped(outcome);
  return true;
}

bool Session::regroupNow() {
  ws_.grouping.regroupNeeded = true;
  return regroupIfNeeded();
}

void Session::announceLoadedRun() {
  announcingLoad_ = true;
  regroupIfNeeded();
  announcingLoad_ = false;
  emit runLoaded();
}

}  // namespace pelta
