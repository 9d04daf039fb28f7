/*
 * Shows, for each period of the current run, its frame counts, its tag and a Red/Green/Ignore
 * choice, and writes each choice into the grouping's rg period roles. Showing the window, or a new
 * run while it matters, maps the periods afresh with MapPeriods, rewrites the controls and
 * regroups. A user's choice goes through SetPeriodRole, after which every box is rewritten and the
 * data regrouped. showing_ is set while controls are written, so the toggles caused by setChecked
 * are not taken as choices.
 */
#include "ui/period_mapping.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "grouping/period_mapping.h"
#include "ui/widget_helpers.h"

namespace pelta {

namespace {

// For example, ObjectName("Red", 3) gives "Red3".
QString ObjectName(const char* stem, int p) { return QString("%1%2").arg(stem).arg(p); }

}  // namespace

TPeriodMapping::TPeriodMapping(Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session) {
  setObjectName("PeriodMapping");
  setWindowTitle("Mapping of Periods to RG Data");
  buildLayout();
  connectControls();
  connectToSession();
}

void TPeriodMapping::buildLayout() {
  auto* layout = new QVBoxLayout(this);
  CyclesLabel = Named(new QLabel, "CyclesLabel");
  layout->addWidget(CyclesLabel);
  auto* grid = new QGridLayout;
  for (int p = 1; p <= kMaxPeriods; ++p)
    grid->addWidget(buildPeriodBox(p), (p - 1) / 4, (p - 1) % 4);
  layout->addLayout(grid);
}

QGroupBox* TPeriodMapping::buildPeriodBox(int p) {
  PeriodBox& b = periods[static_cast<std::size_t>(p - 1)];
  b.box = new QGroupBox;
  b.box->setObjectName(ObjectName("Period", p));
  auto* layout = new QVBoxLayout(b.box);
  b.frames = new QLabel;
  b.frames->setObjectName(ObjectName("Frames", p));
  b.totals = new QLabel;
  b.totals->setObjectName(ObjectName("TotalFrames", p));
  b.tag = new QLabel;
  b.tag->setObjectName(ObjectName("Tag", p));
  // The three choices of one period are exclusive among themselves only.
  auto* choices = new QWidget;
  // Auto-exclusive radio buttons are exclusive among siblings of one parent, so this widget of
  // their own makes each trio separate from the other periods.
  auto* row = new QHBoxLayout(choices);
  row->setContentsMargins(0, 0, 0, 0);
  b.red = new QRadioButton("Red");
  b.red->setObjectName(ObjectName("Red", p));
  b.green = new QRadioButton("Green");
  b.green->setObjectName(ObjectName("Green", p));
  b.ignore = new QRadioButton("Ignore");
  b.ignore->setObjectName(ObjectName("Ignore", p));
  for (QRadioButton* r : {b.red, b.green, b.ignore}) row->addWidget(r);
  for (QWidget* w : {static_cast<QWidget*>(b.frames), static_cast<QWidget*>(b.totals),
                     static_cast<QWidget*>(b.tag), choices})
    layout->addWidget(w);
  return b.box;
}

void TPeriodMapping::connectControls() {
  for (int p = 1; p <= kMaxPeriods; ++p) {
    const PeriodBox& b = periods[static_cast<std::size_t>(p - 1)];
    for (QRadioButton* r : {b.red, b.green, b.ignore})
      connect(r, &QRadioButton::toggled, this, [this, p](bool on) {
        // Both buttons of a change toggle, but only the one turned on acts; the one turned off
        // comes with on false.
        if (on && !showing_) roleChosen(p);
      });
  }
}

void TPeriodMapping::connectToSession() {
  // A multi-period run brings the window up with its mapping; another run refreshes it
  // while it is open.
  connect(&session_, &Session::runLoaded, this, [this] {
    if (HasPeriodCounts(session_.workspace().runs.CurrentRun)) {
      if (isVisible()) showState();
      else show();
      raise();
    } else if (isVisible() && session_.workspace().runs.CurrentRun.info.rgmode) {
      showState();
    }
  });
}

void TPeriodMapping::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  showState();
}

void TPeriodMapping::showState() {
  Workspace& ws = session_.workspace();
  MapPeriods(ws.grouping.rg, ws.runs.CurrentRun);
  writeControls();
  // Setting the flag first makes regroupIfNeeded regroup with the new period fractions.
  ws.grouping.regroupNeeded = true;
  session_.regroupIfNeeded();
}

void TPeriodMapping::writeControls() {
  Workspace& ws = session_.workspace();
  const PeriodMappingText text = DescribePeriods(ws.runs.CurrentRun);
  showing_ = true;
  CyclesLabel->setText(Q(text.cycles));
  for (int p = 1; p <= kMaxPeriods; ++p) {
    const PeriodRowText& row = text.rows[static_cast<std::size_t>(p - 1)];
    PeriodBox& b = periods[static_cast<std::size_t>(p - 1)];
    b.box->setVisible(row.shown);
    b.box->setTitle(Q(row.caption));
    b.frames->setText(Q(row.frames));
    b.totals->setText(Q(row.totals));
    b.tag->setText(Q(row.tag));
    // periodRole is indexed by the period number p itself, unlike the zero-based text rows and
    // boxes here.
    const PeriodRole role = ws.grouping.rg.periodRole[p];
    b.red->setChecked(role == prRed);
    b.green->setChecked(role == prGreen);
    b.ignore->setChecked(role == prIgnore);
    // Dwell periods show their counts but offer no choice.
    for (QRadioButton* r : {b.red, b.green, b.ignore}) r->setVisible(!row.dwell);
  }
  showing_ = false;
}

void TPeriodMapping::roleChosen(int p) {
  Workspace& ws = session_.workspace();
  const PeriodBox& b = periods[static_cast<std::size_t>(p - 1)];
  // A period with neither Red nor Green checked is read as Ignore.
  const PeriodRole role = b.red->isChecked() ? prRed : b.green->isChecked() ? prGreen : prIgnore;
  SetPeriodRole(ws.grouping.rg, ws.runs.CurrentRun, p, role);
  // The controls are rewritten from the rg roles, so they show what SetPeriodRole kept for every
  // period.
  writeControls();
  ws.grouping.regroupNeeded = true;
  session_.regroupIfNeeded();
}

}  // namespace pelta
