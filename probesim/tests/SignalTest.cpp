// The analog path at the signal level: tones played from DAC RAM come back
// through the loop with the configured gain, corners, distortion and noise;
// spectra are taken with FFTW on the program's level scale.
#include <cmath>
#include <functional>

#include "probesim/tests/SimHost.h"

using namespace simtest;

namespace {

// 20 log10 on the program's 6 log2 scale.
double Scale(double db) { return db * 6.0 / (20.0 * std::log10(2.0)); }

double Rms(const std::vector<double>& x) {
    double mean = 0, sq = 0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(x.size());
    for (double v : x) sq += (v - mean) * (v - mean);
    return std::sqrt(sq / static_cast<double>(x.size()));
}

double Mean(const std::vector<double>& x) {
    double m = 0;
    for (double v : x) m += v;
    return m / static_cast<double>(x.size());
}

// Corners that a first-order high-pass and a Butterworth low-pass (bilinear,
// pre-warped to their corners) give in the program's frequency test.
Corners ExpectedCorners(double hpHz, double lpHz) {
    auto t = [](double f) { return std::tan(3.14159265358979 * f / 25000); };
    std::vector<double> e(257, -200);
    for (size_t k = 1; k <= 256; ++k) {
        const double f = static_cast<double>(k) * 25000 / 512;
        const double hp = t(f) * t(f) / (t(f) * t(f) + t(hpHz) * t(hpHz));
        const double lp = 1 / (1 + std::pow(t(f) / t(lpHz), 4));
        e[k] = Scale(10 * std::log10(hp * lp));
    }
    return Find3dBPoints(e);
}

class SignalTest : public ::testing::Test {
protected:
    void SetUp() override { h.Restart(); }
    Host h;
};

// The default board passes every limit of the functional test and of the
// system checks, on both amplifiers.
TEST_F(SignalTest, HealthyBoardPassesTheTestLimits) {
    EXPECT_LT(MeasureNoiseFloor(h, 0), -90.0) << "ADC noise floor";
    for (int amp : {1, 2}) {
        SCOPED_TRACE(amp);
        const double floor = MeasureNoiseFloor(h, amp);
        EXPECT_LT(floor, -72.0);
        EXPECT_GE(floor, -88.0) << "amplifier present";
        const Gains g = MeasureGains(h, amp);
        EXPECT_LT(std::abs(g.hi), 0.5) << "HiGain";
        EXPECT_LT(std::abs(g.lo - 0.3), 0.5) << "LoGain";
        const auto hd = MeasureHarmonics(h, amp);
        EXPECT_LT(hd[0], -80.0) << "2nd harmonic";
        EXPECT_LT(hd[1], -85.0) << "3rd harmonic";
        EXPECT_LT(MeasureIntermodulation(h, amp), -88.0);
        for (int channel : {1, 2}) {
            const Corners c = MeasureCorners(h, amp, channel);
            EXPECT_LT(std::abs(c.low - 430), 10.0) << "channel " << channel;
            EXPECT_LT(std::abs(c.high - 6700), 325.0) << "channel " << channel;
        }
        const Line l = MeasureAttenuator(h, amp);
        EXPECT_LT(std::abs(l.slope - 1.0025), 0.0045);
        EXPECT_GT(l.correlation, 0.998);
    }
}

// Each analog setting moves its measurement by what it says, and only on its
// own amplifier.
TEST_F(SignalTest, AnalogSettingsShowInTheMeasurements) {
    struct Case {
        const char* key;
        const char* value;
        std::function<double(Host&)> measure;
        double expected, tolerance;
    };
    auto hiGain = [](int amp) { return [amp](Host& x) { return MeasureGains(x, amp).hi; }; };
    auto loGain = [](Host& x) { return MeasureGains(x, 1).lo; };
    auto low = [](Host& x) { return MeasureCorners(x, 1, 1).low; };
    auto high = [](Host& x) { return MeasureCorners(x, 1, 2).high; };
    auto second = [](Host& x) { return MeasureHarmonics(x, 1, 50)[0]; };
    auto third = [](Host& x) { return MeasureHarmonics(x, 1, 50)[1]; };
    auto slope = [](Host& x) { return MeasureAttenuator(x, 1, 4).slope; };
    auto floor = [](Host& x) { return MeasureNoiseFloor(x, 1); };
    const double a = 0.5658;  // the harmonic test's tone, as a fraction of full scale
    const Case cases[] = {
        {"analog.amp1.gain_hi_db", "27.46", hiGain(1), 0.02 + Scale(1.0), 0.03},
        {"analog.amp1.gain_hi_db", "27.46", hiGain(2), 0.02, 0.03},
        {"analog.amp2.gain_hi_db", "24.46", hiGain(2), 0.02 + Scale(-2.0), 0.03},
        {"analog.amp1.gain_lo_db", "0.15", loGain, 0.32 - Scale(1.0), 0.03},
        {"analog.amp1.hp_hz", "568", low, ExpectedCorners(568, 6150).low, 1.5},
        {"analog.amp1.hp_hz", "620", low, ExpectedCorners(620, 6150).low, 1.5},
        {"analog.amp1.lp_hz", "6150", high, ExpectedCorners(568, 6150).high, 5.0},
        {"analog.amp1.lp_hz", "5800", high, ExpectedCorners(568, 5800).high, 5.0},
        {"analog.amp1.hd2_db", "-50", second, Scale(-50 + 20 * std::log10(a)), 0.3},
        {"analog.amp1.hd3_db", "-50", third, Scale(-50 + 40 * std::log10(a)), 0.3},
        {"analog.att1.step_db", "1.02", slope, 1.0025 + Scale(1.02 - 1.0045), 0.002},
        {"analog.amp1.band_noise_lsb", "224", floor, -80 + Scale(12.04), 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        h.Restart();
        h.sim.Set(c.key, c.value);
        EXPECT_NEAR(c.measure(h), c.expected, c.tolerance);
    }
}

// Amplifier power, fitting and faults: what reaches the ADC.
TEST_F(SignalTest, AmplifierStates) {
    const struct {
        const char* key;
        const char* value;
        bool power;
        bool tone;     // the looped tone comes back
        bool noise;    // the amplifier's noise is there (present in the noise test)
    } cases[] = {
        {"amp2.fitted", "1", true, true, true},
        {"amp2.fitted", "1", false, false, false},
        {"amp2.fitted", "0", true, false, false},
        {"amp2.dead", "1", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value + (c.power ? ", powered" : ", off"));
        h.Restart();
        h.sim.Set(c.key, c.value);
        Bench s;
        s.amp = 2;
        s.power = c.power;
        s.atten = {27, 96};
        s.sweeps = 6;
        LoadPages(h, 4, SineWave(20));
        Configure(h, s);
        const Block avg = Average(h, 1024, 2, 4);
        EXPECT_EQ(Levels(avg.ch1, -71.07)[20] > -20, c.tone);
        const double floor = MeasureNoiseFloor(h, c.power ? 2 : 0);
        EXPECT_EQ(floor >= -88, c.noise) << floor;
        if (!c.power) {
            h.Cmd(kAmp2Power, 0);
            h.Cmd(kGo);
            h.Read(2048);
            const Block b = Unpack(h.Read(2048), false);
            h.Cmd(kStop);
            EXPECT_NEAR(Rms(b.ch1), 1.5, 0.3) << "ADC noise only";
        }
    }
}

// Relay codes: 1 and 2 loop one stimulus channel, 7 both through the pad, 24
// and 28 none; an unlooped channel still leaks in by the crosstalk.
TEST_F(SignalTest, RelaysPadAndCrosstalk) {
    h.sim.Set("analog.amp1.noise_lsb", "0");
    h.sim.Set("analog.amp1.band_noise_lsb", "0");
    LoadPages(h, 0, SineWave(20));
    LoadPages(h, 2, SineWave(47));
    auto levels = [this](int relay) {
        Bench s;
        s.relay = relay;
        s.atten = {30, 30};
        s.dacBits = 3;
        s.sweeps = 102;
        Configure(h, s);
        const auto e = Levels(Average(h, 1024, 2, 100).ch1, -73);
        return std::array<double, 2>{e[20], e[47]};
    };
    const auto one = levels(1), two = levels(2), both = levels(7), out = levels(24), none = levels(28);
    EXPECT_NEAR(two[0] - one[0], Scale(-80), 0.4);  // crosstalk of the first channel
    EXPECT_NEAR(one[1] - two[1], Scale(-80), 0.4);
    EXPECT_NEAR(both[0] - one[0], Scale(-30), 0.05);  // the pad
    EXPECT_NEAR(both[1] - two[1], Scale(-30), 0.05);
    EXPECT_NEAR(out[0] - one[0], Scale(-80), 0.4);
    EXPECT_NEAR(none[1] - two[1], Scale(-80), 0.4);
    // Attenuator codes from 96 on mute their channel.
    h.sim.Set("analog.crosstalk_db", "-300");
    h.Cmd(kRelays1, 1);
    for (int code : {95, 96, 255}) {
        h.Cmd(kAtten1, code);
        const double level = Levels(Average(h, 1024, 2, 100).ch1, -73)[20];
        EXPECT_EQ(level < one[0] - Scale(100), code >= 96) << code << ": " << level;
    }
}

// Both ADC channels: channel 1 first, big-endian; channel 2 the low gain output.
TEST_F(SignalTest, ChannelsAndClipping) {
    Bench s;
    s.atten = {27, 96};
    s.adcChannels = 3;
    s.sweeps = 10;
    LoadPages(h, 0, SineWave(20));
    Configure(h, s);
    Block b = Average(h, 2048, 2, 8);
    EXPECT_NEAR(Levels(b.ch1, 0)[20] - Levels(b.ch2, 0)[20], Scale(26.46 - 1.15), 0.02);
    EXPECT_LT(*std::max_element(b.ch1.begin(), b.ch1.end()), 32767);

    // 22 dB less attenuation: channel 1 clips at 16 bits, channel 2 does not.
    h.Cmd(kAtten1, 5);
    b = Average(h, 2048, 2, 1);
    EXPECT_EQ(*std::max_element(b.ch1.begin(), b.ch1.end()), 32767);
    EXPECT_EQ(*std::min_element(b.ch1.begin(), b.ch1.end()), -32768);
    EXPECT_LT(*std::max_element(b.ch2.begin(), b.ch2.end()), 32767);
}

// The first blocks after Go carry the ADC start-up transient; a freshly
// powered amplifier carries an offset until the high-pass settle.
TEST_F(SignalTest, StartUpTransientAndHighPassSettle) {
    Bench s;
    s.relay = 0;
    s.dacs = false;
    s.sweeps = 4;
    s.power = false;
    Configure(h, s);
    h.Cmd(kGo);
    const Block first = Unpack(h.Read(1024), false);
    const Block second = Unpack(h.Read(1024), false);
    const Block third = Unpack(h.Read(1024), false);
    h.Cmd(kStop);
    EXPECT_GT(first.ch1[0], 20000);
    EXPECT_GT(Rms(first.ch1), 1000);
    EXPECT_NEAR(Rms(second.ch1), 1.5, 0.3);
    EXPECT_NEAR(Rms(third.ch1), 1.5, 0.3);
    // A caller that keeps the first blocks gets the attenuator test wrong.
    h.Restart();
    EXPECT_GT(std::abs(MeasureAttenuator(h, 1, 1, 0).slope - 1.0025), 0.0045);

    for (bool settle : {false, true}) {
        SCOPED_TRACE(settle ? "settled" : "not settled");
        h.Restart();
        s.power = true;
        s.settle = settle;
        Configure(h, s);
        const Block b = Average(h, 1024, 2, 1);
        if (settle) {
            EXPECT_NEAR(Mean(b.ch1), 22, 10);  // amplifier and ADC offsets
        } else {
            EXPECT_GT(Mean(b.ch1), 5000);
        }
    }
}

// Noise is fresh for every sweep (averaging lowers it) and the same for a seed.
TEST_F(SignalTest, NoiseFreshPerSweepAndReproduciblePerSeed) {
    auto run = [this](const char* seed) {
        h.Restart();
        h.sim.Set("seed", seed);
        Bench s;
        s.relay = 0;
        s.dacs = false;
        s.sweeps = 66;
        h.sim.Set("analog.amp1.band_noise_lsb", "0");
        Configure(h, s);
        h.Cmd(kGo);
        const Bytes raw = h.Read(66 * 1024);
        h.Cmd(kStop);
        return raw;
    };
    const Bytes a = run("1"), b = run("1"), c = run("2");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    std::vector<double> sum(512), one;
    for (int blk = 2; blk < 66; ++blk) {
        const Block x = Unpack(Bytes(a.begin() + blk * 1024, a.begin() + (blk + 1) * 1024), false);
        if (one.empty()) one = x.ch1;
        for (size_t i = 0; i < 512; ++i) sum[i] += x.ch1[i] / 64;
    }
    EXPECT_NEAR(Rms(one), std::hypot(12.0, 1.5), 1.5);
    EXPECT_NEAR(Rms(sum), std::hypot(12.0, 1.5) / 8, 0.3);
}

}  // namespace
