#include "ui/grouping_window.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>
#include <filesystem>
#include <optional>

#include "core/errors.h"
#include "core/format.h"
#include "grouping/corrections.h"
#include "grouping/grouping_load_hooks.h"
#include "grouping/grouping_model.h"
#include "grouping/grouping_pass.h"
#include "ui/main_form.h"
#include "ui/pelta_program.h"
#include "ui/plot_pane.h"
#include "ui/plot_parameters.h"
#include "ui/widget_helpers.h"

namespace pelta {

namespace {

QString Num(double v) { return Q(Format("%g", v)); }

QSpinBox* Spin(const char* name, int lo, int hi) {
  auto* s = Named(new QSpinBox, name);
  s->setRange(lo, hi);
  s->setKeyboardTracking(false);
  return s;
}

}  // namespace

// ---------------------------------------------------------------- group table editor

TGroupTable::TGroupTable(TGrouping& grouping, QWidget* parent)
    : QWidget(parent, Qt::Window), grouping_(grouping) {
  setObjectName("GroupTable");
  setWindowTitle("Group table");
  auto* layout = new QVBoxLayout(this);
  GroupText = Named(new QPlainTextEdit, "GroupText");
  GroupText->setFont(QFont("Courier New"));
  ExcludeBox = Named(new QCheckBox("Exclude detectors listed here:"), "ExcludeBox");
  ExcludeEdit = Named(new QLineEdit, "ExcludeEdit");
  DoneButton = Named(new QPushButton("Done"), "DoneButton");
  layout->addWidget(GroupText);
  layout->addWidget(ExcludeBox);
  layout->addWidget(ExcludeEdit);
  layout->addWidget(DoneButton);
  connect(ExcludeBox, &QCheckBox::clicked, this, [this] { exclusionChanged(); });
  connect(ExcludeEdit, &QLineEdit::editingFinished, this, [this] { exclusionChanged(); });
  connect(DoneButton, &QPushButton::clicked, this, [this] { grouping_.tableEdited(); });
}

void TGroupTable::showTable() {
  const GroupingState& gs = grouping_.workspace().grouping;
  GroupText->setPlainText(Q(GroupTableText(gs.block)));
  ExcludeBox->setChecked(gs.excludeEnabled);
  ExcludeEdit->setText(Q(gs.excludeText));
}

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
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(new QLabel("Run number:"));
  RunNumber = Named(new QLineEdit("41000"), "RunNumber");
  LoadButton = Named(new QPushButton("Load"), "LoadButton");
  layout->addWidget(RunNumber);
  layout->addWidget(LoadButton);
  connect(LoadButton, &QPushButton::clicked, this, [this] {
    bool ok = false;
    const int n = RunNumber->text().trimmed().toInt(&ok);
    if (!ok) {
      grouping_.dialogs().error("'" + RunNumber->text().toStdString() + "' is not a valid integer value");
      return;
    }
    grouping_.loadBackgroundRun(n);
  });
}

// ---------------------------------------------------------------- the Grouping window

TGrouping::TGrouping(Workspace& ws, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window), ws_(ws), dialogs_(dialogs), hooks_(ws.grouping) {
  setObjectName("Grouping");
  setWindowTitle("Grouping ");
  build();
  table_ = new TGroupTable(*this, this);
  bgDialog_ = new TBackgroundRun(*this, this);
  showState();
}

