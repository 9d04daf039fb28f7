// "Frequency Domain Transform" and the plot's frequency modes on the offscreen platform.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QtTest>
#include <cmath>
#include <memory>

#include "tests/support/window_test.h"
#include "core/constants.h"
#include "core/dialogs.h"
#include "ui/fft_params.h"
#include "ui/plot_pane.h"
#include "ui/plot_parameters.h"

using namespace pelta;

namespace {

// 4 groups of 600 points, 0.016 µs raw bins bunched by 5, groups 1 and 2 precessing in
// opposition at 1.5 MHz.
void FillPrecessingGroups(RunStore& runs, GroupingState& gs) {
  // 3000 raw bins are the 600 grouped points times the bunching of 5; 16000 ps is 0.016 µs, so a
  // grouped point spans 0.08 µs.
  runs.CurrentRun.info.lenhis = 3000;
  runs.BinWidthPs = 16000;
  runs.CurrentRun.info.res_pscnds = 16000;
  // Cleared so that the grouped data written below stand as the current grouping.
  gs.regroupNeeded = false;
  groupingblock& b = gs.block;
  b.ngroups = 4;
  b.forward = 1;
  b.backward = 2;
  b.bunch = 5;
  b.bintype = BinType::Fixed;
  for (int g = 1; g <= 4; ++g) b.grpname.at(g) = "Group" + std::to_string(g);
  GroupedData& d = gs.GroupedData;
  d.npts = 600;
  for (long k = 1; k <= d.npts; ++k) {
    // Point k is centred half a point width into its 0.08 µs span: 0.04, 0.12, 0.20 µs and so on.
    const double t = 0.04 + 0.08 * (k - 1);
    d.x.at(k) = static_cast<float>(t);
    d.w.at(k) = 0.08f;
    d.nraw.at(k) = 5;
    for (int g = 1; g <= 4; ++g) {
      // Odd groups get +0.2 and even groups −0.2, so forward group 1 and backward group 2
      // oscillate in opposition and their asymmetry keeps the precession.
      const double sign = g % 2 ? 1 : -1;
      const double counts =
          5000 * std::exp(-t / kMuonLifetime) * (1 + sign * 0.2 * std::cos(2 * M_PI * 1.5 * t));
      d.C.at(g, k) = static_cast<float>(counts);
      d.N.at(g, k) = static_cast<std::int32_t>(counts);
    }
  }
}

}  // namespace

class TestFftWindow : public QObject {
  Q_OBJECT

  std::unique_ptr<Workspace> ws;
  ScriptedDialogs dialogs;
  std::unique_ptr<Session> session;
  std::unique_ptr<TPlotPane> pane;
  std::unique_ptr<TPlotParameters> params;
  std::unique_ptr<TFFTparams> fft;

  // Looks a widget up by object name; qFatal stops the run when the name is not found, so a
  // renamed control fails at once rather than through a null pointer.
  template <class T>
  T* control(QObject* window, const char* name) {
    T* w = window->findChild<T*>(name);
    if (!w) qFatal("no control %s", name);
    return w;
  }
  // setText does not emit editingFinished, so it is emitted here to make the window take the value
  // as if the user had confirmed it.
  void type(const char* name, const QString& text) {
    auto* e = control<QLineEdit>(fft.get(), name);
    e->setText(text);
    emit e->editingFinished();
  }
  // Scans the last curve of the first panel from index 1, so the point at index 0 never wins, and
  // returns the x of the highest point.
  double peakX() const {
    const auto& c = pane->prepared().panels.at(0).curves.back();
    std::size_t p = 1;
    for (std::size_t j = 1; j < c.y.size(); ++j)
      if (c.y[j] > c.y[p]) p = j;
    return c.x[p];
  }

private slots:
  void init() {
    ws = std::make_unique<Workspace>();
    // init runs before each test function, so each one starts from a new workspace, freshly filled
    // data and empty scripted dialogs.
    dialogs = ScriptedDialogs();
    FillPrecessingGroups(ws->runs, ws->grouping);
    session = std::make_unique<Session>(*ws, dialogs);
    pane = std::make_unique<TPlotPane>(*session);
    // Registering the pane and the transform window in the session lets the windows reach each
    // other.
    session->windows().plot = pane.get();
    params = std::make_unique<TPlotParameters>(
        *session, QDir::tempPath().toStdString() + "/pelta-fft-test-pp.sav");
    fft = std::make_unique<TFFTparams>(*session);
    session->windows().fourier = fft.get();
    pane->show();
    params->show();
    fft->show();
    QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
  }

  // The windows are destroyed before the session they hold a reference to; the workspace stays
  // until the next init replaces it.
  void cleanup() {
    fft.reset();
    params.reset();
    pane.reset();
    session.reset();
  }

