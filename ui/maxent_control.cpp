/*
 * Provides two windows over the workspace's MaxEnt state. TSpectrumBG edits the slow-background
 * widths and reports each edit through changed. TMaxentControl binds its controls to
 * MaxentSettings through bind_, whose scope and showing calls mark updates made by the code so
 * that handlers do not write them back. A run is handed to runner_ with a copy of its input;
 * progress, log lines and per-cycle spectra come back as signals, and the returned engine is put
 * back before runFinished refreshes the display and writes the .mlog and .max files. Each
 * activation redoes the ZF check, the points to use, the spectrum window and the button states.
 */
#include "ui/maxent_control.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/errors.h"
#include "core/format.h"
#include "grouping/grouping_pass.h"
#include "ui/layout_helpers.h"
#include "ui/widget_helpers.h"

namespace pelta {

namespace {

// An empty or unreadable deconvolution width counts as 0.
double NumberOrZero(const QLineEdit* e) { return FieldNumber(e).value_or(0.0); }

}  // namespace

// ---------------------------------------------------------------- slow background

TSpectrumBG::TSpectrumBG(Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), settings_(session.workspace().maxent.settings) {
  setObjectName("SpectrumBG");
  setWindowTitle("Slow BG for spectrum");
  buildLayout();
  // Controls are bound before connectControls and showState, so the first display already reads
  // the settings.
  bindControls();
  connectControls();
  showState();
}

void TSpectrumBG::buildLayout() {
  auto* grid = new QGridLayout(this);
  GaussWidth = Edit("GaussWidth");
  LorentzWidth = Edit("LorentzWidth");
  LorentzFraction = Edit("LorentzFraction");
  Row(grid, 0, "Gaussian width (HWHM)", GaussWidth);
  Row(grid, 1, "Lorentzian width (HWHM)", LorentzWidth);
  Row(grid, 2, "Lorentzian fraction", LorentzFraction);
  CloseButton = Named(new QPushButton("Close"), "CloseButton");
  grid->addWidget(CloseButton, 3, 1);
}

void TSpectrumBG::bindControls() {
  MaxentSettings& s = settings_;
  const auto edited = [this] { emit changed(); };
  // Each edit is written into the settings and emits changed, which TMaxentControl turns into a
  // display refresh.
  bind_.number(GaussWidth, s.slowBgGaussWidth, "%g", edited);
  bind_.number(LorentzWidth, s.slowBgLorentzWidth, "%g", edited);
  bind_.number(LorentzFraction, s.slowBgLorentzFraction, "%g", edited);
}

void TSpectrumBG::connectControls() {
  // Close only hides the window; the BG button shows the same one again.
  connect(CloseButton, &QPushButton::clicked, this, &QWidget::hide);
}

// The BG button calls this before showing, so the edits reflect settings changed elsewhere.
void TSpectrumBG::showState() { bind_.show(); }

// ---------------------------------------------------------------- layout

TMaxentControl::TMaxentControl(Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session), maxent_(session.workspace().maxent) {
  setObjectName("MaxentControl");
  setWindowTitle("MaxEnt Parameters");
  // Made before connectControls, which connects to its changed signal.
  background_ = new TSpectrumBG(session, this);
  buildLayout();
  buildEditor();
  bindControls();
  connectControls();
  connectToSession();
  // Last, so every widget and binding exists when the settings are first shown.
  showState();
}

// A run still going is stopped and waited for by the runner.
TMaxentControl::~TMaxentControl() = default;

void TMaxentControl::buildLayout() {
  auto* columns = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  left->addWidget(buildModeBox());
  left->addWidget(buildParameterBox());
  left->addStretch();
  auto* middle = new QVBoxLayout;
  middle->addWidget(buildSpectrumBox());
  middle->addWidget(buildResolutionBox());
  middle->addStretch();
  auto* right = new QVBoxLayout;
  right->addWidget(buildDeconvolutionBox());
  right->addWidget(buildDomainBox());
  right->addWidget(buildButtons());
  ProgressLabel = Named(new QLabel, "ProgressLabel");
  ProgressLabel->setWordWrap(true);
  right->addWidget(ProgressLabel);
  right->addStretch();
  columns->addLayout(left);
  columns->addLayout(middle);
  columns->addLayout(right);
}

QGroupBox* TMaxentControl::buildModeBox() {
  auto* box = new QGroupBox("Mode");
  auto* grid = new QGridLayout(box);
  TFMode = Named(new QRadioButton("TF Mode"), "TFMode");
  ZFMode = Named(new QRadioButton("ZF Mode"), "ZFMode");
  FitPhases = Named(new QCheckBox("Fit Phases"), "FitPhases");
  FitDeadtimes = Named(new QCheckBox("Fit Deadtimes"), "FitDeadtimes");
  FitBGs = Named(new QCheckBox("Fit BGs"), "FitBGs");
  UseTzero = Named(new QCheckBox("Use tzero"), "UseTzero");
  grid->addWidget(TFMode, 0, 0);
  grid->addWidget(ZFMode, 0, 1);
  grid->addWidget(FitPhases, 1, 0);
  grid->addWidget(FitDeadtimes, 1, 1);
  grid->addWidget(FitBGs, 2, 0);
  grid->addWidget(UseTzero, 2, 1);
  return box;
}

QGroupBox* TMaxentControl::buildParameterBox() {
  auto* box = new QGroupBox("Parameters");
  auto* grid = new QGridLayout(box);
  DefaultLevel = Edit("DefaultLevel");
  OffsetDefault = Named(new QCheckBox("Offset default"), "OffsetDefault");
  Row(grid, 0, "Default Level", DefaultLevel, OffsetDefault);
  PointsToUse = Edit("PointsToUse");
  Row(grid, 1, "Raw Histogram Points to Use", PointsToUse);
  Looseness = Edit("Looseness");
  Row(grid, 2, "Sigma Looseness Factor", Looseness);
  Apodisation = Edit("Apodisation");
  Row(grid, 3, "Gaussian apodisation time", Apodisation, new QLabel("µs"));
  PhaseAcceleration = Edit("PhaseAcceleration");
  Row(grid, 4, "Phase acceleration factor", PhaseAcceleration);
  Convergence = Edit("Convergence");
  Row(grid, 5, "Spectral convergence (%)", Convergence);
  // From and To share one row.
  ExcludeFrom = Edit("ExcludeFrom", 50);
  ExcludeTo = Edit("ExcludeTo", 50);
  Row(grid, 6, "Exclude", ExcludeFrom, ExcludeTo);
  UseMinError = Named(new QCheckBox("use min error at long times"), "UseMinError");
  MinError = Edit("MinError", 50);
  // The check box spans two columns and the value sits in the third.
  grid->addWidget(UseMinError, 7, 0, 1, 2);
  grid->addWidget(MinError, 7, 2);
  return box;
}

QGroupBox* TMaxentControl::buildSpectrumBox() {
  auto* box = new QGroupBox("Spectrum");
  auto* grid = new QGridLayout(box);
  // Filled and selected by showWindow, never here.
  TrialPoints = Named(new QComboBox, "TrialPoints");
  Row(grid, 0, "Points for Trial Spectrum", TrialPoints);
  WindowMin = Edit("WindowMin");
  WindowMax = Edit("WindowMax");
  Row(grid, 1, "Min", WindowMin);
  Row(grid, 2, "Max", WindowMax);
  AutoWindow = Named(new QCheckBox("auto window:"), "AutoWindow");
  AutoMinus = Edit("AutoMinus", 60);
  AutoPlus = Edit("AutoPlus", 60);
  auto* autoRow = new QHBoxLayout;
  autoRow->addWidget(AutoWindow);
  autoRow->addWidget(new QLabel("-"));
  autoRow->addWidget(AutoMinus);
  autoRow->addWidget(new QLabel("+"));
  autoRow->addWidget(AutoPlus);
  grid->addLayout(autoRow, 3, 0, 1, 3);
  FrequencyMode = Named(new QRadioButton("Frequency"), "FrequencyMode");
  FieldMode = Named(new QRadioButton("Field"), "FieldMode");
  grid->addWidget(FrequencyMode, 4, 0);
  grid->addWidget(FieldMode, 4, 1);
  // Both labels are written by showWindow.
  ResolutionLabel = Named(new QLabel, "ResolutionLabel");
  MaximumLabel = Named(new QLabel, "MaximumLabel");
  grid->addWidget(ResolutionLabel, 5, 0, 1, 3);
  grid->addWidget(MaximumLabel, 6, 0, 1, 3);
  return box;
}

QGroupBox* TMaxentControl::buildResolutionBox() {
  auto* box = new QGroupBox("Time resolution");
  auto* grid = new QGridLayout(box);
  IgnoreResolution = Named(new QRadioButton("Ignore"), "IgnoreResolution");
  SinglePulse = Named(new QRadioButton("Single Pulse"), "SinglePulse");
  DoublePulse = Named(new QRadioButton("Double Pulse"), "DoublePulse");
  grid->addWidget(IgnoreResolution, 0, 0);
  grid->addWidget(SinglePulse, 0, 1);
  grid->addWidget(DoublePulse, 0, 2);
  PulseWidth = Edit("PulseWidth", 60);
  PulseSeparation = Edit("PulseSeparation", 60);
  Row(grid, 1, "Width", PulseWidth, new QLabel("ns"));
  Row(grid, 2, "Sep'n", PulseSeparation, new QLabel("ns"));
  return box;
}

QGroupBox* TMaxentControl::buildDeconvolutionBox() {
  auto* box = new QGroupBox("Deconvolution");
  auto* grid = new QGridLayout(box);
  DeconvNone = Named(new QRadioButton("None"), "DeconvNone");
  DeconvLorentzian = Named(new QRadioButton("Lorentzian: lambda ="), "DeconvLorentzian");
  DeconvGaussian = Named(new QRadioButton("Gaussian:     sigma ="), "DeconvGaussian");
  MuCorrelation = Named(new QRadioButton("Mu Correlation"), "MuCorrelation");
  LorentzLambda = Edit("LorentzLambda", 60);
  GaussSigma = Edit("GaussSigma", 60);
  grid->addWidget(DeconvNone, 0, 0);
  grid->addWidget(DeconvLorentzian, 1, 0);
  grid->addWidget(LorentzLambda, 1, 1);
  grid->addWidget(new QLabel("MHz"), 1, 2);
  grid->addWidget(DeconvGaussian, 2, 0);
  grid->addWidget(GaussSigma, 2, 1);
  grid->addWidget(new QLabel("MHz"), 2, 2);
  grid->addWidget(MuCorrelation, 3, 0);
  // Shown for completeness; they have no effect.
  MeasuredLineshape = Named(new QCheckBox("Measured Lineshape"), "MeasuredLineshape");
  UseCurrent = Named(new QCheckBox("Use Current"), "UseCurrent");
  UseShiftUnits = Named(new QCheckBox("Use shift units"), "UseShiftUnits");
  int row = 4;
  // Rows 4 to 6, each across all three columns.
  for (QCheckBox* c : {MeasuredLineshape, UseCurrent, UseShiftUnits}) {
    c->setEnabled(false);
    grid->addWidget(c, row++, 0, 1, 3);
  }
  return box;
}

QGroupBox* TMaxentControl::buildDomainBox() {
  auto* box = new QGroupBox("Plot");
  auto* layout = new QHBoxLayout(box);
  SpectrumDomain = Named(new QRadioButton("Spectrum"), "SpectrumDomain");
  TimeDomain = Named(new QRadioButton("Time"), "TimeDomain");
  SpectrumLessBG = Named(new QRadioButton("Spectrum less BG"), "SpectrumLessBG");
  for (QRadioButton* r : {SpectrumDomain, TimeDomain, SpectrumLessBG}) layout->addWidget(r);
  return box;
}

QWidget* TMaxentControl::buildButtons() {
  auto* panel = new QWidget;
  auto* grid = new QGridLayout(panel);
  StartButton = Named(new QPushButton("Start"), "StartButton");
  Plus1Button = Named(new QPushButton("+1"), "Plus1Button");
  Plus5Button = Named(new QPushButton("+5"), "Plus5Button");
  Plus25Button = Named(new QPushButton("+25"), "Plus25Button");
  ConvergeButton = Named(new QPushButton("Converge"), "ConvergeButton");
  StopButton = Named(new QPushButton("Stop"), "StopButton");
  MomentsButton = Named(new QPushButton("MOMENTS"), "MomentsButton");
  BGButton = Named(new QPushButton("BG"), "BGButton");
  EditPhasesButton = Named(new QPushButton("Edit Phases"), "EditPhasesButton");
  EditDeadtimesButton = Named(new QPushButton("Edit Deadtimes"), "EditDeadtimesButton");
  grid->addWidget(StartButton, 0, 0);
  grid->addWidget(Plus1Button, 0, 1);
  grid->addWidget(Plus5Button, 0, 2);
  grid->addWidget(Plus25Button, 0, 3);
  grid->addWidget(ConvergeButton, 1, 0, 1, 2);
  grid->addWidget(StopButton, 1, 2, 1, 2);
  grid->addWidget(EditPhasesButton, 2, 0, 1, 2);
  grid->addWidget(EditDeadtimesButton, 2, 2, 1, 2);
  grid->addWidget(MomentsButton, 3, 0, 1, 2);
  grid->addWidget(BGButton, 3, 2, 1, 2);
  return panel;
}

void TMaxentControl::buildEditor() {
  // One top-level editor serves both phases and dead times; editingPhases_ records which one
  // editorDone is reading back.
  ValueEditor = Named(new QWidget(this, Qt::Window), "ValueEditor");
  auto* layout = new QVBoxLayout(ValueEditor);
  EditorMemo = Named(new QPlainTextEdit, "EditorMemo");
  EditorMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  EditorMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  DoneButton = Named(new QPushButton("Done"), "DoneButton");
  layout->addWidget(EditorMemo);
  layout->addWidget(DoneButton);
  ValueEditor->resize(260, 360);
}

// ---------------------------------------------------------------- controls

void TMaxentControl::bindControls() {
  MaxentSettings& s = maxent_.settings;
  // An empty callback only stores the value; window rebuilds the spectrum window through
  // showWindow, and display refreshes the spectrum and plot.
  const auto none = Binder::Changed{};
  const auto window = [this] { showWindow(); };
  const auto display = [this] { displayChanged(); };
  bind_.check(FitPhases, s.fitPhases, none);
  bind_.check(FitDeadtimes, s.fitDeadtimes, none);
  bind_.check(FitBGs, s.fitBGs, none);
  bind_.check(UseTzero, s.useTzero, none);
  bind_.number(DefaultLevel, s.defaultLevel, "%g", display);
  bind_.check(OffsetDefault, s.offsetDefault, display);
  bind_.number(PointsToUse, s.pointsUsed, "%.0f", window, Positive);
  bind_.number(Looseness, s.looseness, "%.2f", none, Positive);
  bind_.number(Apodisation, s.apodisationUs, "%g", none);
  bind_.number(PhaseAcceleration, s.phaseAcceleration, "%.1f", none);
  bind_.number(Convergence, s.convergenceLimit, "%g", none);
  bind_.number(ExcludeFrom, s.excludeFrom, "%.0f", none);
  bind_.number(ExcludeTo, s.excludeTo, "%.0f", none);
  bind_.check(UseMinError, s.minErrorAtLongTimes, none);
  bind_.check(AutoWindow, s.autoWindow, window);
  // Each radio button stands for one enum value written to the setting when it is chosen.
  bind_.choice<MaxentTimeResolution>(
      {{IgnoreResolution, trIgnore}, {SinglePulse, trSinglePulse}, {DoublePulse, trDoublePulse}},
      s.timeResolution, none);
  bind_.number(PulseWidth, s.pulseWidthNs, "%g", none);
  bind_.number(PulseSeparation, s.pulseSeparationNs, "%g", none);
  bind_.choice<MaxentDeconvolution>({{DeconvNone, dcNone},
                                     {DeconvLorentzian, dcLorentzian},
                                     {DeconvGaussian, dcGaussian},
                                     {MuCorrelation, dcMuCorrelation}},
                                    s.deconvolution, display);
  bind_.choice<MaxentPlotDomain>(
      {{SpectrumDomain, pdSpectrum}, {TimeDomain, pdTime}, {SpectrumLessBG, pdSpectrumLessBG}},
      s.plotDomain, display);
}

void TMaxentControl::connectControls() {
  MaxentSettings& s = maxent_.settings;
  // clicked fires only for user clicks, so setChecked calls in showState and showModeControls do
  // not come back here.
  connect(TFMode, &QRadioButton::clicked, this, [this] { modeChosen(false); });
  connect(ZFMode, &QRadioButton::clicked, this, [this] { modeChosen(true); });
  connect(FrequencyMode, &QRadioButton::clicked, this, [this] { spectralModeChosen(false); });
  connect(FieldMode, &QRadioButton::clicked, this, [this] { spectralModeChosen(true); });
  // Each item carries its size as item data, so the setting takes the number, not the text.
  connect(TrialPoints, &QComboBox::activated, this, [this](int index) {
    if (bind_.showing()) return;
    maxent_.settings.spectrumSize = TrialPoints->itemData(index).toLongLong();
    showWindow();
  });
  // Unreadable window fields count as 0, 30000, 100 and 100.
  const std::pair<QLineEdit*, std::pair<double*, double>> windowFields[] = {
      {WindowMin, {&s.windowMin, 0.0}},
      {WindowMax, {&s.windowMax, 30000.0}},
      {AutoMinus, {&s.autoMinus, 100.0}},
      {AutoPlus, {&s.autoPlus, 100.0}}};
  // Each window field is handled by hand with its own fallback: e.g. "abc" in Max stores 30000,
  // and the window is rebuilt.
  for (const auto& [edit, field] : windowFields)
    connect(edit, &QLineEdit::editingFinished, this,
            [this, edit = edit, target = field.first, unreadable = field.second] {
              windowFieldTyped(edit, *target, unreadable);
            });
  connect(MinError, &QLineEdit::editingFinished, this, [this] {
    // An unreadable minimum error becomes 1.0.
    if (!bind_.showing()) maxent_.settings.minError = FieldNumber(MinError).value_or(1.0);
  });
  connect(LorentzLambda, &QLineEdit::editingFinished, this, [this] {
    // An empty width stores 0, and showState shows 0 as an empty box, so the two agree both ways.
    if (!bind_.showing()) maxent_.settings.lorentzLambdaMHz = NumberOrZero(LorentzLambda);
  });
  connect(GaussSigma, &QLineEdit::editingFinished, this, [this] {
    if (!bind_.showing()) maxent_.settings.gaussSigmaMHz = NumberOrZero(GaussSigma);
  });
  // Start begins a new spectrum; the +N buttons continue for that many cycles.
  connect(StartButton, &QPushButton::clicked, this, [this] { startRun(RunKind::Start); });
  connect(Plus1Button, &QPushButton::clicked, this, [this] { startRun(RunKind::Continue, 1); });
  connect(Plus5Button, &QPushButton::clicked, this, [this] { startRun(RunKind::Continue, 5); });
  connect(Plus25Button, &QPushButton::clicked, this, [this] { startRun(RunKind::Continue, 25); });
  connect(ConvergeButton, &QPushButton::clicked, this, [this] { startRun(RunKind::Converge); });
  connect(StopButton, &QPushButton::clicked, this, [this] { stop(); });
  connect(EditPhasesButton, &QPushButton::clicked, this, [this] { editPhases(); });
  connect(EditDeadtimesButton, &QPushButton::clicked, this, [this] { editDeadtimes(); });
  connect(DoneButton, &QPushButton::clicked, this, [this] { editorDone(); });
  connect(MomentsButton, &QPushButton::clicked, this, [this] {
    session_.windows().open(Window::moments);
  });
  connect(BGButton, &QPushButton::clicked, this, [this] {
    // Reloaded before showing, so the edits match the current settings.
    background_->showState();
    background_->show();
    background_->raise();
  });
  connect(background_, &TSpectrumBG::changed, this, [this] { displayChanged(); });
  // The run's reports come on this thread, in the order the run made them and before its end.
  connect(this, &TMaxentControl::progressed, this,
          [this](const QString& text) { ProgressLabel->setText(text); });
  connect(this, &TMaxentControl::logLineWritten, this,
          [this](const QString& line) { emit session_.maxentLogLine(line); });
  // Only the text of a progress report is passed on; the fraction is dropped.
  connect(&runner_, &JobRunner::progressed, this,
          [this](double, const QString& text) { emit progressed(text); });
  connect(&runner_, &JobRunner::logged, this, &TMaxentControl::logLineWritten);
  connect(&runner_, &JobRunner::frameReady, this,
          [this](const std::any& frame) { cycleShown(frame); });
  connect(&runner_, &JobRunner::finished, this, [this] { runFinished(); });
}

// The spectrum of the cycle that ended last is drawn while the run goes on.
void TMaxentControl::cycleShown(const std::any& frame) {
  // A frame of another type, or an empty optional, keeps the spectrum already shown; the cycle
  // still counts and the plot is redrawn.
  if (const auto* spectrum = std::any_cast<std::optional<PlotSpectrum>>(&frame))
    if (*spectrum) maxent_.shown = *spectrum;
  emit cycleEnded();
  redrawPlot();
}

// A new run or grouping brings its own bin width, groups and good range.
void TMaxentControl::connectToSession() {
  connect(&session_, &Session::runLoaded, this, [this] {
    // Skipped during a run; the activation after the run picks up the change.
    if (isVisible() && !running()) activated();
  });
  connect(&session_, &Session::groupingChanged, this, [this] {
    if (isVisible() && !running()) activated();
  });
  // Phases sent from the phase table.
  connect(&session_, &Session::maxentSettingsChanged, this, [this] { showState(); });
}

void TMaxentControl::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  showState();
}

