/*
 * Drives the multi-run fitting window. A run list is parsed and loaded into the workspace's
 * combined multi-run set, and a text memo of the runs and their field or delay is shown and also
 * edited back into that set. Multi-run mode begins on the first show or the first Load Runs,
 * whichever comes first, with active_ as the guard. It ends on Exit Multi Fit or the window's
 * close, which ends the mode, refreshes the memo and regroups. The LF/Delay choice lives in
 * fieldSequence_ through the binder, and memo edits are written back only while the binder is not
 * showing.
 */
#include "ui/multi_fit_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/errors.h"
#include "grouping/grouping_load_hooks.h"
#include "workspace/multi_run.h"
#include "ui/widget_helpers.h"

namespace pelta {
namespace {

// The run list takes what the loader would ask: every question answered "no", messages
// shown.
class NoQuestions : public UnattendedDialogs {
public:
  // Keeps only a reference to the dialogs, so it must not outlive them; loadRuns makes it on the
  // stack for one load.
  explicit NoQuestions(Dialogs& shown) : shown_(shown) {}
  // Shown as what they are, a warning or an error.
  void warn(const std::string& t) override { shown_.warn(t); }
  void error(const std::string& t) override { shown_.error(t); }

private:
  Dialogs& shown_;
};

}  // namespace

// The widgets must exist before bindControls and connectControls refer to them. showState comes
// last so the radio buttons, heading and memo reflect the sequence choice and any runs already in
// the multi-run set.
TMultiFitting::TMultiFitting(Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session) {
  setObjectName("MultiFitting");
  setWindowTitle("Multiple Run Fitting");
  buildLayout();
  bindControls();
  connectControls();
  connectToSession();
  showState();
}

void TMultiFitting::buildLayout() {
  auto* layout = new QVBoxLayout(this);
  auto* list = new QFormLayout;
  list->addRow("List of Run Numbers:", RunList = Named(new QLineEdit, "RunList"));
  layout->addLayout(list);
  auto* sequence = new QGroupBox;
  auto* sl = new QHBoxLayout(sequence);
  sl->addWidget(LFSequence = Named(new QRadioButton("LF Sequence"), "LFSequence"));
  sl->addWidget(DelaySequence = Named(new QRadioButton("Delay Sequence"), "DelaySequence"));
  layout->addWidget(sequence);
  layout->addWidget(LoadRuns = Named(new QPushButton("Load Runs"), "LoadRuns"));
  layout->addWidget(MemoHeading = Named(new QLabel("   Run      Field"), "MemoHeading"));
  RunMemo = Named(new QPlainTextEdit, "RunMemo");
  // The memo lines are columns of run and field or delay, so a fixed font keeps them aligned. The
  // heading takes the same font so its spaced titles stand over those columns.
  RunMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  RunMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  MemoHeading->setFont(RunMemo->font());
  layout->addWidget(RunMemo);
  layout->addWidget(ExitMultiFit = Named(new QPushButton("Exit Multi Fit"), "ExitMultiFit"));
}

void TMultiFitting::bindControls() {
  // LFSequence stands for true and DelaySequence for false of fieldSequence_, and sequenceChosen
  // is passed as the callback to run on a choice.
  bind_.choice<bool>({{LFSequence, true}, {DelaySequence, false}}, fieldSequence_,
                     [this] { sequenceChosen(); });
}

void TMultiFitting::connectControls() {
  connect(LoadRuns, &QPushButton::clicked, this, [this] { loadRuns(); });
  connect(ExitMultiFit, &QPushButton::clicked, this, &QWidget::close);
  // textChanged also fires when showMemo replaces the text; memoEdited drops those calls by
  // checking bind_.showing().
  connect(RunMemo, &QPlainTextEdit::textChanged, this, [this] { memoEdited(); });
}

// The text size chosen in the fit table.
void TMultiFitting::connectToSession() {
  connect(&session_, &Session::textFontChanged, this,
          [this](const QFont& font) { RunMemo->setFont(font); });
}

void TMultiFitting::showState() {
  {
    // The scope marks the binder as showing while the controls are written, so the radio toggles
    // this causes are not taken as choices. It ends at the closing brace, before the heading and
    // memo are refreshed.
    const auto scope = bind_.scope();
    bind_.show();
  }
  showHeading();
  showMemo();
}

void TMultiFitting::showHeading() {
  MemoHeading->setText(fieldSequence_ ? "   Run      Field" : "   Run      Delay");
}

void TMultiFitting::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only a show with the mode inactive begins it. A show after loadRuns has already started the
  // mode, for instance from a hidden window, does nothing more.
  if (active_) return;
  active_ = true;
  BeginMultiRun(session_.workspace(), fieldSequence_);
}

