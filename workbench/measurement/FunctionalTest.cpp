/*
 * Runs the functional test and writes its report. Run refuses to start while a run is active or
 * while a probe is plugged in, then locks the window and calls Body. Body runs the sections in a
 * fixed order: the ADC noise floor, then the amplifier 1 and amplifier 2 noise floors, then
 * harmonics, intermodulation, attenuator, gains and frequency, each for amplifier 1 and also
 * amplifier 2 when Amp2NoiseFloor found it present. NextSection runs before each section and stops
 * the sequence on Cancel or a close request. Each section writes a heading and a result through
 * report_, which echoes lines to the memo and builds the CSV row. Restore runs on both normal and
 * exception exits.
 */
#include "workbench/measurement/FunctionalTest.h"

#include <algorithm>
#include <span>
#include <vector>

#include "common/Numeric.h"
#include "devicelink/usb_base.h"

namespace {

using frame::AmplifierMap;

constexpr int kBlock = 1024;       // 512 samples of channel 1
constexpr int kPairBlock = 2048;   // 512 pairs of both channels
// Gain adjustment for the noise-floor spectra; the tone sections use kToneGain.
constexpr double kNoiseGain = -67;
constexpr double kToneGain = frame::kGainAdjustmentTones;
// The stimulus tone for harmonics, attenuator and gains; its level is read at E(kToneBin + 1).
constexpr int kToneBin = 20;

}  // namespace

TFunctionalTest::TFunctionalTest(TWorkbenchCore& core, IFunctionalTestView& view)
    : core_(core),
      device_(core.Device),
      sleeper_(core.Clock()),
      view_(view),
      report_(core.Regional()) {}

void TFunctionalTest::Run() {
    // Blocks re-entry when a click is handled by the ProcessMessages calls between sections.
    if (core_.MeasurementRunning) return;  // already running (a click processed between sections)
    core_.MeasurementRunning = true;
    // A close refused during an earlier run must not cancel this one.
    core_.CloseRequested = false;

    core_.CancelRequested = false;
    view_.ClearMemo();
    // A fresh report per run, so no memo lines or CSV fields remain from a previous run.
    report_ = TFunctionalTestReport(core_.Regional(),
                                    [this](const std::string& line) { view_.AddMemoLine(line); });
    view_.SetStatusText("");
    view_.ProcessMessages();
    // An early return comes before the buttons are disabled, so only MeasurementRunning needs
    // resetting here.
    if (!ProbeAbsent()) {
        core_.MeasurementRunning = false;
        core_.Ui().MessageBox(ft::kProbePluggedIn);
        return;
    }

    view_.DisableButtons();
    view_.ShowCancelButton();
    view_.SetBusyCursor(true);
    {
        // `boxes` lives only for the body, so it is destroyed after Restore on either path.
        frame::OneErrorBoxPerSection boxes(device_);
        try {
            // Restore runs on both paths; the exception is rethrown for the caller to report after
            // the window is usable again.
            Body(boxes);
        } catch (...) {
            Restore();
            throw;
        }
        Restore();
    }
    // Written even after a Cancel, since Body still reaches its log and CSV writes.
    report_.Line(ft::kComplete);
    report_.Line("");
}

// A probe whose chip answers with a ROM id is plugged in.
bool TFunctionalTest::ProbeAbsent() {
    const std::string id = device_.GetProbeID();
    // Any other answer counts as a probe present, and Run then refuses to start.
    return id == "CRCerr" || id == "NoChip" || id == "000000000000";
}

void TFunctionalTest::Restore() {
    view_.SetBusyCursor(false);
    view_.EnableButtons();
    view_.HideCancelButton();
    // Restore also runs on the exception path, so it does not command a device that is not open.
    if (device_.IsOpened()) device_.SetLowPowerMode();
    core_.MeasurementRunning = false;
}

