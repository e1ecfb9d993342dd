// The measurement frame: tone synthesis, DAC RAM loading, the amplifier
// mapping, acquisition and averaging against the simulated board, levels and
// the corner search.
#include <gtest/gtest.h>

#include <cmath>

#include "MeasurementTestSupport.h"
#include "common/Errors.h"
#include "workbench/measurement/MeasurementFrame.h"

namespace {

using frame::AmplifierMap;

// A table whose entries are their own indices, so a wave made from it shows
// which entries were read.
TSineTable IndexTable() {
    TSineTable t;
    for (int i = 1; i <= 512; ++i) t[i] = static_cast<int16_t>(i);
    return t;
}

class RecordingProgress : public frame::IProgressSink {
public:
    void SetProgress(int percent) override { values.push_back(percent); }
    std::vector<int> values;
};

// ---------------------------------------------------------------------------
// Tone synthesis.

TEST(ToneSynthesis, SineWaveReadsWholeCyclesFromTheTable) {
    const TSineTable index = IndexTable();
    TStimulusBuffer wave;
    struct Case {
        int cycles;
        std::vector<std::pair<int, int>> samples;  // (n, table index read)
    };
    const Case cases[] = {
        {1, {{1, 1}, {2, 2}, {512, 512}}},
        {20, {{1, 20}, {2, 40}, {25, 500}, {26, 8}, {512, 512}}},
        {256, {{1, 256}, {2, 512}, {3, 256}, {512, 512}}},
        {512, {{1, 512}, {2, 512}, {300, 512}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cycles);
        frame::MakeSineWave(wave, index, c.cycles);
        for (const auto& [n, read] : c.samples) EXPECT_EQ(wave[n], read) << "sample " << n;
        for (int n = 1; n <= 512; ++n) ASSERT_EQ(wave[n], ((n * c.cycles - 1) % 512) + 1);
    }
    EXPECT_THROW(frame::MakeSineWave(wave, index, 0), ERangeError);
    EXPECT_THROW(frame::MakeSineWave(wave, index, 513), ERangeError);
}

// 200 to 9000 Hz: bins 4 to 184 in steps of 0.3515625; the phase of sample n
// is 4n + 0.3515625 (n - 1) n / 2 before it wraps, and every index read stays
// within 1..512.
TEST(ToneSynthesis, SweepReadsTheTableAtItsRoundedPhase) {
    const TSineTable index = IndexTable();
    TStimulusBuffer wave;
    frame::MakeSweepWave(wave, index, 200, 9000);
    EXPECT_EQ(wave[1], 4);
    EXPECT_EQ(wave[2], 8);
    EXPECT_EQ(wave[3], 13);
    int wraps = 0;
    for (int n = 1; n <= 512; ++n) {
        ASSERT_GE(wave[n], 1);
        ASSERT_LE(wave[n], 512);
        const long double unwrapped = 4.0L * n + 0.3515625L * (n - 1) * n / 2.0L;
        const auto rounded = static_cast<int64_t>(std::nearbyintl(unwrapped));
        EXPECT_EQ(wave[n], ((rounded - 1) % 512) + 1) << "sample " << n;
        if (n > 1 && wave[n] < wave[n - 1]) ++wraps;
    }
    EXPECT_GT(wraps, 80);  // the rate ends near 184 indices per sample
}

// Values worked out apart from the program with 3.1415293 for pi.
TEST(ToneSynthesis, ScaledToneKeepsItsOwnPiAndFitsSixteenBits) {
    TStimulusBuffer wave;
    frame::MakeScaledTone(wave, 20, 328);
    const int first[] = {80, 155, 220, 273, 309, 326, 324, 303, 263, 208, 140, 64, -16, -95};
    for (int i = 1; i <= 14; ++i) EXPECT_EQ(wave[i], first[i - 1]) << i;
    EXPECT_EQ(wave[512], -1);  // not 0: the cycle does not quite close

    frame::MakeScaledTone(wave, 20, 32767);
    EXPECT_EQ(wave[13], -1606);
    EXPECT_EQ(wave[512], -83);
    EXPECT_EQ(*std::max_element(wave.begin(), wave.begin() + 512), 32767);
    EXPECT_EQ(*std::min_element(wave.begin(), wave.begin() + 512), -32767);
}

TEST(FrequencyScale, BinsOf48Point8Hz) {
    EXPECT_EQ(frame::BinOf(200), 4);
    EXPECT_EQ(frame::BinOf(9000), 184);
    EXPECT_EQ(frame::BinOf(2000), 41);
    EXPECT_EQ(frame::BinOf(2100), 43);
    EXPECT_DOUBLE_EQ(frame::ChartKHz(204), 10.0);
}

// ---------------------------------------------------------------------------
// The amplifier mapping and DAC RAM loading, as frames on the wire.

using FrameDeviceTest = MeasurementTest;

TEST_F(FrameDeviceTest, AmplifierMappingSendsTheAmplifiersOwnCommands) {
    struct Case {
        int amp;
        std::vector<std::string> frames;
    };
    const Case cases[] = {
        {1,
         {"SetAmp1Power 1", "SetRelaysChan1 7", "SetAttenuator1 27", "SetAttenuator2 8",
          "SetAttenuator3 95", "SetAttenuator4 95"}},
        {2,
         {"SetAmp2Power 1", "SetRelaysChan2 7", "SetAttenuator1 95", "SetAttenuator2 95",
          "SetAttenuator3 27", "SetAttenuator4 8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amp);
        transcript.Clear();
        const AmplifierMap amp(c.amp);
        amp.PowerOn(core.Device);
        amp.Relays(core.Device, 7);
        frame::SetAttenuators(core.Device, amp, 27, 8, 95);
        transcript.Flush();
        EXPECT_EQ(transcript.Lines(), c.frames);
        EXPECT_EQ(amp.Mux(), c.amp - 1);
        EXPECT_EQ(amp.FirstTonePage(), c.amp == 1 ? 0 : 4);
        EXPECT_EQ(amp.SecondTonePage(), c.amp == 1 ? 2 : 6);
        EXPECT_EQ(amp.FirstChannelBit(), c.amp == 1 ? 1 : 4);
        EXPECT_EQ(amp.SecondChannelBit(), c.amp == 1 ? 2 : 8);
        EXPECT_EQ(amp.BothChannelBits(), c.amp == 1 ? 3 : 12);
        EXPECT_STREQ(amp.LogLine(), c.amp == 1 ? "Amplifier 1" : "Amplifier 2");
    }
    EXPECT_THROW(AmplifierMap(0), ERangeError);
    EXPECT_THROW(AmplifierMap(3), ERangeError);
    EXPECT_THROW(frame::SetAttenuator(core.Device, 5, 0), ERangeError);
}

// The low bytes go to the pair's first page and the high bytes to the second,
// each page as two 256-byte writes; a negative sample's high byte is 128..255.
TEST_F(FrameDeviceTest, ScaledToneGoesIntoTheFirstPagePairLowBytesFirst) {
    for (int a : {1, 2}) {
        SCOPED_TRACE(a);
        sim.ClearFrames();
        frame::LoadScaledTone(core.Device, core.StimulusBuf, 20, AmplifierMap(a), 32767);
        const std::vector<Bytes> f = Frames();
        ASSERT_EQ(f.size(), 6u);
        const uint8_t low = a == 1 ? 0 : 4;
        EXPECT_EQ(f[0], (Bytes{0x08, low}));
        EXPECT_EQ(f[3], (Bytes{0x08, static_cast<uint8_t>(low + 1)}));
        for (int i : {1, 2, 4, 5}) ASSERT_EQ(f[static_cast<size_t>(i)].size(), 257u);
        // Sample 13 is -1606 = 0xF9BA; sample 257 starts the second write.
        EXPECT_EQ(f[1][13], 0xBA);
        EXPECT_EQ(f[4][13], 0xF9);
        for (int i = 1; i <= 512; ++i) {
            const auto pattern = static_cast<uint16_t>(core.StimulusBuf[i]);
            const Bytes& lowWrite = f[i <= 256 ? 1 : 2];
            const Bytes& highWrite = f[i <= 256 ? 4 : 5];
            const size_t at = static_cast<size_t>((i - 1) % 256 + 1);
            ASSERT_EQ(lowWrite[at], pattern & 0xFF) << i;
            ASSERT_EQ(highWrite[at], pattern >> 8) << i;
        }
    }
}

TEST_F(FrameDeviceTest, A2048PointDacGetsEveryPageFourTimes) {
    frame::MakeSineWave(core.StimulusBuf, core.SineTable, 20);
    frame::LoadDacRamPair(core.Device, core.StimulusBuf, 6, 2048);
    const std::vector<Bytes> f = Frames();
    ASSERT_EQ(f.size(), 18u);
    EXPECT_EQ(f[0], (Bytes{0x08, 6}));
    EXPECT_EQ(f[9], (Bytes{0x08, 7}));
    for (size_t pass = 1; pass < 4; ++pass) {
        EXPECT_EQ(f[1 + 2 * pass], f[1]);
        EXPECT_EQ(f[2 + 2 * pass], f[2]);
        EXPECT_EQ(f[10 + 2 * pass], f[10]);
    }
    EXPECT_THROW(frame::LoadDacRamPair(core.Device, core.StimulusBuf, 0, 1024), ERangeError);
}

// ---------------------------------------------------------------------------
// Acquisition and averaging. With both amplifiers off, no ADC noise and no
// start-up transient the board returns its ADC offset in every sample.

class AcquisitionTest : public MeasurementTest {
protected:
    void Constant(int lsb) {
        Set("analog.adc_noise_lsb", "0");
        Set("analog.startup_lsb", "0");
        Set("analog.adc_offset_lsb", std::to_string(lsb));
    }
    void SetUpSweeps(int sweeps, int channels) {
        core.Device.SetLowPowerMode();
        core.Device.SetAdcDataLength(512);
        core.Device.SetAdcSweepNum(sweeps);
        core.Device.cmdSetAdcChanEnables(channels == 2 ? 3 : 1);
        sim.ClearFrames();
    }
};

TEST_F(AcquisitionTest, EqualBlocksAverageToThemselvesAndTheBarEndsAt100) {
    Constant(-1234);
    SetUpSweeps(10, 1);
    RecordingProgress progress;
    core.Samples.Fill(7);
    frame::AverageBlocks(core.Device, core.Samples, 8, 1024, &progress);
    for (int i = 1; i <= 512; ++i) ASSERT_EQ(core.Samples[i], -1234) << i;
    EXPECT_EQ(core.Samples[513], 7);
    // Round(j * 100 / 8), halves to the even value.
    EXPECT_EQ(progress.values, (std::vector<int>{12, 25, 38, 50, 62, 75, 88, 100}));
    EXPECT_EQ(Frames(), (std::vector<Bytes>{{0x14}, {0x15}, {0x16}}));
    EXPECT_EQ(core.Device.FailureCount(), 0u);

    // Pairs: channel 2 lands from element 2049; no sink, no progress; no low power.
    SetUpSweeps(10, 2);
    frame::AverageBlocks(core.Device, core.Samples, 8, 2048, nullptr, false);
    EXPECT_EQ(core.Samples[1], -1234);
    EXPECT_EQ(core.Samples[2049], -1234);
    EXPECT_EQ(core.Samples[2560], -1234);
    EXPECT_EQ(Frames(), (std::vector<Bytes>{{0x14}, {0x15}}));
}

TEST_F(AcquisitionTest, ProgressOfEveryAveragingCountEndsAt100) {
    for (int n : {8, 10, 40, 50, 200, 250}) {
        int last = -1;
        for (int j = 1; j <= n; ++j) {
            const int p = frame::ProgressPercent(j, n);
            ASSERT_GE(p, last);
            last = p;
        }
        EXPECT_EQ(last, 100) << n;
    }
    EXPECT_EQ(frame::ProgressPercent(1, 200), 0);  // 0.5
    EXPECT_EQ(frame::ProgressPercent(3, 200), 2);  // 1.5
    EXPECT_EQ(frame::ProgressPercent(45, 90), 50);
}

// The average of two blocks whose samples differ by one: a half rounds to the
// even value.
TEST_F(AcquisitionTest, AveragesRoundHalvesToEven) {
    const struct {
        int first, second, average;
    } cases[] = {{1, 2, 2}, {2, 3, 2}, {-1, -2, -2}, {-2, -3, -2}, {5, 5, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.second));
        Constant(c.first);
        SetUpSweeps(4, 1);
        frame::TBlockReader reader(core.Device, core.Samples);
        core.Device.Go();
        reader.Discard(2, 1024);
        reader.Sum(2, 1024, [&](int j) {
            if (j == 1) Set("analog.adc_offset_lsb", std::to_string(c.second));
        });
        core.Device.Stop();
        EXPECT_EQ(reader.Sums()[0], c.first + c.second);
        reader.StoreAverage(2);
        EXPECT_EQ(core.Samples[1], c.average);
        EXPECT_EQ(core.Samples[512], c.average);
    }
}

// Full-scale negative samples: 65536 blocks sum to exactly -2^31, one more
// overflows the 32-bit sum and raises. (Past the sweep's 255 blocks every read
// comes back empty and the block keeps its bytes.)
TEST_F(AcquisitionTest, BlockSumsAreCheckedAt32Bits) {
    core.Device.SetShowErrors(false);
    Constant(-40000);  // clipped by the ADC to -32768
    SetUpSweeps(255, 1);
    frame::TBlockReader reader(core.Device, core.Samples);
    core.Device.Go();
    reader.Sum(65536, 1024);
    EXPECT_EQ(reader.Sums()[0], INT32_MIN);
    reader.StoreAverage(65536);
    EXPECT_EQ(core.Samples[1], -32768);
    core.Device.Stop();

    core.Device.Go();
    EXPECT_THROW(reader.Sum(65537, 1024), ERangeError);
    core.Device.Stop();
}

// ---------------------------------------------------------------------------
// Levels.

TEST(Levels, EqualNoiseSamplesGiveZerosBeforeTheTransform) {
    THannWindow hann;
    TSineTable sine;
    BuildToneTables(hann, sine);
    TSampleBuffer samples;
    for (int i = 1; i <= 512; ++i) samples[i] = -321;
    frame::RemoveMeanAndWindow(samples, hann);
    for (int i = 1; i <= 512; ++i) ASSERT_EQ(samples[i], 0) << i;
}

// Mean removal can push a value past 16 bits; it is limited, never a range error.
TEST(Levels, ValuesPushedPastSixteenBitsAreLimited) {
    THannWindow hann;
    TSineTable sine;
    BuildToneTables(hann, sine);
    TSampleBuffer samples;
    for (int i = 1; i <= 1024; ++i) samples[i] = -32768;
    samples[256] = 32767;
    samples[600] = 32767;
    TSampleBuffer windowed = samples;
    frame::RemoveMeanAndWindow(windowed, hann);
    EXPECT_EQ(windowed[256], 32767);  // (32767 + 32640) x 1.0
    EXPECT_EQ(windowed[1], 0);        // 128 x window[1], which is tiny

    frame::RemoveMean(samples, 1024);
    EXPECT_EQ(samples[256], 32767);
    EXPECT_EQ(samples[600], 32767);
    EXPECT_EQ(samples[1], -128);  // -32768 - (-32640)

    EXPECT_EQ(frame::ClampToSample(-40000.4L), -32768);
    EXPECT_EQ(frame::ClampToSample(2.5L), 2);
    EXPECT_EQ(frame::ClampToSample(-3.5L), -4);
}

// ---------------------------------------------------------------------------
// Frequency response: correction by the stimulus and the -3 dB corners.

std::vector<int16_t> Flat(int16_t level) { return std::vector<int16_t>(512, level); }

TEST(FrequencyResponse, CorrectionLiftsByTheStimulusPeakFromMinus100) {
    std::vector<int16_t> response = Flat(-3000);
    std::vector<int16_t> stimulus = Flat(-12000);
    stimulus[5] = -2000;   // the peak, bin 5
    stimulus[205] = 1000;  // beyond bin 204: not looked at, not corrected
    frame::CorrectForStimulus(response, stimulus);
    EXPECT_EQ(response[0], -3000);
    EXPECT_EQ(response[5], -3000);
    EXPECT_EQ(response[6], -3000 + 12000 - 2000);
    EXPECT_EQ(response[204], 7000);
    EXPECT_EQ(response[205], -3000);

    response = Flat(-3000);
    stimulus = Flat(-12000);  // every stimulus level below -100 dB: lifted by -100 dB
    frame::CorrectForStimulus(response, stimulus);
    EXPECT_EQ(response[1], -3000 + 12000 - 10000);
}

TEST(FrequencyResponse, CornersInterpolatedAtMinus3dB) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int16_t>> levels;  // bin, level; the rest 0
        int32_t low, high;
    };
    const Case cases[] = {
        {"flat: neither corner found", {}, 0, 12500},
        // Bin 8 at -4 dB, bin 9 at -2 dB: halfway, 8.5 x 48.8 = 414.8.
        {"lower corner halfway", {{8, -400}, {9, -200}}, 415, 12500},
        // Bin 129 at -1 dB, bin 130 at -5 dB: halfway, 129.5 x 48.8 = 6319.6.
        {"upper corner halfway", {{129, -100}, {130, -500}}, 0, 6320},
        // A level exactly on the threshold counts as the crossing.
        {"on the threshold", {{8, -300}, {9, -100}, {140, -300}}, 390, 6832},
        // Bins 20 and 21 alike below the threshold (reference -0.8 dB): no
        // lower crossing; the upper one is 0.95 of the way from bin 19 to 20.
        {"equal levels at the first bin below", {{20, -400}, {21, -400}}, 0, 974},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int16_t> e = Flat(0);
        for (const auto& [bin, level] : c.levels) e[static_cast<size_t>(bin)] = level;
        const frame::Corners corners = frame::Find3dBPoints(e);
        EXPECT_EQ(corners.low, c.low);
        EXPECT_EQ(corners.high, c.high);
    }
}

}  // namespace