void TMultiFitting::closeEvent(QCloseEvent* event) {
  exitMultiFit();
  QWidget::closeEvent(event);
}

void TMultiFitting::exitMultiFit() {
  // Closing a window that never became active, or a second call after an exit, returns here
  // without touching the workspace.
  if (!active_) return;
  active_ = false;
  EndMultiRun(session_.workspace());
  showMemo();
  // With the combined set ended, the regroup rebuilds the current run's own grouped data.
  session_.regroupNow();
}

void TMultiFitting::sequenceChosen() {
  showHeading();
  Workspace& ws = session_.workspace();
  ws.multiRun.fieldSequence = fieldSequence_;
  // The multi-run set always keeps the choice, but the fit options follow it only while the mode
  // is on; BeginMultiRun is given fieldSequence_ when the mode starts.
  if (active_) ws.fit.Options.MultiFitLFSequence = fieldSequence_;
}

bool TMultiFitting::loadRuns() {
  Dialogs& dialogs = session_.dialogs();
  std::vector<std::int32_t> runs;
  try {
    // A list that fails to parse is reported and refused; a list that parses to no runs is refused
    // without a message.
    runs = ParseRunList(RunList->text().toStdString());
  } catch (const PeltaError& e) {
    dialogs.error(e.what());
    return false;
  }
  if (runs.empty()) return false;
  Workspace& ws = session_.workspace();
  // Loading while the mode is off starts it here in the same way showEvent does.
  if (!active_) {
    active_ = true;
    BeginMultiRun(ws, fieldSequence_);
  }
  // The warning does not stop the load; the runs are loaded whatever group is chosen.
  if (ws.fit.Fitpar.grp != fgFBAsym)
    dialogs.warn("Runs are fitted together in the F-B asymmetry: choose it as the group to fit");
  // Messages go to the user while every loader question is answered no, so a list of runs loads
  // without stopping. The hooks point at the workspace's NeXus state and log series, as the
  // program's own grouping hooks do.
  NoQuestions quiet(dialogs);
  GroupingLoadHooks hooks(ws.grouping);
  hooks.nexusState = &ws.nexus;
  hooks.logSeries = &ws.logSeries;
  BatchSource source{ws, quiet, hooks, {}, FitSettings{}, {}, {}, {}};
  QApplication::setOverrideCursor(Qt::WaitCursor);
  bool loaded = true;
  try {
    LoadMultiRunSet(source, runs);
  } catch (const std::exception& e) {
    loaded = false;
    // On failure the partly loaded set is dropped, and the window's sequence choice is written
    // into the emptied set again.
    ws.multiRun.clear();
    ws.multiRun.fieldSequence = fieldSequence_;
    dialogs.error("Unable to load the runs. " + DescribeError(e));
  }
  QApplication::restoreOverrideCursor();
  showMemo();
  // Announced on success and on failure alike, so other windows refresh with whatever set is now
  // loaded, even an empty one.
  session_.announceLoadedRun();
  return loaded;
}

void TMultiFitting::showMemo() {
  // Held while the text is replaced, so the resulting textChanged is not parsed back by
  // memoEdited.
  const auto scope = bind_.scope();
  QStringList lines;
  for (const std::string& l : MultiRunMemoLines(session_.workspace().multiRun)) lines << Q(l);
  RunMemo->setPlainText(lines.join('\n'));
}

void TMultiFitting::memoEdited() {
  if (bind_.showing()) return;
  std::vector<std::string> lines;
  for (const QString& l : RunMemo->toPlainText().split('\n')) lines.push_back(l.toStdString());
  // The whole memo text is handed over on every edit, one string per line, so each keystroke
  // rewrites the multi-run set from the full text.
  ApplyMultiRunMemo(session_.workspace().multiRun, lines);
}

}  // namespace pelta
