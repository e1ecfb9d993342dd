#pragma once
// Shared by the exporter tests: the screening fixture database, program
// folders with their settings, pinned regional settings, fakes of the
// platform pieces, a recording view, file helpers and the outside readers
// that check the written files (xmllint, python3 csv, struct and
// ElementTree).
#include <gtest/gtest.h>

#include <QString>
#include <ostream>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/Regional.h"
#include "common/UiServices.h"
#include "common/tests/TestFiles.h"
#include "common_qt/tests/TestApplication.h"
#include "exporter/ExporterCore.h"
#include "exporter/SysInfo.h"
#include "exporter/Writers.h"
#include "fbclient/tests/TestDatabase.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace outwarder::test {

std::vector<std::string> Lines(const std::string& text);  // split after each CR LF

// Two regional settings pinned for the tests.
//   "de": decimal comma, dd.mm.yyyy, hh:nn:ss
//   "us": decimal point, m/d/yyyy, h:nn:ss am/pm
RegionalSettings Regional(const std::string& name);

// The schema of the screening database (exporter/sql/screening.sql).
std::string ScreeningSchema();
// The schema as in an installed database: the patient tables keep 20
// characters of a family name where the tests keep 30.
std::string NarrowScreeningSchema();

// The rows of the fixture: 11 tests, 7 of them from 1 to 5 March 2004.
//   T1 2004-03-01 00:00:00  30-character name, Ear "left", Results 0, StopReason 13
//   T2 2004-03-01 09:15:30  quote and comma in the name, Ear " left ", Results 5, StopReason 3,
//                           a control character in the patient's fore name, no status row
//   T3 2004-03-02 12:00:00  accented name, Ear "L", Results 31, StopReason 7
//   T4 2004-03-03 08:00:00  no patient (after T3 that has one), Ear "", Results 300
//   T5 2004-03-04 10:00:00  NULL file name
//   T7, T8 2004-03-05 16:00:00  equal times, file names B.DAT and A.DAT
//   outside: 2004-02-26 23:59:59, 2004-02-27 00:00:00, 2004-02-29 23:59:59, 2004-03-06 00:00:00
std::string FixtureRows();
// Extra tests for long exports: n tests, one a minute from 2004-04-01 00:00,
// each with a patient and a status row.
std::string ManyTestsRows(int n);

// A database "OAEdata.IB" in the folder, made with isql-fb from the schema and
// the rows.
void CreateScreeningDatabase(const std::string& folder, const std::string& rows,
                             const std::string& schema = ScreeningSchema());

// A program folder below a scratch folder that the database server may also
// read and write.
class ProgramFolder {
public:
    ProgramFolder();
    // The scratch folder (ending in '/'), and the program folder below it.
    std::string Root() const { return scratch_.Path() + "/"; }
    std::string App() const { return Root() + "app/"; }
    std::string Transfer() const { return App() + "Transfer/"; }

    // VantexSuite.INI with the given lines (section headers and keys), in the
    // program folder or, with parent, in the folder above it.
    void WriteSettings(const std::vector<std::string>& lines, bool parent = false);
    // The usual settings: the database folder, TransferDir and ExportTo.
    void WriteStandardSettings(const std::string& databaseFolder, const std::string& exportTo,
                               int timeOfBirthMode = 0);
    // Outwarder.INI with a [Database] section (mode 0600).
    void WriteLogin(const std::string& user, const std::string& password);

private:
    fbtest::ScratchDir scratch_;
};

// The platform of the 9x family: the process list, the server's folder and
// what was started are in the test's hands.
class Fake9xPlatform : public ISystemPlatform {
public:
    bool IsNtFamily() const override { return nt; }
    std::vector<std::string> ProcessSnapshot() override;
    std::optional<std::string> ServerRootDirectory() override { return rootDirectory; }
    bool FileExists(const std::string& path) override;
    void StartProgram(const std::string& program) override;

    bool nt = false;
    std::vector<std::string> processes;
    std::optional<std::string> rootDirectory;
    std::vector<std::string> existingFiles;
    // What a start adds to the process list (nothing: the start fails).
    std::string startedProcess;
    std::vector<std::string> started;
    int snapshots = 0;
};

class FakeDriveChecks : public IDriveChecks {
public:
    bool IsRemovableDrive(const std::string&) override { return removable; }
    bool IsDriveReady(const std::string&) override { return ready; }
    bool removable = false;
    bool ready = true;
};

