/*
 * Helpers for the exporter tests. They build the screening database from the schema file and
 * fixture rows, lay out a program folder with its settings and login files, and stand in for the
 * platform and the window. They also run xmllint and python3 to check exported files from outside.
 * A suite calls MakeDatabase from SetUpTestSuite, and TearDownTestSuite frees it. The server copy
 * is made lazily from the saved SQL the first time a test asks for the Server engine.
 */
#include "ExporterTestSupport.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/AnsiText.h"
#include "common/tests/TestRegional.h"

namespace fs = std::filesystem;

namespace outwarder::test {

// Splits only on CR LF, and the separators are dropped. A trailing CR LF adds no empty last line,
// while text after the last CR LF is kept. For example, "a\r\nb" gives {"a","b"}, "a\r\n\r\n"
// gives {"a",""}, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Any name other than "de" falls back to the US settings.
RegionalSettings Regional(const std::string& name) {
    return name == "de" ? GermanRegional() : UsRegional();
}

std::string ScreeningSchema() {
    return ReadFileBytes(std::string(TESSAVOX_SOURCE_DIR) + "/exporter/sql/screening.sql");
}

// Rewrites the two width digits that follow "FamilyName varchar(" in each of the three tables, so
// the schema must use a two-digit width there. testdata gets 30 and the patient tables get 20. A
// table whose text is not found fails the running test and is left unchanged.
std::string NarrowScreeningSchema() {
    std::string schema = ScreeningSchema();
    for (const std::string table : {"testdata", "Patients", "PatientStatus"}) {
        const std::string column = table + " (\n  FamilyName varchar(";
        const size_t at = schema.find(column);
        EXPECT_NE(at, std::string::npos) << table;
        if (at == std::string::npos) continue;
        schema.replace(at + column.size(), 2, table == "testdata" ? "30" : "20");
    }
    return schema;
}

// Each literal byte escape is spliced in by closing the raw string, adding an ordinary string
// literal and reopening the raw string, so the bytes reach the SQL unchanged.
std::string FixtureRows() {
    return R"SQL(
insert into testdata values ('Abercrombie-Fitzgerald-Smythes', 'ID-0001', 'T0000001.DAT', 'TEO', 'P1',
  '2004-03-01 00:00:00', 'left', 1, 0, 13, 30, 'OP1', 'PRB-0001', 'Tessavox 2');
insert into testdata values ('O''Brien, "Junior"', 'ID-0002', 'T0000002.DAT', 'TEO', 'P1',
  '2004-03-01 09:15:30', ' left ', 0, 5, 3, 45, 'OP2', 'PRB-0001', 'Tessavox 2');
insert into testdata values ('M)SQL" "\xFC" R"SQL(ller', 'ID-0003', 'T0000003.DAT', 'TEO', 'P2',
  '2004-03-02 12:00:00', 'L', 2, 31, 7, 12, 'OP1', 'PRB-0002', 'Tessavox 2');
insert into testdata values ('Nopatient', 'ID-0004', 'T0000004.DAT', 'TEO', 'P1',
  '2004-03-03 08:00:00', '', 0, 300, 13, 20, 'OP3', 'PRB-0002', 'Tessavox 2');
insert into testdata values ('Nguyen', 'ID-0005', null, 'TEO', 'P1',
  '2004-03-04 10:00:00', 'Right', 0, 16, 13, 25, 'OP1', 'PRB-0001', 'Tessavox 2');
insert into testdata values ('Nguyen', 'ID-0005', 'B.DAT', 'TEO', 'P1',
  '2004-03-05 16:00:00', 'Left', 0, 1, 3, 25, 'OP1', 'PRB-0001', 'Tessavox 2');
insert into testdata values ('Nguyen', 'ID-0005', 'A.DAT', 'TEO', 'P1',
  '2004-03-05 16:00:00', 'Right', 0, 2, 13, 25, 'OP1', 'PRB-0001', 'Tessavox 2');
insert into testdata values ('Early', 'ID-0900', 'E0.DAT', 'TEO', 'P1',
  '2004-02-26 23:59:59', 'Left', 0, 0, 13, 25, 'OP1', 'PRB-0001', 'Tessavox 2');
insert into testdata values ('Early', 'ID-0901', 'E1.DAT', 'TEO', 'P1',
  '2004-02-27 00:00:00', 'Left', 0, 0, 13, 25, 'OP1', 'PRB-0001', 'Tessavox 2');
insert into testdata values ('Early', 'ID-0902', 'E2.DAT', 'TEO', 'P1',
  '2004-02-29 23:59:59', 'Left', 0, 0, 13, 25, 'OP1', 'PRB-0001', 'Tessavox 2');
insert into testdata values ('Late', 'ID-0903', 'L1.DAT', 'TEO', 'P1',
  '2004-03-06 00:00:00', 'Left', 0, 0, 13, 25, 'OP1', 'PRB-0001', 'Tessavox 2');

insert into Patients values ('ABERCROMBIE-FITZGERALD-SMYTHES', 'ID-0001', 'Ren)SQL" "\xE9" R"SQL(e', 'Marie',
  '2004-02-28 14:35:00', 3.25, 'Healthy', 'Claire Abercrombie', 'Female', ' NICU ', 'Twin1',
  1, 1, 'Pass', 'Pass', 'IN1', 'M01', 'OP1', 'P1');
insert into Patients values ('O''BRIEN, "JUNIOR"', 'ID-0002', 'Se' || ascii_char(7) || 'an', '',
  '2004-02-27 23:59:00', 123.4567, 'Note', 'Mary O''Brien', 'Male', 'AtRisk', 'Triplet3',
  0, 2, 'Refer', 'Pass', 'IN1', 'M01', 'OP2', 'P1');
insert into Patients values ('M)SQL" "\xDC" R"SQL(LLER', 'ID-0003', 'J)SQL" "\xFC" R"SQL(rgen', '',
  '2004-03-01 06:05:00', 2.5, '', 'Anna M)SQL" "\xFC" R"SQL(ller', '', 'SCBU', 'Other',
  1, 0, 'Pass', '', 'IN1', 'M01', 'OP1', 'P2');
insert into Patients values ('NGUYEN', 'ID-0005', 'An', '',
  '2004-03-02 00:00:00', 4.0, '', 'Linh Nguyen', 'Female', 'NoRisk', 'Single',
  1, 1, 'Pass', 'Pass', 'IN1', 'M01', 'OP1', 'P1');

insert into PatientStatus (FamilyName, IDnumber, DoctorsName, MothersFamilyName, MothersForeName,
  MothersMaidenName, MothersAddress1, MothersAddress2, MothersAddress3, MothersAddress4,
  MothersPostCode, MothersPhoneNum, MothersDateOfBirth, GuardianFamilyName, GuardianForeName,
  GuardianAddress1, GuardianAddress4, GuardianPostCode, GuardianPhoneNum, GuardianRelationShip,
  RIFamilyHistory, RILowBirthWeight, RIOtotoxicMedication, RIOther, Notes)
  values ('ABERCROMBIE-FITZGERALD-SMYTHES', 'ID-0001', 'Dr Who', 'Abercrombie', 'Claire',
  'Fitzgerald', '12 Mill Lane', 'Upper Town', 'Shire', 'UK', 'AB1 2CD', '01234 567890',
  '1975-06-15 00:00:00', 'Grant', 'George', '3 Low Road', 'UK', 'ZZ9 9ZZ', '0987', 'Aunt',
  'T', 'F', 'T', 'T', 'Says "hello"');
insert into PatientStatus (FamilyName, IDnumber, MothersForeName, MothersAddress1, RISyndrome,
  Notes)
  values ('M)SQL" "\xDC" R"SQL(LLER', 'ID-0003', 'Anna', 'Hauptstr. 1' || ascii_char(13) || ascii_char(10) || 'Hof',
  'T', 'Line one' || ascii_char(10) || 'line two');
insert into PatientStatus (FamilyName, IDnumber, MothersForeName)
  values ('NGUYEN', 'ID-0005', 'Linh');
)SQL";
}

