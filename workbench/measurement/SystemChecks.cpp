/*
 * Runs the four hardware checks of the system-checks page on the shared FFT chart. Each public
 * handler clears the previous result and verdicts, then hands Run a lambda that receives the
 * chosen amplifier map. Inside, the lambda configures the device, acquires data, plots bins
 * through PlotBins, and forms verdicts from a limit rule combined with a DeviceFailureWatch. It
 * then formats the result line with the sc helpers and calls Finish to show and log it. The sc
 * free functions hold only the pass rules and text, so they need no device.
 */
#include "workbench/measurement/SystemChecks.h"

#include "common/TobrinsUtils.h"
#include "devicelink/usb_base.h"
#include "workbench/measurement/FunctionalTestReport.h"

namespace {

using frame::AmplifierMap;

// The block length given to AverageBlocks in both acquisitions of the frequency check.
constexpr int kBlock = 1024;
// The bin of the tone played during the attenuator check.
constexpr int kToneBin = 20;

}  // namespace

namespace sc {

// Both corners must be within their tolerance of the ft targets, and a miss on either one fails
// the pair.
bool CornersPass(int32_t lowHz, int32_t highHz) {
    return frame::Within(highHz, ft::kHighCornerTarget, kHighCornerTolerance) &&
           frame::Within(lowHz, ft::kLowCornerTarget, kLowCornerTolerance);
}

std::string GainResult(bool pass, int32_t hiGain, int32_t loGain, const RegionalSettings& rs) {
    // The verdict text comes first, followed by both gains formatted under the regional settings.
    return frame::VerdictText(pass) + ft::GainsText(hiGain, loGain, rs);
}

std::string AttenuatorResult(bool pass, double slope, double correlation,
                             const RegionalSettings& rs) {
    return frame::VerdictText(pass) + ft::AttenuatorText(slope, correlation, rs);
}

std::string FrequencyResult(bool pass1, const frame::Corners& stim1, bool pass2,
                            const frame::Corners& stim2) {
    // Wrapping the first part in std::string makes every + a string concatenation. For corners 430
    // and 6695 the first half reads "<verdict>, Stim1 Low=430Hz, High=6695Hz;   ".
    return std::string(frame::VerdictText(pass1)) + ", Stim1 Low=" + std::to_string(stim1.low) +
           "Hz, High=" + std::to_string(stim1.high) + "Hz;   " + frame::VerdictText(pass2) +
           ", Stim2 Low=" + std::to_string(stim2.low) + "Hz, High=" + std::to_string(stim2.high) +
           "Hz";
}

}  // namespace sc

// chart_ is bound to the core's FFTchart, so every check draws on that one chart.
TSystemChecks::TSystemChecks(TWorkbenchCore& core, IMeasurementView& view)
    : TMeasuringHandler(core, view), chart_(core.FFTchart) {}

void TSystemChecks::Finish(const char* heading, const AmplifierMap& amp) {
    // The same result line goes to the status bar and, after the amplifier's log line, into the
    // log block.
    view_.SetStatusText(result_);
    AppendLogBlock(heading, {amp.LogLine(), result_});
}

void TSystemChecks::PlotResponse(const char* series) {
    // Bin k is drawn from E at index k + 1 divided by 100, using PlotBins' default x mapping.
    PlotBins(chart_, series, [this](int k) { return E(k + 1) / 100.0; });
}

void TSystemChecks::StimulusOutput() {
    // This check sets no verdict, and its result line stays empty.
    result_.clear();
    verdicts_.clear();
    Run([this](const AmplifierMap& amp) {
        for (const char* series : {"SignalSpec", "Series1", "Series2", "IMDbar"})
            chart_.Clear(series);
        view_.SetStatusText(sc::kStimulusStatus);
        // Messages are processed so the cleared chart and the status text appear before the
        // blocking sleeps that follow.
        view_.ProcessMessages();

        amp.PowerOn(device_);
        sleeper_.Sleep(300);
        device_.Use25KHz();
        device_.SetDac1Active(true);
        device_.SetDac2Active(true);
        amp.Relays(device_, 24);
        frame::SetAttenuator(device_, amp.FirstAttenuator(), 12);
        frame::SetAttenuator(device_, amp.SecondAttenuator(), 12);
        sleeper_.Sleep(200);
        // Whatever the amplifier, all four DAC channels play: bins 20, 22, 24
        // and 26 in the page pairs 0/1, 2/3, 4/5 and 6/7.
        for (int channel = 0; channel < 4; ++channel) {
            frame::MakeSineWave(core_.StimulusBuf, core_.SineTable, 20 + 2 * channel);
            frame::LoadDacRamPair(device_, core_.StimulusBuf, static_cast<uint8_t>(2 * channel),
                                  2048);
        }
        // 15 sets the low four bits, one enable for each of the four loaded channels.
        device_.SetDacChanEnables(15);
        device_.SetDataLength(2048);
        device_.SetDacRamPage(0, 0);
        device_.SetSweepNum(200);
        device_.Go();
        view_.SetProgress(0);
        constexpr int kSeconds = 16;
        // The progress bar advances once per second: after 8 of 16 seconds it shows
        // ProgressPercent(8, 16).
        for (int i = 1; i <= kSeconds; ++i) {
            sleeper_.Sleep(1000);
            view_.SetProgress(frame::ProgressPercent(i, kSeconds));
        }
        // The device is stopped and put into low power before the empty log block is written.
        device_.Stop();
        device_.SetLowPowerMode();
        AppendLogBlock(sc::kStimulusHeading, {});
        view_.SetStatusText("");
    }, [this] { core_.Ui().InformationBox(sc::kStimulusInformation); });
}

