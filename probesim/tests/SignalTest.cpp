// The analog path at the signal level: tones played from DAC RAM come back
// through the loop with the configured gain, corners, distortion and noise;
// spectra are taken with FFTW on the program's level scale.
#include <cmath>
#include <cstdio>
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

// The analog model of the amplifier's band-pass: power gain at f of a
// first-order high-pass and a second-order low-pass, and of an extra
// first-order low-pass on a DAC channel (0: none).
double BandPassPower(double f, double hpHz, double lpHz, double lpQ = 0.7071, double dacLpHz = 0) {
    const double h = (f / hpHz) * (f / hpHz), x = (f / lpHz) * (f / lpHz);
    const double dac = dacLpHz > 0 ? 1 / (1 + (f / dacLpHz) * (f / dacLpHz)) : 1;
    return h / (1 + h) / ((1 - x) * (1 - x) + x / (lpQ * lpQ)) * dac;
}

// Corners that the analog band-pass gives in the program's frequency test.
Corners ExpectedCorners(double hpHz, double lpHz, double dacLpHz = 0) {
    std::vector<double> e(257, -200);
    for (size_t k = 1; k <= 256; ++k)
        e[k] = Scale(10 * std::log10(BandPassPower(static_cast<double>(k) * 25000 / 512, hpHz, lpHz, 0.7071, dacLpHz)));
    return Find3dBPoints(e);
}

// Slope and correlation of the attenuator test on an attenuator whose code
// bit `bit` weighs badDb more, every `stride`-th step.
Line ExpectedLine(double stepDb, int bit, double badDb, int stride) {
    Regression fit;
    for (int b = 1; b <= 90; b += stride) {
        const int code = b - 1;
        fit.Add(-b, Scale(-(code * stepDb + (((code >> bit) & 1) ? badDb : 0))));
    }
    return fit.Result();
}

class SignalTest : public ::testing::Test {
protected:
    void SetUp() override { h.Restart(); }
    Host h;
};

// The default board passes every limit of the functional test and of the
// system checks on both amplifiers, with margin, whatever the noise seed.
TEST_F(SignalTest, HealthyBoardPassesTheTestLimitsWithMargin) {
    // Least distance to each limit, in the quantity's unit.
    const double margin[kQuantities] = {5, 5, 0.25, 0.25, 4, 4, 0.0015, 0.0015, 4, 200, 4, 200};
    Readings lowest, highest;
    lowest.fill(1e9);
    highest.fill(-1e9);
    for (int seed = 1; seed <= 8; ++seed) {
        for (int amp : {1, 2}) {
            h.Restart();
            h.sim.Set("seed", std::to_string(seed));
            const Readings r = MeasureBoard(h, amp);
            for (int q = 0; q < kQuantities; ++q) {
                lowest[static_cast<size_t>(q)] = std::min(lowest[static_cast<size_t>(q)], r[static_cast<size_t>(q)]);
                highest[static_cast<size_t>(q)] = std::max(highest[static_cast<size_t>(q)], r[static_cast<size_t>(q)]);
            }
        }
    }
    for (int q = 0; q < kQuantities; ++q) {
        const Limit& l = LimitOf(q);
        const double lo = lowest[static_cast<size_t>(q)], hi = highest[static_cast<size_t>(q)];
        std::printf("%-28s %10.4f .. %10.4f  (limits %g .. %g)\n", l.name, lo, hi, l.lo, l.hi);
        EXPECT_GT(lo - l.lo, margin[q]) << l.name;
        EXPECT_GT(l.hi - hi, margin[q]) << l.name;
    }
}

