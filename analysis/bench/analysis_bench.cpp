// ComputeSpectrum on 512 points, integer and double buffers, beside the same
// output computed with FFTW (a plan made once; per call: execute, then the
// same level and phase formulas and the same rounding). A summary line gives
// the ratio of the two times for each buffer type.
#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "analysis/fft.h"
#include "common/Numeric.h"

namespace {

// Both engines transform this many points; M + 1 is the number of complex bins FFTW's
// real-to-complex transform writes.
constexpr int N = 512;
constexpr int M = N / 2;

// The fixed seed gives every benchmark the same 512 samples, all within 16-bit range.
std::vector<int16_t> Noise() {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(-20000, 20000);
    std::vector<int16_t> s(N);
    for (auto& v : s) v = static_cast<int16_t>(d(rng));
    return s;
}

// The spectrum layout computed with FFTW.
class FftwSpectrum {
public:
    FftwSpectrum() : in_(fftw_alloc_real(N)), out_(fftw_alloc_complex(M + 1)) {
        // Planning runs once here, outside the timed loop; FFTW_MEASURE may overwrite in_ while it
        // measures, which is why Compute copies the input in on every call.
        plan_ = fftw_plan_dft_r2c_1d(N, in_, out_, FFTW_MEASURE);
    }
    ~FftwSpectrum() {
        fftw_destroy_plan(plan_);
        fftw_free(in_);
        fftw_free(out_);
    }

    template <class Element>
    void Compute(const Element* input, Element* output, double gain, double scale) {
        for (int i = 0; i < N; ++i) in_[i] = input[i];
        fftw_execute(plan_);
        // 1/sqrt(N) is the scaling ComputeSpectrum ends with: 1/sqrt(M) from the complex pass
        // times 1/sqrt 2 from the split.
        const double norm = 1.0 / std::sqrt(double(N));
        const double gs = gain * scale;
        // The DC term takes only the signed real part, so a zero or negative sum gives Log2 0 and
        // a level of -50 before gain and scale.
        Store(output, 0, (6 * TRealFFT::Log2(out_[0][0] * norm) - 50) * scale + gs);
        for (int k = 1; k <= M; ++k) {
            const double re = out_[k][0] * norm, im = out_[k][1] * norm;
            Store(output, k, TRealFFT::MagnitudeDb(re, im) * scale + gs);
            // The Nyquist bin k = M has a level but no phase slot; phases fill M+1 .. N-1.
            if (k < M) Store(output, M + k, TRealFFT::ScaledPhase(re, im));
        }
    }

private:
    static void Store(double* out, int i, double v) { out[i] = v; }
    static void Store(int16_t* out, int i, double v) { out[i] = num::Narrow<int16_t>(std::nearbyint(v)); }

    double* in_;
    fftw_complex* out_;
    fftw_plan plan_;
};

void BM_ComputeSpectrum_Integer(benchmark::State& state) {
    TRealFFT fft;
    fft.SetNumberDataPoints(N);
    // -73 here and the 100 passed to Compute in the FFTW runs correspond, since the default
    // precision p10mdB scales by 100.
    fft.SetGainAdjustment(-73);
    const std::vector<int16_t> in = Noise();
    std::vector<int16_t> out(N);
    for (auto _ : state) {
        fft.ComputeSpectrum(in.data(), out.data());
        // DoNotOptimize and ClobberMemory keep the stores to out from being removed as unused.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void BM_ComputeSpectrum_Real(benchmark::State& state) {
    TRealFFT fft;
    fft.SetNumberDataPoints(N);
    fft.SetGainAdjustment(-73);
    // Needed before the double overload, which throws std::invalid_argument when DataType does not
    // match.
    fft.SetDataType(tReal);
    const std::vector<int16_t> noise = Noise();
    const std::vector<double> in(noise.begin(), noise.end());
    std::vector<double> out(N);
    for (auto _ : state) {
        fft.ComputeSpectrum(in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void BM_Fftw_Integer(benchmark::State& state) {
    FftwSpectrum fftw;
    const std::vector<int16_t> in = Noise();
    std::vector<int16_t> out(N);
    for (auto _ : state) {
        fftw.Compute(in.data(), out.data(), -73, 100);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void BM_Fftw_Real(benchmark::State& state) {
    FftwSpectrum fftw;
    const std::vector<int16_t> noise = Noise();
    const std::vector<double> in(noise.begin(), noise.end());
    std::vector<double> out(N);
    for (auto _ : state) {
        fftw.Compute(in.data(), out.data(), -73, 100);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_ComputeSpectrum_Integer);
BENCHMARK(BM_Fftw_Integer);
BENCHMARK(BM_ComputeSpectrum_Real);
BENCHMARK(BM_Fftw_Real);

// Console output as usual, plus the time per iteration of every run for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Aggregate rows from repetitions are skipped, and a rerun of the same function overwrites
        // its entry; times are in the run's time unit, nanoseconds by default.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                nsPerCall[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    std::map<std::string, double> nsPerCall;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Exits with 1 when a command-line flag is not known to the library.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const char* type : {"Integer", "Real"}) {
        const auto own = reporter.nsPerCall.find(std::string("BM_ComputeSpectrum_") + type);
        const auto ref = reporter.nsPerCall.find(std::string("BM_Fftw_") + type);
        // A pair is skipped when a filter left out either run; a ratio of 3.00 means, for example,
        // 6000 ns against 2000 ns.
        if (own == reporter.nsPerCall.end() || ref == reporter.nsPerCall.end()) continue;
        std::printf("ComputeSpectrum %s 512: %.0f ns, FFTW-based %.0f ns, ratio %.2f (target <= 3.00)\n", type,
                    own->second, ref->second, own->second / ref->second);
    }
    return 0;
}