void TMaxentControl::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && !running()) activated();
}

// ---------------------------------------------------------------- state

void TMaxentControl::showState() {
  {
    // The scope marks these updates as display only, and it ends before activated, which opens its
    // own scopes.
    const auto scope = bind_.scope();
    bind_.show();
    const MaxentSettings& s = maxent_.settings;
    TFMode->setChecked(!s.zfMode);
    ZFMode->setChecked(s.zfMode);
    FrequencyMode->setChecked(!s.fieldMode);
    FieldMode->setChecked(s.fieldMode);
    // An empty box here is filled by activated from the good range.
    if (s.pointsUsed <= 0) PointsToUse->clear();
    MinError->setText(Q(Format("%.1f", s.minError)));
    // A zero width is shown as an empty box.
    LorentzLambda->setText(s.lorentzLambdaMHz != 0 ? Q(Format("%g", s.lorentzLambdaMHz))
                                                   : QString());
    GaussSigma->setText(s.gaussSigmaMHz != 0 ? Q(Format("%g", s.gaussSigmaMHz)) : QString());
    WindowMin->setText(Q(Format("%g", s.windowMin)));
    WindowMax->setText(Q(Format("%g", s.windowMax)));
    AutoMinus->setText(Q(Format("%g", s.autoMinus)));
    AutoPlus->setText(Q(Format("%g", s.autoPlus)));
  }
  activated();
}