void TGrouping::build() {
  auto* layout = new QGridLayout(this);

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
  g->addWidget(new QLabel("Forward group"), 3, 0);
  g->addWidget(ForwardGroup, 3, 1);
  g->addWidget(new QLabel("Backward group"), 4, 0);
  g->addWidget(BackwardGroup, 4, 1);
  g->addWidget(new QLabel("Alpha"), 5, 0);
  g->addWidget(AlphaEdit, 5, 1);
  g->addWidget(EstimateButton, 6, 0);
  g->addWidget(Diamagnetic, 6, 1);
  g->addWidget(General, 7, 1);
  g->addWidget(RegroupButton, 8, 0, 1, 2);
  layout->addWidget(groups, 0, 0, 2, 1);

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
  t->addWidget(new QLabel("T0 bin"), 1, 0);
  t->addWidget(T0Bin, 1, 1);
  t->addWidget(new QLabel("Tgood Offs"), 2, 0);
  t->addWidget(TgoodOffs, 2, 1);
  t->addWidget(new QLabel("Last good bin"), 3, 0);
  t->addWidget(LastGoodBin, 3, 1);
  t->addWidget(SearchT0, 4, 0);
  t->addWidget(AccShift, 5, 0);
  t->addWidget(KickerNoise, 5, 1);
  t->addWidget(TFx8w, 6, 0);
  layout->addWidget(t0, 0, 1);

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
  layout->addWidget(hist, 1, 1);

  auto* binning = new QGroupBox("Binning");
  auto* b = new QGridLayout(binning);
  BinFixed = Named(new QRadioButton("Fixed"), "BinFixed");
  BinVariable = Named(new QRadioButton("Variable"), "BinVariable");
  BinConstErr = Named(new QRadioButton("Constant error"), "BinConstErr");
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
  layout->addWidget(binning, 2, 0);

  auto* bg = new QGroupBox;
  auto* bl = new QGridLayout(bg);
  BGCaption = Named(new QLabel("BG correction"), "BGCaption");
  AutoBG = Named(new QCheckBox("Auto"), "AutoBG");
  RegBG = Named(new QCheckBox("Reg"), "RegBG");
  ManBG = Named(new QCheckBox("Man"), "ManBG");
  FileBG = Named(new QCheckBox("File"), "FileBG");
  bl->addWidget(BGCaption, 0, 0, 1, 4);
  bl->addWidget(AutoBG, 1, 0);
  bl->addWidget(RegBG, 1, 1);
  bl->addWidget(ManBG, 1, 2);
  bl->addWidget(FileBG, 1, 3);
  layout->addWidget(bg, 2, 1);

  auto* dt = new QGroupBox("Deadtime");
  auto* d = new QGridLayout(dt);
  CCoff = Named(new QRadioButton("Off"), "CCoff");
  CCman = Named(new QRadioButton("Man"), "CCman");
  CCest = Named(new QRadioButton("Auto Estimate"), "CCest");
  CCload = Named(new QRadioButton("Auto Load"), "CCload");
  CCmodel = Named(new QRadioButton("Model"), "CCmodel");
  auto* ccGroup = new QButtonGroup(this);
  for (auto* r : {CCoff, CCman, CCest, CCload, CCmodel}) ccGroup->addButton(r);
  DeadTimeEdit = Named(new QLineEdit, "DeadTimeEdit");
  DTHist = Named(new QComboBox, "DTHist");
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
  for (auto* e : {C2Edit, C3Edit, C4Edit}) e->installEventFilter(this);
  CalButton = Named(new QPushButton("Cal"), "CalButton");
  DTLoadButton = Named(new QPushButton("Load"), "DTLoadButton");
  DTSaveButton = Named(new QPushButton("Save"), "DTSaveButton");
  KEKMethod = Named(new QCheckBox("KEK"), "KEKMethod");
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
  d->addWidget(new QLabel("DT0"), 3, 0);
  d->addWidget(DT0Edit, 3, 1);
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
  layout->addWidget(dt, 3, 0, 1, 2);

  auto* kek = new QGroupBox("KEK");
  kek->setObjectName("KEKPanel");
  auto* k = new QHBoxLayout(kek);
  KekMu = Named(new QRadioButton("Mu (16ns bin)"), "KekMu");
  KekPi = Named(new QRadioButton("Pi (20ns bin)"), "KekPi");
  k->addWidget(KekMu);
  k->addWidget(KekPi);
  layout->addWidget(kek, 4, 0, 1, 2);

  MappingBox = Named(new QGroupBox, "MappingBox");
  new QGridLayout(MappingBox);
  layout->addWidget(MappingBox, 5, 0, 1, 2);

  // Wiring: each control writes its field, marks the grouping edited and regroups.
  connect(GroupCount, QOverload<int>::of(&QComboBox::activated), this, [this](int i) { groupCountChosen(i); });
  connect(EditButton, &QPushButton::clicked, this, [this] {
    table_->showTable();
    table_->show();
  });
  connect(LoadButton, &QPushButton::clicked, this, [this] { loadGroupingFile(); });
  connect(SaveButton, &QPushButton::clicked, this, [this] { saveGroupingFile(); });
  connect(RegroupButton, &QPushButton::clicked, this, [this] { regroup(); });
  connect(ForwardGroup, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) {
    if (showing_) return;
    gs().block.forward = static_cast<std::uint8_t>(v);
    edited();
  });
  connect(BackwardGroup, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) {
    if (showing_) return;
    gs().block.backward = static_cast<std::uint8_t>(v);
    edited();
  });
  connect(AlphaEdit, &QLineEdit::editingFinished, this, [this] {
    if (auto v = FieldNumber(AlphaEdit)) {
      gs().block.Alpha = static_cast<float>(*v);
      if (onAlphaChanged) onAlphaChanged(gs().block.Alpha);
      edited();
    }
  });
  connect(EstimateButton, &QPushButton::clicked, this, [this] {
    EstimateAlpha(gs());
    if (onAlphaChanged) onAlphaChanged(gs().block.Alpha);
    showState();
    edited();
  });
  connect(Diamagnetic, &QRadioButton::toggled, this, [this](bool on) {
    if (showing_) return;
    gs().block.alphamethod = on ? 0 : 1;
    edited(false);
  });
  connect(UseFileValues, &QCheckBox::clicked, this, [this](bool on) {
    gs().block.usefilevalues = on;
    try {
      ApplyTimeZeroRules(gs(), ws_.runs.CurrentRun.info);
    } catch (const PeltaError& e) {
      dialogs_.error(e.what());
    }
    showState();
    edited();
  });
  connect(AllSameT0, &QCheckBox::clicked, this, [this](bool on) {
    gs().block.samet0 = on;
    if (on) {
      try {
        ApplyTimeZeroRules(gs(), ws_.runs.CurrentRun.info);
      } catch (const PeltaError& e) {
        dialogs_.error(e.what());
      }
    }
    showState();
    edited();
  });
  connect(T0Bin, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) {
    if (showing_) return;
    SetCommonT0(gs(), v);
    edited();
  });
  connect(TgoodOffs, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) {
    if (showing_) return;
    gs().block.goodoffset = static_cast<std::int16_t>(v);
    edited();
  });
  connect(LastGoodBin, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) {
    if (showing_) return;
    gs().block.lastgood = v;
    edited();
  });
  connect(SearchT0, &QPushButton::clicked, this, [this] {
    SearchForT0(gs());
    showState();
    edited();
  });
  connect(AccShift, &QCheckBox::clicked, this, [this](bool on) {
    gs().block.accshift = on;
    edited(false);
  });
  connect(KickerNoise, &QCheckBox::clicked, this, [this](bool on) {
    gs().block.kickernoise = on;
    edited();
  });
  connect(TFx8w, &QCheckBox::clicked, this, [this](bool on) {
    if (reloadRun) reloadRun();
    ApplyChronusTF(gs(), on, ws_.runs.CurrentRun.info);
    showState();
    edited();
  });
  connect(HistSelect, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) {
    if (showing_) return;
    gs().selhist = v;
    showState();
  });
  connect(HistT0, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) {
    if (showing_) return;
    SetHistogramT0(gs(), gs().selhist, v);
    edited();
  });
  connect(BGEdit, &QLineEdit::editingFinished, this, [this] {
    if (auto v = FieldNumber(BGEdit)) {
      SetManualBackground(gs(), *v, BinWidthUs(ws_.runs));
      edited();
    }
  });
  connect(B1, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) {
    if (showing_) return;
    gs().block.bgfrom[gs().selhist] = v;
    edited();
  });
  connect(B2, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) {
    if (showing_) return;
    gs().block.bgto[gs().selhist] = v;
    edited();
  });
  auto binType = [this](std::uint8_t type) {
    if (showing_) return;
    gs().block.bintype = type;
    edited();
  };
  connect(BinFixed, &QRadioButton::clicked, this, [binType] { binType(btFixed); });
  connect(BinVariable, &QRadioButton::clicked, this, [binType] { binType(btVariable); });
  connect(BinConstErr, &QRadioButton::clicked, this, [binType] { binType(btConstantError); });
  connect(BunchFactor, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) {
    if (showing_) return;
    gs().block.bunch = static_cast<std::uint16_t>(v);
    edited();
  });
  connect(Bin0, &QLineEdit::editingFinished, this, [this] {
    if (auto v = FieldNumber(Bin0); v && *v > 0) {
      gs().block.bin0 = static_cast<float>(*v);
      edited();
    }
  });
  connect(Bin10, &QLineEdit::editingFinished, this, [this] {
    if (auto v = FieldNumber(Bin10); v && *v > 0) {
      gs().block.bin10 = static_cast<float>(*v);
      edited();
    }
  });
  for (QCheckBox* box : {AutoBG, RegBG, ManBG, FileBG})
    connect(box, &QCheckBox::clicked, this, [this, box] { backgroundBoxClicked(box); });
  for (QRadioButton* r : {CCoff, CCman, CCest, CCload, CCmodel, ModelSimple, ModelPolynom})
    connect(r, &QRadioButton::clicked, this, [this] { deadTimeModeChosen(); });
  connect(DeadTimeEdit, &QLineEdit::editingFinished, this, [this] {
    if (auto v = FieldNumber(DeadTimeEdit)) {
      SetManualDeadTime(gs(), *v);
      edited();
    }
  });
  connect(DTHist, QOverload<int>::of(&QComboBox::activated), this, [this](int i) {
    gs().seldt = i + 1;
    showDeadTimes();
  });
  connect(DT0Edit, &QLineEdit::editingFinished, this, [this] {
    const auto v = FieldNumber(DT0Edit);
    if (!v) return;  // not a number: the coefficient stays
    gs().block.DT0 = *v;
    if (gs().block.dtmode == dmModelSimple) {
      DeadTimeEdit->setText(Num(*v));
      SetManualDeadTime(gs(), *v);
    }
    edited();
  });
  auto coefficient = [this](QLineEdit* e, double& field) {
    connect(e, &QLineEdit::editingFinished, this, [this, e, &field] {
      if (auto v = FieldNumber(e)) {
        field = *v;
        edited();
      }
    });
  };
  coefficient(C2Edit, ws_.grouping.block.C2);
  coefficient(C3Edit, ws_.grouping.block.C3);
  coefficient(C4Edit, ws_.grouping.block.C4);
  connect(CalButton, &QPushButton::clicked, this, [this] {
    CalibrateDeadTimes(gs(), ws_.runs.CurrentRun, BinWidthUs(ws_.runs));
    showState();
    regroup();
  });
  connect(DTLoadButton, &QPushButton::clicked, this, [this] {
    const auto path = dialogs_.chooseFile("Load deadtime file", ws_.settings.Muondir,
                                          "Deadtime files (dt*.dat)|dt*.dat", false);
    if (!path) return;
    try {
      LoadDeadTimes(gs(), *path, ws_.runs.CurrentRun.info.numhis);
    } catch (const PeltaError& e) {
      dialogs_.error(e.what());
      return;
    }
    showState();
    edited();
  });
  connect(DTSaveButton, &QPushButton::clicked, this, [this] {
    auto path = dialogs_.chooseFile("Save deadtime file", ws_.settings.Muondir,
                                    "Deadtime files (dt*.dat)|dt*.dat", true);
    if (!path) return;
    if (std::filesystem::path(*path).extension().empty()) *path += ".dat";
    try {
      SaveDeadTimes(gs(), *path, Format("%u", ws_.runs.CurrentRun.info.nrun));
    } catch (const PeltaError& e) {
      dialogs_.error(e.what());
    }
  });
  connect(KEKMethod, &QCheckBox::clicked, this, [this](bool on) {
    gs().kekDeadTimeMethod = on;
    edited();
  });
  connect(KekMu, &QRadioButton::clicked, this, [this] {
    SetKekPort(gs(), false, ws_.runs);
    edited();
  });
  connect(KekPi, &QRadioButton::clicked, this, [this] {
    SetKekPort(gs(), true, ws_.runs);
    edited();
  });
}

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
  showing_ = true;
  const GroupingState& s = ws_.grouping;
  const auto& b = s.block;
  const infoblock& info = ws_.runs.CurrentRun.info;
  const int H = info.numhis > 0 ? info.numhis : b.nhist;
  setWindowTitle(Q("Grouping " + s.fileName));

  GroupCount->clear();
  for (int n : GroupCountChoices(H, s.pulsedSource))
    if (n <= kMaxGroups) GroupCount->addItem(QString::number(n), n);
  GroupCount->setCurrentIndex(GroupCount->findData(int{b.ngroups}));
  GroupList->clear();
  for (const auto& item : GroupListItems(b)) GroupList->addItem(Q(item));
  ForwardGroup->setValue(b.forward);
  BackwardGroup->setValue(b.backward);
  AlphaEdit->setText(Num(b.Alpha));
  Diamagnetic->setChecked(b.alphamethod == 0);
  General->setChecked(b.alphamethod != 0);

  UseFileValues->setChecked(b.usefilevalues);
  AllSameT0->setChecked(b.samet0);
  T0Bin->setValue(b.grpt0[1]);
  TgoodOffs->setValue(b.goodoffset);
  LastGoodBin->setValue(b.lastgood);
  const bool fileValues = b.usefilevalues;
  T0Bin->setEnabled(b.samet0 && !fileValues);
  TgoodOffs->setEnabled(!fileValues);
  LastGoodBin->setEnabled(!fileValues);
  SearchT0->setEnabled(!fileValues && !b.samet0);
  HistT0->setEnabled(!b.samet0);
  AccShift->setChecked(b.accshift);
  KickerNoise->setChecked(b.kickernoise);
  TFx8w->setChecked(s.tfx8w);
  TFx8w->setVisible(InstrumentName(info) == "CHRONUS");

  HistSelect->setValue(s.selhist);
  HistT0->setValue(s.histt0[s.selhist]);
  BGEdit->setText(Q(ManualBackgroundText(s, BinWidthUs(ws_.runs))));
  B1->setValue(b.bgfrom[s.selhist]);
  B2->setValue(b.bgto[s.selhist]);

  BinFixed->setChecked(b.bintype == btFixed);
  BinVariable->setChecked(b.bintype == btVariable);
  BinConstErr->setChecked(b.bintype == btConstantError);
  BunchFactor->setValue(b.bunch);
  Bin0->setText(Num(b.bin0));
  Bin10->setText(Num(b.bin10));

  AutoBG->setChecked(b.autobg);
  RegBG->setChecked(b.regionbg);
  ManBG->setChecked(b.manualbg);
  FileBG->setChecked(s.bgFileOn);
  BGCaption->setText(Q(FileBackgroundCaption(s)));

  CCoff->setChecked(b.dtmode == dmOff);
  CCman->setChecked(b.dtmode == dmManual);
  CCest->setChecked(b.dtmode == dmAutoEstimate);
  CCload->setChecked(b.dtmode == dmAutoLoad);
  CCmodel->setChecked(b.dtmode == dmModelSimple || b.dtmode == dmModelPolynomial);
  ModelSimple->setChecked(b.dtmode != dmModelPolynomial);
  ModelPolynom->setChecked(b.dtmode == dmModelPolynomial);
  DeadTimeEdit->setEnabled(b.dtmode == dmManual);
  DeadTimeEdit->setText(Num(s.deadtime[s.seldt]));
  DT0Edit->setText(Num(b.DT0));
  C2Edit->setText(Num(b.C2));
  C3Edit->setText(Num(b.C3));
  C4Edit->setText(Num(b.C4));
  for (auto* e : {C2Edit, C3Edit, C4Edit}) e->setVisible(b.dtmode == dmModelPolynomial);
  KEKMethod->setChecked(s.kekDeadTimeMethod);
  KEKMethod->setVisible(s.kekControls);
  KekMu->setChecked(b.kekmuport);
  KekPi->setChecked(b.kekpiport);
  findChild<QGroupBox*>("KEKPanel")->setEnabled(s.kekControls);
  showDeadTimes();
  showMapping();
  showing_ = false;
}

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
  for (std::size_t i = 0; i < mappingItems.size(); ++i)
    mappingItems[i]->setChecked(static_cast<int>(i) == m.itemIndex);
}

