#pragma once
// Spectrum engine: a real radix-2 FFT that turns one block of N samples into
// scaled levels in decibels followed by scaled phases.
//
// Output layout (N = NumberDataPoints, M = N/2, S = scale of Precision,
// G = GainAdjustment, X[k] = 1/sqrt(N) * sum x[n] e^(-j2pi kn/N)):
//   element 0          (6*Log2(Re X[0]) - 50 + G) * S   (signed real DC term)
//   elements 1 .. M    (6*Log2(|X[k]|) - 38 + G) * S
//   elements M+1..N-1  phase of bin k-M, atan2(Re, Im) scaled so that pi is
//                      32767; neither Precision nor GainAdjustment applies.
// With tInteger buffers every element is rounded to the nearest integer, ties
// to even, into 16 bits; a value out of range raises ERangeError and leaves
// the elements already written in place.
#include <cstdint>
#include <span>

class IUiServices;

enum tResultPrecision : uint8_t {
    p1mdB = 0,    // thousandths of a dB
    p10mdB = 1,   // hundredths of a dB
    p100mdB = 2,  // tenths of a dB
    p1dB = 3,     // whole dB
};

enum tDataType : uint8_t {
    tInteger = 0,  // buffers of 16-bit signed integers
    tReal = 1,     // buffers of doubles
};

class TRealFFT {
public:
    // Largest transform the work storage holds.
    static constexpr int MaxPoints = 2048;

    // ui receives the information box of SetNumberDataPoints; may be null.
    explicit TRealFFT(IUiServices* ui = nullptr);
    virtual ~TRealFFT() = default;

    TRealFFT(const TRealFFT&) = delete;
    TRealFFT& operator=(const TRealFFT&) = delete;

    double GainAdjustment() const { return FGainAdjustment; }
    virtual void SetGainAdjustment(double Value);

    tResultPrecision Precision() const { return FPrecision; }
    void SetPrecision(tResultPrecision Value) { FPrecision = Value; }

    int NumberDataPoints() const { return FNumberDataPoints; }
    // Accepts 32 .. 8192 in powers of two; anything else shows an information
    // box and keeps the current value.
    virtual void SetNumberDataPoints(int Value);

    tDataType DataType() const { return FDataType; }
    void SetDataType(tDataType Value) { FDataType = Value; }

    double uSPerPoint() const { return FuSPerPoint; }
    void SetuSPerPoint(double Value) { FuSPerPoint = Value; }

    // Input holds NumberDataPoints elements of the element type of DataType,
    // Output receives as many. Both may be the same buffer. Returns the status
    // of the radix lookup (0 when the transform ran).
    uint8_t ComputeSpectrum(const void* Input, void* Output);

    // Typed forms: the element type must match DataType (std::invalid_argument
    // otherwise). The span forms also check that both buffers hold
    // NumberDataPoints elements (ERangeError otherwise).
    uint8_t ComputeSpectrum(const int16_t* Input, int16_t* Output);
    uint8_t ComputeSpectrum(const double* Input, double* Output);
    uint8_t ComputeSpectrum(std::span<const int16_t> Input, std::span<int16_t> Output);
    uint8_t ComputeSpectrum(std::span<const double> Input, std::span<double> Output);

    // ln(x) * 1.44269504 for x > 0, else 0.
    static double Log2(double x);
    // 6*Log2(|Re + j Im|) - 38.
    static double MagnitudeDb(double Re, double Im);
    // Angle of Im + j Re scaled so that pi is 32767; Im == 0 counts as 1e-8.
    static double ScaledPhase(double Re, double Im);

private:
    // Forward (or inverse) real transform of N points held in Re; afterwards
    // Re[k], Im[k] hold X[k] for k = 0..N-1. Work must hold 2*N + N/2 doubles.
    static void TransformReal(int N, bool Inverse, double* Re, double* Im, double* Work,
                              uint8_t& Status);
    static void FindRadixIndex(int M, int& Stages, uint8_t& Status);
    static void BuildTwiddleTables(int M, double* T, double* C);
    static void ComplexFFT(int Stages, int M, bool Inverse, double* Re, double* Im,
                           const double* T, const double* C);

    void CheckBuffers(tDataType Expected, std::size_t InSize, std::size_t OutSize) const;

    IUiServices* FUi;
    double FGainAdjustment;
    tResultPrecision FPrecision;
    int FNumberDataPoints;
    tDataType FDataType;
    double FuSPerPoint;
};
