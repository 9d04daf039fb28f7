// The Analyse window driven through the real program on demo run 101: a two-component model
// set up by its controls, the six fit modes with their panels, count loss, the model
// curve PLOT draws in the plot window, the curve following an animated fit, a fit log
// loaded back as the model, and the polarity choice applied on show. With PELTA_ANALYSE_PNG set, a
// picture of the window beside the plot with its fit curve is written there
// (docs/analyse-window.png).
//
// Object names of the controls (component k = 1..6, parameter p = 1..3):
//   Comp<k>, Amp<k>, AmpFix<k>, AmpLabel<k>, OscName<k>, OscUp<k>, OscDown<k>,
//   OscLabel<p>_<k>, OscP<p>_<k>, OscFix<p>_<k>, and the same with Rel; CompUp, CompDown,
//   MaxLabel, AmplitudeCaption, HelpText;
//   AInitEdit, AFinalEdit, ARelaxEdit (+Fix), DepInitial, DepRelaxing, DepFinal, DepAmpl,
//   UseFractions; FitModeLabel, FitModeUp, FitModeDown; N0BGBox (N0Edit, BGEdit, +Fix),
//   AlphaN0BGBox (AlphaEdit, FBN0Edit, BGFEdit, BGBEdit, +Fix), GroupBox (GroupLabel, GroupUp,
//   GroupDown, GrpAmplEdit, GrpPhasEdit, GrpN0Edit, GrpBGEdit, +Fix, GlobalFix);
//   BslnLambdaEdit, BslnBetaEdit, TzOffsetEdit (+Fix); TimeFromEdit, TimeToEdit, ExcludeRange,
//   TimeFrom2Edit, TimeTo2Edit; DoublePulse, PulseSepEdit; CountLossMod, CountLossPanel,
//   SimpleButton, PolynomialButton, DT0Edit, C2Edit, C3Edit, C4Edit (+Fix), Changes;
//   PolarityBox (PolarityPos, PolarityNeg);
//   FIT, Chi, PLOT, Revert, SetBG, UnsetBG, BGtoGrp, AddToFitTable, LoadFit.
//   "Set Link Group": LinkGroupForm with NoLinkGroup, LinkGroup1 .. LinkGroup4.
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <fstream>
#include <memory>

#include "tests/support/demo_program.h"
#include "tests/support/window_test.h"
#include "core/dialogs.h"
#include "fitting/asym_fit_function.h"
#include "ui/analyse_form.h"
#include "fitting/fit_log.h"
#include "fitting/user_functions.h"
#include "ui/fit_log_form.h"
#include "ui/fit_status.h"
#include "ui/fit_table_form.h"
#include "ui/link_group_form.h"
#include "ui/main_form.h"
#include "ui/pelta_program.h"
#include "ui/plot_pane.h"

using namespace pelta;

class TestAnalyseWindow : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void startsWithTheDocumentedValues();
  void twoComponentModelByItsControls();
  void aNumberLongerThanItsFieldShowsItsSign();
  void everyFitModeShowsItsPanels();
  void countLossPanelGrowsTheWindow();
  void plotDrawsThePerPointModel();
  void fitFindsThePrecessionAndAddsItToTheTable();
  void fitLogLoadRestoresTheModelAndItsChi();
  void logsWithoutAModelChangeNothing();
  void everyModeComesBackFromItsLog();
  void animatedFitRedrawsThePlotWhileItRuns();
  void polarityChoiceAppliesOnShow();
  void aNewFunctionStartsFreshAndTheWindowStays();
  void loadFitLibrariesFromTheMainMenu();

private:
  template <class T = QWidget>
  T* find(const char* name) {
    T* w = form_->findChild<T*>(name);
    if (!w) qFatal("no control %s", name);
    return w;
  }
  void type(const char* name, const char* text) {
    auto* e = find<QLineEdit>(name);
    e->setText(text);
    emit e->editingFinished();
  }
  void click(const char* name) { find<QAbstractButton>(name)->click(); }
  void setMode(int mode) {
    while (fit().Fitpar.grp < mode) click("FitModeUp");
    while (fit().Fitpar.grp > mode) click("FitModeDown");
  }
  FitState& fit() { return program_->workspace().fit; }
  // The per-point model of the parameters the window collected.
  double model(double t, double group) {
    PointModel m(fit().Fitpar, fit().Options);
    return m.Value({fit().ParamValue.data(), ParamVector::count}, t, group);
  }

  QTemporaryDir dir_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<PeltaProgram> program_;
  TAnalyseForm* form_ = nullptr;
};

