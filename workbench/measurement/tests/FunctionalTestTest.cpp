// The functional test against the simulated board.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "FunctionalTestSupport.h"
#include "common/Errors.h"

namespace {

using Kind = RecordingUi::Kind;

// ---------------------------------------------------------------------------
// The noise floors' peak: the loudest of elements 15 to 204, its first and its
// last included, and nothing outside them; -150 dB when all are quieter.

struct NoisePeakCase {
    int element;  // where the one loud level stands (0: nowhere)
    int16_t level;
    int32_t peak;
};

void PrintTo(const NoisePeakCase& c, std::ostream* out) {
    *out << "level " << c.level << " at element " << c.element << " reads " << c.peak;
}

class NoisePeakTest : public ::testing::TestWithParam<NoisePeakCase> {};

TEST_P(NoisePeakTest, LoudestOfElements15To204) {
    const NoisePeakCase c = GetParam();
    ft::TSamples levels;
    for (int i = 1; i <= 4096; ++i) levels[i] = -12000;  // -120 dB everywhere
    levels[1] = 3000;                                     // the DC level
    levels[205] = 2000;                                   // levels past the search, and phases
    levels[300] = 1000;
    if (c.element > 0) levels[c.element] = c.level;
    EXPECT_EQ(ft::NoisePeakOf(levels), c.peak) << "loud element " << c.element;
}

INSTANTIATE_TEST_SUITE_P(
    Elements, NoisePeakTest,
    ::testing::Values(NoisePeakCase{15, -4000, -4000}, NoisePeakCase{204, -4000, -4000},
                      NoisePeakCase{100, -8000, -8000}, NoisePeakCase{14, -4000, -12000},
                      NoisePeakCase{0, 0, -12000}, NoisePeakCase{15, -16000, -12000}));

TEST(NoisePeak, NeverBelowMinus150dB) {
    ft::TSamples levels;
    for (int i = 1; i <= 4096; ++i) levels[i] = -20000;
    levels[204] = -15001;
    EXPECT_EQ(ft::NoisePeakOf(levels), -15000);
    levels[15] = -14999;
    EXPECT_EQ(ft::NoisePeakOf(levels), -14999);
}

// ---------------------------------------------------------------------------
// Golden transcripts: the frames of every section in order, with its waits,
// its progress values and its heading, for amplifiers 1 and 2. Setting
// TESSAVOX_UPDATE_GOLDEN writes the files anew from the program's run.

struct GoldenPart {
    const char* marker;  // the transcript line that starts the part
    const char* file;
};
const GoldenPart kGoldenParts[] = {
    {nullptr, "00-start.txt"},
    {"== ADC noise floor", "01-adc-noise.txt"},
    {"== Amplifier1 noise floor", "02-amplifier1-noise.txt"},
    {"== Amplifier2 noise floor", "03-amplifier2-noise.txt"},
    {"== Harmonic distortion measurement", "04-harmonics-amp1.txt"},
    {"== Harmonic distortion measurement - Amplifier 2", "04-harmonics-amp2.txt"},
    {"== Intermodulation distortion", "05-intermodulation-amp1.txt"},
    {"== Intermodulation distortion - Amplifier 2", "05-intermodulation-amp2.txt"},
    {"== Attenuator test", "06-attenuator-amp1.txt"},
    {"== Attenuator test - Amplifier 2", "06-attenuator-amp2.txt"},
    {"== Amplifier gains", "07-gains-amp1.txt"},
    {"== Amplifier gains - Amplifier 2", "07-gains-amp2.txt"},
    {"== Frequency test", "08-frequency-amp1.txt"},
    {"== Frequency test - Amplifier 2", "08-frequency-amp2.txt"},
    {"== end", "09-end.txt"},
};

std::map<std::string, std::string> SplitTranscript(const std::vector<std::string>& lines) {
    std::map<std::string, std::string> parts;
    std::string current = kGoldenParts[0].file;
    for (const std::string& line : lines) {
        for (const GoldenPart& part : kGoldenParts)
            if (part.marker && line == part.marker) current = part.file;
        parts[current] += line + "\n";
    }
    return parts;
}

TEST_F(FunctionalTestFixture, GoldenTranscriptOfEverySectionForBothAmplifiers) {
    RunFunctionalTest();
    const std::map<std::string, std::string> parts = SplitTranscript(transcript.Lines());
    for (const GoldenPart& part : kGoldenParts) {
        SCOPED_TRACE(part.file);
        const auto found = parts.find(part.file);
        ASSERT_NE(found, parts.end());
        ExpectGolden("measurement", std::string("functional-test/") + part.file, found->second);
    }
    EXPECT_EQ(parts.size(), std::size(kGoldenParts));
    // The waits of a run on both amplifiers.
    EXPECT_EQ(tclock.TotalWaitMs(), 24300u);
}

// ---------------------------------------------------------------------------
// The healthy board.

// The CSV row's measured values (fields 5 to 16) as numbers.
std::vector<double> CsvValues(const std::vector<std::string>& fields) {
    std::vector<double> out;
    for (size_t i = 4; i < fields.size(); ++i) {
        std::string f = fields[i];
        if (!f.empty() && f.front() == '"') f = f.substr(1, f.size() - 2);
        for (char& c : f)
            if (c == ',') c = '.';
        out.push_back(std::stod(f));
    }
    return out;
}

TEST_F(FunctionalTestFixture, HealthyBoardPassesEverySectionOnBothAmplifiers) {
    RunFunctionalTest();
    const std::vector<std::string> verdicts = VerdictLines();
    ASSERT_EQ(verdicts.size(), 13u);
    for (const std::string& v : verdicts) EXPECT_EQ(v.substr(0, 4), "Pass") << v;
    EXPECT_EQ(test.Report().Verdicts(), std::vector<bool>(13, true));
    EXPECT_TRUE(core.Amp2Present);
    EXPECT_EQ(view.label, "VantexB system");
    EXPECT_EQ(ui.Entries().size(), 0u);

    // Memo: the header, then heading, verdict and separator per section; the
    // closing lines come after the log block was written.
    ASSERT_GE(view.memo.size(), 10u);
    EXPECT_EQ(view.memo[0], "Functional Test  @ 02.01.2026 10:20:30");
    EXPECT_EQ(view.memo[1], "User = Tester");
    EXPECT_EQ(view.memo[7], ft::kSeparator);
    EXPECT_EQ(view.memo[8], "ADC noise floor");
    EXPECT_EQ(view.memo[view.memo.size() - 2], "Functional test complete!");
    EXPECT_EQ(view.memo.back(), "");
    EXPECT_EQ(std::count(view.memo.begin(), view.memo.end(), std::string(ft::kSeparator)), 14);

    // The log block: its own heading with the time at the end (the waits
    // moved the clock on), then the memo as it stood.
    const std::string log = ReadFileBytes(dir.File("USBTessavoxTest.Log"));
    std::string block = "Functional Test  @ 02.01.2026 10:20:54\r\n";
    for (size_t i = 0; i + 2 < view.memo.size(); ++i) block += view.memo[i] + "\r\n";
    ASSERT_GE(log.size(), block.size());
    EXPECT_EQ(log.substr(log.size() - block.size()), block);

    // CSV: the header of a new file, then one row of 16 fields.
    const std::string csv = ReadFileBytes(dir.File("USBTessavoxTest.csv"));
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
              "\"Date\",\"Time\",\"Name\",\"ID\",\"AdcNoise\",\"AmpNoise\",\"Amp2Noise\","
              "\"2nd Harm\",\"3rd Harm\",\"IMD 2F1-F2\",\"Atten Slope\",\"Atten Correl\","
              "\"HiGain\",\"LoGain\",\"LowCutHz\",\"HighCutHz\"");
    const std::vector<std::string> fields = CsvFields(LastLine(dir.File("USBTessavoxTest.csv")));
    ASSERT_EQ(fields.size(), 16u);
    EXPECT_EQ(fields[0], "02.01.2026");
    EXPECT_EQ(fields[1], "10:20:30");
    EXPECT_EQ(fields[2], "\"Tester\"");
    EXPECT_EQ(fields[3], "\"IDA60504030201\"");