// Between sections: the window's messages, then Cancel. A close request that
// was refused meanwhile counts as Cancel (the window closes once the test has
// written its log and results).
bool TFunctionalTest::NextSection(frame::OneErrorBoxPerSection& boxes) {
    view_.ProcessMessages();
    if (core_.CloseRequested) core_.CancelRequested = true;
    if (core_.CancelRequested) return false;
    boxes.NextSection();
    return true;
}

TFunctionalTest::Failure TFunctionalTest::FailureSince(
    const frame::DeviceFailureWatch& watch) const {
    // Empty when the watch saw no failure since the section began; otherwise the device's status
    // text goes into the report.
    if (!watch.Failed()) return std::nullopt;
    return device_.GetStatusText();
}

void TFunctionalTest::Body(frame::OneErrorBoxPerSection& boxes) {
    ChipImage image{};
    // The PCB chip image is read before the header, which prints the record loaded from it.
    ReadChipImage(device_, ChipKind::Pcb, image);
    core_.PcbRecord.LoadFromImage(image);

    // One timestamp serves both the log header and the CSV row.
    const TDateTime start = sleeper_.Now();
    report_.Header(start, core_.TesterName, device_.GetPcbID(), core_.PcbRecord);
    report_.StartCsvRow(start, core_.TesterName, device_.GetPcbID());

    using Section = void (TFunctionalTest::*)(const AmplifierMap&);
    static constexpr Section kPerAmplifier[] = {
        &TFunctionalTest::Harmonics, &TFunctionalTest::Intermodulation,
        &TFunctionalTest::Attenuator, &TFunctionalTest::Gains, &TFunctionalTest::Frequency};

    // Once `running` is false, `&&` skips every later NextSection and section, but the log and CSV
    // writes below still run.
    bool running = NextSection(boxes);
    if (running) AdcNoiseFloor();
    running = running && NextSection(boxes);
    if (running) Amp1NoiseFloor();
    running = running && NextSection(boxes);
    if (running) Amp2NoiseFloor();

    std::vector<AmplifierMap> amplifiers;
    for (Section section : kPerAmplifier) {
        running = running && NextSection(boxes);
        if (!running) break;
        // The amplifier list is built at the first per-amplifier section, after Amp2NoiseFloor has
        // set Amp2Present.
        if (amplifiers.empty()) {
            view_.SetSystemLabel(core_.Amp2Present ? ft::kVantexB : ft::kVantexA);
            amplifiers.emplace_back(1);
            if (core_.Amp2Present) amplifiers.emplace_back(2);
        }
        // Sections are run section by section: harmonics for amplifier 1 then 2, then
        // intermodulation for both, and so on. Cancel is checked only between sections, not
        // between amplifiers.
        for (const AmplifierMap& amp : amplifiers) (this->*section)(amp);
    }

    report_.AppendToLog(core_.LogFileName(), sleeper_.Now());
    report_.AppendCsvRow(core_.CsvFileName());
}

int32_t TFunctionalTest::NoisePeak(bool smooth) {
    // Levels overwrite core_.Samples in place; smoothing is applied only for the ADC noise floor.
    frame::RemoveMeanAndWindow(core_.Samples, core_.HannWindow);
    frame::ComputeLevels(core_.RealFFT1, core_.Samples.data(), kNoiseGain);
    if (smooth)
        core_.DSProutines1.Smooth(std::span<int16_t>(core_.Samples.data(), frame::kPoints),
                                  frame::kPoints);
    return ft::NoisePeakOf(core_.Samples);
}

int32_t ft::NoisePeakOf(const TSamples& levels) {
    int32_t peak = -15000;
    // Maximum over indices 15 to 204, 190 values, with a floor of -15000: if every level is below
    // it, -15000 is returned.
    for (int i = 15; i <= 204; ++i) peak = std::max<int32_t>(peak, levels[i]);
    return peak;
}