void TestAnalyseWindow::initTestCase() {
  const std::string root = dir_.path().toStdString() + "/";
  ProgramOptions options = testing::DemoProgramOptions(root);
  program_ = std::make_unique<PeltaProgram>(dialogs_, options);
  program_->start();
  QTRY_VERIFY_WITH_TIMEOUT(program_->workspace().loader.RunLoaded, 10000);
  QCOMPARE(program_->workspace().runs.CurrentRun.info.nrun, 101);
  form_ = program_->windows().analyse;
  QVERIFY(form_);
  form_->show();
  QCOMPARE(form_->windowTitle(), QString("Analyse"));
}

void TestAnalyseWindow::startsWithTheDocumentedValues() {
  QCOMPARE(form_->size(), QSize(TAnalyseForm::kWidth, TAnalyseForm::kHeight));
  // Fixed-point edits keep their leading blanks; function parameters use %g.
  QCOMPARE(find<QLineEdit>("AInitEdit")->text(), QString("20.000"));
  QCOMPARE(find<QLineEdit>("AFinalEdit")->text(), QString(" 0.000"));
  QCOMPARE(find<QLineEdit>("TzOffsetEdit")->text(), QString(" 0.00000"));
  QCOMPARE(find<QLineEdit>("PulseSepEdit")->text(), QString("324.50"));
  QCOMPARE(find<QLineEdit>("TimeToEdit")->text(), QString("32"));
  QCOMPARE(find<QLabel>("MaxLabel")->text(), QString("Max: 3"));
  QCOMPARE(find<QLabel>("FitModeLabel")->text(), QString("FB Asym"));
  QVERIFY(find<QCheckBox>("Comp1")->isChecked());
  QVERIFY(!find<QCheckBox>("Comp2")->isChecked());
  QCOMPARE(find<QLabel>("RelName1")->text(), QString("Lorentzian"));
  // Fix boxes at start-up: amplitudes and a-relaxing free, function parameters and the
  // baseline fixed.
  QVERIFY(!find<QCheckBox>("AmpFix1")->isChecked());
  QVERIFY(!find<QCheckBox>("ARelaxFix")->isChecked());
  QVERIFY(find<QCheckBox>("AFinalFix")->isChecked());
  QVERIFY(find<QCheckBox>("RelFix1_1")->isChecked());
  QVERIFY(find<QCheckBox>("BslnLambdaFix")->isChecked());
  QVERIFY(find<QPushButton>("FIT")->isVisible());
  QVERIFY(find<QPushButton>("PLOT")->isVisible());
  QVERIFY(!find<QWidget>("Component4")->isVisible());
  // A component column more and back.
  click("CompUp");
  QVERIFY(find<QWidget>("Component4")->isVisible());
  QCOMPARE(find<QLabel>("MaxLabel")->text(), QString("Max: 4"));
  QCOMPARE(find<QComboBox>("DepAmpl")->count(), 5);  // C1..C4, Total
  click("CompDown");
  QCOMPARE(fit().Options.NCompMax, 3);
  // A function's help appears when its name is clicked.
  QTest::mouseClick(find<QLabel>("RelName1"), Qt::LeftButton);
  QCOMPARE(find<QLabel>("HelpText")->text(), QString("Lorentzian relaxation: exp(-lambda*t)"));
}