    // The window is back as it was; the board is in low-power mode.
    EXPECT_TRUE(view.buttonsEnabled);
    EXPECT_FALSE(view.cancelShown);
    EXPECT_FALSE(view.busy);
    EXPECT_FALSE(core.MeasurementRunning);
    EXPECT_EQ(Frames().back(), (Bytes{0x16}));
    EXPECT_EQ(view.progress.back(), 100);
}

// ---------------------------------------------------------------------------
// One setting of the board pushes one quantity out of its limit: exactly that
// section fails, on amplifier 1 only. The settings are relative to the
// healthy board's, so they hold whatever its calibration; the scenario file
// of the same name sets the same key for a run by hand.

struct FailingBoard {
    const char* name;      // also probesim/scenarios/<name>.conf
    const char* key;
    double factor, offset; // new value = default x factor + offset
    size_t verdict;        // index of the failing verdict line
    // Checks the row's values (fields 5..16 as numbers).
    std::function<void(const std::vector<double>&)> check;
    Settings also = {};  // further settings that hold whatever the calibration
};

void PrintTo(const FailingBoard& b, std::ostream* os) { *os << b.name; }

class FailingBoardTest : public FunctionalTestFixture,
                         public ::testing::WithParamInterface<FailingBoard> {};

TEST_P(FailingBoardTest, ExactlyItsSectionFails) {
    const FailingBoard& b = GetParam();
    const double healthy = std::stod(sim.Get(b.key));
    Set(b.key, std::to_string(healthy * b.factor + b.offset));
    Apply(b.also);
    RunFunctionalTest();
    std::vector<bool> expected(13, true);
    expected[b.verdict] = false;
    EXPECT_EQ(test.Report().Verdicts(), expected);
    const std::vector<double> values =
        CsvValues(CsvFields(LastLine(dir.File("USBTessavoxTest.csv"))));
    ASSERT_EQ(values.size(), 12u);
    b.check(values);
    EXPECT_EQ(ui.Entries().size(), 0u);

    // The scenario file sets this key and loads.
    const std::string file =
        std::string(TESSAVOX_SOURCE_DIR) + "/probesim/scenarios/" + b.name + ".conf";
    ASSERT_TRUE(FileExists(file)) << file;
    EXPECT_NE(ReadFileBytes(file).find(std::string("\n") + b.key + " = "), std::string::npos);
    sim.Reset();
    EXPECT_NO_THROW(sim.LoadConfig(file));
    EXPECT_NE(std::stod(sim.Get(b.key)), healthy);
}

