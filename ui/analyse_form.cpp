/*
 * Builds and runs the Analyse window, a dense Qt form whose fields edit the FitState returned by
 * fs(), and whose buttons fit, plot, judge the chi-square and load fit logs through the shared
 * workspace ws_. The constructor lays out the widgets, binds each edit and check box to a FitState
 * field through bind_, and connects buttons and session signals. It then collects and shows the
 * state once. Every user change takes the same path: a handler writes FitState, edited() collects
 * the parameter vector, showState() rewrites all widgets inside a bind_ scope, and
 * fitParametersChanged tells the rest of the session. While that scope is open, bind_.showing() is
 * true, and the handlers that check it ignore the writes instead of looping back into edited().
 */
#include "ui/analyse_form.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "core/errors.h"
#include "core/format.h"
#include "fitting/fit_catalogue.h"
#include "fitting/fit_curve.h"
#include "fitting/user_functions.h"
#include "plot/plot_settings.h"
#include "grouping/grouping_pass.h"
#include "ui/fit_status.h"
#include "ui/layout_helpers.h"
#include "ui/link_group_form.h"
#include "workspace/fit_session.h"
#include "ui/widget_helpers.h"

namespace pelta {

// The base class handles the press first. clicked is then emitted on every press, of any mouse
// button, not on release.
void ClickLabel::mousePressEvent(QMouseEvent* e) {
  QLabel::mousePressEvent(e);
  emit clicked();
}

namespace {

// Object names such as "Amp3" come from a printf-style pattern and the 1-based component number k.
QString N(const char* format, int k) { return Q(Format(format, k)); }

// Returns the widget it named, so construction, naming and assignment fit in one expression.
template <class T>
T* NamedK(T* w, const char* format, int k) {
  w->setObjectName(N(format, k));
  return w;
}

// The caption defaults to empty so only the box shows beside its edit; the tooltip carries the
// meaning.
QCheckBox* Fix(const QString& name, const char* caption = "") {
  auto* b = new QCheckBox(caption);
  b->setObjectName(name);
  b->setToolTip("Fix");
  return b;
}

// The fixed 16 × 14 size lets an up and a down arrow stack within one row of the dense form.
QToolButton* Arrow(const QString& name, Qt::ArrowType type) {
  auto* b = new QToolButton;
  b->setObjectName(name);
  b->setArrowType(type);
  b->setFixedSize(16, 14);
  return b;
}

}  // namespace

// ---------------------------------------------------------------- layout

TAnalyseForm::TAnalyseForm(Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window),
      session_(session),
      ws_(session.workspace()),
      dialogs_(session.dialogs()) {
  setObjectName("AnalyseForm");
  setWindowTitle("Analyse");
  // A dense form: the small dialog font lets the six columns and their panels fit the
  // window's fixed size.
  QFont small = font();
  // The min keeps a system font that is already smaller than 8 points.
  small.setPointSizeF(std::min(small.pointSizeF(), 8.0));
  setFont(small);
  // The order matters. bindControls needs the built widgets. connectControls needs linkForm_ for
  // its chosen signal and finds the line edits by searching the children. collect must fill the
  // parameter vector before showState writes it to the widgets.
  buildLayout();
  linkForm_ = new TLinkGroupForm(this);
  bindControls();
  connectControls();
  connectToSession();
  collect();
  showState();
  resize(kWidth, kHeight);
}

// Grid row 0 holds the left column (components, help line, baseline and range) and the right
// column of mode panels. Row 1 holds the button strip and row 2 the count-loss panel, each
// spanning both columns. Only row 0 stretches, so extra height goes to the panels.
void TAnalyseForm::buildLayout() {
  auto* layout = new QGridLayout(this);
  layout->setSpacing(4);
  layout->setContentsMargins(6, 6, 6, 6);
  auto* left = new QVBoxLayout;
  left->addWidget(buildComponentsBox());
  // HelpText shows the help of the function last clicked or stepped to, through showHelp.
  HelpText = Named(new QLabel, "HelpText");
  HelpText->setWordWrap(true);
  HelpText->setMinimumHeight(30);
  HelpText->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  left->addWidget(HelpText);
  auto* lower = new QHBoxLayout;
  lower->addWidget(buildBaselineBox());
  lower->addWidget(buildRangeBox());
  left->addLayout(lower);
  auto* right = new QVBoxLayout;
  right->addWidget(buildAsymmetryBox());
  right->addWidget(buildFitModeBox());
  right->addWidget(buildN0BGBox());
  right->addWidget(buildAlphaN0BGBox());
  right->addWidget(buildGroupBox());
  right->addWidget(buildPulseBox());
  auto* countLossAndPolarity = new QHBoxLayout;
  countLossAndPolarity->addWidget(buildCountLossBox(), 1);
  countLossAndPolarity->addWidget(buildPolarityBox());
  right->addLayout(countLossAndPolarity);
  right->addStretch(1);
  layout->addLayout(left, 0, 0);
  layout->addLayout(right, 0, 1);
  layout->addWidget(buildButtons(), 1, 0, 1, 2);
  layout->addWidget(buildCountLossPanel(), 2, 0, 1, 2);
  layout->setRowStretch(0, 1);
}

QGroupBox* TAnalyseForm::buildComponentsBox() {
  auto* box = Named(new QGroupBox("Components"), "ComponentsBox");
  auto* v = new QVBoxLayout(box);
  v->setSpacing(2);
  auto* head = new QHBoxLayout;
  AmplitudeCaption = Named(new QLabel("Amplitude"), "AmplitudeCaption");
  MaxLabel = Named(new QLabel, "MaxLabel");
  CompUp = Arrow("CompUp", Qt::UpArrow);
  CompDown = Arrow("CompDown", Qt::DownArrow);
  head->addWidget(AmplitudeCaption);
  head->addStretch(1);
  head->addWidget(MaxLabel);
  head->addWidget(CompUp);
  head->addWidget(CompDown);
  v->addLayout(head);
  auto* columns = new QHBoxLayout;
  columns->setSpacing(6);
  // All kMaxComponents columns are built once. showComponent hides those beyond the current
  // maximum, so raising it needs no new widgets.
  for (int k = 1; k <= kMaxComponents; ++k) columns->addWidget(buildComponentColumn(k));
  columns->addStretch(1);
  v->addLayout(columns);
  v->addStretch(1);
  return box;
}

// Fills the ComponentControls at index k − 1 for the 1-based component k. Grid rows: 0 select box,
// 1 amplitude, 2 oscillation selector, 3–5 its three parameters, 6 relaxation selector, 7–9 its
// parameters, and 10 a stretch taking the slack.
QWidget* TAnalyseForm::buildComponentColumn(int k) {
  ComponentControls& c = components[static_cast<std::size_t>(k - 1)];
  c.column = NamedK(new QWidget, "Component%d", k);
  auto* g = new QGridLayout(c.column);
  g->setContentsMargins(0, 0, 0, 0);
  g->setHorizontalSpacing(2);
  g->setVerticalSpacing(2);
  c.sel = NamedK(new QCheckBox(N("C%d", k)), "Comp%d", k);
  g->addWidget(c.sel, 0, 0, 1, 3);
  c.ampLabel = NamedK(new ClickLabel("Ampl"), "AmpLabel%d", k);
  c.amp = NumberField(N("Amp%d", k), 50);
  c.ampFix = Fix(N("AmpFix%d", k));
  Row(g, 1, c.ampLabel, c.amp, c.ampFix);
  // The lambda takes references to the member pointers, so it fills c.oscName, c.oscUp and
  // c.oscDown (or the rel ones) directly. Names get the prefix and k, as in "OscName2".
  auto selector = [&](ClickLabel*& name, QToolButton*& up, QToolButton*& down, const char* prefix,
                      int row) {
    auto* line = new QHBoxLayout;
    line->setSpacing(1);
    name = new ClickLabel;
    name->setObjectName(Q(Format("%sName%d", prefix, k)));
    name->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // A long function name does not widen its column: it is cut short here and given in
    // full in its tooltip.
    name->setMinimumWidth(64);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    up = Arrow(Q(Format("%sUp%d", prefix, k)), Qt::UpArrow);
    down = Arrow(Q(Format("%sDown%d", prefix, k)), Qt::DownArrow);
    auto* arrows = new QVBoxLayout;
    arrows->setSpacing(0);
    arrows->addWidget(up);
    arrows->addWidget(down);
    line->addWidget(name, 1);
    line->addLayout(arrows);
    g->addLayout(line, row, 0, 1, 3);
  };
  selector(c.oscName, c.oscUp, c.oscDown, "Osc", 2);
  for (int p = 1; p <= 3; ++p) {
    auto i = static_cast<std::size_t>(p - 1);
    c.oscLabel[i] = new ClickLabel;
    c.oscLabel[i]->setObjectName(Q(Format("OscLabel%d_%d", p, k)));
    c.osc[i] = NumberField(Q(Format("OscP%d_%d", p, k)), 50);
    c.oscFix[i] = Fix(Q(Format("OscFix%d_%d", p, k)));
    // Rows 3, 4 and 5 for p = 1 to 3. Object names carry both numbers, as "OscP2_4" for parameter
    // 2 of component 4.
    Row(g, 2 + p, c.oscLabel[i], c.osc[i], c.oscFix[i]);
  }
  selector(c.relName, c.relUp, c.relDown, "Rel", 6);
  for (int p = 1; p <= 3; ++p) {
    auto i = static_cast<std::size_t>(p - 1);
    c.relLabel[i] = new ClickLabel;
    c.relLabel[i]->setObjectName(Q(Format("RelLabel%d_%d", p, k)));
    c.rel[i] = NumberField(Q(Format("RelP%d_%d", p, k)), 50);
    c.relFix[i] = Fix(Q(Format("RelFix%d_%d", p, k)));
    // Rows 7 to 9, below the relaxation selector in row 6.
    Row(g, 6 + p, c.relLabel[i], c.rel[i], c.relFix[i]);
  }
  g->setRowStretch(10, 1);
  return c.column;
}

QGroupBox* TAnalyseForm::buildAsymmetryBox() {
  auto* box = Named(new QGroupBox("Asymmetry"), "AsymmetryBox");
  auto* g = new QGridLayout(box);
  g->setVerticalSpacing(2);
  AInitEdit = NumberField("AInitEdit");
  AFinalEdit = NumberField("AFinalEdit");
  ARelaxEdit = NumberField("ARelaxEdit");
  AInitFix = Fix("AInitFix");
  AFinalFix = Fix("AFinalFix");
  ARelaxFix = Fix("ARelaxFix");
  Row(g, 0, "a-initial", AInitEdit, AInitFix);
  Row(g, 1, "a-baseline", AFinalEdit, AFinalFix);
  Row(g, 2, "a-relaxing", ARelaxEdit, ARelaxFix);
  // The three radio buttons choose which asymmetry is derived rather than fitted. showState checks
  // one of them from fp.Dparam, and their clicked handlers set it.
  auto* dep = Named(new QGroupBox("Dependent Asymmetry"), "DependentAsymmetry");
  auto* d = new QHBoxLayout(dep);
  d->setContentsMargins(4, 2, 4, 2);
  DepInitial = Named(new QRadioButton("Initial "), "DepInitial");
  DepRelaxing = Named(new QRadioButton("Relaxing"), "DepRelaxing");
  DepFinal = Named(new QRadioButton("Baseline"), "DepFinal");
  for (auto* b : {DepInitial, DepRelaxing, DepFinal}) d->addWidget(b);
  g->addWidget(dep, 3, 0, 1, 3);
  // DepAmpl starts empty; showState refills its items on every pass from the component count and
  // the dependent asymmetry.
  DepAmpl = Named(new QComboBox, "DepAmpl");
  g->addWidget(new QLabel("Dependent Amplitude"), 4, 0);
  g->addWidget(DepAmpl, 4, 1, 1, 2);
  UseFractions = Named(new QCheckBox("Use fractions"), "UseFractions");
  g->addWidget(UseFractions, 5, 0, 1, 3);
  return box;
}

QGroupBox* TAnalyseForm::buildFitModeBox() {
  auto* box = Named(new QGroupBox("Group to Fit"), "FitModeBox");
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(4, 2, 4, 2);
  FitModeLabel = Named(new QLabel, "FitModeLabel");
  FitModeLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  FitModeUp = Arrow("FitModeUp", Qt::UpArrow);
  FitModeDown = Arrow("FitModeDown", Qt::DownArrow);
  auto* arrows = new QVBoxLayout;
  arrows->setSpacing(0);
  arrows->addWidget(FitModeUp);
  arrows->addWidget(FitModeDown);
  h->addWidget(FitModeLabel, 1);
  h->addLayout(arrows);
  return box;
}

QGroupBox* TAnalyseForm::buildN0BGBox() {
  // In a group box title "&&" shows as one ampersand, since a lone "&" would mark a keyboard
  // shortcut.
  N0BGBox = Named(new QGroupBox("N0 && BG"), "N0BGBox");
  auto* g = new QGridLayout(N0BGBox);
  g->setVerticalSpacing(2);
  N0Edit = NumberField("N0Edit");
  BGEdit = NumberField("BGEdit");
  N0Fix = Fix("N0Fix");
  BGFix = Fix("BGFix");
  Row(g, 0, "N0", N0Edit, N0Fix);
  Row(g, 1, "BG", BGEdit, BGFix);
  return N0BGBox;
}

// Shown only for fgFB fits. Its N0 edit is a second view of the same N0 parameter as N0Edit in the
// single-group panel, with its own fix flag.
QGroupBox* TAnalyseForm::buildAlphaN0BGBox() {
  AlphaN0BGBox = Named(new QGroupBox("Alpha, N0 && BG"), "AlphaN0BGBox");
  auto* g = new QGridLayout(AlphaN0BGBox);
  g->setVerticalSpacing(2);
  AlphaEdit = NumberField("AlphaEdit");
  FBN0Edit = NumberField("FBN0Edit");
  BGFEdit = NumberField("BGFEdit");
  BGBEdit = NumberField("BGBEdit");
  AlphaFix = Fix("AlphaFix");
  FBN0Fix = Fix("FBN0Fix");
  BGFFix = Fix("BGFFix");
  BGBFix = Fix("BGBFix");
  Row(g, 0, "Alpha", AlphaEdit, AlphaFix);
  Row(g, 1, "N0", FBN0Edit, FBN0Fix);
  Row(g, 2, "BG(F)", BGFEdit, BGFFix);
  Row(g, 3, "BG(B)", BGBEdit, BGBFix);
  return AlphaN0BGBox;
}

// Shown only when fitting all groups. The four edits and fix boxes stand for the one group chosen
// with the arrows, shownGroup_, not for all groups at once.
QGroupBox* TAnalyseForm::buildGroupBox() {
  GroupBox = Named(new QGroupBox("Groups"), "GroupBox");
  auto* g = new QGridLayout(GroupBox);
  g->setVerticalSpacing(2);
  GroupLabel = Named(new QLabel, "GroupLabel");
  GroupUp = Arrow("GroupUp", Qt::UpArrow);
  GroupDown = Arrow("GroupDown", Qt::DownArrow);
  auto* head = new QHBoxLayout;
  auto* arrows = new QVBoxLayout;
  arrows->setSpacing(0);
  arrows->addWidget(GroupUp);
  arrows->addWidget(GroupDown);
  head->addWidget(GroupLabel, 1);
  head->addLayout(arrows);
  g->addLayout(head, 0, 0, 1, 3);
  GrpAmplEdit = NumberField("GrpAmplEdit");
  GrpPhasEdit = NumberField("GrpPhasEdit");
  GrpN0Edit = NumberField("GrpN0Edit");
  GrpBGEdit = NumberField("GrpBGEdit");
  GrpAmplFix = Fix("GrpAmplFix");
  GrpPhasFix = Fix("GrpPhasFix");
  GrpN0Fix = Fix("GrpN0Fix");
  GrpBGFix = Fix("GrpBGFix");
  Row(g, 1, "Ampl", GrpAmplEdit, GrpAmplFix);
  Row(g, 2, "Phas", GrpPhasEdit, GrpPhasFix);
  Row(g, 3, "N0", GrpN0Edit, GrpN0Fix);
  Row(g, 4, "BG", GrpBGEdit, GrpBGFix);
  GlobalFix = Named(new QCheckBox("Global Fix"), "GlobalFix");
  g->addWidget(GlobalFix, 5, 0, 1, 3);
  return GroupBox;
}

QGroupBox* TAnalyseForm::buildBaselineBox() {
  auto* box = Named(new QGroupBox("Baseline / t0"), "BaselineBox");
  auto* g = new QGridLayout(box);
  g->setVerticalSpacing(2);
  BslnLambdaEdit = NumberField("BslnLambdaEdit");
  BslnBetaEdit = NumberField("BslnBetaEdit");
  TzOffsetEdit = NumberField("TzOffsetEdit");
  BslnLambdaFix = Fix("BslnLambdaFix");
  BslnBetaFix = Fix("BslnBetaFix");
  TzOffsetFix = Fix("TzOffsetFix");
  Row(g, 0, "Lambda", BslnLambdaEdit, BslnLambdaFix);
  Row(g, 1, "Beta", BslnBetaEdit, BslnBetaFix);
  Row(g, 2, "t0 offset (ns)", TzOffsetEdit, TzOffsetFix);
  return box;
}

QGroupBox* TAnalyseForm::buildRangeBox() {
  auto* box = Named(new QGroupBox("Time range (us)"), "RangeBox");
  auto* g = new QGridLayout(box);
  g->setVerticalSpacing(2);
  TimeFromEdit = NumberField("TimeFromEdit", 42);
  TimeToEdit = NumberField("TimeToEdit", 42);
  TimeFrom2Edit = NumberField("TimeFrom2Edit", 42);
  TimeTo2Edit = NumberField("TimeTo2Edit", 42);
  ExcludeRange = Named(new QCheckBox("exclude range"), "ExcludeRange");
  g->addWidget(new QLabel("From"), 0, 0);
  g->addWidget(TimeFromEdit, 0, 1);
  g->addWidget(new QLabel("to"), 0, 2);
  g->addWidget(TimeToEdit, 0, 3);
  g->addWidget(ExcludeRange, 1, 0, 1, 4);
  g->addWidget(TimeFrom2Edit, 2, 1);
  g->addWidget(new QLabel("to"), 2, 2);
  g->addWidget(TimeTo2Edit, 2, 3);
  return box;
}

QGroupBox* TAnalyseForm::buildPulseBox() {
  auto* box = Named(new QGroupBox("Pulse Structure"), "PulseBox");
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(4, 2, 4, 2);
  DoublePulse = Named(new QCheckBox("Double pulse"), "DoublePulse");
  PulseSepEdit = NumberField("PulseSepEdit");
  h->addWidget(DoublePulse);
  h->addWidget(PulseSepEdit);
  h->addWidget(new QLabel("ns separation"));
  return box;
}

QGroupBox* TAnalyseForm::buildCountLossBox() {
  auto* box = Named(new QGroupBox("Count Loss"), "CountLossBox");
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(4, 2, 4, 2);
  CountLossMod = Named(new QCheckBox("Modelling Enabled"), "CountLossMod");
  h->addWidget(CountLossMod);
  return box;
}

QGroupBox* TAnalyseForm::buildPolarityBox() {
  PolarityBox = Named(new QGroupBox("Polarity"), "PolarityBox");
  auto* h = new QHBoxLayout(PolarityBox);
  h->setContentsMargins(4, 2, 4, 2);
  PolarityPos = Named(new QRadioButton("Pos"), "PolarityPos");
  PolarityNeg = Named(new QRadioButton("Neg"), "PolarityNeg");
  // The fit function has no negative-muon terms yet: a negative choice would fit the
  // asymmetry model with its asymmetries held.
  PolarityNeg->setEnabled(false);
  PolarityNeg->setToolTip("The negative-muon model is not available");
  h->addWidget(PolarityPos);
  h->addWidget(PolarityNeg);
  h->addStretch(1);
  return PolarityBox;
}

// The panel's fixed height is the window's growth from kHeight to kCountLossHeight less 4 pixels,
// the layout's spacing. This lets showCountLoss resize the window between exactly those two
// heights.
QGroupBox* TAnalyseForm::buildCountLossPanel() {
  CountLossPanel = Named(new QGroupBox("Count Loss Modelling"), "CountLossPanel");
  CountLossPanel->setFixedHeight(kCountLossHeight - kHeight - 4);
  auto* h = new QHBoxLayout(CountLossPanel);
  h->setContentsMargins(4, 0, 4, 0);
  SimpleButton = Named(new QRadioButton("Simple"), "SimpleButton");
  PolynomialButton = Named(new QRadioButton("Polynomial"), "PolynomialButton");
  LinearButton = Named(new QRadioButton("Linear"), "LinearButton");
  PowLawButton = Named(new QRadioButton("Pow.Law"), "PowLawButton");
  // Linear and Pow.Law are built but hidden and disabled; only Simple and Polynomial get handlers.
  for (auto* b : {LinearButton, PowLawButton}) {
    b->setVisible(false);
    b->setEnabled(false);
  }
  auto* variants = new QVBoxLayout;
  variants->setSpacing(0);
  for (auto* b : {SimpleButton, PolynomialButton, LinearButton, PowLawButton})
    variants->addWidget(b);
  h->addLayout(variants);
  // Builds a captioned cell with its fix box over the edit and returns the holder widget, named
  // like "C2EditCell", so the caller can hide the whole cell. The holder's setLayout makes it the
  // edit's parent, which showCountLoss relies on when it hides C2 to C4 through parentWidget().
  auto field = [&](QLineEdit*& edit, QCheckBox*& fix, const char* caption, const char* name,
                   const char* fixName) {
    auto* cell = new QVBoxLayout;
    cell->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(caption));
    fix = Fix(fixName, "fix");
    top->addWidget(fix);
    edit = NumberField(name);
    cell->addLayout(top);
    cell->addWidget(edit);
    auto* holder = new QWidget;
    holder->setObjectName(QString(name) + "Cell");
    holder->setLayout(cell);
    h->addWidget(holder);
    return holder;
  };
  field(DT0Edit, DT0Fix, "DT0", "DT0Edit", "DT0Fix");
  // The DT1 cell stays hidden and its edit disabled, though its value is still bound in
  // bindControls.
  field(DT1Edit, DT1Fix, "DT1", "DT1Edit", "DT1Fix")->setVisible(false);
  DT1Edit->setEnabled(false);
  field(C2Edit, C2Fix, "C2", "C2Edit", "C2Fix");
  field(C3Edit, C3Fix, "C3", "C3Edit", "C3Fix");
  field(C4Edit, C4Fix, "C4", "C4Edit", "C4Fix");
  Changes = Named(new QCheckBox("Changes"), "Changes");
  h->addWidget(Changes);
  h->addStretch(1);
  return CountLossPanel;
}