  void showsTheWindowValuesOfTheData() {
    QCOMPARE(fft->windowTitle(), QString("Frequency Domain Transform"));
    QCOMPARE(control<QComboBox>(fft.get(), "FFTmodeSel")->currentText(), QString("Ave. Field"));
    // 9.5 µs of 0.08 µs points; f_max = 1/(2·0.08 µs).
    QCOMPARE(control<QLabel>(fft.get(), "WindowPoints")->text(), QString("µs (118 binned points)"));
    QCOMPARE(control<QLabel>(fft.get(), "FmaxLabel")->text().trimmed(), QString("6.25"));
    QCOMPARE(control<QLabel>(fft.get(), "BmaxLabel")->text().trimmed(), QString("461"));
    auto* padding = control<QComboBox>(fft.get(), "ZeroPadding");
    QCOMPARE(padding->count(), 5);
    // 118 points round up to the next power of two, 128, when no padding is chosen.
    QVERIFY(padding->itemText(0).startsWith("None (128 pts@"));
    // A window longer than the data is cut to them.
    type("WindowEdit", "100");
    // (The plot's asymmetry has dropped the late points without counts.)
    const int npts = ws->grouping.GroupedData.npts;
    QCOMPARE(control<QLineEdit>(fft.get(), "WindowEdit")->text(),
             QString::asprintf("%6.3f", npts * 0.08));
    QCOMPARE(control<QLabel>(fft.get(), "WindowPoints")->text(),
             QString("µs (%1 binned points)").arg(npts));
    QVERIFY(std::fabs(ws->spectrum.settings.windowUs - npts * 0.08) < 1e-9);
  }

  void drawsTheSpectrumInTheFrequencyModes() {
    // The default transform type is the average field spectrum, so switching the plot to FB
    // frequency mode draws the average over all four groups.
    control<QRadioButton>(params.get(), "FBFreq")->click();
    QCOMPARE(pane->prepared().title,
             std::string("Ave of Field Spectra for Groups Group1 Group2 Group3 Group4 "));
    QCOMPARE(pane->prepared().xTitle, std::string("Field in G"));
    QVERIFY(pane->prepared().unavailable.empty());
    QVERIFY(control<QLabel>(fft.get(), "AveErrorLabel")->text().startsWith("Ave error "));

    auto* typeBox = control<QComboBox>(fft.get(), "FFTmodeSel");
    // setCurrentIndex does not emit activated, which Qt emits only for user choices, so it is
    // emitted by hand; index 0 gives the FB frequency spectrum.
    typeBox->setCurrentIndex(0);
    emit typeBox->activated(0);
    QCOMPARE(pane->prepared().title, std::string("Freq Spectrum of FB"));
    QCOMPARE(pane->prepared().xTitle, std::string("Frequency in MHz"));
    QVERIFY(std::fabs(peakX() - 1.5) < 0.1);
    QVERIFY(control<QLabel>(fft.get(), "SNLabel")->text().startsWith("S/N at peak "));

    // Excluding a group takes it out of the average.
    typeBox->setCurrentIndex(1);
    emit typeBox->activated(1);
    // List row 2 is the third group, and excludedGroups is indexed by group number, so the flag
    // checked is [3].
    control<QListWidget>(fft.get(), "ExcludeGroups")->item(2)->setCheckState(Qt::Checked);
    QVERIFY(ws->spectrum.settings.excludedGroups[3]);
    QCOMPARE(pane->prepared().title,
             std::string("Ave of Freq Spectra for Groups Group1 Group2 Group4 "));

    // A single group in "Freq plot".
    control<QRadioButton>(params.get(), "SelectedGroup")->click();
    control<QRadioButton>(params.get(), "FreqPlot")->click();
    typeBox->setCurrentIndex(0);
    emit typeBox->activated(0);
    QCOMPARE(pane->prepared().title, std::string("Freq Spectrum for Group Group1"));
  }

  void outputAndPhaseControls() {
    control<QRadioButton>(params.get(), "FBFreq")->click();
    // Sine output sets the phase to 90 and cosine output sets it back to 0.
    control<QRadioButton>(fft.get(), "Sinemode")->click();
    QCOMPARE(control<QLineEdit>(fft.get(), "PhaseEdit")->text(), QString("90"));
    QCOMPARE(ws->spectrum.settings.output, soSin);
    control<QRadioButton>(fft.get(), "Cosinemode")->click();
    QCOMPARE(control<QLineEdit>(fft.get(), "PhaseEdit")->text(), QString("0"));
    // The field and the frequency of the diamagnetic line follow each other.
    type("CorrFreq", "13.55342");
    QCOMPARE(control<QLineEdit>(fft.get(), "CorrField")->text(), QString("1000.00"));
    // The preset turns on exclusion and places the ranges; range 2 sits at 50.63, as
    // ApplyPsiRfPreset gives for its ranges.
    control<QCheckBox>(fft.get(), "PsiRF")->click();
    QVERIFY(control<QCheckBox>(fft.get(), "Exclude")->isChecked());
    QCOMPARE(control<QLineEdit>(fft.get(), "RangeMid2")->text(), QString("50.63"));
    // A filter time constant of 0 is not taken.
    type("FilterTau", "0");
    QCOMPARE(ws->spectrum.settings.filterTauUs, 4.0);
  }

  void allPolesTransform() {
    control<QRadioButton>(params.get(), "FBFreq")->click();
    auto* typeBox = control<QComboBox>(fft.get(), "FFTmodeSel");
    typeBox->setCurrentIndex(0);
    emit typeBox->activated(0);
    control<QRadioButton>(fft.get(), "AllPolesMode")->click();
    QVERIFY(control<QLabel>(fft.get(), "PolesLabel")->text().startsWith("Log of optimum FPE = "));
    // The all-poles peak is allowed 0.15 MHz rather than the 0.1 MHz allowed for the Fourier peak.
    QVERIFY(std::fabs(peakX() - 1.5) < 0.15);
  }
};

PELTA_WINDOW_TEST(TestFftWindow)
#include "test_fft_window.moc"
