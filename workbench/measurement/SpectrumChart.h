#pragma once
// The numbers and settings a spectrum chart shows, kept apart from drawing so
// that measurements fill it and tests read it without a window.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ChartColor {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const ChartColor&, const ChartColor&) = default;
};

namespace chart_colors {
inline constexpr ChartColor Black{0, 0, 0};
inline constexpr ChartColor White{255, 255, 255};
inline constexpr ChartColor Red{255, 0, 0};
inline constexpr ChartColor Blue{0, 0, 255};
inline constexpr ChartColor Aqua{0, 255, 255};
inline constexpr ChartColor Lime{0, 255, 0};
inline constexpr ChartColor Grey{128, 128, 128};
}  // namespace chart_colors

struct ChartPoint {
    double x = 0, y = 0;
    ChartColor color;  // the series colour unless the point was added with its own
    friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

struct ChartAxis {
    std::string title;
    double minimum = 0;
    double maximum = 0;
    double increment = 1;
};

enum class SeriesKind {
    Line,           // points as added
    MovingAverage,  // computed from another series of the chart
    Bars,           // bars standing on the series' origin, full width, no outline
};

struct ChartSeries {
    std::string name;   // the component name, e.g. "Series1"
    std::string title;  // the title the chart shows for it, e.g. "DPi"
    SeriesKind kind = SeriesKind::Line;
    ChartColor color;
    std::vector<ChartPoint> points;
    std::string source;              // moving average: the series it follows
    int period = 0;                  // moving average: points per average
    double origin = 0;               // bars: the value they stand on
};

class SpectrumChart {
public:
    // A spectrum chart as designed: bottom axis "KHz" 0..10 step 1, left axis
    // "dB" -120..10 step 5, black background, lime axes and texts, no legend,
    // no 3D, and four series: a red line "DPi", a blue moving average of
    // period 5 over it, an aqua line "Usb" and aqua bars "IMDbar" on -120.
    SpectrumChart(std::string name, const std::string& dpiSeries, const std::string& averageSeries,
                  const std::string& usbSeries, const std::string& barSeries);
    // A chart with the same title, axes and colours and the series given.
    SpectrumChart(std::string name, std::vector<ChartSeries> series);

    const std::string& Name() const { return name_; }

    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title);
    const ChartAxis& BottomAxis() const { return bottom_; }
    const ChartAxis& LeftAxis() const { return left_; }
    void SetBottomAxis(const ChartAxis& axis);
    void SetLeftAxis(const ChartAxis& axis);

    ChartColor Background() const { return background_; }
    void SetBackground(ChartColor color);
    ChartColor Foreground() const { return foreground_; }  // axes, ticks, labels, titles
    bool LegendVisible() const { return false; }
    bool View3D() const { return false; }

    const std::vector<ChartSeries>& Series() const { return series_; }
    // Throws std::out_of_range for a name the chart does not have.
    const ChartSeries& SeriesNamed(const std::string& name) const;

    // Points of a series as the chart shows them. A moving average is worked
    // out afresh whenever its source changes: point i of the source (from
    // period - 1 on) gives the mean of the source's points i - period + 1 .. i,
    // placed at the x of point i. A point added to it directly stays until
    // the source changes next.
    std::vector<ChartPoint> Points(const std::string& name) const;

    void Clear(const std::string& name);
    void AddXY(const std::string& name, double x, double y);
    // A point (bar) in its own colour, e.g. a white marker bar.
    void AddXY(const std::string& name, double x, double y, ChartColor color);
    // All points of a series replaced at once (as Clear, then AddXY of each).
    void SetPoints(const std::string& name, std::vector<ChartPoint> points);

    // Called after every change; the view redraws from the model.
    void SetChangeListener(std::function<void()> listener) { listener_ = std::move(listener); }

private:
    ChartSeries& Find(const std::string& name);
    void Recalculate(const std::string& source);
    void Changed();

    std::string name_;
    std::string title_;
    ChartAxis bottom_;
    ChartAxis left_;
    ChartColor background_ = chart_colors::Black;
    ChartColor foreground_ = chart_colors::Lime;
    std::vector<ChartSeries> series_;
    std::function<void()> listener_;
};