QWidget* TAnalyseForm::buildButtons() {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  FIT = Named(new QPushButton("FIT"), "FIT");
  Chi = Named(new QPushButton(QString::fromUtf8("\u03c7")), "Chi");
  PLOT = Named(new QPushButton("PLOT"), "PLOT");
  Revert = Named(new QPushButton("Revert"), "Revert");
  SetBG = Named(new QPushButton("Set BG"), "SetBG");
  UnsetBG = Named(new QPushButton("Unset BG"), "UnsetBG");
  BGtoGrp = Named(new QPushButton("BG etc->Grp"), "BGtoGrp");
  AddToFitTable = Named(new QPushButton("Add to Fit table"), "AddToFitTable");
  LoadFit = Named(new QPushButton("Load"), "LoadFit");
  // The chi-square and its verdict share one narrow column so the row keeps the window's width.
  ChiText = Named(new QLabel, "ChiText");
  QualityText = Named(new QLabel, "QualityText");
  auto* results = new QVBoxLayout;
  results->setSpacing(0);
  for (QLabel* l : {ChiText, QualityText}) {
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    results->addWidget(l);
  }
  // The small padding keeps all nine buttons and the result column within the fixed width.
  for (auto* b : {FIT, Chi, PLOT, Revert, SetBG, UnsetBG, BGtoGrp, AddToFitTable, LoadFit}) {
    b->setStyleSheet("padding: 2px 5px");
    h->addWidget(b);
  }
  h->addLayout(results, 1);
  // Unset BG starts disabled. showModePanels later enables one of Set BG and Unset BG, depending
  // on whether a background is set.
  UnsetBG->setEnabled(false);
  return row;
}