// Each activation: "ZF Mode" only for two groups, and the points to use from the good range.
void TMaxentControl::activated() {
  const groupingblock& block = session_.workspace().grouping.block;
  const bool zfAllowed = ZfModeAllowed(block);
  // A grouping that no longer allows ZF forces the settings back to TF.
  if (maxent_.settings.zfMode && !zfAllowed) ChooseTfMode(maxent_);
  ZFMode->setEnabled(zfAllowed && !running());
  // Only an unset value is filled, so a typed number survives activations; it is shown only if
  // FillPointsUsed found a positive one.
  if (maxent_.settings.pointsUsed <= 0) {
    FillPointsUsed(maxent_.settings, block);
    if (maxent_.settings.pointsUsed > 0) {
      const auto scope = bind_.scope();
      PointsToUse->setText(Q(Format("%ld", maxent_.settings.pointsUsed)));
    }
  }
  showModeControls();
  showWindow();
  enableButtons();
}

void TMaxentControl::showModeControls() {
  const auto scope = bind_.scope();
  const MaxentSettings& s = maxent_.settings;
  TFMode->setChecked(!s.zfMode);
  ZFMode->setChecked(s.zfMode);
  FitPhases->setChecked(s.fitPhases);
  UseTzero->setChecked(s.useTzero);
  // Phase fitting and tzero are TF options; "Spectrum less BG" exists only in ZF.
  FitPhases->setEnabled(!s.zfMode);
  UseTzero->setEnabled(!s.zfMode);
  SpectrumLessBG->setVisible(s.zfMode);
  SpectrumDomain->setChecked(s.plotDomain == pdSpectrum);
  TimeDomain->setChecked(s.plotDomain == pdTime);
  SpectrumLessBG->setChecked(s.plotDomain == pdSpectrumLessBG);
}

