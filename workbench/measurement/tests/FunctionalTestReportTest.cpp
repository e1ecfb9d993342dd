// The functional test's verdicts and report, fed with known values: limits
// exactly on the edge, and the memo, log and CSV bytes under pinned regional
// settings with a decimal comma.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "WorkbenchTestSupport.h"
#include "workbench/measurement/FunctionalTestReport.h"

namespace {

// ---------------------------------------------------------------------------
// Verdicts on and next to their limits (levels in hundredths of a dB).

TEST(FunctionalTestVerdicts, LimitsAreStrictInWholeHundredths) {
    // Each limit fails exactly on its value and passes one hundredth below it: -9000 fails and
    // -9001 passes, so the comparison is strict.
    EXPECT_FALSE(ft::AdcNoisePasses(-9000));
    EXPECT_TRUE(ft::AdcNoisePasses(-9001));
    EXPECT_FALSE(ft::AmpNoisePasses(-7200));
    EXPECT_TRUE(ft::AmpNoisePasses(-7201));
    EXPECT_FALSE(ft::HarmonicPasses(-8000));
    EXPECT_TRUE(ft::HarmonicPasses(-8001));
    EXPECT_FALSE(ft::IntermodulationPasses(-8800));
    EXPECT_TRUE(ft::IntermodulationPasses(-8801));
}

TEST(FunctionalTestVerdicts, Amplifier2PresentFromMinus88) {
    // Presence holds at -88.00 dB and above, while -88.01 already reads as absent.
    EXPECT_TRUE(ft::Amp2Present(-8800));
    EXPECT_FALSE(ft::Amp2Present(-8810));
    EXPECT_FALSE(ft::Amp2Present(-8801));
    // -70 dB: present and a failed noise floor; -80 dB: present and passed.
    EXPECT_TRUE(ft::Amp2Present(-7000));
    // Presence and the noise verdict are separate: -70 dB counts as present but fails the noise
    // floor.
    EXPECT_FALSE(ft::AmpNoisePasses(-7000));
    EXPECT_TRUE(ft::Amp2Present(-8000));
    EXPECT_TRUE(ft::AmpNoisePasses(-8000));
}

TEST(FunctionalTestVerdicts, AttenuatorSlopeAndCorrelation) {
    const struct {
        double slope, correlation;
        bool pass;
    } cases[] = {
        {1.0065, 0.999, true},  {1.0075, 0.999, false}, {1.0025, 0.9975, false},
        {1.0025, 0.998, false}, {0.9985, 0.9981, true}, {0.9975, 1.0, false},
        // On a bound: 1.0025 + 0.0045 in binary fractions lands just inside.
        {1.007, 0.999, false},  {0.998, 0.999, false},
    };
    // Streaming both inputs names the failing row in the test output.
    for (const auto& c : cases)
        EXPECT_EQ(ft::AttenuatorPasses(c.slope, c.correlation), c.pass)
            << c.slope << " " << c.correlation;
}

TEST(FunctionalTestVerdicts, GainsAroundZeroAndPoint3) {
    const struct {
        int32_t hi, lo;  // hundredths of a dB
        bool pass;
    } cases[] = {
        {0, 30, true},  {49, 79, true},  {-49, -19, true}, {50, 30, false},
        {-50, 30, false}, {0, 80, false}, {0, -20, false},
    };
    // Every passing row keeps lo exactly 30 above hi. Hi fails at ±50 but passes at ±49, and lo
    // fails at 80 and at -20 with hi at 0.
    for (const auto& c : cases) EXPECT_EQ(ft::GainsPass(c.hi, c.lo), c.pass) << c.hi << " " << c.lo;
}

TEST(FunctionalTestVerdicts, CornersAround430And6700) {
    const struct {
        int32_t low, high;
        bool pass;
    } cases[] = {
        {416, 6301, true},  {444, 7099, true},  {415, 6301, false}, {445, 6700, false},
        {416, 6300, false}, {416, 7100, false}, {0, 12500, false},  // a flat response
    };
    // The low corner passes from 416 to 444 and fails at 415 and 445, a window of 430 ± 14. The
    // high corner passes from 6301 to 7099 and fails at 6300 and 7100, a window of 6700 ± 399.
    for (const auto& c : cases)
        EXPECT_EQ(ft::CornersPass(c.low, c.high), c.pass) << c.low << " " << c.high;
}

TEST(FunctionalTestVerdicts, CsvFieldsQuotedOnlyWhenTheyMustBe) {
    // A field is quoted when it holds a comma or a quote, or when the second argument forces it.
    // Inner quotes are doubled, and a forced empty field becomes two quote marks.
    EXPECT_EQ(ft::CsvField("430"), "430");
    EXPECT_EQ(ft::CsvField("-88,1"), "\"-88,1\"");
    EXPECT_EQ(ft::CsvField("Tester", true), "\"Tester\"");
    EXPECT_EQ(ft::CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(ft::CsvField("", true), "\"\"");
}

// ---------------------------------------------------------------------------
// The report's bytes.

const char* const kBoard =
    "00 00 00 00 40 ED E5 40"                          // 0  ManufactureDate 2022-12-11
    "03 00"                                            // 8  DpOptions: DP, V6
    "01 00"                                            // 10 TeOptions: TE
    "05 41 31 32 33 34 00 00 00 00 00 00 00 00 00 00"  // 12 AmpSerialNum "A1234"
    "05 50 43 42 2D 37 00 00 00 00 00 00 00 00 00 00"  // 28 PcbSerialNum "PCB-7"
    "02 4A 4B 00"                                      // 44 AssemblersInitials "JK"
    "03 41 42 43"                                      // 48 TestersInitials "ABC"
    "07 00"                                            // 52 PcbIssueNum 7
    "00 00"                                            // 54 reserved
    "E8 03 00 00"                                      // 56 TEUsageCount 1000
    "FF FF FF FF"                                      // 60 DPUsageCount -1
    "33 00"                                            // 64 OSVersion 51
    "01 00"                                            // 66 OSType: NT
    "0C 45 45 30 31 32 33 34 35 36 37 38 39"           // 68 EepromId "EE0123456789"
    "03 5A 51 39 00 00 00 00 00 00 00 00 00 00 00 00"; // 81 ZQ9SerNo "ZQ9"

// This start time appears as 02.01.2026 10:20:30 in the memo heading and in the CSV row.
const TDateTime kStart = EncodeDateTime(2026, 1, 2, 10, 20, 30, 0);

// Each test gets a fresh temporary directory, fresh regional settings and an empty memo.
class ReportBytesTest : public ::testing::Test {
protected:
    TempDir dir;
    RegionalSettings regional = TestRegional();  // dd.mm.yyyy, hh:nn:ss, decimal comma
    std::vector<std::string> memo;
    // Declared last, so that regional and memo, which the report and its callback use, are
    // constructed before it. The callback stores each line in the order it is emitted.
    TFunctionalTestReport report{regional, [this](const std::string& l) { memo.push_back(l); }};
};

// Values that round half away from zero, a negative value that rounds to
// zero, a name with a comma and a quote, a section during which the device
// failed, amplifier 2 present.
TEST_F(ReportBytesTest, MemoLogAndCsvUnderADecimalComma) {
    PcbIdRecord board;
    board.LoadFromImage(ChipImageFromHex(kBoard));
    // The quote and the comma force quoting in the CSV, where the name appears as "O""Neil, J".
    const std::string name = "O\"Neil, J";
    report.Header(kStart, name, "A60504030201", board);
    report.StartCsvRow(kStart, name, "A60504030201");
    report.Heading(ft::kAdcNoiseHeading);
    // -105.35 dB rounds away from zero to -105,4.
    report.AdcNoise(-10535, std::nullopt);
    report.Heading(ft::kAmp1NoiseHeading);
    // -80.05 dB rounds to -80,1.
    report.Amp1Noise(-8005, std::nullopt);
    report.Heading(ft::kAmp2NoiseHeading);
    // -88.00 dB is exactly the presence bound, so the memo adds "Amplifier 2 present.".
    report.Amp2Noise(-8800, std::nullopt);
    for (int amp : {1, 2}) {
        // Only amplifier 1's values go into the CSV row, while both amplifiers appear in the memo.
        const bool csv = amp == 1;
        report.Heading(ft::kHarmonicHeading, amp);
        // -0.04 dB rounds to zero and is shown as 0,0 with no minus sign.
        report.Harmonics(-8650, -4, std::nullopt, csv);
        report.Heading(ft::kIntermodulationHeading, amp);
        // For amplifier 2, the device error makes a passing level a Fail and adds a line that
        // quotes the message.
        report.Intermodulation(-9745, amp == 2 ? std::optional<std::string>("No ACK byte returned. (Go)")
                                               : std::nullopt,
                               csv);
        report.Heading(ft::kAttenuatorHeading, amp);
        // At three decimals, 1.0024999 shows as 1,002 and 0.99951 as 1,000.
        report.Attenuator(1.0024999, 0.99951, std::nullopt, csv);
        report.Heading(ft::kGainsHeading, amp);
        // HiGain 0.02 and LoGain -0.25 fail the gain rule for both amplifiers.
        report.Gains(2, -25, std::nullopt, csv);
        report.Heading(ft::kFrequencyHeading, amp);
        report.Corners(430, 6695, std::nullopt, csv);
    }
    const std::string logFile = dir.File("test.log");
    const std::string csvFile = dir.File("test.csv");
    // The log heading uses this later time, then repeats every memo line, including the memo's own
    // heading. Each line ends in CRLF.
    report.AppendToLog(logFile, EncodeDateTime(2026, 1, 2, 10, 20, 54, 0));
    report.AppendCsvRow(csvFile);

    const std::vector<std::string> expectedMemo = {
        "Functional Test  @ 02.01.2026 10:20:30",
        "User = O\"Neil, J",
        "",
        "ROM ID = A60504030201,   EEPROM ID = EE0123456789   ManufactureDate = 11.12.2022",
        "TE = Enabled,   DP = Enabled,   V6=yes,   AmpSerialNum = A1234,   PcbSerialNum = PCB-7",
        "AssemblersInitials = JK,   TestersInitials = ABC,   PcbIssueNum = 7,   ZQ9/Ser. no. = ZQ9",
        "TEUsageCount = 1000,    DPUsageCount = -1,   OSType = WinNT,   OSVersion = 5,1",
        "---------------------------",
        "ADC noise floor",
        "Pass,  peak level = -105,4dB",
        "---------------------------",
        "Amplifier1 noise floor",
        "Pass,  peak level = -80,1dB",
        "---------------------------",
        "Amplifier2 noise floor",
        "Pass,  peak level = -88,0dB",
        "Amplifier 2 present.",
        "---------------------------",
        "Harmonic distortion measurement",
        "Pass,  2nd Harmonic = -86,5dB,  3rd Harmonic = 0,0dB",
        "---------------------------",
        "Intermodulation distortion",
        "Pass,  2F1-F2 = -97,5dB",
        "---------------------------",
        "Attenuator test",
        "Pass,  Slope = 1,002,  Correlation = 1,000",
        "---------------------------",
        "Amplifier gains",
        "Fail,  HiGain = 0,02dB,  LoGain = -0,25dB",
        "---------------------------",
        "Frequency test",
        "Pass,  3dB pts. Low = 430Hz,  High = 6695Hz",
        "---------------------------",
        "Harmonic distortion measurement - Amplifier 2",
        "Pass,  2nd Harmonic = -86,5dB,  3rd Harmonic = 0,0dB",
        "---------------------------",
        "Intermodulation distortion - Amplifier 2",
        "Fail,  2F1-F2 = -97,5dB",
        "The device did not answer: No ACK byte returned. (Go)",
        "---------------------------",
        "Attenuator test - Amplifier 2",
        "Pass,  Slope = 1,002,  Correlation = 1,000",
        "---------------------------",
        "Amplifier gains - Amplifier 2",
        "Fail,  HiGain = 0,02dB,  LoGain = -0,25dB",
        "---------------------------",
        "Frequency test - Amplifier 2",
        "Pass,  3dB pts. Low = 430Hz,  High = 6695Hz",
        "---------------------------",
    };
    EXPECT_EQ(memo, expectedMemo);
    // Lines() must hold exactly what the callback received.
    EXPECT_EQ(report.Lines(), expectedMemo);

    std::string expectedLog = "Functional Test  @ 02.01.2026 10:20:54\r\n";
    for (const std::string& line : expectedMemo) expectedLog += line + "\r\n";
    EXPECT_EQ(ReadFileBytes(logFile), expectedLog);

    // The row holds the date and time, the quoted name, the ROM id quoted with an ID prefix, the
    // decimal-comma values quoted and the integer corners unquoted, then CRLF.
    EXPECT_EQ(ReadFileBytes(csvFile),
              "02.01.2026,10:20:30,\"O\"\"Neil, J\",\"IDA60504030201\",\"-105,4\",\"-80,1\","
              "\"-88,0\",\"-86,5\",\"0,0\",\"-97,5\",\"1,002\",\"1,000\",\"0,02\",\"-0,25\",430,"
              "6695\r\n");
    // The 13 verdicts are three noise floors, then five per amplifier. The false entries are
    // amplifier 1's gains, amplifier 2's intermodulation and amplifier 2's gains.
    EXPECT_EQ(report.Verdicts(),
              (std::vector<bool>{true, true, true, true, true, true, false, true, true, false,
                                 true, false, true}));
}

// A point as the decimal separator: no value needs quotes.
TEST_F(ReportBytesTest, CsvRowUnderADecimalPoint) {
    regional.decimalSeparator = '.';
    // This report is built after the separator change. It has no memo callback and gets no
    // headings, so its row holds only the values passed in.
    TFunctionalTestReport pointReport(regional);
    pointReport.StartCsvRow(kStart, "Tester", "NoChip");
    pointReport.AdcNoise(-10535, std::nullopt);
    pointReport.Attenuator(1.0024999, 0.99951, std::nullopt, true);
    // CsvRow carries no line ending, which AppendCsvRow adds in the file.
    EXPECT_EQ(pointReport.CsvRow(),
              "02.01.2026,10:20:30,\"Tester\",\"IDNoChip\",-105.4,1.002,1.000");
}

// A blank chip reads as zeros: day 0, empty texts, zero counts. A date that is
// no date shows a placeholder instead of ending the test.
TEST_F(ReportBytesTest, HeaderOfABlankAndOfADamagedChip) {
    PcbIdRecord blank;
    // An empty hex string gives an all-zero image.
    blank.LoadFromImage(ChipImageFromHex(""));
    ASSERT_TRUE(blank.Blank());
    report.Header(kStart, "", "NoChip", blank);
    const std::vector<std::string> expected = {
        "Functional Test  @ 02.01.2026 10:20:30",
        "User = ",
        "",
        "ROM ID = NoChip,   EEPROM ID =    ManufactureDate = 30.12.1899",
        "TE = Disabled,   DP = Disabled,   V6=no,   AmpSerialNum = ,   PcbSerialNum = ",
        "AssemblersInitials = ,   TestersInitials = ,   PcbIssueNum = 0,   ZQ9/Ser. no. = ",
        "TEUsageCount = 0,    DPUsageCount = 0,   OSType = Win9x,   OSVersion = 0,0",
        "---------------------------",
    };
    EXPECT_EQ(memo, expected);

    std::string zeros;
    // The 89 zero bytes after each 8-byte date fill the rest of the image.
    for (int i = 8; i < 97; ++i) zeros += "00";
    for (const char* date : {"00 00 00 00 00 00 F8 7F",     // NaN
                             "00 00 00 00 00 00 F0 7F",     // infinity
                             "00 00 00 00 80 84 2E C1",     // -1e6: before the year 1
                             "00 00 00 00 60 E3 46 41"}) {  // 3e6: after the year 9999
        SCOPED_TRACE(date);
        PcbIdRecord damaged;
        damaged.LoadFromImage(ChipImageFromHex(date + zeros));
        memo.clear();
        report.Header(kStart, "", "A60504030201", damaged);
        ASSERT_GE(memo.size(), 4u);
        // The fourth memo line carries the manufacture date.
        EXPECT_EQ(memo[3], "ROM ID = A60504030201,   EEPROM ID =    ManufactureDate = (not a valid date)");
    }
}

}  // namespace
