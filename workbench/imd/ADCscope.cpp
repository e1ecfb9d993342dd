/*
 * The engine prepares the device, then loops: one 512-byte block per pass, mean removed, copied
 * into trace_ and handed to the display, until a stop is requested. TScopeTrace turns a block into
 * chart points and turns the gain into value-axis limits.
 */
#include "workbench/imd/ADCscope.h"

#include "common/Clock.h"
#include "devicelink/usb_base.h"

namespace {

constexpr int kBlockBytes = 512;  // 256 samples of channel 1
constexpr uint32_t kStartWaitMs = 200;
// 256 points reach 256 × 0.03906 = 9.999 ms, just inside the 0..10 ms axis.
constexpr double kMsPerSample = 0.03906;
constexpr double kFullScalePercent = 330;  // 32767 reads about 99.3 %

}  // namespace

TADCscopeEngine::TADCscopeEngine(tUSBbase& device, IClock& sleeper, IADCscopeDisplay& display)
    : TAcquisitionWorker(device, sleeper), display_(display) {}

void TADCscopeEngine::SetUp() {
    device_.SetAmp1PowerOn();
    device_.Use25KHz();
    device_.SetAdcActive(true);
    device_.SetAdcDataLength(kTracePoints);
    device_.SetAdcSweepNum(1);
    device_.cmdSetAdcChanEnables(1);
    sleeper_.Sleep(kStartWaitMs);
}

void TADCscopeEngine::PowerDown() {
    device_.SetLowPowerMode();
    device_.SetAmp1PowerOff();
}

void TADCscopeEngine::CloseDown() {
    device_.cmdSetAdcChanEnables(3);
    PowerDown();
}

void TADCscopeEngine::Execute(std::stop_token stop) {
    frame::TBlockReader reader(device_, samples_);
    do {
        device_.Go();
        reader.Read(kBlockBytes);
        device_.Stop();
        frame::RemoveMean(samples_, kTracePoints);
        for (int i = 1; i <= kTracePoints; ++i) trace_[i] = samples_[i];
        // The display call returns only after the window has drawn the block. The stop is checked
        // afterwards, so each Start reads at least one block.
        display_.ShowTrace(trace_);
    } while (!stop.stop_requested());
}

void TScopeTrace::ShowTrace(const TTraceSamples& samples) {
    points_.clear();
    points_.reserve(TTraceSamples::Count);
    for (int i = 1; i <= TADCscopeEngine::kTracePoints; ++i)
        points_.push_back({i * kMsPerSample, samples[i] / kFullScalePercent, LineColor()});
}

void TScopeTrace::ZoomIn() {
    // Gain steps 1, 2, 4 … 2048, eleven steps at most; at the limits the gain stays and the axis
    // is set again.
    if (gain_ < kMaxGain) gain_ *= 2;
    SetAxis();
}

void TScopeTrace::ZoomOut() {
    if (gain_ > 1) gain_ /= 2;
    SetAxis();
}

void TScopeTrace::SetAxis() {
    // Gain 4 gives ±25 % with a step of 6.25.
    left_.maximum = 100.0 / gain_;
    left_.minimum = -100.0 / gain_;
    left_.increment = 25.0 / gain_;
}
