// The IMD map's acquisition: the grid, the noise estimate and its gate, the
// command sequence for both amplifiers, the measuring loop with continue and
// freeze, stops at the moments that matter, the stream of sums, and a
// collection far longer than 32-bit sums would allow.
#include <gtest/gtest.h>

#include <cmath>

#include "ImdTestSupport.h"

namespace {

// ---------------------------------------------------------------------------
// Grid.

TEST(MapGrid, FrequenciesFromStartByTheFactorEToTheOneOverP) {
    struct Case {
        const char* name;
        TIMDcontrols controls;
        std::vector<int32_t> f2;
        int32_t levels;
    };
    const Case cases[] = {
        {"design", {700, 6000, 0, 0, 2, 1.22, 1, 1}, {700, 1154, 1903, 3137, 5172}, 1},  // 8528 > Stop
        {"P 1: the factor is e, not 2", {500, 6000, 0, 0, 1, 1.22, 1, 3}, {500, 1359, 3695}, 3},
        {"Stop on a grid frequency", {700, 1154, 0, 0, 2, 1.22, 1, 1}, {700, 1154}, 1},
        {"Start above Stop", {6000, 1000, 0, 0, 2, 1.22, 1, 10}, {}, 10},
        {"no level", {700, 6000, 0, 0, 2, 1.22, 1, 0.4}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TIMDgrid grid = IMDgrid(c.controls);
        EXPECT_EQ(grid.F2, c.f2);
        EXPECT_EQ(grid.Levels, c.levels);
        EXPECT_EQ(grid.TotalPoints(), static_cast<int32_t>(c.f2.size()) * c.levels);
    }
    // At most 160 frequencies, whatever the settings allow.
    EXPECT_EQ(IMDgrid({500, 8000, 0, 0, 100, 1.22, 1, 1}).NFreqs(), 160);
}

TEST(MapGrid, TonesAndProductBinsOfTheDesignGrid) {
    const std::vector<int32_t> f2 = IMDgrid(DesignMapSettings().Controls).F2;
    std::vector<int32_t> f1;
    std::vector<int> played, ofItsFrequency;
    for (int32_t f : f2) {
        const int32_t t = GridF1(f, 1.22);
        f1.push_back(t);
        played.push_back(2 * frame::BinOf(t) - frame::BinOf(f));
        ofItsFrequency.push_back(frame::BinOf(2 * t - f));
    }
    EXPECT_EQ(f1, (std::vector<int32_t>{574, 946, 1560, 2571, 4239}));
    // The product of the played tones' bins, where the map reads it; the
    // bin of the product's frequency misses it at three of five points.
    EXPECT_EQ(played, (std::vector<int>{10, 14, 25, 42, 68}));
    EXPECT_EQ(ofItsFrequency, (std::vector<int>{9, 15, 25, 41, 68}));
}

TEST(MapGrid, SliderOutsideItsRangeIsNamed) {
    EXPECT_FALSE(SliderOutOfRange("Start", 500, 500, 6000));
    EXPECT_FALSE(SliderOutOfRange("Start", 6000, 500, 6000));
    const auto message = SliderOutOfRange("Start", 100, 500, 6000);
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("\"Start\""), std::string::npos) << *message;
    EXPECT_NE(message->find("100"), std::string::npos) << *message;
    EXPECT_NE(message->find("500..6000"), std::string::npos) << *message;
    EXPECT_TRUE(SliderOutOfRange("L1", 1, -50, 0));
}

// ---------------------------------------------------------------------------
// Noise estimate.

TIMDspectrum Flat(double level) {
    TIMDspectrum s;
    s.Fill(level);
    return s;
}

TEST(MapNoise, AmplitudeConversionsAndTheirLimits) {
    EXPECT_DOUBLE_EQ(DbToAmplitude(0), 1);
    EXPECT_DOUBLE_EQ(DbToAmplitude(8.6858897), std::exp(1.0));
    EXPECT_DOUBLE_EQ(DbToAmplitude(-1000), std::exp(-20.0));
    EXPECT_DOUBLE_EQ(DbToAmplitude(1000), std::exp(40.0));
    EXPECT_DOUBLE_EQ(AmplitudeToDb(std::exp(2.0)), 2 * 8.6858897);
    EXPECT_EQ(AmplitudeToDb(0), 0);
    EXPECT_EQ(AmplitudeToDb(-1), 0);
}

TEST(MapNoise, MeanPlusTwiceTheSpreadOfTheWindowWithoutProductAndTones) {
    const double doubling = 100 * 8.6858897 * std::log(2.0);  // hundredths: twice the amplitude
    struct Case {
        const char* name;
        TIMDspectrum data;
        int c, s1, s2;
        double expected;
    };
    std::vector<Case> cases;
    cases.push_back({"flat", Flat(-8000), 50, 20, 90, -8000});
    TIMDspectrum loud = Flat(-8000);
    for (int j : {48, 50, 53}) loud[j] = 0;  // product and tones inside the window are left out
    cases.push_back({"tones in the window", loud, 50, 48, 53, -8000});
    TIMDspectrum spread = Flat(-8000);
    for (int j = 45; j <= 49; ++j) spread[j] = -8000 + doubling;  // 2a below the product, a above it
    spread[50] = 0;
    // mean 1.5 a, standard deviation 0.5 a: 2.5 a.
    cases.push_back({"spread", spread, 50, 1, 2, -8000 + 100 * 8.6858897 * std::log(2.5)});
    // The product at bin 1: the window keeps to the elements that exist, 1
    // (DC), 3, 6 and 7: amplitudes 2a, a, a, a, mean 1.25 a, spread sqrt(0.1875) a.
    TIMDspectrum low = Flat(-8000);
    low[1] = -8000 + doubling;
    cases.push_back({"window at the DC end", low, 2, 4, 5,
                     -8000 + 100 * 8.6858897 * std::log(1.25 + 2 * std::sqrt(0.1875))});
    for (const Case& c : cases) EXPECT_NEAR(NoiseFloor(c.data, c.c, c.s1, c.s2), c.expected, 1e-3) << c.name;
}

TEST(MapNoise, OnlyNoiseBelowMinusSixtyEndsTheMeasuringLoop) {
    struct Case {
        double level;  // hundredths of a dB, flat around the product
        bool continueCollecting;
        bool ends;
    };
    const Case cases[] = {{-6000, true, false}, {-6001, true, true}, {-9000, true, true}, {-9000, false, false}};
    for (const Case& c : cases) {
        const double noise = NoiseFloor(Flat(c.level), 100, 90, 110) / 100;
        EXPECT_EQ(MeasuringLoopEnds(c.continueCollecting, noise), c.ends) << c.level << " " << c.continueCollecting;
    }
}

// ---------------------------------------------------------------------------
// The engine on the simulated board.

// A fake clock that can act on a wait (the 50 ms of a measurement).
class HookClock : public TranscriptClock {
public:
    void Sleep(uint32_t ms) override {
        TranscriptClock::Sleep(ms);
        if (onSleep) onSleep(ms);
    }
    std::function<void(uint32_t)> onSleep;
};

class MapEngineTest : public MeasurementTest {
protected:
    void SetUp() override {
        MeasurementTest::SetUp();
        site.settings = DesignMapSettings();
        site.state = &state;
    }
    // Start's part: the sums cleared and the device set up.
    void Begin(bool amp1 = true, bool loopback = true) {
        engine.BeginCollection();
        engine.SetUpDevice(amp1, loopback, site.settings.Controls.L1, site.settings.Controls.L2);
    }
    // The worker until `points` points were shown (0: until something else stops it).
    std::optional<std::string> Collect(size_t points) {
        state.Begin();
        site.stopAfter = points;
        return engine.Run(state);
    }
    size_t Goes() const {
        size_t n = 0;
        for (size_t i = 0; i < sim.FrameCount(); ++i) n += sim.Frame(i).at(0) == 0x14;
        return n;
    }