// The reader applies the choice: the run is read again with it.
void TGrouping::mappingChosen(int index) {
  gs().mapping.itemIndex = index;
  MarkEdited(gs());
  gs().regroupNeeded = true;
  if (reloadRun) reloadRun();
  showState();
  if (gs().regroupNeeded) regroup();  // the reload has regrouped unless it failed
}

void TGrouping::showDeadTimes() {
  const GroupingState& s = ws_.grouping;
  DTHist->setCurrentIndex(s.seldt - 1);
  EstimateLabel->setText(s.estimateShown ? Q(Format("= %5.2f ns", s.estimatedDeadTime)) : QString());
  if (s.estimateShown) DT0Edit->setText(Q(Format("%5.2f", s.estimatedDeadTime)));
  EvPerFrame->setText(Q(EventsPerFrameText(s)));
  EvPerDetFrame->setText(Q(EventsPerDetectorFrameText(s)));
}

void TGrouping::edited(bool regroupNow) {
  MarkEdited(gs());
  if (regroupNow) regroup();
}

void TGrouping::regroup() {
  gs().regroupNeeded = true;
  if (!ws_.loader.RunLoaded) return;  // nothing to group yet; the first load regroups
  try {
    const RegroupResult r = Regroup(gs(), ws_.runs);
    if (r.groupingAdjusted) {
      showState();
      show();
    }
  } catch (const PeltaError& e) {
    dialogs_.error(DescribeError(e));
  }
  showDeadTimes();
  if (table_->isVisible()) table_->showTable();
  if (onRegrouped) onRegrouped();
}

