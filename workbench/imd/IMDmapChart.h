#pragma once
// What the IMD map's chart shows, free of widgets: one curve per stimulus
// level (Series1..Series10, x = F2 / 1000 in kHz, in frequency-index order),
// the six display modes, the value axis with its 5 dB shifts and the
// signal-to-noise range. The mapping window owns the map and this model; the
// chart view draws from it and tests read it.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "workbench/imd/IMDdata.h"
#include "workbench/measurement/SpectrumChart.h"

// Which of the quantity buttons is down.
enum class TIMDquantity { DP, Noise, Phase, SigNoise };

// DisplayMode: 0 DP absolute, 1 DP relative to L2, 2 noise absolute, 3 noise
// relative to L2, 4 phase, 5 signal to noise.
namespace imd_display {
inline constexpr uint8_t DPabsolute = 0;
inline constexpr uint8_t DPrelative = 1;
inline constexpr uint8_t NoiseAbsolute = 2;
inline constexpr uint8_t NoiseRelative = 3;
inline constexpr uint8_t Phase = 4;
inline constexpr uint8_t SigNoise = 5;
}  // namespace imd_display

class TIMDmapChart {
public:
    static constexpr int SeriesCount = kIMDmaxLevels;

    // map: the window's map, read on every redraw. levelsNow: the value of
    // "Num levels" at the moment of a redraw, rounded.
    TIMDmapChart(const TIMDmap& map, std::function<int32_t()> levelsNow);

    // As designed: title "IMDs relative to L1/L2", bottom axis "KHz" 0..8
    // step 1, value axis "dB" -130..10 step 5, black panel, grey back, lime
    // axes and texts, red lines, no legend; DisplayMode 0, SnMode off.
    const std::string& Title() const { return title_; }
    const ChartAxis& BottomAxis() const { return bottom_; }
    const ChartAxis& LeftAxis() const { return left_; }
    ChartColor Background() const { return background_; }  // panel; white while printing
    void SetBackground(ChartColor color);
    ChartColor BackWall() const { return chart_colors::Grey; }
    ChartColor Foreground() const { return chart_colors::Lime; }
    ChartColor LineColor() const { return chart_colors::Red; }

    // Points of the series of a level, 1..10.
    const std::vector<ChartPoint>& Series(int level) const;

    uint8_t DisplayMode() const { return displayMode_; }
    bool SnMode() const { return snMode_; }
    // Start sets mode 0 without a click: title, axis and SnMode stay.
    void ResetDisplayMode() { displayMode_ = imd_display::DPabsolute; }

    // The value of a point for the display mode (phase mode plots the
    // point's Phase), and where it is drawn: at the value axis's minimum
    // when it is not above it.
    double PlottedValue(const TIMDpoint& p) const;
    double ShownValue(double v) const;

    // Grid set-up of a Start: the series emptied, then one point per grid
    // frequency added to its level's series.
    void ClearSeries();
    void AddGridPoint(int level, double x, double y);

    // The point just stored at (curFreq, curLevel) moves to its shown value.
    // A point that has no place in its level's series is stored in the map
    // but not drawn.
    void ShowLatestPoint(int32_t curFreq, int32_t curLevel);
    // All ten series rebuilt from the map: levels 1..levelsNow, frequency
    // indices 1..NFreqs, each at most what the table holds.
    void RedrawAll();

    // A click on one of the six display buttons: quantity button and whether
    // "abs" is down; sets title, DisplayMode and the s/n range, then RedrawAll.
    void DisplayButtonClick(TIMDquantity quantity, bool absolute);
    // The value axis 5 dB up or down, then RedrawAll.
    void UpBtnClick();
    void DownBtnClick();

    // Called after every change; the view redraws from the model.
    void SetChangeListener(std::function<void()> listener) { listener_ = std::move(listener); }

private:
    void SetValueAxis(double minimum, double maximum);
    void Changed();

    const TIMDmap& map_;
    std::function<int32_t()> levelsNow_;
    std::string title_ = "IMDs relative to L1/L2";
    ChartAxis bottom_{"KHz", 0, 8, 1};
    ChartAxis left_{"dB", -130, 10, 5};
    ChartColor background_ = chart_colors::Black;
    std::array<std::vector<ChartPoint>, SeriesCount> series_;
    uint8_t displayMode_ = imd_display::DPabsolute;
    bool snMode_ = false;
    std::function<void()> listener_;
};

// The caption of the averages label: "Aves=" and the averages, then two
// blanks and the pass's progress in percent; without the percentage while
// the grid has no points.
std::string AvesCaption(int64_t totalAverages, int32_t pointCount, int32_t totalPoints);
