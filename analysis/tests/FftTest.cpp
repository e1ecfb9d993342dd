// Closed-form cases of the spectrum engine: calibration, the level and phase
// conventions, rounding into 16 bits, the range error and the length setter.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "analysis/fft.h"
#include "common/Errors.h"
#include "common/UiServices.h"

namespace {

constexpr double Pi = std::numbers::pi;

// The main window's engine: 512 points, hundredths of a dB, -73 dB.
struct Engine512 : ::testing::Test {
    // The data type is left at the constructor's default, which the properties test shows is
    // tInteger, so cases that pass doubles call SetDataType(tReal) first.
    Engine512() {
        fft.SetNumberDataPoints(512);
        fft.SetGainAdjustment(-73);
        fft.SetPrecision(p10mdB);
    }
    TRealFFT fft;
};

// The main window's buffer: 4096 samples, a spectrum computed in place.
using SampleBuffer = std::array<int16_t, 4096>;

// A tone of a whole number of cycles over 512 samples puts its energy in one bin. Amplitude 32767
// stays inside int16 because sin and cos never exceed 1 before rounding.
SampleBuffer ToneOnBin(int bin, double amplitude, bool cosine) {
    SampleBuffer s{};
    s.fill(1234);  // beyond the block; must stay untouched
    for (int n = 0; n < 512; ++n) {
        const double arg = 2 * Pi * bin * n / 512;
        s[n] = static_cast<int16_t>(std::nearbyint(amplitude * (cosine ? std::cos(arg) : std::sin(arg))));
    }
    return s;
}

TEST_F(Engine512, FullScaleSineOnBin20ReadsZeroDbWithPhaseAtPi) {
    SampleBuffer s = ToneOnBin(20, 32767, false);
    EXPECT_EQ(fft.ComputeSpectrum(s.data(), s.data()), 0);

    // |X| = 32767 * sqrt(512) / 2 is about 2^18.5, so 6 * log2|X| is about 111 dB, and 111 - 38 -
    // 73 = 0; the tolerance is 3 hundredths.
    EXPECT_NEAR(s[20], 0, 3) << "level of bin 20 in hundredths of a dB";
    for (int k = 1; k <= 256; ++k)
        if (k != 20) {
            EXPECT_LT(s[k], -6000) << "leakage into bin " << k;
        }
    // A sine's bin is almost purely imaginary and negative, so atan(re/im) is near 0 and the
    // negative-imaginary branch shifts it by 32767 units (pi). Its sign follows the rounding
    // residue in re, hence the absolute value.
    EXPECT_NEAR(std::abs(s[256 + 20]), 32767, 2) << "phase of bin 20";
    // The output is exactly N elements (M + 1 levels and M - 1 phases), so elements 512 onward
    // keep the fill.
    for (int i = 512; i < 4096; ++i) ASSERT_EQ(s[i], 1234) << "element " << i << " written";
}

TEST_F(Engine512, CosineOnBinHasPhaseNearHalfPi) {
    SampleBuffer s = ToneOnBin(20, 32767, true);
    fft.ComputeSpectrum(s.data(), s.data());
    EXPECT_NEAR(s[20], 0, 3);
    // For a cosine re is large and im is near 0, so re/im is huge and the phase approaches pi/2,
    // that is 16383.5 units, with the sign of the residue in im.
    EXPECT_NEAR(std::abs(s[276]), 16383.5, 1.0);
}

TEST_F(Engine512, RealBuffersGiveTheSameCalibration) {
    fft.SetDataType(tReal);
    std::vector<double> d(512);
    for (int n = 0; n < 512; ++n) d[n] = 32767 * std::sin(2 * Pi * 20 * n / 512);
    fft.ComputeSpectrum(d.data(), d.data());
    // |X| = 32767 * sqrt(512) / 2 exactly; the level follows from the constant 1.44269504.
    const double expected = (6 * std::log(32767 * std::sqrt(512.0) / 2) * 1.44269504 - 38 - 73) * 100;
    // The expected level is built with the same 1.44269504 constant, so only the transform's error
    // is left, well below 1e-6 hundredths.
    EXPECT_NEAR(d[20], expected, 1e-6);
    EXPECT_NEAR(std::abs(d[276]), 32767, 1e-3);
}

// With all-zero input the log helper returns 0 for non-positive values, so element 0 reads (-50 -
// 73) * 100 = -12300 and every level reads -11100. Each phase is atan(0 / 1e-8) = 0.
TEST_F(Engine512, ZeroInputGivesFloorLevelsAndZeroPhases) {
    for (tDataType type : {tInteger, tReal}) {
        SCOPED_TRACE(type == tInteger ? "integer" : "real");
        fft.SetDataType(type);
        std::vector<double> out(512);
        if (type == tInteger) {
            std::vector<int16_t> s(512, 0);
            fft.ComputeSpectrum(s.data(), s.data());
            out.assign(s.begin(), s.end());
        } else {
            fft.ComputeSpectrum(out.data(), out.data());
        }
        EXPECT_EQ(out[0], (-50 - 73) * 100);
        for (int k = 1; k <= 256; ++k) ASSERT_EQ(out[k], (-38 - 73) * 100) << k;
        for (int k = 257; k < 512; ++k) ASSERT_EQ(out[k], 0) << k;
    }
}

// Element 0 takes its level from the signed real part, not from a magnitude, so any negative DC
// falls to the same floor as zero input.
TEST_F(Engine512, NegativeDcReadsTheFloorWhateverItsSize) {
    for (int16_t dc : {int16_t(-1), int16_t(-1000), int16_t(-32768)}) {
        std::vector<int16_t> s(512, dc);
        fft.ComputeSpectrum(s.data(), s.data());
        EXPECT_EQ(s[0], (-50 - 73) * 100) << dc;
    }
    // A positive DC of the same size does rise above it.
    std::vector<int16_t> s(512, 1000);
    fft.ComputeSpectrum(s.data(), s.data());
    EXPECT_GT(s[0], (-50 - 73) * 100);
}

TEST_F(Engine512, ImpulseGivesAFlatSpectrum) {
    fft.SetDataType(tReal);
    fft.SetGainAdjustment(0);
    for (double a : {1000.0, -1000.0}) {
        SCOPED_TRACE(a);
        std::vector<double> d(512, 0.0);
        d[0] = a;
        fft.ComputeSpectrum(d.data(), d.data());
        const double level = 6 * std::log(std::fabs(a) / std::sqrt(512.0)) * 1.44269504;
        // The DC level of a negative impulse is the floor: with gain 0 that is -50 * 100 = -5000.
        EXPECT_NEAR(d[0], a > 0 ? (level - 50) * 100 : -5000, 1e-7);
        for (int k = 1; k <= 256; ++k) ASSERT_NEAR(d[k], (level - 38) * 100, 1e-7) << k;
        // Every bin is real: the imaginary part is exactly 0 and counts as 1e-8,
        // which leaves the angle a little short of pi/2.
        const double phase = std::atan(a / std::sqrt(512.0) / 1e-8) * 32767 / Pi;
        // Worked: 1e-8 * sqrt(512) / 1000 is about 2.26e-10 rad short of pi/2, and times 32767 /
        // pi that is about 2.36e-6 units.
        EXPECT_NEAR(std::fabs(phase), 16383.5 - 2.36e-6, 1e-8);
        for (int k = 257; k < 512; ++k) ASSERT_NEAR(d[k], phase, 1e-9) << k;
    }
}

TEST_F(Engine512, OutOfRangeLevelRaisesAndKeepsWhatWasWritten) {
    fft.SetGainAdjustment(366);  // the floor of a zero input reaches 328 dB
    std::vector<int16_t> in(512, 0), out(512, 7777);
    // Element 0 gets (-50 + 366) * 100 = 31600, which fits in int16, but bin 1 needs 32800, which
    // does not. The raise comes at bin 1, after only element 0 was written.
    EXPECT_THROW(fft.ComputeSpectrum(in.data(), out.data()), ERangeError);
    EXPECT_EQ(out[0], (-50 + 366) * 100);
    for (int k = 1; k < 512; ++k) ASSERT_EQ(out[k], 7777) << k;

    // The same levels fit a double buffer.
    fft.SetDataType(tReal);
    std::vector<double> d(512, 0.0);
    EXPECT_NO_THROW(fft.ComputeSpectrum(d.data(), d.data()));
    EXPECT_EQ(d[1], (-38 + 366) * 100);
}

TEST_F(Engine512, IntegerOutputRoundsTiesToEven) {
    // A zero input puts -50 + G in element 0 and -38 + G in the levels.
    struct Case { double gain; int16_t dc; int16_t level; };
    const Case cases[] = {
        {40.5, -10, 2},  // -9.5 and 2.5
        {41.5, -8, 4},   // -8.5 and 3.5
        {40.4, -10, 2},
        {40.6, -9, 3},
    };
    // At p1dB the scale is 1, so the level equals the dB value and a gain ending in .5 gives an
    // exact tie.
    fft.SetPrecision(p1dB);
    for (const Case& c : cases) {
        fft.SetGainAdjustment(c.gain);
        std::vector<int16_t> s(512, 0);
        fft.ComputeSpectrum(s.data(), s.data());
        EXPECT_EQ(s[0], c.dc) << c.gain;
        EXPECT_EQ(s[1], c.level) << c.gain;
        // Element 256 is bin M, the last level, which uses the same -38 offset as the other bins
        // above DC.
        EXPECT_EQ(s[256], c.level) << c.gain;
    }
}

TEST_F(Engine512, PrecisionScalesLevelsButNotPhases) {
    const std::pair<tResultPrecision, double> scales[] = {
        {p1mdB, 1000}, {p10mdB, 100}, {p100mdB, 10}, {p1dB, 1}};
    fft.SetDataType(tReal);
    fft.SetGainAdjustment(-6.5);
    for (auto [precision, scale] : scales) {
        fft.SetPrecision(precision);
        std::vector<double> d(512, 0.0);
        d[0] = 1000;
        fft.ComputeSpectrum(d.data(), d.data());
        const double level = 6 * std::log(1000 / std::sqrt(512.0)) * 1.44269504;
        EXPECT_NEAR(d[0], (level - 50 - 6.5) * scale, 1e-7) << scale;
        EXPECT_NEAR(d[100], (level - 38 - 6.5) * scale, 1e-7) << scale;
        // Element 300 is a phase, so it must not change when the precision changes the level
        // scale.
        EXPECT_NEAR(d[300], std::atan(1000 / std::sqrt(512.0) / 1e-8) * 32767 / Pi, 1e-9) << scale;
    }
}

TEST_F(Engine512, SameBufferGivesTheSameResultAsTwoBuffers) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<int16_t> in(512);
    for (auto& v : in) v = static_cast<int16_t>(sample(rng));
    std::vector<int16_t> out(512), inPlace = in;
    fft.ComputeSpectrum(in.data(), out.data());
    fft.ComputeSpectrum(inPlace.data(), inPlace.data());
    EXPECT_EQ(out, inPlace);

