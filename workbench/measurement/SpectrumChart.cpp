/*
 * Keeps a chart's series, axes and colours as plain data; series live in a vector and are found by
 * name with a linear search. Every change to a series recomputes each moving average whose source
 * is that series, then calls the change listener once, so a view redraws from the model. An
 * unknown series name throws std::out_of_range from SeriesNamed, and so does any Clear, AddXY or
 * SetPoints that uses one.
 */
#include "workbench/measurement/SpectrumChart.h"

#include <stdexcept>

SpectrumChart::SpectrumChart(std::string name, const std::string& dpiSeries,
                             const std::string& averageSeries, const std::string& usbSeries,
                             const std::string& barSeries)
    : name_(std::move(name)),
      title_("FFT spectrum"),
      bottom_{"KHz", 0, 10, 1},
      left_{"dB", -120, 10, 5} {
    ChartSeries dpi;
    dpi.name = dpiSeries;
    dpi.title = "DPi";
    dpi.color = chart_colors::Red;
    // The moving average holds the DPi series' component name as its source, so each change to DPi
    // recomputes it.
    series_.push_back(dpi);

    ChartSeries average;
    average.name = averageSeries;
    average.title = averageSeries;
    average.kind = SeriesKind::MovingAverage;
    average.color = chart_colors::Blue;
    average.source = dpiSeries;
    average.period = 5;
    series_.push_back(average);

    ChartSeries usb;
    usb.name = usbSeries;
    usb.title = "Usb";
    usb.color = chart_colors::Aqua;
    series_.push_back(usb);

    ChartSeries bars;
    bars.name = barSeries;
    bars.title = "IMDbar";
    bars.kind = SeriesKind::Bars;
    bars.color = chart_colors::Aqua;
    bars.origin = -120;
    series_.push_back(bars);
}

SpectrumChart::SpectrumChart(std::string name, std::vector<ChartSeries> series)
    : name_(std::move(name)),
      title_("FFT spectrum"),
      bottom_{"KHz", 0, 10, 1},
      left_{"dB", -120, 10, 5},
      series_(std::move(series)) {}

void SpectrumChart::SetTitle(const std::string& title) {
    title_ = title;
    Changed();
}

void SpectrumChart::SetBottomAxis(const ChartAxis& axis) {
    bottom_ = axis;
    Changed();
}

void SpectrumChart::SetLeftAxis(const ChartAxis& axis) {
    left_ = axis;
    Changed();
}

void SpectrumChart::SetBackground(ChartColor color) {
    background_ = color;
    Changed();
}

const ChartSeries& SpectrumChart::SeriesNamed(const std::string& name) const {
    for (const ChartSeries& s : series_)
        if (s.name == name) return s;
    throw std::out_of_range("Chart " + name_ + " has no series " + name);
}

ChartSeries& SpectrumChart::Find(const std::string& name) {
    // Reuses the const lookup; casting the constness away is sound here because this object is
    // itself not const.
    return const_cast<ChartSeries&>(static_cast<const SpectrumChart&>(*this).SeriesNamed(name));
}

std::vector<ChartPoint> SpectrumChart::Points(const std::string& name) const {
    // Returns a copy of the points, not a reference into the series.
    return SeriesNamed(name).points;
}

void SpectrumChart::Recalculate(const std::string& source) {
    for (ChartSeries& s : series_) {
        if (s.kind != SeriesKind::MovingAverage || s.source != source) continue;
        // Points added to the average directly are discarded here.
        s.points.clear();
        const std::vector<ChartPoint>& src = SeriesNamed(s.source).points;
        const auto period = static_cast<std::size_t>(s.period);
        // A period of 0 leaves the average empty and also keeps period - 1 from wrapping around in
        // the unsigned loop start.
        if (period == 0) continue;
        // For example, period 5 and 7 source points give 3 averages, at i = 4, 5 and 6; the first
        // is the mean of points 0..4, placed at the x of point 4. With fewer than 5 points the
        // average stays empty.
        for (std::size_t i = period - 1; i < src.size(); ++i) {
            double sum = 0;
            for (std::size_t j = i + 1 - period; j <= i; ++j) sum += src[j].y;
            // Each averaged point takes the average series' own colour, not the colours of its
            // source points.
            s.points.push_back({src[i].x, sum / static_cast<double>(period), s.color});
        }
    }
}

void SpectrumChart::Clear(const std::string& name) {
    Find(name).points.clear();
    Recalculate(name);
    Changed();
}

void SpectrumChart::AddXY(const std::string& name, double x, double y) {
    ChartSeries& s = Find(name);
    // The series colour is copied into the point when it is added, so a later colour change does
    // not recolour existing points.
    AddXY(name, x, y, s.color);
}

void SpectrumChart::AddXY(const std::string& name, double x, double y, ChartColor color) {
    // Each single point triggers a full recalculation and a listener call, so plotting 204 bins
    // this way redraws 204 times; SetPoints does both only once.
    Find(name).points.push_back({x, y, color});
    Recalculate(name);
    Changed();
}

void SpectrumChart::SetPoints(const std::string& name, std::vector<ChartPoint> points) {
    Find(name).points = std::move(points);
    Recalculate(name);
    Changed();
}

void SpectrumChart::Changed() {
    // Without a listener, changes are only stored.
    if (listener_) listener_();
}
