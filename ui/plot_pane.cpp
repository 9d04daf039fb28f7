#include "ui/plot_pane.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <span>
#include <qcustomplot.h>

#include "core/errors.h"
#include "core/format.h"
#include "grouping/grouping_load_hooks.h"
#include "grouping/grouping_pass.h"
#include "plot/cursor.h"
#include "plot/plot_view.h"
#include "workspace/batch_runs.h"
#include "workspace/fit_table_session.h"
#include "workspace/maxent_session.h"
#include "workspace/run_view.h"

namespace pelta {

namespace {

// Error bars that stay cheap on long series: where several points share a pixel column
// the column gets one line from the lowest to the highest bar end, which is what drawing
// every bar would show.
class ErrorBars : public QCPAbstractPlottable {
public:
  // The curve belongs to the prepared plot, which outlives the scene built from it.
  ErrorBars(QCPAxis* key, QCPAxis* value, const PlotCurve& curve, std::size_t begin,
            std::size_t end)
      : QCPAbstractPlottable(key, value),
        x_(curve.x.data() + begin, end - begin),
        y_(curve.y.data() + begin, end - begin),
        e_(curve.err.data() + begin, end - begin) {}

  double selectTest(const QPointF&, bool, QVariant*) const override { return -1; }

  QCPRange getKeyRange(bool& found, QCP::SignDomain) const override {
    found = !x_.empty();
    if (!found) return {};
    return {x_.front(), x_.back()};  // series run in x order
  }

