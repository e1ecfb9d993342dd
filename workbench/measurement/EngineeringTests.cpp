/*
 * Runs the five engineering spectrum tests and draws their results on Chart1. Each public test
 * hands a lambda to RunSpectrumTest, which `Run` calls with the chosen amplifier's map;
 * RunSpectrumTest resets the chart, runs the lambda, then sets the title. Each lambda configures
 * the device, fills core_.Samples by reading and averaging blocks, turns them into levels with
 * RealFFT1 in place, and plots them with PlotBins. The tests share core_.Samples, StimulusBuf and
 * RealFFT1, so they must not overlap, and a test leaves these buffers holding its own data.
 */
#include "workbench/measurement/EngineeringTests.h"

#include <array>

#include "devicelink/usb_base.h"

namespace {

using frame::AmplifierMap;

// Block size for the single-channel reads (ADC channel enables 1).
constexpr int kBlock = 1024;  // 512 samples of channel 1
// Block size for the two-channel reads (channel enables 3), as used by AmplifierNoise.
constexpr int kPairBlock = 2048;

// The spectrum component back in its integer form on every way out.
class RealDataType {
public:
    // Switches RealFFT1 to real input for the guard's lifetime and back to tInteger in the
    // destructor, so an exception from ComputeSpectrum cannot leave it in real mode; copying is
    // deleted so the switch back happens once.
    explicit RealDataType(TRealFFT& fft) : fft_(fft) { fft_.SetDataType(tReal); }
    ~RealDataType() { fft_.SetDataType(tInteger); }
    RealDataType(const RealDataType&) = delete;
    RealDataType& operator=(const RealDataType&) = delete;

private:
    TRealFFT& fft_;
};

}  // namespace

// chart_ is a reference bound to core.Chart1, so the core must outlive this handler.
TEngineeringTests::TEngineeringTests(TWorkbenchCore& core, IMeasurementView& view)
    : TMeasuringHandler(core, view), chart_(core.Chart1) {}

void TEngineeringTests::RunSpectrumTest(const std::function<void(const AmplifierMap&)>& body,
                                        const std::string& title) {
    Run([&](const AmplifierMap& amp) {
        // Every test starts from the same axis and with all four series empty, so no plot from an
        // earlier test remains.
        chart_.SetBottomAxis({"kHz", 0, 10, 1});
        for (const char* series : {"LineSeries1", "LineSeries2", "LineSeries3", "BarSeries1"})
            chart_.Clear(series);
        // Lets the emptied chart repaint before the body blocks the thread with device reads.
        view_.ProcessMessages();
        body(amp);
        // Reached only when the body returns; an exception skips the title.
        chart_.SetTitle(title);
    });
}

void TEngineeringTests::ShowNoise() {
    frame::RemoveMeanAndWindow(core_.Samples, core_.HannWindow);
    frame::ComputeLevels(core_.RealFFT1, core_.Samples.data(), frame::kGainAdjustmentTones);
    // Each level is divided by 100 and raised by 6, e.g. a value of 1234 plots at 18.34.
    PlotBins(chart_, "BarSeries1", [this](int k) { return E(k) / 100.0 + 6; });
}

void TEngineeringTests::Harmonics() {
    RunSpectrumTest(
        [this](const AmplifierMap& amp) {
            CommonSetUp(amp, 300, 1);
            frame::SetAttenuators(device_, amp, 27, frame::kUnusedAttenuator);
            device_.SetAdcMUX(amp.Mux());
            device_.cmdSetAdcChanEnables(1);
            device_.SetAdcNormalInputs();
            // Waits 200 ms after switching inputs before the capture is configured.
            sleeper_.Sleep(200);
            device_.SetAdcDataLength(512);
            // 102 sweeps for the 100 averaged blocks: the same two spare sweeps that Crosstalk
            // discards explicitly before summing.
            device_.SetAdcSweepNum(102);
            device_.SetAdcDelayCount(10);
            frame::MakeSineWave(core_.StimulusBuf, core_.SineTable, 20);
            frame::LoadDacRamPair(device_, core_.StimulusBuf, amp.FirstTonePage());
            device_.SetDacChanEnables(amp.BothChannelBits());
            device_.SetDataLength(512);
            device_.SetSweepNum(102);
            view_.SetProgress(0);
            frame::AverageBlocks(device_, core_.Samples, 100, kBlock, &view_);
            frame::ComputeLevels(core_.RealFFT1, core_.Samples.data(),
                                 frame::kGainAdjustmentTones);
            // The tone and its 2nd to 5th harmonics marked.
            PlotBins(
                chart_, "BarSeries1", [this](int k) { return E(k + 1) / 100.0; }, frame::ChartKHz,
                {20, 40, 60, 80, 100});
        },
        "THD, ave=100, FFT spectrum");
}