    fft.SetDataType(tReal);
    std::vector<double> din(in.begin(), in.end()), dout(512), dInPlace = din;
    fft.ComputeSpectrum(din.data(), dout.data());
    fft.ComputeSpectrum(dInPlace.data(), dInPlace.data());
    EXPECT_EQ(dout, dInPlace);
    // The integer output should be the double output rounded to nearest, so each element differs
    // by at most 0.5.
    for (int k = 0; k < 512; ++k) ASSERT_NEAR(dout[k], out[k], 0.5) << k;
}

TEST_F(Engine512, SecondChannelOfTheSampleBufferCanBeTransformedInPlace) {
    SampleBuffer s{};
    const SampleBuffer tone = ToneOnBin(20, 32767, false);
    std::copy(tone.begin(), tone.begin() + 512, s.begin() + 2048);
    s[2560] = 1234;
    // The span overloads take a block 2048 elements in; element 2560 lies just past that 512-point
    // block and must keep its value.
    fft.ComputeSpectrum(std::span<const int16_t>(s).subspan(2048), std::span<int16_t>(s).subspan(2048));
    EXPECT_NEAR(s[2048 + 20], 0, 3);
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(s[i], 0) << i;
    EXPECT_EQ(s[2560], 1234);
}

TEST(TRealFFTProperties, CreateSetsTheDesignDefaults) {
    TRealFFT fft;
    EXPECT_EQ(fft.GainAdjustment(), 0.0);
    EXPECT_EQ(fft.Precision(), p10mdB);
    // The engine starts at 2048 points, each point taken as 40 microseconds.
    EXPECT_EQ(fft.NumberDataPoints(), 2048);
    EXPECT_EQ(fft.DataType(), tInteger);
    EXPECT_EQ(fft.uSPerPoint(), 40.0);
}