void TestAnalyseWindow::twoComponentModelByItsControls() {
  // Component 1: Rotation Freq x Gaussian; component 2: Rotation Freq x Lorentzian.
  click("OscUp1");
  click("RelUp1");
  click("Comp2");
  click("OscUp2");
  click("RelUp2");
  QCOMPARE(find<QLabel>("OscName1")->text(), QString("Rotation Freq"));
  QCOMPARE(find<QLabel>("RelName1")->text(), QString("Gaussian"));
  QCOMPARE(find<QLabel>("RelName2")->text(), QString("Lorentzian"));
  QVERIFY(find<QLineEdit>("OscP2_1")->isVisible());   // Phase
  QVERIFY(!find<QLineEdit>("OscP3_1")->isVisible());  // no third parameter
  QCOMPARE(find<QLabel>("OscLabel1_1")->text(), QString("Freq"));
  type("OscP1_1", "1.355");
  type("OscP2_1", "10");
  type("RelP1_1", "0.3");
  type("OscP1_2", "2.5");
  type("RelP1_2", "0.8");
  // a-relaxing is the sum of the amplitudes ("Total").
  find<QComboBox>("DepAmpl")->setCurrentIndex(3);
  emit find<QComboBox>("DepAmpl")->activated(3);
  type("Amp1", "12");
  type("Amp2", "6");
  QVERIFY(!find<QLineEdit>("ARelaxEdit")->isEnabled());
  QCOMPARE(find<QLineEdit>("ARelaxEdit")->text(), QString("18.000"));
  QCOMPARE(find<QLineEdit>("Amp1")->text(), QString("12.0000"));
  // A text that is not a number leaves the value as it was.
  type("RelP1_1", "abc");
  QCOMPARE(fit().Fitpar.RelP1[1], 0.3);
  QCOMPARE(find<QLineEdit>("RelP1_1")->text(), QString("0.3"));

  // The frequency of component 1 is fitted; both frequencies share link group 1.
  click("OscFix1_1");
  QTest::mouseClick(find<QLabel>("OscLabel1_1"), Qt::LeftButton);
  TLinkGroupForm* links = form_->linkGroupForm();
  QVERIFY(links->isVisible());
  QCOMPARE(links->windowTitle(), QString("Set Link Group for C1 Frequency"));
  links->findChild<QRadioButton*>("LinkGroup1")->click();
  QVERIFY(!links->isVisible());
  QTest::mouseClick(find<QLabel>("OscLabel1_2"), Qt::LeftButton);
  QCOMPARE(links->windowTitle(), QString("Set Link Group for C2 Frequency"));
  links->findChild<QRadioButton*>("LinkGroup1")->click();
  QCOMPARE(find<QLineEdit>("OscP1_2")->palette().color(QPalette::Base), QColor(Qt::red));
  QCOMPARE(find<QLineEdit>("OscP1_2")->text(), QString("1.355"));

  const Tfitpar& fp = fit().Fitpar;
  QCOMPARE(int(fp.ncomp), 2);
  QCOMPARE(int(fp.Osc[1]), 1);
  QCOMPARE(int(fp.Rel[1]), 2);
  QCOMPARE(int(fp.Osc[2]), 1);
  QCOMPARE(int(fp.Rel[2]), 1);
  QCOMPARE(fp.OscP1[1], 1.355);
  QCOMPARE(fp.OscP2[1], 10.0);
  QCOMPARE(fp.OscP1[2], 1.355);  // the follower takes its leader's value
  QCOMPARE(fp.RelP1[2], 0.8);
  QCOMPARE(fp.ARelax, 18.0);
  const ParamFlags& varied = fit().ParamVaried;
  const ParamFlags& fixed = fit().ParamFixed;
  QCOMPARE(fit().ParamName[pidx::OscP(1, 1)], std::string("C1 Frequency"));
  QCOMPARE(fit().ParamName[pidx::RelP(1, 1)], std::string("C1 Sigma"));
  QCOMPARE(fit().ParamName[pidx::RelP(2, 1)], std::string("C2 Lambda"));
  QCOMPARE(fit().Links.LinkLeader[1], pidx::OscP(1, 1));
  QVERIFY(varied[pidx::OscP(1, 1)]);
  QVERIFY(!varied[pidx::OscP(2, 1)] && !fixed[pidx::OscP(2, 1)]);
  QVERIFY(fixed[pidx::OscP(1, 2)]);                        // phase, fix box ticked
  QVERIFY(fixed[pidx::RelP(2, 1)]);                        // C2 Lambda
  QVERIFY(varied[pidx::Amp(1)] && varied[pidx::Amp(2)]);   // amplitudes, fix boxes clear
  QVERIFY(!varied[pidx::ARelax] && !fixed[pidx::ARelax]);  // the sum is not edited
  QVERIFY(!varied[pidx::Amp(3)] && !fixed[pidx::Amp(3)]);  // component 3 off
  QVERIFY(!varied[pidx::OscP(1, 3)] && !fixed[pidx::OscP(1, 3)]);
  QVERIFY(!varied[pidx::N0] && !fixed[pidx::N0]);  // no normalisation in FB Asym
  QCOMPARE(fit().ParamValue[pidx::OscP(2, 1)], 1.355);
}

void TestAnalyseWindow::aNumberLongerThanItsFieldShowsItsSign() {
  // A phase of -0.331857 in a 50-pixel field: the field shows its start ("-0.33..."), where it
  // used to show its end (".331857") and hide the sign.
  type("OscP2_1", "-0.331857");
  auto* phase = find<QLineEdit>("OscP2_1");
  QCOMPARE(phase->text(), QString("-0.331857"));
  QVERIFY(phase->fontMetrics().horizontalAdvance(phase->text()) > phase->width() - 4);
  QCOMPARE(phase->cursorPosition(), 0);
  type("OscP2_1", "10");
}

