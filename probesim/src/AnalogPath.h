#pragma once
// The board's analog side: DAC RAM pages played through attenuators, relays,
// the amplifier's band-pass and outputs, noise and the ADC. One call gives one
// time step (40 us) of both ADC channels.
#include <array>
#include <cstdint>

#include "probesim/src/Settings.h"

namespace probesim {

constexpr double kSampleRateHz = 25000.0;
constexpr size_t kDacPages = 8;
constexpr size_t kDacPageBytes = 2048;

// What the firmware commands have set; the analog path reads it.
struct BoardState {
    std::array<uint8_t, 2> relays{0, 0};           // SetRelaysChan1 / SetRelaysChan2
    std::array<bool, 2> ampPower{false, false};    // SetAmp1Power / SetAmp2Power
    std::array<uint8_t, 4> atten{96, 96, 96, 96};  // SetAttenuator1..4
    std::array<bool, 2> dacActive{false, false};   // SetDac1Active (channels 1, 2) / SetDac2Active (3, 4)
    bool adcActive = true;
    uint8_t dacLength = 8;      // SetDataLength: points per DAC sweep / 64
    uint8_t dacSweeps = 1;      // SetSweepNum
    uint8_t dacEnables = 0;     // SetDacChanEnables: bit c-1 = DAC channel c
    uint8_t mux = 0;            // SetAdcMUX: bit 0 picks amplifier 2
    uint8_t adcLength = 8;      // SetAdcDataLength: points per ADC sweep / 64
    uint8_t adcSweeps = 255;    // SetAdcSweepNum
    uint8_t adcDelay = 10;      // SetAdcDelayCount
    uint8_t adcChannels = 3;    // cmdSetAdcChanEnables: bit 0 channel 1, bit 1 channel 2
    bool adcHpfOn = false;      // SetAdcHPF: byte 0 switches the filter on
    bool rate25k = false;       // Use25KHz
    bool normalInputs = false;  // SetAdcNormalInputs
    std::array<std::array<uint8_t, kDacPageBytes>, kDacPages> pages{};
    uint8_t page = 0;           // SetDacRamPage: page written next
    uint8_t bank = 0;
    uint32_t writePos = 0;      // byte position within that page
};

// Small random generator (xoshiro256**) with Gaussian deviates, so that the
// noise is the same for a seed whatever the standard library.
class Rng {
public:
    void Seed(uint64_t seed);
    uint64_t Next();
    double Gauss();

private:
    std::array<uint64_t, 4> s_{};
    bool haveSpare_ = false;
    double spare_ = 0;
};

// Second-order section, transposed direct form II.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;
    double Run(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
    void Clear() { z1 = z2 = 0; }

    // The analog filters of the board as digital sections at 25 kHz: the
    // analog prototype's poles mapped by z = e^(sT), the zeros fitted so that
    // the magnitude is the prototype's at DC and, in least squares of the
    // relative error, up to 10.5 kHz: within 0.07 dB of the analog filter up
    // to 10 kHz whatever the corner (high-passes with corners above 8 kHz:
    // 0.16 dB). (A bilinear low-pass pre-warped to a 6 kHz corner
    // falls short by 3 dB at 8 kHz and 10 dB at 9.8 kHz: the transform warps
    // the frequency axis towards the Nyquist frequency.) HighPass2 shapes the
    // band noise only and stays bilinear, pre-warped to its corner.
    static Biquad HighPass1(double fc);
    static Biquad HighPass2(double fc, double q);
    static Biquad LowPass1(double fc);
    static Biquad LowPass2(double fc, double q);
};

class AnalogPath {
public:
    // New parameters (coefficients are derived here, not per sample); the
    // running state is kept.
    void Configure(const AnalogParams& p, bool amp2Fitted, bool amp2Dead, bool probePlugged);
    void Reseed(uint64_t seed) { rng_.Seed(seed); }
    // Filters at rest, no offsets pending.
    void Reset();

    // Amplifier a (0 or 1) was switched on: its output carries the power-on
    // offset until a high-pass settle.
    void PowerOn(int a) { settle_[static_cast<size_t>(a)] = p_.settleLsb; }
    // The ADC high-pass was switched on: powered amplifiers are settled.
    void HighPassSettle(const BoardState& b);

    // A sweep starts (Go): DAC phase 0, filters at rest, ADC start-up transient.
    void StartSweep();
    // Routing and gains from the board state; call before a run of Frame calls
    // whenever the state may have changed.
    void Prepare(const BoardState& b);
    // Time step k since the sweep started; fills the channels in chanMask.
    void Frame(const BoardState& b, uint64_t k, unsigned chanMask, int16_t out[2]);

private:
    double Shape(double x, size_t a) const;
    double Attenuation(size_t c, uint8_t code) const;

    AnalogParams p_;
    bool amp2Fitted_ = true;
    bool amp2Dead_ = false;
    bool probePlugged_ = false;
    Rng rng_;

    // Derived per amplifier.
    std::array<Biquad, 2> hpProto_{}, lpProto_{}, bp1Proto_{}, bp2Proto_{};
    std::array<double, 2> gHi_{}, gLo_{}, a2_{}, a3_{}, bandGain_{};
    // Derived per DAC channel.
    std::array<Biquad, 4> dacLpProto_{};
    std::array<bool, 4> dacLpOn_{};
    std::array<double, 4> dacGain_{};
    Biquad adcHpfProto_;
    double startupDecay_ = 0, settleDecay_ = 0;
    double probeGain_ = 0, probeA3_ = 0;

    // Running state.
    std::array<Biquad, 2> hp_{}, lp_{}, bp1_{}, bp2_{};
    std::array<Biquad, 4> dacLp_{};
    std::array<Biquad, 2> adcHpf_{};
    std::array<double, 2> settle_{0, 0};
    double startup_ = 0;

    // Prepared for the current run of frames.
    size_t amp_ = 0;
    bool signal_ = false, powered_ = false, probe_ = false;
    std::array<bool, 2> play_{};
    std::array<double, 2> route_{};   // to the amplifier input by the loop (or crosstalk)
    std::array<double, 2> socket_{};  // to the probe socket
    std::array<size_t, 2> loPage_{}, hiPage_{};
    uint64_t period_ = 0, dacFrames_ = 0;
};

}  // namespace probesim
