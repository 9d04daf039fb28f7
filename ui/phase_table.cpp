/*
 * Edits the spectrum's per-group phase table as text. showState writes the text from the grouping
 * block and the spectrum phases, and Apply reads it back for the block's ngroups. Phases can be
 * copied from the maxent engine or sent to it, but neither happens while a maxent run is going on.
 * Apply, Get from Maxent and Close redraw a Fourier plot that uses the table, and Close applies
 * the text before hiding, so typed edits are kept.
 */
#include "ui/phase_table.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/widget_helpers.h"
#include "workspace/maxent_session.h"

namespace pelta {

TPhaseTable::TPhaseTable(Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session) {
  setObjectName("PhaseTable");
  setWindowTitle("Phase Table");
  buildLayout();
  connectControls();
  connectToSession();
  showState();
}

void TPhaseTable::buildLayout() {
  auto* layout = new QVBoxLayout(this);
  PhaseMemo = Named(new QPlainTextEdit, "PhaseMemo");
  PhaseMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  PhaseMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  layout->addWidget(PhaseMemo);
  auto* buttons = new QHBoxLayout;
  ApplyButton = Named(new QPushButton("Apply"), "ApplyButton");
  GetFromMaxent = Named(new QPushButton("Get from Maxent"), "GetFromMaxent");
  SendToMaxent = Named(new QPushButton("Send to Maxent"), "SendToMaxent");
  CloseButton = Named(new QPushButton("Close"), "CloseButton");
  for (QPushButton* b : {ApplyButton, GetFromMaxent, SendToMaxent, CloseButton})
    buttons->addWidget(b);
  layout->addLayout(buttons);
  resize(360, 420);
}

void TPhaseTable::connectControls() {
  connect(ApplyButton, &QPushButton::clicked, this, [this] { applyText(); });
  connect(GetFromMaxent, &QPushButton::clicked, this, [this] { getFromMaxent(); });
  connect(SendToMaxent, &QPushButton::clicked, this, [this] { sendToMaxent(); });
  connect(CloseButton, &QPushButton::clicked, this, [this] {
    applyText();
    hide();
  });
}

// Phases estimated into the table by a drawn spectrum, or a new grouping, show at once.
void TPhaseTable::connectToSession() {
  connect(&session_, &Session::groupingChanged, this, [this] {
    // A hidden window is not refreshed here; showEvent refreshes it when it next appears.
    if (isVisible()) showState();
  });
  connect(&session_, &Session::plotDrawn, this, [this] {
    if (isVisible() && session_.workspace().spectrum.settings.phaseTable) showState();
  });
}

void TPhaseTable::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  showState();
}

void TPhaseTable::showState() {
  const Workspace& ws = session_.workspace();
  PhaseMemo->setPlainText(Q(PhaseTableText(ws.grouping.block, ws.spectrum.phases)));
}

void TPhaseTable::applyText() {
  Workspace& ws = session_.workspace();
  ReadPhaseTableText(PhaseMemo->toPlainText().toStdString(), ws.grouping.block.ngroups,
                     ws.spectrum.phases);
  // The text is rewritten from the stored table, so it shows what the reader kept rather than what
  // was typed.
  showState();
  replotFourier();
}

// The engine belongs to its worker while a run goes on.
void TPhaseTable::getFromMaxent() {
  Workspace& ws = session_.workspace();
  if (ws.maxent.running) return;
  CopyMaxentPhasesToTable(ws.maxent, ws.grouping.block.ngroups, ws.spectrum.phases);
  showState();
  replotFourier();
}

void TPhaseTable::sendToMaxent() {
  Workspace& ws = session_.workspace();
  if (ws.maxent.running) return;
  // The typed text is applied first so the engine gets what the table shows.
  applyText();
  SendTableToMaxent(ws.spectrum.phases, ws.grouping.block.ngroups, ws.maxent);
  // Signalled after the phases are in the engine, so windows that follow maxent settings read the
  // new values.
  emit session_.maxentSettingsChanged();
}

void TPhaseTable::replotFourier() {
  Workspace& ws = session_.workspace();
  const int mode = ws.plot.settings.Mode;
  // Only a spectrum using the phase table, shown as pmFreq or pmFBFreq, is redrawn; any other plot
  // mode is left alone.
  if (ws.spectrum.settings.phaseTable && (mode == pmFreq || mode == pmFBFreq))
    emit session_.plotChanged();
}

}  // namespace pelta
