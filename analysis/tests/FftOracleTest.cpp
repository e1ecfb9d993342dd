// The spectrum engine against FFTW: a long-double r2c transform scaled by
// 1/sqrt(N), with the engine's level and phase formulas applied here in long
// double. Every bin that is not a structural zero (a bin that is exactly zero
// in theory, where only rounding noise remains) must agree.
#include <gtest/gtest.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "analysis/fft.h"

namespace {

constexpr long double PiL = std::numbers::pi_v<long double>;

long double Log2L(long double x) { return x > 0 ? std::log(x) * 1.44269504L : 0.0L; }

long double PhaseL(long double re, long double im) {
    const long double c = im == 0 ? 1e-8L : im;
    long double p = std::atan(re / c) * 32767.0L / PiL;
    if (c < 0) p = p > 0 ? p - 32767.0L : p + 32767.0L;
    return p;
}

// Error budget of the double-precision transform: an absolute error in every
// bin up to this fraction of the largest bin's magnitude. The twiddle sine is
// taken as -sqrt(1 - c^2) and the tables are built by rotation, which costs
// about 1e-12 at 2048 points.
constexpr long double kRelativeError = 1e-11L;

struct Reference {
    std::vector<long double> element;    // the N elements of the layout
    std::vector<bool> structural;        // per bin 0..M: a theoretical zero
    std::vector<long double> levelTol;   // per bin 0..M, in the level's scale
    std::vector<long double> phaseTol;   // per bin 1..M-1, in phase units
};

Reference ReferenceSpectrum(const std::vector<long double>& x, long double gain, long double scale) {
    const int n = static_cast<int>(x.size());
    const int m = n / 2;
    std::vector<long double> in(x);
    std::vector<fftwl_complex> out(m + 1);
    fftwl_plan plan = fftwl_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
    fftwl_execute(plan);
    fftwl_destroy_plan(plan);

    const long double norm = 1.0L / std::sqrt(static_cast<long double>(n));
    std::vector<long double> re(m + 1), im(m + 1), mag(m + 1);
    long double largest = 0;
    for (int k = 0; k <= m; ++k) {
        re[k] = out[k][0] * norm;
        im[k] = out[k][1] * norm;
        mag[k] = std::hypot(re[k], im[k]);
        largest = std::max(largest, mag[k]);
    }

    Reference r;
    r.element.resize(n);
    r.structural.resize(m + 1);
    r.levelTol.resize(m + 1);
    r.phaseTol.resize(m + 1);
    for (int k = 0; k <= m; ++k) {
        const long double size = k == 0 ? std::fabs(re[0]) : mag[k];
        r.structural[k] = size <= largest * 1e-10L;
        const long double relative = r.structural[k] ? 0 : kRelativeError * largest / size;
        r.levelTol[k] = 6 / std::log(2.0L) * relative * scale + 1e-9L;
        r.phaseTol[k] = 32767 / PiL * relative + 1e-9L;
    }
    r.element[0] = (6 * Log2L(re[0]) - 50 + gain) * scale;
    for (int k = 1; k <= m; ++k) r.element[k] = (6 * Log2L(mag[k]) - 38 + gain) * scale;
    for (int k = 1; k <= m - 1; ++k) r.element[m + k] = PhaseL(re[k], im[k]);
    return r;
}

// Difference of two scaled phases, taken modulo the wrap at +-32767.
long double PhaseDifference(long double a, long double b) {
    return std::remainder(a - b, 65534.0L);
}

struct Block {
    std::string name;
    std::vector<long double> x;
};

std::vector<Block> Blocks(int n, bool integral) {
    std::mt19937 rng(1000 + n);
    std::uniform_real_distribution<double> uniform(-32768.0, 32767.0);
    auto shape = [&](long double v) {
        // The engine's input type: 16-bit integers or doubles.
        return integral ? std::clamp(std::nearbyint(v), -32768.0L, 32767.0L)
                        : static_cast<long double>(static_cast<double>(v));
    };
    std::vector<Block> blocks;

    Block random{"random", std::vector<long double>(n)};
    for (auto& v : random.x) v = shape(uniform(rng));
    blocks.push_back(random);

    // Two tones on bins (every other bin is a structural zero) and between bins.
    for (double offset : {0.0, 0.37}) {
        Block tones{offset == 0 ? "two tones on bins" : "two tones between bins", std::vector<long double>(n)};
        const long double k1 = n / 8 + 1 + offset, k2 = 3 * n / 8 - 2 + offset;
        for (int i = 0; i < n; ++i)
            tones.x[i] = shape(20000 * std::sin(2 * PiL * k1 * i / n + 0.3L) +
                               8000 * std::cos(2 * PiL * k2 * i / n - 1.1L));
        blocks.push_back(tones);
    }
    return blocks;
}

class SpectrumAgainstFftw : public ::testing::TestWithParam<int> {};

TEST_P(SpectrumAgainstFftw, RealBuffersAgreeInEveryBin) {
    const int n = GetParam();
    const int m = n / 2;
    TRealFFT fft;
    fft.SetNumberDataPoints(n);
    fft.SetDataType(tReal);
    fft.SetPrecision(p1mdB);
    fft.SetGainAdjustment(-73);

    for (const Block& block : Blocks(n, false)) {
        SCOPED_TRACE(block.name);
        const Reference ref = ReferenceSpectrum(block.x, -73, 1000);
        std::vector<double> d(block.x.begin(), block.x.end());
        fft.ComputeSpectrum(d.data(), d.data());

        int compared = 0;
        for (int k = 0; k <= m; ++k) {
            if (ref.structural[k]) continue;
            ++compared;
            // thousandths of a dB: 1e-6 dB
            ASSERT_NEAR(d[k], ref.element[k], ref.levelTol[k]) << "level of bin " << k;
            if (k >= 1 && k <= m - 1) {
                ASSERT_NEAR(PhaseDifference(d[m + k], ref.element[m + k]), 0.0L, ref.phaseTol[k])
                    << "phase of bin " << k << ": " << d[m + k] << " vs " << ref.element[m + k];
            }
        }
        EXPECT_GE(compared, block.name == "two tones on bins" ? 2 : m);
    }
}

TEST_P(SpectrumAgainstFftw, IntegerBuffersAreTheRoundedSpectrum) {
    const int n = GetParam();
    const int m = n / 2;
    TRealFFT fft;
    fft.SetNumberDataPoints(n);
    fft.SetDataType(tInteger);
    fft.SetPrecision(p10mdB);
    fft.SetGainAdjustment(-73);

    for (const Block& block : Blocks(n, true)) {
        SCOPED_TRACE(block.name);
        const Reference ref = ReferenceSpectrum(block.x, -73, 100);
        std::vector<int16_t> s(block.x.begin(), block.x.end());
        fft.ComputeSpectrum(s.data(), s.data());

        for (int k = 0; k <= m; ++k) {
            if (ref.structural[k]) continue;
            ASSERT_LE(std::fabs(s[k] - ref.element[k]), 0.5L + ref.levelTol[k]) << "level of bin " << k;
            if (k >= 1 && k <= m - 1) {
                ASSERT_LE(std::fabs(PhaseDifference(s[m + k], ref.element[m + k])), 0.5L + ref.phaseTol[k])
                    << "phase of bin " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, SpectrumAgainstFftw,
                         ::testing::Values(32, 64, 128, 256, 512, 1024, 2048),
                         [](const auto& info) { return "N" + std::to_string(info.param); });

}  // namespace