void TMaxentControl::showWindow() {
  const auto scope = bind_.scope();
  // The whole spectrum window (sizes, labels, limits) is worked out from the settings and the
  // workspace each time.
  const MaxentWindow w = MaxentWindowFor(maxent_, session_.workspace());
  TrialPoints->clear();
  for (long size : w.sizes)
    TrialPoints->addItem(QString::number(size), QVariant::fromValue<qlonglong>(size));
  const int index = TrialPoints->findData(QVariant::fromValue<qlonglong>(w.spectrumSize));
  // A size not in the list gives -1, so the first entry is shown instead.
  TrialPoints->setCurrentIndex(std::max(index, 0));
  ResolutionLabel->setText(Q(w.resolutionText));
  MaximumLabel->setText(Q(w.maximumText));
  // Empty texts leave the Min and Max the user typed in place.
  if (!w.minText.empty()) WindowMin->setText(Q(w.minText));
  if (!w.maxText.empty()) WindowMax->setText(Q(w.maxText));
}

void TMaxentControl::enableButtons() {
  const bool busy = running();
  // engineIfMade does not create an engine; without one holding a spectrum, continuing, converging
  // and moments are off.
  const bool haveSpectrum = maxent_.engineIfMade() && maxent_.engineIfMade()->hasSpectrum();
  const bool zf = maxent_.settings.zfMode;
  StartButton->setEnabled(!busy);
  for (QPushButton* b : {Plus1Button, Plus5Button, Plus25Button, ConvergeButton, MomentsButton})
    b->setEnabled(!busy && haveSpectrum);
  StopButton->setEnabled(busy);
  // Phases can be edited only in TF, and the background window only in ZF.
  EditPhasesButton->setEnabled(!busy && !zf);
  EditDeadtimesButton->setEnabled(!busy);
  DoneButton->setEnabled(!busy);
  BGButton->setEnabled(!busy && zf);
  ZFMode->setEnabled(!busy && ZfModeAllowed(session_.workspace().grouping.block));
  TFMode->setEnabled(!busy);
}

