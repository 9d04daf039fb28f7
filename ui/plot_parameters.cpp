/*
 * The Plot Parameters window binds each control to a field of the shared plot settings record
 * through `bind_`. An edit writes the record, runs the window's rules against the record as last
 * shown, shows the record again and asks the plot to redraw. The rotating reference frame is kept
 * outside the binder: its fields are read into the frame settings on their own signals. Each
 * handler returns early while `bind_.showing()` is true, and `showState` writes the controls with
 * the binder's scope held. The session's load, regroup, fit-mode and closing signals refresh the
 * controls or save the record.
 */
#include "ui/plot_parameters.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "core/errors.h"
#include "core/format.h"
#include "workspace/run_view.h"
#include "ui/layout_helpers.h"
#include "ui/widget_helpers.h"
#include "workspace/plot_session.h"

namespace pelta {

// `readRecord` runs before the controls exist, so the `showState` at the end shows the saved
// record. `bindControls` needs the widgets that `buildLayout` creates, so those two must keep
// their order.
TPlotParameters::TPlotParameters(Session& session, std::string settingsFile, QWidget* parent)
    : QWidget(parent, Qt::Window),
      session_(session),
      state_(session.workspace().plot),
      dialogs_(session.dialogs()),
      settingsFile_(std::move(settingsFile)) {
  setObjectName("PlotParameters");
  setWindowTitle("Plot Parameters");
  readRecord();
  buildLayout();
  bindControls();
  connectControls();
  connectToSession();
  showState();
}

// "pp.sav" as the last session left it; a damaged file gives the defaults.
void TPlotParameters::readRecord() {
  try {
    // An empty result leaves the record as it was; only a `PeltaError` resets it to the defaults,
    // and any other exception propagates out of the constructor.
    if (auto saved = ReadPlotSettingsFile(settingsFile_)) state_.settings = *saved;
  } catch (const PeltaError& e) {
    state_.settings = PlotSettings{};
    dialogs_.warn("The saved plot parameters in " + settingsFile_ +
                  " could not be read; the defaults are used. " + e.what());
  }
}

void TPlotParameters::buildLayout() {
  // Grid of three columns: the axes box spans rows 0–1 of column 0, the frame box spans columns
  // 0–1 of row 2, and Close sits alone at row 3, column 2.
  auto* layout = new QGridLayout(this);
  layout->addWidget(buildAxesBox(), 0, 0, 2, 1);
  layout->addWidget(buildDataGroupBox(), 0, 1);
  layout->addWidget(RadioBox("Plot mode", {{&RawPlot, "RawPlot", "Raw plot"},
                                           {&LogPlot, "LogPlot", "Log plot"},
                                           {&AsymPlot, "AsymPlot", "Asym plot"},
                                           {&FreqPlot, "FreqPlot", "Freq plot"},
                                           {&FBAsym, "FBAsym", "F-B asym"},
                                           {&FBOverlay, "FBOverlay", "FB overlay"},
                                           {&FBFreq, "FBFreq", "FB freq"}}),
                    0, 2);
  layout->addWidget(buildPolarityBox(), 1, 1);
  layout->addWidget(RadioBox("X units", {{&Microseconds, "Microseconds", "Microseconds"},
                                         {&Nanoseconds, "Nanoseconds", "Nanoseconds"},
                                         {&RawBinNumber, "RawBinNumber", "Raw bin number"}}),
                    1, 2);
  layout->addWidget(RadioBox("Point style", {{&StyleLine, "StyleLine", "Line"},
                                             {&StyleDot, "StyleDot", "Dot"},
                                             {&StyleCross, "StyleCross", "Cross"},
                                             {&StyleDotLine, "StyleDotLine", "Dot+line"}}),
                    2, 2);
  layout->addWidget(buildFrameBox(), 2, 0, 1, 2);
  CloseButton = Named(new QPushButton("Close"), "CloseButton");
  layout->addWidget(CloseButton, 3, 2, Qt::AlignRight);
}

QGroupBox* TPlotParameters::buildAxesBox() {
  auto* box = new QGroupBox("Axes", this);
  auto* grid = new QGridLayout(box);
  AutoscaleXY = Named(new QCheckBox("Autoscale X+Y"), "AutoscaleXY");
  AutoscaleY = Named(new QCheckBox("Autoscale Y"), "AutoscaleY");
  ErrorsBox = Named(new QCheckBox("Errors"), "ErrorsBox");
  OverlayBox = Named(new QCheckBox("Overlay"), "OverlayBox");
  grid->addWidget(AutoscaleXY, 0, 0);
  grid->addWidget(AutoscaleY, 0, 1);
  grid->addWidget(ErrorsBox, 1, 0);
  grid->addWidget(OverlayBox, 1, 1);
  // The three arrays run in parallel, so index i gives field i its object name, caption and
  // member. Their rows start at 2, below the two rows of check boxes.
  const char* names[] = {"Xminimum", "Xmaximum", "Xtick", "Yminimum", "Ymaximum", "Ytick"};
  const char* captions[] = {"X minimum:", "X maximum:", "X tick interval:",
                            "Y minimum:", "Y maximum:", "Y tick interval:"};
  QLineEdit** fields[] = {&Xminimum, &Xmaximum, &Xtick, &Yminimum, &Ymaximum, &Ytick};
  for (int i = 0; i < 6; ++i) {
    *fields[i] = Named(new QLineEdit, names[i]);
    Row(grid, 2 + i, captions[i], *fields[i]);
  }
  return box;
}

QGroupBox* TPlotParameters::buildDataGroupBox() {
  auto* box = RadioBox("Data group", {{&AllGroups, "AllGroups", "All groups"},
                                      {&FBGroup, "FBGroup", "F-B group"},
                                      {&SelectedGroup, "SelectedGroup", "Selected group"}});
  auto* selectRow = new QHBoxLayout;
  selectRow->addWidget(new QLabel("Select group:"));
  SelectGroup = Named(new QSpinBox, "SelectGroup");
  // 40 is only the starting maximum; `showState` narrows the range to the current group count.
  SelectGroup->setRange(1, 40);
  selectRow->addWidget(SelectGroup);
  // The cast relies on `RadioBox` giving the box a `QVBoxLayout`, so the selector row lands under
  // the radio buttons.
  static_cast<QVBoxLayout*>(box->layout())->addLayout(selectRow);
  return box;
}

QGroupBox* TPlotParameters::buildPolarityBox() {
  auto* box = RadioBox("Polarity", {{&PolarityPlus, "PolarityPlus", "Plus"},
                                    {&PolarityMinus, "PolarityMinus", "Minus"}});
  auto* lifetimeRow = new QHBoxLayout;
  lifetimeRow->addWidget(new QLabel("Lifetime"));
  Lifetime = Named(new QLineEdit, "Lifetime");
  lifetimeRow->addWidget(Lifetime);
  lifetimeRow->addWidget(new QLabel("ns"));
  static_cast<QVBoxLayout*>(box->layout())->addLayout(lifetimeRow);
  return box;
}

QGroupBox* TPlotParameters::buildFrameBox() {
  auto* box = new QGroupBox("Rotating reference frame", this);
  auto* grid = new QGridLayout(box);
  RRFOn = Named(new QCheckBox("On"), "RRFOn");
  // These texts are starting values only; the frame settings take them when a field is edited or
  // the frame is switched on.
  RRFValue = Named(new QLineEdit("120"), "RRFValue");
  RRFGauss = Named(new QRadioButton("G"), "RRFGauss");
  RRFMHz = Named(new QRadioButton("MHz"), "RRFMHz");
  RRFPhase = Named(new QLineEdit("0"), "RRFPhase");
  RRFSmoothing = Named(new QLineEdit("0"), "RRFSmoothing");
  // The unit pair gets its own button group, so G and MHz exclude each other; G is the starting
  // unit.
  auto* unitGroup = new QButtonGroup(box);
  unitGroup->addButton(RRFGauss);
  unitGroup->addButton(RRFMHz);
  RRFGauss->setChecked(true);
  grid->addWidget(RRFOn, 0, 0);
  // `Row` places the caption, the value field and the G button; MHz is added beside them in column
  // 3.
  Row(grid, 1, "Frequency", RRFValue, RRFGauss);
  grid->addWidget(RRFMHz, 1, 3);
  Row(grid, 2, "Phase (degrees)", RRFPhase);
  Row(grid, 3, "Smoothing (µs)", RRFSmoothing);
  return box;
}

// A titled box of radio buttons, one above the other, exclusive among themselves.
QGroupBox* TPlotParameters::RadioBox(const char* title, std::initializer_list<RadioItem> items) {
  auto* box = new QGroupBox(title, this);
  auto* column = new QVBoxLayout(box);
  auto* group = new QButtonGroup(box);
  for (const RadioItem& item : items) {
    *item.slot = Named(new QRadioButton(item.caption), item.name);
    column->addWidget(*item.slot);
    group->addButton(*item.slot);
  }
  return box;
}

// Every control writes its field of the record; the window's rules then apply and the plot is
// redrawn.
void TPlotParameters::bindControls() {
  // `s` refers to the shared record, so every binding writes in place. A choice maps buttons to
  // values; for example, checking `FBGroup` stores `dgFBGroup` in `s.DataGroup`. The format
  // strings set how each number is shown; with "%-.5g", an Xmin of 0.000123456 shows as
  // "0.00012346".
  PlotSettings& s = state_.settings;
  const auto edited = [this] { settingsEdited(); };
  bind_.check(AutoscaleXY, s.AutoscaleXY, edited);
  bind_.check(AutoscaleY, s.AutoscaleY, edited);
  bind_.check(ErrorsBox, s.Errors, edited);
  bind_.check(OverlayBox, s.Overlay, edited);
  bind_.choice<std::uint8_t>(
      {{AllGroups, dgAllGroups}, {FBGroup, dgFBGroup}, {SelectedGroup, dgSelectedGroup}},
      s.DataGroup, edited);
  bind_.spin(SelectGroup, s.SelectedGroup, edited);
  bind_.choice<std::uint8_t>({{RawPlot, pmRaw},
                              {LogPlot, pmLog},
                              {AsymPlot, pmAsym},
                              {FreqPlot, pmFreq},
                              {FBAsym, pmFBAsym},
                              {FBOverlay, pmFBOverlay},
                              {FBFreq, pmFBFreq}},
                             s.Mode, edited);
  bind_.choice<std::uint8_t>({{PolarityPlus, poPlus}, {PolarityMinus, poMinus}}, s.Polarity,
                             edited);
  bind_.number(Lifetime, s.Lifetime, "%.2f", edited);
  bind_.number(Xminimum, s.Xmin, "%-.5g", edited);
  bind_.number(Xmaximum, s.Xmax, "%-.5g", edited);
  bind_.number(Xtick, s.Xtick, "%-.5g", edited);
  bind_.number(Yminimum, s.Ymin, "%-.5g", edited);
  bind_.number(Ymaximum, s.Ymax, "%-.5g", edited);
  bind_.number(Ytick, s.Ytick, "%-.5g", edited);
  bind_.choice<std::uint8_t>(
      {{Microseconds, xuMicroseconds}, {Nanoseconds, xuNanoseconds}, {RawBinNumber, xuRawBin}},
      s.XUnits, edited);
  bind_.choice<std::uint8_t>(
      {{StyleLine, psLine}, {StyleDot, psDot}, {StyleCross, psCross}, {StyleDotLine, psDotLine}},
      s.PointStyle, edited);
}

// The rotating frame keeps its fields as typed (an unreadable one counts as 0); switching it on
// presets them from the run.
void TPlotParameters::connectControls() {
  // The frame's fields take effect when editing finishes, not on every keystroke.
  for (QLineEdit* e : {RRFValue, RRFPhase, RRFSmoothing})
    connect(e, &QLineEdit::editingFinished, this, [this] { frameTyped(); });
  // Because G and MHz are exclusive, checking either toggles G, so this one connection covers both
  // buttons.
  connect(RRFGauss, &QRadioButton::toggled, this, [this] { frameTyped(); });
  connect(RRFOn, &QCheckBox::toggled, this, [this](bool on) { frameToggled(on); });
  // A number field left with a text that is no number shows the record's value again.
  for (QLineEdit* e : {Lifetime, Xminimum, Xmaximum, Xtick, Yminimum, Ymaximum, Ytick})
    connect(e, &QLineEdit::editingFinished, this, [this, e] {
      // For example, leaving "abc" in `Xminimum` finds no number, so `showState` puts the record's
      // Xmin back into the field.
      if (!bind_.showing() && !FieldNumber(e)) showState();
    });
  // Close only hides the window; the widget and the record stay alive.
  connect(CloseButton, &QPushButton::clicked, this, &QWidget::hide);
}

// A load or a regroup may change the group count the selector offers; the record is saved
// when the program closes.
void TPlotParameters::connectToSession() {
  // A load always refreshes the controls. A regroup refreshes them only while the window is
  // visible, because `showEvent` refreshes them when it opens.
  connect(&session_, &Session::runLoaded, this, &TPlotParameters::showState);
  connect(&session_, &Session::regrouped, this, [this] {
    if (isVisible()) showState();
  });
  connect(&session_, &Session::closing, this, &TPlotParameters::saveRecord);
  // A new fit mode brings its plot settings.
  connect(&session_, &Session::fitModeChanged, this, &TPlotParameters::showState);
}

void TPlotParameters::setFrequencyModesAvailable(bool on) {
  frequencyModes_ = on;
  showState();
}

int TPlotParameters::groupCount() const {
  // Clamped to at least 1 so the selector's range stays valid; with 0 groups it becomes 1..1.
  return std::max(1, int{session_.workspace().grouping.block.ngroups});
}

void TPlotParameters::showState() {
  const auto scope = bind_.scope();
  // The record is adjusted by `PrepareShownPlotSettings` before the view flags are derived from
  // it.
  PrepareShownPlotSettings(state_, frequencyModes_);
  const PlotSettings& s = state_.settings;
  const PlotParameterView v = ViewOfPlotSettings(s);
  // For example, a stored group of 12 shown while the maximum is still 8 would be clamped to 8.
  SelectGroup->setRange(1, groupCount());  // before the group is shown in it
  bind_.show();

  SelectGroup->setEnabled(v.groupFieldEnabled);
  // The array follows the order of the `pm` values, because the index m itself is tested against
  // `pmFreq` and `pmFBFreq`.
  QRadioButton* modes[] = {RawPlot, LogPlot, AsymPlot, FreqPlot, FBAsym, FBOverlay, FBFreq};
  for (int m = 0; m < 7; ++m) {
    // A mode is offered when its forward/backward kind differs from `singleGroupModes`. With
    // `singleGroupModes` true, only Raw, Log, Asym and Freq stay visible, and Freq only if
    // frequency modes are available.
    const bool offered = IsForwardBackwardMode(m) != v.singleGroupModes &&
                         (frequencyModes_ || (m != pmFreq && m != pmFBFreq));
    modes[m]->setVisible(offered);
  }
  Lifetime->setEnabled(v.lifetimeEnabled);
  QLineEdit* axisFields[] = {Xminimum, Xmaximum, Xtick, Yminimum, Ymaximum, Ytick};
  for (int i = 0; i < 6; ++i)
    axisFields[i]->setEnabled(i < 3 ? v.xAxisFieldsEnabled : v.yAxisFieldsEnabled);
  ErrorsBox->setEnabled(v.errorsEnabled);
  OverlayBox->setEnabled(v.overlayEnabled);
  // The frame check box is not bound, so it is set from the frame state here.
  RRFOn->setChecked(state_.frame.On);
  // This copy is what the next edit's rules compare against.
  shown_ = s;
}

void TPlotParameters::showEvent(QShowEvent* event) {
  showState();
  QWidget::showEvent(event);
}

void TPlotParameters::settingsEdited() {
  // Edits that arrive while the binder is writing the controls are not user edits and are ignored.
  if (bind_.showing()) return;
  // The rules may change other fields, so the controls are shown again before the redraw.
  PlotSettingsEdited(session_.workspace(), shown_, groupCount());
  showState();
  redraw();
}

void TPlotParameters::frameTyped() {
  if (bind_.showing()) return;
  RotatingFrameSettings& f = state_.frame;
  // A field that `FieldNumber` cannot read counts as 0.
  f.Value = FieldNumber(RRFValue).value_or(0);
  f.ValueInGauss = RRFGauss->isChecked();
  f.PhaseDeg = FieldNumber(RRFPhase).value_or(0);
  f.SmoothingUs = FieldNumber(RRFSmoothing).value_or(0);
  settingsEdited();
}

void TPlotParameters::frameToggled(bool on) {
  if (bind_.showing()) return;
  RotatingFrameSettings& f = state_.frame;
  f.On = on;
  // Switching on reads the typed value and unit, lets `PresetFrameOn` derive a frequency in MHz
  // and a smoothing from the run's field, and switches the plot to forward/backward asymmetry.
  if (on) {
    f.Value = FieldNumber(RRFValue).value_or(0);
    f.ValueInGauss = RRFGauss->isChecked();
    const FramePreset preset = PresetFrameOn(f, RunFieldGauss(session_.workspace()));
    f.Value = preset.valueMHz;
    f.ValueInGauss = false;
    f.SmoothingUs = preset.smoothingUs;
    // The unit button would take the fields back at once: fill them all first.
    const QSignalBlocker keepGauss(RRFGauss);
    // Shown with seven significant digits; for example, 1.35538173 MHz appears as "1.355382".
    RRFValue->setText(Q(Format("%.7g", preset.valueMHz)));
    RRFSmoothing->setText(Q(preset.smoothingText).trimmed());
    RRFMHz->setChecked(true);
    state_.settings.DataGroup = dgFBGroup;
    state_.settings.Mode = pmFBAsym;
  }
  // Switched off, the frequency stays in its field, ready for the next time.
  emit session_.rotatingFrameSwitched(on);
  // The blocker has gone out of scope by now, so later toggles of the unit buttons are read again.
  showState();
  redraw();
}

void TPlotParameters::redraw() {
  // Nothing is asked of the plot while its window is hidden.
  if (session_.windows().visible(Window::plot)) emit session_.plotChanged();
}

void TPlotParameters::saveRecord() {
  try {
    // A failed write is reported, and the closing carries on.
    WritePlotSettingsFile(settingsFile_, state_.settings);
  } catch (const PeltaError& e) {
    dialogs_.error(e.what());
  }
}

}  // namespace pelta
