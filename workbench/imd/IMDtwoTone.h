#pragma once
// What the IMD study and the IMD map share: two tones F1 and F2 on the two
// stimulus channels of one amplifier, looped back to the ADC or sent through
// a probe, blocks averaged into a spectrum by the window's own transform, and
// the power-down afterwards.
#include <cstdint>
#include <span>

#include "analysis/fft.h"
#include "workbench/imd/AcquisitionWorker.h"
#include "workbench/BoundedArray.h"
#include "workbench/measurement/MeasurementFrame.h"

// The averaged samples, then in place their spectrum: element b + 1 holds
// bin b (elements 1..257 levels in hundredths of a dB, the rest phases).
using TIMDspectrum = BoundedArray<double, 1, frame::kPoints>;

// Attenuation for a level slider at `level` dB (at most 0) with `step` dB
// more: step - level + 7, one byte (ERangeError outside 0..255).
uint8_t LevelAttenuation(int32_t level, int32_t step = 0);

class TIMDtwoToneWorker : public TAcquisitionWorker {
public:
    // After a collection: SetLowPowerMode, SetAmp1PowerOff, and
    // SetAmp2PowerOff when the set-up powered amplifier 2.
    void PowerDown();

protected:
    // stimulus: the main window's DAC wave buffer.
    TIMDtwoToneWorker(tUSBbase& device, IClock& sleeper, const TSineTable& sineTable, TStimulusBuffer& stimulus);

    // The set-up up to the tones: power (300 ms), 25 kHz and the high-pass
    // settle (700 ms, the filter off afterwards), both DACs, the relay
    // pattern, channel 1 alone, normal inputs, the attenuators a1 and a2 on
    // the amplifier's pair and 96 on the other, 800 ms, MUX, 512 points and
    // the delay count.
    void SetUpAmplifier(bool amp1, uint8_t relays, uint8_t a1, uint8_t a2);
    // The DAC channels of both tones, 512 DAC points, 512 ADC points again.
    void EnableBothTones();
    // The tone of bin(f1) into the amplifier's first page pair, the tone of
    // bin(f2) into its second.
    void LoadTones(int32_t f1, int32_t f2);
    // out[k] := sums[k - 1] / count as a Double, then its spectrum (gain
    // adjustment -73) in place.
    void AverageSpectrum(std::span<const int64_t, frame::kPoints> sums, int64_t count, TIMDspectrum& out);

    frame::AmplifierMap amp_{1};
    TSampleBuffer samples_;

private:
    const TSineTable& sineTable_;
    TStimulusBuffer& stimulus_;
    TRealFFT fft_;  // the window's own RealFFT1
    bool amp2Powered_ = false;
};