  QCPRange getValueRange(bool& found, QCP::SignDomain, const QCPRange& inKeyRange) const override {
    found = false;
    double lo = 0, hi = 0;
    const bool restrict = inKeyRange != QCPRange();
    for (std::size_t i = 0; i < x_.size(); ++i) {
      if (restrict && !inKeyRange.contains(x_[i])) continue;
      const double a = y_[i] - std::fabs(e_[i]), b = y_[i] + std::fabs(e_[i]);
      if (!std::isfinite(a) || !std::isfinite(b)) continue;
      if (!found) {
        lo = a;
        hi = b;
        found = true;
      }
      lo = std::min(lo, a);
      hi = std::max(hi, b);
    }
    return {lo, hi};
  }

protected:
  void draw(QCPPainter* painter) override {
    QCPAxis* k = keyAxis();
    QCPAxis* v = valueAxis();
    if (!k || !v || x_.empty()) return;
    const QCPRange range = k->range();
    // Series are drawn in x order, so the visible points form one stretch.
    const auto first = std::lower_bound(x_.begin(), x_.end(), range.lower) - x_.begin();
    const auto last = std::upper_bound(x_.begin(), x_.end(), range.upper) - x_.begin();
    if (last <= first) return;
    // Both axes are linear: pixel = origin + scale·coordinate, worked out once.
    const double kOrigin = k->coordToPixel(0), kScale = k->coordToPixel(1) - kOrigin;
    const double vOrigin = v->coordToPixel(0), vScale = v->coordToPixel(1) - vOrigin;
    const double pixelWidth = std::fabs(kScale * range.size());
    // Bars longer than the value range are cut a little outside it: a nearly empty bin
    // can have an error of thousands of percent.
    const double edgeA = v->coordToPixel(v->range().lower),
                 edgeB = v->coordToPixel(v->range().upper);
    const double pixelLow = std::min(edgeA, edgeB) - 2, pixelHigh = std::max(edgeA, edgeB) + 2;
    auto clip = [&](double pixel) { return std::clamp(pixel, pixelLow, pixelHigh); };
    QVector<QLineF> lines;
    if (static_cast<double>(last - first) > pixelWidth) {
      long column = LONG_MIN;
      double lo = 0, hi = 0;
      auto flush = [&] {
        if (column != LONG_MIN)
          lines.append(
              QLineF(column, clip(vOrigin + vScale * lo), column, clip(vOrigin + vScale * hi)));
      };
      for (auto i = first; i < last; ++i) {
        const long c = static_cast<long>(std::floor(kOrigin + kScale * x_[i]));
        const double e = std::fabs(e_[i]);
        if (c != column) {
          flush();
          column = c;
          lo = y_[i] - e;
          hi = y_[i] + e;
        } else {
          lo = std::min(lo, y_[i] - e);
          hi = std::max(hi, y_[i] + e);
        }
      }
      flush();
    } else {
      lines.reserve(static_cast<int>(3 * (last - first)));
      for (auto i = first; i < last; ++i) {
        const double px = kOrigin + kScale * x_[i];
        const double e = std::fabs(e_[i]);
        const double top = vOrigin + vScale * (y_[i] + e), bottom = vOrigin + vScale * (y_[i] - e);
        lines.append(QLineF(px, clip(top), px, clip(bottom)));
        // A cut bar has no cap at its cut end.
        if (clip(top) == top) lines.append(QLineF(px - 2, top, px + 2, top));
        if (clip(bottom) == bottom) lines.append(QLineF(px - 2, bottom, px + 2, bottom));
      }
    }
    applyDefaultAntialiasingHint(painter);
    painter->setPen(pen());
    painter->drawLines(lines);
  }
  void drawLegendIcon(QCPPainter*, const QRectF&) const override {}

private:
  std::span<const double> x_, y_, e_;
};

QColor CurveColour(int overlay) {
  static const QColor palette[] = {QColor(0, 70, 200),   QColor(200, 30, 30), QColor(0, 140, 60),
                                   QColor(150, 60, 170), QColor(220, 120, 0), QColor(0, 150, 160),
                                   QColor(120, 90, 40),  QColor(90, 90, 90)};
  return palette[static_cast<std::size_t>(overlay) % std::size(palette)];
}

QVector<QCPGraphData> GraphData(const std::vector<double>& x, const std::vector<double>& y,
                                std::size_t begin, std::size_t end) {
  QVector<QCPGraphData> data(static_cast<int>(end - begin));
  for (std::size_t i = begin; i < end; ++i) data[static_cast<int>(i - begin)] = {x[i], y[i]};
  return data;
}

}  // namespace

TPlotPane::TPlotPane(Session& session, QWidget* parent)
    : QMainWindow(parent),
      session_(session),
      runs_(session.workspace().runs),
      grouping_(session.workspace().grouping),
      state_(session.workspace().plot),
      dialogs_(session.dialogs()) {
  setObjectName("PlotPane");
  setWindowTitle("Pelta Plot");
  buildLayout();
  buildMenus();
  connectControls();
  connectToSession();
  resize(900, 640);
}

TPlotPane::~TPlotPane() = default;

void TPlotPane::buildLayout() {
  plot_ = new QCustomPlot(this);
  plot_->setObjectName("PlotArea");
  plot_->setFocusPolicy(Qt::StrongFocus);
  plot_->setNoAntialiasingOnDrag(true);
  // The wheel zooms and a drag pans both axes; a double-click or "Autoscale" goes back.
  plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  // Only the curves the legend tells apart go into it, not their error bars.
  plot_->setAutoAddPlottableToLegend(false);
  // Dense series draw several times faster without antialiasing and look the same.
  plot_->setNotAntialiasedElements(QCP::aePlottables);
  plot_->installEventFilter(this);
  // The cursor has a buffered layer of its own: moving it redraws only that layer.
  plot_->addLayer("cursor", plot_->layer("main"), QCustomPlot::limAbove);
  plot_->layer("cursor")->setMode(QCPLayer::lmBuffered);
  setCentralWidget(plot_);
  StatusLine = new QLabel(this);
  StatusLine->setObjectName("StatusLine");
  statusBar()->addWidget(StatusLine, 1);
}

void TPlotPane::buildMenus() {
  auto item = [this](QMenu* menu, const char* name, const char* caption, bool checkable = false) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    a->setCheckable(checkable);
    return a;
  };
  QMenu* print = menuBar()->addMenu("&Print");
  print->setObjectName("PrintMenu");
  PrintPlotOnly = item(print, "PrintPlotOnly", "&Plot only");
  PrintWithDetails = item(print, "PrintWithDetails", "with &Details");
  QMenu* save = menuBar()->addMenu("&Save");
  save->setObjectName("SaveMenu");
  SaveData = item(save, "SaveData", "&Data");
  SaveDataWithFit = item(save, "SaveDataWithFit", "Data &with Fit");
  SaveFitOnly = item(save, "SaveFitOnly", "&Fit only");
  BatchSaveData = item(save, "BatchSaveData", "&Batch save data");
  SetXRange = item(save, "SetXRange", "Set x range");
  XRangeFromPlot = item(save, "XRangeFromPlot", "X range from plot");
  GLEPlot = item(save, "GLEPlot", "&GLE plot of data");
  QMenu* cursor = menuBar()->addMenu("&Cursor");
  cursor->setObjectName("CursorMenu");
  CursorVisible = item(cursor, "CursorVisible", "&Visible", true);
  CursorVisible->setChecked(true);
  AddToFitTable = item(cursor, "AddToFitTable", "&Add to fit table");
  BatchAddToFitTable = item(cursor, "BatchAddToFitTable", "&Batch add to fit table");
  RadicalMatches = item(cursor, "RadicalMatches", "&Radical matches to cursor frequency", true);
  RadicalFrequencies =
      item(cursor, "RadicalFrequencies", "Radical &Frequencies for cursor=A", true);
  XRangeWithMouse = item(cursor, "XRangeWithMouse", "&X-range with mouse", true);
  // A maximum-entropy spectrum stands in for the plot mode's view until this is chosen.
  TimePlot = menuBar()->addAction("&Time plot");
  TimePlot->setObjectName("TimePlot");
  TimePlot->setToolTip("Back to the plot mode's view of the data in place of the MaxEnt spectrum");
  TimePlot->setEnabled(false);
  AutoscaleView = menuBar()->addAction("&Autoscale");
  AutoscaleView->setObjectName("AutoscaleView");
  AutoscaleView->setToolTip(
      "Back to the scaling of the plot parameters after zooming with the "
      "wheel or panning with the mouse (or double-click the plot)");
  AutoscaleView->setEnabled(false);