// Every occurrence of each placeholder in the script is replaced; for example, n = 3 turns
// "@COUNT@" into "3". The search restarts at the front after each replacement, which ends because
// no value contains its key.
std::string ManyTestsRows(int n) {
    std::string sql =
        ReadFileBytes(std::string(TESSAVOX_SOURCE_DIR) + "/exporter/sql/many_tests.sql");
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"@COUNT@", std::to_string(n)},
                                     {"@START@", "2004-04-01 00:00:00"},
                                     {"@STEP@", "60"}}) {
        for (size_t at; (at = sql.find(key)) != std::string::npos;) sql.replace(at, key.size(), value);
    }
    return sql;
}

// create_directories succeeds when the folder already exists, so a database can be made in a
// folder that is already there.
void CreateScreeningDatabase(const std::string& folder, const std::string& rows,
                             const std::string& schema) {
    fs::create_directories(folder);
    fbtest::CreateDatabase(folder + "/OAEdata.IB", schema + rows);
}

// Creating Transfer/oz also creates app/ and Transfer/, so the settings and login files can be
// written without further setup.
ProgramFolder::ProgramFolder() {
    fs::create_directories(Transfer() + "oz");
}

// Every line, including the last, ends in CR LF.
void ProgramFolder::WriteSettings(const std::vector<std::string>& lines, bool parent) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    WriteFileBytes((parent ? Root() : App()) + "VantexSuite.INI", text);
}