void TestAnalyseWindow::everyFitModeShowsItsPanels() {
  struct Case {
    int mode;
    const char* label;
    bool n0bg, alphaN0bg, groups;
    std::uint8_t dataGroup, plotMode;
  };
  const int gnum = program_->workspace().plot.settings.SelectedGroup;
  const std::string selected = "Sel Grp (" + std::to_string(gnum) + ")";
  const Case cases[] = {
      {1, selected.c_str(), true, false, false, dgSelectedGroup, pmAsym},
      {2, "F,B", false, true, false, dgFBGroup, pmFBOverlay},
      {3, "All Grps", false, false, true, dgAllGroups, pmAsym},
      {4, "Forward Grp", true, false, false, dgSelectedGroup, pmAsym},
      {5, "Backward Grp", true, false, false, dgSelectedGroup, pmAsym},
      {0, "FB Asym", false, false, false, dgFBGroup, pmFBAsym},
  };
  for (const Case& c : cases) {
    setMode(c.mode);
    const QByteArray where = QByteArray("mode ") + QByteArray::number(c.mode);
    QCOMPARE(int(fit().Fitpar.grp), c.mode);
    QVERIFY2(find<QLabel>("FitModeLabel")->text() == c.label, where);
    QVERIFY2(find<QWidget>("N0BGBox")->isVisible() == c.n0bg, where);
    QVERIFY2(find<QWidget>("AlphaN0BGBox")->isVisible() == c.alphaN0bg, where);
    QVERIFY2(find<QWidget>("GroupBox")->isVisible() == c.groups, where);
    QVERIFY2(program_->workspace().plot.settings.DataGroup == c.dataGroup, where);
    QVERIFY2(program_->workspace().plot.settings.Mode == c.plotMode, where);
    QVERIFY2(find<QCheckBox>("CountLossMod")->isEnabled() == (c.mode != 0), where);
  }
  const groupingblock& block = program_->workspace().grouping.block;
  // N0 and background of the single-group modes start at 1000 and 10, both free.
  QCOMPARE(find<QLineEdit>("N0Edit")->text(), QString("1000.00"));
  QCOMPARE(fit().Fitpar.BG, 10.0);
  // Forward and backward groups: the plot selects the grouping's group.
  setMode(4);
  QCOMPARE(int(program_->workspace().plot.settings.SelectedGroup), int(block.forward));
  setMode(5);
  QCOMPARE(int(fit().Fitpar.gnum), int(block.backward));
  QCOMPARE(find<QLabel>("FitModeLabel")->text(), QString("Backward Grp"));

  // All groups: the group selector and a fix box under "Global Fix".
  setMode(3);
  QCOMPARE(find<QLabel>("GroupLabel")->text(),
           QString::fromStdString(Format("Group %2d (%s)", 1, block.grpname[1].c_str())));
  type("GrpPhasEdit", "45");
  QCOMPARE(fit().Fitpar.GrpPhas[1], 45.0);
  click("GroupUp");
  QCOMPARE(find<QLineEdit>("GrpPhasEdit")->text(), QString("   0.00"));
  click("GlobalFix");
  click("GrpPhasFix");  // untick for every group
  for (int g = 1; g <= block.ngroups; ++g) QVERIFY(!fit().Fitpar.GrpPhasFix[g]);
  QVERIFY(fit().ParamVaried[pidx::GrpPhas(1)] && fit().ParamVaried[pidx::GrpPhas(2)]);
  click("GlobalFix");
  click("GrpPhasFix");  // the group shown only
  QVERIFY(fit().Fitpar.GrpPhasFix[2] && !fit().Fitpar.GrpPhasFix[1]);

  // More groups than the vector holds are refused in the all-groups mode.
  setMode(2);
  GroupingState& gs = program_->workspace().grouping;
  const auto ngroups = gs.block.ngroups;
  gs.block.ngroups = 40;
  dialogs_.messages.clear();
  click("FitModeUp");
  QCOMPARE(int(fit().Fitpar.grp), 2);
  QCOMPARE(dialogs_.messages.size(), std::size_t(1));
  QVERIFY(dialogs_.last().find("38") != std::string::npos);
  gs.block.ngroups = ngroups;
  setMode(0);
}

void TestAnalyseWindow::countLossPanelGrowsTheWindow() {
  setMode(1);
  QVERIFY(!find<QWidget>("CountLossPanel")->isVisible());
  click("CountLossMod");
  QVERIFY(find<QWidget>("CountLossPanel")->isVisible());
  QCOMPARE(form_->height(), TAnalyseForm::kCountLossHeight);
  QCOMPARE(find<QLineEdit>("DT0Edit")->text(), QString("10.00"));
  QVERIFY(!find<QLineEdit>("C2Edit")->isVisible());
  QCOMPARE(program_->workspace().grouping.block.dtmode, DeadTimeMode::ModelSimple);
  click("PolynomialButton");
  QVERIFY(find<QLineEdit>("C2Edit")->isVisible());
  QCOMPARE(program_->workspace().grouping.block.dtmode, DeadTimeMode::ModelPolynomial);
  type("C3Edit", "x");
  QCOMPARE(fit().Fitpar.C3, 1.0);
  QVERIFY(fit().ParamVaried[pidx::C3]);  // count-loss fix boxes start clear
  // The asymmetry mode has no count loss: the box is cleared and the window shrinks.
  setMode(0);
  QVERIFY(!find<QCheckBox>("CountLossMod")->isChecked());
  QCOMPARE(form_->height(), TAnalyseForm::kHeight);
  QVERIFY(!fit().ParamVaried[pidx::C3]);
  program_->workspace().grouping.block.dtmode = DeadTimeMode::Off;
  program_->workspace().grouping.regroupNeeded = true;
}

