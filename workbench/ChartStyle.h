#pragma once
// The look shared by the program's Qt charts: colours of the chart models,
// Arial texts, fixed value axes in the foreground colour, and labels that are
// left out, never shortened, where they have no room.
#include <QColor>
#include <QFont>
#include <string>
#include <vector>

#include "workbench/measurement/SpectrumChart.h"

class QChart;
class QChartView;
class QLineSeries;
class QPrinter;
class QValueAxis;

QColor ToQColor(ChartColor c);
QFont ArialFont(int pixelSize, bool bold = false);

// Makes a view's chart look as the program draws them: square panel, no
// shadow, no legend, bold Arial title, a value axis at the bottom and one at
// the left. A view styles the chart it was built with: a chart swapped in
// later with setChart would leave the view's first chart behind, owned by
// nobody.
void StyleChart(QChart* chart, QValueAxis*& bottom, QValueAxis*& left);
// A line series on both axes of the chart.
QLineSeries* AddLine(QChart* chart, QValueAxis* bottom, QValueAxis* left, const QString& objectName);
// Panel colour, frame and title in the foreground colour, and the title text.
void ApplyPanel(QChart* chart, ChartColor background, ChartColor foreground, const std::string& title);
// A line's points and its colour, one pixel wide.
void ShowLine(QLineSeries* line, const std::vector<ChartPoint>& points, ChartColor color);
// Range, tick anchor, title and colours of a value axis from its model.
void ApplyAxis(QValueAxis* axis, const ChartAxis& model, const QColor& foreground);
// Tick spacing of both axes: the axis increment, where a label that has no
// room beside the last one drawn is left out (every second one, say); doubled
// only on a chart so small that not even every second label has room, as the
// chart component of the original widened its label spacing on a small chart.
void UpdateLabelSteps(QChart* chart, QValueAxis* x, const ChartAxis& xModel, QValueAxis* y,
                      const ChartAxis& yModel);

// Prints the chart on one page, as large as the page allows at its aspect
// ratio. Throws EInOutError when the printer cannot be opened.
void PrintChartView(QChartView& view, QPrinter& printer);

// Prints a chart as PrintChartView does, on a white panel; the panel is
// black again afterwards on every way out.
template <class Model, class View>
void PrintOnWhitePanel(Model& model, View& view, QPrinter& printer) {
    struct BlackAgain {
        Model& model;
        View& view;
        ~BlackAgain() {
            model.SetBackground(chart_colors::Black);
            view.Refresh();
        }
    };
    model.SetBackground(chart_colors::White);
    view.Refresh();
    const BlackAgain blackAgain{model, view};
    PrintChartView(view, printer);
}
