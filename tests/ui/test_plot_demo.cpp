// The plot window as a user first sees it: the program starts on the bundled demo runs,
// loads the first one and shows its plot. The rendered window must hold a real plot; with
// PELTA_PLOT_PNG set the picture is also written there (docs/plot-window.png). The demo
// folder's grouping makes that first view a clean precession about zero, and the windows
// keep their places from one start of the program to the next.
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <qcustomplot.h>

#include <cmath>

#include "tests/support/demo_program.h"
#include "tests/support/window_test.h"
#include "core/dialogs.h"
#include "ui/grouping_window.h"
#include "ui/main_form.h"
#include "ui/pelta_program.h"
#include "ui/plot_pane.h"

using namespace pelta;


class TestPlotDemo : public QObject {
  Q_OBJECT

private slots:
  // The demo runs come with their grouping: forward and backward counters balanced by
  // alpha and bunched, without a question at the first load.
  void firstViewIsAPrecessionAboutZero() {
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    PeltaProgram program(dialogs, testing::DemoProgramOptions(dir.path().toStdString() + "/"));
    program.start();
    QTRY_VERIFY_WITH_TIMEOUT(program.workspace().loader.RunLoaded, 10000);
    auto* pane = program.windows().plot.data();
    QTRY_VERIFY_WITH_TIMEOUT(pane->isVisible(), 5000);
    for (const auto& m : dialogs.messages)
      QVERIFY2(m.kind != ScriptedDialogs::Message::Question, m.text.c_str());
    const groupingblock& b = program.workspace().grouping.block;
    QCOMPARE(int{b.ngroups}, 2);
    QVERIFY(std::fabs(b.Alpha - 0.7826) < 1e-3);
    const PlotCurve& c = pane->prepared().panels.at(0).curves.at(0);
    QVERIFY2(c.x.size() > 200 && c.x.size() < 600, qPrintable(QString::number(c.x.size())));
    double mean = 0, peak = 0;
    for (double y : c.y) {
      mean += y / static_cast<double>(c.y.size());
      peak = std::max(peak, std::fabs(y));
    }
    QVERIFY2(std::fabs(mean) < 2, qPrintable(QString::number(mean)));
    QVERIFY2(peak > 15, qPrintable(QString::number(peak)));  // the precession is there
  }

  // Windows keep their places between starts; at the first start the plot stands beside the
  // main window, and the Grouping window keeps its width when a run is loaded.
  void windowsKeepTheirPlaces() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString() + "/";
    QRect plotPlace;
    {
      ScriptedDialogs dialogs;
      PeltaProgram program(dialogs, testing::DemoProgramOptions(root));
      TGrouping* grouping = program.windows().grouping;
      grouping->show();
      const int groupingWidth = grouping->width();
      program.start();
      QTRY_VERIFY_WITH_TIMEOUT(program.workspace().loader.RunLoaded, 10000);
      QCOMPARE(grouping->width(), groupingWidth);
      auto* main = program.windows().main.data();
      auto* pane = program.windows().plot.data();
      QTRY_VERIFY_WITH_TIMEOUT(pane->isVisible(), 5000);
      const QRect screen = main->screen()->availableGeometry();
      if (screen.width() >= main->frameGeometry().width() + pane->frameGeometry().width() + 16)
        QVERIFY(!main->frameGeometry().intersects(pane->frameGeometry()));
      pane->setGeometry(QRect(screen.topLeft() + QPoint(40, 60), QSize(640, 420)));
      plotPlace = pane->geometry();
      main->close();
    }
    ScriptedDialogs dialogs;
    PeltaProgram again(dialogs, testing::DemoProgramOptions(root));
    QCOMPARE(again.windows().plot->geometry(), plotPlace);
  }

  void demoRunIsPlotted() {
    QTemporaryDir dir;
    const ProgramOptions options = testing::DemoProgramOptions(dir.path().toStdString() + "/");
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
    editable.block.bintype = BinType::Fixed;
    editable.block.bunch = static_cast<std::uint16_t>(bunch * 2);
    editable.regroupNeeded = true;
    pane->redraw();
    QVERIFY(!editable.regroupNeeded);
    const long after = static_cast<long>(pane->prepared().panels[0].curves[0].x.size());
    QVERIFY2(std::abs(2 * after - before) <= 2,
             qPrintable(QString("%1 -> %2").arg(before).arg(after)));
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
    // PELTA_WALKTHROUGH_PNG: the main window, the Grouping window and the plot side by side.
    const QByteArray walkthrough = qgetenv("PELTA_WALKTHROUGH_PNG");
    if (!walkthrough.isEmpty()) {
      TGrouping* grouping = program.windows().grouping;
      grouping->show();
      QCoreApplication::processEvents();
      const QImage parts[] = {program.windows().main->grab().toImage(), grouping->grab().toImage(),
                              image};
      int width = 0, height = 0;
      for (const QImage& p : parts) {
        width += p.width() + 8;
        height = std::max(height, p.height());
      }
      QImage all(width, height, QImage::Format_RGB32);
      all.fill(Qt::white);
      QPainter painter(&all);
      int x = 0;
      for (const QImage& p : parts) {
        painter.drawImage(x, 0, p);
        x += p.width() + 8;
      }
      painter.end();
      QVERIFY(all.save(QString::fromLocal8Bit(walkthrough)));
    }
    // The same run in panels, one per group; PELTA_PANELS_PNG keeps the picture.
    program.workspace().plot.settings.DataGroup = dgAllGroups;
    pane->redraw();
    QCOMPARE(pane->prepared().panels.size(),
             std::size_t(program.workspace().grouping.block.ngroups));
    const QByteArray panels = qgetenv("PELTA_PANELS_PNG");
    if (!panels.isEmpty()) QVERIFY(pane->grab().save(QString::fromLocal8Bit(panels)));
  }
};

PELTA_WINDOW_TEST(TestPlotDemo)
#include "test_plot_demo.moc"