void TEngineeringTests::Intermodulation() {
    RunSpectrumTest(
        [this](const AmplifierMap& amp) {
            view_.SetProgress(0);
            CommonSetUp(amp, 300, 7);
            device_.cmdSetAdcChanEnables(1);
            device_.SetAdcNormalInputs();
            frame::SetAttenuators(device_, amp, 7, 7);
            sleeper_.Sleep(800);
            device_.SetAdcMUX(amp.Mux());
            device_.SetAdcDataLength(512);
            device_.SetAdcDelayCount(10);
            frame::AverageTwoTones(device_, core_.Samples, core_.StimulusBuf, core_.SineTable,
                                   amp, &view_);

            // The averages as whole numbers in doubles, transformed in the real form.
            std::array<double, frame::kPoints> d{};
            // Copies E(1..kPoints) into d[0..kPoints-1], so d is indexed from zero and the plot
            // below needs no +1.
            for (int i = 1; i <= frame::kPoints; ++i) d[static_cast<size_t>(i - 1)] = E(i);
            {
                // The block scope ends the guard right after the transform, so RealFFT1 is back in
                // integer mode before plotting.
                const RealDataType real(core_.RealFFT1);
                core_.RealFFT1.SetGainAdjustment(frame::kGainAdjustmentTones);
                core_.RealFFT1.ComputeSpectrum(d.data(), d.data());
            }
            // The tones and the third-order products 2F1-F2 and 2F2-F1 marked.
            constexpr int f1 = frame::kImdF1;
            constexpr int f2 = frame::kImdF2;
            PlotBins(
                chart_, "BarSeries1", [&d](int k) { return d[static_cast<size_t>(k)] / 100.0; },
                frame::ChartKHz, {f1, f2, 2 * f1 - f2, 2 * f2 - f1});
        },
        "IMD, ave=200, FFT spectrum");
}

void TEngineeringTests::Crosstalk() {
    RunSpectrumTest(
        [this](const AmplifierMap& amp) {
            CommonSetUp(amp, 300, 1);
            device_.cmdSetAdcChanEnables(1);
            device_.SetAdcNormalInputs();
            // The first attenuator is unused and the second is set to 30, the level for the
            // channel that plays.
            frame::SetAttenuators(device_, amp, frame::kUnusedAttenuator, 30);
            device_.SetAdcMUX(amp.Mux());
            sleeper_.Sleep(700);
            device_.SetAdcDelayCount(10);

            // Only the second channel plays; the first is silent.
            const TStimulusBuffer silence{};
            frame::TBlockReader reader(device_, core_.Samples);
            constexpr int kTones = 8;
            constexpr int kPasses = 2;
            constexpr int kPerPass = 50;
            // Tones at 20, 40, …, 160, one per pass of this loop, each averaged separately.
            for (int i = 1; i <= kTones; ++i) {
                frame::MakeSineWave(core_.StimulusBuf, core_.SineTable, 20 * i);
                reader.ClearSums();
                frame::LoadDacRamPair(device_, core_.StimulusBuf, amp.SecondTonePage());
                frame::LoadDacRamPair(device_, silence, amp.FirstTonePage());
                device_.SetDacChanEnables(amp.SecondChannelBit());
                device_.SetDataLength(512);
                // 52 sweeps per Go: Discard drops the first two blocks and the remaining 50 are
                // summed.
                device_.SetSweepNum(kPerPass + 2);
                device_.SetAdcSweepNum(kPerPass + 2);
                device_.SetAdcDataLength(512);
                view_.SetProgress(0);
                for (int pass = 1; pass <= kPasses; ++pass) {
                    device_.Go();
                    reader.Discard(2, kBlock);
                    for (int j = 1; j <= kPerPass; ++j) {
                        reader.Add(kBlock);
                        // The progress runs from 1 to 100 over both passes, e.g. pass 2, block 10
                        // gives 60.
                        view_.SetProgress((pass - 1) * kPerPass + j);
                    }
                    device_.Stop();
                }
                // Divides by 100, the number of blocks summed over both passes.
                reader.StoreAverage(kPasses * kPerPass);
                frame::ComputeLevels(core_.RealFFT1, core_.Samples.data(),
                                     frame::kGainAdjustmentTones);
                // LineSeries1 is cleared for each tone, so it shows only the latest spectrum.
                chart_.Clear("LineSeries1");
                PlotBins(chart_, "LineSeries1", [this](int k) { return E(k + 1) / 100.0 + 6; });
                // LineSeries3 gains one point per tone: x is the tone number and y is the level at
                // the driven tone's position, e.g. i = 3 reads E(61).
                chart_.AddXY("LineSeries3", i, E(20 * i + 1) / 100.0 + 6);
                view_.ProcessMessages();
                // Set inside the loop so the title shows while the later tones still run;
                // RunSpectrumTest sets the same title again.
                chart_.SetTitle("Crosstalk, ave=100, FFT spectrum");
            }
            device_.SetLowPowerMode();
        },
        "Crosstalk, ave=100, FFT spectrum");
}

