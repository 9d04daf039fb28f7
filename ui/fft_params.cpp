/*
 * Edits the spectrum settings the plot uses for its frequency modes and shows the values derived
 * from the data along with the last spectrum's results. `settings_` refers straight into the
 * session's spectrum state, so each edit changes the program's settings at once. Most controls are
 * bound through the `Binder`, with `edited` as their common callback; the output radios, the
 * correlation frequency, PSI RF and the group list have their own handlers. `edited` redraws the
 * window through `showState` and then asks for a replot, which is sent only in a frequency plot
 * mode. `showState` also writes some derived values back into the settings (a shortened window,
 * the chosen padding factor). The window refreshes on session signals and whenever it is shown.
 */
#include "ui/fft_params.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "core/constants.h"
#include "core/format.h"
#include "grouping/grouping_pass.h"
#include "spectra/fourier_spectrum.h"
#include "ui/layout_helpers.h"
#include "ui/widget_helpers.h"
#include "workspace/run_view.h"

namespace pelta {

TFFTparams::TFFTparams(Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window),
      session_(session),
      settings_(session.workspace().spectrum.settings) {
  setObjectName("FFTparams");
  setWindowTitle("Frequency Domain Transform");
  // The layout must exist before binding and connecting, and `showState` fills the controls last.
  buildLayout();
  bindControls();
  connectControls();
  connectToSession();
  showState();
}

// ---------------------------------------------------------------- layout

void TFFTparams::buildLayout() {
  auto* columns = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  left->addWidget(buildSpectrumBox());
  left->addWidget(buildFilterBox());
  left->addWidget(buildTransformBox());
  left->addStretch();
  auto* middle = new QVBoxLayout;
  middle->addWidget(buildOutputBox());
  middle->addWidget(buildCorrelationBox());
  middle->addStretch();
  auto* right = new QVBoxLayout;
  right->addWidget(buildExclusionBox());
  right->addWidget(buildGroupsBox());
  AveErrorLabel = Named(new QLabel, "AveErrorLabel");
  SNLabel = Named(new QLabel, "SNLabel");
  right->addWidget(AveErrorLabel);
  right->addWidget(SNLabel);
  auto* buttons = new QHBoxLayout;
  ApplyButton = Named(new QPushButton("Apply"), "ApplyButton");
  CloseButton = Named(new QPushButton("Close"), "CloseButton");
  buttons->addWidget(ApplyButton);
  buttons->addWidget(CloseButton);
  right->addLayout(buttons);
  right->addStretch();
  columns->addLayout(left);
  columns->addLayout(middle);
  columns->addLayout(right);
}

QGroupBox* TFFTparams::buildSpectrumBox() {
  auto* box = new QGroupBox("Spectrum");
  auto* grid = new QGridLayout(box);
  FFTmodeSel = Named(new QComboBox, "FFTmodeSel");
  const char* types[] = {"Frequency",  "Ave. Freq.", "Correlation",
                         "Ave. Corr.", "Field",      "Ave. Field"};
  // Each item's data is its index, 0–5, which the combo binding reads back as `s.type`.
  for (int t = 0; t < 6; ++t) FFTmodeSel->addItem(types[t], t);
  WindowEdit = Edit("WindowEdit");
  WindowPoints = Named(new QLabel, "WindowPoints");
  ZeroPadding = Named(new QComboBox, "ZeroPadding");
  FmaxLabel = Named(new QLabel, "FmaxLabel");
  BmaxLabel = Named(new QLabel, "BmaxLabel");
  grid->addWidget(FFTmodeSel, 0, 0, 1, 3);
  Row(grid, 1, "Window", WindowEdit, WindowPoints);
  grid->addWidget(new QLabel("Zero padding / FFT Points"), 2, 0, 1, 3);
  // The zero-padding list starts empty and is filled from the data in `showWindowValues`.
  grid->addWidget(ZeroPadding, 3, 0, 1, 3);
  Row(grid, 4, "Max. frequency (MHz)", FmaxLabel);
  Row(grid, 5, "Max. field (G)", BmaxLabel);
  return box;
}

QGroupBox* TFFTparams::buildFilterBox() {
  auto* box = new QGroupBox("Filter");
  auto* grid = new QGridLayout(box);
  Lor = Named(new QRadioButton("Lorentzian"), "Lor");
  Gauss = Named(new QRadioButton("Gaussian"), "Gauss");
  None = Named(new QRadioButton("None"), "None");
  auto* shapes = new QHBoxLayout;
  for (QRadioButton* r : {Lor, Gauss, None}) shapes->addWidget(r);
  grid->addLayout(shapes, 0, 0, 1, 2);
  FilterStart = Edit("FilterStart");
  FilterTau = Edit("FilterTau");
  Row(grid, 1, "Filter start time (microseconds)", FilterStart);
  Row(grid, 2, "Filter time constant (microseconds)", FilterTau);
  SubtractAverage = Named(new QCheckBox("Subtract Average Signal"), "SubtractAverage");
  RemoveDiamag = Named(new QCheckBox("Fit and Subtract Diamagnetic Signal"), "RemoveDiamag");
  grid->addWidget(SubtractAverage, 3, 0, 1, 2);
  grid->addWidget(RemoveDiamag, 4, 0, 1, 2);
  TzeroExtrap = Named(new QCheckBox("t=0 extrap (FB mode): a0 ="), "TzeroExtrap");
  aZero = Edit("aZero", 50);
  t0Offset = Edit("t0Offset", 50);
  auto* extrap = new QHBoxLayout;
  extrap->addWidget(TzeroExtrap);
  extrap->addWidget(aZero);
  extrap->addWidget(new QLabel("% t0 offset ="));
  extrap->addWidget(t0Offset);
  extrap->addWidget(new QLabel("ns"));
  grid->addLayout(extrap, 5, 0, 1, 2);
  FreqComp = Named(new QCheckBox("Apply Frequency Response Compensation"), "FreqComp");
  PulseWidth = Edit("PulseWidth", 50);
  grid->addWidget(FreqComp, 6, 0, 1, 2);
  Row(grid, 7, "Gaussian decay time for pulse (ns)", PulseWidth);
  return box;
}

QGroupBox* TFFTparams::buildTransformBox() {
  auto* box = new QGroupBox("Transform");
  auto* grid = new QGridLayout(box);
  FourierMode = Named(new QRadioButton("FFT"), "FourierMode");
  AllPolesMode = Named(new QRadioButton("All Poles Transform"), "AllPolesMode");
  grid->addWidget(FourierMode, 0, 0);
  grid->addWidget(AllPolesMode, 0, 1);
  ScanFrom = Spin("ScanFrom");
  PolesTo = Spin("PolesTo");
  auto* scan = new QHBoxLayout;
  scan->addWidget(new QLabel("Scan from"));
  scan->addWidget(ScanFrom);
  scan->addWidget(new QLabel("poles to"));
  scan->addWidget(PolesTo);
  grid->addLayout(scan, 1, 0, 1, 2);
  PolesLabel = Named(new QLabel, "PolesLabel");
  grid->addWidget(PolesLabel, 2, 0, 1, 2);
  return box;
}

QGroupBox* TFFTparams::buildOutputBox() {
  auto* box = new QGroupBox("Output");
  auto* grid = new QGridLayout(box);
  Powermode = Named(new QRadioButton("(Power)"), "Powermode");
  PhaseSpectrumMode = Named(new QRadioButton("Phase spectrum"), "PhaseSpectrumMode");
  Cosinemode = Named(new QRadioButton("Cos"), "Cosinemode");
  Sinemode = Named(new QRadioButton("Sin"), "Sinemode");
  phasemode = Named(new QRadioButton("Phase"), "phasemode");
  int row = 0;
  for (QRadioButton* r : {Powermode, PhaseSpectrumMode, Cosinemode, Sinemode, phasemode})
    grid->addWidget(r, row++, 0);
  PhaseEdit = Edit("PhaseEdit", 60);
  // `row` is 5 after the loop, so `row - 1` puts the phase entry beside the "Phase" button.
  grid->addWidget(PhaseEdit, row - 1, 1);
  grid->addWidget(new QLabel("degrees"), row - 1, 2);
  PhaseTableBox = Named(new QCheckBox("Table"), "PhaseTableBox");
  AutoPhase = Named(new QCheckBox("Auto phase"), "AutoPhase");
  AveEst = Named(new QRadioButton("Ave"), "AveEst");
  PeakEst = Named(new QRadioButton("Peak"), "PeakEst");
  UseT0 = Named(new QCheckBox("Use T0"), "UseT0");
  T0Correction = Edit("T0Correction", 50);
  PhaseTableButton = Named(new QPushButton("Phase Table"), "PhaseTableButton");
  grid->addWidget(PhaseTableBox, row, 0);
  grid->addWidget(PhaseTableButton, row, 1, 1, 2);
  grid->addWidget(AutoPhase, ++row, 0);
  grid->addWidget(AveEst, row, 1);
  grid->addWidget(PeakEst, row, 2);
  grid->addWidget(UseT0, ++row, 0);
  grid->addWidget(T0Correction, row, 1);
  grid->addWidget(new QLabel("tenths of a bin"), row, 2);
  UseVariance = Named(new QCheckBox("use variance in ave mode"), "UseVariance");
  grid->addWidget(UseVariance, ++row, 0, 1, 3);
  return box;
}

QGroupBox* TFFTparams::buildCorrelationBox() {
  auto* box = new QGroupBox("Diamagnetic line and correlation");
  auto* grid = new QGridLayout(box);
  CorrField = Edit("CorrField");
  CorrFreq = Edit("CorrFreq");
  Row(grid, 0, "Field (G)", CorrField);
  Row(grid, 1, "Frequency (MHz)", CorrFreq);
  NegShiftG = Edit("NegShiftG", 50);
  PosShiftG = Edit("PosShiftG", 50);
  NegShiftMHz = Edit("NegShiftMHz", 50);
  PosShiftMHz = Edit("PosShiftMHz", 50);
  Row(grid, 2, "neg shift (G)", NegShiftG, PosShiftG);
  grid->addWidget(new QLabel("pos shift"), 2, 3);
  Row(grid, 3, "neg shift (MHz)", NegShiftMHz, PosShiftMHz);
  grid->addWidget(new QLabel("pos shift"), 3, 3);
  RangeFromShift = Named(new QCheckBox("Plot range from shift"), "RangeFromShift");
  grid->addWidget(RangeFromShift, 4, 0, 1, 3);
  CorrOrder = Edit("CorrOrder", 50);
  Row(grid, 5, "Corr'n order", CorrOrder);
  return box;
}

QGroupBox* TFFTparams::buildExclusionBox() {
  auto* box = new QGroupBox("Ranges for Exclusion");
  auto* grid = new QGridLayout(box);
  grid->addWidget(new QLabel("mid (MHz)"), 0, 1);
  grid->addWidget(new QLabel("half-width"), 0, 2);
  for (int r = 0; r < kExclusionRanges; ++r) {
    const std::string mid = Format("RangeMid%d", r + 1), width = Format("RangeWidth%d", r + 1);
    RangeMid[r] = Edit(mid.c_str(), 60);
    RangeWidth[r] = Edit(width.c_str(), 60);
    RangeMid[r]->setObjectName(Q(mid));
    RangeWidth[r]->setObjectName(Q(width));
    // The first exclusion row is labelled "Diamag" and the rest are numbered from 2.
    grid->addWidget(new QLabel(r == 0 ? "Diamag" : Q(Format("%d", r + 1))), r + 1, 0);
    grid->addWidget(RangeMid[r], r + 1, 1);
    grid->addWidget(RangeWidth[r], r + 1, 2);
  }
  Exclude = Named(new QCheckBox("Exclude"), "Exclude");
  BGOffset = Named(new QCheckBox("BG offset"), "BGOffset");
  PsiRF = Named(new QCheckBox("use PSI RF harmonics"), "PsiRF");
  grid->addWidget(Exclude, kExclusionRanges + 1, 0);
  grid->addWidget(BGOffset, kExclusionRanges + 1, 1);
  grid->addWidget(PsiRF, kExclusionRanges + 2, 0, 1, 3);
  return box;
}

QGroupBox* TFFTparams::buildGroupsBox() {
  auto* box = new QGroupBox("Exclude Groups");
  auto* layout = new QVBoxLayout(box);
  ExcludeGroups = Named(new QListWidget, "ExcludeGroups");
  ExcludeGroups->setMaximumHeight(120);
  layout->addWidget(ExcludeGroups);
  return box;
}

// ---------------------------------------------------------------- controls

void TFFTparams::bindControls() {
  FFTSettings& s = settings_;
  // All bindings share one callback, so any change refreshes the derived values and then replots.
  const auto changed = [this] { edited(); };
  bind_.combo(FFTmodeSel, s.type, changed);
  // The `Positive` check means a zero, negative or unreadable window leaves the setting unchanged
  // and calls nothing.
  bind_.number(WindowEdit, s.windowUs, "%g", changed, Positive);
  // The combo's item data holds the padding factors, so the binding maps a factor to its index
  // through `findData`.
  bind_.combo(ZeroPadding, s.paddingFactor, changed);
  bind_.choice<FilterShape>({{Lor, fsLorentzian}, {Gauss, fsGaussian}, {None, fsNone}}, s.filter,
                            changed);
  bind_.number(FilterStart, s.filterStartUs, "%g", changed);
  bind_.number(FilterTau, s.filterTauUs, "%g", changed, Positive);
  bind_.choice<TransformKind>({{FourierMode, tkFFT}, {AllPolesMode, tkAllPoles}}, s.transform,
                              changed);
  bind_.spin(ScanFrom, s.scanFrom, changed);
  bind_.spin(PolesTo, s.polesTo, changed);
  bind_.check(SubtractAverage, s.subtractAverage, changed);
  bind_.check(RemoveDiamag, s.diamagneticSubtraction, changed);
  bind_.check(TzeroExtrap, s.t0Extrapolation, changed);
  bind_.number(aZero, s.a0Percent, "%g", changed);
  bind_.number(t0Offset, s.t0OffsetNs, "%g", changed);
  bind_.check(FreqComp, s.responseCompensation, changed);
  bind_.number(PulseWidth, s.pulseDecayNs, "%g", changed);
  bind_.number(PhaseEdit, s.phaseDeg, "%g", changed);
  bind_.check(PhaseTableBox, s.phaseTable, changed);
  bind_.check(AutoPhase, s.autoPhase, changed);
  bind_.choice<AutoPhaseMode>({{AveEst, apAve}, {PeakEst, apPeak}}, s.autoPhaseMode, changed);
  bind_.check(UseT0, s.useT0, changed);
  bind_.number(T0Correction, s.t0CorrectionTenths, "%g", changed);
  // The field is shown with two decimals, unlike the other numbers, which use "%g".
  bind_.number(CorrField, s.correlationFieldG, "%.2f", changed);
  bind_.number(NegShiftG, s.negShiftG, "%g", changed);
  bind_.number(PosShiftG, s.posShiftG, "%g", changed);
  bind_.number(NegShiftMHz, s.negShiftMHz, "%g", changed);
  bind_.number(PosShiftMHz, s.posShiftMHz, "%g", changed);
  bind_.check(RangeFromShift, s.plotRangeFromShift, changed);
  bind_.number(CorrOrder, s.correlationOrder, "%g", changed);
  for (int r = 0; r < kExclusionRanges; ++r) {
    // A function is used so each edit reaches its own range slot. Row r edits `ranges[r + 1]`, so
    // the first ("Diamag") row edits `ranges[1]`, and slot 0 is never bound here.
    bind_.number<double>(
        RangeMid[r], [&s, r]() -> double& { return s.ranges[r + 1].mid; }, "%g", changed);
    bind_.number<double>(
        RangeWidth[r], [&s, r]() -> double& { return s.ranges[r + 1].halfWidth; }, "%g", changed);
  }
  bind_.check(Exclude, s.exclude, changed);
  bind_.check(BGOffset, s.bgOffset, changed);
  bind_.check(UseVariance, s.varianceInAveMode, changed);
}

void TFFTparams::connectControls() {
  // These are handled by hand because a choice goes through `SelectOutput` instead of a plain
  // field write.
  const std::pair<QRadioButton*, SpectrumOutput> outputs[] = {{Powermode, soPower},
                                                              {PhaseSpectrumMode, soPhaseSpectrum},
                                                              {Cosinemode, soCos},
                                                              {Sinemode, soSin},
                                                              {phasemode, soPhase}};
  for (const auto& [button, output] : outputs)
    connect(button, &QRadioButton::clicked, this,
            [this, output = output] { outputChosen(output); });
  // The correlation frequency has no field of its own: it is shown from
  // `correlationFrequencyMHz()` and set through `setCorrelationFrequencyMHz`.
  connect(CorrFreq, &QLineEdit::editingFinished, this, [this] { correlationFrequencyTyped(); });
  connect(PsiRF, &QCheckBox::clicked, this, [this](bool on) { psiRfChosen(on); });
  // Building the list in `showExcludedGroups` also sends `itemChanged`, hence the `showing()`
  // guard. Rows start at 0 while groups are numbered from 1, so row 0 is group 1.
  connect(ExcludeGroups, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (bind_.showing()) return;
    const int g = ExcludeGroups->row(item) + 1;
    settings_.excludedGroups[g] = item->checkState() == Qt::Checked;
    edited();
  });
  connect(ApplyButton, &QPushButton::clicked, this, [this] { replot(); });
  // Close only hides the window. The settings and controls stay as they are.
  connect(CloseButton, &QPushButton::clicked, this, &QWidget::hide);
  connect(PhaseTableButton, &QPushButton::clicked, this,
          [this] { session_.windows().open(Window::phaseTable); });
}

