#pragma once
// The five spectrum tests of the "Engineering tests" page, each on the
// amplifier chosen when it starts: harmonic distortion, intermodulation,
// crosstalk, the ADC's own noise and the amplifier's noise. They judge
// nothing: the spectrum on Chart1 and its title are the whole result (no
// status text, log, memo or CSV row).
#include "workbench/measurement/MeasuringHandler.h"

class TEngineeringTests : public TMeasuringHandler {
public:
    TEngineeringTests(TWorkbenchCore& core, IMeasurementView& view);

    // The handlers of the five buttons. An exception (a range check) leaves
    // them after the window was restored.
    void Harmonics();
    void Intermodulation();
    void Crosstalk();
    void AdcNoise();
    void AmplifierNoise();

private:
    // The common start on Chart1, then `body`, then the chart's title.
    void RunSpectrumTest(const std::function<void(const frame::AmplifierMap&)>& body,
                         const std::string& title);
    // Mean removal, Hann window and levels of Samples[1..512], drawn as bars
    // with element k (bin k - 1) at the place of bin k, 6 dB up.
    void ShowNoise();

    SpectrumChart& chart_;
};
