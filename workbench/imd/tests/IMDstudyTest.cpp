// The IMD study: bar colours, the command sequence of Start, passes and
// power-down for both amplifiers, the running average and its count, and a
// collection far longer than 32-bit sums would allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ImdTestSupport.h"
#include "devicelink/usb_base.h"

namespace {

// ---------------------------------------------------------------------------
// Bars.

TEST(StudyBars, PrimariesWhiteProductsAquaRestRed) {
    struct Case {
        int32_t f1, f2;
        std::vector<int> white, aqua;
    };
    const Case cases[] = {
        {2000, 2100, {41, 43}, {39, 45}},
        // The products of the played bins: 2 x 53 - 64 and 2 x 64 - 53; the
        // products' own frequencies (2005 and 3703 Hz) would give 41 and 76.
        {2571, 3137, {53, 64}, {42, 75}},
        // One tone: both products fall on its bin, which stays white.
        {2000, 2000, {41}, {}},
        // 2F1 - F2 below bin 1, 2F2 - F1 beyond the 204 bars.
        {500, 6000, {10, 123}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.f1 << " / " << c.f2);
        std::vector<int> white, aqua;
        for (int b = 1; b <= 204; ++b) {
            const ChartColor color = StudyBarColor(b, c.f1, c.f2);
            if (color == chart_colors::White) white.push_back(b);
            else if (color == chart_colors::Aqua) aqua.push_back(b);
            else EXPECT_EQ(color, chart_colors::Red) << b;
        }
        EXPECT_EQ(white, c.white);
        EXPECT_EQ(aqua, c.aqua);
    }
}

TEST(StudyBars, ChartAsDesignedAndBarsFromTheSpectrum) {
    SpectrumChart chart = MakeStudyChart();
    EXPECT_EQ(chart.Title(), "FFT spectrum");
    EXPECT_EQ(chart.LeftAxis().minimum, -130);
    EXPECT_EQ(chart.LeftAxis().maximum, 10);
    EXPECT_EQ(chart.LeftAxis().increment, 5);
    EXPECT_EQ(chart.BottomAxis().minimum, 0);
    EXPECT_EQ(chart.BottomAxis().maximum, 10);
    ASSERT_EQ(chart.Series().size(), 1u);
    EXPECT_EQ(chart.Series()[0].title, "IMDbar");
    EXPECT_EQ(chart.Series()[0].kind, SeriesKind::Bars);
    EXPECT_EQ(chart.Series()[0].origin, -130);

    TIMDspectrum spectrum;
    for (int k = 1; k <= 512; ++k) spectrum[k] = -10000 + k;  // element b + 1 holds bin b
    for (int pass = 0; pass < 2; ++pass) ShowStudyBars(chart, spectrum, 2000, 2100);
    const std::vector<ChartPoint> bars = chart.Points("BarSeries1");
    ASSERT_EQ(bars.size(), 204u);  // the old bars went first
    EXPECT_DOUBLE_EQ(bars[0].x, 1 / 20.4);
    EXPECT_DOUBLE_EQ(bars[0].y, (-10000 + 2) / 100.0);
    EXPECT_DOUBLE_EQ(bars[203].x, 204 / 20.4);
    EXPECT_DOUBLE_EQ(bars[203].y, (-10000 + 205) / 100.0);
    EXPECT_EQ(bars[40].color, chart_colors::White);  // bin 41
    EXPECT_EQ(bars[38].color, chart_colors::Aqua);   // bin 39
    EXPECT_EQ(StudyAvesCaption(48), "Aves=48");
}

// ---------------------------------------------------------------------------
// The engine on the simulated board.

class StudyEngineTest : public MeasurementTest {
protected:
    // Set-up, then the worker until `passes` passes were shown.
    std::optional<std::string> Collect(const TIMDstudySettings& settings, size_t passes) {
        engine.SetUp(settings);
        state.Begin();
        sink.state = &state;
        sink.stopAfter = passes;
        return engine.Run(state);
    }

    StudySink sink;
    TIMDstudyEngine engine{core.Device, tclock, core.SineTable, core.StimulusBuf, sink};
    TAcquisitionState state;
};

struct AmpCase {
    const char* golden;
    bool amp1;
};

class StudyTranscript : public StudyEngineTest, public ::testing::WithParamInterface<AmpCase> {};

// Start's set-up (attenuators 7 - L1 and 7 - L2 on the amplifier's pair, the
// tones in its DAC pages), two passes with their 50 ms waits, then Stop's and
// close's power-down, amplifier 2's power-off included after a run on it.
TEST_P(StudyTranscript, GoldenCommandsOfStartPassesAndPowerDown) {
    tclock.transcript = &transcript;
    sink.transcript = &transcript;
    TIMDstudySettings s;
    s.Amp1 = GetParam().amp1;
    s.L1 = -10;
    s.L2 = -50;
    transcript.Note("== start");
    ASSERT_FALSE(Collect(s, 2));
    transcript.Note("== stop");
    engine.PowerDown();
    transcript.Note("== close");
    engine.CloseDown();
    ExpectGolden("imd", GetParam().golden, TranscriptText(transcript));
    EXPECT_FALSE(state.Collecting());
    EXPECT_EQ(tclock.TotalWaitMs(), 300u + 700 + 800 + 2 * 50);
    EXPECT_EQ(ui.Entries().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Amplifiers, StudyTranscript,
                         ::testing::Values(AmpCase{"study-amp1.txt", true},
                                           AmpCase{"study-amp2.txt", false}),
                         [](const auto& info) { return info.param.amp1 ? "Amp1" : "Amp2"; });

// Every pass adds its sixteen blocks to one average of the whole collection;
// the next Start begins again at 16. The tones stand out of the loop-back
// spectrum, the products lie far below them on the healthy board.
TEST_F(StudyEngineTest, PassesAverageOneCollectionAndStartBeginsAgain) {
    TIMDstudySettings s;
    ASSERT_FALSE(Collect(s, 3));
    EXPECT_EQ(sink.counts, (std::vector<int64_t>{16, 32, 48}));
    // The stop is seen after the pass's wait: the last wait is the pass's.
    EXPECT_EQ(tclock.Waits().back(), 50u);
    const TIMDspectrum& e = sink.last;
    for (int tone : {41, 43}) EXPECT_GT(e[tone + 1], -3000) << tone;
    for (int product : {39, 45}) EXPECT_LT(e[product + 1], e[42] - 6000) << product;

    sink.counts.clear();
    ASSERT_FALSE(Collect(s, 1));
    EXPECT_EQ(sink.counts, (std::vector<int64_t>{16}));
}

// 4,200 passes of full-scale samples (an offset beyond full scale, the
// tones at their lowest): 67,200 blocks whose sums pass 2^31; the collection
// goes on and the average is still full scale.
TEST_F(StudyEngineTest, FullScaleCollectionOutlivesThirtyTwoBitSums) {
    Set("analog.amp1.offset_lsb", "40000");
    Set("analog.adc_noise_lsb", "0");
    TIMDstudySettings s;
    s.L1 = s.L2 = -50;
    ASSERT_FALSE(Collect(s, 4200));
    ASSERT_EQ(sink.counts.size(), 4200u);
    EXPECT_EQ(sink.counts.back(), 67200);
    EXPECT_GT(67200.0 * 32767, 2147483647.0);
    EXPECT_NEAR(sink.last[1], ConstantBlockDcLevel(32767), 1e-6);
}

}  // namespace
