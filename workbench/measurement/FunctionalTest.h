#pragma once
// The functional test behind "Run functional test": the probe check, the
// board record and the report header, then eight sections (ADC noise floor,
// both amplifiers' noise floors, and for amplifier 1 and, when fitted,
// amplifier 2: harmonic distortion, intermodulation, attenuator linearity,
// gains and the -3 dB corners), each ending in a verdict line; at the end the
// log block and one CSV row.
//
// The engine runs on the user-interface thread and blocks it, waits included;
// the window's messages are processed only at the start and between sections,
// where Cancel (or a refused close request) takes effect. A section during
// which the device failed is "Fail" whatever its data say. Every way out
// restores the buttons, the cursor and the Cancel button and leaves the
// interface in low-power mode.
#include <string>

#include "workbench/measurement/FunctionalTestReport.h"
#include "workbench/measurement/MeasurementFrame.h"
#include "workbench/measurement/MeasuringHandler.h"
#include "workbench/WorkbenchCore.h"

// What the test asks of the window besides what every measurement asks.
class IFunctionalTestView : public virtual IMeasurementView {
public:
    virtual void ClearMemo() = 0;
    virtual void AddMemoLine(const std::string& line) = 0;
    // Label1: the system model found.
    virtual void SetSystemLabel(const std::string& text) = 0;
    // The Cancel button shown and enabled, or disabled and hidden.
    virtual void ShowCancelButton() = 0;
    virtual void HideCancelButton() = 0;
};

namespace ft {

using TSamples = decltype(TWorkbenchCore::Samples);
// The peak of a noise spectrum in hundredths of a dB: the largest of -150 dB
// and the levels in elements 15 to 204 (bins 14 to 203).
int32_t NoisePeakOf(const TSamples& levels);

}  // namespace ft

class TFunctionalTest {
public:
    TFunctionalTest(TWorkbenchCore& core, IFunctionalTestView& view);

    // The whole test. Exceptions of the run files and range checks leave it
    // after the window has been restored.
    void Run();

    // The report of the last run.
    const TFunctionalTestReport& Report() const { return report_; }

private:
    using Failure = TFunctionalTestReport::DeviceFailure;

    bool ProbeAbsent();
    void Body(frame::OneErrorBoxPerSection& boxes);
    bool NextSection(frame::OneErrorBoxPerSection& boxes);
    void Restore();
    Failure FailureSince(const frame::DeviceFailureWatch& watch) const;

    void AdcNoiseFloor();
    void Amp1NoiseFloor();
    void Amp2NoiseFloor();
    void Harmonics(const frame::AmplifierMap& amp);
    void Intermodulation(const frame::AmplifierMap& amp);
    void Attenuator(const frame::AmplifierMap& amp);
    void Gains(const frame::AmplifierMap& amp);
    void Frequency(const frame::AmplifierMap& amp);

    // The common start of sections 4 to 8: power on, a wait, settle, both DACs on.
    void PowerAndSettle(const frame::AmplifierMap& amp, uint32_t powerWaitMs);
    // Mean removal, Hann window and levels with -67; peak of bins 14 to 203.
    int32_t NoisePeak(bool smooth);
    int16_t E(int element) const { return core_.Samples[element]; }

    TWorkbenchCore& core_;
    tUSBbase& device_;
    IClock& sleeper_;
    IFunctionalTestView& view_;
    TFunctionalTestReport report_;
};