void TEngineeringTests::AdcNoise() {
    RunSpectrumTest(
        [this](const AmplifierMap& amp) {
            // Both amplifiers are off, so only the ADC's own noise reaches the capture.
            device_.SetAmp1PowerOff();
            device_.SetAmp2PowerOff();
            frame::SettleAdc(device_, sleeper_, core_.UseHPF, 500);
            device_.SetAdcDataLength(640);
            device_.SetAdcSweepNum(1);
            device_.cmdSetAdcChanEnables(3);
            device_.SetAdcNormalInputs();
            // Both amplifiers are off; the multiplexer still follows the choice.
            device_.SetAdcMUX(amp.Mux());
            sleeper_.Sleep(1500);
            frame::TBlockReader reader(device_, core_.Samples);
            device_.Go();
            // One 512 block is dropped, then one block of pairs is kept; the single capture is not
            // averaged.
            reader.Discard(1, 512);
            reader.ReadPairs(1);
            device_.Stop();
            // The device goes to low power before the slower spectrum step.
            device_.SetLowPowerMode();
            ShowNoise();
        },
        "ADC noise floor, ave=1, FFT spectrum");
}

void TEngineeringTests::AmplifierNoise() {
    RunSpectrumTest(
        [this](const AmplifierMap& amp) {
            // Unlike AdcNoise, the chosen amplifier is powered, so its noise is measured.
            amp.PowerOn(device_);
            sleeper_.Sleep(300);
            frame::TBlockReader reader(device_, core_.Samples);
            reader.ClearSums();
            view_.SetProgress(0);
            frame::SettleAdc(device_, sleeper_, core_.UseHPF);
            device_.SetAdcMUX(amp.Mux());
            device_.SetAdcDataLength(640);
            device_.SetAdcSweepNum(1);
            device_.cmdSetAdcChanEnables(3);
            device_.SetAdcNormalInputs();
            sleeper_.Sleep(800);
            constexpr int kBlocks = 50;
            for (int i = 1; i <= kBlocks; ++i) {
                device_.Go();
                reader.Discard(1, 512);
                // Each Go yields one two-channel block after one dropped block; 50 such blocks are
                // summed.
                reader.Add(kPairBlock);
                device_.Stop();
                view_.SetProgress(frame::ProgressPercent(i, kBlocks));
            }
            device_.SetLowPowerMode();
            // Divides the sums by the 50 blocks before the spectrum is taken.
            reader.StoreAverage(kBlocks);
            ShowNoise();
        },
        "Amp noise floor, ave=50, FFT spectrum");
}