// ---------------------------------------------------------------- handlers

void TMaxentControl::modeChosen(bool zf) {
  if (bind_.showing() || running()) return;
  if (zf) {
    // The ZF radio is disabled when ZF is not allowed, so this check only guards other callers.
    if (!ZfModeAllowed(session_.workspace().grouping.block)) return;
    ChooseZfMode(maxent_);
  } else {
    ChooseTfMode(maxent_);
    // The background window only applies to ZF.
    background_->hide();
  }
  showModeControls();
  enableButtons();
  displayChanged();
}

// Min, Max and the widths follow the unit.
void TMaxentControl::spectralModeChosen(bool field) {
  // Choosing the mode already in force does nothing.
  if (bind_.showing() || field == maxent_.settings.fieldMode) return;
  MaxentSettings& s = maxent_.settings;
  SetMaxentFieldMode(s, field);
  {
    const auto scope = bind_.scope();
    // Field units get whole numbers, e.g. 250.3 as "   250"; frequency units keep three decimals,
    // e.g. 3.4 as "   3.400".
    const char* limits = field ? "%6.0f" : "%8.3f";
    const char* widths = field ? "%8.1f" : "%8.3f";
    WindowMin->setText(Q(Format(limits, s.windowMin)));
    WindowMax->setText(Q(Format(limits, s.windowMax)));
    AutoMinus->setText(Q(Format(widths, s.autoMinus)));
    AutoPlus->setText(Q(Format(widths, s.autoPlus)));
  }
  showWindow();
  displayChanged();
}

