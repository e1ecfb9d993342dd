// Settings, login, the server start of the 9x family, the SQL date texts and
// the start-up and close of the program against a fixture database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "ExporterTestSupport.h"
#include "common/Errors.h"
#include "exporter/Config.h"
#include "exporter/IBApi.h"
#include "exporter/Records.h"
#include "exporter/SysInfo.h"

namespace outwarder::test {
namespace {

namespace fs = std::filesystem;
using Kind = RecordingUi::Kind;

// Each case rewrites the settings and checks the four values ReadConfig returns. Missing keys fall
// back to the program folder plus "Transfer" or "database", "None" and 0. A key that is present
// but empty stays empty. Values are trimmed, the quotes around ExportTo are dropped, and section
// and key names match in any case. ExportTo is cut to 30 characters, so a 40-character word comes
// back as 30. A leading "$" reads the mode as hexadecimal ("$10" is 16), and text that is not a
// number gives 0.
TEST(ConfigTest, KeysWithTheirDefaultsCutAndEmptyValues) {
    ProgramFolder dir;
    const std::string app = dir.App();
    const std::string forty(40, 'E');
    const struct {
        const char* what;
        std::vector<std::string> lines;
        tConfig expected;
    } cases[] = {
        {"no keys", {"[Other]", "x=1"}, {app + "Transfer", app + "database", "None", 0}},
        {"all keys",
         {"[DBserver]", "DatabaseLocalPath = /srv/db ", "[Environment]", "TransferDir=/mnt/out",
          "ExportTo=\"XML\"", "[Debugging]", "HiTrackTimeOfBirthMode=1"},
         {"/mnt/out", "/srv/db", "XML", 1}},
        {"present but empty", {"[Environment]", "TransferDir=", "ExportTo="}, {"", app + "database", "", 0}},
        {"long export word, hexadecimal mode",
         {"[environment]", "exportto=" + forty, "[DEBUGGING]", "HiTrackTimeOfBirthMode=$10"},
         {app + "Transfer", app + "database", std::string(30, 'E'), 16}},
        {"mode that is no number", {"[Debugging]", "HiTrackTimeOfBirthMode=junk"},
         {app + "Transfer", app + "database", "None", 0}},
    };
    // Every case writes into the same folder, so each one replaces the settings file the case
    // before it wrote.
    for (const auto& c : cases) {
        dir.WriteSettings(c.lines);
        const tConfig got = ReadConfig(dir.App() + "VantexSuite.INI", app);
        EXPECT_EQ(got.TransferDir, c.expected.TransferDir) << c.what;
        EXPECT_EQ(got.DatabaseLocalPath, c.expected.DatabaseLocalPath) << c.what;
        EXPECT_EQ(got.ExportTo, c.expected.ExportTo) << c.what;
        EXPECT_EQ(got.HiTrackTimeOfBirthMode, c.expected.HiTrackTimeOfBirthMode) << c.what;
    }
}

// An empty result means no settings file was found. The parent folder's file is found even in
// lower case. Once the program folder holds one, even an empty one, that file wins over the
// parent's.
TEST(ConfigTest, SettingsFileInTheProgramFolderFirstThenItsParentWhateverTheCase) {
    ProgramFolder dir;
    EXPECT_EQ(FindSettingsFile(dir.App()), "");
    WriteFileBytes(dir.Root() + "vantexsuite.ini", "[Environment]\r\nExportTo=XML\r\n");
    EXPECT_EQ(FindSettingsFile(dir.App()), dir.Root() + "vantexsuite.ini");
    WriteFileBytes(dir.App() + "VANTEXSUITE.INI", "");
    EXPECT_EQ(FindSettingsFile(dir.App()), dir.App() + "VANTEXSUITE.INI");
}

// With no login file the user is "AYPsygj" and the password is empty. After WriteLogin, both
// values come from the program's own Outwarder.INI.
TEST(LoginTest, UserAndPasswordFromTheProgramsOwnSettingsKeptFromOthers) {
    ProgramFolder dir;
    DatabaseLogin login = ReadDatabaseLogin(dir.App());
    EXPECT_EQ(login.user, "AYPsygj");
    EXPECT_EQ(login.password, "");

    dir.WriteLogin("screener", "Xq7!pW2#zL");
    login = ReadDatabaseLogin(dir.App());
    EXPECT_EQ(login.user, "screener");
    EXPECT_EQ(login.password, "Xq7!pW2#zL");

    const std::string file = dir.App() + "Outwarder.INI";
    ::chmod(file.c_str(), 0644);
    // A password in a file that others may read must raise ELoginSettingsError. Its text tells how
    // to fix the mode and never contains the password. Returning normally counts as a failure.
    try {
        ReadDatabaseLogin(dir.App());
        ADD_FAILURE() << "a password readable by others was used";
    } catch (const ELoginSettingsError& e) {
        EXPECT_NE(std::string(e.what()).find("chmod 600"), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find("Xq7!pW2#zL"), std::string::npos);
    }
    // Without a password nothing needs keeping secret.
    WriteFileBytes(file, "[database]\r\nuser=reader\r\n");
    ::chmod(file.c_str(), 0644);
    // The same 0644 mode is accepted once the file holds no password, so the mode check applies
    // only when a password is present.
    EXPECT_EQ(ReadDatabaseLogin(dir.App()).user, "reader");
}

// Only the file-name part of each path is compared, and case does not matter.
// "C:/IB/bin/IBServer.exe" with forward slashes matches. A name with ".bak" after it does not
// match, and neither does the name without ".exe".
TEST(SystemInfoTest, ProcessFoundByItsFileNameInCapitals) {
    Fake9xPlatform p;
    TSystemInfo info(p);
    EXPECT_FALSE(info.IsProcessRunning("IBSERVER.EXE"));  // empty list
    p.processes = {"C:\\WINDOWS\\EXPLORER.EXE", "C:\\Program Files\\Borland\\bin\\ibserver.exe.bak",
                   "C:/IB/bin/IBServer.exe"};
    EXPECT_TRUE(info.IsProcessRunning("IBSERVER.EXE"));
    EXPECT_FALSE(info.IsProcessRunning("IBSERVER"));
    EXPECT_EQ(info.GetProcessList().size(), 3u);
    // With the nt flag set, the process list comes back empty, so on the NT family no process is
    // ever found running.
    p.nt = true;  // never asked on the NT family
    EXPECT_TRUE(info.GetProcessList().empty());
}

// On the NT family StartServer starts nothing and does not wait. On the 9x family it appends "/"
// to RootDirectory only when no separator ends it, then "bin/IBserver". For example, "C:/Server"
// becomes "C:/Server/bin/IBserver", and "C:\Server\" keeps its backslashes. A missing or empty
// root starts nothing, yet the 200 ms wait still happens.
TEST(StartServerTest, StartsFromTheBinFolderOnlyOnThe9xFamilyAndWaits) {
    const struct {
        const char* what;
        bool nt;
        std::optional<std::string> root;
        const char* started;  // nullptr: nothing
        unsigned waitMs;
    } cases[] = {
        {"NT family", true, "C:/Server/", nullptr, 0},
        {"root with separator", false, "C:/Server/", "C:/Server/bin/IBserver", 200},
        {"root without", false, "C:/Server", "C:/Server/bin/IBserver", 200},
        {"Windows separator", false, "C:\\Server\\", "C:\\Server\\bin/IBserver", 200},
        {"key missing", false, std::nullopt, nullptr, 200},
        {"empty root", false, "", nullptr, 200},
    };
    for (const auto& c : cases) {
        Fake9xPlatform p;
        p.nt = c.nt;
        p.rootDirectory = c.root;
        p.existingFiles = {"C:/Server/bin/IBserver.exe", "C:\\Server\\bin/IBserver.exe",
                           "/IBserver.exe", "bin/IBserver.exe"};
        // The fake clock records each wait, so the 200 ms wait is checked without real sleeping.
        FakeClock clock;
        TIButils(p, clock).StartServer();
        if (c.started) {
            ASSERT_EQ(p.started.size(), 1u) << c.what;
            EXPECT_EQ(p.started[0], c.started) << c.what;
        } else {
            EXPECT_TRUE(p.started.empty()) << c.what;
        }
        EXPECT_EQ(clock.TotalWaitMs(), c.waitMs) << c.what;
    }
    // No server program in the folder: nothing started, still the wait.
    Fake9xPlatform p;
    // This root has no bin/IBserver.exe under it. The start is skipped, but exactly one 200 ms
    // wait is still recorded.
    p.rootDirectory = "C:/Other";
    FakeClock clock;
    TIButils(p, clock).StartServer();
    EXPECT_TRUE(p.started.empty());
    EXPECT_EQ(clock.Waits(), std::vector<uint32_t>{200});
}

// Dates take the form day, English month abbreviation, two-digit year, joined by the regional date
// separator. Times take the regional time separator. The default settings give "/" and ":".
// Milliseconds are dropped, so 23:59:59.999 prints as 23:59:59.
TEST(SqlDateTextTest, EnglishMonthsAndTheRegionalSeparators) {
    const TDateTime t = EncodeDateTime(2004, 3, 5, 14, 7, 9, 0);
    RegionalSettings slash;
    EXPECT_EQ(TIButils::DateTimeToSQL(t, slash), "05/Mar/04 14:07:09");
    RegionalSettings other = Regional("de");
    other.timeSeparator = '.';
    EXPECT_EQ(TIButils::DateToSQL(EncodeDate(1999, 12, 31), other), "31.Dec.99");
    EXPECT_EQ(TIButils::TimeToSQL(EncodeTime(0, 0, 5, 0), other), "00.00.05");
    EXPECT_EQ(TIButils::TimeToSQL(EncodeTime(23, 59, 59, 999), Regional("us")), "23:59:59");
}

// The cases show that characters from space through "z" and every byte from 0x80 up are kept.
// Control characters, "{", "|", "}", "~" and 0x7F are removed. EarLetter returns 'L' only for
// exactly "Left". Any other text, including a lower-case or space-prefixed "Left" or an empty
// string, gives 'R'.
TEST(RecordsTest, LookupTextKeepsPrintableAndHighCharactersOnly) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"O'BRIEN", "O'BRIEN"},
        {"A\tB\x01" "C", "ABC"},
        {"x{|}~\x7Fy", "xy"},
        {"M\xDCLLER \x80\xFF", "M\xDCLLER \x80\xFF"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanLookupText(c.in), c.out) << c.in;
    EXPECT_EQ(EarLetter("Left"), 'L');
    EXPECT_EQ(EarLetter("left"), 'R');
    EXPECT_EQ(EarLetter(" Left"), 'R');
    EXPECT_EQ(EarLetter(""), 'R');
}