void TSystemChecks::GainCheck() {
    result_.clear();
    verdicts_.clear();
    Run([this](const AmplifierMap& amp) {
        // The watch is created before any device call, so a failure from here until a verdict is
        // taken makes that verdict a Fail.
        const frame::DeviceFailureWatch watch(device_);
        chart_.SetBottomAxis({"kHz", 0, 10, 1});
        chart_.SetTitle("Gain test");
        chart_.Clear("Series1");
        chart_.Clear("SignalSpec");

        CommonSetUp(amp, 500, 1);
        device_.cmdSetAdcChanEnables(3);
        device_.SetAdcNormalInputs();
        frame::LoadGainTone(device_, core_.StimulusBuf, core_.SineTable, amp);
        device_.SetAdcMUX(amp.Mux());
        device_.SetAdcDataLength(2048);
        device_.SetAdcSweepNum(2);
        device_.SetAdcDelayCount(10);
        frame::SetAttenuators(device_, amp, 27, 95, 95);
        sleeper_.Sleep(200);

        const int32_t hiGain = frame::MeasureHighGain(device_, core_.Samples, core_.RealFFT1);
        // The high-gain trace is drawn between the two measurements, which share the core_.Samples
        // and core_.RealFFT1 buffers.
        PlotResponse("SignalSpec");
        const int32_t loGain =
            frame::MeasureLowGain(device_, sleeper_, core_.Samples, core_.RealFFT1, amp);
        // The low-gain trace is drawn 0.5 kHz to the right and 0.5 dB up.
        PlotBins(
            chart_, "Series1", [this](int k) { return E(frame::kChannel2 + k) / 100.0 + 0.5; },
            [](int k) { return frame::ChartKHz(k) + 0.5; });

        // The gain rule alone is not enough: any device failure since the watch began turns the
        // verdict into a Fail.
        const bool pass = ft::GainsPass(hiGain, loGain) && !watch.Failed();
        verdicts_ = {pass};
        result_ = sc::GainResult(pass, hiGain, loGain, core_.Regional());
        Finish(sc::kGainHeading, amp);
    });
}

void TSystemChecks::AttenuatorCheck() {
    result_.clear();
    verdicts_.clear();
    Run([this](const AmplifierMap& amp) {
        const frame::DeviceFailureWatch watch(device_);
        chart_.SetBottomAxis({"dB", -120, 0, 1});
        for (const char* series : {"SignalSpec", "Series1", "Series2", "IMDbar"})
            chart_.Clear(series);
        view_.ProcessMessages();

        CommonSetUp(amp, 300, 1);
        device_.cmdSetAdcChanEnables(1);
        device_.SetAdcNormalInputs();
        frame::SetAttenuators(device_, amp, 96, 96);
        sleeper_.Sleep(200);
        device_.SetAdcMUX(amp.Mux());
        device_.SetAdcDelayCount(10);
        frame::LoadScaledTone(device_, core_.StimulusBuf, kToneBin, amp,
                              frame::kAttenuatorFirstAmplitude);
        view_.SetProgress(0);
        // Statistics1 is cleared so the regression sees only this run's steps.
        core_.Statistics1.Clear();

        frame::TBlockReader reader(device_, core_.Samples);
        // Each step sets the next attenuation and re-arms the DAC and ADC lengths and sweep counts
        // before measuring.
        for (int b = 1; b <= frame::kAttenuatorSteps; ++b) {
            frame::SetAttenuatorStep(device_, core_.StimulusBuf, amp, b);
            device_.SetDacChanEnables(amp.FirstChannelBit());
            device_.SetDataLength(512);
            device_.SetSweepNum(12);
            device_.SetAdcSweepNum(12);
            device_.SetAdcDataLength(512);
            const int32_t level = frame::MeasureAttenuatorStep(device_, reader, core_.Samples,
                                                               core_.RealFFT1, b, view_);
            // The whole spectrum across the dB axis, and the tone's level at -(B - 1) dB.
            chart_.Clear("SignalSpec");
            PlotBins(
                chart_, "SignalSpec", [this](int k) { return E(k + 1) / 100.0 + 6; },
                [](int k) { return k / 2.04 - 120; });
            // Step b is plotted at 1 - b dB: b = 1 gives 0 and b = 10 gives -9. It carries the
            // same +6 offset as the spectrum.
            chart_.AddXY("Series2", 1 - b, level / 100.0 + 6);
            view_.ProcessMessages();
            chart_.SetTitle("Attenuator performance, ave=" +
                            std::to_string(frame::AttenuatorAverages(b)));
            // The regression uses x = -b and the unshifted level. Constant offsets on either axis
            // leave the slope and the correlation unchanged, so the values judged are the same as
            // for the plotted points.
            core_.Statistics1.AddPoint(-b, level / 100.0);
        }
        device_.SetLowPowerMode();

        // Both figures are taken over every step that was added in the loop.
        const double slope = core_.Statistics1.Slope();
        const double correlation = core_.Statistics1.Regression();
        const bool pass = ft::AttenuatorPasses(slope, correlation) && !watch.Failed();
        verdicts_ = {pass};
        result_ = sc::AttenuatorResult(pass, slope, correlation, core_.Regional());
        Finish(sc::kAttenuatorHeading, amp);
    });
}

