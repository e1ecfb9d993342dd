#pragma once
// The ADC oscilloscope: one free-running trace of 256 samples of the ADC's
// first channel (10.24 ms) after another, amplifier 1 powered, the block
// mean taken off, with a vertical zoom in steps of two.
//
// Free of widgets: the engine is the set-up, the worker body and the
// power-down; TScopeTrace holds what the chart shows, for the window's view
// and for tests.
#include <cstdint>
#include <vector>

#include "workbench/imd/AcquisitionWorker.h"
#include "workbench/BoundedArray.h"
#include "workbench/measurement/MeasurementFrame.h"
#include "workbench/measurement/SpectrumChart.h"

// The last block with its mean taken off.
using TTraceSamples = BoundedArray<int16_t, 1, 256>;

// Where the worker shows each block; called on the worker's thread while it waits.
class IADCscopeDisplay {
public:
    virtual ~IADCscopeDisplay() = default;
    virtual void ShowTrace(const TTraceSamples& samples) = 0;
};

class TADCscopeEngine : public TAcquisitionWorker {
public:
    static constexpr int kTracePoints = 256;

    TADCscopeEngine(tUSBbase& device, IClock& sleeper, IADCscopeDisplay& display);

    // Start: amplifier 1 on (always), 25 kHz, ADC active, 256 points, one
    // sweep, channel 1; then 200 ms. Nothing else is set: the ADC sees what
    // relays, attenuators and DACs were left at.
    void SetUp();
    // After a collection: SetLowPowerMode, SetAmp1PowerOff.
    void PowerDown();
    // When the window closes: cmdSetAdcChanEnables(3), then as PowerDown.
    void CloseDown();

protected:
    // Go, one 512-byte block, Stop; each sample less the block mean, rounded
    // (halves to even) and limited to 16 bits; shown; again at once until the
    // stop request.
    void Execute(std::stop_token stop) override;

private:
    IADCscopeDisplay& display_;
    TSampleBuffer samples_;
    TTraceSamples trace_;
};

// The trace chart: "ms" 0..10 at the bottom, "%" -100..100 at the left,
// black, one lime line; Gain 1..2048 narrows the value axis to
// +-100 / Gain. The samples are drawn at TraceSamples[i] / 330 percent
// whatever the gain, so a zoom step enlarges the trace twofold.
class TScopeTrace {
public:
    static constexpr int32_t kMaxGain = 2048;

    int32_t Gain() const { return gain_; }
    const ChartAxis& BottomAxis() const { return bottom_; }
    const ChartAxis& LeftAxis() const { return left_; }
    ChartColor Background() const { return chart_colors::Black; }
    ChartColor Foreground() const { return chart_colors::Lime; }
    ChartColor LineColor() const { return chart_colors::Lime; }
    const std::vector<ChartPoint>& Points() const { return points_; }

    // Point i at i x 0.03906 ms and TraceSamples[i] / 330 %.
    void ShowTrace(const TTraceSamples& samples);
    // Gain doubled up to 2048, or halved down to 1; the value axis follows.
    void ZoomIn();
    void ZoomOut();

private:
    void SetAxis();

    int32_t gain_ = 1;
    ChartAxis bottom_{"ms", 0, 10, 1};
    ChartAxis left_{"%", -100, 100, 25};
    std::vector<ChartPoint> points_;
};
