#include "ui/plot_parameters.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "core/errors.h"
#include "core/format.h"
#include "workspace/run_view.h"
#include "ui/widget_helpers.h"

namespace pelta {

TPlotParameters::TPlotParameters(Session& session, std::string settingsFile, QWidget* parent)
    : QWidget(parent, Qt::Window),
      session_(session),
      state_(session.workspace().plot),
      dialogs_(session.dialogs()),
      settingsFile_(std::move(settingsFile)) {
  setObjectName("PlotParameters");
  setWindowTitle("Plot Parameters");
  buildLayout();
  connectControls();
  connectToSession();
  try {
    if (auto saved = ReadPlotSettingsFile(settingsFile_)) state_.settings = *saved;
  } catch (const PeltaError& e) {
    state_.settings = PlotSettings{};
    dialogs_.warn("The saved plot parameters in " + settingsFile_ +
                  " could not be read; the defaults are used. " + e.what());
  }
  showRecord();
}

void TPlotParameters::buildLayout() {
  auto* layout = new QGridLayout(this);

  auto* scale = new QGroupBox("Axes", this);
  auto* scaleLayout = new QGridLayout(scale);
  AutoscaleXY = Named(new QCheckBox("Autoscale X+Y"), "AutoscaleXY");
  AutoscaleY = Named(new QCheckBox("Autoscale Y"), "AutoscaleY");
  ErrorsBox = Named(new QCheckBox("Errors"), "ErrorsBox");
  OverlayBox = Named(new QCheckBox("Overlay"), "OverlayBox");
  scaleLayout->addWidget(AutoscaleXY, 0, 0);
  scaleLayout->addWidget(AutoscaleY, 0, 1);
  scaleLayout->addWidget(ErrorsBox, 1, 0);
  scaleLayout->addWidget(OverlayBox, 1, 1);
  const char* axisNames[] = {"Xminimum", "Xmaximum", "Xtick", "Yminimum", "Ymaximum", "Ytick"};
  const char* axisCaptions[] = {"X minimum:", "X maximum:", "X tick interval:",
                                "Y minimum:", "Y maximum:", "Y tick interval:"};
  QLineEdit** axisFields[] = {&Xminimum, &Xmaximum, &Xtick, &Yminimum, &Ymaximum, &Ytick};
  for (int i = 0; i < 6; ++i) {
    *axisFields[i] = Named(new QLineEdit, axisNames[i]);
    scaleLayout->addWidget(new QLabel(axisCaptions[i]), 2 + i, 0);
    scaleLayout->addWidget(*axisFields[i], 2 + i, 1);
  }
  layout->addWidget(scale, 0, 0, 2, 1);

  auto radioBox =
      [this](const char* title,
             std::initializer_list<std::pair<QRadioButton**, std::pair<const char*, const char*>>>
                 items) {
        auto* box = new QGroupBox(title, this);
        auto* v = new QVBoxLayout(box);
        auto* group = new QButtonGroup(box);
        for (const auto& [slot, nameCaption] : items) {
          *slot = Named(new QRadioButton(nameCaption.second), nameCaption.first);
          v->addWidget(*slot);
          group->addButton(*slot);
        }
        return box;
      };

  auto* groupBox = radioBox("Data group", {{&AllGroups, {"AllGroups", "All groups"}},
                                           {&FBGroup, {"FBGroup", "F-B group"}},
                                           {&SelectedGroup, {"SelectedGroup", "Selected group"}}});
  auto* selectRow = new QHBoxLayout;
  selectRow->addWidget(new QLabel("Select group:"));
  SelectGroup = Named(new QSpinBox, "SelectGroup");
  SelectGroup->setRange(1, 40);
  selectRow->addWidget(SelectGroup);
  static_cast<QVBoxLayout*>(groupBox->layout())->addLayout(selectRow);
  layout->addWidget(groupBox, 0, 1);

  layout->addWidget(radioBox("Plot mode", {{&RawPlot, {"RawPlot", "Raw plot"}},
                                           {&LogPlot, {"LogPlot", "Log plot"}},
                                           {&AsymPlot, {"AsymPlot", "Asym plot"}},
                                           {&FreqPlot, {"FreqPlot", "Freq plot"}},
                                           {&FBAsym, {"FBAsym", "F-B asym"}},
                                           {&FBOverlay, {"FBOverlay", "FB overlay"}},
                                           {&FBFreq, {"FBFreq", "FB freq"}}}),
                    0, 2);

  auto* polarity = radioBox("Polarity", {{&PolarityPlus, {"PolarityPlus", "Plus"}},
                                         {&PolarityMinus, {"PolarityMinus", "Minus"}}});
  auto* lifetimeRow = new QHBoxLayout;
  lifetimeRow->addWidget(new QLabel("Lifetime"));
  Lifetime = Named(new QLineEdit, "Lifetime");
  lifetimeRow->addWidget(Lifetime);
  lifetimeRow->addWidget(new QLabel("ns"));
  static_cast<QVBoxLayout*>(polarity->layout())->addLayout(lifetimeRow);
  layout->addWidget(polarity, 1, 1);

  layout->addWidget(radioBox("X units", {{&Microseconds, {"Microseconds", "Microseconds"}},
                                         {&Nanoseconds, {"Nanoseconds", "Nanoseconds"}},
                                         {&RawBinNumber, {"RawBinNumber", "Raw bin number"}}}),
                    1, 2);
  layout->addWidget(radioBox("Point style", {{&StyleLine, {"StyleLine", "Line"}},
                                             {&StyleDot, {"StyleDot", "Dot"}},
                                             {&StyleCross, {"StyleCross", "Cross"}},
                                             {&StyleDotLine, {"StyleDotLine", "Dot+line"}}}),
                    2, 2);

  auto* rrf = new QGroupBox("Rotating reference frame", this);
  auto* rrfLayout = new QGridLayout(rrf);
  RRFOn = Named(new QCheckBox("On"), "RRFOn");
  RRFValue = Named(new QLineEdit("120"), "RRFValue");
  RRFGauss = Named(new QRadioButton("G"), "RRFGauss");
  RRFMHz = Named(new QRadioButton("MHz"), "RRFMHz");
  RRFPhase = Named(new QLineEdit("0"), "RRFPhase");
  RRFSmoothing = Named(new QLineEdit("0"), "RRFSmoothing");
  auto* unitGroup = new QButtonGroup(rrf);
  unitGroup->addButton(RRFGauss);
  unitGroup->addButton(RRFMHz);
  RRFGauss->setChecked(true);
  rrfLayout->addWidget(RRFOn, 0, 0);
  rrfLayout->addWidget(new QLabel("Frequency"), 1, 0);
  rrfLayout->addWidget(RRFValue, 1, 1);
  rrfLayout->addWidget(RRFGauss, 1, 2);
  rrfLayout->addWidget(RRFMHz, 1, 3);
  rrfLayout->addWidget(new QLabel("Phase (degrees)"), 2, 0);
  rrfLayout->addWidget(RRFPhase, 2, 1);
  rrfLayout->addWidget(new QLabel("Smoothing (µs)"), 3, 0);
  rrfLayout->addWidget(RRFSmoothing, 3, 1);
  layout->addWidget(rrf, 2, 0, 1, 2);

  CloseButton = Named(new QPushButton("Close"), "CloseButton");
  layout->addWidget(CloseButton, 3, 2, Qt::AlignRight);
}

// Every control takes the whole record back (the window's rules then apply) and redraws.
void TPlotParameters::connectControls() {
  for (QLineEdit* e : {Xminimum, Xmaximum, Xtick, Yminimum, Ymaximum, Ytick, Lifetime, RRFValue,
                       RRFPhase, RRFSmoothing})
    connect(e, &QLineEdit::editingFinished, this, [this] { takeControls(); });
  for (QRadioButton* r : {AllGroups, FBGroup, SelectedGroup, RawPlot, LogPlot, AsymPlot, FreqPlot,
                          FBAsym, FBOverlay, FBFreq, PolarityPlus, PolarityMinus, Microseconds,
                          Nanoseconds, RawBinNumber, StyleLine, StyleDot, StyleCross, StyleDotLine})
    connect(r, &QRadioButton::toggled, this, [this](bool on) {
      if (on) takeControls();
    });
  connect(SelectGroup, &QSpinBox::valueChanged, this, [this] { takeControls(); });
  connect(RRFOn, &QCheckBox::toggled, this, [this](bool on) { frameToggled(on); });
  connect(RRFGauss, &QRadioButton::toggled, this, [this] { takeControls(); });
  for (QCheckBox* c : {AutoscaleXY, AutoscaleY, ErrorsBox, OverlayBox})
    connect(c, &QCheckBox::toggled, this, [this] { takeControls(); });
  connect(CloseButton, &QPushButton::clicked, this, &QWidget::hide);
}

// A load or a regroup may change the group count the selector offers; the record is saved
// when the program closes.
void TPlotParameters::connectToSession() {
  connect(&session_, &Session::runLoaded, this, &TPlotParameters::showRecord);
  connect(&session_, &Session::regrouped, this, [this] {
    if (isVisible()) showRecord();
  });
  connect(&session_, &Session::closing, this, &TPlotParameters::saveRecord);
  // A new fit mode brings its plot settings.
  connect(&session_, &Session::fitModeChanged, this, &TPlotParameters::showRecord);
}

void TPlotParameters::setFrequencyModesAvailable(bool on) {
  frequencyModes_ = on;
  showRecord();
}

void TPlotParameters::showRecord() {
  showing_ = true;
  PlotSettings& s = state_.settings;
  // Without spectra a stored frequency mode shows the time data of the same view.
  if (!frequencyModes_ && s.Mode == pmFreq) s.Mode = pmAsym;
  if (!frequencyModes_ && s.Mode == pmFBFreq) s.Mode = pmFBAsym;
  NormalisePlotSettings(s);
  KeepAxesPerMode(state_);
  const PlotParameterView v = ViewOfPlotSettings(s);
  const int ngroups = std::max(1, int{session_.workspace().grouping.block.ngroups});

  AutoscaleXY->setChecked(s.AutoscaleXY);
  AutoscaleY->setChecked(s.AutoscaleY);
  ErrorsBox->setChecked(s.Errors);
  OverlayBox->setChecked(s.Overlay);
  (s.DataGroup == dgAllGroups       ? AllGroups
   : s.DataGroup == dgSelectedGroup ? SelectedGroup
                                    : FBGroup)
      ->setChecked(true);
  SelectGroup->setRange(1, ngroups);
  SelectGroup->setValue(EffectiveSelectedGroup(s, ngroups));
  SelectGroup->setEnabled(v.groupFieldEnabled);

  QRadioButton* modes[] = {RawPlot, LogPlot, AsymPlot, FreqPlot, FBAsym, FBOverlay, FBFreq};
  for (int m = 0; m < 7; ++m) {
    const bool offered = IsForwardBackwardMode(m) != v.singleGroupModes &&
                         (frequencyModes_ || (m != pmFreq && m != pmFBFreq));
    modes[m]->setVisible(offered);
  }
  modes[v.mode]->setChecked(true);

  (s.Polarity == poMinus ? PolarityMinus : PolarityPlus)->setChecked(true);
  Lifetime->setText(Q(Format("%7.2f", v.lifetime)).trimmed());
  Lifetime->setEnabled(v.lifetimeEnabled);

  const float axisValues[] = {s.Xmin, s.Xmax, s.Xtick, s.Ymin, s.Ymax, s.Ytick};
  QLineEdit* axisFields[] = {Xminimum, Xmaximum, Xtick, Yminimum, Ymaximum, Ytick};
  for (int i = 0; i < 6; ++i) {
    axisFields[i]->setText(Q(Format("%-.5g", axisValues[i])));
    axisFields[i]->setEnabled(i < 3 ? v.xAxisFieldsEnabled : v.yAxisFieldsEnabled);
  }
  ErrorsBox->setEnabled(v.errorsEnabled);
  OverlayBox->setEnabled(v.overlayEnabled);

  QRadioButton* units[] = {Microseconds, Nanoseconds, RawBinNumber};
  units[std::min<int>(s.XUnits, 2)]->setChecked(true);
  QRadioButton* styles[] = {StyleLine, StyleDot, StyleCross, StyleDotLine};
  styles[std::min<int>(s.PointStyle, 3)]->setChecked(true);

  RRFOn->setChecked(state_.frame.On);
  showing_ = false;
}

void TPlotParameters::showEvent(QShowEvent* event) {
  showRecord();
  QWidget::showEvent(event);
}

void TPlotParameters::takeControls() {
  if (showing_) return;
  PlotSettings& s = state_.settings;
  const std::uint8_t modeBefore = s.Mode, groupBefore = s.DataGroup;
  const bool xWasAuto = s.AutoscaleXY, yWasAuto = s.AutoscaleXY || s.AutoscaleY;
  s.AutoscaleXY = AutoscaleXY->isChecked();
  s.AutoscaleY = AutoscaleY->isChecked();
  s.Errors = ErrorsBox->isChecked();
  s.Overlay = OverlayBox->isChecked();
  s.DataGroup = AllGroups->isChecked()       ? dgAllGroups
                : SelectedGroup->isChecked() ? dgSelectedGroup
                                             : dgFBGroup;
  s.SelectedGroup = static_cast<std::uint8_t>(SelectGroup->value());
  QRadioButton* modes[] = {RawPlot, LogPlot, AsymPlot, FreqPlot, FBAsym, FBOverlay, FBFreq};
  for (int m = 0; m < 7; ++m)
    if (modes[m]->isChecked()) s.Mode = static_cast<std::uint8_t>(m);
  s.Polarity = PolarityMinus->isChecked() ? poMinus : poPlus;
  if (Lifetime->isEnabled())
    s.Lifetime = static_cast<float>(FieldNumber(Lifetime).value_or(s.Lifetime));
  float* axisValues[] = {&s.Xmin, &s.Xmax, &s.Xtick, &s.Ymin, &s.Ymax, &s.Ytick};
  QLineEdit* axisFields[] = {Xminimum, Xmaximum, Xtick, Yminimum, Ymaximum, Ytick};
  for (int i = 0; i < 6; ++i)
    *axisValues[i] = static_cast<float>(FieldNumber(axisFields[i]).value_or(*axisValues[i]));
  takeLimitsFromScreen(xWasAuto && !s.AutoscaleXY, yWasAuto && !s.AutoscaleXY && !s.AutoscaleY);
  s.XUnits = Nanoseconds->isChecked()    ? xuNanoseconds
             : RawBinNumber->isChecked() ? xuRawBin
                                         : xuMicroseconds;
  s.PointStyle = StyleDot->isChecked()       ? psDot
                 : StyleCross->isChecked()   ? psCross
                 : StyleDotLine->isChecked() ? psDotLine
                                             : psLine;
  RotatingFrameSettings& f = state_.frame;
  f.Value = FieldNumber(RRFValue).value_or(0);
  f.ValueInGauss = RRFGauss->isChecked();
  f.PhaseDeg = FieldNumber(RRFPhase).value_or(0);
  f.SmoothingUs = FieldNumber(RRFSmoothing).value_or(0);
  // Another view of the data chosen: the MaxEnt spectrum gives way to it.
  if (s.Mode != modeBefore || s.DataGroup != groupBefore) HideMaxentDisplay(session_.workspace());
  showRecord();
  redraw();
}

// Unticking an autoscale box fixes the axes where the plot shows them, not at 0 to 0.
void TPlotParameters::takeLimitsFromScreen(bool x, bool y) {
  const std::optional<PlotScreenRange>& screen = session_.workspace().plotSession.screen;
  if (!(x || y) || !screen) return;
  const double x0 = screen->xFrom, x1 = screen->xTo, y0 = screen->yFrom, y1 = screen->yTo;
  PlotSettings& s = state_.settings;
  if (x) {
    s.Xmin = static_cast<float>(x0);
    s.Xmax = static_cast<float>(x1);
  }
  if (y) {
    s.Ymin = static_cast<float>(y0);
    s.Ymax = static_cast<float>(y1);
  }
}

void TPlotParameters::frameToggled(bool on) {
  if (showing_) return;
  RotatingFrameSettings& f = state_.frame;
  f.On = on;
  if (on) {
    f.Value = FieldNumber(RRFValue).value_or(0);
    f.ValueInGauss = RRFGauss->isChecked();
    const FramePreset preset = PresetFrameOn(f, RunFieldGauss(session_.workspace()));
    f.Value = preset.valueMHz;
    f.ValueInGauss = false;
    f.SmoothingUs = preset.smoothingUs;
    // The unit button would take the fields back at once: fill them all first.
    const QSignalBlocker keepGauss(RRFGauss);
    RRFValue->setText(Q(Format("%.7g", preset.valueMHz)));
    RRFSmoothing->setText(Q(preset.smoothingText).trimmed());
    RRFMHz->setChecked(true);
    state_.settings.DataGroup = dgFBGroup;
    state_.settings.Mode = pmFBAsym;
  }
  // Switched off, the frequency stays in its field, ready for the next time.
  emit session_.rotatingFrameSwitched(on);
  showRecord();
  redraw();
}

void TPlotParameters::redraw() {
  if (session_.windows().visible(Window::plot)) emit session_.plotChanged();
}

void TPlotParameters::saveRecord() {
  try {
    WritePlotSettingsFile(settingsFile_, state_.settings);
  } catch (const PeltaError& e) {
    dialogs_.error(e.what());
  }
}

}  // namespace pelta
