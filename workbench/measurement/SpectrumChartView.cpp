/*
 * Shows a SpectrumChart model in a Qt chart view. The constructor builds one line series per model
 * series and one SpectrumBarItem painted over the plot area, then subscribes to the model's
 * changes. Each change only schedules a refresh. The queued refresh, or a direct Refresh or
 * ShowNow, copies the panel, axes, label steps and series data from the model, sending bar-kind
 * series to the bar item and clearing their line. DetachModel, which the destructor also runs,
 * removes the listener so the model never calls into a destroyed view.
 */
#include "workbench/measurement/SpectrumChartView.h"

#include <QGraphicsItem>
#include <QLineSeries>
#include <QPainter>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <vector>

#include "common_qt/QtText.h"
#include "workbench/ChartStyle.h"

// Bars from the series' origin to each value, full width (one bar touches the
// next), no outline, each in its point's colour.
class SpectrumBarItem : public QGraphicsItem {
public:
    // The item is a child of the chart, so the chart owns it. The anchor is the series whose axes
    // turn values into pixel positions.
    SpectrumBarItem(QChart* chart, QAbstractSeries* anchor)
        : QGraphicsItem(chart), chart_(chart), anchor_(anchor) {
        setZValue(4);
    }

    // Both the bars and the origin are replaced together. The caller's vector is taken by value
    // and moved in.
    void SetBars(std::vector<ChartPoint> bars, double origin) {
        prepareGeometryChange();
        bars_ = std::move(bars);
        origin_ = origin;
        update();
    }
    // The bounding rectangle is the plot area, so the scene must be told before that area's new
    // size is used.
    void PlotAreaChanged() {
        prepareGeometryChange();
        update();
    }
    const std::vector<ChartPoint>& Bars() const { return bars_; }

    QRectF boundingRect() const override { return chart_->plotArea(); }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
        if (bars_.empty()) return;
        // The width is the smallest nonzero x gap between neighbours in stored order. Bars at x 1,
        // 2 and 4 get a width of 1, as does a single bar or a run of equal x values.
        double width = 0;
        for (std::size_t i = 1; i < bars_.size(); ++i) {
            const double gap = std::fabs(bars_[i].x - bars_[i - 1].x);
            if (gap > 0 && (width == 0 || gap < width)) width = gap;
        }
        if (width == 0) width = 1;
        painter->save();
        // Clipping to the plot area keeps bars that reach past the axis ranges off the axes and
        // labels.
        painter->setClipRect(chart_->plotArea());
        painter->setPen(Qt::NoPen);
        for (const ChartPoint& p : bars_) {
            // One corner sits at the value and the other at the origin, each half a width to its
            // side. normalized() turns the rectangle right way up when the value lies below the
            // origin.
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

SpectrumChartView::SpectrumChartView(SpectrumChart& model, QWidget* parent)
    : QChartView(new QChart(), parent), model_(&model) {
    setObjectName(QString::fromStdString(model.Name()));
    setRenderHint(QPainter::Antialiasing, false);

    QChart* chart = this->chart();
    StyleChart(chart, axisX_, axisY_);
    chart->setPlotAreaBackgroundVisible(false);

    // The first series becomes the anchor that all bars are mapped through.
    QLineSeries* anchor = nullptr;
    for (const ChartSeries& s : model.Series()) {
        QLineSeries* line = AddLine(chart, axisX_, axisY_, QString::fromStdString(s.name));
        line->setName(FromAnsi(s.title));
        lines_[s.name] = line;
        if (!anchor) anchor = line;
    }
    bars_ = new SpectrumBarItem(chart, anchor);
    // A resized plot area moves every bar and changes how many axis labels fit, so both are
    // redone.
    connect(chart, &QChart::plotAreaChanged, this, [this] {
        bars_->PlotAreaChanged();
        UpdateLabelSteps();
    });

    // The listener only schedules, so many model changes within one event-loop pass cause a single
    // redraw.
    model.SetChangeListener([this] { ScheduleRefresh(); });
    Refresh();
}

SpectrumChartView::~SpectrumChartView() { DetachModel(); }

// Once model_ is null, Refresh and UpdateLabelSteps return at once.
void SpectrumChartView::DetachModel() {
    if (model_) model_->SetChangeListener(nullptr);
    model_ = nullptr;
}

// Returns nullptr for a name the model did not have when the view was built.
QLineSeries* SpectrumChartView::LineSeries(const std::string& name) const {
    const auto it = lines_.find(name);
    return it == lines_.end() ? nullptr : it->second;
}

void SpectrumChartView::ScheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    // The flag is checked again because a direct Refresh or ShowNow in between has already drawn
    // and cleared it.
    QTimer::singleShot(0, this, [this] {
        if (refreshPending_) Refresh();
    });
}

void SpectrumChartView::ShowNow() {
    if (refreshPending_) Refresh();
    // repaint() paints immediately, unlike update(), which waits for a later paint event.
    if (isVisible()) viewport()->repaint();
}

void SpectrumChartView::Refresh() {
    // The flag is cleared before drawing, so a change made during the redraw schedules a new one.
    refreshPending_ = false;
    if (!model_) return;
    const SpectrumChart& m = *model_;
    QChart* c = chart();
    ApplyPanel(c, m.Background(), m.Foreground(), m.Title());
    const QColor fore = ToQColor(m.Foreground());
    ApplyAxis(axisX_, m.BottomAxis(), fore);
    ApplyAxis(axisY_, m.LeftAxis(), fore);
    UpdateLabelSteps();

    for (const ChartSeries& s : m.Series()) {
        // at() throws std::out_of_range for a series added to the model after construction.
        QLineSeries* line = lines_.at(s.name);
        if (s.kind == SeriesKind::Bars) {
            line->clear();
            // There is only one bar item, so a later Bars series replaces the bars of an earlier
            // one.
            bars_->SetBars(s.points, s.origin);
            continue;
        }
        ShowLine(line, s.points, s.color);
    }
}

void SpectrumChartView::UpdateLabelSteps() {
    // This guard stops recursion when the free function's changes to the axes emit
    // plotAreaChanged, whose handler calls back here.
    if (!model_ || updatingSteps_) return;
    updatingSteps_ = true;
    ::UpdateLabelSteps(chart(), axisX_, model_->BottomAxis(), axisY_, model_->LeftAxis());
    updatingSteps_ = false;
}