void TMaxentControl::windowFieldTyped(QLineEdit* edit, double& field, double unreadable) {
  if (bind_.showing()) return;
  field = FieldNumber(edit).value_or(unreadable);
  showWindow();
}

void TMaxentControl::displayChanged() {
  if (bind_.showing()) return;
  // Only when no run is going is the display recomputed from the engine; the plot is redrawn
  // either way.
  if (!running())
    RefreshMaxentDisplay(maxent_, session_.workspace().spectrum.settings.correlationFieldG);
  redrawPlot();
}

void TMaxentControl::redrawPlot() {
  emit session_.plotChanged();
}

void TMaxentControl::editPhases() {
  if (running()) return;
  const int ngroups = session_.workspace().grouping.block.ngroups;
  editingPhases_ = true;
  // Phases are held before the editor opens.
  maxent_.engine().holdPhases();
  EditorMemo->setPlainText(Q(ValueEditorText(MaxentPhases(maxent_, ngroups), kPhaseEditorFormat)));
  ValueEditor->setWindowTitle("Edit Phases");
  ValueEditor->show();
  ValueEditor->raise();
}

void TMaxentControl::editDeadtimes() {
  if (running()) return;
  const int ngroups = session_.workspace().grouping.block.ngroups;
  editingPhases_ = false;
  EditorMemo->setPlainText(
      Q(ValueEditorText(MaxentDeadtimes(maxent_, ngroups), kDeadTimeEditorFormat)));
  ValueEditor->setWindowTitle("Edit Deadtimes");
  ValueEditor->show();
  ValueEditor->raise();
}

