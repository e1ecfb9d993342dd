#pragma once
// Settings of a band filter, kept as 16-bit fixed-point coefficients.
//
// A setter that changes a value recomputes the coefficients; an unchanged or
// invalid value is ignored. The constructor sets the defaults without
// computing, so the coefficients read 0 until the first accepted change.
#include <cstdint>

class TBandfilter {
public:
    TBandfilter();
    virtual ~TBandfilter() = default;

    int LowFrequency() const { return FLowFrequency; }
    virtual void SetLowFrequency(int Value);   // Hz, accepted when >= 0
    int HighFrequency() const { return FHighFrequency; }
    virtual void SetHighFrequency(int Value);  // Hz, accepted when >= 0
    int SampleRate() const { return FSampleRate; }
    // Hz, accepted when > 0. ERangeError at 30 Hz or less (sample period out
    // of 16 bits); the value is kept.
    virtual void SetSampleRate(int Value);
    int NumberPoints() const { return FNumberPoints; }
    virtual void SetNumberPoints(int Value);   // accepted when > 0

    bool RemoveDC() const { return FRemoveDC; }
    void SetRemoveDC(bool Value) { FRemoveDC = Value; }
    bool ForwardFilter() const { return FForwardFilter; }
    void SetForwardFilter(bool Value) { FForwardFilter = Value; }
    bool ReverseFilter() const { return FReverseFilter; }
    void SetReverseFilter(bool Value) { FReverseFilter = Value; }

    int16_t uSPerSample() const { return FuSPerSample; }
    int16_t HPcoef() const { return FHPcoef; }
    int16_t HPgain() const { return FHPgain; }
    int16_t LPcoef() const { return FLPcoef; }
    int16_t LPgain() const { return FLPgain; }

private:
    void UpdateCoefficients();

    int FLowFrequency = 400;
    int FHighFrequency = 6400;
    bool FRemoveDC = true;
    int FSampleRate = 25000;
    int FNumberPoints = 512;
    bool FForwardFilter = true;
    bool FReverseFilter = true;

    int16_t FuSPerSample = 0;
    int16_t FHPcoef = 0;
    int16_t FHPgain = 0;
    int16_t FLPcoef = 0;
    int16_t FLPgain = 0;
};