// Records what the core asks of the window.
class RecordingView : public IExporterView {
public:
    void SetDates(TDateTime s, TDateTime e) override {
        start = s;
        end = e;
        calls.push_back("SetDates");
    }
    TDateTime StartDate() const override { return start; }
    TDateTime EndDate() const override { return end; }
    void SetCountText(const std::string& text) override { countText = text; }
    void HideProgress() override { progressVisible = false; }
    void ShowProgress(const std::string& text) override {
        progressVisible = true;
        progress = text;
    }
    void SetExportType(const std::string& text) override { exportType = text; }
    void SetExportLocation(const std::string& text) override { exportLocation = text; }
    void SetButtonsEnabled(bool enabled) override {
        buttonsEnabled = enabled;
        calls.push_back(enabled ? "EnableButtons" : "DisableButtons");
    }
    void SetWaitCursor(bool on) override { waitCursors += on ? 1 : -1; }
    void ProcessMessages() override {
        ++processed;
        if (onProcess) onProcess(processed);
    }

    TDateTime start = 0, end = 0;
    std::string countText, progress, exportType, exportLocation;
    bool progressVisible = true;
    bool buttonsEnabled = true;
    int waitCursors = 0;
    int processed = 0;
    std::vector<std::string> calls;
    // Called after each test of an export with the number of tests done.
    std::function<void(int)> onProcess;
};

// A core with the fakes, started on a program folder.
struct CoreRig {
    explicit CoreRig(const RegionalSettings& regional = Regional("de"));
    TExporterCore::Startup Start(const std::string& appPath);
    // Sets the pickers and counts.
    void SetRange(TDateTime start, TDateTime end);

    RecordingUi ui;
    FakeClock clock{EncodeDateTime(2004, 3, 5, 10, 30, 15, 250)};
    Fake9xPlatform platform;
    FakeDriveChecks drives;
    RecordingView view;
    std::unique_ptr<TExporterCore> core;
};

// The start of the program's pinned "today" (5 March 2004).
TDateTime FixtureToday();

// Outside programs.
struct Output {
    int exitCode = -1;
    std::string text;
};
// /usr/bin/python3 with a script and arguments.
Output Python(const std::string& script, const std::vector<std::string>& args);
// xmllint --noout on the file: its exit code and messages.
Output XmlLint(const std::string& path);
// The record count of an XML packet and its number of rows, as python3's
// ElementTree reads them: "<count> <rows>\n".
std::string XmlCountAndRows(const std::string& path);

// The number of records in an export file of the tests of ManyTestsRows,
// after checking that each is whole (for XML: a valid packet whose count
// matches its rows; for OZ: 97 bytes each; for CSV and HiTrack: lines ending
// in CR LF, the i-th naming ID<i>); failures are added to the running test.
int WholeRecords(const std::string& exportTo, const std::string& path);

// The database engine a test runs with: the embedded engine (a plain path) or
// the Firebird server that scripts/test starts (TESSAVOX_FB_SERVER).
enum class Engine { Embedded, Server };
std::string EngineName(const ::testing::TestParamInfo<Engine>& info);

// A test suite whose tests share one screening database, made by the
// suite's SetUpTestSuite through MakeDatabase; each test gets the working
// folder back as it found it (start-up changes it).
class ScreeningSuite : public ::testing::Test {
protected:
    static void MakeDatabase(const std::string& rows, const std::string& schema = ScreeningSchema());
    static void TearDownTestSuite();
    // The folder of the suite's "OAEdata.IB".
    static std::string DatabaseFolder();
    // The folder of the suite's database for DatabaseLocalPath with the
    // engine: for the server a copy that the server makes on first use
    // ("host/port:/folder"); nullopt when there is no server.
    static std::optional<std::string> DatabaseFolder(Engine engine);
    // The program folder's settings on the suite's database with the engine
    // (and the server's login); false when there is no server.
    static bool WriteSettingsFor(Engine engine, ProgramFolder& dir, const std::string& exportTo,
                                 int timeOfBirthMode = 0);
    void SetUp() override;
    void TearDown() override;

private:
    static inline fbtest::ScratchDir* db_ = nullptr;
    static inline fbtest::ScratchDir* serverDb_ = nullptr;
    static inline std::string sql_;  // schema and rows of the suite's database
    std::string savedFolder_;
};

// The suite database holds the fixture rows.
class FixtureSuite : public ScreeningSuite {
protected:
    static void SetUpTestSuite() { MakeDatabase(FixtureRows()); }
};


}  // namespace outwarder::test