  // The data-set export, the GLE graphs and the fit table are separate modules; their
  // items stay hidden until those modules connect them.
  for (QAction* a : {SaveData, SaveDataWithFit, SaveFitOnly, BatchSaveData, GLEPlot})
    a->setVisible(false);
}

void TPlotPane::connectControls() {
  connect(PrintPlotOnly, &QAction::triggered, this, &TPlotPane::printPlotOnly);
  connect(PrintWithDetails, &QAction::triggered, this, &TPlotPane::printWithDetails);
  connect(SetXRange, &QAction::triggered, this, &TPlotPane::setOrClearXRange);
  connect(XRangeFromPlot, &QAction::triggered, this, &TPlotPane::takeXRangeFromPlot);
  connect(AutoscaleView, &QAction::triggered, this, &TPlotPane::autoscaleView);
  connect(TimePlot, &QAction::triggered, this, [this] {
    HideMaxentDisplay(session_.workspace());
    redraw();
  });
  connect(CursorVisible, &QAction::toggled, this, [this] {
    placeTracer();
    plot_->replot();
  });
  for (QAction* a : {RadicalMatches, RadicalFrequencies})
    connect(a, &QAction::toggled, this, [this] { updateStatus(); });
  // The fit table takes the point under the cursor, or that point of every run of a range.
  connect(AddToFitTable, &QAction::triggered, this, [this] { addCursorPointToFitTable(); });
  connect(BatchAddToFitTable, &QAction::triggered, this, [this] { batchAddToFitTable(); });
  // What other windows read of the view: the axis ranges on screen.
  connect(plot_, &QCustomPlot::afterReplot, this, [this] { keepScreenRange(); });
}

// After each load the plot comes to the front with the new run; a regroup made elsewhere
// redraws it when it is on screen.
void TPlotPane::connectToSession() {
  connect(&session_, &Session::runLoaded, this, [this] {
    show();
    raise();
    redraw();
  });
  connect(&session_, &Session::regrouped, this, [this] {
    if (isVisible() && !drawing_ && !session_.announcingLoad()) redraw();
  });
  connect(&session_, &Session::plotChanged, this, [this] { redraw(); });
  connect(&session_, &Session::fitModeChanged, this, [this] {
    if (isVisible()) redraw();
  });
  connect(&session_, &Session::hardCopyRequested, this, [this] { hardCopy(); });
  // The fit curve's exports are offered while the Analyse window is open.
  connect(&session_, &Session::analyseWindowShown, this, [this](bool shown) {
    SaveDataWithFit->setEnabled(shown);
    SaveFitOnly->setEnabled(shown);
  });
}

void TPlotPane::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  redraw();
}

void TPlotPane::clearScene() {
  // Legend items refer to the plottables: they go first.
  for (QCPLegend* legend : legends_) legend->clearItems();
  plot_->clearItems();
  plot_->clearPlottables();
  tracer_ = nullptr;
}

void TPlotPane::redraw() {
  // The scene refers to the prepared curves: it goes before they are replaced.
  clearScene();
  const bool haveRun = runs_.CurrentRun.info.lenhis > 0;
  drawing_ = true;
  const bool grouped = session_.regroupIfNeeded();  // a failure has been reported
  drawing_ = false;
  if (!grouped) {
    prepared_ = PreparedPlot{};
    prepared_.unavailable = "No plot";
    draw();
    return;
  }
  // Nothing made for another run or grouping is drawn over these data.
  DropStalePlots(session_.workspace());
  NormalisePlotSettings(state_.settings);
  KeepAxesPerMode(state_);
  TimePlot->setEnabled(session_.workspace().maxent.shown.has_value());
  try {
    if (haveRun) {
      PlotInputs in;
      in.settings = &state_.settings;
      in.grouping = &grouping_;
      in.run = &runs_.CurrentRun;
      in.rawBinUs = BinWidthUs(runs_);
      in.frame = state_.frame;
      in.fit = session_.workspace().plotSession.fit;
      // The frequency modes draw the spectrum of the transform settings the program keeps.
      in.spectrum = MakePlotSpectrumSource(
          session_.workspace().spectrum, runs_, grouping_, state_,
          {[this](const std::string& m) { dialogs_.warn(m); },
           [this](const std::string& t) { StatusLine->setText(QString::fromStdString(t)); }});
      showMaxent(in);
      const RunHeaderState& header = session_.workspace().view.header;
      in.runCaption = RunCaption(header.runList, header.temperature, header.field);
      in.overlayLabels = &state_.overlayLabels;
      PreparePlot(in, state_.overlayCount, prepared_);
    } else {
      prepared_ = PreparedPlot{};
      prepared_.unavailable = "No data";
    }
  } catch (const PeltaError& e) {
    prepared_ = PreparedPlot{};
    prepared_.unavailable = "No plot";
    draw();
    dialogs_.error(DescribeError(e));
    return;
  }
  draw();
  emit plotted();
  emit session_.plotDrawn();
}

