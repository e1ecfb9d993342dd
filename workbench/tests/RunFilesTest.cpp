/*
 * Tests the helpers behind the program's run files: the results header, the firmware version
 * check, the engineering-access rule, reading settings with their defaults, the application
 * folder, and the caption and file date. Most tests push a table of inputs through one helper and
 * compare each result, streaming the input on failure. Tests that touch files work in a TempDir.
 * The folder test sets and clears an environment variable around its checks, so it leaves the
 * environment as it found it.
 */
#include <gtest/gtest.h>

#include "WorkbenchTestSupport.h"
#include "common/Errors.h"
#include "workbench/RunFiles.h"

namespace {

// "Amp2Noise" stands after "AmpNoise", so the 16 names match a row's 16 values.
TEST(RunFiles, CsvHeaderHasTheSixteenQuotedNames) {
    // The header has sixteen quoted, comma-separated names and no line end of its own.
    EXPECT_EQ(CsvHeaderLine(),
              "\"Date\",\"Time\",\"Name\",\"ID\",\"AdcNoise\",\"AmpNoise\",\"Amp2Noise\","
              "\"2nd Harm\",\"3rd Harm\",\"IMD 2F1-F2\",\"Atten Slope\",\"Atten Correl\","
              "\"HiGain\",\"LoGain\",\"LowCutHz\",\"HighCutHz\"");
}

struct VersionCase {
    const char* text;
    bool needsUpdate;
};

TEST(RunFiles, FirmwareBelow1_0035NeedsUpdateReadWithAPointWhateverTheLocale) {
    // The threshold lies between 1.0034 and 1.0035. "1.003" and "1.0034" need an update; "1.0035",
    // "1.004" and "2" do not. Spaces around the number are accepted.
    for (const VersionCase c : {VersionCase{"1.003", true}, VersionCase{"1.004", false},
                                VersionCase{"1.0035", false}, VersionCase{"1.0034", true},
                                VersionCase{" 0.9  ", true}, VersionCase{"2", false}})
        EXPECT_EQ(FirmwareNeedsUpdate(c.text), c.needsUpdate) << c.text;
    // A comma decimal, trailing text, empty text, and nan or inf each throw EConvertError instead
    // of giving a value.
    for (const char* bad : {"", "1,004", "abc", "1.0x4", "nan", "inf"})
        EXPECT_THROW(FirmwareNeedsUpdate(bad), EConvertError) << "'" << bad << "'";
}

struct AccessCase {
    std::vector<std::string> arguments;
    std::string code;
    bool granted;
};

TEST(RunFiles, EngineeringAccessNeedsTheExactCodeAsFirstArgument) {
    const std::string code = "Qx7-Lm2P!9vTz4Rw";
    // Only an exact, case-sensitive match in the first argument grants access, and arguments after
    // it are ignored. An empty stored code grants nothing, even against an empty argument.
    const AccessCase cases[] = {
        {{}, code, false},
        {{code}, code, true},
        {{code, "more"}, code, true},
        {{"other", code}, code, false},
        {{"qx7-Lm2P!9vTz4Rw"}, code, false},  // one letter's case differs
        {{code + " "}, code, false},
        {{""}, "", false},                    // no setting: nothing unlocks the page
        {{code}, "", false},
    };
    for (const AccessCase& c : cases)
        EXPECT_EQ(IsEngineeringAccess(c.arguments, c.code), c.granted)
            << (c.arguments.empty() ? "<none>" : c.arguments[0]) << " / " << c.code;
}

TEST(RunFiles, SettingsReadWithTheirDefaults) {
    struct HpfCase {
        const char* iniText;
        bool useHPF;
    };
    // HPF defaults to on. Section and key names match without regard to case, spaces around = are
    // trimmed and 0x0 reads as zero. A value that reads as no number (off, empty) keeps the
    // default, and 0x10 is nonzero, so it stays on.
    const HpfCase cases[] = {
        {"", true},
        {"[Debug]\r\nHPF=0\r\n", false},
        {"[Debug]\r\nHPF=1\r\n", true},
        {"[debug]\r\nhpf = 0x0\r\n", false},
        {"[Debug]\r\nHPF=0x10\r\n", true},
        {"[Debug]\r\nHPF=off\r\n", true},
        {"[Debug]\r\nHPF=\r\n", true},
    };
    TempDir dir;
    for (const HpfCase& c : cases) {
        WriteFileBytes(dir.File("USBTessavoxTest.ini"), c.iniText);
        EXPECT_EQ(ReadRunSettings(dir.File("USBTessavoxTest.ini")).useHPF, c.useHPF) << c.iniText;
    }
    // The user name loses its quotes and trailing spaces but keeps its non-ASCII byte. A missing
    // file gives an empty engineering code.
    WriteFileBytes(dir.File("USBTessavoxTest.ini"),
                   "[Configuration]\r\nUserName = \"J. M\xE9ller\" \r\nEngineeringCode=abc\r\n");
    EXPECT_EQ(ReadRunSettings(dir.File("USBTessavoxTest.ini")).userName, "J. M\xE9ller");
    EXPECT_EQ(ReadEngineeringCode(dir.File("USBTessavoxTest.ini")), "abc");
    EXPECT_EQ(ReadEngineeringCode(dir.File("missing.ini")), "");
}

// An explicit folder wins, then the environment variable, then the program's folder. Each result
// ends with a slash, and one is added to the variable's value.
TEST(RunFiles, AppFolderFromRequestEnvironmentOrProgram) {
    ::unsetenv(kAppDirVariable);
    EXPECT_EQ(ResolveAppFolder(""), ProgramFolder());
    EXPECT_EQ(ProgramFolder().back(), '/');
    ::setenv(kAppDirVariable, "/tmp/somewhere", 1);
    EXPECT_EQ(ResolveAppFolder(""), "/tmp/somewhere/");
    EXPECT_EQ(ResolveAppFolder("/opt/x/"), "/opt/x/");
    ::unsetenv(kAppDirVariable);
}

TEST(RunFiles, CaptionAndVersion) {
    // The project version has all four parts.
    EXPECT_EQ(ProgramVersionText(), TESSAVOX_PROJECT_VERSION);
    // Two spaces separate the name, the version and the issue date in the caption.
    EXPECT_EQ(CaptionText("1.0.0.1", "05.03.2024"),
              "USB Tessavox Test  v1.0.0.1  Issue date = 05.03.2024");
    TempDir dir;
    WriteFileBytes(dir.File("prog"), "x");
    // The file date is set at noon, and the test regional settings print it as day.month.year with
    // dots.
    SetFileDate(dir.File("prog"), 2024, 3, 5);
    TDateTime date = 0;
    ASSERT_TRUE(FileDate(dir.File("prog"), date));
    EXPECT_EQ(DateToStr(date, TestRegional()), "05.03.2024");
    // A missing file makes FileDate return false rather than throw.
    EXPECT_FALSE(FileDate(dir.File("missing"), date));
}

}  // namespace
