/*
 * Gives the program's Qt charts their shared look and printing: colour and Arial font helpers,
 * panel and axis styling, line series attached to both axes, tick spacing chosen from the axis
 * model and the plot size, and rendering a view onto a printer page. StyleChart creates the two
 * axes that AddLine, ApplyAxis and UpdateLabelSteps then take. UpdateLabelSteps reads the chart's
 * current plot area, so its result follows the chart's present size.
 */
#include "workbench/ChartStyle.h"

#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QPainter>
#include <QPrinter>
#include <QFontMetricsF>
#include <QLineSeries>
#include <QPen>
#include <QValueAxis>

#include "common/Errors.h"
#include "common_qt/QtText.h"

namespace {

// The tick interval of an axis: its increment, doubled only where ticks would
// stand so close that not even every second one has room for its label.
double TickStep(const ChartAxis& axis, double lengthPixels, double labelPixels) {
    // A non-positive increment falls back to 1, so the doubling loop below always starts from a
    // positive step.
    double step = axis.increment > 0 ? axis.increment : 1;
    const double range = axis.maximum - axis.minimum;
    // A zero or negative range or length would make the spacing below meaningless or divide by
    // zero, so the increment is kept as it is.
    if (range <= 0 || lengthPixels <= 0) return step;
    while (2 * lengthPixels * step / range < labelPixels && step < range) step *= 2;
    return step;
}

}  // namespace

QColor ToQColor(ChartColor c) { return QColor(c.r, c.g, c.b); }

QFont ArialFont(int pixelSize, bool bold) {
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

void StyleChart(QChart* chart, QValueAxis*& bottom, QValueAxis*& left) {
    chart->setBackgroundRoundness(0);
    chart->setDropShadowEnabled(false);
    chart->legend()->hide();
    chart->setTitleFont(ArialFont(13, true));
    // Both axes are parented to the chart and handed back through the reference parameters.
    bottom = new QValueAxis(chart);
    left = new QValueAxis(chart);
    for (QValueAxis* axis : {bottom, left}) {
        axis->setLabelFormat(QStringLiteral("%g"));
        axis->setLabelsFont(ArialFont(11));
        axis->setTitleFont(ArialFont(12));
        axis->setMinorTickCount(0);
        // A label without room is left out by the chart (it keeps every
        // label clear of the last one drawn), never drawn shortened to "...".
        axis->setTruncateLabels(false);
    }
    chart->addAxis(bottom, Qt::AlignBottom);
    chart->addAxis(left, Qt::AlignLeft);
}

QLineSeries* AddLine(QChart* chart, QValueAxis* bottom, QValueAxis* left, const QString& objectName) {
    auto* line = new QLineSeries(chart);
    line->setObjectName(objectName);
    chart->addSeries(line);
    line->attachAxis(bottom);
    line->attachAxis(left);
    return line;
}

void ApplyPanel(QChart* chart, ChartColor background, ChartColor foreground, const std::string& title) {
    const QColor fore = ToQColor(foreground);
    chart->setBackgroundBrush(ToQColor(background));
    chart->setBackgroundPen(QPen(fore));
    chart->setTitle(FromAnsi(title));
    chart->setTitleBrush(fore);
}

void ShowLine(QLineSeries* line, const std::vector<ChartPoint>& points, ChartColor color) {
    QList<QPointF> list;
    list.reserve(static_cast<qsizetype>(points.size()));
    for (const ChartPoint& p : points) list.append(QPointF(p.x, p.y));
    line->setPen(QPen(ToQColor(color), 1));
    line->replace(list);
}

void ApplyAxis(QValueAxis* axis, const ChartAxis& a, const QColor& foreground) {
    axis->setRange(a.minimum, a.maximum);
    axis->setTickType(QValueAxis::TicksDynamic);
    // Anchoring at the minimum puts ticks at the minimum plus whole intervals.
    axis->setTickAnchor(a.minimum);
    axis->setTitleText(FromAnsi(a.title));
    axis->setTitleBrush(foreground);
    axis->setLabelsColor(foreground);
    axis->setLinePenColor(foreground);
    QPen grid(QColor(128, 128, 128));
    grid.setStyle(Qt::DotLine);
    axis->setGridLinePen(grid);
}

void UpdateLabelSteps(QChart* chart, QValueAxis* x, const ChartAxis& xModel, QValueAxis* y,
                      const ChartAxis& yModel) {
    const QRectF area = chart->plotArea();
    const QFontMetricsF metrics(y->labelsFont());
    // The y axis's label font sizes both axes, with half again as margin; "-120" stands for a wide
    // label.
    const double labelHeight = metrics.height() * 1.5;
    const double labelWidth = metrics.horizontalAdvance(QStringLiteral("-120")) * 1.5;
    const double stepX = TickStep(xModel, area.width(), labelWidth);
    const double stepY = TickStep(yModel, area.height(), labelHeight);
    // The interval is set only when it differs, so an unchanged size leaves the axes untouched.
    if (x->tickInterval() != stepX) x->setTickInterval(stepX);
    if (y->tickInterval() != stepY) y->setTickInterval(stepY);
}

void PrintChartView(QChartView& view, QPrinter& printer) {
    // Titles and labels take their new texts when the chart's layout runs.
    view.chart()->layout()->activate();
    QPainter painter;
    if (!painter.begin(&printer)) throw EInOutError("Printing could not be started");
    // The printable area in device pixels; render scales the viewport into it at the view's aspect
    // ratio.
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    view.render(&painter, QRectF(0, 0, page.width(), page.height()), view.viewport()->rect(), Qt::KeepAspectRatio);
    painter.end();
}