// Each analog setting moves its measurement by what it says, and only on its
// own amplifier and stimulus channel.
TEST_F(SignalTest, AnalogSettingsShowInTheMeasurements) {
    using Settings = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        Settings set;
        std::function<double(Host&)> measure;
        double expected, tolerance;
        bool relative;  // expected is the change from the default board's reading
    };
    auto hiGain = [](int amp) { return [amp](Host& x) { return MeasureGains(x, amp).hi; }; };
    auto loGain = [](Host& x) { return MeasureGains(x, 1).lo; };
    auto low = [](int channel) { return [channel](Host& x) { return MeasureCorners(x, 1, channel).low; }; };
    auto high = [](int channel) { return [channel](Host& x) { return MeasureCorners(x, 1, channel).high; }; };
    auto second = [](Host& x) { return MeasureHarmonics(x, 1, 50)[0]; };
    auto third = [](Host& x) { return MeasureHarmonics(x, 1, 50)[1]; };
    auto slope = [](Host& x) { return MeasureAttenuator(x, 1, 4).slope; };
    auto correlation = [](Host& x) { return MeasureAttenuator(x, 1).correlation; };
    auto floor = [](Host& x) { return MeasureNoiseFloor(x, 1); };
    const double a = 0.5658;  // the harmonic test's tone, as a fraction of full scale
    // The upper corner moves about 400 Hz per dB of response there: 25 Hz is
    // the digital filters' departure from the analog model (0.06 dB).
    const Case cases[] = {
        {{{"analog.amp1.gain_hi_db", "27.46"}}, hiGain(1), Scale(1.0), 0.01, true},
        {{{"analog.amp1.gain_hi_db", "27.46"}}, hiGain(2), 0, 0.01, true},
        {{{"analog.amp2.gain_hi_db", "24.46"}}, hiGain(2), Scale(-2.0), 0.01, true},
        {{{"analog.amp1.gain_lo_db", "0.15"}}, loGain, Scale(-1.0), 0.01, true},
        {{{"analog.dac1.gain_db", "-0.8"}}, hiGain(1), Scale(-0.8), 0.01, true},
        {{{"analog.dac2.gain_db", "-0.8"}}, hiGain(1), 0, 0.01, true},
        {{{"analog.amp1.hp_hz", "568"}}, low(1), ExpectedCorners(568, 5845).low, 1.5, false},
        {{{"analog.amp1.hp_hz", "620"}}, low(2), ExpectedCorners(620, 5845).low, 1.5, false},
        {{{"analog.amp1.lp_hz", "5845"}}, high(1), ExpectedCorners(568, 5845).high, 25, false},
        {{{"analog.amp1.lp_hz", "5400"}}, high(2), ExpectedCorners(568, 5400).high, 25, false},
        {{{"analog.dac2.lp_hz", "10000"}}, high(2), ExpectedCorners(568, 5845, 10000).high, 25, false},
        {{{"analog.dac2.lp_hz", "10000"}}, high(1), ExpectedCorners(568, 5845).high, 25, false},
        {{{"analog.amp1.hd2_db", "-50"}}, second, Scale(-50 + 20 * std::log10(a)), 0.3, false},
        {{{"analog.amp1.hd3_db", "-50"}}, third, Scale(-50 + 40 * std::log10(a)), 0.3, false},
        {{{"analog.att1.step_db", "1.02"}}, slope, ExpectedLine(1.02, 0, 0, 4).slope, 0.002, false},
        // A code bit weighted wrong bends the law: the correlation falls.
        {{{"analog.att1.bad_bit", "3"}, {"analog.att1.bad_bit_db", "5"}}, slope, ExpectedLine(1.0045, 3, 5, 4).slope, 0.002, false},
        {{{"analog.att1.bad_bit", "3"}, {"analog.att1.bad_bit_db", "5"}}, correlation, ExpectedLine(1.0045, 3, 5, 1).correlation, 0.0003, false},
        {{{"analog.att2.bad_bit", "3"}, {"analog.att2.bad_bit_db", "5"}}, correlation, 1, 0.0001, false},
        {{{"analog.amp1.band_noise_lsb", "264"}}, floor, Scale(12.04), 3.0, true},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const auto& [key, value] : c.set) what += key + " = " + value + "; ";
        SCOPED_TRACE(what);
        h.Restart();
        const double base = c.relative ? c.measure(h) : 0;
        h.Restart();
        for (const auto& [key, value] : c.set) h.sim.Set(key, value);
        EXPECT_NEAR(c.measure(h) - base, c.expected, c.tolerance);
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
    // The amplifier's white noise comes through its band-pass, then the ADC's own.
    double meanPower = 0;
    for (int i = 0; i < 12500; ++i) meanPower += BandPassPower(i + 0.5, 568, 5845) / 12500;
    const double rms = std::hypot(8.0 * std::sqrt(meanPower), 1.5);
    std::vector<double> sum(512);
    double pooled = 0;
    for (int blk = 2; blk < 66; ++blk) {
        const Block x = Unpack(Bytes(a.begin() + blk * 1024, a.begin() + (blk + 1) * 1024), false);
        pooled += Rms(x.ch1) * Rms(x.ch1) / 64;
        for (size_t i = 0; i < 512; ++i) sum[i] += x.ch1[i] / 64;
    }
    EXPECT_NEAR(std::sqrt(pooled), rms, 0.2);
    EXPECT_NEAR(Rms(sum), rms / 8, 0.15);
}

