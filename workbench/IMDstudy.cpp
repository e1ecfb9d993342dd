/*
 * Drives the hardware for the live IMD study. SetUp powers the chosen amplifier, sets the
 * attenuators and loads two sine tones into DAC RAM. Execute then repeats capture passes until
 * stopped, keeping running sums so each displayed spectrum is the average of every block taken so
 * far. CloseDown and PowerDown switch the amplifiers off, and the free functions build and fill
 * the bar chart, marking the tones and the 2F1-F2 and 2F2-F1 products.
 */
#include "workbench/IMDstudy.h"

#include <array>

#include "common/Numeric.h"
#include "devicelink/usb_base.h"

namespace {

constexpr int kBlockBytes = 1024;  // 512 samples of channel 1
constexpr int kSweeps = 18;        // two dropped, sixteen kept
constexpr double kGainAdjustment = -73;
constexpr uint32_t kPowerWaitMs = 300;
constexpr uint32_t kSettleMs = 800;
constexpr uint32_t kPassWaitMs = 50;
constexpr int kBars = 204;
constexpr double kBarOrigin = -130;

// Attenuation for a level slider: 7 dB at 0 dB, one byte.
uint8_t LevelAttenuation(int32_t level) { return num::Narrow<uint8_t>(int64_t{7} - level); }

}  // namespace

TIMDstudyEngine::TIMDstudyEngine(tUSBbase& device, IClock& sleeper, const TSineTable& sineTable,
                                 TStimulusBuffer& stimulus, IIMDstudyDisplay& display)
    : TAcquisitionWorker(device, sleeper),
      sineTable_(sineTable),
      stimulus_(stimulus),
      display_(display) {
    fft_.SetNumberDataPoints(frame::kPoints);
    fft_.SetDataType(tReal);
    fft_.SetPrecision(p10mdB);
    fft_.SetGainAdjustment(kGainAdjustment);
    fft_.SetuSPerPoint(40);
}

// Amp1 selects amplifier map 1, otherwise map 2; each level becomes an attenuation byte of 7 minus
// the level, so L1 = -5 gives 12.
void TIMDstudyEngine::SetUp(const TIMDstudySettings& settings) {
    const frame::AmplifierMap amp(settings.Amp1 ? 1 : 2);
    const uint8_t a1 = LevelAttenuation(settings.L1);
    const uint8_t a2 = LevelAttenuation(settings.L2);

    amp.PowerOn(device_);
    // Only amplifier 2 is recorded, since PowerDown always switches amplifier 1 off but amplifier
    // 2 only when this flag says SetUp powered it.
    if (amp.Number() == 2) amp2Powered_ = true;
    sleeper_.Sleep(kPowerWaitMs);
    frame::SettleAdc(device_, sleeper_, true);
    device_.SetDac1Active(true);
    device_.SetDac2Active(true);
    amp.Relays(device_, 7);
    device_.cmdSetAdcChanEnables(1);
    device_.SetAdcNormalInputs();
    frame::SetAttenuators(device_, amp, a1, a2);
    sleeper_.Sleep(kSettleMs);
    device_.SetAdcMUX(amp.Mux());
    device_.SetAdcDataLength(frame::kPoints);
    device_.SetAdcDelayCount(10);

    f1_ = settings.F1;
    // Both tones pass through the one stimulus buffer, so each must be loaded into its page before
    // the next MakeSineWave overwrites it.
    frame::MakeSineWave(stimulus_, sineTable_, frame::BinOf(f1_));
    frame::LoadDacRamPair(device_, stimulus_, amp.FirstTonePage());
    f2_ = settings.F2;
    frame::MakeSineWave(stimulus_, sineTable_, frame::BinOf(f2_));
    frame::LoadDacRamPair(device_, stimulus_, amp.SecondTonePage());

    device_.SetDacChanEnables(amp.BothChannelBits());
    device_.SetDataLength(frame::kPoints);
    device_.SetAdcDataLength(frame::kPoints);
}

void TIMDstudyEngine::PowerDown() {
    device_.SetLowPowerMode();
    device_.SetAmp1PowerOff();
    if (amp2Powered_) {
        device_.SetAmp2PowerOff();
        amp2Powered_ = false;
    }
}

void TIMDstudyEngine::CloseDown() {
    // Restores the ADC channel enables that SetUp changed to 1.
    device_.cmdSetAdcChanEnables(3);
    PowerDown();
}

void TIMDstudyEngine::Execute(std::stop_token stop) {
    device_.SetSweepNum(kSweeps);
    device_.SetAdcSweepNum(kSweeps);
    std::array<int64_t, frame::kPoints> sums{};
    int64_t blockCount = 0;
    frame::TBlockReader reader(device_, samples_);
    // At least one pass always runs, and a stop request is seen only after a whole pass, including
    // its display and pause.
    do {
        device_.Go();
        reader.Discard(2, kBlockBytes);
        reader.Sum(kBlocksPerPass, kBlockBytes);
        device_.Stop();
        for (std::size_t k = 0; k < sums.size(); ++k) sums[k] += reader.Sums()[k];
        blockCount += kBlocksPerPass;

        // spectrum_ is filled from index 1, each value the mean over all blocks so far; a sum of
        // 3200 after 32 blocks gives 100.
        for (int k = 1; k <= frame::kPoints; ++k)
            spectrum_[k] = static_cast<double>(static_cast<long double>(sums[static_cast<std::size_t>(k - 1)]) /
                                               blockCount);
        fft_.SetGainAdjustment(kGainAdjustment);
        // Computed in place over the averages, which are rebuilt from the sums on the next pass.
        fft_.ComputeSpectrum(spectrum_.data(), spectrum_.data());
        display_.ShowSpectrumBars(spectrum_, blockCount);
        sleeper_.Sleep(kPassWaitMs);
    } while (!stop.stop_requested());
}

// With tone bins 10 and 12, bars 10 and 12 are white, bars 8 and 14 aqua, all others red.
ChartColor StudyBarColor(int bar, int32_t f1, int32_t f2) {
    const int b1 = frame::BinOf(f1);
    const int b2 = frame::BinOf(f2);
    if (bar == b1 || bar == b2) return chart_colors::White;
    if (bar == 2 * b1 - b2 || bar == 2 * b2 - b1) return chart_colors::Aqua;
    return chart_colors::Red;
}

SpectrumChart MakeStudyChart() {
    ChartSeries bars;
    bars.name = "BarSeries1";
    bars.title = "IMDbar";
    bars.kind = SeriesKind::Bars;
    bars.color = chart_colors::Red;
    bars.origin = kBarOrigin;
    SpectrumChart chart("Chart1", {bars});
    chart.SetLeftAxis({"dB", kBarOrigin, 10, 5});
    return chart;
}

// Bar b's height is spectrum element b + 1 divided by 100, while its colour compares b itself with
// the tone bins.
void ShowStudyBars(SpectrumChart& chart, const TIMDspectrum& spectrum, int32_t f1, int32_t f2) {
    std::vector<ChartPoint> bars;
    bars.reserve(kBars);
    for (int b = 1; b <= kBars; ++b)
        bars.push_back({frame::ChartKHz(b), spectrum[b + 1] / 100, StudyBarColor(b, f1, f2)});
    chart.SetPoints("BarSeries1", std::move(bars));
}

std::string StudyAvesCaption(int64_t blockCount) { return "Aves=" + std::to_string(blockCount); }
