// The system checks and the engineering spectrum tests against the simulated
// board: what they send, what they judge, draw and log, and how they end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "MeasuringTestSupport.h"
#include "common/Errors.h"
#include "workbench/measurement/FunctionalTestReport.h"

namespace {

using Kind = RecordingUi::Kind;

// ---------------------------------------------------------------------------
// Golden transcripts: the frames of every check and test in order, with its
// waits and progress values, on amplifier 1 and amplifier 2. Setting
// TESSAVOX_UPDATE_GOLDEN writes the files anew from the program's run.

struct GoldenCase {
    Measurement measurement;
    int amplifier;
};

void PrintTo(const GoldenCase& c, std::ostream* os) {
    *os << NameOf(c.measurement) << "-amp" << c.amplifier;
}

class GoldenTranscriptTest : public MeasuringFixture,
                             public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(GoldenTranscriptTest, FramesWaitsAndProgressAsRecorded) {
    const GoldenCase& c = GetParam();
    RunMeasurement(c.measurement, c.amplifier);
    std::string text;
    for (const std::string& line : transcript.Lines()) text += line + "\n";
    ExpectGolden("measurement",
                 std::string("measurements/") + NameOf(c.measurement) + "-amp" + std::to_string(c.amplifier) + ".txt",
                 text);
    // The way out leaves the board in low-power mode.
    EXPECT_EQ(Frames().back(), (Bytes{0x16}));
}

std::vector<GoldenCase> AllGoldenCases() {
    std::vector<GoldenCase> cases;
    for (const MeasurementName& n : kMeasurements)
        for (int amp = 1; amp <= 2; ++amp) cases.push_back({n.measurement, amp});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Measurements, GoldenTranscriptTest, ::testing::ValuesIn(AllGoldenCases()),
                         [](const auto& info) {
                             std::string n = NameOf(info.param.measurement);
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n + "_amp" + std::to_string(info.param.amplifier);
                         });

// ---------------------------------------------------------------------------
// The healthy board.

// Every check passes on both amplifiers; the status bar shows the result
// line, and the log gets one block per check (regional settings pinned, with
// a decimal comma).
TEST_F(MeasuringFixture, HealthyBoardPassesEveryCheckOnBothAmplifiers) {
    const Measurement judged[] = {Measurement::GainCheck, Measurement::AttenuatorCheck,
                                  Measurement::FrequencyCheck};
    for (int amp = 1; amp <= 2; ++amp) {
        for (Measurement m : judged) {
            RunMeasurement(m, amp);
            EXPECT_EQ(checks.Verdicts(), std::vector<bool>(m == Measurement::FrequencyCheck ? 2 : 1,
                                                           true))
                << NameOf(m) << " amp" << amp << ": " << checks.ResultLine();
            EXPECT_EQ(view.statusText, checks.ResultLine());
        }
    }
    RunMeasurement(Measurement::StimulusOutput, 1);
    EXPECT_EQ(view.statusText, "");
    EXPECT_EQ(LogAppended(),
              "\r\nGain Check  @ 02.01.2026 10:20:31\r\nAmplifier 1\r\n"
              "Pass,  HiGain = 0,01dB,  LoGain = 0,31dB\r\n----------------\r\n"
              "\r\nAttenuator test  @ 02.01.2026 10:20:32\r\nAmplifier 1\r\n"
              "Pass,  Slope = 1,003,  Correlation = 1,000\r\n----------------\r\n"
              "\r\nFrequency test  @ 02.01.2026 10:20:34\r\nAmplifier 1\r\n"
              "Pass, Stim1 Low=430Hz, High=6700Hz;   Pass, Stim2 Low=430Hz, High=6696Hz\r\n"
              "----------------\r\n"
              "\r\nGain Check  @ 02.01.2026 10:20:35\r\nAmplifier 2\r\n"
              "Pass,  HiGain = 0,01dB,  LoGain = 0,31dB\r\n----------------\r\n"
              "\r\nAttenuator test  @ 02.01.2026 10:20:36\r\nAmplifier 2\r\n"
              "Pass,  Slope = 1,003,  Correlation = 1,000\r\n----------------\r\n"
              "\r\nFrequency test  @ 02.01.2026 10:20:38\r\nAmplifier 2\r\n"
              "Pass, Stim1 Low=430Hz, High=6704Hz;   Pass, Stim2 Low=430Hz, High=6693Hz\r\n"
              "----------------\r\n"
              "\r\nStimulus output  @ 02.01.2026 10:20:54\r\n----------------\r\n");
    // Only the stimulus outputs' information box.
    EXPECT_EQ(ui.Texts(Kind::Information), (std::vector<std::string>{sc::kStimulusInformation}));
    EXPECT_EQ(ui.Entries().size(), 1u);
}

// What each measurement leaves on its chart.
struct ChartCase {
    Measurement measurement;
    const char* title;
    ChartAxis bottom;
    std::map<std::string, size_t> points;  // points per series
    const char* series;                    // a series whose first point is checked
    double firstX;
};

void PrintTo(const ChartCase& c, std::ostream* os) { *os << NameOf(c.measurement); }

class ChartModelTest : public MeasuringFixture, public ::testing::WithParamInterface<ChartCase> {};

TEST_P(ChartModelTest, TitleAxisAndSeries) {
    const ChartCase& c = GetParam();
    // Something from an earlier run that the measurement is to clear.
    core.FFTchart.AddXY("SignalSpec", 1, 1);
    core.Chart1.AddXY("LineSeries3", 1, 1);
    RunMeasurement(c.measurement);
    const SpectrumChart& chart = ChartOf(c.measurement);
    EXPECT_EQ(chart.Title(), c.title);
    EXPECT_EQ(chart.BottomAxis().title, c.bottom.title);
    EXPECT_EQ(chart.BottomAxis().minimum, c.bottom.minimum);
    EXPECT_EQ(chart.BottomAxis().maximum, c.bottom.maximum);
    for (const ChartSeries& s : chart.Series()) {
        const auto it = c.points.find(s.name);
        EXPECT_EQ(chart.Points(s.name).size(), it == c.points.end() ? 0u : it->second) << s.name;
    }
    if (*c.series == '\0') return;
    const std::vector<ChartPoint> points = chart.Points(c.series);
    ASSERT_FALSE(points.empty());
    EXPECT_DOUBLE_EQ(points.front().x, c.firstX);
}

const ChartAxis kKHz{"kHz", 0, 10, 1};
const ChartAxis kDesigned{"KHz", 0, 10, 1};
const ChartAxis kAttenuation{"dB", -120, 0, 1};

INSTANTIATE_TEST_SUITE_P(
    Measurements, ChartModelTest,
    ::testing::Values(
        // The stimulus outputs leave the axis and the title as they were.
        ChartCase{Measurement::StimulusOutput, "FFT spectrum", kDesigned, {}, "", 0},
        // The low-gain trace 0.5 kHz to the right.
        ChartCase{Measurement::GainCheck,
                  "Gain test",
                  kKHz,
                  {{"SignalSpec", 204}, {"Series1", 204}, {"Series2", 200}},
                  "Series1",
                  1 / 20.4 + 0.5},
        // The spectrum across the dB axis; one point per step at 1 - B.
        ChartCase{Measurement::AttenuatorCheck,
                  "Attenuator performance, ave=40",
                  kAttenuation,
                  {{"SignalSpec", 204}, {"Series2", 90}},
                  "SignalSpec",
                  1 / 2.04 - 120},
        ChartCase{Measurement::FrequencyCheck,
                  "Frequency Response",
                  kKHz,
                  {{"SignalSpec", 204}, {"Series1", 204}, {"Series2", 200}},
                  "SignalSpec",
                  1 / 20.4},
        ChartCase{Measurement::Harmonics, "THD, ave=100, FFT spectrum", kKHz,
                  {{"BarSeries1", 204}}, "BarSeries1", 1 / 20.4},
        ChartCase{Measurement::Intermodulation, "IMD, ave=200, FFT spectrum", kKHz,
                  {{"BarSeries1", 204}}, "BarSeries1", 1 / 20.4},
        // The level at each tone's own bin, at x = 1 to 8.
        ChartCase{Measurement::Crosstalk,
                  "Crosstalk, ave=100, FFT spectrum",
                  kKHz,
                  {{"LineSeries1", 204}, {"LineSeries2", 200}, {"LineSeries3", 8}},
                  "LineSeries3",
                  1},
        ChartCase{Measurement::AdcNoise, "ADC noise floor, ave=1, FFT spectrum", kKHz,
                  {{"BarSeries1", 204}}, "BarSeries1", 1 / 20.4},
        ChartCase{Measurement::AmplifierNoise, "Amp noise floor, ave=50, FFT spectrum", kKHz,
                  {{"BarSeries1", 204}}, "BarSeries1", 1 / 20.4}),
    [](const auto& info) {
        std::string n = NameOf(info.param.measurement);
        for (char& c : n)
            if (c == '-') c = '_';
        return n;
    });

// The attenuator chart's series of levels falls 1 dB per step from about 0 dB
// (6 dB up), and its title counts the averages: 10 to step 69, 40 from 70.
TEST_F(MeasuringFixture, AttenuatorChartFollowsTheSteps) {
    std::vector<std::pair<size_t, std::string>> titles;  // Series2 points when the title changed
    std::string title = core.FFTchart.Title();
    core.FFTchart.SetChangeListener([&] {
        if (core.FFTchart.Title() == title) return;
        title = core.FFTchart.Title();
        titles.emplace_back(core.FFTchart.Points("Series2").size(), title);
    });
    RunMeasurement(Measurement::AttenuatorCheck);
    core.FFTchart.SetChangeListener(nullptr);
    EXPECT_EQ(titles, (std::vector<std::pair<size_t, std::string>>{
                          {1, "Attenuator performance, ave=10"},
                          {70, "Attenuator performance, ave=40"}}));
    const std::vector<ChartPoint> levels = core.FFTchart.Points("Series2");
    ASSERT_EQ(levels.size(), 90u);
    for (size_t i = 0; i < levels.size(); ++i) {
        EXPECT_EQ(levels[i].x, -static_cast<double>(i));
        EXPECT_NEAR(levels[i].y, levels[0].y - static_cast<double>(i) * 1.0045, 0.2) << i;
    }
    EXPECT_EQ(view.progress.front(), 0);
    EXPECT_EQ(view.progress[1], 1);
    EXPECT_EQ(view.progress.back(), 100);
}

TEST_F(MeasuringFixture, StimulusOutputsPlaySixteenSecondsWithTheProgressBar) {
    RunMeasurement(Measurement::StimulusOutput, 2);
    EXPECT_EQ(view.progress,
              (std::vector<int>{0, 6, 12, 19, 25, 31, 38, 44, 50, 56, 62, 69, 75, 81, 88, 94, 100}));
    const std::vector<uint32_t> waits = tclock.Waits();
    EXPECT_EQ(std::count(waits.begin(), waits.end(), 1000u), 16);
    EXPECT_EQ(view.calls,
              (std::vector<std::string>{"DisableButtons", "SetStatusText", "BusyCursor",
                                        "SetStatusText", "ProcessMessages", "SetStatusText",
                                        "EnableButtons", "NormalCursor"}));
}

// Harmonic markers at the tone and its 2nd to 5th harmonics, intermodulation
// markers at both tones and both third-order products; the spectrum
// component is back in its integer form.
TEST_F(MeasuringFixture, WhiteMarkerBars) {
    const auto whiteBins = [&] {
        std::vector<int> bins;
        for (const ChartPoint& p : core.Chart1.Points("BarSeries1"))
            if (p.color == chart_colors::White) bins.push_back(static_cast<int>(p.x * 20.4 + 0.5));
        return bins;
    };
    RunMeasurement(Measurement::Harmonics);
    EXPECT_EQ(whiteBins(), (std::vector<int>{20, 40, 60, 80, 100}));
    RunMeasurement(Measurement::Intermodulation, 2);
    EXPECT_EQ(whiteBins(), (std::vector<int>{33, 41, 49, 57}));
    EXPECT_EQ(core.RealFFT1.DataType(), tInteger);
    // The tones stand out of the spectrum.
    const std::vector<ChartPoint> bars = core.Chart1.Points("BarSeries1");
    EXPECT_GT(bars[40].y, bars[30].y + 40);
    EXPECT_GT(bars[48].y, bars[30].y + 40);
}

// ---------------------------------------------------------------------------
// Boards that fail: a setting of the simulated board pushes one quantity out
// of its limit, and exactly the verdicts that stand on it fail. The scenario
// file named holds the same settings for a run by hand.

struct FailingBoard {
    const char* name;
    Settings settings;      // absolute values
    Settings relative;      // added to the healthy board's value
    int amplifier;
    std::vector<bool> gain, attenuator, frequency;
    const char* scenario;   // probesim/scenarios/<scenario>.conf, or null
};

void PrintTo(const FailingBoard& b, std::ostream* os) { *os << b.name; }

class FailingBoardCheckTest : public MeasuringFixture,
                              public ::testing::WithParamInterface<FailingBoard> {};

TEST_P(FailingBoardCheckTest, ExactlyItsVerdictsFail) {
    const FailingBoard& b = GetParam();
    Settings applied = b.settings;
    for (const auto& [key, delta] : b.relative)
        applied.emplace_back(key, std::to_string(std::stod(sim.Get(key)) + std::stod(delta)));
    Apply(applied);
    RunMeasurement(Measurement::GainCheck, b.amplifier);
    EXPECT_EQ(checks.Verdicts(), b.gain) << checks.ResultLine();
    RunMeasurement(Measurement::AttenuatorCheck, b.amplifier);
    EXPECT_EQ(checks.Verdicts(), b.attenuator) << checks.ResultLine();
    RunMeasurement(Measurement::FrequencyCheck, b.amplifier);
    EXPECT_EQ(checks.Verdicts(), b.frequency) << checks.ResultLine();
    EXPECT_EQ(ui.Entries().size(), 0u);

    // Every test still draws its spectrum.
    for (Measurement m : {Measurement::Harmonics, Measurement::Intermodulation,
                          Measurement::Crosstalk, Measurement::AdcNoise,
                          Measurement::AmplifierNoise}) {
        RunMeasurement(m, b.amplifier);
        EXPECT_EQ(core.Chart1.Points(m == Measurement::Crosstalk ? "LineSeries1" : "BarSeries1")
                      .size(),
                  204u)
            << NameOf(m);
    }

    if (!b.scenario) return;
    const std::string file =
        std::string(TESSAVOX_SOURCE_DIR) + "/probesim/scenarios/" + b.scenario + ".conf";
    sim.Reset();
    ASSERT_NO_THROW(sim.LoadConfig(file)) << file;
    for (const auto& [key, value] : applied)
        EXPECT_NEAR(std::stod(sim.Get(key)), std::stod(value), 1e-9) << key;
}

INSTANTIATE_TEST_SUITE_P(
    Boards, FailingBoardCheckTest,
    ::testing::Values(
        FailingBoard{"Gains",
                     {},
                     {{"analog.amp1.gain_hi_db", "0.7"}, {"analog.amp1.gain_lo_db", "-0.7"}},
                     1,
                     {false},
                     {true},
                     {true, true},
                     "gain-check"},
        FailingBoard{"AttenuatorSlope", {{"analog.att1.step_db", "1.015"}}, {}, 1, {true}, {false},
                     {true, true}, nullptr},
        FailingBoard{"LowCorner", {{"analog.amp1.hp_hz", "600"}}, {}, 1, {true}, {true},
                     {false, false}, "frequency-check-low-corner"},
        // A low-pass on one DAC channel: the second stimulus channel fails alone.
        FailingBoard{"SecondStimulusChannel", {{"analog.dac2.lp_hz", "10000"}}, {}, 1, {true},
                     {true}, {true, false}, "second-stimulus-channel"},
        FailingBoard{"SecondStimulusChannelAmp2", {{"analog.dac4.lp_hz", "10000"}}, {}, 2, {true},
                     {true}, {true, false}, nullptr},
        FailingBoard{"Amplifier2Absent", {{"amp2.fitted", "0"}}, {}, 2, {false}, {false},
                     {false, false}, "amplifier2-absent"}),
    [](const auto& info) { return std::string(info.param.name); });

// A railing ADC: the noise spectrum is drawn from samples limited to 16 bits
// instead of ending the test with a range error.
TEST_F(MeasuringFixture, RailingAdcNoiseIsDrawnClamped) {
    Apply({{"analog.adc_noise_lsb", "5e4"}, {"analog.adc_offset_lsb", "2e4"}});
    ASSERT_NO_THROW(RunMeasurement(Measurement::AdcNoise));
    EXPECT_EQ(core.Chart1.Points("BarSeries1").size(), 204u);
    EXPECT_EQ(core.Chart1.Title(), "ADC noise floor, ave=1, FFT spectrum");
    EXPECT_EQ(ui.Entries().size(), 0u);
    EXPECT_TRUE(view.buttonsEnabled);
}

// ---------------------------------------------------------------------------
// The device fails during a check: the verdicts that stand on data read after
// the failure are "Fail", the check runs to its end, one error box.

TEST_F(MeasuringFixture, ShortBlockFailsTheGainCheck) {
    Set("fault.short_block", "1000");
    RunMeasurement(Measurement::GainCheck);
    EXPECT_EQ(checks.Verdicts(), std::vector<bool>{false});
    EXPECT_EQ(checks.ResultLine().substr(0, 17), "Fail,  HiGain = 0");
    EXPECT_EQ(ui.Texts(Kind::Error),
              (std::vector<std::string>{"Incorrect count returned, 1000/2048"}));
    EXPECT_NE(LogAppended().find("Amplifier 1\r\nFail,  HiGain = "), std::string::npos);
}

struct UnplugCase {
    const char* name;
    Measurement measurement;
    int atProgressCall;  // the board is unplugged after this progress value
    std::vector<bool> verdicts;
};

void PrintTo(const UnplugCase& c, std::ostream* os) { *os << c.name; }

class UnplugTest : public MeasuringFixture, public ::testing::WithParamInterface<UnplugCase> {};

TEST_P(UnplugTest, LaterVerdictsFailTheBlockIsCompleteTheWindowUsable) {
    const UnplugCase& c = GetParam();
    int calls = 0;
    view.onProgress = [&](int) {
        if (++calls == c.atProgressCall) Set("fault.unplug_after_frames", "1");
    };
    RunMeasurement(c.measurement);
    EXPECT_EQ(checks.Verdicts(), c.verdicts) << checks.ResultLine();
    EXPECT_EQ(ui.Count(Kind::Error), 1u);
    EXPECT_EQ(ui.Entries().size(), 1u);
    const std::string log = LogAppended();
    EXPECT_EQ(log.substr(log.size() - 20), "\r\n----------------\r\n");
    EXPECT_NE(log.find("Amplifier 1\r\n" + checks.ResultLine() + "\r\n"), std::string::npos);
    EXPECT_EQ(view.statusText, checks.ResultLine());
    EXPECT_TRUE(view.buttonsEnabled);
    EXPECT_FALSE(view.busy);
    EXPECT_FALSE(core.MeasurementRunning);
}

INSTANTIATE_TEST_SUITE_P(
    Unplugged, UnplugTest,
    ::testing::Values(
        // Progress call 41 is the end of step 40 (the first is the 0 at the start).
        UnplugCase{"AttenuatorStep40", Measurement::AttenuatorCheck, 41, {false}},
        // Call 52 is the first block of the second channel's pass.
        UnplugCase{"SecondStimulusPass", Measurement::FrequencyCheck, 52, {true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The amplifier choice, a close request and the ways out.

// "Amp2" clicked while the window's messages are processed mid-run: the run
// stays on amplifier 1 and its log names amplifier 1; the next run uses 2.
class AmplifierSwitchTest : public MeasuringFixture,
                            public ::testing::WithParamInterface<Measurement> {};

TEST_P(AmplifierSwitchTest, TheRunKeepsTheAmplifierItStartedWith) {
    int processed = 0;
    view.onProcessMessages = [&] {
        if (++processed == 3) core.Amp1Selected = false;  // RadioButton2Click
    };
    RunMeasurement(GetParam());
    const auto sent = [&](const std::string& frame) {
        return std::count(transcript.Lines().begin(), transcript.Lines().end(), frame);
    };
    ASSERT_GE(processed, 3);
    EXPECT_FALSE(core.Amp1Selected);
    EXPECT_GT(sent("SetAdcMUX 0"), 0);
    EXPECT_EQ(sent("SetAdcMUX 1"), 0);
    EXPECT_EQ(sent("SetAmp2Power 1"), 0);
    if (GetParam() == Measurement::AttenuatorCheck) {
        EXPECT_NE(LogAppended().find("\r\nAmplifier 1\r\n"), std::string::npos);
    }

    // The next run takes the new choice.
    view.onProcessMessages = nullptr;
    transcript.Clear();
    core.FFTchart.Clear("SignalSpec");
    RunMeasurement(GetParam(), 2);
    EXPECT_EQ(sent("SetAdcMUX 0"), 0);
    EXPECT_GT(sent("SetAdcMUX 1"), 0);
    if (GetParam() == Measurement::AttenuatorCheck) {
        EXPECT_NE(LogAppended().find("\r\nAmplifier 2\r\n"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(MidRun, AmplifierSwitchTest,
                         ::testing::Values(Measurement::AttenuatorCheck, Measurement::Crosstalk),
                         [](const auto& info) {
                             return std::string(info.param == Measurement::Crosstalk
                                                    ? "Crosstalk"
                                                    : "AttenuatorCheck");
                         });

// A close request while a check runs is refused and left for the window to
// carry out when the check is over (after its log block).
TEST_F(MeasuringFixture, CloseWhileRunningIsRefusedAndLeftForTheEnd) {
    bool refused = false;
    view.onProcessMessages = [&] {
        if (!refused) refused = !core.MayClose();
    };
    RunMeasurement(Measurement::FrequencyCheck);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(core.CloseRequested);
    EXPECT_FALSE(core.MeasurementRunning);
    EXPECT_TRUE(core.MayClose());
    EXPECT_EQ(checks.Verdicts(), (std::vector<bool>{true, true}));
    const std::string log = LogAppended();
    EXPECT_EQ(log.substr(log.size() - 20), "\r\n----------------\r\n");
}

// A log that cannot be written ends the check with its error; the window is
// restored and the board powered down all the same.
class UnwritableLogTest : public MeasuringFixture,
                          public ::testing::WithParamInterface<Measurement> {};

TEST_P(UnwritableLogTest, WindowRestoredAndLowPowerSent) {
    std::filesystem::remove(dir.File("USBTessavoxTest.Log"));
    std::filesystem::create_directory(dir.File("USBTessavoxTest.Log"));
    EXPECT_THROW(RunMeasurement(GetParam()), EInOutError);
    EXPECT_TRUE(view.buttonsEnabled);
    EXPECT_FALSE(view.busy);
    EXPECT_FALSE(core.MeasurementRunning);
    const std::vector<std::string>& lines = transcript.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"Stop", "SetLowPowerMode", "== end"}));
    EXPECT_EQ(view.calls.back(), "NormalCursor");
}

INSTANTIATE_TEST_SUITE_P(Checks, UnwritableLogTest,
                         ::testing::Values(Measurement::StimulusOutput, Measurement::GainCheck),
                         [](const auto& info) {
                             return std::string(info.param == Measurement::GainCheck
                                                    ? "GainCheck"
                                                    : "StimulusOutput");
                         });

// A second start while a measurement runs (a click processed mid-run) does nothing.
TEST_F(MeasuringFixture, NoSecondRunWhileOneRuns) {
    core.MeasurementRunning = true;
    RunMeasurement(Measurement::StimulusOutput);
    RunMeasurement(Measurement::Crosstalk);
    EXPECT_TRUE(transcript.Lines().empty());
    EXPECT_TRUE(view.calls.empty());
    EXPECT_EQ(ui.Entries().size(), 0u);
    core.MeasurementRunning = false;
}

// ---------------------------------------------------------------------------
// Verdicts and result lines from known values: the limits are strict and
// compared in the units the values come in.

TEST(SystemCheckJudges, GainsInHundredthsOfTheBin20Level) {
    const struct {
        int32_t hiE, loE;  // bin-20 levels; LoGain is loE + 0.5 dB
        bool pass;
    } cases[] = {
        {0, -20, true},   {50, -20, false}, {-50, -20, false}, {49, -20, true},
        {-49, -20, true}, {0, -70, false},  {0, 30, false},    {0, -69, true},
        {0, 29, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ft::GainsPass(c.hiE, c.loE + 50), c.pass) << c.hiE << " " << c.loE;
}

TEST(SystemCheckJudges, SlopeAndRegressionOnTheirLimits) {
    const struct {
        double slope, regression;
        bool pass;
    } cases[] = {
        {0.998, 0.999, false}, {1.007, 0.999, false},   {1.0025, 0.998, false},
        {0.9981, 0.9981, true}, {1.0069, 0.9981, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ft::AttenuatorPasses(c.slope, c.regression), c.pass)
            << c.slope << " " << c.regression;
}

TEST(SystemCheckJudges, CornersOfEachChannel) {
    const struct {
        int32_t low, high;
        bool pass;
    } cases[] = {
        {420, 6700, false}, {440, 6700, false}, {430, 6375, false}, {430, 7025, false},
        {421, 6376, true},  {439, 7024, true},  {0, 12500, false},  {430, 12500, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sc::CornersPass(c.low, c.high), c.pass) << c.low << " " << c.high;
}

TEST(SystemCheckJudges, ResultLinesInTheRegionalDecimalSeparator) {
    RegionalSettings point;
    const RegionalSettings comma = TestRegional();
    EXPECT_EQ(sc::GainResult(true, 1, 31, point), "Pass,  HiGain = 0.01dB,  LoGain = 0.31dB");
    EXPECT_EQ(sc::GainResult(false, -50, -120, comma), "Fail,  HiGain = -0,50dB,  LoGain = -1,20dB");
    EXPECT_EQ(sc::AttenuatorResult(true, 1.0026, 0.99995, point),
              "Pass,  Slope = 1.003,  Correlation = 1.000");
    EXPECT_EQ(sc::AttenuatorResult(false, 0.9985, 0.9975, comma),
              "Fail,  Slope = 0,999,  Correlation = 0,998");
    EXPECT_EQ(sc::FrequencyResult(true, {430, 6700}, false, {0, 12500}),
              "Pass, Stim1 Low=430Hz, High=6700Hz;   Fail, Stim2 Low=0Hz, High=12500Hz");
}

}  // namespace