TEST(TRealFFTProperties, NumberDataPointsAcceptsOnlyRadix2Lengths) {
    struct Case { int value; bool accepted; };
    // Only powers of two from 32 to 8192 are accepted. 16 and 16384 are refused like non-radix-2
    // values.
    const Case cases[] = {{16, false}, {100, false}, {0, false}, {-512, false}, {2047, false},
                          {16384, false}, {32, true}, {2048, true}, {8192, true}};
    for (const Case& c : cases) {
        RecordingUi ui;
        // With a UI attached, a refused length shows one information message and keeps the earlier
        // 512.
        TRealFFT fft(&ui);
        fft.SetNumberDataPoints(512);
        fft.SetNumberDataPoints(c.value);
        EXPECT_EQ(fft.NumberDataPoints(), c.accepted ? c.value : 512) << c.value;
        if (c.accepted) {
            EXPECT_TRUE(ui.Entries().empty()) << c.value;
        } else {
            ASSERT_EQ(ui.Entries().size(), 1u) << c.value;
            EXPECT_EQ(ui.Entries()[0].kind, RecordingUi::Kind::Information);
            EXPECT_EQ(ui.Entries()[0].text, "Must be a Radix 2 value (ie. 64,128,256 etc).");
        }
    }
    // Without a UI the refusal is silent and the default 2048 stays.
    TRealFFT silent;  // without a UI nothing is shown
    silent.SetNumberDataPoints(100);
    EXPECT_EQ(silent.NumberDataPoints(), 2048);
}