    MapSite site;
    HookClock hclock;
    TIMDmappingEngine engine{core.Device, hclock, core.SineTable, core.StimulusBuf, site};
    TAcquisitionState state;
};

struct MapAmpCase {
    const char* golden;
    bool amp1;
    bool loopback;
};

class MapTranscript : public MapEngineTest, public ::testing::WithParamInterface<MapAmpCase> {};

// Start's set-up, one pass of two frequencies on two levels (tones loaded
// and level attenuators set per point, one measurement each with its 50 ms),
// then Stop's power-down.
TEST_P(MapTranscript, GoldenCommandsOfStartOnePassAndStop) {
    hclock.transcript = &transcript;
    site.transcript = &transcript;
    site.settings.Controls = {700, 1200, -10, -20, 2, 1.22, 2, 2};
    transcript.Note("== start");
    Begin(GetParam().amp1, GetParam().loopback);
    transcript.Note("== worker");
    ASSERT_FALSE(Collect(4));
    transcript.Note("== stop");
    engine.PowerDown();
    ExpectGolden("imd", GetParam().golden, TranscriptText(transcript));
    ASSERT_EQ(site.shown.size(), 4u);
    EXPECT_EQ(site.shown[3].CurFreq, 2);
    EXPECT_EQ(site.shown[3].CurLevel, 2);
    EXPECT_EQ(site.shown[3].PointCount, 4);
    EXPECT_EQ(site.shown[3].Point.F2, 1154);
    EXPECT_EQ(ui.Entries().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Amplifiers, MapTranscript,
                         ::testing::Values(MapAmpCase{"mapping-amp1-loopback.txt", true, true},
                                           MapAmpCase{"mapping-amp2-probe.txt", false, false}),
                         [](const auto& info) { return info.param.amp1 ? "Amp1Loopback" : "Amp2Probe"; });

// With a strong third-order term the product of every design point stands
// well above its noise; the healthy board's products lie far below the tones.
TEST_F(MapEngineTest, ProductOfEveryDesignPointStandsAboveItsNoise) {
    Set("analog.amp1.hd3_db", "-40");
    Begin();
    ASSERT_FALSE(Collect(5));
    ASSERT_EQ(site.shown.size(), 5u);
    for (const TIMDmapLatest& l : site.shown) {
        SCOPED_TRACE(l.Point.F2);
        EXPECT_GT(l.Point.DP, l.Point.Noise + 20);
        EXPECT_GT(l.Point.L1, l.Point.DP + 20);
        EXPECT_GT(l.Point.L2, l.Point.DP + 20);
        EXPECT_EQ(l.Point.Phase, 0);
        EXPECT_EQ(l.TotalAverages, 16);
    }
    EXPECT_EQ(site.shown.back().PointCount, 5);
}

// "L1" at -50 with a step of 5 dB: level 10 attenuates 45 + 50 + 7 = 102 dB;
// the ten levels of one frequency use the records 0, 160, ..., 1,440.
TEST_F(MapEngineTest, TenLevelsStepTheAttenuatorsAndUseTheirOwnRecords) {
    site.settings.Controls = {700, 700, -50, -20, 2, 1.22, 5, 10};
    Begin();
    transcript.Clear();
    ASSERT_FALSE(Collect(10));
    std::vector<int> first;
    for (const Bytes& f : Frames())
        if (f.at(0) == 0x09) first.push_back(f.at(1));
    EXPECT_EQ(first, (std::vector<int>{57, 62, 67, 72, 77, 82, 87, 92, 97, 102}));
    EXPECT_EQ(engine.L1Step(), 45);
    EXPECT_EQ(engine.Record(1, 10) - engine.Record(1, 1), 1440 * 512);
    for (int level = 1; level <= 10; ++level) EXPECT_NE(engine.Record(1, level)[0], 0) << level;
    EXPECT_EQ(engine.Record(2, 1)[0], 0);
    EXPECT_THROW(engine.Record(161, 1), ERangeError);
}

struct GateCase {
    const char* name;
    const char* adcNoise;
    int freezeReads;          // measurements made with "Freeze data collection" down
    size_t maxMeasurements;   // the stop comes at this measurement's wait
    size_t goes;
    size_t stored;
};

class MapMeasuringLoop : public MapEngineTest, public ::testing::WithParamInterface<GateCase> {};

// A point is measured until one measurement's noise is below -60 dB while
// "Continue collecting data" is down; frozen, nothing is stored.
TEST_P(MapMeasuringLoop, MeasuresUntilQuietAndContinuing) {
    const GateCase& c = GetParam();
    Set("analog.adc_noise_lsb", c.adcNoise);
    site.settings.Controls.Stop = 700;  // one point
    int measurements = 0;
    site.onSettings = [&](int) {
        // The reads after each measurement decide; earlier reads see the same.
        site.settings.ContinueCollecting = measurements > c.freezeReads;
    };
    hclock.onSleep = [&](uint32_t ms) {
        if (ms == 50 && ++measurements >= static_cast<int>(c.maxMeasurements)) state.RequestStop();
    };
    Begin();
    transcript.Clear();
    ASSERT_FALSE(Collect(1));
    EXPECT_EQ(Goes(), c.goes);
    EXPECT_EQ(site.shown.size(), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Gate, MapMeasuringLoop,
    ::testing::Values(GateCase{"Quiet", "1.5", 0, 100, 1, 1}, GateCase{"FrozenThreeTimes", "1.5", 3, 100, 4, 1},
                      // The stop comes during the fifth measurement: it completes and is stored.
                      GateCase{"FrozenUntilTheStop", "1.5", 100, 5, 5, 1},
                      GateCase{"NoisyUntilTheStop", "30000", 0, 5, 5, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop that comes while a point's tones are being loaded: the point keeps
// its record and is not shown again; nothing more is sent.
TEST_F(MapEngineTest, StopWhileLoadingTonesKeepsThePointAsItWas) {
    Begin();
    ASSERT_FALSE(Collect(5));  // the first pass
    const std::vector<int64_t> before(engine.Record(3, 1), engine.Record(3, 1) + 512);
    size_t stopAt = 0;
    site.onSettings = [&](int) {
        // The read after a point's tones: the last frame is DAC RAM data.
        if (site.shown.size() != 7) return;
        const std::vector<uint8_t> last = sim.Frame(sim.FrameCount() - 1);
        if (!last.empty() && last.front() == 0x07) {
            stopAt = sim.FrameCount();
            state.RequestStop();
        }
    };
    ASSERT_FALSE(Collect(0));
    ASSERT_NE(stopAt, 0u);
    EXPECT_EQ(site.shown.size(), 7u);
    EXPECT_EQ(std::vector<int64_t>(engine.Record(3, 1), engine.Record(3, 1) + 512), before);
    // Only the point's attenuators followed the tones.
    for (size_t i = stopAt; i < sim.FrameCount(); ++i) {
        const uint8_t cmd = sim.Frame(i).at(0);
        EXPECT_TRUE(cmd >= 0x09 && cmd <= 0x0C) << DescribeFrame(sim.Frame(i));
    }
    EXPECT_FALSE(state.Collecting());
}

// A stop that comes during a measurement: it completes, is stored and shown.
TEST_F(MapEngineTest, StopDuringAMeasurementStoresAndShowsIt) {
    Begin();
    int waits = 0;
    hclock.onSleep = [&](uint32_t ms) {
        if (ms == 50 && ++waits == 2) state.RequestStop();
    };
    const size_t framesBefore = sim.FrameCount();
    ASSERT_FALSE(Collect(0));
    ASSERT_EQ(site.shown.size(), 2u);
    EXPECT_EQ(site.shown[1].CurFreq, 2);
    EXPECT_GT(site.shown[1].Point.DP, -130);
    EXPECT_NE(engine.Record(2, 1)[0], 0);
    EXPECT_EQ(engine.Record(3, 1)[0], 0);
    EXPECT_GT(sim.FrameCount(), framesBefore);
}

// Start above Stop: every pass measures nothing, shows nothing and waits 50 ms.
TEST_F(MapEngineTest, EmptyGridPassesWaitAndMeasureNothing) {
    site.settings.Controls.Start = 6000;
    site.settings.Controls.Stop = 1000;
    Begin();
    transcript.Clear();
    hclock.Clear();
    int waits = 0;
    hclock.onSleep = [&](uint32_t) {
        if (++waits == 3) state.RequestStop();
    };
    ASSERT_FALSE(Collect(0));
    EXPECT_EQ(Goes(), 0u);
    EXPECT_TRUE(site.shown.empty());
    EXPECT_EQ(hclock.Waits(), (std::vector<uint32_t>{50, 50, 50}));
}

// 4,200 passes over one point of full-scale samples: its record passes 2^31
// and the stored average is still full scale.
TEST_F(MapEngineTest, FullScaleOnePointMapOutlivesThirtyTwoBitSums) {
    Set("analog.amp1.offset_lsb", "40000");
    Set("analog.adc_noise_lsb", "0");
    site.settings.Controls = {700, 700, -50, -50, 2, 1.22, 1, 1};
    Begin();
    ASSERT_FALSE(Collect(4200));
    ASSERT_EQ(site.shown.size(), 4200u);
    EXPECT_EQ(site.shown.back().TotalAverages, 67200);
    EXPECT_EQ(engine.Record(1, 1)[0], int64_t{67200} * 32767);
    EXPECT_NEAR(engine.Data()[1], ConstantBlockDcLevel(32767), 1e-6);
}

}  // namespace
