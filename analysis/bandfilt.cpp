/*
 * Turns band filter settings into 16-bit constants: each setter stores a changed, valid value and
 * reruns UpdateCoefficients, which derives the sample period in microseconds and, for each nonzero
 * edge frequency, a Q15 pole coefficient and its gain.
 */
#include "analysis/bandfilt.h"

#include <cmath>
#include <numbers>

#include "common/Numeric.h"

TBandfilter::TBandfilter() = default;

void TBandfilter::SetLowFrequency(int Value) {
    if (Value != FLowFrequency && Value >= 0) {
        FLowFrequency = Value;
        UpdateCoefficients();
    }
}

void TBandfilter::SetHighFrequency(int Value) {
    if (Value != FHighFrequency && Value >= 0) {
        FHighFrequency = Value;
        UpdateCoefficients();
    }
}

void TBandfilter::SetSampleRate(int Value) {
    if (Value != FSampleRate && Value > 0) {
        FSampleRate = Value;
        UpdateCoefficients();
    }
}

void TBandfilter::SetNumberPoints(int Value) {
    if (Value != FNumberPoints && Value > 0) {
        FNumberPoints = Value;
        UpdateCoefficients();
    }
}

// One-pole sections: coefficient 32767 * e^(-2 pi f / SampleRate) in Q15.
void TBandfilter::UpdateCoefficients() {
    const double a = 1000000.0 / FSampleRate;  // microseconds per sample
    FuSPerSample = num::Round<int16_t>(a);
    // A zero edge frequency skips its section, so the earlier coefficient and gain stay.
    if (FLowFrequency > 0) {
        // The exponent reduces to -2 pi f / SampleRate; at the defaults 400 and 25000 Hz the
        // coefficient is about 29633 and the gain 14816 + 16384 = 31200.
        FHPcoef = num::Round<int16_t>(32767.0 * std::exp(-2.0 * std::numbers::pi * FLowFrequency * a / 1000000.0));
        FHPgain = static_cast<int16_t>(FHPcoef / 2 + 16384);
    }
    if (FHighFrequency > 0) {
        FLPcoef = num::Round<int16_t>(32767.0 * std::exp(-2.0 * std::numbers::pi * FHighFrequency * a / 1000000.0));
        FLPgain = static_cast<int16_t>(32767 - FLPcoef);
    }
}