// ---------------------------------------------------------------- bindings

void TAnalyseForm::bindControls() {
  // Each bind_ call ties a widget to a FitState field, with a printf format for display and a
  // callback run after the user changes it; most callbacks are edited(). Plain references such as
  // v[pidx::N0] are taken once here and stay tied to that FitState object.
  FitState& s = fs();
  Tfitpar& fp = s.Fitpar;
  ParamVector& v = s.ParamValue;
  const auto changed = [this] { edited(); };
  for (int k = 1; k <= kMaxComponents; ++k) bindComponent(k);
  bind_.number(AInitEdit, v[pidx::AInit], "%6.3f", changed);
  bind_.number(AFinalEdit, v[pidx::AFinal], "%6.3f", changed);
  bind_.number(ARelaxEdit, v[pidx::ARelax], "%6.3f", changed);
  bind_.check(AInitFix, fp.AInitFix, changed);
  bind_.check(AFinalFix, fp.AFinalFix, changed);
  bind_.check(ARelaxFix, fp.ARelaxFix, changed);
  bind_.check(UseFractions, s.Options.UseFractions, changed);
  bind_.number(N0Edit, v[pidx::N0], "%7.2f", changed);
  bind_.number(BGEdit, v[pidx::BG], "%7.2f", changed);
  bind_.check(N0Fix, s.Fix.N0, changed);
  bind_.check(BGFix, s.Fix.BG, changed);
  bind_.number(AlphaEdit, v[pidx::Alpha], "%7.5f", changed);
  // FBN0Edit edits the same ParamValue entry as N0Edit, but its fix flag is s.Fix.FBN0. The two
  // edits sit in panels that showModePanels shows for different modes.
  bind_.number(FBN0Edit, v[pidx::N0], "%7.2f", changed);
  bind_.number(BGFEdit, v[pidx::BGF], "%7.2f", changed);
  bind_.number(BGBEdit, v[pidx::BGB], "%7.2f", changed);
  bind_.check(AlphaFix, s.Fix.Alpha, changed);
  bind_.check(FBN0Fix, s.Fix.FBN0, changed);
  bind_.check(BGFFix, s.Fix.BGF, changed);
  bind_.check(BGBFix, s.Fix.BGB, changed);
  // The group edits cannot hold a fixed reference. Each access goes through a FieldRef lambda that
  // indexes by shownGroup_ at that moment. After GroupUp moves from group 2 to 3, the same edit
  // shows and writes pidx::GrpAmpl(3) instead of pidx::GrpAmpl(2).
  auto groupEntry = [this](int (*index)(int)) -> FieldRef<double> {
    return [this, index]() -> double& { return fs().ParamValue[index(shownGroup_)]; };
  };
  bind_.number<double>(GrpAmplEdit, groupEntry(pidx::GrpAmpl), "%7.2f", changed);
  bind_.number<double>(GrpPhasEdit, groupEntry(pidx::GrpPhas), "%7.2f", changed);
  bind_.number<double>(GrpN0Edit, groupEntry(pidx::GrpN0), "%7.2f", changed);
  bind_.number<double>(GrpBGEdit, groupEntry(pidx::GrpBG), "%7.2f", changed);
  // There is no callback: globalFix_ only decides how groupFixClicked spreads a tick, and
  // globalFixClicked, connected separately, acts on ticking the box.
  bind_.check(GlobalFix, globalFix_, {});
  bind_.number(BslnLambdaEdit, v[pidx::BslnLambda], "%6.3f", changed);
  bind_.number(BslnBetaEdit, v[pidx::BslnBeta], "%6.3f", changed);
  bind_.number(TzOffsetEdit, v[pidx::TzOffset], "%8.5f", changed);
  bind_.check(BslnLambdaFix, s.Fix.BslnLambda, changed);
  bind_.check(BslnBetaFix, s.Fix.BslnBeta, changed);
  bind_.check(TzOffsetFix, s.Fix.TzOffset, changed);
  bind_.number(TimeFromEdit, fp.TimeFrom, "%g", changed);
  bind_.number(TimeToEdit, fp.TimeTo, "%g", changed);
  // The exclusion box and its pair are bound to member copies. excludeRangeEdited copies them into
  // the fit record, where 0 and 0 mean no exclusion.
  const auto rangeChanged = [this] { excludeRangeEdited(); };
  bind_.check(ExcludeRange, excludeOn_, rangeChanged);
  bind_.number(TimeFrom2Edit, excludeFrom_, "%g", rangeChanged);
  bind_.number(TimeTo2Edit, excludeTo_, "%g", rangeChanged);
  bind_.check(DoublePulse, s.Options.DoublePulseChecked, changed);
  // The separation is passed on to the options before edited() collects, so the collected state
  // sees the new value.
  bind_.number(PulseSepEdit, s.DoublePulseSeparationNs, "%6.2f", [this] {
    SetDoublePulseSeparation(fs().Options, fs().DoublePulseSeparationNs);
    edited();
  });
  bind_.number(DT0Edit, v[pidx::DT0], "%5.2f", changed);
  bind_.number(DT1Edit, v[pidx::DT1], "%6.4f", changed);
  bind_.number(C2Edit, v[pidx::C2], "%6.3f", changed);
  bind_.number(C3Edit, v[pidx::C3], "%6.3f", changed);
  bind_.number(C4Edit, v[pidx::C4], "%6.3f", changed);
  bind_.check(DT0Fix, s.Fix.DT0, changed);
  bind_.check(DT1Fix, s.Fix.DT1, changed);
  bind_.check(C2Fix, s.Fix.C2, changed);
  bind_.check(C3Fix, s.Fix.C3, changed);
  bind_.check(C4Fix, s.Fix.C4, changed);
  bind_.check(Changes, s.CountLossChanges, changed);
  // Pos maps to false and Neg to true in negativePolarity_; applyPolarity then hands the value to
  // the FitState.
  bind_.choice<bool>({{PolarityPos, false}, {PolarityNeg, true}}, negativePolarity_,
                     [this] { applyPolarity(); });
}