namespace {

// The settings that decide the scaling; a view zoomed by the user lasts while they stay.
std::string ScalingSettings(const PlotSettings& s) {
  return Format("%d %d %g %g %g %g %g %g %d %d %d %d", s.AutoscaleXY, s.AutoscaleY, s.Xmin, s.Xmax,
                s.Xtick, s.Ymin, s.Ymax, s.Ytick, s.Mode, s.DataGroup, s.SelectedGroup, s.XUnits);
}

}  // namespace

// The maximum-entropy result: its spectrum in place of the mode's series, or in the "Time"
// display the engine's fitted curves over the groups' data in the form of the plot mode.
void TPlotPane::showMaxent(PlotInputs& in) const {
  const MaxentState& maxent = session_.workspace().maxent;
  if (maxent.settings.plotDomain != pdTime) {
    if (maxent.shown) in.maxentSpectrum = &*maxent.shown;
    return;
  }
  if (maxent.curves.empty()) return;
  in.fit.range.reset();  // the engine's curves cover the whole data set
  const int mode = state_.settings.Mode;
  in.fit.curve = [&maxent, &gs = grouping_, mode, fitCurve = in.fit.curve](int group, double t) {
    if (group == 0) return fitCurve ? fitCurve(0, t) : std::nan("");
    const double v = MaxentTimeCurve(maxent, gs, group, t, mode == pmAsym).value_or(std::nan(""));
    return mode == pmLog ? (v > 0 ? std::log10(v) : std::nan("")) : v;
  };
}

void TPlotPane::draw() {
  clearScene();
  const auto& panels = prepared_.panels;
  const bool drawable = prepared_.unavailable.empty();
  const int cols = std::max(1, prepared_.cols);
  const std::size_t rectCount = drawable ? panels.size() : 0;
  // The panel grid is kept while its shape stays the same (the usual redraw).
  if (!(layoutValid_ && rects_.size() == rectCount && layoutCols_ == cols)) {
    plot_->plotLayout()->clear();
    rects_.clear();
    legends_.clear();
    userView_ = false;
    // The title row names the view and the run, above one panel or the grid of all groups.
    title_ = new QCPTextElement(plot_, QString(), QFont(font().family(), 11, QFont::Bold));
    plot_->plotLayout()->addElement(0, 0, title_);
    auto* grid = new QCPLayoutGrid;
    plot_->plotLayout()->addElement(1, 0, grid);
    for (std::size_t p = 0; p < rectCount; ++p) {
      const int row = static_cast<int>(p) / cols, col = static_cast<int>(p) % cols;
      auto* rect = new QCPAxisRect(plot_);
      rect->setRangeDrag(Qt::Horizontal | Qt::Vertical);
      rect->setRangeZoom(Qt::Horizontal | Qt::Vertical);
      auto* legend = new QCPLegend;
      rect->insetLayout()->addElement(legend, Qt::AlignTop | Qt::AlignRight);
      legend->setLayer("legend");
      legend->setVisible(false);
      grid->addElement(row, col, rect);
      rects_.push_back(rect);
      legends_.push_back(legend);
    }
    layoutCols_ = cols;
    layoutValid_ = true;
  }
  if (userView_ && viewSettings_ != ScalingSettings(state_.settings)) userView_ = false;
  AutoscaleView->setEnabled(userView_);
  std::string title = drawable ? prepared_.title : prepared_.unavailable;
  if (drawable && !prepared_.runCaption.empty()) title += ": " + prepared_.runCaption;
  title_->setText(QString::fromStdString(title));
  for (std::size_t p = 0; p < rectCount; ++p) {
    const int col = static_cast<int>(p) % cols;
    const bool bottomRow = static_cast<int>(p) + cols >= static_cast<int>(panels.size());
    drawPanel(panels[p], rects_[p], bottomRow, col == 0);
  }
  if (cursorPanel_ >= static_cast<int>(panels.size())) cursorPanel_ = 0;
  placeTracer();
  plot_->replot();
  updateStatus();
}