// Row values: 0 ADC noise, 1 and 2 amplifier noise, 3 and 4 harmonics, 5 IMD,
// 6 slope, 7 correlation, 8 HiGain, 9 LoGain, 10 Low, 11 High.
INSTANTIATE_TEST_SUITE_P(
    Sections, FailingBoardTest,
    ::testing::Values(
        FailingBoard{"adc-noise", "analog.adc_noise_lsb", 20, 0, 0,
                     [](const auto& v) { EXPECT_GE(v[0], -90.0); }},
        FailingBoard{"amplifier-noise", "analog.amp1.band_noise_lsb", 6, 0, 1,
                     [](const auto& v) {
                         EXPECT_GE(v[1], -72.0);
                         EXPECT_LT(v[2], -72.0);
                     }},
        FailingBoard{"harmonic", "analog.amp1.hd2_db", 1, 40, 3,
                     [](const auto& v) { EXPECT_GE(v[3], -80.0); }},
        FailingBoard{"intermodulation", "analog.amp1.hd3_db", 1, 35, 5,
                     [](const auto& v) { EXPECT_GE(v[5], -88.0); }},
        FailingBoard{"attenuator-slope", "analog.att1.step_db", 1, 0.0075, 7,
                     [](const auto& v) {
                         EXPECT_GE(std::abs(v[6] - 1.0025), 0.0045);
                         EXPECT_GT(v[7], 0.998);
                     }},
        FailingBoard{"attenuator-linearity", "analog.att1.bad_bit_db", 1, 4, 7,
                     [](const auto& v) {
                         EXPECT_LT(std::abs(v[6] - 1.0025), 0.0045);
                         EXPECT_LE(v[7], 0.998);
                     },
                     {{"analog.att1.bad_bit", "2"}}},
        FailingBoard{"high-gain", "analog.amp1.gain_hi_db", 1, -1.5, 9,
                     [](const auto& v) {
                         EXPECT_GE(std::abs(v[8]), 0.5);
                         EXPECT_LT(std::abs(v[9] - 0.3), 0.5);
                     }},
        FailingBoard{"low-gain", "analog.amp1.gain_lo_db", 1, -1.5, 9,
                     [](const auto& v) {
                         EXPECT_LT(std::abs(v[8]), 0.5);
                         EXPECT_GE(std::abs(v[9] - 0.3), 0.5);
                     }},
        FailingBoard{"low-corner", "analog.amp1.hp_hz", 1.12, 0, 11,
                     [](const auto& v) {
                         EXPECT_GE(std::abs(v[10] - 430), 15.0);
                         EXPECT_LT(std::abs(v[11] - 6700), 400.0);
                     }},
        FailingBoard{"high-corner", "analog.amp1.lp_hz", 0.89, 0, 11,
                     [](const auto& v) {
                         EXPECT_LT(std::abs(v[10] - 430), 15.0);
                         EXPECT_GE(std::abs(v[11] - 6700), 400.0);
                     }}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& c : n)
            if (c == '-') c = '_';
        return n;
    });