void TGrouping::groupCountChosen(int index) {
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

void TGrouping::tableEdited() {
  try {
    ApplyGroupTableText(gs(), table_->GroupText->toPlainText().toStdString());
  } catch (const PeltaError& e) {
    dialogs_.error(DescribeError(e));
    return;
  }
  table_->hide();
  showState();
  regroup();
}

static std::string GroupingFolderOr(const std::function<std::string()>& f, const std::string& fallback) {
  return f ? f() : fallback;
}

void TGrouping::loadGroupingFile() {
  const std::string folder = GroupingFolderOr(groupingFolder, ws_.settings.Analdir);
  const auto path = dialogs_.chooseFile("Load grouping file", folder, "Grouping Files|*.mgp", false);
  if (!path) return;
  try {
    if (!OpenGroupingFile(gs(), *path, ws_.runs.CurrentRun.info, FolderOf(*path), dialogs_,
                          table_->isVisible()))
      return;
  } catch (const PeltaError& e) {
    dialogs_.error(DescribeError(e));
    return;
  }
  showState();
  if (table_->isVisible()) table_->showTable();
  regroup();
}

void TGrouping::saveGroupingFile() {
  const std::string folder = GroupingFolderOr(groupingFolder, ws_.settings.Analdir);
  auto path = dialogs_.chooseFile("Save grouping file as", folder + "default.mgp",
                                  "Grouping Files|*.mgp", true);
  if (!path) return;
  if (std::filesystem::path(*path).extension().empty()) *path += ".mgp";
  try {
    SaveGroupingFile(gs(), *path, ws_.runs.CurrentRun.info);
  } catch (const PeltaError& e) {
    dialogs_.error(DescribeError(e));
    return;
  }
  showState();
}

void TGrouping::deadTimeModeChosen() {
  int mode = dmOff;
  if (CCman->isChecked()) mode = dmManual;
  else if (CCest->isChecked()) mode = dmAutoEstimate;
  else if (CCload->isChecked()) mode = dmAutoLoad;
  else if (CCmodel->isChecked()) mode = ModelPolynom->isChecked() ? dmModelPolynomial : dmModelSimple;
  SetDeadTimeMode(gs(), mode);
  gs().regroupNeeded = true;
  if (mode == dmAutoLoad) {
    ws_.loader.DeadTimeLoaded = false;
    if (reloadRun) reloadRun();
  }
  showState();
  if (gs().regroupNeeded) regroup();  // a reload has regrouped unless it failed
}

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
  if (LoadBackgroundRun(gs(), ws_.settings, ws_.loader, dialogs_, number)) {
    showState();
    regroup();
  }
}