// The band-pass looks analog up to 10 kHz: a looped tone comes back with the
// analog filters' gain at its frequency (a bilinear copy of the low-pass would
// read 3 dB low at 8 kHz and 10 dB low at 9.8 kHz).
TEST_F(SignalTest, BandPassFollowsTheAnalogModelTo10kHz) {
    const struct {
        int amp, channel;
        std::vector<std::pair<const char*, const char*>> set;
        double hpHz, lpHz, lpQ, dacLpHz;
    } cases[] = {
        {1, 1, {}, 568, 5845, 0.7071, 0},
        {2, 2, {{"analog.amp2.lp_hz", "4000"}, {"analog.amp2.lp_q", "2"}}, 568, 4000, 2, 0},
        {1, 2, {{"analog.amp1.hp_hz", "1500"}, {"analog.dac2.lp_hz", "8000"}}, 1500, 5845, 0.7071, 8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "amplifier " << c.amp << ", channel " << c.channel);
        h.Restart();
        for (const auto& [key, value] : c.set) h.sim.Set(key, value);
        h.sim.Set("analog.amp" + std::to_string(c.amp) + ".noise_lsb", "0");
        h.sim.Set("analog.amp" + std::to_string(c.amp) + ".band_noise_lsb", "0");
        Bench s;
        s.amp = c.amp;
        s.relay = c.channel;
        s.atten = c.channel == 1 ? std::array<int, 2>{40, 96} : std::array<int, 2>{96, 40};
        s.dacBits = c.channel;
        s.sweeps = 6;
        for (int bin : {5, 10, 20, 41, 82, 123, 150, 164, 185, 201, 205}) {
            const double f = bin * 25000.0 / 512;
            SCOPED_TRACE(f);
            const auto wave = SineWave(bin);
            LoadPages(h, 4 * (c.amp - 1) + 2 * (c.channel - 1), wave);
            Configure(h, s);
            const double response = Levels(Average(h, 1024, 2, 4).ch1, 0)[static_cast<size_t>(bin)] -
                                    Levels(AsDouble(wave), 0)[static_cast<size_t>(bin)];
            const double model = 26.46 - 40 * 1.0045 + 10 * std::log10(BandPassPower(f, c.hpHz, c.lpHz, c.lpQ, c.dacLpHz));
            EXPECT_NEAR(response, Scale(model), 0.1);
        }
    }
}

}  // namespace

// Relay 28 ("route signal through probe") plays both stimulus channels into a
// plugged probe and takes its microphone back to the amplifier: the tones
// come back at the probe's gain, and its cubic term makes the 2F1-F2 product
// 3/4 a3 A1^2 A2 (A1, A2 the tones' drive at the probe, x + a3 x^3 its law).
TEST_F(SignalTest, ProbePathGainAndIntermodulation) {
    const struct {
        const char *plugged, *gainDb, *hd3Db;
        int a1, a2;
    } cases[] = {
        {"1", "-30", "-40", 7, 7},
        {"1", "-30", "-55", 7, 7},
        {"1", "-26", "-50", 17, 7},
        {"1", "-30", "-35", 7, 20},
        {"0", "-30", "-40", 7, 7},
    };
    const std::vector<int16_t> f1 = SineWave(41), f2 = SineWave(49);
    const double word1 = Levels(AsDouble(f1), 0)[41];
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "plugged " << c.plugged << ", gain " << c.gainDb << " dB, hd3 " << c.hd3Db
                                        << " dB, attenuators " << c.a1 << " " << c.a2);
        h.Restart();
        h.sim.Set("probe.plugged", c.plugged);
        h.sim.Set("probe.gain_db", c.gainDb);
        h.sim.Set("probe.hd3_db", c.hd3Db);
        // The amplifier's own distortion, its noise and the crosstalk out of the way.
        h.sim.Set("analog.amp1.noise_lsb", "0");
        h.sim.Set("analog.amp1.band_noise_lsb", "0");
        h.sim.Set("analog.amp1.hd2_db", "-300");
        h.sim.Set("analog.amp1.hd3_db", "-300");
        h.sim.Set("analog.crosstalk_db", "-300");
        LoadPages(h, 0, f1);
        LoadPages(h, 2, f2);
        Bench s;
        s.relay = 28;
        s.atten = {c.a1, c.a2};
        s.dacBits = 3;
        s.sweeps = 102;
        Configure(h, s);
        const auto e = Levels(Average(h, 1024, 2, 100).ch1, 0);

        const double gain = std::pow(10, std::atof(c.gainDb) / 20), a3 = 4 * std::pow(10, std::atof(c.hd3Db) / 20);
        const double drive1 = 32766.0 / 32768 * std::pow(10, -c.a1 * 1.0045 / 20);
        const double drive2 = 32766.0 / 32768 * std::pow(10, -c.a2 * 1.0045 / 20);
        const double p41 = BandPassPower(41 * 25000.0 / 512, 568, 5845), p33 = BandPassPower(33 * 25000.0 / 512, 568, 5845);
        // The fundamental, with the cubic's compression of it.
        const double tone = drive1 * (1 + 0.75 * a3 * drive1 * drive1 + 1.5 * a3 * drive2 * drive2);
        const double level = Scale(26.46 + 20 * std::log10(gain * tone / drive1) - c.a1 * 1.0045 + 10 * std::log10(p41));
        if (c.plugged[0] == '0') {
            EXPECT_LT(e[41] - word1, level - Scale(60)) << "nothing comes back without a probe";
            continue;
        }
        EXPECT_NEAR(e[41] - word1, level, 0.02);
        const double product = 0.75 * a3 * drive1 * drive1 * drive2;
        EXPECT_NEAR(e[33] - e[41], Scale(20 * std::log10(product / tone) + 10 * std::log10(p33 / p41)), 0.05);
    }
}