void TMaxentControl::editorDone() {
  if (running()) return;
  const int ngroups = session_.workspace().grouping.block.ngroups;
  const std::string text = EditorMemo->toPlainText().toStdString();
  if (editingPhases_) {
    // Reading starts from the current values, which the editor text then overwrites.
    std::vector<double> phases = MaxentPhases(maxent_, ngroups);
    ReadValueEditorText(text, phases);
    SetMaxentPhases(maxent_, phases);
  } else {
    std::vector<double> deadtimes = MaxentDeadtimes(maxent_, ngroups);
    ReadValueEditorText(text, deadtimes);
    SetMaxentDeadtimes(maxent_, deadtimes);
  }
  ValueEditor->hide();
}

// ---------------------------------------------------------------- runs

bool TMaxentControl::startRun(RunKind kind, int cycles) {
  // Returns false when a run is going, when a continue or converge has no spectrum, or when the
  // regroup fails.
  if (running()) return false;
  Workspace& ws = session_.workspace();
  MaxentEngine& engine = maxent_.engine();
  if (kind != RunKind::Start && !engine.hasSpectrum()) return false;
  if (kind == RunKind::Start) {
    // The engine's points are evenly spaced: it needs fixed binning, as the Fourier spectra do.
    if (ws.grouping.block.bintype != BinType::Fixed) ws.grouping.block.bintype = BinType::Fixed;
    if (!session_.regroupNow()) return false;
    // Only a new start clears the log; continued runs add to it.
    engine.clearLog();
  }
  showWindow();
  runKind_ = kind;
  // Records the data the coming spectrum is made from.
  maxent_.madeFor = CurrentDataStamp(ws);
  // The flag tells the log view whether to start afresh (Start) or append.
  emit session_.maxentLogStarted(
      Q(MaxentFileName(ws.settings.Analdir, ws.loader.LoadedFileName, "mlog")),
      kind == RunKind::Start);
  if (QWidget* log = session_.windows().widget(Window::maxentLog)) log->show();
  // Set for every started run and restored in runFinished.
  QApplication::setOverrideCursor(Qt::BusyCursor);
  // The engine and a copy of the data it reads go to the worker; a stopped run keeps its last
  // complete cycle.
  const MaxentRunKind job = kind == RunKind::Start      ? MaxentRunKind::Start
                            : kind == RunKind::Continue ? MaxentRunKind::Continue
                                                        : MaxentRunKind::Converge;
  // The input is held in a shared pointer so the job lambda can be copied; the worker then moves
  // the data out.
  auto input = std::make_shared<MaxentJobInput>(MaxentJobFor(ws, job, cycles));
  runner_.start<MaxentJobResult>(
      [input](JobContext& context) { return RunMaxentJob(std::move(*input), context); },
      [this](MaxentJobResult& r) {
        ReturnMaxentEngine(maxent_, r);
        outcome_ = r.outcome;
        converge_ = r.converge;
      },
      JobRunner::WhenCancelled::ApplyResult);
  // A new status window is made for each run and removed in runFinished.
  status_ = new TFitStatus(session_, this);
  status_->setWindowTitle("MaxEnt Status");
  status_->setModal(false);
  status_->follow(runner_, "Stop", false, "Stopping after the current iteration");
  status_->show();
  enableButtons();
  return true;
}