// --- start-up and close against a database -----------------------------------

class StartupTest : public FixtureSuite {};

// The settings are written only to the parent folder. A successful start moves the working folder
// to that parent. Because the trailing "/" of the path is kept, the database name gets a double
// slash. The range ends at the clock's now and starts seven days earlier: 5 March 23:59 minus 7
// days is 27 February 23:59 in leap-year 2004.
TEST_F(StartupTest, OpensTheDatabaseCountsTheLastEightDaysAndClosesCleanly) {
    ProgramFolder dir;
    // Settings only in the folder above the program folder; a trailing '/'
    // in the database folder is kept as it stands.
    dir.WriteSettings({"[DBserver]", "DatabaseLocalPath=" + DatabaseFolder() + "/", "[Environment]",
                       "TransferDir=" + dir.App() + "Transfer", "ExportTo=" + std::string(40, 'X')},
                      true);
    CoreRig rig;
    rig.clock.SetNow(EncodeDateTime(2004, 3, 5, 23, 59, 0, 0));
    ASSERT_EQ(rig.Start(dir.App()), TExporterCore::Startup::Ready);
    EXPECT_EQ(rig.ui.Entries().size(), 0u);
    EXPECT_EQ(fs::current_path(), fs::path(dir.App()).parent_path());
    EXPECT_EQ(rig.core->DatabaseName(), DatabaseFolder() + "//OAEdata.IB");
    EXPECT_EQ(rig.core->DatabaseUser, "AYPsygj");
    EXPECT_DOUBLE_EQ(rig.view.start, EncodeDateTime(2004, 2, 27, 23, 59, 0, 0));
    EXPECT_DOUBLE_EQ(rig.view.end, EncodeDateTime(2004, 3, 5, 23, 59, 0, 0));
    // 27 February to 5 March: 8 days, both ends included; the NULL file name counts.
    EXPECT_EQ(rig.core->TestCount, 9);
    EXPECT_EQ(rig.view.countText, "9");
    EXPECT_FALSE(rig.view.progressVisible);
    // The 40-character ExportTo shows up in the window cut to 30 characters.
    EXPECT_EQ(rig.view.exportType, std::string(30, 'X'));
    EXPECT_EQ(rig.view.exportLocation, dir.App() + "Transfer");
    EXPECT_EQ(rig.view.waitCursors, 0);
    // The transaction stays open after start-up. It is closed only by FormClose.
    EXPECT_TRUE(rig.core->TransactionActive());

    // Later than the end day: nothing; one day: its tests only.
    rig.SetRange(EncodeDate(2004, 3, 7), EncodeDate(2004, 3, 5));
    EXPECT_EQ(rig.core->TestCount, 0);
    rig.SetRange(EncodeDate(2004, 3, 5), EncodeDate(2004, 3, 5));
    EXPECT_EQ(rig.view.countText, "2");

    // FormClose ends the transaction and disconnects. Calling it again raises no box.
    rig.core->FormClose();
    EXPECT_FALSE(rig.core->TransactionActive());
    EXPECT_FALSE(rig.core->Database().Connected());
    rig.core->FormClose();  // a second close does nothing
    EXPECT_EQ(rig.ui.Entries().size(), 0u);
}