// ComponentArray fields are indexed by the 1-based k directly, unlike the components array. The
// pointers to the three fix arrays let one loop over p pick OscP1Fix to OscP3Fix and RelP1Fix to
// RelP3Fix.
void TAnalyseForm::bindComponent(int k) {
  ComponentControls& c = components[static_cast<std::size_t>(k - 1)];
  Tfitpar& fp = fs().Fitpar;
  ParamVector& v = fs().ParamValue;
  const auto changed = [this] { edited(); };
  bind_.number(c.amp, v[pidx::Amp(k)], "%6.4f", changed);
  bind_.check(c.ampFix, fp.AmpFix[k], changed);
  ComponentArray<bool>* oscFix[3] = {&fp.OscP1Fix, &fp.OscP2Fix, &fp.OscP3Fix};
  ComponentArray<bool>* relFix[3] = {&fp.RelP1Fix, &fp.RelP2Fix, &fp.RelP3Fix};
  for (int p = 1; p <= 3; ++p) {
    auto i = static_cast<std::size_t>(p - 1);
    bind_.number(c.osc[i], v[pidx::OscP(k, p)], "%g", changed);
    bind_.number(c.rel[i], v[pidx::RelP(k, p)], "%g", changed);
    bind_.check(c.oscFix[i], (*oscFix[i])[k], changed);
    bind_.check(c.relFix[i], (*relFix[i])[k], changed);
  }
}

// ---------------------------------------------------------------- connections

void TAnalyseForm::connectControls() {
  for (int k = 1; k <= kMaxComponents; ++k) connectComponent(k);
  // This runs after every line edit exists, since it finds them by searching the form's children.
  restoreUnreadableEdits();
  // SetComponentColumns receives the raised maximum. showState clamps what is shown to 3 through
  // kMaxComponents and disables the arrow at each end.
  connect(CompUp, &QToolButton::clicked, this, [this] {
    SetComponentColumns(fs(), fs().Options.NCompMax + 1);
    edited();
  });
  connect(CompDown, &QToolButton::clicked, this, [this] {
    SetComponentColumns(fs(), fs().Options.NCompMax - 1);
    edited();
  });
  const std::pair<QRadioButton*, DepParam> deps[] = {
      {DepInitial, dpInitial}, {DepRelaxing, dpRelaxing}, {DepFinal, dpFinal}};
  for (const auto& [button, dparam] : deps) {
    connect(button, &QRadioButton::clicked, this, [this, dparam = dparam] {
      // Nothing changes while showState is writing the widgets.
      if (bind_.showing()) return;
      SetDependentAsymmetry(fs(), dparam);
      edited();
    });
  }
  // activated fires only on a user's choice, not when showState clears and refills the list.
  connect(DepAmpl, &QComboBox::activated, this, [this](int index) {
    if (bind_.showing()) return;
    SetDependentIndex(fs(), index);
    edited();
  });
  // Up may ask for grp + 1 past the last mode; chooseFitMode refuses modes outside 0 to 5. Down
  // checks grp > 0 itself. The direction is passed on with the mode.
  connect(FitModeUp, &QToolButton::clicked, this,
          [this] { chooseFitMode(fs().Fitpar.grp + 1, +1); });
  connect(FitModeDown, &QToolButton::clicked, this, [this] {
    if (fs().Fitpar.grp > 0) chooseFitMode(fs().Fitpar.grp - 1, -1);
  });
  connect(GroupUp, &QToolButton::clicked, this, [this] {
    // The shown group stops at the smaller of the group count and kMaxFitGroups. With no groups
    // the result is 0, which showGroupBox clamps back to 1.
    shownGroup_ = std::min(shownGroup_ + 1, std::min(groupCount(), kMaxFitGroups));
    showState();
  });
  connect(GroupDown, &QToolButton::clicked, this, [this] {
    shownGroup_ = std::max(shownGroup_ - 1, 1);
    showState();
  });
  // Each fix box passes a pointer to the Tfitpar flag array it governs; the GrpBGFix box maps to
  // the field spelled GrpBgFix.
  connect(GrpAmplFix, &QCheckBox::clicked, this,
          [this] { groupFixClicked(GrpAmplFix, &Tfitpar::GrpAmplFix); });
  connect(GrpPhasFix, &QCheckBox::clicked, this,
          [this] { groupFixClicked(GrpPhasFix, &Tfitpar::GrpPhasFix); });
  connect(GrpN0Fix, &QCheckBox::clicked, this,
          [this] { groupFixClicked(GrpN0Fix, &Tfitpar::GrpN0Fix); });
  connect(GrpBGFix, &QCheckBox::clicked, this,
          [this] { groupFixClicked(GrpBGFix, &Tfitpar::GrpBgFix); });
  connect(GlobalFix, &QCheckBox::clicked, this, &TAnalyseForm::globalFixClicked);
  connect(CountLossMod, &QCheckBox::clicked, this, &TAnalyseForm::countLossSwitched);
  connect(SimpleButton, &QRadioButton::clicked, this, [this] { countLossVariantChosen(false); });
  connect(PolynomialButton, &QRadioButton::clicked, this, [this] { countLossVariantChosen(true); });
  connect(PLOT, &QPushButton::clicked, this, &TAnalyseForm::plotFitCurve);
  connect(FIT, &QPushButton::clicked, this, &TAnalyseForm::startFit);
  connect(Chi, &QPushButton::clicked, this, &TAnalyseForm::updateChiSquare);
  connect(Revert, &QPushButton::clicked, this, &TAnalyseForm::revertFit);
  connect(SetBG, &QPushButton::clicked, this, &TAnalyseForm::setBackground);
  connect(UnsetBG, &QPushButton::clicked, this, &TAnalyseForm::unsetBackground);
  connect(BGtoGrp, &QPushButton::clicked, this, &TAnalyseForm::backgroundToGrouping);
  connect(AddToFitTable, &QPushButton::clicked, this, &TAnalyseForm::addToFitTable);
  connect(LoadFit, &QPushButton::clicked, this, &TAnalyseForm::loadFitLog);
  // The link form returns a parameter index and the chosen group, stored directly in
  // ParamLinkGroup. edited() then repaints the link colours through showState.
  connect(linkForm_, &TLinkGroupForm::chosen, this, [this](int parameter, int group) {
    fs().ParamLinkGroup[parameter] = group;
    edited();
  });
}

