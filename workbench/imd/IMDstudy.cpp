/*
 * Runs the IMD study: SetUp powers and routes one amplifier and loads its two tones, and Execute
 * repeats Go passes whose block sums build a running average. Each averaged spectrum goes to the
 * display, and CloseDown switches the device off afterwards. The free functions turn a spectrum
 * into the chart's coloured bars and caption. Execute expects SetUp to have run first, since only
 * SetUp selects the amplifier, its relays and the DAC pages the tones play from.
 */
#include "workbench/imd/IMDstudy.h"

#include <array>

#include "common/Numeric.h"
#include "devicelink/usb_base.h"

namespace {

constexpr int kBlockBytes = 1024;  // 512 samples of channel 1
constexpr int kSweeps = 18;        // two dropped, sixteen kept
constexpr uint32_t kPassWaitMs = 50;
constexpr int kBars = 204;
constexpr double kBarOrigin = -130;

}  // namespace

TIMDstudyEngine::TIMDstudyEngine(tUSBbase& device, IClock& sleeper, const TSineTable& sineTable,
                                 TStimulusBuffer& stimulus, IIMDstudyDisplay& display)
    : TIMDtwoToneWorker(device, sleeper, sineTable, stimulus), display_(display) {}

void TIMDstudyEngine::SetUp(const TIMDstudySettings& settings) {
    // Both attenuations are worked out before anything is powered, so a level above 7 throws
    // ERangeError with the device untouched; L = -50 gives 57, L = 0 gives 7.
    const uint8_t a1 = LevelAttenuation(settings.L1);
    const uint8_t a2 = LevelAttenuation(settings.L2);
    SetUpAmplifier(settings.Amp1, 7, a1, a2);
    f1_ = settings.F1;
    f2_ = settings.F2;
    // The tones are loaded after SetUpAmplifier because the pages they go to belong to the
    // amplifier chosen there.
    LoadTones(f1_, f2_);
    EnableBothTones();
}

void TIMDstudyEngine::CloseDown() {
    device_.cmdSetAdcChanEnables(3);
    PowerDown();
}

void TIMDstudyEngine::Execute(std::stop_token stop) {
    // 18 per Go: the two Discard blocks plus kBlocksPerPass.
    device_.SetSweepNum(kSweeps);
    device_.SetAdcSweepNum(kSweeps);
    std::array<int64_t, frame::kPoints> sums{};
    int64_t blockCount = 0;
    frame::TBlockReader reader(device_, samples_);
    do {
        device_.Go();
        reader.Discard(2, kBlockBytes);
        reader.Sum(kBlocksPerPass, kBlockBytes);
        device_.Stop();
        // Each pass is added into 64-bit sums and divided by the total count, which gives the
        // average since Start; after three passes blockCount is 48.
        for (std::size_t k = 0; k < sums.size(); ++k) sums[k] += reader.Sums()[k];
        blockCount += kBlocksPerPass;
        AverageSpectrum(sums, blockCount, spectrum_);
        display_.ShowSpectrumBars(spectrum_, blockCount);
        sleeper_.Sleep(kPassWaitMs);
    } while (!stop.stop_requested());
}

ChartColor StudyBarColor(int bar, int32_t f1, int32_t f2) {
    const int b1 = frame::BinOf(f1);
    const int b2 = frame::BinOf(f2);
    // The primaries are tested first, so a bar that is also a product bin stays white.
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

void ShowStudyBars(SpectrumChart& chart, const TIMDspectrum& spectrum, int32_t f1, int32_t f2) {
    std::vector<ChartPoint> bars;
    bars.reserve(kBars);
    for (int b = 1; b <= kBars; ++b)
        bars.push_back({frame::ChartKHz(b), spectrum[b + 1] / 100, StudyBarColor(b, f1, f2)});
    chart.SetPoints("BarSeries1", std::move(bars));
}

std::string StudyAvesCaption(int64_t blockCount) { return "Aves=" + std::to_string(blockCount); }