void TestAnalyseWindow::plotDrawsThePerPointModel() {
  TPlotPane* pane = program_->windows().plot;
  QVERIFY(pane);
  pane->resize(760, 520);
  auto checkCurves = [&](const char* where) {
    const PreparedPlot& prepared = pane->prepared();
    QVERIFY2(prepared.unavailable.empty(), where);
    int checked = 0;
    for (const PlotPanel& panel : prepared.panels) {
      for (const PlotCurve& curve : panel.curves) {
        QVERIFY2(curve.fit.size() == curve.x.size() && curve.x.size() > 10, where);
        // The overlay view draws the forward and then the backward series in one panel.
        const auto& series = program_->workspace().grouping.PlotSeries[curve.overlay];
        const double group = fit().Fitpar.grp == fgFBAsym ? 0
                             : prepared.panels.size() > 1 ? curve.group
                                                          : series.group.at(0);
        for (std::size_t i : {std::size_t(0), curve.x.size() / 3, curve.x.size() - 1}) {
          const double t = (curve.x[i] - panel.xOffset) / panel.xFactor;
          const double expected = model(t, group);
          QVERIFY2(std::fabs(curve.fit[i] - expected) <= 1e-4 * std::max(1.0, std::fabs(expected)),
                   qPrintable(QString("%1: x=%2 fit %3, model %4")
                                  .arg(where)
                                  .arg(t)
                                  .arg(curve.fit[i])
                                  .arg(expected)));
          ++checked;
        }
      }
    }
    QVERIFY2(checked >= 3, where);
  };

  // F-B asymmetry with the two-component model.
  setMode(0);
  click("PLOT");
  QVERIFY(pane->isVisible());
  QVERIFY(program_->workspace().plotSession.fit.curve);
  checkCurves("F-B asym");
  QVERIFY(std::fabs(pane->prepared().panels[0].curves[0].fit[0]) > 1.0);

  // All groups: one panel per group, each with its own N0.
  setMode(3);
  type("GrpN0Edit", "1500");
  click("PLOT");
  QCOMPARE(pane->prepared().panels.size(),
           std::size_t(program_->workspace().grouping.block.ngroups));
  checkCurves("All groups");

  // Forward and backward counts in the overlay view.
  setMode(2);
  click("PLOT");
  checkCurves("FB overlay");

  // Back to the asymmetry, with a model set by eye on the demo run's precession about zero
  // (the demo folder's grouping balances forward and backward).
  setMode(0);
  QCOMPARE(form_->width(), TAnalyseForm::kWidth);
  type("AFinalEdit", "0");
  type("OscP1_1", "1.37");
  type("OscP2_1", "0");
  type("OscP2_2", "0");
  type("RelP1_1", "0.5");
  type("Amp1", "14");
  type("Amp2", "8");
  click("PLOT");
  QCOMPARE(fit().Fitpar.AInit, 22.0);
  checkCurves("F-B asym again");
  const QByteArray out = qgetenv("PELTA_ANALYSE_PNG");
  if (!out.isEmpty()) {
    const QImage left = form_->grab().toImage();
    const QImage right = pane->grab().toImage();
    QImage both(left.width() + right.width() + 8, std::max(left.height(), right.height()),
                QImage::Format_RGB32);
    both.fill(Qt::white);
    QPainter painter(&both);
    painter.drawImage(0, 0, left);
    painter.drawImage(left.width() + 8, 0, right);
    painter.end();
    QVERIFY(both.save(QString::fromLocal8Bit(out)));
  }
}

// FIT on the model set by eye: the fit runs on its worker behind "Fit Status", finds the
// demo run's precession (100 G, 1.355 MHz), writes its log, and "Add to Fit table" appends
// the header and the run's line.
void TestAnalyseWindow::fitFindsThePrecessionAndAddsItToTheTable() {
  Workspace& ws = program_->workspace();
  setMode(0);
  click("FIT");
  QVERIFY2(ws.fitRun.lastSucceeded, ws.fitRun.lastFailure.c_str());
  QVERIFY(std::fabs(fit().ParamValue[pidx::OscP(1, 1)] - 1.355) < 0.02);
  QVERIFY(find<QLabel>("ChiText")->text().startsWith("= "));
  QVERIFY(find<QLabel>("QualityText")->text().startsWith("Quality of fit"));
  QVERIFY(!ws.fitRun.logFileName.empty());
  QVERIFY(QFile::exists(QString::fromStdString(ws.fitRun.logFileName)));

  // The plot prints the log of this fit with the details.
  QVERIFY(!ws.fitRun.log.empty());
  ws.plot.settings.Mode = pmFBAsym;
  const std::vector<std::string> details = program_->windows().plot->detailLines();
  QVERIFY(std::find(details.begin(), details.end(), ws.fitRun.log.back()) != details.end());

  TFitTableForm* table = program_->windows().fitTable;
  QVERIFY(table);
  table->table().FitTableFileName = dir_.path().toStdString() + "/scan.dat";
  click("AddToFitTable");
  const std::vector<std::string>& lines = table->table().lines;
  QVERIFY(lines.size() >= 6);
  QVERIFY(lines.back().find("101") != std::string::npos);
  QVERIFY(QFile::exists(dir_.path() + "/scan.dat"));
}

