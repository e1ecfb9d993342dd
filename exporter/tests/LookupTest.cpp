// The patient look-up of many tests at once against the look-up of one test
// by a query of its own ("select * ... where FamilyName = ? and IDnumber = ?",
// its first row), with the embedded engine and through a server: the same
// records for every key, however the keys are batched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ExporterTestSupport.h"
#include "common/AnsiText.h"
#include "common/Errors.h"
#include "exporter/PatientLookup.h"
#include "fbclient/Database.h"

namespace outwarder::test {
namespace {

// Patients is read through its index, PatientStatus (without one) by a
// natural scan. Both hold, for DUP/1, the row inserted second in a record
// slot before the one inserted first (the slot of deleted rows, collected by
// the count), so that the first row returned is not the first inserted.
std::string LookupSchema() {
    std::string schema = NarrowScreeningSchema();
    const std::string index =
        "create index patientstatus_lookup on PatientStatus (FamilyName, IDnumber);";
    const size_t at = schema.find(index);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) schema.erase(at, index.size());
    return schema;
}

const char* const kRows = R"SQL(
commit;
insert into Patients (FamilyName, IDNumber, ForeName) values ('FILLER', 'X', 'filler');
insert into Patients (FamilyName, IDNumber, ForeName) values ('FILLER', 'X', 'filler');
insert into Patients (FamilyName, IDNumber, ForeName) values ('DUP', '1', 'inserted first');
insert into PatientStatus (FamilyName, IDnumber, Notes) values ('FILLER', 'X', 'filler');
insert into PatientStatus (FamilyName, IDnumber, Notes) values ('FILLER', 'X', 'filler');
insert into PatientStatus (FamilyName, IDnumber, Notes) values ('DUP', '1', 'inserted first');
commit;
delete from Patients where FamilyName = 'FILLER';
delete from PatientStatus where FamilyName = 'FILLER';
commit;
select count(*) from Patients;
select count(*) from PatientStatus;
commit;
insert into Patients (FamilyName, IDNumber, ForeName) values ('DUP', '1', 'inserted second');
insert into PatientStatus (FamilyName, IDnumber, Notes) values ('DUP', '1', 'inserted second');
insert into Patients (FamilyName, IDNumber, ForeName) values ('DUP', '1', 'inserted third');
insert into PatientStatus (FamilyName, IDnumber, Notes) values ('DUP', '1', 'inserted third');
insert into Patients (FamilyName, IDNumber, ForeName) values ('O''BRIEN', 'ID-2', 'Apostrophe');
insert into PatientStatus (FamilyName, IDnumber, Notes) values ('O''BRIEN', 'ID-2', 'Apostrophe');
insert into Patients (FamilyName, IDNumber, ForeName) values ('ABC', 'ID-3', 'Removed');
insert into PatientStatus (FamilyName, IDnumber, Notes) values ('ABC', 'ID-3', 'Removed');
insert into Patients (FamilyName, IDNumber, ForeName) values ('ABERCROMBIE-FITZGERA', 'ID-4', 'Cut');
insert into PatientStatus (FamilyName, IDnumber, Notes) values ('ABERCROMBIE-FITZGERA', 'ID-4', 'Cut');
insert into Patients (FamilyName, IDNumber, ForeName) values ('TRAIL  ', 'ID-5', 'Trailing');
insert into PatientStatus (FamilyName, IDnumber, Notes) values ('TRAIL', 'ID-5  ', 'Trailing');
insert into Patients (FamilyName, IDNumber, ForeName) values (' LEAD', 'ID-6', 'Leading');
insert into PatientStatus (FamilyName, IDnumber, Notes) values (' LEAD', 'ID-6', 'Leading');
insert into Patients (FamilyName, IDNumber, ForeName) values (null, 'ID-7', 'Null name');
insert into Patients (FamilyName, IDNumber, ForeName) values ('', 'ID-7', 'Empty name');
insert into PatientStatus (FamilyName, IDnumber, Notes) values (null, 'ID-7', 'Null name');
insert into PatientStatus (FamilyName, IDnumber, Notes) values ('', 'ID-7', 'Empty name');
insert into Patients (FamilyName, IDNumber) values ('NULLS', 'ID-8');
insert into PatientStatus (FamilyName, IDnumber) values ('NULLS', 'ID-8');
insert into Patients (FamilyName, IDNumber, ForeName) values ('mixed', 'ID-9', 'Lower case');
insert into PatientStatus (FamilyName, IDnumber, Notes) values ('mixed', 'ID-9', 'Lower case');
insert into Patients (FamilyName, IDNumber, ForeName) values ('M)SQL" "\xDC" R"SQL(LLER', 'ID-10', 'Accent');
insert into PatientStatus (FamilyName, IDnumber, Notes) values ('M)SQL" "\xDC" R"SQL(LLER', 'ID-10', 'Accent');
insert into Patients (FamilyName, IDNumber, ForeName) values ('SEP', 'ID-11', 'Separators');
insert into Patients (FamilyName, IDNumber, ForeName, NumberLeftTests) values ('BIG', 'ID-12', 'Big', 40000);
insert into PatientStatus (FamilyName, IDnumber, Notes) values ('ONLYSTATUS', 'ID-13', 'Status only');
set term ^;
execute block as
  declare i integer = 0;
begin
  while (i < 2100) do begin
    if (mod(i, 7) = 0) then begin
      insert into Patients (FamilyName, IDNumber, ForeName) values ('GEN' || :i, 'G' || :i, 'Gen ' || :i);
      insert into PatientStatus (FamilyName, IDnumber, Notes) values ('GEN' || :i, 'G' || :i, 'Gen ' || :i);
    end
    i = i + 1;
  end
end^
set term ;^
)SQL";