// Each case ends the start with Stop, exactly one Message box whose text starts with the given
// message, and no database connection. The password never appears in the box.
TEST_F(StartupTest, ThreeWaysToStopBeforeTheWindowOpens) {
    struct Case {
        const char* what;
        std::function<void(ProgramFolder&, CoreRig&)> arrange;
        const char* message;  // start of the one message box
    };
    const Case cases[] = {
        {"no settings file", [](ProgramFolder&, CoreRig&) {}, kNoSettingsMessage},
        {"server does not start on the 9x family",
         [](ProgramFolder& d, CoreRig& r) {
             d.WriteStandardSettings(DatabaseFolder(), "XML");
             r.platform.nt = false;
             r.platform.rootDirectory = "C:/IB";
             r.platform.existingFiles = {"C:/IB/bin/IBserver.exe"};
         },
         kNoServerMessage},
        {"no database file",
         [](ProgramFolder& d, CoreRig&) { d.WriteStandardSettings(d.Root() + "nothere", "XML"); },
         kLoginFailedMessage},
        {"password readable by others",
         [](ProgramFolder& d, CoreRig&) {
             d.WriteStandardSettings(DatabaseFolder(), "XML");
             d.WriteLogin("screener", "secret-1");
             ::chmod((d.App() + "Outwarder.INI").c_str(), 0640);
         },
         "The database password"},
    };
    for (const Case& c : cases) {
        ProgramFolder dir;
        CoreRig rig;
        c.arrange(dir, rig);
        EXPECT_EQ(rig.Start(dir.App()), TExporterCore::Startup::Stop) << c.what;
        const auto boxes = rig.ui.Entries();
        ASSERT_EQ(boxes.size(), 1u) << c.what;
        EXPECT_EQ(boxes[0].kind, Kind::Message) << c.what;
        EXPECT_EQ(boxes[0].text.rfind(c.message, 0), 0u) << c.what << ": " << boxes[0].text;
        EXPECT_EQ(boxes[0].text.find("secret-1"), std::string::npos) << c.what;
        EXPECT_FALSE(rig.core->Database().Connected()) << c.what;
        rig.core->FormClose();
    }
}

