// Start-up and shut-down of the main window's core against the simulated
// probe interface, loaded through the real driver binding.
#include <gtest/gtest.h>

#include "WorkbenchTestSupport.h"
#include "common/IniFile.h"
#include "devicelink/D2XXUnit.h"
#include "workbench/RunFiles.h"

namespace {

using Kind = RecordingUi::Kind;

// The prompt of the login input box, which is the last interaction of every start-up that gets
// that far.
const char* const kLoginLine = "Please enter your name or initials";

// Drives TWorkbenchCore directly through a recording view, without the Qt main window.
// SimulatedStartTest::SetUp has already queued the login answer "Tester".
class CoreStartTest : public SimulatedStartTest {
protected:
    // The arguments become the command-line arguments in the ProgramInfo that FormCreate reads.
    void Start(std::vector<std::string> arguments = {}) {
        core.FormCreate(view, Info(std::move(arguments)));
    }
    // Both read files that the core writes into the temporary folder, which Info gives it as the
    // app folder.
    std::string Log() const { return ReadFileBytes(dir.File("USBTessavoxTest.Log")); }
    std::string Ini() const { return ReadFileBytes(dir.File("USBTessavoxTest.ini")); }

    TWorkbenchCore core{ui, clock, regional};
    RecordingView view;
};

struct SignOnCase {
    const char* name;
    Settings settings;
    std::string status;
    bool present;
    std::vector<std::string> boxes;  // message boxes, in order
};

// gtest uses this to print a parameter, so a failing case shows its name instead of raw bytes.
void PrintTo(const SignOnCase& c, std::ostream* os) { *os << c.name; }

class SignOnTest : public CoreStartTest, public ::testing::WithParamInterface<SignOnCase> {};

// Settings reach the simulator before Start, because the device is probed during FormCreate.
TEST_P(SignOnTest, StatusButtonsAndWarnings) {
    const SignOnCase& c = GetParam();
    Apply(c.settings);
    Start();

    EXPECT_EQ(core.DevicePresent, c.present);
    EXPECT_EQ(view.statusText, c.status);
    EXPECT_EQ(view.buttonsEnabled, c.present);
    EXPECT_EQ(ui.Texts(Kind::Message), c.boxes);
    EXPECT_EQ(ui.Count(Kind::Error), 0u);
    // The warnings come before the login, and start-up runs to its end either way.
    const auto entries = ui.Entries();
    // The login input must be the last entry, so any warning box came before it.
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().kind, Kind::Input);
    EXPECT_EQ(entries.back().caption, "USB Tessavox Test Program Login");
    EXPECT_EQ(entries.back().text, kLoginLine);
    EXPECT_TRUE(core.StartupCompleted());
    EXPECT_EQ(view.caption, "USB Tessavox Test  v1.0.0.1  Issue date = 05.03.2024");
    // The answer queued in SetUp becomes the tester name.
    EXPECT_EQ(core.TesterName, "Tester");
}

const std::string kFirmwareBox =
    "WARNING!. This firmware needs update to v1.004 or later in order to function with an issue 5 "
    "PCB";
const std::string kProductBox =
    "This USB Tessavox has not yet been custom programmed to set the Brevalon product ID etc. It "
    "is ESSENTIAL that this is completed before dispatching to a customer!";