void TSystemChecks::FrequencyCheck() {
    result_.clear();
    verdicts_.clear();
    Run([this](const AmplifierMap& amp) {
        const frame::DeviceFailureWatch watch(device_);
        chart_.SetBottomAxis({"kHz", 0, 10, 1});
        chart_.SetTitle("Frequency Response");
        for (const char* series : {"SignalSpec", "Series1", "Series2", "IMDbar"})
            chart_.Clear(series);
        view_.ProcessMessages();
        view_.SetProgress(0);

        CommonSetUp(amp, 300, 1);
        device_.cmdSetAdcChanEnables(1);
        device_.SetAdcNormalInputs();
        sleeper_.Sleep(200);
        device_.SetAdcMUX(amp.Mux());
        device_.SetAdcDataLength(512);
        device_.SetAdcSweepNum(52);
        device_.SetAdcDelayCount(10);
        device_.SetDataLength(512);
        device_.SetSweepNum(52);
        device_.SetDacChanEnables(amp.FirstChannelBit());
        // Only the channel under test gets attenuation 32, while the other is set to the unused
        // value. The second channel reverses this.
        frame::SetAttenuators(device_, amp, 32, frame::kUnusedAttenuator);

        // The sweep plays from both of the amplifier's page pairs.
        frame::MakeSweepWave(core_.StimulusBuf, core_.SineTable, 200, 9000);
        using frame::ByteHalf;
        const auto first = amp.FirstTonePage();
        const auto second = amp.SecondTonePage();
        // Each amplifier page gets the buffer's low byte half, and the page after it gets the high
        // half.
        frame::LoadDacRamPage(device_, core_.StimulusBuf, first, ByteHalf::Low);
        frame::LoadDacRamPage(device_, core_.StimulusBuf, second, ByteHalf::Low);
        frame::LoadDacRamPage(device_, core_.StimulusBuf, static_cast<uint8_t>(first + 1),
                              ByteHalf::High);
        frame::LoadDacRamPage(device_, core_.StimulusBuf, static_cast<uint8_t>(second + 1),
                              ByteHalf::High);

        // First channel; the stimulus spectrum serves both channels.
        frame::AverageBlocks(device_, core_.Samples, 50, kBlock, &view_, false);
        // Sampling the watch straight after the first acquisition means a later failure fails only
        // the second channel.
        const bool failed1 = watch.Failed();
        // The stimulus levels are computed once here, and both corner searches use them.
        frame::ComputeLevels(core_.RealFFT1, core_.StimulusBuf.data(), frame::kGainAdjustmentTones);
        const frame::Corners stim1 =
            frame::ResponseCorners(core_.RealFFT1, core_.Samples, core_.StimulusBuf);
        PlotResponse("SignalSpec");

        // Second channel.
        device_.SetDacChanEnables(amp.SecondChannelBit());
        frame::SetAttenuators(device_, amp, frame::kUnusedAttenuator, 32);
        amp.Relays(device_, 2);
        sleeper_.Sleep(50);
        // The second channel reuses the stimulus spectrum computed for the first.
        frame::AverageBlocks(device_, core_.Samples, 50, kBlock, &view_, true);
        const bool failed2 = watch.Failed();
        const frame::Corners stim2 =
            frame::ResponseCorners(core_.RealFFT1, core_.Samples, core_.StimulusBuf);
        PlotResponse("Series1");

        // Each channel's verdict combines its own corners with its own failure snapshot.
        const bool pass1 = sc::CornersPass(stim1.low, stim1.high) && !failed1;
        const bool pass2 = sc::CornersPass(stim2.low, stim2.high) && !failed2;
        verdicts_ = {pass1, pass2};
        result_ = sc::FrequencyResult(pass1, stim1, pass2, stim2);
        Finish(sc::kFrequencyHeading, amp);
    });
}