// The texts of the tests as the test rows hold them.
struct TestKey {
    std::string name, id;
};

std::vector<TestKey> Keys() {
    std::vector<TestKey> keys = {
        {"Dup", "1"},
        {"O'Brien", "id-2"},
        {"a{b}c~", "ID-3"},                             // cleaning leaves ABC
        {"Abercrombie-Fitzgerald-Smythes", "ID-4"},     // longer than the column
        {"Abercrombie-Fitzgera", "ID-4"},
        {"Trail", "ID-5"},                              // equal but for trailing blanks
        {"Trail   ", "ID-5 "},
        {"Lead", "ID-6"},                               // leading blanks count
        {" lead", "ID-6"},
        {"", "ID-7"},                                   // empty, not NULL
        {"Nulls", "ID-8"},
        {"Mixed", "ID-9"},                              // stored in lower case: none
        {"M\xFCller", "ID-10"},
        {"S\x01" "E\x02P", "ID-\x02" "11"},             // the separators are cleaned away
        {"Big", "ID-12"},
        {"OnlyStatus", "ID-13"},
        {"Nobody", "ID-0"},
        {std::string(255, 'L'), std::string(255, '1')},  // as long as a lookup value may be
        {std::string(256, 'L'), "1"},                     // longer still
        {"Dup", "1"},                                   // again, in the same batch
    };
    // More keys than one statement takes, half of them again at the end.
    for (int i = 0; i < 2100; ++i)
        keys.push_back({"Gen" + std::to_string(i), "g" + std::to_string(i)});
    for (int i = 0; i < 1050; ++i)
        keys.push_back({"GEN" + std::to_string(i * 2), "G" + std::to_string(i * 2)});
    // Long keys: fewer of them fit the packed parameter of one statement.
    for (int i = 0; i < 150; ++i)
        keys.push_back({std::string(200, 'W') + std::to_string(i), std::string(50, 'v')});
    return keys;
}

LookupKey Cleaned(const TestKey& k) {
    return {CleanLookupText(AnsiUpperCase(k.name)), CleanLookupText(AnsiUpperCase(k.id))};
}

