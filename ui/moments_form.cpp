/*
 * Shows the spectral moments of the last maximum-entropy spectrum in a results box, with running
 * averages below it. The cutoff and x-range edits are bound to the workspace's moment settings,
 * and any edit recomputes at once. The window also refreshes when it is shown, and when a run
 * finishes while it is open. Recalculation is skipped while a run owns the engine. Two buttons
 * append either the last result or the averages to the fit table as one row. A header goes in
 * first when the table is still empty.
 */
#include "ui/moments_form.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cstdlib>
#include <sstream>

#include "fitting/fit_table_line.h"
#include "spectra/moments.h"
#include "ui/widget_helpers.h"
#include "workspace/maxent_session.h"
#include "workspace/run_view.h"

namespace pelta {

namespace {
// There are seven captions, in the order of the indices that text(i) and mean(i) of the averages
// use.
const char* const kAverageCaptions[7] = {"Bpk",           "Bave",  "<Bave-Bpk>", "Brms (vs Bave)",
                                         "Brms (vs Bpk)", "Alpha", "Beta"};
}  // namespace

TMoment::TMoment(Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session) {
  setObjectName("Moment");
  setWindowTitle("Spectral Moments");
  buildLayout();
  bindControls();
  connectControls();
  connectToSession();
  showState();
}

void TMoment::buildLayout() {
  auto* layout = new QVBoxLayout(this);
  auto* settings = new QHBoxLayout;
  CutoffEdit = Named(new QLineEdit, "CutoffEdit");
  XMinEdit = Named(new QLineEdit, "XMinEdit");
  XMaxEdit = Named(new QLineEdit, "XMaxEdit");
  for (QLineEdit* e : {CutoffEdit, XMinEdit, XMaxEdit}) e->setMaximumWidth(70);
  settings->addWidget(new QLabel("Cutoff at"));
  settings->addWidget(CutoffEdit);
  settings->addWidget(new QLabel("% of peak"));
  settings->addWidget(new QLabel("x-min"));
  settings->addWidget(XMinEdit);
  settings->addWidget(new QLabel("x-max"));
  settings->addWidget(XMaxEdit);
  layout->addLayout(settings);
  ResultMemo = Named(new QPlainTextEdit, "ResultMemo");
  ResultMemo->setReadOnly(true);
  ResultMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  ResultMemo->setTabStopDistance(120);
  layout->addWidget(ResultMemo);
  auto* averages = new QGridLayout;
  CountLabel = Named(new QLabel("n = 0"), "CountLabel");
  averages->addWidget(new QLabel("Running averages"), 0, 0);
  averages->addWidget(CountLabel, 0, 1);
  // Each average takes row i+1 because row 0 holds the count. The labels are named AveLabel1 to
  // AveLabel7.
  for (int i = 0; i < 7; ++i) {
    AveLabels[i] = Named(new QLabel, Format("AveLabel%d", i + 1).c_str());
    averages->addWidget(new QLabel(kAverageCaptions[i]), i + 1, 0);
    averages->addWidget(AveLabels[i], i + 1, 1);
  }
  layout->addLayout(averages);
  auto* buttons = new QHBoxLayout;
  RecalcButton = Named(new QPushButton("Recalc"), "RecalcButton");
  ResetAveButton = Named(new QPushButton("Reset Ave"), "ResetAveButton");
  AddToFitTableButton = Named(new QPushButton("Add to Fit Table"), "AddToFitTableButton");
  AddAveToFitTableButton = Named(new QPushButton("Add Ave to Fit Table"), "AddAveToFitTableButton");
  CloseButton = Named(new QPushButton("Close"), "CloseButton");
  for (QPushButton* b :
       {RecalcButton, ResetAveButton, AddToFitTableButton, AddAveToFitTableButton, CloseButton})
    buttons->addWidget(b);
  layout->addLayout(buttons);
  resize(520, 420);
}

void TMoment::bindControls() {
  MomentSettings& s = session_.workspace().maxent.moments.settings;
  // Editing the cutoff, x-min or x-max recomputes the moments right away, with no need to press
  // Recalc.
  const auto changed = [this] { recalculate(); };
  bind_.number(CutoffEdit, s.cutoffPercent, "%g", changed);
  bind_.number(XMinEdit, s.xMin, "%g", changed);
  bind_.number(XMaxEdit, s.xMax, "%g", changed);
}

void TMoment::connectControls() {
  connect(RecalcButton, &QPushButton::clicked, this, [this] { recalculate(); });
  connect(ResetAveButton, &QPushButton::clicked, this, [this] { resetAverages(); });
  connect(AddToFitTableButton, &QPushButton::clicked, this, [this] { addToFitTable(); });
  connect(AddAveToFitTableButton, &QPushButton::clicked, this, [this] { addAveragesToFitTable(); });
  connect(CloseButton, &QPushButton::clicked, this, &QWidget::hide);
}

// A finished run is a new spectrum: shown at once while the window is open.
void TMoment::connectToSession() {
  connect(&session_, &Session::maxentFinished, this, [this] {
    if (isVisible()) showState();
  });
}

void TMoment::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  showState();
}

