// The ADC oscilloscope: its command sequence, mean removal, samples that
// spread beyond 16 bits, and the zoom that moves the axis alone.
#include <gtest/gtest.h>

#include <algorithm>

#include "ImdTestSupport.h"

namespace {

TEST(ScopeTrace, ZoomStepsByTwoBetweenOneAnd2048) {
    TScopeTrace trace;
    EXPECT_EQ(trace.Gain(), 1);
    EXPECT_EQ(trace.LeftAxis().title, "%");
    EXPECT_EQ(trace.BottomAxis().title, "ms");
    EXPECT_EQ(trace.BottomAxis().maximum, 10);
    trace.ZoomOut();
    EXPECT_EQ(trace.Gain(), 1);
    EXPECT_EQ(trace.LeftAxis().maximum, 100);
    for (int i = 0; i < 11; ++i) trace.ZoomIn();
    EXPECT_EQ(trace.Gain(), 2048);
    EXPECT_DOUBLE_EQ(trace.LeftAxis().maximum, 0.048828125);
    EXPECT_DOUBLE_EQ(trace.LeftAxis().minimum, -0.048828125);
    trace.ZoomIn();
    EXPECT_EQ(trace.Gain(), 2048);
    trace.ZoomOut();
    EXPECT_EQ(trace.Gain(), 1024);
}

// A sample of 25 % reads 25 % at every gain: the axis alone zooms, so one
// step enlarges the trace twofold.
TEST(ScopeTrace, PointsInPercentOfFullScaleWhateverTheGain) {
    TTraceSamples samples;
    samples[1] = 8250;
    samples[128] = 32767;
    samples[256] = -330;
    TScopeTrace trace;
    for (int zooms = 0; zooms < 3; ++zooms) {
        trace.ShowTrace(samples);
        const std::vector<ChartPoint>& p = trace.Points();
        ASSERT_EQ(p.size(), 256u);
        EXPECT_DOUBLE_EQ(p[0].x, 0.03906);
        EXPECT_DOUBLE_EQ(p[0].y, 25);
        EXPECT_NEAR(p[127].y, 99.3, 0.01);
        EXPECT_DOUBLE_EQ(p[255].x, 256 * 0.03906);
        EXPECT_DOUBLE_EQ(p[255].y, -1);
        trace.ZoomIn();
    }
}

class ScopeEngineTest : public MeasurementTest {
protected:
    std::optional<std::string> Collect(size_t traces) {
        engine.SetUp();
        state.Begin();
        sink.state = &state;
        sink.stopAfter = traces;
        return engine.Run(state);
    }

    ScopeSink sink;
    TADCscopeEngine engine{core.Device, tclock, sink};
    TAcquisitionState state;
};

// Amplifier 1 on, 256 points in one sweep of channel 1, 200 ms; one Go, one
// block and one Stop per trace without a pause; then Stop's and close's
// power-down.
TEST_F(ScopeEngineTest, GoldenCommandsOfStartTracesAndPowerDown) {
    tclock.transcript = &transcript;
    sink.transcript = &transcript;
    transcript.Note("== start");
    ASSERT_FALSE(Collect(3));
    transcript.Note("== stop");
    engine.PowerDown();
    transcript.Note("== close");
    engine.CloseDown();
    ExpectGolden("imd", "scope.txt", TranscriptText(transcript));
    EXPECT_EQ(tclock.TotalWaitMs(), 200u);
}

// A constant input gives a flat trace at 0 whatever its level.
TEST_F(ScopeEngineTest, MeanRemovedFromEveryBlock) {
    Apply({{"analog.amp1.noise_lsb", "0"}, {"analog.amp1.band_noise_lsb", "0"}, {"analog.adc_noise_lsb", "0"},
           {"analog.startup_lsb", "0"}, {"analog.settle_lsb", "0"}, {"analog.amp1.offset_lsb", "5000"}});
    ASSERT_FALSE(Collect(2));
    ASSERT_EQ(sink.traces.size(), 2u);
    for (int i = 1; i <= 256; ++i) ASSERT_EQ(sink.traces.back()[i], 0) << i;
}

// A clipped tone swings from -32768 to 32767 on the fresh amplifier's
// offset, so the block's mean is positive: less the mean, the samples at
// -32768 leave the 16-bit range. They are limited to it and the trace goes on.
TEST_F(ScopeEngineTest, SamplesBeyondSixteenBitsAroundTheMeanAreLimited) {
    TStimulusBuffer tone;
    frame::MakeSineWave(tone, core.SineTable, 20);
    frame::LoadDacRamPair(core.Device, tone, 0);
    core.Device.SetDac1Active(true);
    core.Device.SetDacChanEnables(1);
    core.Device.SetRelaysChan1(1);
    core.Device.SetAttenuator1(0);
    ASSERT_FALSE(Collect(2));
    const TTraceSamples& t = sink.traces.back();
    const int16_t top = *std::max_element(t.begin(), t.end());  // 32767 less the mean
    EXPECT_LT(top, 32767 - 100);
    EXPECT_GT(top, 0);
    EXPECT_EQ(*std::min_element(t.begin(), t.end()), -32768);
    EXPECT_GT(std::count(t.begin(), t.end(), int16_t{-32768}), 50);
    EXPECT_EQ(ui.Entries().size(), 0u);
}

}  // namespace