// Without amplifier 2 only amplifier 1 is tested; the row is still complete.
TEST_F(FunctionalTestFixture, Amplifier2AbsentTestsAmplifier1Only) {
    sim.LoadConfig(std::string(TESSAVOX_SOURCE_DIR) + "/probesim/scenarios/amplifier2-absent.conf");
    ASSERT_EQ(sim.Get("amp2.fitted"), "0");
    RunFunctionalTest();
    EXPECT_EQ(test.Report().Verdicts(), std::vector<bool>(8, true));
    EXPECT_FALSE(core.Amp2Present);
    EXPECT_EQ(view.label, "VantexA system");
    EXPECT_NE(std::find(view.memo.begin(), view.memo.end(), "Amplifier 2 absent."), view.memo.end());
    for (const std::string& line : view.memo)
        EXPECT_EQ(line.find(ft::kAmplifier2Suffix), std::string::npos) << line;
    EXPECT_EQ(CsvFields(LastLine(dir.File("USBTessavoxTest.csv"))).size(), 16u);
    std::vector<std::string> headings;
    for (const std::string& line : view.memo)
        if (IsSectionHeading(line)) headings.push_back(line);
    EXPECT_EQ(headings.size(), 8u);
}

// ---------------------------------------------------------------------------
// The device fails.

// A failure that passes: the section where it happened is "Fail" with a line
// saying why, whatever its data; the sections after it run and pass. One
// error box for the section.
TEST_F(FunctionalTestFixture, SectionWithADeviceFailureFailsAndTheTestGoesOn) {
    view.onLine = [&](const std::string& line) {
        if (line == "Intermodulation distortion - Amplifier 2") Set("fault.short_block", "1000");
    };
    RunFunctionalTest();
    std::vector<bool> expected(13, true);
    expected[6] = false;
    EXPECT_EQ(test.Report().Verdicts(), expected);
    const auto fail = std::find_if(view.memo.begin(), view.memo.end(),
                                   [](const std::string& l) { return l.rfind("Fail", 0) == 0; });
    ASSERT_NE(fail, view.memo.end());
    EXPECT_EQ(fail->substr(0, 16), "Fail,  2F1-F2 = ");
    EXPECT_EQ(*(fail + 1), "The device did not answer: Incorrect count returned, 1000/1024");
    EXPECT_EQ(*(fail + 2), ft::kSeparator);
    EXPECT_EQ(ui.Texts(Kind::Error),
              (std::vector<std::string>{"Incorrect count returned, 1000/1024"}));
}