void TFunctionalTest::AdcNoiseFloor() {
    report_.Heading(ft::kAdcNoiseHeading);
    const frame::DeviceFailureWatch watch(device_);
    device_.SetAmp1PowerOff();
    device_.SetAmp2PowerOff();
    device_.SetRelaysChan1(0);
    device_.SetRelaysChan2(0);
    frame::SettleAdc(device_, sleeper_, core_.UseHPF);
    device_.SetDac1Active(false);
    device_.SetDac2Active(false);
    // All four attenuators are set to the unused value and both DACs are off, so no stimulus
    // reaches the ADC.
    for (int which = 1; which <= 4; ++which)
        frame::SetAttenuator(device_, which, frame::kUnusedAttenuator);
    device_.SetAdcNormalInputs();
    device_.SetAdcMUX(0);
    device_.SetAdcDataLength(512);
    device_.SetAdcDelayCount(10);
    // 10 sweeps give the 8 averaged blocks of pairs.
    device_.SetAdcSweepNum(10);
    device_.cmdSetAdcChanEnables(3);
    sleeper_.Sleep(2000);
    frame::AverageBlocks(device_, core_.Samples, 8, kPairBlock, nullptr);
    const int32_t peak = NoisePeak(true);
    report_.AdcNoise(peak, FailureSince(watch));
}

void TFunctionalTest::Amp1NoiseFloor() {
    report_.Heading(ft::kAmp1NoiseHeading);
    const frame::DeviceFailureWatch watch(device_);
    view_.SetProgress(0);
    device_.SetAmp1PowerOn();
    device_.Use25KHz();
    device_.SetAdcMUX(0);
    device_.SetAdcActive(true);
    // The filter is on while the ADC settles, then turned off only when UseHPF is set.
    device_.SetAdcHPF(true);
    sleeper_.Sleep(frame::kSettleWaitMs);
    if (core_.UseHPF) device_.SetAdcHPF(false);
    device_.SetAdcDataLength(512);
    // 52 sweeps for 50 averaged blocks.
    device_.SetAdcSweepNum(52);
    device_.SetAdcNormalInputs();
    device_.cmdSetAdcChanEnables(1);
    sleeper_.Sleep(1000);
    frame::AverageBlocks(device_, core_.Samples, 50, kBlock, &view_);
    const int32_t peak = NoisePeak(false);
    report_.Amp1Noise(peak, FailureSince(watch));
}

void TFunctionalTest::Amp2NoiseFloor() {
    report_.Heading(ft::kAmp2NoiseHeading);
    const frame::DeviceFailureWatch watch(device_);
    view_.SetProgress(0);
    device_.SetAmp2PowerOn();
    frame::SettleAdc(device_, sleeper_, core_.UseHPF);
    device_.SetAdcDataLength(512);
    device_.SetAdcSweepNum(52);
    device_.SetAdcNormalInputs();
    device_.SetAdcMUX(1);
    device_.cmdSetAdcChanEnables(1);
    sleeper_.Sleep(1000);
    frame::AverageBlocks(device_, core_.Samples, 50, kBlock, &view_);
    const int32_t peak = NoisePeak(false);
    // Body relies on this flag to decide whether to test amplifier 2, so this section must come
    // before the per-amplifier sections.
    core_.Amp2Present = ft::Amp2Present(peak);
    report_.Amp2Noise(peak, FailureSince(watch));
}

void TFunctionalTest::PowerAndSettle(const AmplifierMap& amp, uint32_t powerWaitMs) {
    amp.PowerOn(device_);
    sleeper_.Sleep(powerWaitMs);
    frame::SettleAdc(device_, sleeper_, core_.UseHPF);
    device_.SetDac1Active(true);
    device_.SetDac2Active(true);
}