void TPlotPane::drawPanel(const PlotPanel& panel, QCPAxisRect* rect, bool bottomRow,
                          bool leftColumn) {
  QCPAxis* xAxis = rect->axis(QCPAxis::atBottom);
  QCPAxis* yAxis = rect->axis(QCPAxis::atLeft);
  const bool many = prepared_.panels.size() > 1;
  xAxis->setLabel(!many || bottomRow ? QString::fromStdString(prepared_.xTitle) : QString());
  yAxis->setLabel(!many || leftColumn ? QString::fromStdString(prepared_.yTitle) : QString());
  if (many) {
    QFont small = font();
    small.setPointSize(7);
    xAxis->setTickLabelFont(small);
    yAxis->setTickLabelFont(small);
    rect->setMinimumMargins(QMargins(4, 16, 4, 4));  // room for the panel title
  }
  const int style = state_.settings.PointStyle;
  // The legend tells overlays apart; of a grid of panels only the first carries it.
  const auto index =
      static_cast<std::size_t>(std::find(rects_.begin(), rects_.end(), rect) - rects_.begin());
  QCPLegend* legend = index < legends_.size() ? legends_[index] : nullptr;
  const bool withLegend = legend && prepared_.legend && index == 0;
  if (legend) legend->setVisible(withLegend);
  for (const PlotCurve& curve : panel.curves) {
    const QColor colour = CurveColour(curve.overlay);
    // Runs fitted together each start again near t = 0: every run is a line of its own.
    const auto stretches = ForwardStretches(curve.x);
    for (std::size_t k = 0; k < stretches.size(); ++k) {
      const auto [begin, end] = stretches[k];
      if (prepared_.showErrors) {
        auto* bars = new ErrorBars(xAxis, yAxis, curve, begin, end);
        QColor light = colour;
        light.setAlpha(110);
        bars->setPen(QPen(light));
      }
      auto* graph = new QCPGraph(xAxis, yAxis);
      graph->setProperty("overlay", curve.overlay);
      graph->data()->set(GraphData(curve.x, curve.y, begin, end), true);
      graph->setPen(QPen(colour));
      graph->setLineStyle(style == psDot || style == psCross ? QCPGraph::lsNone
                                                             : QCPGraph::lsLine);
      if (style == psDot || style == psDotLine)
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, colour, colour, 3));
      else if (style == psCross)
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCross, colour, 5));
      graph->setName(QString::fromStdString(curve.label));
      if (withLegend && k == 0) graph->addToLegend(legend);
      if (!curve.fit.empty()) {
        auto* fitGraph = new QCPGraph(xAxis, yAxis);
        fitGraph->setProperty("fit", true);
        fitGraph->data()->set(GraphData(curve.x, curve.fit, begin, end), true);
        fitGraph->setPen(QPen(QColor(220, 0, 0), 1.5));
        fitGraph->setName(QString::fromStdString(prepared_.fitLabel));
        if (withLegend && k == 0 && curve.overlay == 0) fitGraph->addToLegend(legend);
      }
    }
  }
  if (many) {
    auto* label = new QCPItemText(plot_);
    label->setClipToAxisRect(false);
    label->position->setAxisRect(rect);
    label->position->setType(QCPItemPosition::ptAxisRectRatio);
    label->position->setCoords(0.5, 0);
    label->setPositionAlignment(Qt::AlignBottom | Qt::AlignHCenter);
    label->setText(QString::fromStdString(panel.title));
    QFont f = font();
    f.setPointSize(8);
    f.setBold(true);
    label->setFont(f);
  }
  applyAxes(rect, panel);
}

void TPlotPane::applyAxes(QCPAxisRect* rect, const PlotPanel& panel) {
  // A view the user zoomed or panned keeps its ranges and ticks.
  if (userView_) return;
  const PlotSettings& s = state_.settings;
  QCPAxis* xAxis = rect->axis(QCPAxis::atBottom);
  QCPAxis* yAxis = rect->axis(QCPAxis::atLeft);
  const auto plottables = rect->plottables();
  const bool autoX = s.AutoscaleXY || prepared_.forceAutoscale || !(s.Xmax > s.Xmin);
  const bool autoY = autoX || s.AutoscaleY || !(s.Ymax > s.Ymin);
  if (autoX && prepared_.autoXRange) {
    xAxis->setRange(prepared_.autoXRange->first, prepared_.autoXRange->second);
  } else if (autoX) {
    bool first = true;
    for (QCPAbstractPlottable* p : plottables) {
      p->rescaleKeyAxis(!first);
      first = false;
    }
  } else {
    xAxis->setRange(s.Xmin, s.Xmax);
  }
  if (autoY) {
    // The y range is set by the points (and fit values) inside the x range; their error
    // bars are cut at its edges.
    const QCPRange xRange = xAxis->range();
    std::vector<RangePoint> points;
    for (const PlotCurve& c : panel.curves)
      for (std::size_t i = 0; i < c.x.size(); ++i) {
        if (!xRange.contains(c.x[i])) continue;
        points.push_back({c.y[i], i < c.err.size() ? c.err[i] : 0.0});
        if (i < c.fit.size()) points.push_back({c.fit[i], 0.0});
      }
    if (const auto span = AutoscaleValueSpan(std::move(points))) {
      const ValueSpan padded = PaddedSpan(*span, 0.04);
      yAxis->setRange(padded.lower, padded.upper);
    }
  } else {
    yAxis->setRange(s.Ymin, s.Ymax);
  }
  auto ticker = [](QCPAxis* axis, float step) {
    if (step > 0) {
      auto fixed = QSharedPointer<QCPAxisTickerFixed>::create();
      fixed->setTickStep(step);
      // Never more than a few hundred ticks, whatever interval is typed.
      if (axis->range().size() / step > 400)
        fixed->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
      axis->setTicker(fixed);
    } else {
      axis->setTicker(QSharedPointer<QCPAxisTicker>::create());
    }
  };
  ticker(xAxis, autoX ? 0.0f : s.Xtick);
  ticker(yAxis, autoY ? 0.0f : s.Ytick);
}