// TransferDir is written without a trailing slash, unlike Transfer().
void ProgramFolder::WriteStandardSettings(const std::string& databaseFolder,
                                          const std::string& exportTo, int timeOfBirthMode) {
    WriteSettings({"[DBserver]", "DatabaseLocalPath=" + databaseFolder, "[Environment]",
                   "TransferDir=" + App() + "Transfer", "ExportTo=" + exportTo, "[Debugging]",
                   "HiTrackTimeOfBirthMode=" + std::to_string(timeOfBirthMode)});
}

// The mode is set after the file is written, so the login is readable and writable by its owner
// only.
void ProgramFolder::WriteLogin(const std::string& user, const std::string& password) {
    const std::string path = App() + "Outwarder.INI";
    WriteFileBytes(path, "[Database]\r\nUser=" + user + "\r\nPassword=" + password + "\r\n");
    ::chmod(path.c_str(), 0600);
}

// Counts each call, so tests can check how often the core polled the process list.
std::vector<std::string> Fake9xPlatform::ProcessSnapshot() {
    ++snapshots;
    return processes;
}

bool Fake9xPlatform::FileExists(const std::string& path) {
    for (const auto& f : existingFiles)
        if (f == path) return true;
    return false;
}

// The program is always recorded. It shows up in later snapshots only when startedProcess is set,
// and otherwise the start looks as if it failed.
void Fake9xPlatform::StartProgram(const std::string& program) {
    started.push_back(program);
    if (!startedProcess.empty()) processes.push_back(startedProcess);
}

// The core holds references to the fakes and the view; they are declared before core, so they are
// built first. nt is set to true afterwards, so a default rig takes the NT-family path until a
// test sets it back to false before Start.
CoreRig::CoreRig(const RegionalSettings& regional)
    : core(std::make_unique<TExporterCore>(ui, clock, regional, platform, drives)) {
    platform.nt = true;
}

TExporterCore::Startup CoreRig::Start(const std::string& appPath) {
    return core->FormCreate(view, appPath);
}

// Writes the view's fields directly instead of calling SetDates, so nothing is added to calls. The
// picker-change handler then recounts from those dates.
void CoreRig::SetRange(TDateTime start, TDateTime end) {
    view.start = start;
    view.end = end;
    core->DateTimePicker1Change();
}

// Midnight of the fake clock's day; the clock itself stands at 10:30:15.250.
TDateTime FixtureToday() { return EncodeDate(2004, 3, 5); }

// The script is passed with -c, so the first extra argument is sys.argv[1] inside it.
Output Python(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    const fbtest::RunResult r = fbtest::Run(argv);
    return {r.exitCode, r.output};
}