// When the server is already running, one process snapshot is taken, nothing is started and there
// is no wait. Otherwise a second snapshot follows the start and its 200 ms wait.
TEST_F(StartupTest, ServerAlreadyRunningOrStartedOnThe9xFamily) {
    for (bool running : {true, false}) {
        ProgramFolder dir;
        dir.WriteStandardSettings(DatabaseFolder(), "XML");
        CoreRig rig;
        rig.platform.nt = false;
        rig.platform.rootDirectory = "C:/IB/";
        rig.platform.existingFiles = {"C:/IB/bin/IBserver.exe"};
        rig.platform.startedProcess = "C:\\IB\\BIN\\IBSERVER.EXE";
        if (running) rig.platform.processes = {"C:\\IB\\BIN\\IBSERVER.EXE"};
        EXPECT_EQ(rig.Start(dir.App()), TExporterCore::Startup::Ready);
        EXPECT_EQ(rig.platform.started.size(), running ? 0u : 1u);
        EXPECT_EQ(rig.platform.snapshots, running ? 1 : 2);
        EXPECT_EQ(rig.clock.TotalWaitMs(), running ? 0u : 200u);
        EXPECT_TRUE(rig.core->TransactionActive());
    }
}

// A working folder that cannot be entered is shown as an error, but the start still returns Ready.
TEST_F(StartupTest, AnOtherErrorIsShownAndTheWindowOpensWithWhatWasSet) {
    ProgramFolder dir;
    dir.WriteStandardSettings(DatabaseFolder(), "XML");
    CoreRig rig;
    EXPECT_EQ(rig.Start(dir.App() + "missing-folder"), TExporterCore::Startup::Ready);
    ASSERT_EQ(rig.ui.Count(Kind::Error), 1u);
    EXPECT_NE(rig.ui.Texts(Kind::Error)[0].find("working folder"), std::string::npos);
    // The export refuses without a count; the count reports the missing database.
    rig.core->BitBtn1Click();
    EXPECT_EQ(rig.ui.Texts(Kind::Message), std::vector<std::string>{kNoTestsMessage});
    rig.core->DateTimePicker1Change();
    EXPECT_EQ(rig.ui.Count(Kind::Error), 2u);
    EXPECT_EQ(rig.view.waitCursors, 0);
    rig.core->FormClose();
}