void TFunctionalTest::Harmonics(const AmplifierMap& amp) {
    report_.Heading(ft::kHarmonicHeading, amp.Number());
    const frame::DeviceFailureWatch watch(device_);
    view_.SetProgress(0);
    PowerAndSettle(amp, 300);
    amp.Relays(device_, 1);
    frame::SetAttenuators(device_, amp, 30, frame::kUnusedAttenuator);
    device_.SetAdcMUX(amp.Mux());
    device_.SetAdcNormalInputs();
    device_.cmdSetAdcChanEnables(1);
    device_.SetAdcDataLength(512);
    device_.SetAdcSweepNum(252);
    sleeper_.Sleep(800);
    device_.SetAdcDelayCount(10);
    frame::MakeSineWave(core_.StimulusBuf, core_.SineTable, kToneBin);
    frame::LoadDacRamPair(device_, core_.StimulusBuf, amp.FirstTonePage());
    device_.SetDacChanEnables(amp.FirstChannelBit());
    device_.SetDataLength(512);
    device_.SetSweepNum(252);
    frame::AverageBlocks(device_, core_.Samples, 250, kBlock, &view_);
    frame::ComputeLevels(core_.RealFFT1, core_.Samples.data(), kToneGain);
    // Second and third harmonic levels minus the tone level: the tone at 20 is read at E(21), and
    // 40 and 60 at E(41) and E(61).
    const int32_t second = E(41) - E(21);
    const int32_t third = E(61) - E(21);
    // The last argument is true for amplifier 1.
    report_.Harmonics(second, third, FailureSince(watch), amp.Number() == 1);
}

void TFunctionalTest::Intermodulation(const AmplifierMap& amp) {
    report_.Heading(ft::kIntermodulationHeading, amp.Number());
    const frame::DeviceFailureWatch watch(device_);
    view_.SetProgress(0);
    PowerAndSettle(amp, 300);
    amp.Relays(device_, 7);
    frame::SetAttenuators(device_, amp, 8, 8);
    device_.SetAdcMUX(amp.Mux());
    // A 2000 ms wait after relays 7 and attenuators 8/8, before the inputs are set up.
    sleeper_.Sleep(2000);
    device_.SetAdcNormalInputs();
    device_.cmdSetAdcChanEnables(1);
    device_.SetAdcDataLength(512);
    device_.SetAdcDelayCount(10);
    frame::AverageTwoTones(device_, core_.Samples, core_.StimulusBuf, core_.SineTable, amp, &view_);
    frame::ComputeLevels(core_.RealFFT1, core_.Samples.data(), kToneGain);
    constexpr int f1 = frame::kImdF1;
    constexpr int f2 = frame::kImdF2;
    // The 2F1-F2 product (bin 33) relative to the tone at bin 41.
    const int32_t product = E(2 * f1 - f2 + 1) - E(f1 + 1);
    report_.Intermodulation(product, FailureSince(watch), amp.Number() == 1);
}

void TFunctionalTest::Attenuator(const AmplifierMap& amp) {
    view_.SetProgress(0);
    report_.Heading(ft::kAttenuatorHeading, amp.Number());
    const frame::DeviceFailureWatch watch(device_);
    PowerAndSettle(amp, 300);
    device_.cmdSetAdcChanEnables(1);
    device_.SetAdcNormalInputs();
    device_.SetDataLength(512);
    device_.SetSweepNum(12);
    device_.SetAdcSweepNum(12);
    device_.SetAdcDataLength(512);
    amp.Relays(device_, 1);
    // Only this amplifier's first attenuator is stepped; the other three are set to the unused
    // value.
    const int stepped = amp.FirstAttenuator();
    for (int which = 1; which <= 4; ++which)
        if (which != stepped) frame::SetAttenuator(device_, which, frame::kUnusedAttenuator);
    device_.SetAdcMUX(amp.Mux());
    device_.SetDacChanEnables(amp.FirstChannelBit());
    sleeper_.Sleep(500);
    device_.SetAdcDelayCount(10);

    frame::LoadScaledTone(device_, core_.StimulusBuf, kToneBin, amp,
                          frame::kAttenuatorFirstAmplitude);
    core_.Statistics1.Clear();
    frame::TBlockReader reader(device_, core_.Samples);
    for (int b = 1; b <= frame::kAttenuatorSteps; ++b) {
        frame::SetAttenuatorStep(device_, core_.StimulusBuf, amp, b);
        const int32_t level = frame::MeasureAttenuatorStep(device_, reader, core_.Samples,
                                                           core_.RealFFT1, b, view_);
        // x is -b, so a level that falls as the attenuation grows gives a positive slope.
        core_.Statistics1.AddPoint(-b, level / 100.0);
    }
    const double slope = core_.Statistics1.Slope();
    // The correlation of the same points is reported with the slope.
    const double correlation = core_.Statistics1.Regression();
    report_.Attenuator(slope, correlation, FailureSince(watch), amp.Number() == 1);
}