// The board settings that make a test section fail: each pushes its own
// quantities out of their limits and leaves every other one inside, on the
// amplifier (attenuator, DAC channel) it names. The README lists them.
TEST_F(SignalTest, EachFaultSettingFailsItsOwnQuantitiesOnly) {
    const struct {
        std::vector<std::pair<std::string, std::string>> set;  // N: the amplifier, M/K: its first/second channel
        std::vector<int> fails;
    } cases[] = {
        {{{"analog.adc_noise_lsb", "30"}}, {kAdcFloor}},
        {{{"analog.ampN.band_noise_lsb", "330"}}, {kAmpFloor}},
        {{{"analog.ampN.hd2_db", "-70"}}, {kSecond}},
        {{{"analog.ampN.hd3_db", "-65"}}, {kIntermod}},
        {{{"analog.attM.step_db", "1.015"}}, {kSlope}},
        {{{"analog.attM.bad_bit", "2"}, {"analog.attM.bad_bit_db", "4"}}, {kCorrelation}},
        {{{"analog.ampN.gain_hi_db", "27.16"}}, {kHiGain}},
        {{{"analog.ampN.gain_lo_db", "0.45"}}, {kLoGain}},
        {{{"analog.ampN.hp_hz", "620"}}, {kLow1, kLow2}},
        {{{"analog.ampN.lp_hz", "5400"}}, {kHigh1, kHigh2}},
        {{{"analog.dacK.lp_hz", "10000"}}, {kHigh2}},
    };
    auto place = [](std::string key, int amp) {
        for (auto [mark, digit] : {std::pair{'N', amp}, {'M', 2 * amp - 1}, {'K', 2 * amp}}) {
            const size_t at = key.find(mark);
            if (at != std::string::npos) key[at] = static_cast<char>('0' + digit);
        }
        return key;
    };
    for (int amp : {1, 2}) {
        for (const auto& c : cases) {
            std::string what;
            h.Restart();
            for (const auto& [key, value] : c.set) {
                h.sim.Set(place(key, amp), value);
                what += place(key, amp) + " = " + value + "; ";
            }
            SCOPED_TRACE(what);
            const Readings r = MeasureBoard(h, amp);
            for (int q = 0; q < kQuantities; ++q) {
                const bool fails = std::find(c.fails.begin(), c.fails.end(), q) != c.fails.end();
                EXPECT_EQ(WithinLimit(q, r[static_cast<size_t>(q)]), !fails) << LimitOf(q).name << " " << r[static_cast<size_t>(q)];
                if (fails) std::printf("%-60s %-26s %10.4f\n", what.c_str(), LimitOf(q).name, r[static_cast<size_t>(q)]);
            }
        }
    }
    // Amplifier 2 absent: its noise floor says so.
    h.sim.Set("amp2.fitted", "0");
    EXPECT_LT(MeasureNoiseFloor(h, 2), -88);
}
