/*
 * Tests the chart model that measurements draw on, and the Qt view that shows it. Each test starts
 * from a fresh model built by MakeFFTchart. The model tests check its designed axes, colours and
 * series, the moving average that follows its source series, and bars that keep a colour per
 * point. The view test checks that the view copies the axis settings, adapts the level labels to
 * its size, and shows the model's title and points after Refresh.
 */
#include <gtest/gtest.h>

#include <QLineSeries>
#include <QValueAxis>
#include <cmath>

#include "WorkbenchTestSupport.h"
#include "common_qt/CrashReporter.h"
#include "workbench/measurement/SpectrumChart.h"
#include "workbench/measurement/SpectrumChartView.h"

namespace {

// Built from the chart's name followed by its four series' names, in the order Series() returns
// them.
SpectrumChart MakeFFTchart() { return {"FFTchart", "Series1", "Series2", "SignalSpec", "IMDbar"}; }

TEST(SpectrumChart, DesignedAsASpectrumChart) {
    const SpectrumChart c = MakeFFTchart();
    EXPECT_EQ(c.Title(), "FFT spectrum");
    EXPECT_EQ(c.BottomAxis().title, "KHz");
    EXPECT_EQ(c.BottomAxis().minimum, 0);
    EXPECT_EQ(c.BottomAxis().maximum, 10);
    EXPECT_EQ(c.BottomAxis().increment, 1);
    EXPECT_EQ(c.LeftAxis().title, "dB");
    EXPECT_EQ(c.LeftAxis().minimum, -120);
    EXPECT_EQ(c.LeftAxis().maximum, 10);
    EXPECT_EQ(c.LeftAxis().increment, 5);
    EXPECT_EQ(c.Background(), chart_colors::Black);
    EXPECT_EQ(c.Foreground(), chart_colors::Lime);
    EXPECT_FALSE(c.LegendVisible());

    struct Expected {
        const char* name;
        const char* title;
        SeriesKind kind;
        ChartColor color;
    };
    const Expected expected[] = {
        {"Series1", "DPi", SeriesKind::Line, chart_colors::Red},
        {"Series2", "Series2", SeriesKind::MovingAverage, chart_colors::Blue},
        {"SignalSpec", "Usb", SeriesKind::Line, chart_colors::Aqua},
        {"IMDbar", "IMDbar", SeriesKind::Bars, chart_colors::Aqua},
    };
    ASSERT_EQ(c.Series().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(c.Series()[i].name, expected[i].name);
        EXPECT_EQ(c.Series()[i].title, expected[i].title);
        EXPECT_EQ(c.Series()[i].kind, expected[i].kind);
        EXPECT_EQ(c.Series()[i].color, expected[i].color);
    }
    // The bars' origin equals the left axis minimum of -120.
    EXPECT_EQ(c.SeriesNamed("IMDbar").origin, -120);
    EXPECT_EQ(c.SeriesNamed("Series2").period, 5);
    EXPECT_EQ(c.SeriesNamed("Series2").source, "Series1");
}

TEST(SpectrumChart, MovingAverageFollowsItsSource) {
    SpectrumChart c = MakeFFTchart();
    // Points y = 10, 20, 30, 40: four points, one fewer than the period of 5.
    for (int k = 1; k <= 4; ++k) c.AddXY("Series1", k, k * 10);
    EXPECT_TRUE(c.Points("Series2").empty());  // fewer points than the period
    c.AddXY("Series1", 5, 50);
    c.AddXY("Series1", 6, -40);
    const auto avg = c.Points("Series2");
    ASSERT_EQ(avg.size(), 2u);
    EXPECT_EQ(avg[0].x, 5);
    EXPECT_DOUBLE_EQ(avg[0].y, 30);  // (10+20+30+40+50)/5
    EXPECT_EQ(avg[1].x, 6);
    EXPECT_DOUBLE_EQ(avg[1].y, 20);  // (20+30+40+50-40)/5
    EXPECT_EQ(avg[1].color, chart_colors::Blue);

    // A point put into the average directly stays until the source changes.
    c.AddXY("Series2", 0.5, -3);
    // Two averaged points plus the one added directly.
    EXPECT_EQ(c.Points("Series2").size(), 3u);
    // Clearing the source also empties the average, including the point added directly.
    c.Clear("Series1");
    EXPECT_TRUE(c.Points("Series2").empty());
}

TEST(SpectrumChart, BarsKeepTheirOwnColour) {
    SpectrumChart c = MakeFFTchart();
    // No colour given, so the bar takes the series' Aqua; the next bar passes White and keeps it.
    c.AddXY("IMDbar", 1 / 20.4, -60);
    c.AddXY("IMDbar", 2 / 20.4, -30, chart_colors::White);
    const auto bars = c.Points("IMDbar");
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].color, chart_colors::Aqua);
    EXPECT_EQ(bars[1].color, chart_colors::White);
    // An unknown name throws rather than creating a series.
    EXPECT_THROW(c.AddXY("NoSuchSeries", 0, 0), std::out_of_range);
}

TEST(SpectrumChartView, ShowsTheModel) {
    // Called before the view is built, since a Qt widget needs an application object.
    TestApplication();
    SpectrumChart model = MakeFFTchart();
    SpectrumChartView view(model);
    EXPECT_EQ(view.BottomAxis()->titleText(), "KHz");
    // Labels at the axis increments while there is room for them.
    view.resize(800, 800);
    view.show();
    // Lets the show and resize take effect before the tick intervals are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(view.BottomAxis()->tickInterval(), 1);
    EXPECT_EQ(view.LeftAxis()->tickInterval(), 5);
    EXPECT_EQ(view.LeftAxis()->tickAnchor(), -120);
    // A small chart widens the spacing of the level labels, as the original did.
    view.resize(300, 200);
    QCoreApplication::processEvents();
    EXPECT_GT(view.LeftAxis()->tickInterval(), 5);
    // The widened spacing stays a multiple of the increment 5, and the axis still starts at -120.
    EXPECT_EQ(std::fmod(view.LeftAxis()->tickInterval(), 5), 0);
    EXPECT_EQ(view.LeftAxis()->min(), -120);
    EXPECT_EQ(view.chart()->backgroundBrush().color(), QColor(Qt::black));
    // The model's Lime maps to pure green.
    EXPECT_EQ(view.LeftAxis()->labelsColor(), QColor(0, 255, 0));
    EXPECT_FALSE(view.chart()->legend()->isVisible());

    // Six points with a period of 5 give 6 - 5 + 1 = 2 averaged points in Series2.
    for (int k = 1; k <= 6; ++k) model.AddXY("Series1", k / 20.4, -100 + k);
    model.SetTitle("Gain test");
    // Called after the model changes and before the title and the Qt series are read.
    view.Refresh();
    EXPECT_EQ(view.chart()->title(), "Gain test");
    EXPECT_EQ(view.LineSeries("Series1")->count(), 6);
    EXPECT_EQ(view.LineSeries("Series2")->count(), 2);
    EXPECT_EQ(view.LineSeries("Series1")->pen().color(), QColor(Qt::red));
    EXPECT_EQ(view.LineSeries("SignalSpec")->name(), "Usb");
}

}  // namespace