void TFFTparams::connectToSession() {
  // A new run brings its own bin width, point count, groups and field.
  connect(&session_, &Session::runLoaded, this, [this] {
    const double field = RunFieldGauss(session_.workspace());
    // A run whose field reads zero keeps the previous correlation field.
    if (field != 0) settings_.correlationFieldG = field;
    showState();
  });
  connect(&session_, &Session::regrouped, this, [this] {
    // While the window is hidden nothing is redrawn, because `showEvent` catches up when it is
    // shown.
    if (isVisible()) showState();
  });
  // A spectrum drawn by the plot may have estimated a phase or fitted the diamagnetic line.
  connect(&session_, &Session::plotDrawn, this, [this] {
    // The `showing()` test keeps this from starting `showState` again while one is already writing
    // the controls.
    if (isVisible() && !bind_.showing()) showState();
  });
}

void TFFTparams::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Refreshing on each show covers the regroups and plots that were skipped while hidden.
  showState();
}

// ---------------------------------------------------------------- state

void TFFTparams::showState() {
  const auto scope = bind_.scope();
  bind_.show();
  const FFTSettings& s = settings_;
  QRadioButton* outputs[] = {Powermode, PhaseSpectrumMode, Cosinemode, Sinemode, phasemode};
  // The buttons are matched by position, so this array's order must follow the numeric values of
  // `SpectrumOutput`.
  for (int o = 0; o < 5; ++o) outputs[o]->setChecked(s.output == o);
  CorrFreq->setText(Q(Format("%.3f", s.correlationFrequencyMHz())));
  PsiRF->setChecked(s.psiRfHarmonics);
  showWindowValues();
  showExcludedGroups();
  showResults();
}