void TMaxentControl::stop() { runner_.cancel(); }

void TMaxentControl::runFinished() {
  maxent_.running = false;
  QApplication::restoreOverrideCursor();
  if (status_) status_->deleteLater();
  Workspace& ws = session_.workspace();
  MaxentEngine& engine = maxent_.engine();
  // Counts finished runs that left a spectrum.
  if (engine.hasSpectrum()) ++maxent_.spectrumSerial;
  // The engine is back from the worker, so the display is recomputed now.
  RefreshMaxentDisplay(maxent_, ws.spectrum.settings.correlationFieldG);
  emit session_.maxentLogReplaced(engine.log());
  enableButtons();
  // The files are written before any message is shown.
  saveRunFiles();
  if (outcome_ == MaxentOutcome::Failed) {
    // The last log line is given as the reason; with an empty log the reason is blank.
    const std::string why = engine.log().empty() ? std::string() : engine.log().back();
    session_.dialogs().warn("The maximum-entropy run stopped: " + why);
  } else if (runKind_ == RunKind::Converge && outcome_ == MaxentOutcome::Done &&
             !converge_.reached) {
    session_.dialogs().inform(converge_.message.empty() ? kMaxentConvergeMessage
                                                        : converge_.message);
  }
  emit session_.maxentFinished();
  redrawPlot();
}

// The log beside the run as ".mlog", and the spectrum as ".max" unless the time display is shown.
void TMaxentControl::saveRunFiles() {
  Workspace& ws = session_.workspace();
  // With no analysis folder nothing is written.
  if (ws.settings.Analdir.empty()) return;
  const std::string& run = ws.loader.LoadedFileName;
  try {
    WriteMaxentLog(MaxentFileName(ws.settings.Analdir, run, "mlog"), maxent_.engine().log());
    // No .max is written while nothing has been drawn.
    if (maxent_.settings.plotDomain != pdTime && maxent_.shown)
      WriteMaxentSpectrum(MaxentFileName(ws.settings.Analdir, run, "max"), *maxent_.shown,
                          maxent_.settings.fieldMode);
  } catch (const PeltaError& e) {
    // A PeltaError from writing is reported, and the run's results stay as they are.
    session_.dialogs().error(e.what());
  }
}

}  // namespace pelta
