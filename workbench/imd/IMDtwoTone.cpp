/*
 * Holds the device steps the IMD study and IMD map share. SetUpAmplifier powers and routes one
 * amplifier, LoadTones writes two sine tones into its DAC page pairs, EnableBothTones starts them,
 * AverageSpectrum turns summed blocks into a spectrum, and PowerDown ends the session. The amp_
 * chosen in SetUpAmplifier decides the pages, channel bits and MUX that all later calls use.
 * amp2Powered_ tells PowerDown whether amplifier 2 has to be switched off.
 */
#include "workbench/imd/IMDtwoTone.h"

#include "common/Clock.h"
#include "common/Numeric.h"
#include "devicelink/usb_base.h"

namespace {

constexpr double kGainAdjustment = -73;
constexpr uint32_t kPowerWaitMs = 300;
constexpr uint32_t kSettleMs = 800;

}  // namespace

uint8_t LevelAttenuation(int32_t level, int32_t step) {
    // This is computed in 64 bits, so only the narrowing can fail; step 3 at level -20 gives 30.
    return num::Narrow<uint8_t>(int64_t{step} - level + 7);
}

TIMDtwoToneWorker::TIMDtwoToneWorker(tUSBbase& device, IClock& sleeper, const TSineTable& sineTable,
                                     TStimulusBuffer& stimulus)
    : TAcquisitionWorker(device, sleeper), sineTable_(sineTable), stimulus_(stimulus) {
    fft_.SetNumberDataPoints(frame::kPoints);
    fft_.SetDataType(tReal);
    fft_.SetPrecision(p10mdB);
    fft_.SetGainAdjustment(kGainAdjustment);
    // 40 µs per point is a 25 kHz sample rate, and p10mdB matches the hundredths of a dB the
    // spectrum holds.
    fft_.SetuSPerPoint(40);
}

void TIMDtwoToneWorker::SetUpAmplifier(bool amp1, uint8_t relays, uint8_t a1, uint8_t a2) {
    amp_ = frame::AmplifierMap(amp1 ? 1 : 2);
    amp_.PowerOn(device_);
    // Only amplifier 2 is remembered, because PowerDown switches amplifier 1 off in every case.
    if (amp_.Number() == 2) amp2Powered_ = true;
    sleeper_.Sleep(kPowerWaitMs);
    frame::SettleAdc(device_, sleeper_, true);
    device_.SetDac1Active(true);
    device_.SetDac2Active(true);
    amp_.Relays(device_, relays);
    device_.cmdSetAdcChanEnables(1);
    device_.SetAdcNormalInputs();
    frame::SetAttenuators(device_, amp_, a1, a2);
    sleeper_.Sleep(kSettleMs);
    device_.SetAdcMUX(amp_.Mux());
    device_.SetAdcDataLength(frame::kPoints);
    device_.SetAdcDelayCount(10);
}

void TIMDtwoToneWorker::EnableBothTones() {
    device_.SetDacChanEnables(amp_.BothChannelBits());
    device_.SetDataLength(frame::kPoints);
    device_.SetAdcDataLength(frame::kPoints);
}

void TIMDtwoToneWorker::LoadTones(int32_t f1, int32_t f2) {
    frame::MakeSineWave(stimulus_, sineTable_, frame::BinOf(f1));
    frame::LoadDacRamPair(device_, stimulus_, amp_.FirstTonePage());
    frame::MakeSineWave(stimulus_, sineTable_, frame::BinOf(f2));
    frame::LoadDacRamPair(device_, stimulus_, amp_.SecondTonePage());
}

void TIMDtwoToneWorker::AverageSpectrum(std::span<const int64_t, frame::kPoints> sums, int64_t count,
                                        TIMDspectrum& out) {
    // The long double division keeps the precision of sums beyond 2^53 until the result is rounded
    // to a Double. Element k holds sum k - 1 because the array starts at 1.
    for (int k = 1; k <= frame::kPoints; ++k)
        out[k] = static_cast<double>(static_cast<long double>(sums[static_cast<std::size_t>(k - 1)]) / count);
    fft_.SetGainAdjustment(kGainAdjustment);
    // The transform overwrites out, so the averaged samples are gone afterwards.
    fft_.ComputeSpectrum(out.data(), out.data());
}

void TIMDtwoToneWorker::PowerDown() {
    device_.SetLowPowerMode();
    device_.SetAmp1PowerOff();
    if (amp2Powered_) {
        device_.SetAmp2PowerOff();
        // The flag is cleared so that a later PowerDown skips amplifier 2 unless a new set-up
        // powered it.
        amp2Powered_ = false;
    }
}
