/*
 * Shows a SpectrumChart model in a Qt chart view: every model series gets a line series on shared
 * value axes, while bar series are drawn by one custom graphics item mapped through the first
 * series. A model change schedules a coalesced Refresh that copies colours, titles, axes and
 * points. Label spacing is recomputed from the plot area whenever it changes, and the destructor
 * clears the model's listener so the model never calls into a destroyed view.
 */
#include "workbench/SpectrumChartView.h"

#include <QGraphicsItem>
#include <QLineSeries>
#include <QPainter>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <vector>

#include "common_qt/QtText.h"

namespace {

QColor ToQColor(ChartColor c) { return QColor(c.r, c.g, c.b); }

QFont ArialFont(int pixelSize, bool bold = false) {
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

// The axis increment, doubled until neighbouring labels have room, as the
// chart component of the original widened its label spacing on a small chart.
double LabelStep(const ChartAxis& axis, double lengthPixels, double labelPixels) {
    // A non-positive increment falls back to 1.
    double step = axis.increment > 0 ? axis.increment : 1;
    const double range = axis.maximum - axis.minimum;
    if (range <= 0 || lengthPixels <= 0) return step;
    while (lengthPixels * step / range < labelPixels && step < range) step *= 2;
    // Range 140, 200 px and 30 px labels with increment 10: 14.3 px per step is too tight, 20
    // gives 28.6, 40 gives 57 and is returned; doubling also stops once the step reaches the
    // range.
    return step;
}

}  // namespace

// Bars from the series' origin to each value, full width (one bar touches the
// next), no outline, each in its point's colour.
class SpectrumBarItem : public QGraphicsItem {
public:
    SpectrumBarItem(QChart* chart, QAbstractSeries* anchor)
        : QGraphicsItem(chart), chart_(chart), anchor_(anchor) {
        // The chart parents and owns the item; the z value puts it above chart items with lower
        // values.
        setZValue(4);
    }

    void SetBars(std::vector<ChartPoint> bars, double origin) {
        // The bounding rect is the plot area, so a geometry change is announced before anything
        // that can move it.
        prepareGeometryChange();
        bars_ = std::move(bars);
        origin_ = origin;
        update();
    }
    void PlotAreaChanged() {
        prepareGeometryChange();
        update();
    }
    const std::vector<ChartPoint>& Bars() const { return bars_; }

    QRectF boundingRect() const override { return chart_->plotArea(); }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
        if (bars_.empty()) return;
        double width = 0;
        // Bar width is the smallest positive x gap between neighbours, so x values 1, 2, 4 give
        // width 1; one bar or equal x values fall back to 1, and each bar is centred on its x.
        for (std::size_t i = 1; i < bars_.size(); ++i) {
            const double gap = std::fabs(bars_[i].x - bars_[i - 1].x);
            if (gap > 0 && (width == 0 || gap < width)) width = gap;
        }
        if (width == 0) width = 1;
        painter->save();
        // Clipping keeps bars beyond the axis range inside the plot area.
        painter->setClipRect(chart_->plotArea());
        painter->setPen(Qt::NoPen);
        for (const ChartPoint& p : bars_) {
            const QPointF a = chart_->mapToPosition(QPointF(p.x - width / 2, p.y), anchor_);
            const QPointF b = chart_->mapToPosition(QPointF(p.x + width / 2, origin_), anchor_);
            painter->setBrush(ToQColor(p.color));
            painter->drawRect(QRectF(a, b).normalized());
        }
        painter->restore();
    }

private:
    QChart* chart_;
    QAbstractSeries* anchor_;
    std::vector<ChartPoint> bars_;
    double origin_ = 0;
};

