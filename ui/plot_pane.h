#pragma once
// The plot window ("Pelta Plot"): draws the prepared plot with QCustomPlot, one panel per
// group in "All groups", with error bars, overlays and the fit curve; carries the cursor
// with its status-line readouts, the x range and printing.
#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "plot/plot_data.h"
#include "ui/session.h"

class QCustomPlot;
class QCPAxisRect;
class QCPTextElement;
class QCPItemTracer;
class QCPLegend;
class QPrinter;

namespace pelta {

class TPlotPane : public QMainWindow {
  Q_OBJECT
public:
  explicit TPlotPane(Session& session, QWidget* parent = nullptr);
  ~TPlotPane() override;

  // Rebuilds the displayed series (regrouping first when the data are marked) and draws.
  void redraw();
  // "Hard copy": a printer is asked for once, then the plot is printed on it each time.
  void hardCopy();

  QCustomPlot* plot() const { return plot_; }
  const PreparedPlot& prepared() const { return prepared_; }

  // Cursor: panel and point (from 0) on the panel's current series.
  int cursorPanel() const { return cursorPanel_; }
  long cursorPoint() const { return cursorPoint_; }
  void moveCursor(long step);
  void placeCursor(int panel, double x);  // nearest point to x (display units)
  QString statusText() const;
  // The series the cursor moves on; null when nothing is drawn.
  const PlotCurve* cursorCurve() const;

  // The x range of the export; display units.
  void setXRange(double from, double to);
  void clearXRange();

  // The axis ranges on screen of the cursor's panel (display units); false before a plot.
  bool visibleRange(double& xFrom, double& xTo, double& yFrom, double& yTo) const;
  // True while the user's zoom or pan replaces the scaling of the settings.
  bool viewZoomed() const { return userView_; }
  // Back to the scaling of the settings (autoscale unless limits are set).
  void autoscaleView();

  // Prints on a printer that is already set up (a PDF file when its output file is set).
  void printTo(QPrinter& printer, bool withDetails);
  // The text printed under the plot "with Details": the run information and, in the
  // forward/backward asymmetry, the log of the last fit.
  std::vector<std::string> detailLines() const;

  // "&Add to fit table": run, field, temperature and the point under the cursor; false when
  // no point is drawn. "&Batch add to fit table": asks for a run range, then loads and draws
  // each run and adds its point under the cursor.
  bool addCursorPointToFitTable();
  void batchAddToFitTable();

  // Menu items.
  QAction *PrintPlotOnly, *PrintWithDetails, *SaveData, *SaveDataWithFit, *SaveFitOnly,
      *BatchSaveData, *SetXRange, *XRangeFromPlot, *GLEPlot, *CursorVisible, *AddToFitTable,
      *BatchAddToFitTable, *RadicalMatches, *RadicalFrequencies, *XRangeWithMouse, *AutoscaleView,
      *TimePlot;
  QLabel* StatusLine;

signals:
  void plotted();

public slots:
  void printPlotOnly();
  void printWithDetails();
  void setOrClearXRange();  // asks for the range, or clears one that is set
  void takeXRangeFromPlot();

protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void buildLayout();
  void buildMenus();
  void connectControls();
  void connectToSession();
  void draw();
  void showMaxent(PlotInputs& in) const;
  void drawPanel(const PlotPanel& panel, QCPAxisRect* rect, bool bottomRow, bool leftColumn);
  void applyAxes(QCPAxisRect* rect, const PlotPanel& panel);
  void clearScene();
  void userMovedView();
  void placeTracer();
  void updateStatus();
  void keepScreenRange();  // the axis ranges on screen -> the workspace
  void mouseAt(const QPoint& pos, bool press, bool release);

  Session& session_;
  RunStore& runs_;
  GroupingState& grouping_;
  PlotState& state_;
  Dialogs& dialogs_;
  std::unique_ptr<QPrinter> hardCopyPrinter_;
  bool drawing_ = false;
  QCustomPlot* plot_;
  PreparedPlot prepared_;
  std::vector<QCPAxisRect*> rects_;
  QCPTextElement* title_ = nullptr;
  int layoutCols_ = 0;
  bool layoutValid_ = false;
  QCPItemTracer* tracer_ = nullptr;
  int cursorPanel_ = 0;
  long cursorPoint_ = 0;
  bool selectingRange_ = false;
  double rangeStart_ = 0;
  std::vector<QCPLegend*> legends_;  // one per panel, in its corner
  // Zoom and pan: the view stays as the user left it through redraws of the same layout and
  // scaling settings, until autoscaled again.
  bool userView_ = false;
  std::string viewSettings_;  // the scaling settings the user's view was made under
  QPoint pressPos_;
  bool dragged_ = false;
};

}  // namespace pelta
