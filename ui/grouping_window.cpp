/*
 * The Grouping window shows the grouping state of the workspace and turns each edit into a change
 * to that state, usually followed by a regroup through the session. Simple fields are tied to
 * their controls by the binder in bindControls. Edits with rules of their own go through the
 * grouping core functions in connectControls. showState copies the state back into every control
 * inside a binder scope, so that programmatic value changes are not taken as edits. Session
 * signals for a loaded run, a changed grouping and a regroup bring the window up to date. Two
 * child windows, the group table editor and the background-run dialog, call back into TGrouping.
 */
#include "ui/grouping_window.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>
#include <cctype>
#include <filesystem>
#include <optional>

#include "core/errors.h"
#include "core/format.h"
#include "grouping/corrections.h"
#include "grouping/grouping_load_hooks.h"
#include "grouping/grouping_model.h"
#include "grouping/grouping_pass.h"
#include "ui/layout_helpers.h"
#include "ui/widget_helpers.h"

namespace pelta {

namespace {

// %g gives the shorter of fixed and exponent form, e.g. 0.5 -> "0.5" and 0.00001 -> "1e-05".
QString Num(double v) { return Q(Format("%g", v)); }

// A label whose text changes with the run keeps the width of a typical text, so that the
// window and its columns stay put; a longer text is cut and shown whole in its tooltip.
void KeepWidth(QLabel* label, const char* typical) {
  // The width is computed once from the current font, plus a 4-pixel margin. A later font change
  // does not resize the label.
  label->setFixedWidth(label->fontMetrics().horizontalAdvance(QString(typical)) + 4);
}

// The tooltip always carries the full text, because the fixed width from KeepWidth may cut it.
void SetKeptText(QLabel* label, const std::string& text) {
  label->setText(Q(text));
  label->setToolTip(Q(text));
}

}  // namespace

// ---------------------------------------------------------------- group table editor

TGroupTable::TGroupTable(TGrouping& grouping, QWidget* parent)
    : QWidget(parent, Qt::Window), grouping_(grouping) {
  // The Qt::Window flag makes this a separate top-level window, although it is still owned and
  // deleted by the grouping window.
  setObjectName("GroupTable");
  setWindowTitle("Group table");
  buildLayout();
  connectControls();
}

void TGroupTable::buildLayout() {
  auto* layout = new QVBoxLayout(this);
  GroupText = Named(new QPlainTextEdit, "GroupText");
  // A fixed-pitch font keeps the columns of the group table text lined up.
  GroupText->setFont(QFont("Courier New"));
  ExcludeBox = Named(new QCheckBox("Exclude detectors listed here:"), "ExcludeBox");
  ExcludeEdit = Named(new QLineEdit, "ExcludeEdit");
  DoneButton = Named(new QPushButton("Done"), "DoneButton");
  layout->addWidget(GroupText);
  layout->addWidget(ExcludeBox);
  layout->addWidget(ExcludeEdit);
  layout->addWidget(DoneButton);
}

void TGroupTable::connectControls() {
  // Both signals write both fields, so changing either one also stores the current value of the
  // other.
  connect(ExcludeBox, &QCheckBox::clicked, this, [this] { exclusionChanged(); });
  connect(ExcludeEdit, &QLineEdit::editingFinished, this, [this] { exclusionChanged(); });
  // Done hands the text to TGrouping::tableEdited, which parses it and hides this window only if
  // the text is accepted.
  connect(DoneButton, &QPushButton::clicked, this, [this] { grouping_.tableEdited(); });
}

// Fills the editor from the state. It is called by the Edit button, after a grouping file load
// and, while the editor is visible, after every regroup.
void TGroupTable::showTable() {
  const GroupingState& gs = grouping_.workspace().grouping;
  GroupText->setPlainText(Q(GroupTableText(gs.block)));
  ExcludeBox->setChecked(gs.excludeEnabled);
  ExcludeEdit->setText(Q(gs.excludeText));
}

// The grouping is marked edited but no regroup is asked for here, unlike most edits in this
// window.
void TGroupTable::exclusionChanged() {
  GroupingState& gs = grouping_.workspace().grouping;
  gs.excludeEnabled = ExcludeBox->isChecked();
  gs.excludeText = ExcludeEdit->text().toStdString();
  RebuildExclusion(gs);
  MarkEdited(gs);
}

// ---------------------------------------------------------------- background-run dialog

TBackgroundRun::TBackgroundRun(TGrouping& grouping, QWidget* parent)
    : QWidget(parent, Qt::Window), grouping_(grouping) {
  setObjectName("BackgroundRun");
  setWindowTitle("Background run");
  buildLayout();
  connectControls();
}

void TBackgroundRun::buildLayout() {
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(new QLabel("Run number:"));
  RunNumber = Named(new QLineEdit("41000"), "RunNumber");
  LoadButton = Named(new QPushButton("Load"), "LoadButton");
  layout->addWidget(RunNumber);
  layout->addWidget(LoadButton);
}

void TBackgroundRun::connectControls() {
  connect(LoadButton, &QPushButton::clicked, this, [this] { loadChosen(); });
}

// The trimmed text is parsed, so " 123 " gives 123, while "12a" or an empty field is refused. The
// error message quotes the text as typed.
void TBackgroundRun::loadChosen() {
  bool ok = false;
  const int n = RunNumber->text().trimmed().toInt(&ok);
  if (!ok) {
    grouping_.dialogs().error("'" + RunNumber->text().toStdString() + "' is not a run number");
    return;
  }
  // TGrouping::loadBackgroundRun redraws and regroups only when the load reports success.
  grouping_.loadBackgroundRun(n);
}

// ---------------------------------------------------------------- the Grouping window

TGrouping::TGrouping(Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window),
      session_(session),
      ws_(session.workspace()),
      dialogs_(session.dialogs()),
      bind_(this) {
  setObjectName("Grouping");
  setWindowTitle("Grouping ");
  // The controls must exist before bindControls and connectControls refer to them. The table
  // window must exist before connectControls and connectToSession use table_. showState comes last
  // so every control starts with the state's values.
  buildLayout();
  table_ = new TGroupTable(*this, this);
  bgDialog_ = new TBackgroundRun(*this, this);
  bindControls();
  connectControls();
  connectToSession();
  showState();
}

void TGrouping::buildLayout() {
  auto* layout = new QGridLayout(this);
  // The Groups box spans two rows on the left, beside the time-zero and histogram boxes. The lower
  // boxes span both columns.
  layout->addWidget(buildGroupsBox(), 0, 0, 2, 1);
  layout->addWidget(buildTimeZeroBox(), 0, 1);
  layout->addWidget(buildHistogramBox(), 1, 1);
  layout->addWidget(buildBinningBox(), 2, 0);
  layout->addWidget(buildBackgroundBox(), 2, 1);
  layout->addWidget(buildDeadTimeBox(), 3, 0, 1, 2);
  layout->addWidget(buildKekBox(), 4, 0, 1, 2);
  layout->addWidget(buildMappingBox(), 5, 0, 1, 2);
  // Which grouping a run of another instrument or size got, and where it came from.
  GroupingNote = Named(new QLabel, "GroupingNote");
  // Word wrap with an Ignored horizontal policy lets a long note wrap inside the window instead of
  // widening it.
  GroupingNote->setWordWrap(true);
  GroupingNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The note stays hidden until showState finds a non-empty grouping note.
  GroupingNote->hide();
  layout->addWidget(GroupingNote, 6, 0, 1, 2);
}

QGroupBox* TGrouping::buildGroupsBox() {
  auto* groups = new QGroupBox("Groups");
  auto* g = new QGridLayout(groups);
  GroupCount = Named(new QComboBox, "GroupCount");
  GroupList = Named(new QListWidget, "GroupList");
  EditButton = Named(new QPushButton("Edit"), "EditButton");
  LoadButton = Named(new QPushButton("Load"), "LoadButton");
  SaveButton = Named(new QPushButton("Save"), "SaveButton");
  RegroupButton = Named(new QPushButton("Regroup"), "RegroupButton");
  ForwardGroup = Spin("ForwardGroup", 1, kMaxGroups);
  BackwardGroup = Spin("BackwardGroup", 1, kMaxGroups);
  AlphaEdit = Named(new QLineEdit, "AlphaEdit");
  EstimateButton = Named(new QPushButton("Estimate"), "EstimateButton");
  Diamagnetic = Named(new QRadioButton("Diamagnetic"), "Diamagnetic");
  General = Named(new QRadioButton("General"), "General");
  g->addWidget(GroupCount, 0, 0);
  g->addWidget(EditButton, 0, 1);
  g->addWidget(GroupList, 1, 0, 1, 2);
  g->addWidget(LoadButton, 2, 0);
  g->addWidget(SaveButton, 2, 1);
  Row(g, 3, "Forward group", ForwardGroup);
  Row(g, 4, "Backward group", BackwardGroup);
  Row(g, 5, "Alpha", AlphaEdit);
  g->addWidget(EstimateButton, 6, 0);
  g->addWidget(Diamagnetic, 6, 1);
  g->addWidget(General, 7, 1);
  g->addWidget(RegroupButton, 8, 0, 1, 2);
  return groups;
}

QGroupBox* TGrouping::buildTimeZeroBox() {
  auto* t0 = new QGroupBox("Time zero");
  auto* t = new QGridLayout(t0);
  UseFileValues = Named(new QCheckBox("Use File values"), "UseFileValues");
  AllSameT0 = Named(new QCheckBox("All Same T0"), "AllSameT0");
  T0Bin = Spin("T0Bin", 0, kMaxBin);
  TgoodOffs = Spin("TgoodOffs", 0, 32767);
  LastGoodBin = Spin("LastGoodBin", 0, kMaxBin);
  SearchT0 = Named(new QPushButton("Search for T0"), "SearchT0");
  AccShift = Named(new QCheckBox("ACC Shift"), "AccShift");
  KickerNoise = Named(new QCheckBox("Kicker noise"), "KickerNoise");
  TFx8w = Named(new QCheckBox("TFx8w"), "TFx8w");
  t->addWidget(UseFileValues, 0, 0);
  t->addWidget(AllSameT0, 0, 1);
  Row(t, 1, "T0 bin", T0Bin);
  Row(t, 2, "Tgood Offs", TgoodOffs);
  Row(t, 3, "Last good bin", LastGoodBin);
  t->addWidget(SearchT0, 4, 0);
  t->addWidget(AccShift, 5, 0);
  t->addWidget(KickerNoise, 5, 1);
  t->addWidget(TFx8w, 6, 0);
  return t0;
}

QGroupBox* TGrouping::buildHistogramBox() {
  auto* hist = new QGroupBox("Histogram T0/BG");
  auto* h = new QGridLayout(hist);
  HistSelect = Spin("HistSelect", 1, kMaxHist);
  HistT0 = Spin("HistT0", 0, kMaxBin);
  BGEdit = Named(new QLineEdit, "BGEdit");
  B1 = Spin("B1", 0, kMaxBin);
  B2 = Spin("B2", 0, kMaxBin);
  h->addWidget(HistSelect, 0, 0);
  h->addWidget(new QLabel("T0"), 0, 1);
  h->addWidget(HistT0, 0, 2);
  h->addWidget(new QLabel("BG"), 1, 1);
  h->addWidget(BGEdit, 1, 2);
  h->addWidget(new QLabel("B1"), 2, 1);
  h->addWidget(B1, 2, 2);
  h->addWidget(new QLabel("B2"), 3, 1);
  h->addWidget(B2, 3, 2);
  return hist;
}

QGroupBox* TGrouping::buildBinningBox() {
  auto* binning = new QGroupBox("Binning");
  auto* b = new QGridLayout(binning);
  BinFixed = Named(new QRadioButton("Fixed"), "BinFixed");
  BinVariable = Named(new QRadioButton("Variable"), "BinVariable");
  BinConstErr = Named(new QRadioButton("Constant error"), "BinConstErr");
  // The button group makes the three binning radio buttons mutually exclusive, as they share a
  // grid with other widgets.
  auto* binGroup = new QButtonGroup(this);
  for (auto* r : {BinFixed, BinVariable, BinConstErr}) binGroup->addButton(r);
  BunchFactor = Spin("BunchFactor", 1, 65535);
  Bin0 = Named(new QLineEdit, "Bin0");
  Bin10 = Named(new QLineEdit, "Bin10");
  b->addWidget(BinFixed, 0, 0);
  b->addWidget(BinVariable, 1, 0);
  b->addWidget(BinConstErr, 2, 0);
  b->addWidget(new QLabel("Bunch factor"), 0, 1);
  b->addWidget(BunchFactor, 0, 2);
  b->addWidget(new QLabel("Bin0 (µs)"), 1, 1);
  b->addWidget(Bin0, 1, 2);
  b->addWidget(new QLabel("Bin10 (µs)"), 2, 1);
  b->addWidget(Bin10, 2, 2);
  return binning;
}

QGroupBox* TGrouping::buildBackgroundBox() {
  auto* bg = new QGroupBox;
  auto* bl = new QGridLayout(bg);
  BGCaption = Named(new QLabel("BG correction"), "BGCaption");
  KeepWidth(BGCaption, "BG correction:000000");
  AutoBG = Named(new QCheckBox("Auto"), "AutoBG");
  RegBG = Named(new QCheckBox("Reg"), "RegBG");
  ManBG = Named(new QCheckBox("Man"), "ManBG");
  FileBG = Named(new QCheckBox("File"), "FileBG");
  bl->addWidget(BGCaption, 0, 0, 1, 4);
  bl->addWidget(AutoBG, 1, 0);
  bl->addWidget(RegBG, 1, 1);
  bl->addWidget(ManBG, 1, 2);
  bl->addWidget(FileBG, 1, 3);
  return bg;
}

QGroupBox* TGrouping::buildDeadTimeBox() {
  auto* dt = new QGroupBox("Deadtime");
  auto* d = new QGridLayout(dt);
  CCoff = Named(new QRadioButton("Off"), "CCoff");
  CCman = Named(new QRadioButton("Man"), "CCman");
  CCest = Named(new QRadioButton("Auto Estimate"), "CCest");
  CCload = Named(new QRadioButton("Auto Load"), "CCload");
  CCmodel = Named(new QRadioButton("Model"), "CCmodel");
  // Dead-time modes and the Simple/Polynom model pair are separate exclusive groups, so the model
  // choice is kept while another mode is selected.
  auto* ccGroup = new QButtonGroup(this);
  for (auto* r : {CCoff, CCman, CCest, CCload, CCmodel}) ccGroup->addButton(r);
  DeadTimeEdit = Named(new QLineEdit, "DeadTimeEdit");
  DTHist = Named(new QComboBox, "DTHist");
  // Item i (0-based) stands for histogram i+1. The DTHist handler and showDeadTimes convert
  // between the two with +1 and -1.
  for (int i = 1; i <= kMaxHist; ++i) DTHist->addItem(Q(Format("H%d", i)));
  EstimateLabel = Named(new QLabel, "EstimateLabel");
  EvPerFrame = Named(new QLabel, "EvPerFrame");
  EvPerDetFrame = Named(new QLabel, "EvPerDetFrame");
  ModelSimple = Named(new QRadioButton("Simple"), "ModelSimple");
  ModelPolynom = Named(new QRadioButton("Polynom."), "ModelPolynom");
  auto* modelGroup = new QButtonGroup(this);
  modelGroup->addButton(ModelSimple);
  modelGroup->addButton(ModelPolynom);
  DT0Edit = Named(new QLineEdit, "DT0Edit");
  C2Edit = Named(new QLineEdit, "C2Edit");
  C3Edit = Named(new QLineEdit, "C3Edit");
  C4Edit = Named(new QLineEdit, "C4Edit");
  CalButton = Named(new QPushButton("Cal"), "CalButton");
  DTLoadButton = Named(new QPushButton("Load"), "DTLoadButton");
  DTSaveButton = Named(new QPushButton("Save"), "DTSaveButton");
  KEKMethod = Named(new QCheckBox("KEK"), "KEKMethod");
  // Their texts change with every run: fixed widths keep the window and its columns still.
  KeepWidth(EstimateLabel, "= 000.00 ns");
  KeepWidth(EvPerFrame, "Ev/fr:00000000");
  KeepWidth(EvPerDetFrame, "Ev/det-fr:0000000.00");
  d->addWidget(CCoff, 0, 0);
  d->addWidget(CCman, 0, 1);
  d->addWidget(CCest, 0, 2);
  d->addWidget(CCload, 0, 3);
  d->addWidget(CCmodel, 0, 4);
  d->addWidget(DeadTimeEdit, 1, 0);
  d->addWidget(DTHist, 1, 1);
  d->addWidget(EstimateLabel, 1, 2);
  d->addWidget(EvPerFrame, 1, 3);
  d->addWidget(EvPerDetFrame, 1, 4);
  d->addWidget(ModelSimple, 2, 0);
  d->addWidget(ModelPolynom, 2, 1);
  Row(d, 3, "DT0", DT0Edit);
  d->addWidget(new QLabel("C2"), 3, 2);
  d->addWidget(C2Edit, 3, 3);
  d->addWidget(new QLabel("C3"), 4, 0);
  d->addWidget(C3Edit, 4, 1);
  d->addWidget(new QLabel("C4"), 4, 2);
  d->addWidget(C4Edit, 4, 3);
  d->addWidget(CalButton, 5, 0);
  d->addWidget(DTLoadButton, 5, 1);
  d->addWidget(DTSaveButton, 5, 2);
  d->addWidget(KEKMethod, 5, 3);
  return dt;
}

QGroupBox* TGrouping::buildKekBox() {
  // The object name lets showState find this box with findChild to enable or disable it.
  auto* kek = Named(new QGroupBox("KEK"), "KEKPanel");
  auto* k = new QHBoxLayout(kek);
  KekMu = Named(new QRadioButton("Mu (16ns bin)"), "KekMu");
  KekPi = Named(new QRadioButton("Pi (20ns bin)"), "KekPi");
  k->addWidget(KekMu);
  k->addWidget(KekPi);
  return kek;
}

QGroupBox* TGrouping::buildMappingBox() {
  // The box starts empty. showMapping fills its grid with one radio button per mapping item.
  MappingBox = Named(new QGroupBox, "MappingBox");
  new QGridLayout(MappingBox);
  return MappingBox;
}

// Controls that write one field of the grouping; every edit marks the grouping and, unless
// the field only matters for the next load or the alpha estimate, regroups.
void TGrouping::bindControls() {
  // Most bindings hold a reference into the block. B1 and B2 instead take a lambda that looks the
  // field up on each access, because the selected histogram can change: with selhist 3, B1 reads
  // and writes bgfrom[3].
  groupingblock& b = gs().block;
  const auto regroupAfter = [this] { edited(); };
  const auto markOnly = [this] { edited(false); };
  bind_.spin(ForwardGroup, b.forward, regroupAfter);
  bind_.spin(BackwardGroup, b.backward, regroupAfter);
  // alphaChanged is emitted before the edit is marked and regrouped, so listeners see the new
  // alpha first.
  bind_.number(AlphaEdit, b.Alpha, "%g", [this] {
    emit session_.alphaChanged(gs().block.Alpha);
    edited();
  });
  bind_.choice<AlphaMethod>(
      {{Diamagnetic, AlphaMethod::Diamagnetic}, {General, AlphaMethod::General}}, b.alphamethod,
      markOnly);
  // UseFileValues always reapplies the time-zero rules. AllSameT0 passes its new value, so the
  // rules are applied only when it is switched on; unchecking it just redraws and regroups.
  bind_.check(UseFileValues, b.usefilevalues, [this] { timeZeroRuleChanged(true); });
  bind_.check(AllSameT0, b.samet0, [this] { timeZeroRuleChanged(gs().block.samet0); });
  bind_.spin(TgoodOffs, b.goodoffset, regroupAfter);
  bind_.spin(LastGoodBin, b.lastgood, regroupAfter);
  bind_.check(AccShift, b.accshift, markOnly);
  bind_.check(KickerNoise, b.kickernoise, regroupAfter);
  // Choosing a histogram changes no grouping data. It only redraws, so HistT0, B1 and B2 show the
  // newly selected histogram.
  bind_.spin(HistSelect, gs().selhist, [this] { showState(); });
  bind_.spin<std::int32_t>(
      B1, [this]() -> std::int32_t& { return gs().block.bgfrom[gs().selhist]; }, regroupAfter);
  bind_.spin<std::int32_t>(
      B2, [this]() -> std::int32_t& { return gs().block.bgto[gs().selhist]; }, regroupAfter);
  bind_.choice<BinType>({{BinFixed, BinType::Fixed},
                         {BinVariable, BinType::Variable},
                         {BinConstErr, BinType::ConstantError}},
                        b.bintype, regroupAfter);
  bind_.spin(BunchFactor, b.bunch, regroupAfter);
  // Only the two bin-width fields pass the Positive check, unlike the coefficient fields below.
  bind_.number(Bin0, b.bin0, "%g", regroupAfter, Positive);
  bind_.number(Bin10, b.bin10, "%g", regroupAfter, Positive);
  bind_.number(C2Edit, b.C2, "%g", regroupAfter);
  bind_.number(C3Edit, b.C3, "%g", regroupAfter);
  bind_.number(C4Edit, b.C4, "%g", regroupAfter);
  // This flag lives in the grouping state, not in the block that the other controls write.
  bind_.check(KEKMethod, gs().kekDeadTimeMethod, regroupAfter);
}

// Controls whose edits go through the grouping core's own rules.
void TGrouping::connectControls() {
  connect(GroupCount, &QComboBox::activated, this, &TGrouping::groupCountChosen);
  connect(EditButton, &QPushButton::clicked, this, [this] {
    table_->showTable();
    table_->show();
  });
  connect(LoadButton, &QPushButton::clicked, this, &TGrouping::loadGroupingFile);
  connect(SaveButton, &QPushButton::clicked, this, &TGrouping::saveGroupingFile);
  connect(RegroupButton, &QPushButton::clicked, this, &TGrouping::regroup);
  connect(EstimateButton, &QPushButton::clicked, this, &TGrouping::estimateAlpha);
  // valueChanged also fires when showState sets the spin box. The showing() check stops that from
  // being stored as a common T0 and starting a regroup.
  connect(T0Bin, &QSpinBox::valueChanged, this, [this](int v) {
    if (bind_.showing()) return;
    SetCommonT0(gs(), v);
    edited();
  });
  connect(HistT0, &QSpinBox::valueChanged, this, [this](int v) {
    if (bind_.showing()) return;
    SetHistogramT0(gs(), gs().selhist, v);
    edited();
  });
  // showState runs before edited, so the T0 values found by the search are shown before the
  // regroup.
  connect(SearchT0, &QPushButton::clicked, this, [this] {
    SearchForT0(gs());
    showState();
    edited();
  });
  connect(TFx8w, &QCheckBox::clicked, this, &TGrouping::chronusTransverseFieldSwitched);
  // FieldNumber gives no value for text that is not a number. In that case nothing is stored or
  // regrouped and the old background stays.
  connect(BGEdit, &QLineEdit::editingFinished, this, [this] {
    if (auto v = FieldNumber(BGEdit)) {
      SetManualBackground(gs(), *v, BinWidthUs(ws_.runs));
      edited();
    }
  });
  for (QCheckBox* box : {AutoBG, RegBG, ManBG, FileBG})
    connect(box, &QCheckBox::clicked, this, [this, box] { backgroundBoxClicked(box); });
  // All seven buttons share one handler, which works out the mode from the checked state of every
  // button rather than from the sender.
  for (QRadioButton* r : {CCoff, CCman, CCest, CCload, CCmodel, ModelSimple, ModelPolynom})
    connect(r, &QRadioButton::clicked, this, &TGrouping::deadTimeModeChosen);
  connect(DeadTimeEdit, &QLineEdit::editingFinished, this, [this] {
    if (auto v = FieldNumber(DeadTimeEdit)) {
      SetManualDeadTime(gs(), *v);
      edited();
    }
  });
  // The index is 0-based and seldt is 1-based. Only the dead-time display changes; nothing is
  // marked edited.
  connect(DTHist, &QComboBox::activated, this, [this](int i) {
    gs().seldt = i + 1;
    showDeadTimes();
  });
  connect(DT0Edit, &QLineEdit::editingFinished, this, &TGrouping::deadTimeOffsetTyped);
  // The calibration uses the current run and its bin width in µs. It then redraws and calls
  // regroup directly.
  connect(CalButton, &QPushButton::clicked, this, [this] {
    CalibrateDeadTimes(gs(), ws_.runs.CurrentRun, BinWidthUs(ws_.runs));
    showState();
    regroup();
  });
  connect(DTLoadButton, &QPushButton::clicked, this, &TGrouping::loadDeadTimeFile);
  connect(DTSaveButton, &QPushButton::clicked, this, &TGrouping::saveDeadTimeFile);
  connect(KekMu, &QRadioButton::clicked, this, [this] { kekPortChosen(false); });
  connect(KekPi, &QRadioButton::clicked, this, [this] { kekPortChosen(true); });
  // A double click on a coefficient puts its preset value back.
  for (auto* e : {C2Edit, C3Edit, C4Edit}) e->installEventFilter(this);
}

// A load shows the new run's grouping; a regroup from any window refreshes the dead times
// and the table, and a grouping fitted to the run is shown.
void TGrouping::connectToSession() {
  connect(&session_, &Session::runLoaded, this, &TGrouping::showState);
  connect(&session_, &Session::groupingChanged, this, &TGrouping::showState);
  // The window is redrawn and raised only when the regroup reports that it adjusted the grouping.
  // Dead times are refreshed after every regroup, and the table only while it is visible.
  connect(&session_, &Session::regrouped, this, [this](const RegroupOutcome& outcome) {
    if (outcome.groupingAdjusted) {
      showState();
      show();
    }
    showDeadTimes();
    if (table_->isVisible()) table_->showTable();
  });
}

void TGrouping::estimateAlpha() {
  EstimateAlpha(gs());
  emit session_.alphaChanged(gs().block.Alpha);
  showState();
  edited();
}

// If applying the rules fails, the error is shown, but the state is still redrawn and regrouped
// with whatever the rules left.
void TGrouping::timeZeroRuleChanged(bool applyRules) {
  if (applyRules) {
    try {
      ApplyTimeZeroRules(gs(), ws_.runs.CurrentRun.info);
    } catch (const PeltaError& e) {
      dialogs_.error(e.what());
    }
  }
  showState();
  edited();
}

// The reader applies the option: the run is read again, then grouped as 8 or 32 groups.
void TGrouping::chronusTransverseFieldSwitched(bool on) {
  session_.requestReload();
  ApplyChronusTF(gs(), on, ws_.runs.CurrentRun.info);
  showState();
  edited();
}

// In ModelSimple mode the offset is also the manual dead time. For example, typing 12.5 stores DT0
// = 12.5, sets the manual dead time to 12.5 and shows "12.5" in DeadTimeEdit.
void TGrouping::deadTimeOffsetTyped() {
  const auto v = FieldNumber(DT0Edit);
  if (!v) return;  // not a number: the coefficient stays
  gs().block.DT0 = *v;
  if (gs().block.dtmode == DeadTimeMode::ModelSimple) {
    DeadTimeEdit->setText(Num(*v));
    SetManualDeadTime(gs(), *v);
  }
  edited();
}

void TGrouping::loadDeadTimeFile() {
  const auto path = dialogs_.chooseFile("Load deadtime file", ws_.settings.Muondir,
                                        "Deadtime files (dt*.dat)|dt*.dat", false);
  if (!path) return;
  try {
    // The current run's histogram count is passed to the loader. If the load fails, the window
    // neither redraws nor regroups.
    LoadDeadTimes(gs(), *path, ws_.runs.CurrentRun.info.numhis);
  } catch (const PeltaError& e) {
    dialogs_.error(e.what());
    return;
  }
  showState();
  edited();
}

void TGrouping::saveDeadTimeFile() {
  auto path = dialogs_.chooseFile("Save deadtime file", ws_.settings.Muondir,
                                  "Deadtime files (dt*.dat)|dt*.dat", true);
  if (!path) return;
  // ".dat" is added only when the name has no extension: "dt123" becomes "dt123.dat", while
  // "dt123.txt" is kept.
  if (std::filesystem::path(*path).extension().empty()) *path += ".dat";
  try {
    SaveDeadTimes(gs(), *path, Format("%u", ws_.runs.CurrentRun.info.nrun));
  } catch (const PeltaError& e) {
    dialogs_.error(e.what());
  }
}

void TGrouping::kekPortChosen(bool pionPort) {
  SetKekPort(gs(), pionPort, ws_.runs);
  edited();
}

// A double click on C2, C3 or C4 restores its preset and returns true, so the edit does not also
// handle the click. All other objects and events go to the base class.
bool TGrouping::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    auto& b = gs().block;
    if (watched == C2Edit) b.C2 = kPresetC2;
    else if (watched == C3Edit) b.C3 = kPresetC3;
    else if (watched == C4Edit) b.C4 = kPresetC4;
    else return QWidget::eventFilter(watched, event);
    showState();
    edited();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TGrouping::showState() {
  // The scope keeps bind_.showing() true for the whole function. Every setValue and setChecked
  // below is therefore ignored by the edit handlers.
  const auto scope = bind_.scope();
  bind_.show();
  const GroupingState& s = ws_.grouping;
  const auto& b = s.block;
  const infoblock& info = ws_.runs.CurrentRun.info;
  // The histogram count comes from the current run, or from the block when the run reports none.
  // For example, numhis 0 with nhist 64 gives H = 64.
  const int H = info.numhis > 0 ? info.numhis : b.nhist;
  setWindowTitle(Q("Grouping " + s.fileName));
  GroupingNote->setText(Q(s.groupingNote));
  GroupingNote->setVisible(!s.groupingNote.empty());

  GroupCount->clear();
  // Choices above kMaxGroups are dropped. If ngroups is not among the remaining choices, findData
  // returns -1 and the combo box shows no selection.
  for (int n : GroupCountChoices(H, s.pulsedSource))
    if (n <= kMaxGroups) GroupCount->addItem(QString::number(n), n);
  GroupCount->setCurrentIndex(GroupCount->findData(int{b.ngroups}));
  GroupList->clear();
  for (const auto& item : GroupListItems(b)) GroupList->addItem(Q(item));

  // The common T0 spin box shows entry 1 of grpt0.
  T0Bin->setValue(b.grpt0[1]);
  const bool fileValues = b.usefilevalues;
  // File values lock every T0 control. The common T0 is editable only with All Same T0, while the
  // search and per-histogram T0 are available only without it.
  T0Bin->setEnabled(b.samet0 && !fileValues);
  TgoodOffs->setEnabled(!fileValues);
  LastGoodBin->setEnabled(!fileValues);
  SearchT0->setEnabled(!fileValues && !b.samet0);
  HistT0->setEnabled(!b.samet0);
  TFx8w->setChecked(s.tfx8w);
  // The TFx8w option is shown only for runs whose instrument name is CHRONUS.
  TFx8w->setVisible(InstrumentName(info) == "CHRONUS");

  HistT0->setValue(s.histt0[s.selhist]);
  BGEdit->setText(Q(ManualBackgroundText(s, BinWidthUs(ws_.runs))));

  AutoBG->setChecked(b.autobg);
  RegBG->setChecked(b.regionbg);
  ManBG->setChecked(b.manualbg);
  FileBG->setChecked(s.bgFileOn);
  SetKeptText(BGCaption, FileBackgroundCaption(s));

  CCoff->setChecked(b.dtmode == DeadTimeMode::Off);
  CCman->setChecked(b.dtmode == DeadTimeMode::Manual);
  CCest->setChecked(b.dtmode == DeadTimeMode::AutoEstimate);
  CCload->setChecked(b.dtmode == DeadTimeMode::AutoLoad);
  CCmodel->setChecked(IsDeadTimeModel(b.dtmode));
  // Simple is checked for every mode except polynomial, so the model pair always shows a choice
  // even when the model mode is off.
  ModelSimple->setChecked(b.dtmode != DeadTimeMode::ModelPolynomial);
  ModelPolynom->setChecked(b.dtmode == DeadTimeMode::ModelPolynomial);
  DeadTimeEdit->setEnabled(b.dtmode == DeadTimeMode::Manual);
  DeadTimeEdit->setText(Num(s.deadtime[s.seldt]));
  DT0Edit->setText(Num(b.DT0));
  // The C2 to C4 coefficient edits appear only in polynomial model mode.
  for (auto* e : {C2Edit, C3Edit, C4Edit}) e->setVisible(b.dtmode == DeadTimeMode::ModelPolynomial);
  KEKMethod->setVisible(s.kekControls);
  KekMu->setChecked(b.kekmuport);
  KekPi->setChecked(b.kekpiport);
  findChild<QGroupBox*>("KEKPanel")->setEnabled(s.kekControls);
  showDeadTimes();
  showMapping();
}

// The radio buttons are rebuilt only when the item texts differ, so repeated redraws keep the
// existing buttons and connections. For each item, row = i / columns and column = i % columns:
// with 3 columns, item 4 goes to row 1, column 1. Clamping columns to at least 1 avoids dividing
// by zero.
void TGrouping::showMapping() {
  const GroupingState& s = ws_.grouping;
  const DetectorMappingChoice& m = s.mapping;
  MappingBox->setTitle(Q(m.caption));
  MappingBox->setVisible(m.visible && !s.detectorMapPresent);
  MappingBox->setEnabled(m.enabled);
  bool same = mappingItems.size() == m.items.size();
  for (std::size_t i = 0; same && i < m.items.size(); ++i)
    same = mappingItems[i]->text() == Q(m.items[i]);
  if (!same) {
    // Deleting a widget also removes it from its layout, so the grid is empty before the new items
    // are added.
    for (auto* r : mappingItems) delete r;
    mappingItems.clear();
    auto* grid = static_cast<QGridLayout*>(MappingBox->layout());
    const int columns = std::max(1, m.columns);
    for (std::size_t i = 0; i < m.items.size(); ++i) {
      auto* r = new QRadioButton(Q(m.items[i]), MappingBox);
      r->setObjectName(Q(Format("MappingItem%zu", i)));
      grid->addWidget(r, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
      const int index = static_cast<int>(i);
      connect(r, &QRadioButton::clicked, this, [this, index] { mappingChosen(index); });
      mappingItems.push_back(r);
    }
  }
  // Only the button at itemIndex is checked. An index outside the list leaves every button
  // unchecked.
  for (std::size_t i = 0; i < mappingItems.size(); ++i)
    mappingItems[i]->setChecked(static_cast<int>(i) == m.itemIndex);
}

// The reader applies the choice: the run is read again with it.
void TGrouping::mappingChosen(int index) {
  // regroupNeeded is set before the reload, so the check below regroups only when the reload did
  // not already do it.
  gs().mapping.itemIndex = index;
  MarkEdited(gs());
  gs().regroupNeeded = true;
  session_.requestReload();
  showState();
  if (gs().regroupNeeded) regroup();  // the reload has regrouped unless it failed
}

void TGrouping::showDeadTimes() {
  const GroupingState& s = ws_.grouping;
  // seldt is 1-based, the combo index 0-based.
  DTHist->setCurrentIndex(s.seldt - 1);
  SetKeptText(EstimateLabel, DeadTimeEstimateText(s));
  // Why there is no estimate does not fit the label: it says "no estimate", its tooltip why.
  if (!s.estimateShown && !s.estimateProblem.empty()) EstimateLabel->setText("no estimate");
  // An estimate is written into DT0Edit with two decimals, e.g. 12.3456 -> "12.35".
  if (s.estimateShown) DT0Edit->setText(Q(Format("%5.2f", s.estimatedDeadTime)));
  SetKeptText(EvPerFrame, EventsPerFrameText(s));
  SetKeptText(EvPerDetFrame, EventsPerDetectorFrameText(s));
  EvPerFrame->setToolTip(Q(EventsPerFrameHint(s)));
  EvPerDetFrame->setToolTip(Q(EventsPerDetectorFrameHint(s)));
}

// Every edit marks the grouping. Only a regroupNow of true asks the session to regroup.
void TGrouping::edited(bool regroupNow) {
  MarkEdited(gs());
  if (regroupNow) regroup();
}

void TGrouping::regroup() { session_.regroupNow(); }

void TGrouping::groupCountChosen(int index) {
  // Each item's data holds its group count. If the core refuses the count, the error is shown and
  // nothing is redrawn or regrouped.
  const int n = GroupCount->itemData(index).toInt();
  try {
    ChooseGroupCount(gs(), n, ws_.runs.CurrentRun.info.numhis);
  } catch (const PeltaError& e) {
    dialogs_.error(DescribeError(e));
    return;
  }
  showState();
  regroup();
}

// If the text is refused, the editor stays open with the typed text so it can be corrected. The
// grouping is not redrawn or regrouped.
void TGrouping::tableEdited() {
  try {
    ApplyGroupTableText(gs(), table_->GroupText->toPlainText().toStdString());
  } catch (const PeltaError& e) {
    // A number outside its table is a range error, as the grouping calls it; a word where a
    // histogram number belongs needs no class name.
    const bool range = dynamic_cast<const RangeError*>(&e) != nullptr;
    dialogs_.error(std::string(range ? "Range error: the group table was not taken. "
                                     : "The group table was not taken. ") +
                   e.what());
    return;
  }
  table_->hide();
  showState();
  regroup();
}

void TGrouping::loadGroupingFile() {
  const std::string folder = ws_.settings.Analdir;
  const auto path =
      dialogs_.chooseFile("Load grouping file", folder, "Grouping Files|*.mgp", false);
  if (!path) return;
  try {
    // A false return ends the load without an error. The window is then neither redrawn nor
    // regrouped.
    if (!OpenGroupingFile(gs(), *path, ws_.runs.CurrentRun.info, FolderOf(*path), dialogs_,
                          table_->isVisible()))
      return;
  } catch (const PeltaError& e) {
    dialogs_.error("Unable to load grouping file " + *path + ". " + e.what());
    return;
  }
  showState();
  if (table_->isVisible()) table_->showTable();
  // alphaChanged is emitted before the regroup, so listeners get the file's alpha first.
  emit session_.alphaChanged(gs().block.Alpha);  // the file's alpha is the fit's
  regroup();
}

void TGrouping::saveGroupingFile() {
  const std::string folder = ws_.settings.Analdir;
  // The default name is joined to Analdir by plain concatenation, so the folder is taken to end
  // with a separator.
  auto path = dialogs_.chooseFile("Save grouping file as", folder + "default.mgp",
                                  "Grouping Files|*.mgp", true);
  if (!path) return;
  // As with dead-time files, ".mgp" is added only when no extension was given.
  if (std::filesystem::path(*path).extension().empty()) *path += ".mgp";
  try {
    SaveGroupingFile(gs(), *path, ws_.runs.CurrentRun.info);
  } catch (const PeltaError& e) {
    dialogs_.error("Unable to save grouping file " + *path + ". " + e.what());
    return;
  }
  showState();
}

void TGrouping::deadTimeModeChosen() {
  // The mode follows the first checked button in this order. Model mode reads the Simple/Polynom
  // pair: CCmodel with ModelPolynom gives ModelPolynomial, while clicking ModelSimple while Off
  // stays Off.
  DeadTimeMode mode = DeadTimeMode::Off;
  if (CCman->isChecked()) mode = DeadTimeMode::Manual;
  else if (CCest->isChecked()) mode = DeadTimeMode::AutoEstimate;
  else if (CCload->isChecked()) mode = DeadTimeMode::AutoLoad;
  else if (CCmodel->isChecked())
    mode = ModelPolynom->isChecked() ? DeadTimeMode::ModelPolynomial : DeadTimeMode::ModelSimple;
  SetDeadTimeMode(gs(), mode);
  gs().regroupNeeded = true;
  if (mode == DeadTimeMode::AutoLoad) {
    // Clearing DeadTimeLoaded before the reload makes the loader treat the dead times as not yet
    // loaded.
    ws_.loader.DeadTimeLoaded = false;
    session_.requestReload();
  }
  showState();
  if (gs().regroupNeeded) regroup();  // a reload has regrouped unless it failed
  // The problem text is not empty here, so capitalising its first character is in range: "no
  // counts" becomes "No counts".
  if (CCest->isChecked() && !gs().estimateProblem.empty()) {
    std::string why = gs().estimateProblem;
    why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
    dialogs_.inform(why);
  }
}

// File excludes the other three. For example, with File on, checking Auto turns file background
// off, hides the run dialog and then stores autobg = true. Checking File only switches file
// background and shows the dialog.
void TGrouping::backgroundBoxClicked(QCheckBox* box) {
  auto& b = gs().block;
  if (box == FileBG) {
    SetFileBackground(gs(), FileBG->isChecked());
    if (FileBG->isChecked()) bgDialog_->show();
    else bgDialog_->hide();
  } else {
    if (box->isChecked() && gs().bgFileOn) {
      SetFileBackground(gs(), false);  // "File" excludes the other three
      bgDialog_->hide();
    }
    b.autobg = AutoBG->isChecked();
    b.regionbg = RegBG->isChecked();
    b.manualbg = ManBG->isChecked();
  }
  showState();
  edited();
}

void TGrouping::loadBackgroundRun(std::int32_t number) {
  // The window is redrawn and regrouped only when the core reports a successful load; a failed
  // load leaves the window as it was.
  if (LoadBackgroundRun(gs(), ws_.settings, ws_.loader, dialogs_, number)) {
    showState();
    regroup();
  }
}

}  // namespace pelta