void TFFTparams::showWindowValues() {
  const auto scope = bind_.scope();
  Workspace& ws = session_.workspace();
  const GroupingState& gs = ws.grouping;
  const double dt = BinWidthUs(ws.runs);
  // `bunch` is at least 1, so a zero bunch factor cannot collapse the window length to zero.
  const int bunch = std::max(1, int{gs.block.bunch});
  // `!(dt > 0)` also catches NaN. Without data, only the points label changes and the limits and
  // padding list keep their old text.
  if (!(dt > 0) || gs.GroupedData.npts < 1) {
    WindowPoints->setText("µs");
    return;
  }
  const WindowValues v =
      ComputeWindowValues(settings_, gs.GroupedData.npts, dt, bunch, settings_.paddingFactor);
  if (v.windowShortened) {
    WindowEdit->setText(Q(v.windowText));
    // The setting follows the shortened window: for example, 1000 points × 0.01 µs × bunch 2 gives
    // 20 µs.
    settings_.windowUs = static_cast<double>(v.windowPoints) * dt * bunch;
  }
  WindowPoints->setText(Q(v.pointsLabel));
  FmaxLabel->setText(Q(v.fmaxText));
  BmaxLabel->setText(Q(v.bmaxText));
  // The list is rebuilt on every refresh because its choices depend on the point count. This is
  // done under the scope, so the binding ignores the signals the rebuild sends.
  ZeroPadding->clear();
  for (std::size_t i = 0; i < v.paddingEntries.size(); ++i)
    ZeroPadding->addItem(Q(v.paddingEntries[i]), v.paddingFactors[i]);
  ZeroPadding->setCurrentIndex(v.paddingIndex);
  // The setting is forced to the displayed entry, which relies on `paddingIndex` lying within
  // `paddingFactors`.
  settings_.paddingFactor = v.paddingFactors[v.paddingIndex];
}