// The log of a fit, loaded in the Fit Log window after the model was changed, sets the model
// up again: mode, components, fitted and fixed values with their fix boxes, the fit curve
// and χ as they were after the fit.
void TestAnalyseWindow::fitLogLoadRestoresTheModelAndItsChi() {
  Workspace& ws = program_->workspace();
  setMode(0);
  click("FIT");
  QVERIFY2(ws.fitRun.lastSucceeded, ws.fitRun.lastFailure.c_str());
  const std::string logFile = ws.fitRun.logFileName;
  const FitState fitted = fit();
  const std::vector<double> errors = ws.fitRun.errors;
  const double chiPerDof = ws.fitRun.chiPerDof;

  setMode(2);
  click("Comp2");
  type("OscP1_1", "3");
  type("TimeToEdit", "5");
  QVERIFY(!fit().Fitpar.Sel[2]);

  TFitForm* log = program_->windows().fitLog;
  QVERIFY(log);
  dialogs_.fileAnswers.push_back(logFile);
  QVERIFY(log->loadLog());
  QCOMPARE(log->windowTitle(), QString::fromStdString("Fit Log: " + logFile));
  QCOMPARE(fit().Fitpar.grp, fgFBAsym);
  QCOMPARE(ws.plot.settings.Mode, std::uint8_t(pmFBAsym));
  QVERIFY(fit().Fitpar.Sel[1] && fit().Fitpar.Sel[2]);
  QCOMPARE(fit().Fitpar.TimeTo, fitted.Fitpar.TimeTo);
  for (int i = 1; i <= kParamCount; ++i) {
    QVERIFY2(fit().ParamVaried[i] == fitted.ParamVaried[i], fitted.ParamName[i].c_str());
    QVERIFY2(fit().ParamFixed[i] == fitted.ParamFixed[i], fitted.ParamName[i].c_str());
    if (!fitted.ParamVaried[i] && !fitted.ParamFixed[i]) continue;
    // The log writes each value to the digits of its error.
    const double tolerance =
        std::max(i < int(errors.size()) ? errors[i] : 0.0, 1e-4 * std::fabs(fitted.ParamValue[i]));
    QVERIFY2(std::fabs(fit().ParamValue[i] - fitted.ParamValue[i]) <= tolerance,
             fitted.ParamName[i].c_str());
  }
  QVERIFY(!find<QCheckBox>("OscFix1_1")->isChecked());  // the frequency was fitted
  QVERIFY(find<QCheckBox>("AFinalFix")->isChecked());   // a-baseline was held
  QCOMPARE(find<QLineEdit>("TimeToEdit")->text(), QString::number(fitted.Fitpar.TimeTo));
  QVERIFY(program_->workspace().plotSession.fit.curve);
  QVERIFY(std::fabs(ws.fitRun.chiPerDof - chiPerDof) < 0.01 * chiPerDof);
  QVERIFY(find<QLabel>("QualityText")->text().startsWith("Quality of fit"));

  // What a later FIT starts from is what the log had: the same fit again.
  click("FIT");
  QVERIFY(std::fabs(fit().ParamValue[pidx::OscP(1, 1)] - fitted.ParamValue[pidx::OscP(1, 1)]) <
          1e-3);
}

// Logs that do not describe a model this run can take are refused with the reason, from the
// Analyse window's Load and from the Fit Log window, and change nothing.
void TestAnalyseWindow::logsWithoutAModelChangeNothing() {
  const std::string head = "Fitting FB Asym with 9 data points from  0.000 to 10.000 microseconds";
  const struct {
    const char* name;
    std::vector<std::string> lines;
  } cases[] = {
      {"notes", {"Some notes", "", "Chi squared is 3"}},
      {"function", {head, "", "Component 1: Osc=Wobble Rel=Lorentzian", ""}},
      {"number", {"Fitting FB Asym with 9 data points from abc to 10.000 microseconds"}},
      {"group", {"Fitting Sel Grp (39) with 9 data points from  0.000 to 10.000 microseconds"}},
      {"parameter", {head, "", "Fixed parameters:", "", "Nonsense        1.5", ""}},
  };
  TFitForm* log = program_->windows().fitLog;
  const QString logText = log->FitLogText->toPlainText();
  for (const auto& c : cases) {
    const std::string path = dir_.path().toStdString() + "/" + c.name + ".fit";
    WriteTextLines(path, c.lines);
    const FitState before = fit();
    for (const bool fromLogWindow : {false, true}) {
      dialogs_.messages.clear();
      dialogs_.fileAnswers.push_back(path);
      QVERIFY2(!(fromLogWindow ? log->loadLog() : form_->loadFitLog()), c.name);
      QVERIFY2(dialogs_.last().rfind("No fit model loaded from " + path + ": ", 0) == 0,
               dialogs_.last().c_str());
      QVERIFY2(fit().ParamValue == before.ParamValue && fit().ParamVaried == before.ParamVaried,
               c.name);
      QCOMPARE(fit().Fitpar.grp, before.Fitpar.grp);
      QCOMPARE(fit().Fitpar.TimeTo, before.Fitpar.TimeTo);
    }
    QCOMPARE(log->FitLogText->toPlainText(), logText);
  }
}

