// The database layer against real Firebird databases made by isql-fb: the
// embedded engine on a local file and, when scripts/test started one, the
// server on localhost.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "common/Errors.h"
#include "fbclient/Database.h"
#include "fbclient/tests/TestDatabase.h"

namespace {

// Windows-1252 text with bytes that UTF-8 or Latin-1 would treat differently.
const std::string kNotes = "Caf\xE9 \x80uro";

// One database for the suite (making one takes a second or two).
class DatabaseTest : public ::testing::Test {
protected:
    // Runs once before the suite's tests and builds the rows they read. The Smith row fills every
    // column type, several at their limits (smallint -32768, integer 2147483647, bigint
    // INT64_MAX). The Nulls row leaves every column but the two names NULL. The Ties row holds
    // exact halves for the rounding checks.
    static void SetUpTestSuite() {
        // A raw pointer, so the scratch directory and the database file in it outlive every test
        // of the suite; it is deleted only in TearDownTestSuite.
        dir_ = new fbtest::ScratchDir;
        path_ = dir_->File("layer.fdb");
        std::string sql = R"(
create table patients (
  FamilyName char(10), IDnumber varchar(20), Notes varchar(40) character set win1252,
  Weight double precision, Ratio float, Amount numeric(9,2), Big numeric(18,4),
  Small smallint, Whole integer, Huge bigint,
  Born timestamp, BornDay date, BornTime time);
insert into patients values ('Smith', 'ID-1', '@NOTES@', 3.25, 0.5, 1234.56,
  -12345678901234.5678, -32768, 2147483647, 9223372036854775807,
  '2004-03-05 14:07:09.1230', '1850-06-01', '23:59:59.9990');
insert into patients (FamilyName, IDnumber) values ('Nulls', 'ID-2');
insert into patients (FamilyName, IDnumber, Amount, Big) values ('Ties', 'ID-3', 2.50, 3.5);
create table testdata (filename varchar(12), DateAndTimeOfTest timestamp);
insert into testdata values ('before', '2004-03-04 23:59:59');
insert into testdata values ('start', '2004-03-05 00:00:00');
insert into testdata values ('noon', '2004-03-05 12:00:00');
insert into testdata values (null, '2004-03-05 13:00:00');
insert into testdata values ('end', '2004-03-06 00:00:00');
insert into testdata values ('after', '2004-03-06 00:00:01');
create table visits (FamilyName varchar(20), IDnumber varchar(20), Seen timestamp,
  Score bigint, Weight double precision, Notes varchar(20));
)";
        // The bytes of kNotes are spliced in because a raw string literal does not interpret \x
        // escapes. The 7 is the length of "@NOTES@".
        sql.replace(sql.find("@NOTES@"), 7, kNotes);
        fbtest::CreateDatabase(path_, sql);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // Each test gets its own attachment and a started read-write transaction. Both end through
    // their destructors after the test: tr_ is declared after db_, so it is destroyed first and
    // rolls back before db_ disconnects.
    void SetUp() override {
        // An empty password is not sent at all.
        db_.Connect(path_, "SYSDBA", "");
        tr_ = std::make_unique<fb::Transaction>(db_);
        tr_->Start();
    }

    // The single row of a query.
    std::unique_ptr<fb::Statement> Row(const std::string& sql) {
        // The constructor with SQL prepares at once, so bad SQL throws here, before Execute.
        auto q = std::make_unique<fb::Statement>(db_, *tr_, sql);
        q->Execute();
        // EXPECT rather than ASSERT: a missing row is reported, but the statement is still
        // returned to the caller.
        EXPECT_TRUE(q->Fetch()) << sql;
        return q;
    }

