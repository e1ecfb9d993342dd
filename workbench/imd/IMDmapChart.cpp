/*
 * Keeps what the IMD chart shows as plain data: ten point lists, one per level, filled from the
 * window's map through a stored reference. A Start lays out the grid with ClearSeries and
 * AddGridPoint, ShowLatestPoint moves single points, and RedrawAll rebuilds every list for the
 * current display mode and value axis. Every change ends in Changed, which calls the view's
 * listener so it redraws.
 */
#include "workbench/imd/IMDmapChart.h"

#include <algorithm>

#include "common/Numeric.h"

// Only a reference to the map is kept, so the map must outlive the model.
TIMDmapChart::TIMDmapChart(const TIMDmap& map, std::function<int32_t()> levelsNow)
    : map_(map), levelsNow_(std::move(levelsNow)) {}

void TIMDmapChart::SetBackground(ChartColor color) {
    background_ = color;
    Changed();
}

const std::vector<ChartPoint>& TIMDmapChart::Series(int level) const {
    if (level < 1 || level > SeriesCount) throw ERangeError("Range check error");
    return series_[static_cast<std::size_t>(level - 1)];
}

double TIMDmapChart::PlottedValue(const TIMDpoint& p) const {
    switch (displayMode_) {
        case imd_display::DPabsolute: return p.DP;
        // The relative modes subtract the point's L2: DP -80 with L2 -20 plots at -60; s/n gives
        // DP -80 over noise -100 as 20.
        case imd_display::DPrelative: return p.DP - p.L2;
        case imd_display::NoiseAbsolute: return p.Noise;
        case imd_display::NoiseRelative: return p.Noise - p.L2;
        case imd_display::SigNoise: return p.DP - p.Noise;
        default: return p.Phase;
    }
}

// A value at or below the axis minimum is drawn on it: -140 with the minimum at -130 is drawn at
// -130.
double TIMDmapChart::ShownValue(double v) const { return v > left_.minimum ? v : left_.minimum; }

void TIMDmapChart::ClearSeries() {
    for (auto& s : series_) s.clear();
    Changed();
}

void TIMDmapChart::AddGridPoint(int level, double x, double y) {
    if (level < 1 || level > SeriesCount) throw ERangeError("Range check error");
    series_[static_cast<std::size_t>(level - 1)].push_back({x, y, LineColor()});
    Changed();
}

void TIMDmapChart::ShowLatestPoint(int32_t curFreq, int32_t curLevel) {
    // Indices outside the series are ignored rather than thrown; only y changes, and Changed runs
    // even when nothing moved.
    if (curLevel >= 1 && curLevel <= SeriesCount && curFreq >= 1) {
        std::vector<ChartPoint>& s = series_[static_cast<std::size_t>(curLevel - 1)];
        const auto index = static_cast<std::size_t>(curFreq - 1);
        if (index < s.size()) s[index].y = ShownValue(PlottedValue(map_.Points[curFreq][curLevel]));
    }
    Changed();
}

void TIMDmapChart::RedrawAll() {
    for (auto& s : series_) s.clear();
    // Without a levelsNow function no series is built; counts are capped at the table's size, a
    // negative NFreqs builds empty series, and series above the level count stay empty.
    const int32_t levels = std::min<int32_t>(levelsNow_ ? levelsNow_() : 0, kIMDmaxLevels);
    const int32_t freqs = std::min<int32_t>(map_.NFreqs, kIMDmaxFreqs);
    for (int level = 1; level <= levels; ++level) {
        std::vector<ChartPoint>& s = series_[static_cast<std::size_t>(level - 1)];
        s.reserve(static_cast<std::size_t>(std::max(freqs, 0)));
        for (int fi = 1; fi <= freqs; ++fi) {
            const TIMDpoint& p = map_.Points[fi][level];
            // x is F2 in kHz: 2,500 Hz is drawn at 2.5.
            s.push_back({p.F2 / 1000.0, ShownValue(PlottedValue(p)), LineColor()});
        }
    }
    Changed();
}

void TIMDmapChart::SetValueAxis(double minimum, double maximum) {
    left_.minimum = minimum;
    left_.maximum = maximum;
}

void TIMDmapChart::DisplayButtonClick(TIMDquantity quantity, bool absolute) {
    // Leaving s/n mode restores -130..10, so 5 dB shifts made before entering it are lost.
    if (snMode_) {
        snMode_ = false;
        SetValueAxis(-130, 10);
    }
    switch (quantity) {
        case TIMDquantity::DP:
            displayMode_ = absolute ? imd_display::DPabsolute : imd_display::DPrelative;
            title_ = absolute ? "IMDs absolute dB" : "IMDs relative to L1/L2";
            break;
        case TIMDquantity::Noise:
            displayMode_ = absolute ? imd_display::NoiseAbsolute : imd_display::NoiseRelative;
            title_ = absolute ? "Noise absolute dB" : "Noise relative to L1/L2";
            break;
        case TIMDquantity::Phase:
            displayMode_ = imd_display::Phase;
            title_ = "IMD phase";
            break;
        case TIMDquantity::SigNoise:
            displayMode_ = imd_display::SigNoise;
            title_ = "Sig/Noise ratio";
            snMode_ = true;
            SetValueAxis(0, 30);
            break;
    }
    RedrawAll();
}

void TIMDmapChart::UpBtnClick() {
    // Both bounds move together, keeping the span: -130..10 becomes -125..15.
    SetValueAxis(left_.minimum + 5, left_.maximum + 5);
    RedrawAll();
}

void TIMDmapChart::DownBtnClick() {
    SetValueAxis(left_.minimum - 5, left_.maximum - 5);
    RedrawAll();
}

void TIMDmapChart::Changed() {
    if (listener_) listener_();
}

std::string AvesCaption(int64_t totalAverages, int32_t pointCount, int32_t totalPoints) {
    std::string caption = "Aves=" + std::to_string(totalAverages);
    if (totalPoints != 0)
        caption += "  " + std::to_string(num::Round<int32_t>(pointCount * 100.0L / totalPoints)) + "%";
    return caption;
}