// A text that does not read as a number leaves its value unchanged: the edit shows the
// value again.
void TAnalyseForm::restoreUnreadableEdits() {
  for (QLineEdit* edit : findChildren<QLineEdit*>()) {
    connect(edit, &QLineEdit::editingFinished, this, [this, edit] {
      // When FieldNumber gives no value for the text, showState writes the bound value back. For
      // example, "1.2.3" typed in an amplitude returns to the stored amplitude.
      if (!bind_.showing() && !FieldNumber(edit)) showState();
    });
  }
}

void TAnalyseForm::connectComponent(int k) {
  ComponentControls& c = components[static_cast<std::size_t>(k - 1)];
  // Selecting a component changes the record's Sel flags, so recordChanged copies the record into
  // the parameter vector before collecting.
  connect(c.sel, &QCheckBox::clicked, this, [this, k](bool on) {
    if (bind_.showing()) return;
    SetComponentSelected(fs(), k, on);
    recordChanged();
  });
  connect(c.oscUp, &QToolButton::clicked, this, [this, k] { stepFunction(k, true, +1); });
  connect(c.oscDown, &QToolButton::clicked, this, [this, k] { stepFunction(k, true, -1); });
  connect(c.relUp, &QToolButton::clicked, this, [this, k] { stepFunction(k, false, +1); });
  connect(c.relDown, &QToolButton::clicked, this, [this, k] { stepFunction(k, false, -1); });
  // Clicking a function name shows its help; clicking a parameter label asks for that parameter's
  // link group.
  connect(c.oscName, &ClickLabel::clicked, this, [this, k] { showHelp(k, true); });
  connect(c.relName, &ClickLabel::clicked, this, [this, k] { showHelp(k, false); });
  connect(c.ampLabel, &ClickLabel::clicked, this, [this, k] { editLinkGroup(pidx::Amp(k)); });
  for (int p = 1; p <= 3; ++p) {
    auto i = static_cast<std::size_t>(p - 1);
    connect(c.oscLabel[i], &ClickLabel::clicked, this,
            [this, k, p] { editLinkGroup(pidx::OscP(k, p)); });
    connect(c.relLabel[i], &ClickLabel::clicked, this,
            [this, k, p] { editLinkGroup(pidx::RelP(k, p)); });
  }
}

void TAnalyseForm::connectToSession() {
  // The grouping's alpha is the fit's in every mode (a fitted "F,B" alpha until it changes).
  connect(&session_, &Session::alphaChanged, this, [this](float alpha) {
    // The new alpha is shown, but it is not collected or announced as a parameter change.
    fs().Fitpar.Alpha = alpha;
    showState();
  });
  connect(&session_, &Session::runLoaded, this, [this] {
    // A hidden form is refreshed by showEvent when it opens.
    if (isVisible()) showState();
  });
  connect(&session_, &Session::fitFinished, this, [this] { showState(); });
  // A model taken from a fit log (here or in the Fit Log window) is shown and plotted.
  connect(&session_, &Session::fitModelLoaded, this, [this] {
    showModeChange();
    emit session_.fitParametersChanged();
    // The curve and chi-square are made only when grouped data has points, so a model loaded
    // before any run is just shown.
    if (ws_.grouping.GroupedData.npts > 0) {
      plotFitCurve();
      updateChiSquare();
    }
  });
  connect(&session_, &Session::fitLibrariesRequested, this, [this] { loadFitLibraries(); });
  connect(&session_, &Session::rotatingFrameSwitched, this, [this](bool on) {
    // In a rotating frame every group box and the FIT, chi and PLOT buttons are disabled; the
    // other buttons stay usable.
    for (QWidget* w : findChildren<QGroupBox*>()) w->setEnabled(!on);
    for (QPushButton* b : {FIT, Chi, PLOT}) b->setEnabled(!on);
  });
}

// ---------------------------------------------------------------- handlers

void TAnalyseForm::collect() { Collect(fs(), groupCount()); }

void TAnalyseForm::edited() {
  // This guard stops the loop: showState writes widgets whose change callbacks would otherwise
  // call edited() again.
  if (bind_.showing()) return;
  collect();
  showState();
  emit session_.fitParametersChanged();
}

void TAnalyseForm::recordChanged() {
  // Used for changes made to the Tfitpar record, such as selection and function codes.
  // RecordToParams first copies them into ParamValue so that collect works on them.
  RecordToParams(fs().Fitpar, fs().ParamValue, groupCount());
  edited();
}

void TAnalyseForm::stepFunction(int k, bool oscillation, int step) {
  Tfitpar& fp = fs().Fitpar;
  const UserFunctionLibrary* lib = fs().Library.get();
  if (oscillation) {
    // The code is clamped to the range from 0 to the library's maximum, so an arrow at either end
    // changes nothing. For example, Osc[k] = 0 with step −1 clamps to 0 and returns before any
    // parameter is reset.
    const int code = std::clamp(fp.Osc[k] + step, 0, MaxOscillationCode(lib));
    if (code == fp.Osc[k]) return;
    fp.Osc[k] = static_cast<std::uint8_t>(code);
    // The old function's numbers mean something else under the new one (a frequency is no
    // Kubo-Toyabe width): the new function starts from its own values, a scaling of 1.
    fp.OscP1[k] = fp.OscP2[k] = 0.0;
    fp.OscP3[k] = code == 5 ? 1.0 : 0.0;
  } else {
    const int code = std::clamp(fp.Rel[k] + step, 0, MaxRelaxationCode(lib));
    if (code == fp.Rel[k]) return;
    fp.Rel[k] = static_cast<std::uint8_t>(code);
    // A stretched exponential starts as a plain exponential (beta 1), every rate at 0.
    fp.RelP1[k] = fp.RelP3[k] = 0.0;
    fp.RelP2[k] = code == 4 || code == 8 ? 1.0 : 0.0;
  }
  recordChanged();
  showHelp(k, oscillation);  // the help line describes the function now chosen
}

void TAnalyseForm::showHelp(int k, bool oscillation) {
  const Tfitpar& fp = fs().Fitpar;
  const UserFunctionLibrary* lib = fs().Library.get();
  // Looks up the component's current oscillation or relaxation code, with the user library, and
  // shows that function's help.
  const FunctionInfo info =
      oscillation ? OscillationInfo(fp.Osc[k], lib) : RelaxationInfo(fp.Rel[k], lib);
  HelpText->setText(Q(info.help));
}

void TAnalyseForm::editLinkGroup(int parameter) {
  // Only parameters inside the component range can be linked; any other index is ignored.
  if (parameter < pidx::FirstComponentParam || parameter > pidx::LastComponentParam) return;
  linkForm_->ask(parameter, fs().ParamName[parameter], fs().ParamLinkGroup[parameter]);
}

void TAnalyseForm::groupFixClicked(QCheckBox* box, GroupArray<bool> Tfitpar::*flags) {
  if (bind_.showing()) return;
  GroupArray<bool>& f = fs().Fitpar.*flags;
  if (globalFix_) {
    // With Global Fix ticked, the clicked state goes to every group from 1 to min(groupCount(),
    // kMaxGroups); otherwise only the shown group changes. For example, with 4 groups and Global
    // Fix on, ticking the Ampl fix sets GrpAmplFix[1] to [4].
    for (int g = 1; g <= std::min(groupCount(), kMaxGroups); ++g) f[g] = box->isChecked();
  } else {
    f[shownGroup_] = box->isChecked();
  }
  edited();
}

void TAnalyseForm::globalFixClicked(bool on) {
  // Unticking changes no flags, and the groups keep what they had.
  if (bind_.showing() || !on) return;
  // Ticking "Global Fix" gives every group the four boxes of the group shown.
  Tfitpar& fp = fs().Fitpar;
  for (int g = 1; g <= std::min(groupCount(), kMaxGroups); ++g) {
    fp.GrpAmplFix[g] = GrpAmplFix->isChecked();
    fp.GrpPhasFix[g] = GrpPhasFix->isChecked();
    fp.GrpN0Fix[g] = GrpN0Fix->isChecked();
    fp.GrpBgFix[g] = GrpBGFix->isChecked();
  }
  edited();
}