// Unplugged in the middle of the harmonic section: from there on every section
// fails, at most one error box per section, and the window, the log and the
// CSV row all come out complete.
TEST_F(FunctionalTestFixture, UnpluggedInSection4) {
    view.onLine = [&](const std::string& line) {
        if (line == ft::kHarmonicHeading) Set("fault.unplug_after_frames", "20");
    };
    RunFunctionalTest();
    std::vector<bool> expected(13, false);
    expected[0] = expected[1] = expected[2] = true;
    EXPECT_EQ(test.Report().Verdicts(), expected);
    size_t deviceLines = 0;
    for (const std::string& line : view.memo)
        if (line.rfind("The device did not answer: ", 0) == 0) ++deviceLines;
    EXPECT_EQ(deviceLines, 10u);
    // Sections 4 to 8: one box each, the first failure of the section.
    EXPECT_EQ(ui.Count(Kind::Error), 5u);
    EXPECT_EQ(ui.Entries().size(), 5u);

    EXPECT_TRUE(view.buttonsEnabled);
    EXPECT_FALSE(view.cancelShown);
    EXPECT_FALSE(view.busy);
    EXPECT_FALSE(core.MeasurementRunning);
    EXPECT_EQ(CsvFields(LastLine(dir.File("USBTessavoxTest.csv"))).size(), 16u);
    EXPECT_EQ(LastLine(dir.File("USBTessavoxTest.Log")), ft::kSeparator);
    const std::string log = ReadFileBytes(dir.File("USBTessavoxTest.Log"));
    EXPECT_NE(log.find("Frequency test - Amplifier 2\r\nFail,"), std::string::npos);
    // After the run the device shows every failure again.
    Set("fault.unplug_after_frames", "0");
    Set("fault.read_fails", "1");
    ui.Clear();
    core.Device.Go();
    core.Device.Stop();
    EXPECT_EQ(ui.Count(Kind::Error), 2u);
}

// ---------------------------------------------------------------------------
// Cancel and close.

// Cancel clicked during section 5 takes effect at the next boundary: section 5
// ends for both amplifiers, then the log and the row hold sections 1 to 5.
TEST_F(FunctionalTestFixture, CancelDuringSection5) {
    bool clicked = false;
    view.onLine = [&](const std::string& line) {
        if (line == ft::kIntermodulationHeading) clicked = true;
    };
    view.onProcessMessages = [&] {
        if (clicked) core.CancelRequested = true;
    };
    RunFunctionalTest();
    EXPECT_EQ(test.Report().Verdicts(), std::vector<bool>(7, true));
    EXPECT_NE(std::find(view.memo.begin(), view.memo.end(),
                        "Intermodulation distortion - Amplifier 2"),
              view.memo.end());
    EXPECT_EQ(std::find(view.memo.begin(), view.memo.end(), ft::kAttenuatorHeading),
              view.memo.end());
    EXPECT_EQ(view.memo[view.memo.size() - 2], "Functional test complete!");
    const std::vector<std::string> fields = CsvFields(LastLine(dir.File("USBTessavoxTest.csv")));
    EXPECT_EQ(fields.size(), 10u);
    EXPECT_EQ(LastLine(dir.File("USBTessavoxTest.Log")), ft::kSeparator);
    EXPECT_TRUE(view.buttonsEnabled);
    EXPECT_FALSE(view.cancelShown);
    EXPECT_FALSE(view.busy);
    // The way out leaves the board in low-power mode.
    EXPECT_EQ(transcript.Lines().back(), "SetLowPowerMode");
    EXPECT_EQ(*(transcript.Lines().end() - 2), "== end");
}

// A close request while the test runs is refused and taken as Cancel; it stays
// requested for the window to carry out.
TEST_F(FunctionalTestFixture, CloseWhileRunningIsRefusedAndCancels) {
    int processed = 0;
    view.onProcessMessages = [&] {
        if (++processed == 3) {  // the close came during section 1
            EXPECT_FALSE(core.MayClose());
        }
    };
    RunFunctionalTest();
    EXPECT_EQ(test.Report().Verdicts(), std::vector<bool>(1, true));
    EXPECT_EQ(CsvFields(LastLine(dir.File("USBTessavoxTest.csv"))).size(), 5u);
    EXPECT_TRUE(core.CloseRequested);
    EXPECT_TRUE(core.MayClose());
}

