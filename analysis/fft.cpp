/*
 * Computes the spectrum of one block of real samples. RunSpectrum copies the input into a double
 * Re/Im block; TransformReal packs N reals into N/2 complex points, builds twiddle tables, runs an
 * in-place radix-2 FFT and splits the result into the N-point spectrum; RunSpectrum then stores
 * scaled levels and phases as doubles or rounded 16-bit values. The typed ComputeSpectrum
 * overloads check their buffers and meet in the void* form, which picks the element type from
 * DataType.
 */
#include "analysis/fft.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "common/Errors.h"
#include "common/Numeric.h"
#include "common/UiServices.h"

namespace {

// Entry i (1-based) is 2^i.
constexpr int16_t RadixTable[13] = {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192};

constexpr double Pi = std::numbers::pi;
constexpr double HalfSqrt2 = 0.707106781186548;  // the butterflies' fixed factor

// z[i] = x[2i] + j x[2i+1], i = 0..M-1, in place (ascending order reads ahead of writes).
void PackRealInput(int M, double* Re, double* Im) {
    for (int i = 0; i < M; ++i) {
        Re[i] = Re[2 * i];
        Im[i] = Re[2 * i + 1];
    }
}

void BitReverse(int M, double* Re, double* Im) {
    // j steps through the bit-reversed order of i; swapping only when j > i exchanges each pair
    // once, and M-1 is its own reverse. For M = 8 the swaps are 1<->4 and 3<->6.
    int j = 0;
    for (int i = 0; i <= M - 2; ++i) {
        if (j > i) {
            std::swap(Re[i], Re[j]);
            std::swap(Im[i], Im[j]);
        }
        int k = M / 2;
        while (j >= k) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
}

// Turns the M-point complex spectrum of the packed samples into the N-point
// spectrum of the real input. Results go to the copies XRe, XIm (N each) and
// are written back at the end.
void SplitRealSpectrum(int M, const double* T, const double* C, double* Re, double* Im,
                       double* XRe, double* XIm) {
    const int N = 2 * M;
    const double sqrt2 = std::sqrt(2.0);
    // The 1/2 belongs to separating the even- and odd-sample spectra; the 1/sqrt 2 lowers the
    // complex pass's 1/sqrt(M) to 1/sqrt(N).
    const double f = 0.5 / sqrt2;

    XRe[0] = (Re[0] + Im[0]) / sqrt2;
    XIm[0] = 0.0;
    XRe[M] = (Re[0] - Im[0]) / sqrt2;
    XIm[M] = 0.0;

    for (int k = 1; k <= M - 1; ++k) {
        double c, s;
        // Odd k needs the angle pi k / M, which falls between table entries; even k reuses entry
        // k/2, at most M/2 - 1 when k = M - 2.
        if (k % 2 != 0) {
            const double theta = k * Pi / M;
            c = std::cos(theta);
            s = -std::sin(theta);
        } else {
            c = C[k / 2];
            s = T[k / 2];
        }
        const double t = Re[k] + Re[M - k];
        const double v = Im[k] + Im[M - k];
        const double d = Re[k] - Re[M - k];
        const double e = Im[k] - Im[M - k];
        const double xr = (c * v + t + s * d) * f;
        const double xi = (s * v + e - c * d) * f;
        XRe[k] = xr;
        XIm[k] = xi;
        // A real input has a conjugate-symmetric spectrum, so X[N-k] is the conjugate of X[k].
        XRe[N - k] = xr;
        XIm[N - k] = -xi;
    }

    // The copies are needed because writing Re[k] in place would destroy a value that iteration M
    // - k still reads.
    std::copy(XRe, XRe + N, Re);
    std::copy(XIm, XIm + N, Im);
}

double ScaleOf(tResultPrecision p) {
    switch (p) {
        case p1mdB: return 1000.0;
        case p10mdB: return 100.0;
        case p100mdB: return 10.0;
        case p1dB: return 1.0;
    }
    return 100.0;
}

inline void Store(double v, double* Output, int index) { Output[index] = v; }
// Nearest integer, ties to even (default rounding mode), range-checked to 16 bits.
// The double form of nearbyint: the long double one costs an order of
// magnitude more and gives the same result for a double.
inline void Store(double v, int16_t* Output, int index) {
    Output[index] = num::Narrow<int16_t>(std::nearbyint(v));
}

}  // namespace

TRealFFT::TRealFFT(IUiServices* ui)
    : FUi(ui),
      FGainAdjustment(0.0),
      FPrecision(p10mdB),
      FNumberDataPoints(2048),
      FDataType(tInteger),
      FuSPerPoint(40.0) {}

void TRealFFT::SetGainAdjustment(double Value) {
    if (Value != FGainAdjustment) FGainAdjustment = Value;
}

void TRealFFT::SetNumberDataPoints(int Value) {
    switch (Value) {
        case 32: case 64: case 128: case 256: case 512:
        case 1024: case 2048: case 4096: case 8192:
            // 4096 and 8192 are stored too, though above MaxPoints, so ComputeSpectrum then raises
            // ERangeError.
            FNumberDataPoints = Value;
            break;
        default:
            if (FUi) FUi->InformationBox("Must be a Radix 2 value (ie. 64,128,256 etc).");
            break;
    }
}

double TRealFFT::Log2(double x) {
    // 1.44269504 is 1/ln 2, giving the base-2 logarithm; a zero or negative argument yields 0
    // instead of minus infinity.
    if (x > 0.0) return std::log(x) * 1.44269504;
    return 0.0;
}

double TRealFFT::MagnitudeDb(double Re, double Im) {
    // Six per doubling approximates 20 log10; a magnitude of 1024 gives 6 * 10 - 38 = 22.
    return 6.0 * Log2(std::sqrt(Re * Re + Im * Im)) - 38.0;
}

double TRealFFT::ScaledPhase(double Re, double Im) {
    // atan(Re/Im) spans only half a turn, so a negative Im shifts the result by 32767. Re = 1, Im
    // = -1: -8191.75 + 32767 = 24575.25, three quarters of pi.
    const double c = (Im == 0.0) ? 1e-8 : Im;
    double p = std::atan(Re / c) * 32767.0 / Pi;
    if (c < 0.0) {
        if (p > 0.0)
            p = p - 32767.0;
        else
            p = p + 32767.0;
    }
    return p;
}

void TRealFFT::FindRadixIndex(int M, int& Stages, uint8_t& Status) {
    // Status 1 for M below 2, 2 for any size not in the table, 0 with Stages set; on failure
    // Stages is left as the caller had it.
    Status = 2;
    if (M < 2) {
        Status = 1;
        return;
    }
    for (int i = 1; i <= 13; ++i) {
        if (RadixTable[i - 1] == M) {
            Stages = i;
            Status = 0;
            return;
        }
    }
}

// C[i] ~ cos(2 pi i / M), T[i] ~ -sin(2 pi i / M) for i = 0..M/2-1, by rotation
// from one evaluated cosine.
void TRealFFT::BuildTwiddleTables(int M, double* T, double* C) {
    C[0] = 1.0;
    T[0] = 0.0;
    // Only the cosine is evaluated; the sine is its negative complement, and each further entry
    // multiplies the previous one by e^(-j 2 pi / M) through the angle-addition formulas, so
    // rounding builds up along the table.
    const double c = std::cos(2.0 * Pi / M);
    const double s = -std::sqrt(1.0 - c * c);
    C[1] = c;
    T[1] = s;
    for (int i = 2; i <= M / 2 - 1; ++i) {
        C[i] = C[i - 1] * c - T[i - 1] * s;
        T[i] = C[i - 1] * s + T[i - 1] * c;
    }
}

void TRealFFT::ComplexFFT(int Stages, int M, bool Inverse, double* Re, double* Im,
                          const double* T, const double* C) {
    // The inverse conjugates its input here and, through the negative t below, its output.
    BitReverse(M, Re, Im);
    if (Inverse)
        for (int i = 0; i < M; ++i) Im[i] = -Im[i];

    for (int p = 1; p <= Stages; ++p) {
        // Stage p joins pairs v apart in blocks of span; twiddle index w * u gives W = e^(-j 2 pi
        // w / span), and the four fixed angles w = 0, v/4, v/2, 3v/4 get cheaper butterflies.
        const int v = 1 << (p - 1);
        const int span = 2 * v;
        const int u = M / span;

        // W = 1
        auto unity = [&](int w) {
            for (int i = w; i < M; i += span) {
                const double tr = Re[i + v];
                const double ti = Im[i + v];
                Re[i + v] = Re[i] - tr;
                Im[i + v] = Im[i] - ti;
                Re[i] = Re[i] + tr;
                Im[i] = Im[i] + ti;
            }
        };
        // W = (1 - j)/sqrt 2
        auto eighth = [&](int w) {
            for (int i = w; i < M; i += span) {
                const double a = Re[i + v];
                const double b = Im[i + v];
                const double tr = (a + b) * HalfSqrt2;
                const double ti = (b - a) * HalfSqrt2;
                Re[i + v] = Re[i] - tr;
                Im[i + v] = Im[i] - ti;
                Re[i] = Re[i] + tr;
                Im[i] = Im[i] + ti;
            }
        };
        // W = -j
        auto quarter = [&](int w) {
            for (int i = w; i < M; i += span) {
                const double a = Re[i + v];
                const double b = Im[i + v];
                const double tr = b;
                const double ti = -a;
                Re[i + v] = Re[i] - tr;
                Im[i + v] = Im[i] - ti;
                Re[i] = Re[i] + tr;
                Im[i] = Im[i] + ti;
            }
        };
        // W = -(1 + j)/sqrt 2
        auto threeEighths = [&](int w) {
            for (int i = w; i < M; i += span) {
                const double a = Re[i + v];
                const double b = Im[i + v];
                const double tr = (a - b) * (-HalfSqrt2);
                const double ti = (a + b) * (-HalfSqrt2);
                Re[i + v] = Re[i] - tr;
                Im[i + v] = Im[i] - ti;
                Re[i] = Re[i] + tr;
                Im[i] = Im[i] + ti;
            }
        };
        // Any other W = wr + j wi, with three real multiplications.
        auto general = [&](int from, int to) {
            for (int w = from; w <= to; ++w) {
                const double wr = C[w * u];
                const double wi = T[w * u];
                // Three multiplications form (a + j b)(wr + j wi): tr = (a+b) wr - b (wr+wi) = a
                // wr - b wi and ti = (a+b) wr + a (wi-wr) = b wr + a wi.
                const double sum = wr + wi;
                const double diff = wi - wr;
                for (int i = w; i < M; i += span) {
                    const double a = Re[i + v];
                    const double b = Im[i + v];
                    const double k1 = (a + b) * wr;
                    const double tr = k1 - b * sum;
                    const double ti = k1 + a * diff;
                    Re[i + v] = Re[i] - tr;
                    Im[i + v] = Im[i] - ti;
                    Re[i] = Re[i] + tr;
                    Im[i] = Im[i] + ti;
                }
            }
        };

        unity(0);
        // Stage 1 (v = 1) has only W = 1, stage 2 (v = 2) adds W = -j at w = 1; the eighth angles
        // and general twiddles need v >= 4.
        if (p >= 3) {
            general(1, v / 4 - 1);
            eighth(v / 4);
            general(v / 4 + 1, v / 2 - 1);
        }
        if (p >= 2) quarter(v / 2);
        if (p >= 3) {
            general(v / 2 + 1, 3 * v / 4 - 1);
            threeEighths(3 * v / 4);
            general(3 * v / 4 + 1, v - 1);
        }
    }

    const double t = (Inverse ? -1.0 : 1.0) / std::sqrt(static_cast<double>(M));
    const double at = std::fabs(t);
    for (int i = 0; i < M; ++i) {
        Re[i] = Re[i] * at;
        Im[i] = Im[i] * t;
    }
}

void TRealFFT::TransformReal(int N, bool Inverse, double* Re, double* Im, double* Work,
                             uint8_t& Status) {
    const int M = N / 2;
    int Stages = 0;
    FindRadixIndex(M, Stages, Status);
    if (Status != 0) return;

    // Work layout: C and T take M/2 doubles each, then XRe and XIm N each, 2N + M in all.
    double* C = Work;
    double* T = Work + M / 2;
    double* XRe = Work + M;
    double* XIm = XRe + N;

    PackRealInput(M, Re, Im);
    BuildTwiddleTables(M, T, C);
    ComplexFFT(Stages, M, Inverse, Re, Im, T, C);
    SplitRealSpectrum(M, T, C, Re, Im, XRe, XIm);
}

namespace {

template <class Element>
uint8_t RunSpectrum(int N, double S, double G, const Element* Input, Element* Output,
                    void (*transform)(int, bool, double*, double*, double*, uint8_t&)) {
    // The caller's buffers and the work storage hold at most MaxPoints.
    if (N > TRealFFT::MaxPoints) throw ERangeError("Range check error");
    const int M = N / 2;

    // Re, Im, then the transform's work storage: twiddle tables (M) and the
    // split step's copies (2N). One block per call.
    std::unique_ptr<double[]> storage(new double[2 * N + 2 * N + M]);
    double* Re = storage.get();
    double* Im = Re + N;
    double* Work = Im + N;

    std::fill(Im, Im + N, 0.0);
    // Input is read in full before any Output store, which is what lets both be one buffer.
    for (int i = 0; i < N; ++i) Re[i] = static_cast<double>(Input[i]);

    uint8_t Status = 0;
    // For every size the setter accepts up to MaxPoints, M is a power of two from 16 to 1024, so
    // Status comes back 0.
    transform(N, false, Re, Im, Work, Status);

    // Each bin's level and phase are taken before either is stored; Re[k + M] lies past M, so the
    // later read of Re[M] and the levels are untouched.
    for (int k = 1; k <= M - 1; ++k) {
        const double level = TRealFFT::MagnitudeDb(Re[k], Im[k]);
        const double phase = TRealFFT::ScaledPhase(Re[k], Im[k]);
        Re[k] = level;
        Re[k + M] = phase;
    }
    Re[0] = 6.0 * TRealFFT::Log2(Re[0]) - 50.0;
    Re[M] = TRealFFT::MagnitudeDb(Re[M], Im[M]);

    const double GS = G * S;
    // (level + G) * S is formed as level * S + G * S; at p10mdB with G = -73 a level of 22 stores
    // 2200 - 7300 = -5100.
    for (int k = 0; k <= M; ++k) Store(Re[k] * S + GS, Output, k);
    // Phases keep their scale of 32767 per pi, untouched by S and G.
    for (int k = M + 1; k <= N - 1; ++k) Store(Re[k], Output, k);
    return Status;
}

}  // namespace

uint8_t TRealFFT::ComputeSpectrum(const void* Input, void* Output) {
    const double S = ScaleOf(FPrecision);
    if (FDataType == tReal)
        return RunSpectrum(FNumberDataPoints, S, FGainAdjustment, static_cast<const double*>(Input),
                           static_cast<double*>(Output), &TRealFFT::TransformReal);
    return RunSpectrum(FNumberDataPoints, S, FGainAdjustment, static_cast<const int16_t*>(Input),
                       static_cast<int16_t*>(Output), &TRealFFT::TransformReal);
}

void TRealFFT::CheckBuffers(tDataType Expected, std::size_t InSize, std::size_t OutSize) const {
    if (FDataType != Expected)
        throw std::invalid_argument("TRealFFT: buffer element type does not match DataType");
    const auto n = static_cast<std::size_t>(FNumberDataPoints);
    if (InSize < n || OutSize < n) throw ERangeError("Range check error");
}

uint8_t TRealFFT::ComputeSpectrum(const int16_t* Input, int16_t* Output) {
    // SIZE_MAX turns off the length test, so the pointer forms check only the element type.
    CheckBuffers(tInteger, SIZE_MAX, SIZE_MAX);
    return ComputeSpectrum(static_cast<const void*>(Input), static_cast<void*>(Output));
}

uint8_t TRealFFT::ComputeSpectrum(const double* Input, double* Output) {
    CheckBuffers(tReal, SIZE_MAX, SIZE_MAX);
    return ComputeSpectrum(static_cast<const void*>(Input), static_cast<void*>(Output));
}

uint8_t TRealFFT::ComputeSpectrum(std::span<const int16_t> Input, std::span<int16_t> Output) {
    CheckBuffers(tInteger, Input.size(), Output.size());
    return ComputeSpectrum(static_cast<const void*>(Input.data()), static_cast<void*>(Output.data()));
}

uint8_t TRealFFT::ComputeSpectrum(std::span<const double> Input, std::span<double> Output) {
    CheckBuffers(tReal, Input.size(), Output.size());
    return ComputeSpectrum(static_cast<const void*>(Input.data()), static_cast<void*>(Output.data()));
}