// The log written for a model in each count mode, loaded after the window was set to another
// mode, gives back the mode, its values and what was fixed and varied (the N0 and background
// boxes of each mode, the per-group boxes of all groups).
void TestAnalyseWindow::everyModeComesBackFromItsLog() {
  for (const int mode : {1, 2, 3}) {
    setMode(mode);
    if (mode == 1) click("N0Fix");   // fit N0
    if (mode == 2) click("BGFFix");  // fit BG(F), hold N0
    if (mode == 2) click("FBN0Fix");
    if (mode == 3) click("GrpPhasFix");
    form_->collect();
    const FitState before = fit();
    FitLogContext context;
    context.dependentAmplitudeShown = before.Fitpar.ncomp > 1;
    const std::vector<std::string> lines = FitLogHeader(before, context);
    setMode(0);
    type("OscP1_1", "2.5");
    fit().Fix = FixBoxes{};  // the boxes as they start: the log must set them
    fit().Fitpar.GrpPhasFix.fill(true);
    QVERIFY(form_->restoreFitLog(lines, "mode.fit"));
    QCOMPARE(int(fit().Fitpar.grp), mode);
    int listed = 0;
    for (int i = 1; i <= kParamCount; ++i) {
      const QByteArray what = QByteArray::number(mode) + " " + before.ParamName[i].c_str();
      QVERIFY2(fit().ParamVaried[i] == before.ParamVaried[i], what);
      QVERIFY2(fit().ParamFixed[i] == before.ParamFixed[i], what);
      if (!before.ParamVaried[i] && !before.ParamFixed[i]) continue;
      ++listed;
      QVERIFY2(std::fabs(fit().ParamValue[i] - before.ParamValue[i]) <=
                   1e-5 * std::max(1.0, std::fabs(before.ParamValue[i])),
               what);
    }
    QVERIFY(listed > 8);
  }
  setMode(0);
}

// With "Animated Fitting" the plot draws the curve of the latest iteration while the fit
// runs (here a fit that never converges, aborted after 0.6 s): the curve leaves the starting
// model, and the last one drawn is the model of the parameters the fit stopped at.
void TestAnalyseWindow::animatedFitRedrawsThePlotWhileItRuns() {
  Workspace& ws = program_->workspace();
  TPlotPane* pane = program_->windows().plot;
  pane->show();
  setMode(0);
  type("OscP1_1", "1.30");
  auto curveValue = [pane] { return pane->prepared().panels.at(0).curves.at(0).fit.at(20); };
  click("PLOT");
  const double start = curveValue();
  const FitSettings saved = ws.fitRun.settings;
  ws.fitRun.settings.convergenceRatio = 1e-30;
  ws.fitRun.settings.maxIterations = 100000;
  ws.fitRun.settings.animatedFitting = true;
  int drawnDuringFit = 0;
  std::vector<double> curveValues;
  const auto drawn = connect(pane, &TPlotPane::plotted, this, [&] {
    if (!form_->findChild<TFitStatus*>()) return;
    ++drawnDuringFit;
    curveValues.push_back(curveValue());
  });
  QTimer::singleShot(600, form_, [this] {
    if (auto* status = form_->findChild<TFitStatus*>()) status->AbortFit->click();
  });
  click("FIT");
  disconnect(drawn);
  ws.fitRun.settings = saved;
  QVERIFY(ws.fitRun.log.size() > 2);
  QCOMPARE(QString::fromStdString(ws.fitRun.log[ws.fitRun.log.size() - 3]), QString("FIT ABORTED"));
  QVERIFY2(drawnDuringFit >= 2, qPrintable(QString::number(drawnDuringFit)));
  QVERIFY(curveValues.front() != start);
  click("PLOT");  // the parameters the fit stopped at
  QVERIFY(std::fabs(curveValues.back() - curveValue()) <=
          1e-9 * std::max(1.0, std::fabs(curveValue())));
}