void CreateGroupingWindows(PeltaProgram& program) {
  Workspace& ws = program.workspace();
  TPeltaMainForm* main = program.mainForm();
  auto* grouping = new TGrouping(ws, program.dialogs(), main);
  program.tools().grouping = grouping;
  program.tools().groupTableEditor = grouping->groupTable();
  program.tools().backgroundFile = grouping->backgroundRunDialog();
  GroupingLoadHooks& hooks = grouping->loadHooks();
  program.setGroupingHooks(&hooks);
  hooks.onGroupingChanged = [grouping] { grouping->showState(); };
  hooks.tableWindowOpen = [grouping] { return grouping->groupTable()->isVisible(); };
  grouping->groupingFolder = [&ws] { return ws.settings.Analdir; };
  grouping->reloadRun = [main] { main->LOADClick(); };
  auto* plot = dynamic_cast<TPlotPane*>(program.tools().plot.data());
  auto showEvents = [main, &ws] {
    if (!ws.grouping.regroupNeeded) main->setEventsLine(EventsLine(ws.grouping));
  };
  if (plot) plot->onRegrouped = showEvents;
  auto* parameters = qobject_cast<TPlotParameters*>(program.tools().plotParameters.data());
  grouping->onRegrouped = [plot, parameters, showEvents] {
    showEvents();
    if (parameters && parameters->isVisible()) parameters->showRecord();  // group count
    if (plot && plot->isVisible()) plot->PlotData();
  };
  hooks.nexusState = &ws.nexus;
  hooks.logSeries = &ws.logSeries;
  // After a load the window shows the new run's grouping, the data are regrouped (unless
  // the plot window has just done so) and the main window shows the run's Events line.
  QObject::connect(&program, &PeltaProgram::runLoaded, grouping, [grouping, showEvents, &ws] {
    grouping->showState();
    if (ws.grouping.regroupNeeded && !ws.grouping.fieldScan) grouping->regroup();
    else showEvents();
  });
}

}  // namespace pelta