void TMoment::showState() {
  {
    // recalculate returns early while the binder is showing, so filling the three edits does not
    // recompute once per edit. It runs once, after the scope ends.
    const auto scope = bind_.scope();
    bind_.show();
  }
  recalculate();
}

void TMoment::recalculate() {
  if (bind_.showing()) return;
  MaxentState& m = session_.workspace().maxent;
  if (m.running) return;  // the engine belongs to its worker until the run ends
  // With no spectrum the results box says so, but the running averages are still shown.
  if (!UpdateMoments(m)) {
    ResultMemo->setPlainText("No maximum-entropy spectrum yet");
    showAverages();
    return;
  }
  QString text;
  // This relies on UpdateMoments having set last whenever it returns true.
  for (const std::string& line : MomentLines(*m.moments.last)) text += Q(line) + "\n";
  ResultMemo->setPlainText(text);
  showAverages();
}

void TMoment::showAverages() {
  const MomentAverages& a = session_.workspace().maxent.moments.averages;
  CountLabel->setText(Q(a.countText()));
  for (int i = 0; i < 7; ++i) AveLabels[i]->setText(Q(a.text(i)));
}

void TMoment::resetAverages() {
  session_.workspace().maxent.moments.averages.reset();
  showAverages();
}

void TMoment::addToFitTable() {
  const MaxentState& m = session_.workspace().maxent;
  // If nothing has been calculated yet, the button does nothing.
  if (!m.moments.last) return;
  appendToFitTable(m.moments.last->values());
}

void TMoment::addAveragesToFitTable() {
  const MomentAverages& a = session_.workspace().maxent.moments.averages;
  // The array starts at zero and is then filled with the mean of each of the seven averages, in
  // caption order.
  std::array<double, 7> means{};
  for (int i = 0; i < 7; ++i) means[i] = a.mean(i);
  appendToFitTable(means);
}

void TMoment::appendToFitTable(const std::array<double, 7>& values) {
  // Without an open fit-table window, the row is dropped and nothing reports it.
  if (!session_.windows().widget(Window::fitTable)) return;
  const Workspace& ws = session_.workspace();
  std::vector<std::string> lines;
  // The header goes in only when the table has no lines, so it appears once, at the top. It is
  // split at newlines into separate table lines.
  if (ws.fitTable.lines.empty()) {
    std::istringstream header(MomentTableHeader());
    for (std::string line; std::getline(header, line);) lines.push_back(line);
  }
  // atoi reads only the leading digits of the displayed run text. For example, "1234abc" gives
  // 1234, and text with no leading digit gives 0.
  const int run = std::atoi(RunTextFromDisplay(ws.view.lines.RunNumber).c_str());
  // The row holds the run number, the field, the temperature and then the seven values.
  lines.push_back(MomentTableLine(run, RunFieldGauss(ws), ws.view.header.temperature, values));
  session_.appendToFitTable(lines);
}

}  // namespace pelta