void TAnalyseForm::countLossSwitched(bool on) {
  if (bind_.showing()) return;
  TFitFunctionOptions& o = fs().Options;
  o.CountLossModChecked = on;
  groupingblock& block = ws_.grouping.block;
  // Only a dead-time mode ordered below ModelSimple is switched. A model mode already chosen is
  // left as it is, and switching modelling off leaves the grouping untouched.
  if (on && block.dtmode < DeadTimeMode::ModelSimple) {
    // The grouping's dead-time choice becomes "Model" with the variant shown here.
    block.dtmode = o.PolynomialButtonChecked && !o.SimpleButtonChecked
                       ? DeadTimeMode::ModelPolynomial
                       : DeadTimeMode::ModelSimple;
    MarkEdited(ws_.grouping);
    emit session_.groupingChanged();
  }
  edited();
}

void TAnalyseForm::countLossVariantChosen(bool polynomial) {
  if (bind_.showing()) return;
  TFitFunctionOptions& o = fs().Options;
  // Unlike the check box, choosing a variant always sets the grouping's dead-time mode and keeps
  // the two flags opposite.
  o.SimpleButtonChecked = !polynomial;
  o.PolynomialButtonChecked = polynomial;
  ws_.grouping.block.dtmode =
      polynomial ? DeadTimeMode::ModelPolynomial : DeadTimeMode::ModelSimple;
  MarkEdited(ws_.grouping);
  emit session_.groupingChanged();
  edited();
}

void TAnalyseForm::excludeRangeEdited() {
  Tfitpar& fp = fs().Fitpar;
  // The record's 0 and 0 mean no excluded range. Unticking writes zeros but keeps excludeFrom_ and
  // excludeTo_, so ticking again restores, say, 2 to 3 us.
  fp.TimeFrom2 = excludeOn_ ? excludeFrom_ : 0.0;
  fp.TimeTo2 = excludeOn_ ? excludeTo_ : 0.0;
  edited();
}

void TAnalyseForm::chooseFitMode(int mode, int direction) {
  // Modes run from 0 to 5. A PeltaError from ChooseFitMode is shown and the rest is skipped.
  if (mode < 0 || mode > 5) return;
  FitModeView view;
  try {
    view = ChooseFitMode(fs(), mode, direction, groupingSummary());
  } catch (const PeltaError& e) {
    dialogs_.error(e.what());
    return;
  }
  ShowFitModeInPlot(ws_.plot.settings, view);
  // Count-loss modelling is switched off when the new mode offers none. A background set for the
  // asymmetry fit is removed once the mode is another.
  if (!view.countLossEnabled) fs().Options.CountLossModChecked = false;
  if (fs().Fitpar.grp != fgFBAsym) UnsetBackground(ws_.fitRun.background);
  // The mode change altered the record, so it is copied into the parameter vector before
  // collecting and showing.
  RecordToParams(fs().Fitpar, fs().ParamValue, groupCount());
  collect();
  showModeChange();
  emit session_.fitParametersChanged();
}

// After the mode changed: the plot parameters and the plot follow, the window shows the
// mode's panels.
void TAnalyseForm::showModeChange() {
  // The shown group is clamped into the range from 1 to min(groupCount(), kMaxFitGroups), and is
  // never below 1. For example, 7 becomes 4 with four groups.
  shownGroup_ = std::clamp(shownGroup_, 1, std::max(1, std::min(groupCount(), kMaxFitGroups)));
  const QPoint at = pos();
  emit session_.fitModeChanged();
  showState();
  // Back to the window's own width once a wider panel is hidden again, in the same place.
  layout()->activate();
  resize(kWidth, height());
  if (pos() != at) move(at);
}

void TAnalyseForm::plotFitCurve() {
  // Collects the edits and completes the options before drawing, which showFitCurve does not do
  // itself.
  collect();
  CompleteFitOptions(fs(), ws_);
  showFitCurve();
}

// The curve of the parameter set as it is (collected, options completed), with the
// Kubo-Toyabe steps of a drawn curve.
void TAnalyseForm::showFitCurve() {
  FitState& s = fs();
  // The whole parameter vector is passed as its data pointer and count.
  SetPlotKTSteps(s.Fitpar, {s.ParamValue.data(), ParamVector::count});
  // Without a plot window nothing is drawn; a plot window that exists is shown first.
  if (QWidget* pane = session_.windows().widget(Window::plot)) {
    pane->show();
    drawFitCurve(s);
  }
}

// The curve is made from `state` as it is now; later edits need a new curve.
void TAnalyseForm::drawFitCurve(const FitState& state) {
  // The curve lives in a shared pointer copied into both lambdas, so it stays alive as long as the
  // plot session keeps either of them.
  auto curve =
      std::make_shared<FitCurve>(state, groupingSummary(), GroupingCountLossBase(state, ws_));
  PlotFitInputs& fit = ws_.plotSession.fit;
  fit.curve = [curve](int group, double t) { return curve->Value(group, t); };
  fit.normalisation = [curve](int group) { return curve->Normalisation(group); };
  StampPlotFit(ws_);
  emit session_.plotChanged();
}

bool TAnalyseForm::haveData() {
  // Grouped data with at least one point counts as loaded.
  if (ws_.grouping.GroupedData.npts > 0) return true;
  dialogs_.error("No data loaded: load a run before fitting.");
  return false;
}

void TAnalyseForm::startFit() {
  collect();
  // The fit stops when regroupIfNeeded reports failure.
  if (!haveData() || !session_.regroupIfNeeded()) return;
  const QDateTime now = QDateTime::currentDateTime();
  // The one collect, completion of the options and preparation of the points of this fit.
  FitJobInput input = FitJobFor(ws_, now.toString("yyyy-MM-dd").toStdString(),
                                now.toString("HH:mm:ss").toStdString());
  // The log is emptied and its window shown before the fit, so only the lines of this fit appear
  // there.
  ws_.fitRun.log.clear();
  emit session_.fitLogChanged();
  if (QWidget* log = session_.windows().widget(Window::fitLog)) log->show();
  // TFitStatus lives on the stack for this call only. The connection below ends with it, since Qt
  // drops the connections of a destroyed sender.
  TFitStatus status(session_, this);
  // "Animated Fitting": the curve follows the iterations in a plot that is on screen.
  connect(&status, &TFitStatus::fitCurveChanged, this, [this](const FitState& state) {
    if (session_.windows().visible(Window::plot)) drawFitCurve(state);
  });
  // runFit returns when the fit has ended, with the points and alpha it used.
  const FitJobResult done = status.runFit(std::move(input));
  emit session_.fitLogChanged();
  if (QWidget* log = session_.windows().widget(Window::fitLog)) log->raise();
  showState();
  // The parameters are collected and their options completed already; χ is judged on the
  // points the fit had.
  if (done.run.success) showFitCurve();
  showChiVerdict(UpdateChiSquare(ws_, done.points, done.preparedAlpha));
}

void TAnalyseForm::updateChiSquare() {
  // Collects first so the chi-square uses the values now in the edits.
  collect();
  if (!haveData()) return;
  showChiVerdict(UpdateChiSquare(ws_));
}

void TAnalyseForm::showChiVerdict(const ChiVerdict& v) {
  // An empty chiText keeps the previous figure on screen, while the verdict text, colour and
  // tooltip are always replaced. at() throws for a quality missing from the map.
  if (!v.chiText.empty()) ChiText->setText(Q(v.chiText));
  static const std::map<FitQuality, QString> colours = {{FitQuality::kGood, "green"},
                                                        {FitQuality::kPoor, "rgb(210,105,30)"},
                                                        {FitQuality::kOverdone, "purple"},
                                                        {FitQuality::kFailed, "red"},
                                                        {FitQuality::kNone, "palette(text)"}};
  QualityText->setText(Q(v.qualityText));
  QualityText->setStyleSheet("color: " + colours.at(v.quality));
  ChiText->setStyleSheet(v.quality == FitQuality::kFailed ? "color: red" : "");
  QualityText->setToolTip(Q(v.targetText));
}

void TAnalyseForm::revertFit() {
  // This is qualified as pelta::Revert because the member button named Revert hides the free
  // function inside member functions.
  pelta::Revert(fs(), groupCount());
  showState();
  emit session_.fitParametersChanged();
  // The curve is redrawn only when the plot is on screen.
  if (session_.windows().visible(Window::plot)) plotFitCurve();
}

void TAnalyseForm::setBackground() {
  collect();
  if (!haveData()) return;
  // Needs collected parameters and loaded data. showState afterwards swaps which of Set BG and
  // Unset BG is enabled.
  SetBackground(ws_.fitRun.background, fs(), ws_.grouping.GroupedData);
  showState();
  updateChiSquare();
}