// The view is built with its own chart: a chart swapped in later with setChart
// would leave the view's default chart behind, owned by nobody.
SpectrumChartView::SpectrumChartView(SpectrumChart& model, QWidget* parent)
    : QChartView(new QChart(), parent), model_(&model) {
    setObjectName(QString::fromStdString(model.Name()));
    setRenderHint(QPainter::Antialiasing, false);

    QChart* chart = this->chart();
    chart->setBackgroundRoundness(0);
    chart->setDropShadowEnabled(false);
    chart->legend()->hide();
    chart->setTitleFont(ArialFont(13, true));
    chart->setPlotAreaBackgroundVisible(false);

    axisX_ = new QValueAxis(chart);
    axisY_ = new QValueAxis(chart);
    for (QValueAxis* axis : {axisX_, axisY_}) {
        axis->setLabelFormat(QStringLiteral("%g"));
        axis->setLabelsFont(ArialFont(11));
        axis->setTitleFont(ArialFont(12));
        axis->setMinorTickCount(0);
    }
    chart->addAxis(axisX_, Qt::AlignBottom);
    chart->addAxis(axisY_, Qt::AlignLeft);

    // Bar series also get a line series so every name is in lines_ for Refresh; the first line
    // anchors the bar item's mapping to the axes.
    QLineSeries* anchor = nullptr;
    for (const ChartSeries& s : model.Series()) {
        auto* line = new QLineSeries(chart);
        line->setName(FromAnsi(s.title));
        line->setObjectName(QString::fromStdString(s.name));
        chart->addSeries(line);
        line->attachAxis(axisX_);
        line->attachAxis(axisY_);
        lines_[s.name] = line;
        if (!anchor) anchor = line;
    }
    bars_ = new SpectrumBarItem(chart, anchor);
    // A new plot area moves the bars and changes the room for labels.
    connect(chart, &QChart::plotAreaChanged, this, [this] {
        bars_->PlotAreaChanged();
        UpdateLabelSteps();
    });

    model.SetChangeListener([this] { ScheduleRefresh(); });
    Refresh();
}

SpectrumChartView::~SpectrumChartView() { DetachModel(); }

void SpectrumChartView::DetachModel() {
    if (model_) model_->SetChangeListener(nullptr);
    model_ = nullptr;
}

QLineSeries* SpectrumChartView::LineSeries(const std::string& name) const {
    const auto it = lines_.find(name);
    return it == lines_.end() ? nullptr : it->second;
}

// Model changes within one event-loop turn lead to one Refresh; the view is the timer's context,
// so the call is dropped if the view is destroyed first.
void SpectrumChartView::ScheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // A direct Refresh in between clears the flag, making this call unnecessary.
        if (refreshPending_) Refresh();
    });
}

void SpectrumChartView::Refresh() {
    refreshPending_ = false;
    if (!model_) return;
    const SpectrumChart& m = *model_;
    QChart* c = chart();
    const QColor fore = ToQColor(m.Foreground());
    c->setBackgroundBrush(ToQColor(m.Background()));
    c->setBackgroundPen(QPen(fore));
    c->setTitle(FromAnsi(m.Title()));
    c->setTitleBrush(fore);

    const auto setAxis = [&](QValueAxis* axis, const ChartAxis& a) {
        axis->setRange(a.minimum, a.maximum);
        // Dynamic ticks anchored at the minimum start the grid there; UpdateLabelSteps supplies
        // the interval.
        axis->setTickType(QValueAxis::TicksDynamic);
        axis->setTickAnchor(a.minimum);
        axis->setTitleText(FromAnsi(a.title));
        axis->setTitleBrush(fore);
        axis->setLabelsColor(fore);
        axis->setLinePenColor(fore);
        QPen grid(QColor(128, 128, 128));
        grid.setStyle(Qt::DotLine);
        axis->setGridLinePen(grid);
    };
    setAxis(axisX_, m.BottomAxis());
    setAxis(axisY_, m.LeftAxis());
    UpdateLabelSteps();

    for (const ChartSeries& s : m.Series()) {
        // at throws std::out_of_range for a series added to the model after construction, since
        // lines_ is filled only then.
        QLineSeries* line = lines_.at(s.name);
        if (s.kind == SeriesKind::Bars) {
            // The bar series' line stays empty; its points go to the bar item.
            line->clear();
            bars_->SetBars(s.points, s.origin);
            continue;
        }
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(s.points.size()));
        for (const ChartPoint& p : s.points) points.append(QPointF(p.x, p.y));
        line->setPen(QPen(ToQColor(s.color), 1));
        line->replace(points);
    }
}

void SpectrumChartView::UpdateLabelSteps() {
    if (!model_ || updatingSteps_) return;
    // Guards against re-entry through the plotAreaChanged handler, which also calls this.
    updatingSteps_ = true;
    const QRectF area = chart()->plotArea();
    const QFontMetricsF metrics(axisY_->labelsFont());
    const double labelHeight = metrics.height() * 1.5;
    // Each label gets 1.5 line heights vertically and 1.5 times the width of "-120" horizontally.
    const double labelWidth = metrics.horizontalAdvance(QStringLiteral("-120")) * 1.5;
    const double stepX = LabelStep(model_->BottomAxis(), area.width(), labelWidth);
    const double stepY = LabelStep(model_->LeftAxis(), area.height(), labelHeight);
    // Setting the interval only when it differs avoids needless axis updates.
    if (axisX_->tickInterval() != stepX) axisX_->setTickInterval(stepX);
    if (axisY_->tickInterval() != stepY) axisY_->setTickInterval(stepY);
    updatingSteps_ = false;
}