// Showing the window applies its polarity choice to the fit: a negative polarity left in
// the parameter set goes back to the window's positive choice (the negative-muon model is
// not offered).
void TestAnalyseWindow::polarityChoiceAppliesOnShow() {
  QVERIFY(find<QRadioButton>("PolarityPos")->isChecked());
  QVERIFY(!find<QRadioButton>("PolarityNeg")->isEnabled());
  // a-relaxing edited and fitted: not dependent, not the sum of the amplitudes.
  click("DepInitial");
  auto* dependent = find<QComboBox>("DepAmpl");
  dependent->setCurrentIndex(0);
  emit dependent->activated(0);
  if (find<QCheckBox>("ARelaxFix")->isChecked()) click("ARelaxFix");
  QVERIFY(find<QLineEdit>("ARelaxEdit")->isEnabled());
  form_->hide();
  fit().NegativeMuonPolarity = true;  // negative muons hold the asymmetries
  form_->show();
  QVERIFY(!fit().NegativeMuonPolarity);
  QVERIFY(fit().ParamVaried[pidx::ARelax]);
}

// Stepping a component's function: the new function starts from its own values (a
// Kubo-Toyabe width does not inherit the frequency, a stretched exponential starts with
// beta 1), the help line names it, and the window keeps its place through function and mode
// changes (and its height through function changes).
void TestAnalyseWindow::aNewFunctionStartsFreshAndTheWindowStays() {
  setMode(0);
  form_->move(40, 60);
  const QPoint at = form_->pos();
  const QSize size = form_->size();
  while (fit().Fitpar.Osc[1] > 1) click("OscDown1");
  while (fit().Fitpar.Osc[1] < 1) click("OscUp1");
  type("OscP1_1", "1.37");
  click("OscUp1");  // Rotation Field
  click("OscUp1");  // Kubo-Toyabe
  QCOMPARE(find<QLabel>("OscName1")->text(), QString("Kubo-Toyabe"));
  QCOMPARE(fit().Fitpar.OscP1[1], 0.0);
  QCOMPARE(find<QLineEdit>("OscP1_1")->text(), QString("0"));
  QVERIFY(find<QLabel>("HelpText")->text().startsWith("Kubo-Toyabe function"));
  while (fit().Fitpar.Rel[1] < 4) click("RelUp1");
  QCOMPARE(find<QLabel>("RelName1")->text(), QString("Stretched Exp"));
  QCOMPARE(fit().Fitpar.RelP2[1], 1.0);
  QCOMPARE(find<QLineEdit>("RelP2_1")->text(), QString("1"));
  QCOMPARE(find<QLabel>("HelpText")->text(),
           QString("Stretched exponential relaxation: exp(-(lambda*t)^beta)"));
  QCOMPARE(form_->height(), size.height());
  for (int mode : {1, 2, 3, 4, 5, 0}) {
    setMode(mode);
    QCOMPARE(form_->pos(), at);
  }
  while (fit().Fitpar.Rel[1] > 1) click("RelDown1");
  while (fit().Fitpar.Osc[1] > 1) click("OscDown1");
}

// "Load fit libraries" in the main menu: the chosen file's folder becomes the library folder
// and the user function library is loaded again from it, with the library's messages; its
// functions are then offered by the component selectors.
void TestAnalyseWindow::loadFitLibrariesFromTheMainMenu() {
  Workspace& ws = program_->workspace();
  QAction* item = program_->windows().main->LoadFitLibraries;
  QVERIFY(item->isVisible());
  QVERIFY(QDir().mkpath(dir_.path() + "/nolibrary"));
  const std::string empty = dir_.path().toStdString() + "/nolibrary/";
  dialogs_.fileAnswers.push_back(empty + "modelfit.so");
  item->trigger();
  QCOMPARE(ws.settings.Libdir, empty);
  QCOMPARE(dialogs_.last(), "No user fit function library musrfunctions.so found in " + empty);
  QVERIFY(!fit().Library);

  dialogs_.fileAnswers.push_back(std::string(PELTA_MUSRFUNCTIONS_DIR) + "musrfunctions.so");
  item->trigger();
  QCOMPARE(ws.settings.Libdir, std::string(PELTA_MUSRFUNCTIONS_DIR));
  QCOMPARE(dialogs_.last(), "User fit function library musrfunctions.so has been loaded from " +
                                std::string(PELTA_MUSRFUNCTIONS_DIR));
  QVERIFY(fit().Library && fit().Library->OscillationCount() > 0);
  setMode(0);
  while (fit().Fitpar.Osc[1] < 5) click("OscUp1");
  QVERIFY(find<QToolButton>("OscUp1")->isEnabled());  // on to the library's functions
}

PELTA_WINDOW_TEST(TestAnalyseWindow)
#include "test_analyse_window.moc"