void TAnalyseForm::unsetBackground() {
  UnsetBackground(ws_.fitRun.background);
  showState();
  updateChiSquare();
}

void TAnalyseForm::backgroundToGrouping() {
  collect();
  HandBackgroundToGrouping(fs(), ws_.grouping, BinWidthUs(ws_.runs), groupCount());
  // After the values are handed over, groupingChanged and regroupIfNeeded regroup the data with
  // them before the form is redrawn.
  emit session_.groupingChanged();
  session_.regroupIfNeeded();
  showState();
}

void TAnalyseForm::addToFitTable() {
  // Without a fit table window nothing happens; without a successful last fit an error is shown.
  if (!session_.windows().widget(Window::fitTable)) return;
  if (!ws_.fitRun.lastSucceeded) {
    dialogs_.error("No successful fit to add to the fit table.");
    return;
  }
  // The first flag tells whether the table has no lines yet; the second is the table's
  // IncludeAuxlogs option.
  session_.appendToFitTable(FitTableLinesOfLastFit(ws_, ws_.fitTable.lines.empty(),
                                                  ws_.fitTable.options.IncludeAuxlogs));
  session_.windows().open(Window::fitTable);
}

bool TAnalyseForm::loadFitLog() {
  auto path = dialogs_.chooseFile("Open Fit Log File", ws_.settings.Analdir,
                                  "Muon time domain fits (*.fit)", false);
  if (!path) return false;
  // Adds ".fit" when the name after the last '/' has no dot, so "runs/a.b/fit1" becomes
  // "runs/a.b/fit1.fit". With no '/' at all, npos + 1 wraps to 0 and the whole name is searched.
  if (path->find('.', path->find_last_of('/') + 1) == std::string::npos) *path += ".fit";
  std::vector<std::string> lines;
  try {
    // A file that cannot be read is reported, and nothing is restored.
    lines = ReadTextLines(*path);
  } catch (const PeltaError& e) {
    dialogs_.error(e.what());
    return false;
  }
  return restoreFitLog(lines, *path);
}

bool TAnalyseForm::restoreFitLog(const std::vector<std::string>& lines, const std::string& path) {
  try {
    RestoreFitLogModel(ws_, ReadFitLogModel(lines));
  } catch (const std::exception& e) {  // a number the log's lines do not hold, too
    dialogs_.error("No fit model loaded from " + path + ": " + e.what());
    return false;
  }
  // This form handles fitModelLoaded itself (see connectToSession), which shows and plots the
  // model.
  emit session_.fitModelLoaded();
  return true;
}

void TAnalyseForm::loadFitLibraries() {
  // Without a library folder, the chooser starts in the program's own folder, with a trailing '/'.
  const std::string start = ws_.settings.Libdir.empty()
                                ? QCoreApplication::applicationDirPath().toStdString() + "/"
                                : ws_.settings.Libdir;
  const auto file = dialogs_.chooseFile(
      "Load fit function libraries from", start,
      "Musr and fit functions (musrfunctions.so *fit.so);;Musr functions (musrfunctions.so);;"
      "Fit functions (*fit.so)",
      false);
  if (!file) return;
  const LibraryLoadResult result = ReloadFitLibraries(ws_, *file);
  // Success is reported as information and failure as an error. Either way the form collects and
  // redraws, since the function codes and names depend on the library.
  if (result.loaded) dialogs_.inform(result.message);
  else dialogs_.error(result.message);
  collect();
  showState();
  emit session_.fitParametersChanged();
}

// The choice of the "Polarity" box becomes the fit's: the negative-muon entries are named
// and the asymmetries are held while it is negative.
void TAnalyseForm::applyPolarity() {
  fs().NegativeMuonPolarity = negativePolarity_;
  collect();
  showState();
  emit session_.fitParametersChanged();
}

// The user function library of the library folder, when there is one: a library that is
// present but does not load is reported; a folder without one is the normal case.
void TAnalyseForm::loadUserLibrary() {
  const std::string& folder = ws_.settings.Libdir;
  // The library file name is appended to the folder text directly, so the folder must end in '/'.
  // A library already loaded is kept.
  if (fs().Library || folder.empty() ||
      !QFile::exists(QString::fromStdString(folder + UserFunctionLibrary::kFileName)))
    return;
  const LibraryLoadResult result = LoadUserLibrary(fs(), folder);
  if (!result.loaded) dialogs_.error(result.message);
}

void TAnalyseForm::analysisFolderChosen() {
  Settings& settings = ws_.settings;
  const auto folder = dialogs_.chooseFolder("Select directory for analysis", settings.Analdir);
  // A cancelled or empty choice leaves Analdir unchanged; a folder that is kept always ends in
  // '/'.
  if (!folder || folder->empty()) return;
  settings.Analdir = folder->back() == '/' ? *folder : *folder + "/";
  showState();
}

// ---------------------------------------------------------------- display

int TAnalyseForm::groupCount() const { return ws_.grouping.block.ngroups; }

GroupingSummary TAnalyseForm::groupingSummary() const {
  const groupingblock& b = ws_.grouping.block;
  // Count, alpha and the forward and backward groups of the current grouping, in that order.
  return {b.ngroups, b.Alpha, b.forward, b.backward};
}

// Maps a component edit back to its parameter index by comparing pointers over every component;
// any other edit gives 0.
int TAnalyseForm::parameterOf(const QLineEdit* edit) const {
  for (int k = 1; k <= kMaxComponents; ++k) {
    const ComponentControls& c = components[static_cast<std::size_t>(k - 1)];
    if (edit == c.amp) return pidx::Amp(k);
    for (int p = 1; p <= 3; ++p) {
      if (edit == c.osc[static_cast<std::size_t>(p - 1)]) return pidx::OscP(k, p);
      if (edit == c.rel[static_cast<std::size_t>(p - 1)]) return pidx::RelP(k, p);
    }
  }
  return 0;
}

void TAnalyseForm::showState() {
  // While scope lives, bind_.showing() is true, so the guarded handlers ignore every widget
  // written below. The scope ends when showState returns.
  const auto scope = bind_.scope();
  FitState& s = fs();
  Tfitpar& fp = s.Fitpar;
  // Single-group fits follow the group selected in the plot, clamped to the range from 1 to
  // groupCount(), and at least 1. For example, SelectedGroup 7 with four groups fits group 4.
  if (IsSingleGroupFit(fp.grp))
    fp.gnum = static_cast<std::uint8_t>(
        std::clamp<int>(ws_.plot.settings.SelectedGroup, 1, std::max(1, groupCount())));
  // Dependent values, names and the record's copy into ParamValue are brought up to date before
  // bind_.show() writes them to the edits.
  RewriteDependentValues(s);
  SetParamNames(s);
  RecordToParams(fp, s.ParamValue, groupCount());
  // Once on, the exclusion stays ticked. A nonzero range in the record, as from a loaded log,
  // ticks it and fills the member copies.
  excludeOn_ = fp.TimeFrom2 != 0.0 || fp.TimeTo2 != 0.0 || excludeOn_;
  if (fp.TimeFrom2 != 0.0 || fp.TimeTo2 != 0.0) {
    excludeFrom_ = fp.TimeFrom2;
    excludeTo_ = fp.TimeTo2;
  }
  bind_.show();

  // The column count is clamped to the range from 3 to kMaxComponents. For example, NCompMax 2
  // still shows three columns, with the down arrow disabled.
  const int n = std::clamp(s.Options.NCompMax, 3, kMaxComponents);
  MaxLabel->setText(Q(Format("Max: %d", n)));
  CompUp->setEnabled(n < kMaxComponents);
  CompDown->setEnabled(n > 3);
  for (int k = 1; k <= kMaxComponents; ++k) showComponent(k);
  AmplitudeCaption->setText(s.Options.UseFractions ? "Amplitude fraction" : "Amplitude");

  DepInitial->setChecked(fp.Dparam == dpInitial);
  DepRelaxing->setChecked(fp.Dparam == dpRelaxing);
  DepFinal->setChecked(fp.Dparam == dpFinal);
  DepAmpl->clear();
  for (const std::string& item : DependentAmplitudeItems(n, fp.Dparam)) DepAmpl->addItem(Q(item));
  // Keeps the stored index within the refilled list; an empty list gives −1, which means no
  // selection.
  DepAmpl->setCurrentIndex(std::min(s.Options.DependentIndex, DepAmpl->count() - 1));
  UseFractions->setEnabled(FractionsAvailable(s));
  // With more than one component and DependentIndex equal to n, the relaxing asymmetry is not
  // editable either.
  const bool relaxingIsTotal = fp.ncomp > 1 && s.Options.DependentIndex == n;
  AInitEdit->setEnabled(fp.Dparam != dpInitial);
  AFinalEdit->setEnabled(fp.Dparam != dpFinal);
  ARelaxEdit->setEnabled(fp.Dparam != dpRelaxing && !relaxingIsTotal);
  TimeFrom2Edit->setEnabled(excludeOn_);
  TimeTo2Edit->setEnabled(excludeOn_);

  showModePanels();
  showCountLoss();
  showLinkColours();
}