void TFFTparams::showExcludedGroups() {
  const auto scope = bind_.scope();
  const groupingblock& b = session_.workspace().grouping.block;
  ExcludeGroups->clear();
  // Groups are numbered from 1, matching the `excludedGroups` and `grpname` indices.
  for (int g = 1; g <= b.ngroups; ++g) {
    auto* item = new QListWidgetItem(Q(b.grpname[g]), ExcludeGroups);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(settings_.excludedGroups[g] ? Qt::Checked : Qt::Unchecked);
  }
}

void TFFTparams::showResults() {
  const SpectrumState& st = session_.workspace().spectrum;
  // Without a last spectrum, the error text is shown, the S/N label is cleared and the poles label
  // keeps its old text.
  if (!st.last) {
    AveErrorLabel->setText(Q(st.error));
    SNLabel->clear();
    return;
  }
  AveErrorLabel->setText(Q(st.last->aveErrorLabel));
  SNLabel->setText(Q(st.last->snLabel));
  PolesLabel->setText(Q(st.last->polesLabel));
}

// ---------------------------------------------------------------- handlers

void TFFTparams::outputChosen(int output) {
  if (bind_.showing()) return;
  SelectOutput(settings_, static_cast<SpectrumOutput>(output));
  edited();
}

// The frequency and the field of the diamagnetic line are one setting.
void TFFTparams::correlationFrequencyTyped() {
  if (bind_.showing()) return;
  const std::optional<double> f = FieldNumber(CorrFreq);
  // Unreadable text is ignored and stays in the field until the next `showState`.
  if (!f) return;
  settings_.setCorrelationFrequencyMHz(*f);
  edited();
}

void TFFTparams::psiRfChosen(bool on) {
  if (bind_.showing()) return;
  settings_.psiRfHarmonics = on;
  // The preset is applied only when the option is turned on. Turning it off leaves the settings as
  // the preset left them.
  if (on) {
    const Workspace& ws = session_.workspace();
    ApplyPsiRfPreset(settings_, BinWidthUs(ws.runs), ws.grouping.GroupedData.npts);
  }
  edited();
}

void TFFTparams::edited() {
  // The display comes first, so values it writes back (a shortened window, the padding factor) are
  // in the settings before the plot redraws.
  showState();
  replot();
}

// The spectrum is drawn by the plot when it shows a frequency mode.
void TFFTparams::replot() {
  const int mode = session_.workspace().plot.settings.Mode;
  // In any other plot mode nothing is sent.
  if (mode == pmFreq || mode == pmFBFreq) emit session_.plotChanged();
}

}  // namespace pelta
