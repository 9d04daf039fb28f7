// The plot window as a user first sees it: the program starts on the bundled demo runs,
// loads the first one and shows its plot. The rendered window must hold a real plot; with
// PELTA_PLOT_PNG set the picture is also written there (docs/plot-window.png).
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <qcustomplot.h>

#include "core/dialogs.h"
#include "ui/pelta_program.h"
#include "ui/plot_pane.h"

using namespace pelta;

class TestPlotDemo : public QObject {
  Q_OBJECT

private slots:
  void demoRunIsPlotted() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString() + "/";
    ProgramOptions options;
    options.environment.settingsDir = root + "config/";
    options.environment.programDir = root + "program/";
    options.environment.documentsDir = root + "Documents/Pelta/";
    options.environment.tempDir = root + "cache/temp/";
    options.demoSource = PELTA_DEMO_DIR;
    ScriptedDialogs dialogs;
    PeltaProgram program(dialogs, options);
    program.start();
    auto* pane = program.windows().plot.data();
    QVERIFY(pane);
    QTRY_VERIFY_WITH_TIMEOUT(program.workspace().loader.RunLoaded, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(pane->isVisible(), 5000);
    pane->resize(900, 600);
    pane->redraw();
    QVERIFY2(pane->prepared().unavailable.empty(), pane->prepared().unavailable.c_str());
    QVERIFY(!pane->prepared().panels.empty());
    const GroupingState& gs = program.workspace().grouping;
    QVERIFY2(pane->prepared().panels[0].curves[0].x.size() > 10,
             qPrintable(QString("%1 points, %2 groups, %3 histograms")
                            .arg(gs.GroupedData.npts)
                            .arg(gs.block.ngroups)
                            .arg(program.workspace().runs.CurrentRun.info.numhis)));
    QVERIFY(pane->statusText().startsWith("[1] X: "));

    // A grouping change marks the data; the next draw regroups before it prepares.
    const long before = static_cast<long>(pane->prepared().panels[0].curves[0].x.size());
    GroupingState& editable = program.workspace().grouping;
    const auto bunch = editable.block.bunch;
    editable.block.bintype = btFixed;
    editable.block.bunch = static_cast<std::uint16_t>(bunch * 2);
    editable.regroupNeeded = true;
    pane->redraw();
    QVERIFY(!editable.regroupNeeded);
    const long after = static_cast<long>(pane->prepared().panels[0].curves[0].x.size());
    QVERIFY2(std::abs(2 * after - before) <= 2, qPrintable(QString("%1 -> %2").arg(before).arg(after)));
    editable.block.bunch = bunch;
    editable.regroupNeeded = true;
    pane->redraw();

    const QImage image = pane->grab().toImage();
    QCOMPARE(image.size(), QSize(900, 600));
    // A real plot: many colours (curve, error bars, text), and the data curve's colour
    // spread over much of the width.
    QSet<QRgb> colours;
    int columnsWithCurve = 0;
    for (int x = 0; x < image.width(); ++x) {
      bool curve = false;
      for (int y = 0; y < image.height(); ++y) {
        const QRgb c = image.pixel(x, y);
        colours.insert(c);
        curve = curve || (qBlue(c) > 150 && qRed(c) < 80 && qGreen(c) < 120);
      }
      columnsWithCurve += curve;
    }
    QVERIFY2(colours.size() > 20, qPrintable(QString::number(colours.size())));
    QVERIFY2(columnsWithCurve > image.width() / 2, qPrintable(QString::number(columnsWithCurve)));
    const QByteArray out = qgetenv("PELTA_PLOT_PNG");
    if (!out.isEmpty()) QVERIFY(image.save(QString::fromLocal8Bit(out)));
    // The same run in panels, one per group; PELTA_PANELS_PNG keeps the picture.
    program.workspace().plot.settings.DataGroup = dgAllGroups;
    pane->redraw();
    QCOMPARE(pane->prepared().panels.size(), std::size_t(program.workspace().grouping.block.ngroups));
    const QByteArray panels = qgetenv("PELTA_PANELS_PNG");
    if (!panels.isEmpty()) QVERIFY(pane->grab().save(QString::fromLocal8Bit(panels)));
  }
};

QTEST_MAIN(TestPlotDemo)
#include "test_plot_demo.moc"