// ---------------------------------------------------------------------------
// The probe check and the ways out.

struct ProbeCase {
    const char* name;
    Settings settings;
    bool runs;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class ProbeCheckTest : public FunctionalTestFixture,
                       public ::testing::WithParamInterface<ProbeCase> {};

// A probe chip that answers with a ROM id stops the test before anything is
// set up; "NoChip", "CRCerr" and an all-zero id let it run (cancelled here at
// the first section).
TEST_P(ProbeCheckTest, OnlyAReadableProbeChipStopsTheTest) {
    Apply(GetParam().settings);
    view.onProcessMessages = [&] { core.CancelRequested = true; };
    const std::string logBefore = ReadFileBytes(dir.File("USBTessavoxTest.Log"));
    const std::string csvBefore = ReadFileBytes(dir.File("USBTessavoxTest.csv"));
    RunFunctionalTest();
    if (GetParam().runs) {
        EXPECT_EQ(ui.Entries().size(), 0u);
        EXPECT_EQ(view.memo.size(), 10u);  // header, then the two closing lines
        EXPECT_EQ(CsvFields(LastLine(dir.File("USBTessavoxTest.csv"))).size(), 4u);
        return;
    }
    EXPECT_EQ(ui.Texts(Kind::Message),
              (std::vector<std::string>{
                  "The OAE probe is plugged in, please remove before performing the functional "
                  "test."}));
    EXPECT_EQ(transcript.Lines(), (std::vector<std::string>{"GetProbeID"}));
    EXPECT_EQ(view.calls,
              (std::vector<std::string>{"ClearMemo", "SetStatusText", "ProcessMessages"}));
    EXPECT_EQ(view.statusText, "");
    EXPECT_TRUE(view.memo.empty());
    EXPECT_EQ(ReadFileBytes(dir.File("USBTessavoxTest.Log")), logBefore);
    EXPECT_EQ(ReadFileBytes(dir.File("USBTessavoxTest.csv")), csvBefore);
    EXPECT_FALSE(core.MeasurementRunning);
}

INSTANTIATE_TEST_SUITE_P(
    Probe, ProbeCheckTest,
    ::testing::Values(ProbeCase{"NoProbe", {}, true},
                      ProbeCase{"ProbeWithChip", {{"probe.plugged", "1"}}, false},
                      ProbeCase{"ProbeChipCrcError",
                                {{"probe.plugged", "1"}, {"probe.chip", "crcerr"}}, true},
                      ProbeCase{"ProbeChipAllZero",
                                {{"probe.plugged", "1"}, {"probe.rom_id", "000000000000"}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A run file that cannot be written ends the test with its error, and the
// window and the board are restored all the same.
TEST_F(FunctionalTestFixture, RunFileErrorStillRestoresTheWindowAndPowersDown) {
    std::filesystem::remove(dir.File("USBTessavoxTest.Log"));
    std::filesystem::create_directory(dir.File("USBTessavoxTest.Log"));
    const std::string csvBefore = ReadFileBytes(dir.File("USBTessavoxTest.csv"));
    view.onProcessMessages = [&] { core.CancelRequested = true; };
    EXPECT_THROW(RunFunctionalTest(), EInOutError);
    EXPECT_EQ(view.calls.back(), "HideCancelButton");
    EXPECT_TRUE(view.buttonsEnabled);
    EXPECT_FALSE(view.cancelShown);
    EXPECT_FALSE(view.busy);
    EXPECT_FALSE(core.MeasurementRunning);
    EXPECT_EQ(Frames().back(), (Bytes{0x16}));
    EXPECT_EQ(ReadFileBytes(dir.File("USBTessavoxTest.csv")), csvBefore);
    // The closing lines are not added: the test did not complete.
    EXPECT_NE(view.memo.back(), "");
}

}  // namespace