    static inline fbtest::ScratchDir* dir_ = nullptr;
    static inline std::string path_;
    fb::Database db_;
    std::unique_ptr<fb::Transaction> tr_;
};

TEST_F(DatabaseTest, ColumnsReadByTypeWithNullsAsEmpty) {
    auto q = Row("select * from patients where FamilyName = 'Smith'");
    // CHAR(10) pads "Smith" with five blanks to ten bytes. The lower-case name still finds
    // FAMILYNAME because FindColumn ignores letter case.
    EXPECT_EQ(q->FieldByName("familyname").AsString(), "Smith     ");  // CHAR as stored
    EXPECT_EQ(q->FieldByName("IDnumber").AsString(), "ID-1");
    EXPECT_EQ(q->FieldByName("Notes").AsString(), kNotes);  // bytes untouched
    EXPECT_DOUBLE_EQ(q->FieldByName("Weight").AsDouble(), 3.25);
    EXPECT_DOUBLE_EQ(q->FieldByName("Ratio").AsDouble(), 0.5);
    EXPECT_DOUBLE_EQ(q->FieldByName("Amount").AsDouble(), 1234.56);
    // A numeric(9,2) reads as text with exactly its two decimals.
    EXPECT_EQ(q->FieldByName("Amount").AsString(), "1234.56");
    // 1234.56 rounds to the nearest integer, 1235.
    EXPECT_EQ(q->FieldByName("Amount").AsInteger(), 1235);
    EXPECT_EQ(q->FieldByName("Big").AsString(), "-12345678901234.5678");
    EXPECT_EQ(q->FieldByName("Small").AsInteger(), -32768);
    EXPECT_EQ(q->FieldByName("Whole").AsInteger(), 2147483647);
    EXPECT_EQ(q->FieldByName("Huge").AsInt64(), INT64_MAX);
    // INT64_MAX does not fit 32 bits, so the read fails with ERangeError rather than an
    // EDatabaseError.
    EXPECT_THROW(q->FieldByName("Huge").AsInteger(), ERangeError);
    // The stored .1230 seconds compares equal to 123 milliseconds.
    EXPECT_EQ(q->FieldByName("Born").AsDateTime(), EncodeDateTime(2004, 3, 5, 14, 7, 9, 123));
    EXPECT_EQ(q->FieldByName("BornDay").AsDateTime(), EncodeDate(1850, 6, 1));
    EXPECT_EQ(q->FieldByName("BornTime").AsDateTime(), EncodeTime(23, 59, 59, 999));
    EXPECT_FALSE(q->FieldByName("Born").IsNull());
    // The layer refuses to convert between text, date-time and integer reads.
    EXPECT_THROW(q->FieldByName("Notes").AsDateTime(), EDatabaseError);
    EXPECT_THROW(q->FieldByName("Born").AsInteger(), EDatabaseError);
    EXPECT_THROW(q->FieldByName("NoSuchColumn"), EDatabaseError);
    // Only one row matched the where clause.
    EXPECT_FALSE(q->Fetch());

    q = Row("select * from patients where FamilyName = 'Nulls'");
    for (const char* column : {"Notes", "Weight", "Amount", "Huge", "Born", "BornTime"}) {
        const fb::Field f = q->FieldByName(column);
        EXPECT_TRUE(f.IsNull()) << column;
        // Born and BornTime are in the list even though a NULL timestamp or time is read through
        // AsInt64 here: a NULL must read as 0 whatever the column's type.
        EXPECT_EQ(f.AsDouble() + static_cast<double>(f.AsInt64()), 0.0) << column;
    }
    EXPECT_EQ(q->FieldByName("Notes").AsString(), "");
    EXPECT_EQ(q->FieldByName("Born").AsDateTime(), 0.0);

    // Scaled numbers round to the nearest integer, ties to even.
    q = Row("select Amount, Big from patients where FamilyName = 'Ties'");
    // Both values are halves. Amount 2.50 rounds to 2 (the even neighbour); Big 3.5 rounds to 4.
    EXPECT_EQ(q->AsInteger(0), 2);
    EXPECT_EQ(q->AsInteger(1), 4);
}

TEST_F(DatabaseTest, UserTablesListedBlankPaddedAndCountedByName) {
    fb::Statement names(db_, *tr_,
                        "select RDB$RELATION_NAME from RDB$RELATIONS where RDB$RELATION_NAME "
                        "not starting 'RDB$'");
    names.Execute();
    std::vector<std::string> found;
    while (names.Fetch()) {
        const std::string name = names.AsString(0);
        // Every catalog name arrives blank-padded to 31 bytes. For example, TESTDATA is 8 letters
        // plus 23 blanks.
        EXPECT_EQ(name.size(), 31u) << "[" << name << "]";
        // Monitoring (MON$) and security (SEC$) relations also lack the RDB$ prefix. Dropping them
        // leaves the three tables made in SetUpTestSuite.
        if (name.rfind("MON$", 0) != 0 && name.rfind("SEC$", 0) != 0) found.push_back(name);
    }
    ASSERT_EQ(found.size(), 3u);
    std::vector<int> counts;
    for (const std::string& name : found)  // the name exactly as listed, trailing blanks and all
        counts.push_back(Row("select count(*) from " + name)->AsInteger(0));
    // The embedded engine holds the file: let go of it before isql-fb reads it.
    tr_->Commit();
    db_.Disconnect();
    for (size_t i = 0; i < found.size(); ++i) {
        // Cuts at the first blank: "PATIENTS" plus its 23 blanks becomes "PATIENTS", the form
        // passed to isql-fb.
        const std::string bare = found[i].substr(0, found[i].find(' '));
        EXPECT_EQ(counts[i], fbtest::IsqlNumber(path_, "select count(*) from " + bare)) << bare;
    }
}

// Between includes both bounds. 'start' (00:00:00 on the 5th) and 'end' (00:00:00 on the 6th) are
// counted; 'before' and 'after' fall outside. Of the four rows inside, one has a NULL filename,
// which count(filename) skips, giving 3.
TEST_F(DatabaseTest, DateRangeLiteralsIncludeBothBoundsAndCountSkipsNullNames) {
    const std::string range =
        " from testdata where DateAndTimeOfTest between '05/Mar/04 00:00:00' AND "
        "'06/Mar/04 00:00:00'";
    EXPECT_EQ(Row("select count(filename)" + range)->AsInteger(0), 3);

    fb::Statement rows(db_, *tr_, "select *" + range + " order by DateAndTimeOfTest");
    rows.Execute();
    std::vector<std::string> names;
    while (rows.Fetch()) names.push_back(rows.FieldByName("FILENAME").AsString());
    // The NULL filename reads as an empty text.
    EXPECT_EQ(names, (std::vector<std::string>{"start", "noon", "", "end"}));
    // Executing again starts over.
    rows.Execute();
    ASSERT_TRUE(rows.Fetch());
    EXPECT_EQ(rows.FieldByName("DateAndTimeOfTest").AsDateTime(), EncodeDate(2004, 3, 5));
}

TEST_F(DatabaseTest, ParametersRoundTripAndTransactionsDecideWhatStays) {
    const std::string insert = "insert into visits values (?, ?, ?, ?, ?, ?)";
    const TDateTime seen = EncodeDateTime(1899, 12, 29, 18, 30, 0, 250);  // day count below 0
    auto fill = [&](fb::Statement& st, const std::string& name) {
        st.SetString(0, name);
        st.SetString(1, "ID 7");
        st.SetDateTime(2, seen);
        // -5000000000 is outside the 32-bit range, so it needs the bigint column.
        st.SetInt64(3, -5000000000LL);
        // 2.125 is exact in binary, so the exact comparison when it is read back holds.
        st.SetDouble(4, 2.125);
        st.SetNull(5);
    };
    {
        fb::Statement st(db_, *tr_, insert);
        ASSERT_EQ(st.ParamCount(), 6);
        fill(st, "Rolled back");
        st.Execute();
        // Rollback leaves the same Transaction object inactive, which is why the Start further
        // down can reuse it.
        tr_->Rollback();
    }
    tr_->Start();
    {
        fb::Statement st(db_, *tr_, insert);
        // A freshly prepared statement has no parameter values yet, so Execute refuses to run it.
        EXPECT_THROW(st.Execute(), EDatabaseError);  // parameters not set
        fill(st, "M\xFCller");
        st.Execute();
        // Parameter values stay from the previous Execute. Only the name and, just below, the id
        // are replaced.
        fill(st, "Other");
        st.SetString(1, "ID 8");
        st.Execute();
        tr_->Commit();
    }
    // The embedded engine holds the file, so the attachment ends before isql-fb reads it. Only the
    // two committed rows count; the rolled-back one is gone.
    db_.Disconnect();
    EXPECT_EQ(fbtest::IsqlNumber(path_, "select count(*) from visits"), 2);

    // The same Database and Transaction objects are reused: tr_ still refers to db_ and is
    // inactive since the commit.
    db_.Connect(path_, "SYSDBA", "");
    tr_->Start();
    // One prepared statement serves all four cases. Each Execute closes the previous cursor and
    // runs with the new parameters.
    fb::Statement lookup(db_, *tr_, "select * from visits where FamilyName = ? and IDnumber = ?");
    struct Case {
        std::string name, id;
        bool found;
    };
    for (const Case& c : {Case{"M\xFCller", "ID 7", true}, Case{"Other", "ID 8", true},
                          Case{"Rolled back", "ID 7", false}, Case{"Other", "ID 7", false}}) {
        lookup.SetString(0, c.name);
        lookup.SetString(1, c.id);
        lookup.Execute();
        ASSERT_EQ(lookup.Fetch(), c.found) << c.name;
        if (!c.found) continue;
        EXPECT_EQ(lookup.FieldByName("FamilyName").AsString(), c.name);
        EXPECT_EQ(lookup.FieldByName("Seen").AsDateTime(), seen);
        EXPECT_EQ(lookup.FieldByName("Score").AsInt64(), -5000000000LL);
        EXPECT_EQ(lookup.FieldByName("Weight").AsDouble(), 2.125);
        // The SetNull parameter stored a real NULL.
        EXPECT_TRUE(lookup.FieldByName("Notes").IsNull());
        EXPECT_FALSE(lookup.Fetch());
    }
}

TEST_F(DatabaseTest, ReadOnlyTransactionReadsButRefusesWrites) {
    // Ends tr_ so that it is inactive and only ro works on the database; tr_'s destructor then has
    // nothing to roll back.
    tr_->Commit();
    fb::Transaction ro(db_, fb::Transaction::Access::ReadOnly);
    ro.Start();
    fb::Statement count(db_, ro, "select count(*) from testdata");
    count.Execute();
    ASSERT_TRUE(count.Fetch());
    EXPECT_EQ(count.AsInteger(0), 6);
    try {
        // A temporary statement: the catch covers a refusal both while preparing and while
        // executing.
        fb::Statement(db_, ro, "insert into visits (FamilyName) values ('x')").Execute();
        ADD_FAILURE() << "a read-only transaction wrote";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
    }
    ro.Commit();
}

// The bad-SQL and unknown-table cases fail in the statement's constructor, which prepares. The
// no-current-row case fails in the layer itself, and the conversion case fails on the server at
// Execute.
TEST_F(DatabaseTest, FailuresRaiseTheServersMessage) {
    struct Case {
        const char* what;
        std::function<void()> action;
        const char* message;  // part of the text
    };
    // A name in the scratch directory that is never created.
    const std::string missing = dir_->File("missing.fdb");
    const Case cases[] = {
        {"missing file",
         [&] {
             fb::Database d;
             d.Connect(missing, "SYSDBA", "");
         },
         "No such file or directory"},
        {"bad SQL", [&] { fb::Statement(db_, *tr_, "selec 1 from rdb$database"); },
         "Token unknown"},
        {"unknown table", [&] { fb::Statement(db_, *tr_, "select * from nothere"); },
         "Table unknown"},
        {"no current row",
         [&] {
             fb::Statement q(db_, *tr_, "select 1 from rdb$database");
             q.Execute();
             // Reading before any Fetch has no row to read.
             q.AsInteger(0);
         },
         "No current row"},
        {"conversion on the server",
         [&] {
             fb::Statement q(db_, *tr_, "select * from visits where Score = ?");
             // The text goes to the server as-is; the bigint comparison fails there, at Execute.
             q.SetString(0, "twelve");
             q.Execute();
         },
         "conversion error"},
    };
    for (const Case& c : cases) {
        try {
            c.action();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
    // The connection stays usable after a failed statement.
    EXPECT_EQ(Row("select count(*) from testdata")->AsInteger(0), 6);
}

// Uses a database of its own, because dropping it must not touch the suite's shared file.
TEST(DatabaseDropTest, DropDeletesTheFileUnlessAnotherAttachmentHoldsIt) {
    fbtest::ScratchDir dir;
    const std::string path = dir.File("scratch.fdb");
    fbtest::CreateDatabase(path, "create table t (n integer);");
    fb::Database db;
    EXPECT_THROW(db.Drop(), EDatabaseError);  // not connected
    db.Connect(path, "SYSDBA", "");
    {
        fb::Database other;
        other.Connect(path, "SYSDBA", "");
        // The second attachment makes the server refuse the drop, and db keeps its connection.
        EXPECT_THROW(db.Drop(), EDatabaseError);
        EXPECT_TRUE(db.Connected());
    }
    // other was destroyed, and so disconnected, at the closing brace; db is now the only
    // attachment.
    db.Drop();
    EXPECT_FALSE(db.Connected());
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The one row of table t (41) plus one, read over a connection that then ends.
void ExpectAnswerAndDisconnect(fb::Database& db) {
    // A failing ASSERT_TRUE below leaves only this helper. tr's destructor then rolls back, and db
    // stays connected.
    fb::Transaction tr(db);
    tr.Start();
    fb::Statement q(db, tr, "select n + 1 from t");
    q.Execute();
    ASSERT_TRUE(q.Fetch());
    EXPECT_EQ(q.AsInteger(0), 42);
    tr.Commit();
    db.Disconnect();
}

TEST(DatabaseServerTest, ConnectsOverTcpWithUserAndPassword) {
    const auto login = fbtest::ServerFromEnvironment();
    if (!login) GTEST_SKIP() << fbtest::kNoServer;
    fbtest::ScratchDir dir;
    const std::string name = fb::Database::ConnectionName(login->server, dir.File("srv.fdb"));
    // The server form of the connection name is "host:path".
    EXPECT_EQ(name, login->server + ":" + dir.File("srv.fdb"));
    fbtest::CreateDatabase(name, "create table t (n integer); insert into t values (41);",
                           login->user, login->password);

    fb::Database db;
    db.Connect(name, login->user, login->password);
    ExpectAnswerAndDisconnect(db);

    fb::Database wrong;
    try {
        // Appending "x" makes the password wrong while the user stays valid.
        wrong.Connect(name, login->user, login->password + "x");
        ADD_FAILURE() << "a wrong password was accepted";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("user name and password are not defined"),
                  std::string::npos)
            << e.what();
    }
    // A failed attach leaves the handle 0.
    EXPECT_FALSE(wrong.Connected());
}


// The client library puts its own handlers on TERM and INT when a process
// first attaches, and such a signal then shuts down every attachment. The
// program's handling stays: an ignored TERM stays ignored, an INT reaches the
// program's handler, and the connection goes on working. Each engine mode
// installs its handlers on its own first attach, so each runs in a fresh
// process (ctest runs every test in one).
volatile sig_atomic_t interrupts = 0;
// The handler only writes a volatile sig_atomic_t, the one object type a signal handler may
// portably store to.
extern "C" void CountInterrupt(int) { interrupts = interrupts + 1; }

void ExpectSignalsStayTheProgramsAcrossAnAttach(const std::string& name, const std::string& user,
                                                const std::string& password) {
    // The old handlers are kept so that they can be put back at the end. Other tests run in this
    // process afterwards.
    struct sigaction ignore {}, count {}, oldTerm {}, oldInt {};
    ignore.sa_handler = SIG_IGN;
    count.sa_handler = CountInterrupt;
    sigemptyset(&ignore.sa_mask);
    sigemptyset(&count.sa_mask);
    ::sigaction(SIGTERM, &ignore, &oldTerm);
    ::sigaction(SIGINT, &count, &oldInt);
    interrupts = 0;

    fb::Database db;
    // The first attach in this process is where the library would install its handlers, so the
    // checks below run after it.
    db.Connect(name, user, password);
    struct sigaction term {}, intr {};
    ::sigaction(SIGTERM, nullptr, &term);
    ::sigaction(SIGINT, nullptr, &intr);
    EXPECT_EQ(term.sa_handler, SIG_IGN);
    EXPECT_EQ(intr.sa_handler, &CountInterrupt);
    ::raise(SIGTERM);
    ::raise(SIGINT);
    // raise delivers to the calling thread before it returns. So the INT has reached
    // CountInterrupt by now, and the ignored TERM has done nothing.
    EXPECT_EQ(interrupts, 1);
    // A shutdown of the library would have ended the attachment by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The attachment still answers 41 + 1 = 42, so no shutdown ended it.
    ExpectAnswerAndDisconnect(db);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::sigaction(SIGINT, &oldInt, nullptr);
}

TEST(DatabaseSignalTest, TheProgramKeepsTermAndIntOnTheEmbeddedEngine) {
    fbtest::ScratchDir dir;
    const std::string path = dir.File("sig.fdb");
    fbtest::CreateDatabase(path, "create table t (n integer); insert into t values (41);");
    ExpectSignalsStayTheProgramsAcrossAnAttach(path, "SYSDBA", "");
}

// The same checks over TCP/IP, skipped when no server was started.
TEST(DatabaseSignalTest, TheProgramKeepsTermAndIntOnTheServer) {
    const auto login = fbtest::ServerFromEnvironment();
    if (!login) GTEST_SKIP() << fbtest::kNoServer;
    fbtest::ScratchDir dir;
    const std::string name = login->server + ":" + dir.File("sig.fdb");
    fbtest::CreateDatabase(name, "create table t (n integer); insert into t values (41);",
                           login->user, login->password);
    ExpectSignalsStayTheProgramsAcrossAnAttach(name, login->user, login->password);
}

}  // namespace