void TAnalyseForm::showComponent(int k) {
  ComponentControls& c = components[static_cast<std::size_t>(k - 1)];
  const FitState& s = fs();
  const Tfitpar& fp = s.Fitpar;
  const int n = std::clamp(s.Options.NCompMax, 3, kMaxComponents);
  // Columns past the maximum are hidden, and a column counts as on only when it is selected and
  // shown. The amplitude is editable only when on, not dependent and ncomp > 1. The dependent
  // component's fix box is hidden.
  c.column->setVisible(k <= n);
  c.sel->setChecked(fp.Sel[k]);
  const bool on = fp.Sel[k] && k <= n;
  const bool dependent = fp.Dep[k];
  c.amp->setEnabled(on && !dependent && fp.ncomp > 1);
  c.ampFix->setVisible(!dependent);
  c.ampFix->setEnabled(on);
  c.ampLabel->setText(s.Options.UseFractions ? "Frac" : "Ampl");
  const UserFunctionLibrary* lib = s.Library.get();
  const FunctionInfo osc = OscillationInfo(fp.Osc[k], lib);
  const FunctionInfo rel = RelaxationInfo(fp.Rel[k], lib);
  // Rows at or past info.paramCount are hidden but still get their label and unit tooltip.
  auto showFunction = [on](ClickLabel* name, const FunctionInfo& info,
                           std::array<ClickLabel*, 3>& labels, std::array<QLineEdit*, 3>& edits,
                           std::array<QCheckBox*, 3>& fixes) {
    name->setText(Q(info.label));
    name->setToolTip(Q(info.label));
    // Library functions stand out in the highlight colour.
    QPalette p = name->palette();
    p.setColor(QPalette::WindowText, info.user ? name->palette().color(QPalette::Highlight)
                                               : name->palette().color(QPalette::Text));
    name->setPalette(p);
    for (int i = 0; i < 3; ++i) {
      const bool shown = i < info.paramCount;
      const auto u = static_cast<std::size_t>(i);
      labels[u]->setVisible(shown);
      edits[u]->setVisible(shown);
      fixes[u]->setVisible(shown);
      edits[u]->setEnabled(on);
      fixes[u]->setEnabled(on);
      labels[u]->setText(Q(info.paramLabels[u]));
      labels[u]->setToolTip(Q(info.units[u]));
    }
  };
  showFunction(c.oscName, osc, c.oscLabel, c.osc, c.oscFix);
  showFunction(c.relName, rel, c.relLabel, c.rel, c.relFix);
  // Each arrow is disabled at its end of the code range, matching the clamp in stepFunction.
  c.oscUp->setEnabled(fp.Osc[k] < MaxOscillationCode(lib));
  c.oscDown->setEnabled(fp.Osc[k] > 0);
  c.relUp->setEnabled(fp.Rel[k] < MaxRelaxationCode(lib));
  c.relDown->setEnabled(fp.Rel[k] > 0);
}

void TAnalyseForm::showModePanels() {
  const Tfitpar& fp = fs().Fitpar;
  FitModeLabel->setText(Q(pelta::FitModeLabel(fp.grp, fp.gnum)));
  FitModeDown->setEnabled(fp.grp > 0);
  FitModeUp->setEnabled(fp.grp < 5);
  // N0/BG shows for single-group fits, Alpha/N0/BG for fgFB and Groups for fgAll. The group box is
  // refreshed only when it is shown.
  N0BGBox->setVisible(IsSingleGroupFit(fp.grp));
  AlphaN0BGBox->setVisible(fp.grp == fgFB);
  GroupBox->setVisible(fp.grp == fgAll);
  if (fp.grp == fgAll) showGroupBox();
  const bool asymmetry = fp.grp == fgFBAsym;
  // Set BG and Unset BG appear only for fgFBAsym, with one of them enabled at a time from
  // background.on.
  SetBG->setVisible(asymmetry);
  UnsetBG->setVisible(asymmetry);
  SetBG->setEnabled(!ws_.fitRun.background.on);
  UnsetBG->setEnabled(ws_.fitRun.background.on);
}

void TAnalyseForm::showGroupBox() {
  const Tfitpar& fp = fs().Fitpar;
  // The shown group is kept within the range from 1 to min(groupCount(), kMaxFitGroups) each time
  // the box is drawn. The label gives the group number padded to two places, followed by its name.
  const int last = std::max(1, std::min(groupCount(), kMaxFitGroups));
  shownGroup_ = std::clamp(shownGroup_, 1, last);
  const int g = shownGroup_;
  GroupLabel->setText(Q(Format("Group %2d (%s)", g, ws_.grouping.block.grpname[g].c_str())));
  GroupUp->setEnabled(g < last);
  GroupDown->setEnabled(g > 1);
  GrpAmplFix->setChecked(fp.GrpAmplFix[g]);
  GrpPhasFix->setChecked(fp.GrpPhasFix[g]);
  GrpN0Fix->setChecked(fp.GrpN0Fix[g]);
  GrpBGFix->setChecked(fp.GrpBgFix[g]);
}

void TAnalyseForm::showCountLoss() {
  const TFitFunctionOptions& o = fs().Options;
  // Count-loss modelling is offered only for count fits. Elsewhere the box shows unticked, though
  // the option keeps its value.
  const bool available = IsCountFit(fs().Fitpar.grp);
  CountLossMod->setEnabled(available);
  CountLossMod->setChecked(available && o.CountLossModChecked);
  const bool panel = available && o.CountLossModChecked;
  // Polynomial is shown only when its flag is set and Simple's is not; any other pair shows
  // Simple.
  const bool polynomial = o.PolynomialButtonChecked && !o.SimpleButtonChecked;
  SimpleButton->setChecked(!polynomial);
  PolynomialButton->setChecked(polynomial);
  // parentWidget() is the cell holder from buildCountLossPanel, so the whole captioned cell hides.
  for (QWidget* w : {C2Edit, C3Edit, C4Edit}) w->parentWidget()->setVisible(polynomial);
  // The resize happens only when the panel's visibility or the window height is off. For example,
  // ticking modelling in a count fit at kHeight grows the window to kCountLossHeight.
  if (panel != CountLossPanel->isVisible() || height() != (panel ? kCountLossHeight : kHeight)) {
    // The window grows or shrinks at its foot and keeps its place.
    const QPoint at = pos();
    CountLossPanel->setVisible(panel);
    layout()->activate();  // the minimum height follows the panel before the resize
    resize(width(), panel ? kCountLossHeight : kHeight);
    if (pos() != at) move(at);
  }
}

void TAnalyseForm::showLinkColours() {
  for (int k = 1; k <= kMaxComponents; ++k) {
    const ComponentControls& c = components[static_cast<std::size_t>(k - 1)];
    std::vector<QLineEdit*> edits{c.amp,    c.osc[0], c.osc[1], c.osc[2],
                                  c.rel[0], c.rel[1], c.rel[2]};
    for (QLineEdit* e : edits) {
      // An invalid colour from LinkGroupColour restores the window's base and text colours; a
      // valid one gets white text.
      const QColor colour = LinkGroupColour(fs().ParamLinkGroup[parameterOf(e)]);
      QPalette p = e->palette();
      p.setColor(QPalette::Base, colour.isValid() ? colour : palette().color(QPalette::Base));
      p.setColor(QPalette::Text,
                 colour.isValid() ? QColor(Qt::white) : palette().color(QPalette::Text));
      e->setPalette(p);
    }
  }
}

// ---------------------------------------------------------------- window events

void TAnalyseForm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The user library is loaded before the state is collected and shown, so that its functions'
  // names and codes are used.
  loadUserLibrary();
  // The polarity held by the form is pushed into the FitState each time the window opens.
  fs().NegativeMuonPolarity = negativePolarity_;
  collect();
  showState();
  // Back onto the screen when it would reach beyond the right or bottom edge.
  if (const QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    QPoint at = pos();
    // For example, on an area 1920 pixels wide, a 900-pixel window reaching past the edge moves to
    // x = 1920 − 900 − 10 = 1010. A bottom overrun sets y to the area height less the window
    // height less 1.
    if (frameGeometry().right() > area.right()) at.setX(area.width() - width() - 10);
    if (frameGeometry().bottom() > area.bottom()) at.setY(area.height() - height() - 1);
    if (at != pos()) move(at);
  }
  emit session_.analyseWindowShown(true);
}

void TAnalyseForm::closeEvent(QCloseEvent* e) {
  // Closing reverses showEvent: the session is told, the link dialog is hidden and the user
  // library is released, pairing with loadUserLibrary on show.
  emit session_.analyseWindowShown(false);
  linkForm_->hide();
  ReleaseUserLibrary(fs());
  QWidget::closeEvent(e);
}

void TAnalyseForm::mouseDoubleClickEvent(QMouseEvent* e) {
  QWidget::mouseDoubleClickEvent(e);
  // A double click on a free area of the form chooses the analysis folder.
  analysisFolderChosen();
}

}  // namespace pelta