const PlotCurve* TPlotPane::cursorCurve() const {
  if (cursorPanel_ < 0 || cursorPanel_ >= static_cast<int>(prepared_.panels.size())) return nullptr;
  const auto& curves = prepared_.panels[static_cast<std::size_t>(cursorPanel_)].curves;
  if (curves.empty()) return nullptr;
  // The cursor follows the current series; with overlays stored it is the last curve.
  for (const PlotCurve& c : curves)
    if (c.overlay == 0) return &c;
  return &curves.back();
}

void TPlotPane::placeTracer() {
  const PlotCurve* curve = cursorCurve();
  if (!curve || curve->x.empty()) {
    if (tracer_) tracer_->setVisible(false);
    return;
  }
  cursorPoint_ = std::clamp<long>(cursorPoint_, 0, static_cast<long>(curve->x.size()) - 1);
  QCPAxisRect* rect = rects_[static_cast<std::size_t>(cursorPanel_)];
  // The tracer is made once per drawn scene and then only moved, so that a cursor step
  // redraws the cursor layer alone.
  if (!tracer_) {
    tracer_ = new QCPItemTracer(plot_);
    tracer_->setLayer("cursor");
    tracer_->setStyle(QCPItemTracer::tsCrosshair);
    tracer_->setPen(QPen(QColor(0, 150, 0), 0, Qt::DashLine));
  }
  tracer_->setVisible(CursorVisible->isChecked());
  tracer_->setClipAxisRect(rect);
  tracer_->position->setAxes(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
  tracer_->position->setCoords(curve->x[static_cast<std::size_t>(cursorPoint_)],
                               curve->y[static_cast<std::size_t>(cursorPoint_)]);
}

void TPlotPane::moveCursor(long step) {
  const PlotCurve* curve = cursorCurve();
  if (!curve || curve->x.empty()) return;
  cursorPoint_ = std::clamp<long>(cursorPoint_ + step, 0, static_cast<long>(curve->x.size()) - 1);
  placeTracer();
  plot_->layer("cursor")->replot();
  updateStatus();
}

void TPlotPane::placeCursor(int panel, double x) {
  if (panel < 0 || panel >= static_cast<int>(prepared_.panels.size())) return;
  cursorPanel_ = panel;
  keepScreenRange();  // the ranges others read are those of the cursor's panel
  const PlotCurve* curve = cursorCurve();
  if (!curve) return;
  cursorPoint_ = std::max(0L, NearestPoint(curve->x, x));
  placeTracer();
  plot_->layer("cursor")->replot();
  updateStatus();
}

QString TPlotPane::statusText() const { return StatusLine->text(); }

void TPlotPane::updateStatus() {
  const PlotCurve* curve = cursorCurve();
  if (!curve || curve->x.empty()) {
    StatusLine->setText(QString());
    return;
  }
  const auto k = static_cast<std::size_t>(
      std::clamp<long>(cursorPoint_, 0, static_cast<long>(curve->x.size()) - 1));
  const double x = curve->x[k], y = curve->y[k], err = curve->err[k];
  std::optional<double> fitValue;
  if (!curve->fit.empty()) fitValue = curve->fit[k];
  std::string text = CursorReadout(static_cast<long>(k), x, y, err, fitValue);
  const double field = RunFieldGauss(session_.workspace());
  if (RadicalFrequencies->isChecked()) text += RadicalFrequencyReadout(x, field);
  if (RadicalMatches->isChecked()) text += RadicalMatchReadout(x, y, field, curve->x, curve->y);
  if (auto peak = FitParabolaPeak(curve->x, curve->y, static_cast<long>(k)))
    text += PeakfitReadout(*peak);
  double from = 0, to = 0;
  if (state_.xRange) {
    from = state_.xRange->from;
    to = state_.xRange->to;
  } else if (!rects_.empty()) {
    const QCPRange r =
        rects_[static_cast<std::size_t>(cursorPanel_)]->axis(QCPAxis::atBottom)->range();
    from = r.lower;
    to = r.upper;
  }
  if (auto average = AverageInRange(curve->x, curve->y, from, to))
    text += YAverageReadout(*average);
  StatusLine->setText(QString::fromStdString(text));
}

void TPlotPane::setXRange(double from, double to) {
  if (from > to) std::swap(from, to);
  state_.xRange = XRange{from, to};
  SetXRange->setText(QString::fromStdString(Format("Unset x-range (%f to %f)", from, to)));
  updateStatus();
}

void TPlotPane::clearXRange() {
  state_.xRange.reset();
  SetXRange->setText("Set x-range");
  updateStatus();
}

void TPlotPane::setOrClearXRange() {
  if (state_.xRange) {
    clearXRange();
    return;
  }
  double from = 0, to = 0;
  if (!rects_.empty()) {
    const QCPRange r = rects_.front()->axis(QCPAxis::atBottom)->range();
    from = r.lower;
    to = r.upper;
  }
  auto answer =
      dialogs_.askText("Set x range", "X range from and to:", Format("%.6g %.6g", from, to));
  if (!answer) return;
  QStringList parts =
      QString::fromStdString(*answer).split(QRegularExpression("[\\s,;]+"), Qt::SkipEmptyParts);
  bool ok1 = false, ok2 = false;
  if (parts.size() == 2) {
    from = QLocale::c().toDouble(parts[0], &ok1);
    to = QLocale::c().toDouble(parts[1], &ok2);
  }
  if (!ok1 || !ok2) {
    dialogs_.error("Please give the x range as two numbers");
    return;
  }
  setXRange(from, to);
}

void TPlotPane::takeXRangeFromPlot() {
  if (rects_.empty()) return;
  const QCPRange r =
      rects_[static_cast<std::size_t>(cursorPanel_)]->axis(QCPAxis::atBottom)->range();
  setXRange(r.lower, r.upper);
}

void TPlotPane::mouseAt(const QPoint& pos, bool press, bool release) {
  QCPAxisRect* rect = plot_->axisRectAt(pos);
  if (!rect) return;
  const auto it = std::find(rects_.begin(), rects_.end(), rect);
  if (it == rects_.end()) return;
  const int panel = static_cast<int>(it - rects_.begin());
  const double x = rect->axis(QCPAxis::atBottom)->pixelToCoord(pos.x());
  if (XRangeWithMouse->isChecked()) {
    if (press) {
      selectingRange_ = true;
      rangeStart_ = x;
    } else if (release && selectingRange_) {
      selectingRange_ = false;
      if (x != rangeStart_) setXRange(rangeStart_, x);
    }
    return;
  }
  placeCursor(panel, x);
}

void TPlotPane::userMovedView() {
  userView_ = true;
  viewSettings_ = ScalingSettings(state_.settings);
  AutoscaleView->setEnabled(true);
}

void TPlotPane::autoscaleView() {
  userView_ = false;
  AutoscaleView->setEnabled(false);
  draw();
}

bool TPlotPane::visibleRange(double& xFrom, double& xTo, double& yFrom, double& yTo) const {
  if (rects_.empty() || prepared_.panels.empty()) return false;
  const QCPAxisRect* rect =
      rects_[std::min<std::size_t>(static_cast<std::size_t>(cursorPanel_), rects_.size() - 1)];
  const QCPRange x = rect->axis(QCPAxis::atBottom)->range(),
                 y = rect->axis(QCPAxis::atLeft)->range();
  xFrom = x.lower;
  xTo = x.upper;
  yFrom = y.lower;
  yTo = y.upper;
  return true;
}

void TPlotPane::keepScreenRange() {
  PlotScreenRange r;
  std::optional<PlotScreenRange>& screen = session_.workspace().plotSession.screen;
  if (visibleRange(r.xFrom, r.xTo, r.yFrom, r.yTo))
    screen = r;
  else
    screen.reset();
}

// A click places the cursor; a drag pans the panel under the mouse and the wheel zooms it
// (QCustomPlot does both); a double-click autoscales. "X-range with mouse" takes the drag
// for the x range instead.
bool TPlotPane::eventFilter(QObject* watched, QEvent* e) {
  if (watched == plot_) {
    switch (e->type()) {
      case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(e);
        if (XRangeWithMouse->isChecked()) {
          mouseAt(mouse->pos(), true, false);
          return true;
        }
        pressPos_ = mouse->pos();
        dragged_ = false;
        break;
      }
      case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(e);
        if (!(mouse->buttons() & Qt::LeftButton)) break;
        if (XRangeWithMouse->isChecked()) return true;
        if (!dragged_ && (mouse->pos() - pressPos_).manhattanLength() > 3) {
          dragged_ = true;
          userMovedView();
        }
        break;
      }
      case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(e);
        if (XRangeWithMouse->isChecked()) {
          mouseAt(mouse->pos(), false, true);
          return true;
        }
        if (!dragged_) mouseAt(mouse->pos(), false, true);
        else updateStatus();  // the average follows the x range on screen
        dragged_ = false;
        break;
      }
      case QEvent::MouseButtonDblClick:
        autoscaleView();
        return true;
      case QEvent::Wheel:
        userMovedView();
        QTimer::singleShot(0, this, [this] { updateStatus(); });
        break;
      case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
          moveCursor(key == Qt::Key_Left ? -1 : 1);
          return true;
        }
        break;
      }
      default:
        break;
    }
  }
  return QMainWindow::eventFilter(watched, e);
}