Output XmlLint(const std::string& path) {
    const fbtest::RunResult r = fbtest::Run({"xmllint", "--noout", path});
    return {r.exitCode, r.output};
}

// The printed line includes the trailing newline.
std::string XmlCountAndRows(const std::string& path) {
    return Python(
               "import sys, xml.etree.ElementTree as ET\n"
               "d = ET.parse(sys.argv[1]).getroot().find('recorddata')\n"
               "print(d.get('count'), len(d.findall('row')))\n",
               {path})
        .text;
}

// Oz files must be a whole number of 97-byte records and return size / 97. For CSV and HiTrack, an
// empty file returns 0 without the CR LF check.
int WholeRecords(const std::string& exportTo, const std::string& path) {
    const std::string bytes = ReadFileBytes(path);
    if (exportTo == "Oz data systems") {
        constexpr size_t kOzRecord = 97;
        EXPECT_EQ(bytes.size() % kOzRecord, 0u) << path;
        return static_cast<int>(bytes.size() / kOzRecord);
    }
    if (exportTo == "XML") {
        const Output lint = XmlLint(path);
        EXPECT_EQ(lint.exitCode, 0) << lint.text;
        // Different starting values keep a failed read of the python output from passing as a
        // match.
        int count = -1, rows = -2;
        std::istringstream(XmlCountAndRows(path)) >> count >> rows;
        EXPECT_EQ(count, rows) << path;
        return rows;
    }
    const auto lines = Lines(bytes);
    if (!bytes.empty()) {
        EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n") << path;
    }
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find("\"ID" + std::to_string(i) + "\""), std::string::npos)
            << path << " line " << i;
    return static_cast<int>(lines.size());
}

// Gives parameterised tests readable suffixes.
std::string EngineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::Embedded ? "Embedded" : "Server";
}

// Saves the schema and rows so the Server engine can later build its own copy from the same SQL.
void ScreeningSuite::MakeDatabase(const std::string& rows, const std::string& schema) {
    db_ = new fbtest::ScratchDir;
    sql_ = schema + rows;
    CreateScreeningDatabase(db_->Path(), rows, schema);
}

// Resets every static so the next suite starts without a database and without a server copy.
void ScreeningSuite::TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
    delete serverDb_;
    serverDb_ = nullptr;
    sql_.clear();
}

// The server copy is made once per suite, from sql_, so MakeDatabase must have run first. The
// returned path names the folder on the server, and the file inside it is kDatabaseFileName.
std::optional<std::string> ScreeningSuite::DatabaseFolder(Engine engine) {
    if (engine == Engine::Embedded) return DatabaseFolder();
    const auto server = fbtest::ServerFromEnvironment();
    if (!server) return std::nullopt;
    if (serverDb_ == nullptr) {
        // Made by the server, so that it may open it.
        serverDb_ = new fbtest::ScratchDir;
        fbtest::CreateDatabase(server->server + ":" + serverDb_->File(kDatabaseFileName), sql_,
                               server->user, server->password);
    }
    return server->server + ":" + serverDb_->Path();
}

// Returns false before writing anything when no server is configured, so a Server test can skip.
// For the server, the login file is written before the settings.
bool ScreeningSuite::WriteSettingsFor(Engine engine, ProgramFolder& dir,
                                      const std::string& exportTo, int timeOfBirthMode) {
    const auto folder = DatabaseFolder(engine);
    if (!folder) return false;
    if (engine == Engine::Server) {
        const auto server = fbtest::ServerFromEnvironment();
        dir.WriteLogin(server->user, server->password);
    }
    dir.WriteStandardSettings(*folder, exportTo, timeOfBirthMode);
    return true;
}

// Empty when the suite has made no database.
std::string ScreeningSuite::DatabaseFolder() { return db_ ? db_->Path() : std::string(); }

// Start-up changes the working folder, so it is saved here and restored in TearDown to keep tests
// from affecting each other.
void ScreeningSuite::SetUp() { savedFolder_ = fs::current_path().string(); }

void ScreeningSuite::TearDown() { fs::current_path(savedFolder_); }

}  // namespace outwarder::test