void TFunctionalTest::Gains(const AmplifierMap& amp) {
    report_.Heading(ft::kGainsHeading, amp.Number());
    const frame::DeviceFailureWatch watch(device_);
    PowerAndSettle(amp, 500);
    device_.cmdSetAdcChanEnables(3);
    device_.SetAdcNormalInputs();
    frame::LoadGainTone(device_, core_.StimulusBuf, core_.SineTable, amp);
    // 2048-sample records, 2 sweeps, both channels, for the high-gain and then the low-gain
    // measurement.
    device_.SetAdcDataLength(2048);
    device_.SetAdcSweepNum(2);
    device_.SetAdcDelayCount(10);
    amp.Relays(device_, 1);
    frame::SetAttenuators(device_, amp, 27, frame::kUnusedAttenuator);
    device_.SetAdcMUX(amp.Mux());
    sleeper_.Sleep(200);

    const int32_t hiGain = frame::MeasureHighGain(device_, core_.Samples, core_.RealFFT1);
    const int32_t loGain =
        frame::MeasureLowGain(device_, sleeper_, core_.Samples, core_.RealFFT1, amp);
    report_.Gains(hiGain, loGain, FailureSince(watch), amp.Number() == 1);
}

void TFunctionalTest::Frequency(const AmplifierMap& amp) {
    report_.Heading(ft::kFrequencyHeading, amp.Number());
    const frame::DeviceFailureWatch watch(device_);
    view_.SetProgress(0);
    PowerAndSettle(amp, 300);
    device_.cmdSetAdcChanEnables(1);
    device_.SetAdcNormalInputs();
    amp.Relays(device_, 1);
    frame::SetAttenuators(device_, amp, 32, frame::kUnusedAttenuator);
    device_.SetAdcMUX(amp.Mux());
    device_.SetDacChanEnables(amp.BothChannelBits());
    device_.SetAdcDataLength(512);
    device_.SetAdcSweepNum(52);
    device_.SetAdcDelayCount(10);
    sleeper_.Sleep(200);
    // The sweep stimulus overwrites StimulusBuf, which is then loaded into DAC RAM before the
    // capture.
    frame::MakeSweepWave(core_.StimulusBuf, core_.SineTable, 200, 9000);
    frame::LoadDacRamPair(device_, core_.StimulusBuf, amp.FirstTonePage());
    device_.SetDataLength(512);
    device_.SetSweepNum(52);
    frame::AverageBlocks(device_, core_.Samples, 50, kBlock, &view_);
    // The levels of the played stimulus are computed in StimulusBuf itself; ResponseCorners then
    // gets the averaged samples together with them.
    frame::ComputeLevels(core_.RealFFT1, core_.StimulusBuf.data(), kToneGain);
    const frame::Corners corners =
        frame::ResponseCorners(core_.RealFFT1, core_.Samples, core_.StimulusBuf);
    report_.Corners(corners.low, corners.high, FailureSince(watch), amp.Number() == 1);
}