void TPlotPane::printPlotOnly() {
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() == QDialog::Accepted) printTo(printer, false);
}

void TPlotPane::printWithDetails() {
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() == QDialog::Accepted) printTo(printer, true);
}

void TPlotPane::hardCopy() {
  if (!hardCopyPrinter_) {
    auto chosen = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(chosen.get(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    hardCopyPrinter_ = std::move(chosen);
  }
  redraw();
  printTo(*hardCopyPrinter_, false);
}

void TPlotPane::printTo(QPrinter& printer, bool withDetails) {
  QCPPainter painter;
  if (!painter.begin(&printer)) {
    dialogs_.error("Unable to start printing");
    return;
  }
  const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
  const int width = plot_->width() > 0 ? plot_->width() : 900;
  const int height = plot_->height() > 0 ? plot_->height() : 600;
  // Every length of the plot is scaled to the page width; with details the plot takes
  // the upper part of the first page.
  const double scale = static_cast<double>(page.width()) / width;
  const double plotHeight = height * scale;
  // The plot is rendered at its screen layout with four times the pixels and drawn over
  // the page width, so that fonts and lines keep their proportions on any printer.
  const QPixmap image = plot_->toPixmap(width, height, 4.0);
  painter.drawPixmap(QRectF(0, 0, page.width(), plotHeight), image, QRectF(image.rect()));
  if (withDetails) {
    const std::vector<std::string> lines = detailLines();
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSize(9);
    painter.setFont(fixed);
    const QFontMetrics metrics(fixed, &printer);
    const int step = metrics.boundingRect('A').height() + 3;
    double y = plotHeight + step;
    for (const std::string& line : lines) {
      if (y + step > page.height()) {
        printer.newPage();
        y = step;
      }
      painter.drawText(QPointF(0, y), QString::fromStdString(line));
      y += step;
    }
  }
  painter.end();
}

std::vector<std::string> TPlotPane::detailLines() const {
  return PlotDetailLines(session_.workspace());
}

bool TPlotPane::addCursorPointToFitTable() {
  const PlotCurve* curve = cursorCurve();
  if (!curve || curve->x.empty()) return false;
  session_.appendToFitTable({FitTableLineForPlotPoint(session_.workspace(), *curve, cursorPoint_)});
  if (QWidget* table = session_.windows().widget(Window::fitTable)) table->show();
  return true;
}

void TPlotPane::batchAddToFitTable() {
  const auto text = dialogs_.askText("Batch add to fit table", "Runs from, to:", "");
  if (!text) return;
  std::vector<std::int32_t> ends;
  try {
    ends = ParseRunList(*text);
  } catch (const PeltaError& e) {
    dialogs_.error(e.what());
    return;
  }
  if (ends.empty()) return;
  const std::int32_t from = ends.front(), to = ends.back();
  Workspace& ws = session_.workspace();
  // The loader's questions are answered "no" and its messages collected.
  CollectingDialogs quiet;
  GroupingLoadHooks hooks(ws.grouping);
  hooks.nexusState = &ws.nexus;
  hooks.logSeries = &ws.logSeries;
  BatchSource source{ws, quiet, hooks, {}, {}, {}, {}, {}};
  std::vector<std::string> problems;
  for (std::int32_t run = from;; run += from <= to ? 1 : -1) {
    try {
      LoadBatchRun(source, run, false);
      session_.announceLoadedRun();  // regrouped and drawn
      redraw();
      if (!addCursorPointToFitTable()) problems.push_back(Format("Run %d: no point to add", run));
    } catch (const std::exception& e) {
      problems.push_back(Format("Run %d skipped: %s", run, e.what()));
    }
    if (run == to) break;
  }
  problems.insert(problems.end(), quiet.messages.begin(), quiet.messages.end());
  if (!problems.empty()) {
    std::string message = "Some runs were not added:";
    for (const std::string& p : problems) message += "\n" + p;
    dialogs_.warn(message);
  }
}

}  // namespace pelta