// A table's record of one key by a query of its own, or an error text.
template <typename Record, typename Read>
std::string SingleLookup(fb::Statement& q, const LookupKey& key, Record& record, Read read) {
    if (key.name.size() > TPatientLookup::kValueWidth || key.id.size() > TPatientLookup::kValueWidth)
        return {};
    q.SetString(0, key.name);
    q.SetString(1, key.id);
    q.Execute();
    std::string error;
    if (q.Fetch()) {
        RecordColumns columns;
        try {
            read(q, record, columns);
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    q.Close();
    return error;
}

class LookupTest : public ScreeningSuite, public ::testing::WithParamInterface<Engine> {
protected:
    static void SetUpTestSuite() { MakeDatabase(kRows, LookupSchema()); }
};

TEST_P(LookupTest, BatchesFindWhatEachKeyFindsByItself) {
    ProgramFolder dir;
    if (!WriteSettingsFor(GetParam(), dir, "CSV (Excel etc.)")) GTEST_SKIP() << fbtest::kNoServer;
    CoreRig rig;
    ASSERT_EQ(rig.Start(dir.App()), TExporterCore::Startup::Ready);
    fb::Database& db = rig.core->Database();
    fb::Transaction& tr = *rig.core->Transaction();
    const std::string param = "cast(? as varchar(255))";
    fb::Statement patients(db, tr, "select * from Patients where FamilyName = " + param +
                                       " and IDnumber = " + param);
    fb::Statement statuses(db, tr, "select * from PatientStatus where FamilyName = " + param +
                                       " and IDnumber = " + param);

    const std::vector<TestKey> tests = Keys();
    std::vector<LookupKey> keys;
    for (const TestKey& t : tests) keys.push_back(Cleaned(t));
    TPatientLookup lookup(db, tr);
    lookup.Load(keys);

    int found = 0;
    for (size_t k = 0; k < keys.size(); ++k) {
        SCOPED_TRACE("key " + std::to_string(k) + ": " + keys[k].name.substr(0, 40) + " / " +
                     keys[k].id.substr(0, 20));
        tPatientRecord patient;
        tPatientStatusRecord status;
        ResetPatientStatusRecord(status);
        std::string error = SingleLookup(patients, keys[k], patient, ReadPatientRecord);
        if (error.empty()) error = SingleLookup(statuses, keys[k], status, ReadPatientStatusRecord);

        tPatientRecord batchPatient;
        batchPatient.ForeName = "stale";
        tPatientStatusRecord batchStatus;
        std::string batchError;
        try {
            lookup.Take(k, batchPatient, batchStatus);
        } catch (const std::exception& e) {
            batchError = e.what();
        }
        EXPECT_EQ(batchError, error);
        if (!error.empty()) continue;
        EXPECT_TRUE(batchPatient == patient)
            << batchPatient.ForeName << " for " << patient.ForeName;
        EXPECT_TRUE(batchStatus == status) << batchStatus.Notes << " for " << status.Notes;
        found += !patient.ForeName.empty();
    }
    // What the single look-ups found, so that the comparison above means something.
    tPatientRecord p;
    tPatientStatusRecord s;
    const auto take = [&](size_t k) {
        lookup.Take(k, p, s);
        return p.ForeName + "|" + s.Notes;
    };
    EXPECT_EQ(take(0), "inserted second|inserted second");  // not the first inserted
    EXPECT_EQ(take(1), "Apostrophe|Apostrophe");
    EXPECT_EQ(take(2), "Removed|Removed");
    EXPECT_EQ(take(3), "|");
    EXPECT_EQ(take(4), "Cut|Cut");
    EXPECT_EQ(take(5), "Trailing|Trailing");
    EXPECT_EQ(take(6), "Trailing|Trailing");
    EXPECT_EQ(take(7), "|");
    EXPECT_EQ(take(8), "Leading|Leading");
    EXPECT_EQ(take(9), "Empty name|Empty name");
    EXPECT_EQ(take(11), "|");
    EXPECT_EQ(take(12), "Accent|Accent");
    EXPECT_EQ(take(13), "Separators|");
    EXPECT_THROW(take(14), ERangeError);  // NumberLeftTests 40000, raised when the test takes it
    EXPECT_EQ(take(15), "|Status only");
    EXPECT_EQ(take(16), "|");
    EXPECT_EQ(take(19), "inserted second|inserted second");
    EXPECT_EQ(found, 11 + 300 + 150);
}

// Through a server an export costs a few requests per batch of tests, not two
// per test: counted in a child process by a preloaded library that counts the
// calls through which the client library sends its packets.
class RequestCountTest : public ScreeningSuite {
protected:
    static constexpr int kTests = 4000;
    static void SetUpTestSuite() { MakeDatabase(ManyTestsRows(kTests)); }
};

// Sets environment variables for the children that a test starts, and puts
// them back.
class ChildEnvironment {
public:
    ChildEnvironment(std::initializer_list<std::pair<const char*, std::string>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name, value.c_str(), 1);
        }
    }
    ~ChildEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RequestCountTest, AnExportOf4000TestsMakesAtMost200Requests) {
    ProgramFolder dir;
    if (!WriteSettingsFor(Engine::Server, dir, "CSV (Excel etc.)"))
        GTEST_SKIP() << fbtest::kNoServer;
    fbtest::ScratchDir scratch;
    const std::string countFile = scratch.File("sends");
    fbtest::RunResult r;
    {
        // The preloaded library comes before the sanitizers' runtime.
        const char* asan = std::getenv("ASAN_OPTIONS");
        ChildEnvironment env({{"LD_PRELOAD", EXPORTER_SEND_COUNT_SHIM},
                              {"TESSAVOX_SEND_COUNT_FILE", countFile},
                              {"ASAN_OPTIONS", std::string(asan ? asan : "") +
                                                   ":verify_asan_link_order=0"}});
        r = fbtest::Run({EXPORTER_CHILD_PATH, dir.App(), "none", "0"});
    }
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // (The sanitizer build may add its report of suppressed leaks after it.)
    const std::string progress = "progress: " + std::to_string(kTests) + " complete\n";
    EXPECT_EQ(r.output.substr(0, progress.size()), progress) << r.output;
    EXPECT_EQ(WholeRecords("CSV (Excel etc.)", dir.Transfer() + "VantexData.CSV"), kTests);
    // Start-up, the count, the export and the close, all together.
    const long sends = std::atol(ReadFileBytes(countFile).c_str());
    EXPECT_GT(sends, 0) << "nothing counted";
    EXPECT_LE(sends, 200);
    RecordProperty("sends", static_cast<int>(sends));
}

INSTANTIATE_TEST_SUITE_P(Engines, LookupTest, ::testing::Values(Engine::Embedded, Engine::Server),
                         EngineName);

}  // namespace
}  // namespace outwarder::test