// A normal sign-on and a lower-case one ending in NUL both count as present. Firmware 1.003 and
// product id 0x601 each add one box, with the firmware box first when both apply. An unreadable
// product id is treated like an unprogrammed one. No device, an unknown answer and programming
// mode all leave the device absent, with buttons disabled and no boxes.
INSTANTIATE_TEST_SUITE_P(
    Boards, SignOnTest,
    ::testing::Values(
        SignOnCase{"SignedOn", {}, "Device present! UsbPic  v1.004", true, {}},
        SignOnCase{"LowerCaseSignOn", {{"signon.mode", "lower_nul"}},
                   "Device present! UsbPic  v1.004", true, {}},
        SignOnCase{"OldFirmware", {{"firmware.version", "1.003"}},
                   "Device present! UsbPic  v1.003", true, {kFirmwareBox}},
        SignOnCase{"NotCustomProgrammed", {{"product_id", "0x601"}},
                   "Device present! UsbPic  v1.004", true, {kProductBox}},
        SignOnCase{"BothWarningsInOrder", {{"firmware.version", "1.003"}, {"product_id", "0x601"}},
                   "Device present! UsbPic  v1.003", true, {kFirmwareBox, kProductBox}},
        SignOnCase{"ProductIdUnreadable", {{"fault.eeprom_read", "1"}},
                   "Device present! UsbPic  v1.004", true, {kProductBox}},
        SignOnCase{"NoDevice", {{"device.count", "0"}}, "USB Device not detected!", false, {}},
        SignOnCase{"NoFirmwareAnswer", {{"signon.mode", "other"}},
                   "USB Device present!, UsbPic absent, restart app!", false, {}},
        SignOnCase{"ProgrammingMode", {{"signon.mode", "progpic"}},
                   "Switch is set to programming mode, please disconnect and correct!", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The buttons are disabled during start-up and enabled again before the status text and caption
// are set.
TEST_F(CoreStartTest, StartUpStepsInOrderAndTheFramesTheySend) {
    sim.ClearFrames();
    Start();
    const std::vector<std::string> expected = {"ShowFunctionalTestPage", "DisableButtons",
                                               "HideCancelButton",       "EnableButtons",
                                               "SetStatusText",          "SetCaption"};
    EXPECT_EQ(view.calls, expected);
    // Sign-on, the version read at sign-on and the version fetched again for the status bar.
    EXPECT_EQ(Frames(), (std::vector<Bytes>{{0x00}, {0x19}, {0x19}}));

    sim.ClearFrames();
    core.FormClose();
    EXPECT_EQ(Frames(), (std::vector<Bytes>{{0x16}}));  // low-power mode
    // FormClose releases every handle it opened.
    EXPECT_EQ(sim.OpenHandles(), 0);
    core.FormClose();  // a second close does nothing
    EXPECT_EQ(Frames().size(), 1u);
}

// The acknowledge fault is set only after Start, so start-up succeeds and the failure comes from
// this later call. The message names that call in brackets.
TEST_F(CoreStartTest, DeviceErrorsShowInTheErrorBoxAfterStartUp) {
    // A failing acknowledge after start-up reaches the error box.
    Start();
    Set("fault.ack", "missing");
    core.Device.SetAdcActive(true);
    EXPECT_EQ(ui.Texts(Kind::Error),
              std::vector<std::string>{"No ACK byte returned. (SetAdcActive)"});
}

// An old log is replaced, not appended to. The first line uses the fixture's clock and regional
// date form, and an empty line follows the user line.
TEST_F(CoreStartTest, LogStartsAfreshWithTheRunsFirstLines) {
    WriteFileBytes(dir.File("USBTessavoxTest.Log"), "old run\r\n");
    Start();
    EXPECT_EQ(Log(),
              "USB Tessavox Test Program started @  02.01.2026 10:20:30\r\n"
              "User = Tester\r\n"
              "\r\n");
}

// Start reads HPF=0 and takes the new login name. On close the name is written back, while the
// other sections, keys and the leading comment line are kept.
TEST_F(CoreStartTest, SettingsRoundTrip) {
    WriteFileBytes(dir.File("USBTessavoxTest.ini"),
                   "; bench settings\r\n[Configuration]\r\nUserName=Fred\r\n"
                   "[Debug]\r\nHPF=0\r\n[Other]\r\nKeep=this\r\n");
    ui.Clear();
    ui.QueueInput("Anna M\xFCller");
    Start();
    EXPECT_FALSE(core.UseHPF);
    EXPECT_EQ(core.TesterName, "Anna M\xFCller");
    core.FormClose();

    const IniFile ini(dir.File("USBTessavoxTest.ini"));
    EXPECT_EQ(ini.ReadString("Configuration", "UserName", ""), "Anna M\xFCller");
    EXPECT_EQ(ini.ReadString("Debug", "HPF", ""), "0");
    EXPECT_EQ(ini.ReadString("Other", "Keep", ""), "this");
    EXPECT_NE(Ini().find("; bench settings"), std::string::npos);
}

// A cancelled login keeps the name read from the file. With no [Debug] section HPF stays on, the
// log names the stored user, and closing writes the same name back.
TEST_F(CoreStartTest, LoginCancelledKeepsTheStoredName) {
    WriteFileBytes(dir.File("USBTessavoxTest.ini"), "[Configuration]\r\nUserName=Fred\r\n");
    ui.Clear();
    ui.QueueInputCancel();
    Start();
    EXPECT_EQ(core.TesterName, "Fred");
    EXPECT_TRUE(core.UseHPF);  // no [Debug] section
    EXPECT_NE(Log().find("User = Fred\r\n"), std::string::npos);
    core.FormClose();
    EXPECT_EQ(IniFile(dir.File("USBTessavoxTest.ini")).ReadString("Configuration", "UserName", "?"),
              "Fred");
}

TEST_F(CoreStartTest, CsvHeaderOnlyForANewFile) {
    const std::string header =
        "\"Date\",\"Time\",\"Name\",\"ID\",\"AdcNoise\",\"AmpNoise\",\"Amp2Noise\",\"2nd Harm\","
        "\"3rd Harm\",\"IMD 2F1-F2\",\"Atten Slope\",\"Atten Correl\",\"HiGain\",\"LoGain\","
        "\"LowCutHz\",\"HighCutHz\"\r\n";
    // The header is written only when no results file exists yet.
    Start();
    EXPECT_EQ(ReadFileBytes(dir.File("USBTessavoxTest.csv")), header);

    core.FormClose();

    // A second start keeps the rows and writes no second header.
    const std::string withRow = header + "01.02.2026,10:00:00,Fred,A60504030201,-95,1\r\n";
    WriteFileBytes(dir.File("USBTessavoxTest.csv"), withRow);
    // A new core is needed because the first one is closed, and a new login answer is queued
    // because the first start used up SetUp's.
    TWorkbenchCore second(ui, clock, regional);
    RecordingView view2;
    ui.QueueInput("Tester");
    second.FormCreate(view2, Info());
    ASSERT_TRUE(second.StartupCompleted());
    EXPECT_EQ(ReadFileBytes(dir.File("USBTessavoxTest.csv")), withRow);
    second.FormClose();
}

// The results file is matched without regard to case, so the differently cased file is used and no
// second file appears.
TEST_F(CoreStartTest, AnExistingResultsFileIsFoundWhateverItsCase) {
    WriteFileBytes(dir.File("usbtessavoxtest.CSV"), "rows\r\n");
    Start();
    EXPECT_FALSE(FileExists(dir.File("USBTessavoxTest.csv")));
    EXPECT_EQ(ReadFileBytes(dir.File("usbtessavoxtest.CSV")), "rows\r\n");
}

// With no device, FormClose sends no frame, not even the low-power command, yet it still saves the
// login name.
TEST_F(CoreStartTest, NoDeviceCloseLeavesTheDeviceAloneButStoresTheName) {
    Set("device.count", "0");
    ui.Clear();
    ui.QueueInput("Bob");
    Start();
    EXPECT_FALSE(core.DevicePresent);
    sim.ClearFrames();
    core.FormClose();
    EXPECT_TRUE(Frames().empty());
    EXPECT_EQ(IniFile(dir.File("USBTessavoxTest.ini")).ReadString("Configuration", "UserName", ""),
              "Bob");
}

// With the driver library missing, start-up stops after the first three view steps. The test
// expects one error box, no login, buttons left disabled, no log or results file, and no tables.
// Engineering mode is still set, because it depends only on the arguments and the settings file.
TEST_F(CoreStartTest, LibraryMissingShowsTheErrorAndSkipsTheRest) {
    WriteFileBytes(dir.File("USBTessavoxTest.ini"),
                   "[Configuration]\r\nUserName=Fred\r\nEngineeringCode=Qx7-Lm2P!9vTz4Rw\r\n");
    const std::string iniBefore = Ini();
    LoadMissingLibrary();
    ui.Clear();
    Start({"Qx7-Lm2P!9vTz4Rw"});

    EXPECT_EQ(ui.Texts(Kind::Error), std::vector<std::string>{kNoDriverLibraryMessage});
    EXPECT_EQ(ui.Entries().size(), 1u);  // no login
    EXPECT_EQ(view.calls, (std::vector<std::string>{"ShowFunctionalTestPage", "DisableButtons",
                                                    "HideCancelButton"}));
    EXPECT_FALSE(view.buttonsEnabled);
    EXPECT_TRUE(core.EngineeringMode);  // decided before the device was opened
    EXPECT_FALSE(core.StartupCompleted());
    EXPECT_FALSE(FileExists(dir.File("USBTessavoxTest.Log")));
    EXPECT_FALSE(FileExists(dir.File("USBTessavoxTest.csv")));
    EXPECT_EQ(core.SineTable[128], 0);  // tables not built

    // The name was never read, so closing must not erase the stored one.
    core.FormClose();
    // The settings file stays byte for byte unchanged.
    EXPECT_EQ(Ini(), iniBefore);
}

// The app folder points at a folder that does not exist, so the log cannot be created. The
// exception reaches the installed reporter and shows as one error box starting "reported: ". The
// device steps and the tables were already done, but no login is asked for and no name is loaded.
TEST_F(CoreStartTest, LogThatCannotBeWrittenEndsStartUpThere) {
    core.SetExceptionReporter([this](const std::string& m) { ui.ErrorBox("reported: " + m); });
    ProgramInfo info = Info();
    info.appDir = dir.Path() + "missing-folder/";
    core.FormCreate(view, info);
    ASSERT_EQ(ui.Count(Kind::Error), 1u);
    // rfind at position 0 tests for the prefix only.
    EXPECT_EQ(ui.Texts(Kind::Error)[0].rfind("reported: ", 0), 0u);
    EXPECT_EQ(ui.Count(Kind::Input), 0u);
    EXPECT_EQ(view.statusText, "Device present! UsbPic  v1.004");  // the device steps had run
    // 32766 at index 128 shows the sine table was built; the missing-library test sees 0 there.
    EXPECT_EQ(core.SineTable[128], 32766);
    EXPECT_FALSE(core.TesterNameLoaded());
}

// Engineering mode needs both the stored code and an exactly matching first argument, and a
// one-letter case change fails. Amp1Selected is on in every case.
TEST_F(CoreStartTest, EngineeringModeFromTheFirstArgument) {
    struct Case {
        const char* iniText;
        std::vector<std::string> arguments;
        bool engineering;
    };
    const std::string code = "Qx7-Lm2P!9vTz4Rw";
    const Case cases[] = {
        {"", {code}, false},
        {"[Configuration]\r\nEngineeringCode=Qx7-Lm2P!9vTz4Rw\r\n", {}, false},
        {"[Configuration]\r\nEngineeringCode=Qx7-Lm2P!9vTz4Rw\r\n", {code}, true},
        {"[Configuration]\r\nEngineeringCode=Qx7-Lm2P!9vTz4Rw\r\n", {"Qx7-Lm2P!9vTz4RW"}, false},
    };
    // Each case uses a fresh core with its own login answer and is closed before the next case
    // writes the settings file.
    for (const Case& c : cases) {
        WriteFileBytes(dir.File("USBTessavoxTest.ini"), c.iniText);
        TWorkbenchCore run(ui, clock, regional);
        RecordingView v;
        ui.QueueInput("Tester");
        run.FormCreate(v, Info(c.arguments));
        EXPECT_EQ(run.EngineeringMode, c.engineering) << c.iniText;
        EXPECT_TRUE(run.Amp1Selected);
        run.FormClose();
    }
}

// MayClose refuses while a measurement runs and records the request in CloseRequested. Once the
// measurement ends, the same call allows closing.
TEST_F(CoreStartTest, CloseIsRefusedWhileAMeasurementRuns) {
    Start();
    core.MeasurementRunning = true;
    EXPECT_FALSE(core.MayClose());
    EXPECT_TRUE(core.CloseRequested);
    core.MeasurementRunning = false;
    EXPECT_TRUE(core.MayClose());
}

}  // namespace
