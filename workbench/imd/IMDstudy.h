#pragma once
// The IMD study: two tones F1 and F2 at the levels L1 and L2 on the two
// stimulus channels of one amplifier, looped back through the pad (relay
// pattern 7), and a live bar spectrum of the response averaged over every
// block since Start. The primaries are drawn white, the third-order products
// 2F1-F2 and 2F2-F1 aqua, everything else red.
//
// The engine is free of widgets: the window's Start runs SetUp on its own
// thread, a worker thread runs the body (Run), and the display sink receives
// each pass's spectrum while the worker waits.
#include <cstdint>
#include <string>

#include "workbench/imd/IMDtwoTone.h"
#include "workbench/measurement/SpectrumChart.h"

// What Start takes from the window: the amplifier and the four sliders.
struct TIMDstudySettings {
    bool Amp1 = true;  // amplifier 1, else amplifier 2
    int32_t F1 = 2000;  // Hz
    int32_t F2 = 2100;  // Hz
    int32_t L1 = 0;     // dB, -50..0
    int32_t L2 = 0;     // dB, -50..0
};

// Where the worker shows each pass; called on the worker's thread, and the
// worker waits until it returns. An exception thrown here ends the worker.
class IIMDstudyDisplay {
public:
    virtual ~IIMDstudyDisplay() = default;
    // The spectrum of the average of all blockCount blocks so far.
    virtual void ShowSpectrumBars(const TIMDspectrum& spectrum, int64_t blockCount) = 0;
};

class TIMDstudyEngine : public TIMDtwoToneWorker {
public:
    static constexpr int kBlocksPerPass = 16;

    // stimulus: the main window's DAC wave buffer.
    TIMDstudyEngine(tUSBbase& device, IClock& sleeper, const TSineTable& sineTable,
                    TStimulusBuffer& stimulus, IIMDstudyDisplay& display);

    // Start's device set-up and tone loading, in the order the interface
    // wants them: power and settle, relays 7, attenuators 7 - L1 and 7 - L2
    // on the amplifier's pair (96 on the other), MUX, both tones into the
    // amplifier's DAC pages, DAC enables. Waits 300, 700 and 800 ms.
    void SetUp(const TIMDstudySettings& settings);
    // When the window closes: cmdSetAdcChanEnables(3), then as PowerDown.
    void CloseDown();

    int32_t F1() const { return f1_; }
    int32_t F2() const { return f2_; }

protected:
    // 18 blocks per Go: two dropped, sixteen added to the running sums of
    // the whole collection; the average's spectrum is shown, then a 50 ms
    // wait; the stop request is honoured after the wait, so a pass once
    // begun is completed and shown. The sums and the block count are
    // 64-bit: a collection may run for days of full-scale samples.
    void Execute(std::stop_token stop) override;

private:
    IIMDstudyDisplay& display_;
    TIMDspectrum spectrum_;
    int32_t f1_ = 0;
    int32_t f2_ = 0;
};

// Colour of bar b for the tones F1 and F2 (Hz): white at their bins b1 and
// b2; otherwise aqua at the products 2 b1 - b2 and 2 b2 - b1 (the bins the
// products of the played tones fall in); otherwise red.
ChartColor StudyBarColor(int bar, int32_t f1, int32_t f2);

// The study window's chart as designed: title "FFT spectrum", "KHz" 0..10
// step 1, "dB" -130..10 step 5, lime on black, one bar series "BarSeries1"
// titled "IMDbar" standing on -130.
SpectrumChart MakeStudyChart();
// The bars of a spectrum: for b = 1..204 a bar at b / 20.4 kHz, height
// spectrum[b + 1] / 100 dB, coloured for F1 and F2; the old bars go first.
void ShowStudyBars(SpectrumChart& chart, const TIMDspectrum& spectrum, int32_t f1, int32_t f2);
// "Aves=" and the block count.
std::string StudyAvesCaption(int64_t blockCount);