TEST(TRealFFTProperties, LengthsBeyondTheWorkStorageRaiseBeforeWriting) {
    for (int n : {4096, 8192}) {
        TRealFFT fft;
        // The setter accepts 4096 and 8192, but ComputeSpectrum raises ERangeError before it
        // writes any output element.
        fft.SetNumberDataPoints(n);
        std::vector<int16_t> in(n, 5), out(n, 99);
        EXPECT_THROW(fft.ComputeSpectrum(in.data(), out.data()), ERangeError) << n;
        EXPECT_EQ(out, std::vector<int16_t>(n, 99)) << n;
    }
}

TEST(TRealFFTProperties, TypedBuffersMustMatchDataTypeAndLength) {
    TRealFFT fft;
    fft.SetNumberDataPoints(64);
    std::vector<double> d(64);
    std::vector<int16_t> s(64), shortBuf(63);
    // The default type is tInteger, so a double pointer is refused with std::invalid_argument. A
    // span one element short of the length raises ERangeError instead.
    EXPECT_THROW(fft.ComputeSpectrum(d.data(), d.data()), std::invalid_argument);
    EXPECT_THROW(fft.ComputeSpectrum(std::span<const int16_t>(shortBuf), std::span<int16_t>(s)),
                 ERangeError);
    EXPECT_THROW(fft.ComputeSpectrum(std::span<const int16_t>(s), std::span<int16_t>(shortBuf)),
                 ERangeError);
    EXPECT_NO_THROW(fft.ComputeSpectrum(std::span<const int16_t>(s), std::span<int16_t>(s)));
    fft.SetDataType(tReal);
    EXPECT_THROW(fft.ComputeSpectrum(s.data(), s.data()), std::invalid_argument);
    EXPECT_NO_THROW(fft.ComputeSpectrum(std::span<const double>(d), std::span<double>(d)));
    // The void-pointer overload follows DataType(), so after tReal it accepts the double buffer.
    EXPECT_NO_THROW(fft.ComputeSpectrum(static_cast<const void*>(d.data()), static_cast<void*>(d.data())));
}

}  // namespace