// Even the owner cannot write through the program's transaction, because it is read-only. After
// the close, isql still counts all 11 fixture rows.
TEST_F(StartupTest, ReadOnlyTransactionHeldUntilClose) {
    ProgramFolder dir;
    dir.WriteStandardSettings(DatabaseFolder(), "XML");
    dir.WriteLogin("SYSDBA", "");  // the owner, who may write
    CoreRig rig;
    ASSERT_EQ(rig.Start(dir.App()), TExporterCore::Startup::Ready);
    ASSERT_NE(rig.core->Transaction(), nullptr);
    try {
        fb::Statement(rig.core->Database(), *rig.core->Transaction(), "delete from testdata")
            .Execute();
        ADD_FAILURE() << "the program's transaction wrote";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
    }
    rig.core->FormClose();
    EXPECT_EQ(fbtest::IsqlNumber(DatabaseFolder() + "/OAEdata.IB", "select count(*) from testdata"), 11);
}

// This test is skipped unless the environment names a server. The folder is opened to everyone so
// the server process can create the database in it.
TEST(ServerLoginTest, ProgramReachesTheServerAndAWrongPasswordIsNeverShown) {
    const auto login = fbtest::ServerFromEnvironment();
    if (!login) GTEST_SKIP() << fbtest::kNoServer;
    const fs::path saved = fs::current_path();
    ProgramFolder dir;
    const std::string folder = dir.Root() + "db";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    fbtest::CreateDatabase(login->server + ":" + folder + "/OAEdata.IB",
                           ScreeningSchema() + FixtureRows(), login->user, login->password);
    // The right password gives Ready with 9 tests. A wrong password gives one login-failed box
    // that does not contain the password.
    for (const std::string& password : {login->password, login->password + "-wrong"}) {
        dir.WriteStandardSettings(login->server + ":" + folder, "XML");
        dir.WriteLogin(login->user, password);
        CoreRig rig;
        const bool right = password == login->password;
        EXPECT_EQ(rig.Start(dir.App()),
                  right ? TExporterCore::Startup::Ready : TExporterCore::Startup::Stop);
        if (right) {
            EXPECT_EQ(rig.core->TestCount, 9);
            EXPECT_TRUE(rig.ui.Entries().empty());
        } else {
            ASSERT_EQ(rig.ui.Entries().size(), 1u);
            const std::string text = rig.ui.Entries()[0].text;
            EXPECT_EQ(text.rfind(kLoginFailedMessage, 0), 0u) << text;
            EXPECT_EQ(text.find(password), std::string::npos);
        }
    }
    // Nobody listens at this address.
    dir.WriteStandardSettings("127.0.0.2:" + folder, "XML");
    CoreRig rig;
    EXPECT_EQ(rig.Start(dir.App()), TExporterCore::Startup::Stop);
    ASSERT_EQ(rig.ui.Entries().size(), 1u);
    EXPECT_EQ(rig.ui.Entries()[0].text.rfind(kLoginFailedMessage, 0), 0u);
    // Start changes the working folder, so the folder saved at the beginning is put back here.
    fs::current_path(saved);
}

}  // namespace
}  // namespace outwarder::test
