// The Services API client: its parameter blocks byte for byte, the header
// listing, the autodial switch and the busy guard, and real backups, restores
// and statistics through the embedded engine and the server on localhost,
// checked with gbak, isql-fb and fbstat.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>

#include "common/Clock.h"
#include "common/Errors.h"
#include "common/UiServices.h"
#include "dbservices/IBApi.h"
#include "fbclient/tests/TestDatabase.h"

namespace {

// Each int is cast to char, so the values 0 to 255 become raw bytes, and zeros stay in the string
// as embedded NULs rather than ending it.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

// --- blocks ----------------------------------------------------------------

TEST(IBApiBlocks, ServiceNameAndAttachBlock) {
    EXPECT_EQ(ibapi::ServiceName(""), "service_mgr");
    EXPECT_EQ(ibapi::ServiceName("dbhost:"), "dbhost:service_mgr");
    // "service_mgr" adds 11 bytes, so 88 + 11 = 99 is the longest name accepted; 89 host bytes
    // make 100 and throw ERangeError.
    EXPECT_EQ(ibapi::ServiceName(std::string(88, 'h')).size(), 99u);
    EXPECT_THROW(ibapi::ServiceName(std::string(89, 'h')), ERangeError);

    // After two leading bytes, each value follows a one-byte tag and a one-byte length: 6 for
    // "SYSDBA", 2 for "pw".
    EXPECT_EQ(ibapi::AttachBlock("SYSDBA", "pw"),
              Bytes({2, 2, 28, 6}) + "SYSDBA" + Bytes({29, 2}) + "pw");
    // 2 leading bytes + 2 + 90 + 2 + 4 = 100 bytes is the limit; a 91-byte user makes 101 and
    // throws.
    EXPECT_EQ(ibapi::AttachBlock(std::string(90, 'u'), "pass").size(), 100u);
    EXPECT_THROW(ibapi::AttachBlock(std::string(91, 'u'), "pass"), ERangeError);
    // isc_info_svc_timeout, the 16-bit length of its value, and the seconds:
    // without the length the server reads no timeout at all.
    EXPECT_EQ(ibapi::OutputQuerySendBlock(1), Bytes({0x40, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00}));
    // The seconds are stored low byte first: 0x01020304 becomes 04 03 02 01, after the tag and the
    // two-byte length 4.
    EXPECT_EQ(ibapi::OutputQuerySendBlock(0x01020304),
              Bytes({0x40, 0x04, 0x00, 0x04, 0x03, 0x02, 0x01}));
}

TEST(IBApiBlocks, RequestsByteForByte) {
    const std::string db = "C:\\Data\\Clinic01.gdb";  // 20 bytes
    const std::string bk = "C:\\B\\1.gbk";            // 10 bytes
    // These asserts keep the literals in step with the length bytes written out below (0x14 = 20,
    // 0x0A = 10); a changed path would otherwise fail the byte comparison for no clear reason.
    ASSERT_EQ(db.size(), 20u);
    ASSERT_EQ(bk.size(), 10u);

    const std::string backup = ibapi::BackupRequest(db, bk);
    // Both report progress every 100000 records (isc_spb_verbint), so that
    // their output shows the server at work.
    const std::string progress = Bytes({0x72, 0xA0, 0x86, 0x01, 0x00});
    // 4 + 20 + 3 + 10 + 5 = 42. The progress value A0 86 01 00, read low byte first, is 0x186A0 =
    // 100000.
    EXPECT_EQ(backup.size(), 42u);
    EXPECT_EQ(backup,
              Bytes({0x01, 0x6A, 0x14, 0x00}) + db + Bytes({0x05, 0x0A, 0x00}) + bk + progress);

    // The restore names the backup first and the database second, then adds a 5-byte option with a
    // 32-bit value and the progress step: 4 + 10 + 3 + 20 + 5 + 5 = 47 bytes.
    EXPECT_EQ(ibapi::RestoreRequest(db, bk), Bytes({0x02, 0x05, 0x0A, 0x00}) + bk +
                                                 Bytes({0x6A, 0x14, 0x00}) + db +
                                                 Bytes({0x6C, 0x00, 0x10, 0x00, 0x00}) + progress);
    // Statistics cost 9 bytes beyond the path: 4 before it and a 5-byte option after it.
    EXPECT_EQ(ibapi::HeaderStatisticsRequest(db),
              Bytes({0x0B, 0x6A, 0x14, 0x00}) + db + Bytes({0x6C, 0x04, 0x00, 0x00, 0x00}));

    // Lengths above 255 use both bytes of the 16-bit length.
    const std::string longDb(260, 'd');
    // 260 = 0x0104, written low byte first as 0x04 0x01.
    EXPECT_EQ(ibapi::HeaderStatisticsRequest(longDb).substr(0, 4), Bytes({0x0B, 0x6A, 0x04, 0x01}));

    // Each request must fit its 301-byte buffer.
    struct Limit {
        const char* what;
        // Each builder subtracts its fixed overhead from n: 22 for backup (4 + 3 + the 10-byte
        // backup name + 5), 27 for restore and 9 for statistics.
        std::function<std::string(size_t)> build;  // a request of exactly n bytes
    };
    const Limit limits[] = {
        {"backup",
         [](size_t n) { return ibapi::BackupRequest(std::string(n - 22, 'd'), "0123456789"); }},
        {"restore",
         [](size_t n) { return ibapi::RestoreRequest(std::string(n - 27, 'd'), "0123456789"); }},
        {"statistics",
         [](size_t n) { return ibapi::HeaderStatisticsRequest(std::string(n - 9, 'd')); }},
    };
    // 301 bytes must be accepted and 302 refused, which pins the boundary from both sides.
    for (const Limit& l : limits) {
        EXPECT_EQ(l.build(301).size(), 301u) << l.what;
        EXPECT_THROW(l.build(302), ERangeError) << l.what;
    }
}

TEST(IBApiBlocks, StatisticsTextStopsAtLengthZeroOrBufferEnd) {
    // A reply is tag 63, a 16-bit length (low byte first), then the text, so the length 5 keeps
    // "Hello" out of "Hello world".
    const std::string reply = Bytes({63, 5, 0}) + "Hello world";
    EXPECT_EQ(ibapi::StatisticsText(reply.data(), reply.size()), "Hello");
    // The length claims 9 bytes, but the NUL after "ab" ends the text first.
    const std::string zero = Bytes({63, 9, 0}) + "ab" + std::string(1, '\0') + "cdefg";
    EXPECT_EQ(ibapi::StatisticsText(zero.data(), zero.size()), "ab");
    // 0x10 0x27 is 0x2710 = 10000, yet only 3 bytes follow, so the end of the buffer ends the
    // text.
    const std::string shortBuffer = Bytes({63, 0x10, 0x27}) + "abc";  // claims 10,000 bytes
    EXPECT_EQ(ibapi::StatisticsText(shortBuffer.data(), shortBuffer.size()), "abc");
    // Any tag other than 63 gives an empty text.
    const std::string other = Bytes({1, 5, 0}) + "Hello";
    EXPECT_EQ(ibapi::StatisticsText(other.data(), other.size()), "");
}

// A reply to the output query tells whether to read on, wait, or stop.
TEST(IBApiBlocks, OutputReplyEndsOnlyWhenTheServiceHasEnded) {
    using ibapi::OutputState;
    // Any text at all yields More, even when an end byte follows it. With an empty text, the byte
    // after it decides. Only an empty text followed directly by 1 means Ended.
    const struct {
        std::string reply;
        OutputState state;
    } cases[] = {
        {Bytes({63, 3, 0}) + "abc" + Bytes({1}), OutputState::More},
        {Bytes({63, 3, 0}) + "abc" + Bytes({64, 1}), OutputState::More},  // text, then the wait ran out
        {Bytes({63, 0, 0, 2, 1}), OutputState::More},                      // buffer full
        {Bytes({63, 0, 0, 64, 1}), OutputState::NotReady},                 // the wait ran out
        {Bytes({63, 0, 0, 4, 1}), OutputState::NotReady},                  // nothing ready
        {Bytes({63, 0, 0, 1}), OutputState::Ended},
        {Bytes({1, 0, 0}), OutputState::NotReady},  // not an answer to the query
    };
    // PrintToString shows the reply's bytes when a case fails.
    for (const auto& c : cases)
        EXPECT_EQ(ibapi::OutputReplyState(c.reply.data(), c.reply.size()), c.state)
            << testing::PrintToString(c.reply);
}

// --- header listing ----------------------------------------------------------

// The header listing of Firebird 3: no "Bumped transaction" line.
const char* const kFirebird3Header =
    "\nDatabase \"/data/clinic.fdb\"\n"
    "Database header page information:\n"
    "\tFlags\t\t\t0\n"
    "\tOldest transaction\t4\n"
    "\tOldest active\t\t5\n"
    "\tOldest snapshot\t\t5\n"
    "\tNext transaction\t7\n"
    "\tSequence number\t\t0\n"
    "\tNext attachment ID\t3\n";

// The expected arrays show a parse that goes label by label in a fixed order and stops at the
// first failure. Counters read before it keep their values, and later ones stay untouched: "Next
// transaction 4" is never stored once "Oldest snapshot" is missing.
TEST(IBApiHeader, CountersReadFromEachListingOrAClearError) {
    struct Case {
        const char* name;
        std::string text;
        int32_t expected[4];
        const char* error;  // part of the message, or nullptr for success
    };
    const Case cases[] = {
        {"Firebird 3", kFirebird3Header, {4, 5, 5, 7}, nullptr},
        {"with the bumped label, CR LF",
         "Oldest transaction 10\r\nOldest active 11\r\nOldest snapshot 12\r\n"
         "Next transaction 2147483647\r\nBumped transaction 1\r\n",
         {10, 11, 12, 2147483647},
         nullptr},
        {"labels on one line",
         "Oldest transaction 1 Oldest active 2 Oldest snapshot 3 Next transaction 4",
         {1, 2, 3, 4},
         nullptr},
        {"a label missing",
         "Oldest transaction 1\nOldest active 2\nNext transaction 4\n",
         {1, 2, 0, 0},
         "'Oldest snapshot' is missing from the header statistics"},
        {"not a number",
         "Oldest transaction 1\nOldest active x2\nOldest snapshot 3\n",
         {1, 0, 0, 0},
         "'x2' is not a valid integer value"},
        {"last value empty",
         "Oldest transaction 1\nOldest active 2\nOldest snapshot 3\nNext transaction\n",
         {1, 2, 3, 0},
         "'' is not a valid integer value"},
        {"empty listing", "", {0, 0, 0, 0}, "'Oldest transaction' is missing"},
    };
    for (const Case& c : cases) {
        // Zeroing before every case lets untouched counters show as 0 in the checks after an
        // error.
        int32_t v[4] = {0, 0, 0, 0};
        try {
            ibapi::ParseHeaderStatistics(c.text, v[0], v[1], v[2], v[3]);
            EXPECT_EQ(c.error, nullptr) << c.name << ": no error";
        } catch (const EConvertError& e) {
            // An exception where success was expected ends the whole test at once.
            ASSERT_NE(c.error, nullptr) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
                << c.name << ": " << e.what();
        }
        // The counters are checked after errors too, so a partial fill is pinned as well.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], c.expected[i]) << c.name << " counter " << i;
    }
    // The optional last argument is a text that must appear in the error for an empty listing.
    try {
        int32_t a, b, c, d;
        ibapi::ParseHeaderStatistics("", a, b, c, d, "I/O error for file \"x\"");
        // Reached only when the parse did not throw.
        ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_NE(std::string(e.what()).find("I/O error for file"), std::string::npos) << e.what();
    }
}

// --- autodial ----------------------------------------------------------------

// A registry of the 9x (or NT) family with its "EnableAutoDial" value.
class FakePlatform : public IAutoDialPlatform {
public:
    // A fake that counts reads, can throw on them, and records every write.
    explicit FakePlatform(bool win9x, std::optional<int32_t> value)
        : win9x_(win9x), value_(value) {}
    bool IsWin9xFamily() const override { return win9x_; }
    std::optional<int32_t> ReadEnableAutoDial() override {
        ++reads;
        if (readThrows) throw std::runtime_error("value of another type");
        return value_;
    }
    // The written value becomes the stored one, so a later read sees what was written.
    void WriteEnableAutoDial(int32_t value) override {
        writes.push_back(value);
        value_ = value;
    }
    std::optional<int32_t> Value() const { return value_; }

    int reads = 0;
    bool readThrows = false;
    std::vector<int32_t> writes;

private:
    bool win9x_;
    std::optional<int32_t> value_;
};

// Only 9x with the value 1 writes, 0 and then 1 back. A value of 0, no value or a throwing read
// all save 0, and restoring 0 writes nothing. Every 9x case reads twice across disable and
// restore; NT never reads.
TEST(IBApiAutoDial, SwitchedOffOnlyOn9xAndOnlyWhenSet) {
    struct Case {
        const char* name;
        bool win9x;
        std::optional<int32_t> value;
        bool readThrows;
        int32_t saved;
        std::vector<int32_t> writes;  // after disable and restore
        int reads;
    };
    const Case cases[] = {
        {"9x, on", true, 1, false, 1, {0, 1}, 2},
        {"9x, off", true, 0, false, 0, {}, 2},
        {"9x, no value", true, std::nullopt, false, 0, {}, 2},
        {"9x, another type", true, 1, true, 0, {}, 2},
        {"NT", false, 1, false, 0, {}, 0},
    };
    for (const Case& c : cases) {
        FakePlatform platform(c.win9x, c.value);
        platform.readThrows = c.readThrows;
        // Only the autodial calls run here, so no ui or clock is passed.
        TIButils utils(nullptr, nullptr, &platform);
        const int32_t saved = utils.DisableAutoDial();
        EXPECT_EQ(saved, c.saved) << c.name;
        utils.RestoreAutoDial(saved);
        EXPECT_EQ(platform.writes, c.writes) << c.name;
        EXPECT_EQ(platform.reads, c.reads) << c.name;
        // In every case the stored value ends as it started.
        EXPECT_EQ(platform.Value(), c.value) << c.name;
    }
}

// --- requests ------------------------------------------------------------------

// Where the requests go: the embedded engine (empty server) or the server that
// scripts/test started on localhost.
struct Mode {
    const char* name;
    bool server;
};
// Googletest calls this to print the parameter in its failure output.
void PrintTo(const Mode& mode, std::ostream* os) {
    *os << mode.name;
}

class IBApiRequests : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        if (GetParam().server) {
            const auto login = fbtest::ServerFromEnvironment();
            if (!login) GTEST_SKIP() << fbtest::kNoServer;
            // The trailing ':' lets Connection prefix a path as "host:path". The embedded mode
            // leaves server_ empty, so paths are used as they are.
            server_ = login->server + ":";
            user_ = login->user;
            password_ = login->password;
        } else {
            user_ = "SYSDBA";
            password_ = "unused";
        }
        // Built after the credentials are known, with the fixture's fakes for messages, waits and
        // the registry.
        utils_ = std::make_unique<TIButils>(&ui_, &clock_, &platform_);
    }

    // The name a tool or a connection uses for a file of the scratch folder.
    std::string Connection(const std::string& path) const { return server_ + path; }
    long long Rows(const std::string& db, const std::string& table) {
        return fbtest::IsqlNumber(Connection(db), "select count(*) from " + table, user_,
                                  password_);
    }
    // Inserts rows numbered 0 to rows-1, so a count of rows shows that everything came through.
    void Create(const std::string& db, int rows) {
        std::string sql = "create table visits (id integer, note varchar(20));\n";
        for (int i = 0; i < rows; ++i)
            sql += "insert into visits values (" + std::to_string(i) + ", 'visit " +
                   std::to_string(i) + "');\n";
        fbtest::CreateDatabase(Connection(db), sql, user_, password_);
    }

    fbtest::ScratchDir dir_;
    std::string server_;
    std::string user_;
    std::string password_;
    RecordingUi ui_;
    FakeClock clock_;
    // 9x with the autodial on, so every switch a request makes shows in writes.
    FakePlatform platform_{true, 1};
    std::unique_ptr<TIButils> utils_;
};

TEST_P(IBApiRequests, BackupThenRestoreReplacingAnExistingDatabase) {
    const std::string source = dir_.File("source.fdb");
    const std::string backup = dir_.File("source.gbk");
    const std::string target = dir_.File("target.fdb");
    Create(source, 25);
    // Three rows here against 25 in the source show that the restore really replaced the file.
    Create(target, 3);  // to be replaced

    // The autodial is off while the request runs; a second request from the
    // window messages processed meanwhile is refused.
    std::vector<std::optional<int32_t>> seen;
    bool refused = false;
    // The callback runs while the backup polls. It notes the autodial value each time and tries
    // one second backup, which must be refused.
    utils_->SetProcessMessages([&] {
        seen.push_back(platform_.Value());
        if (!refused)
            refused = !utils_->Backup(server_, source, dir_.File("other.gbk"), user_, password_);
    });
    ASSERT_TRUE(utils_->Backup(server_, source, backup, user_, password_)) << utils_->LastError();
    EXPECT_TRUE(refused);
    EXPECT_EQ(utils_->LastError(), "");  // the refused request left the running one's text alone
    EXPECT_EQ(ui_.Texts(RecordingUi::Kind::Message),
              std::vector<std::string>{"Dbcourier are already busy on another tasks - try later!"});
    // The refused backup created no file.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("other.gbk")));
    ASSERT_FALSE(seen.empty());
    for (const auto& v : seen) EXPECT_EQ(v, 0);
    EXPECT_EQ(platform_.Value(), 1);
    // A single off/on pair: the refused request did not touch the autodial.
    EXPECT_EQ(platform_.writes, (std::vector<int32_t>{0, 1}));
    EXPECT_FALSE(utils_->ServiceBusy());
    // Polls pause 20 ms through the clock.
    for (uint32_t w : clock_.Waits()) EXPECT_EQ(w, 20u);

    // gbak reads the backup back.
    const std::string check = dir_.File("check.fdb");
    // gbak restores the backup into a separate file, so its row count checks the backup's content.
    const auto gbak = fbtest::Run({"gbak", "-c", backup, Connection(check)}, {}, user_, password_);
    ASSERT_EQ(gbak.exitCode, 0) << gbak.output;
    EXPECT_EQ(Rows(check, "visits"), 25);

    // The callback is cleared so that the restore runs without a nested request.
    utils_->SetProcessMessages({});
    ui_.Clear();
    ASSERT_TRUE(utils_->Restore(server_, target, backup, user_, password_)) << utils_->LastError();
    EXPECT_EQ(Rows(target, "visits"), 25);
    EXPECT_EQ(ui_.Entries().size(), 0u);
}

TEST_P(IBApiRequests, HeaderStatisticsMatchFbstat) {
    const std::string db = dir_.File("stats.fdb");
    Create(db, 2);
    int32_t counters[4] = {-1, -1, -1, -1};
    // The call returns 4 when it succeeds here; when the server cannot be reached it returns 0.
    EXPECT_EQ(utils_->GetHeaderStatistics(server_, db, user_, password_, counters[0], counters[1],
                                          counters[2], counters[3]),
              4);
    EXPECT_EQ(ui_.Entries().size(), 0u);
    EXPECT_FALSE(utils_->ServiceBusy());
    EXPECT_TRUE(platform_.writes.empty());  // the report switches the autodial itself

    const auto fbstat = fbtest::Run({"fbstat", "-h", Connection(db)}, {}, user_, password_);
    ASSERT_EQ(fbstat.exitCode, 0) << fbstat.output;
    const char* labels[] = {"Oldest transaction", "Oldest active", "Oldest snapshot",
                            "Next transaction"};
    // Each label is followed by whitespace and a number in fbstat's output, and that number must
    // equal the counter read.
    for (int i = 0; i < 4; ++i) {
        std::smatch m;
        ASSERT_TRUE(
            std::regex_search(fbstat.output, m, std::regex(std::string(labels[i]) + "\\s+(\\d+)")))
            << fbstat.output;
        EXPECT_EQ(counters[i], std::stoi(m[1])) << labels[i];
    }
    EXPECT_GT(counters[3], 0);
}

TEST_P(IBApiRequests, ServerSideFailuresAreReported) {
    const std::string missing = dir_.File("missing.fdb");
    EXPECT_FALSE(utils_->Backup(server_, missing, dir_.File("m.gbk"), user_, password_));
    EXPECT_NE(utils_->LastError(), "");
    // Only the embedded engine gives this exact text; the server's wording is checked only for
    // being non-empty.
    if (!GetParam().server) {  // the local engine is not asked
        EXPECT_EQ(utils_->LastError(), "The database file \"" + missing + "\" does not exist");
    }
    EXPECT_FALSE(utils_->FailureShown());  // the caller shows the server's text
    EXPECT_FALSE(
        utils_->Restore(server_, dir_.File("r.fdb"), dir_.File("missing.gbk"), user_, password_));
    EXPECT_NE(utils_->LastError(), "");
    // A failed restore leaves no database file behind.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("r.fdb")));
    EXPECT_EQ(ui_.Entries().size(), 0u);  // no message of its own
    EXPECT_EQ(platform_.Value(), 1);

    int32_t a = -1, b = -1, c = -1, d = -1;
    EXPECT_THROW(utils_->GetHeaderStatistics(server_, missing, user_, password_, a, b, c, d),
                 EConvertError);
    // The counters start at -1 each, so this expects them set to zero, not left as they were.
    EXPECT_EQ(a + b + c + d, 0);
    EXPECT_FALSE(utils_->ServiceBusy());
}

TEST_P(IBApiRequests, RequestsThatDoNotFitFailCleanly) {
    // 290 bytes plus the scratch path exceed the 279 bytes (301 - 22) that a backup allows for the
    // database.
    const std::string longPath = dir_.File(std::string(290, 'x') + ".fdb");
    EXPECT_THROW(utils_->Backup(server_, longPath, dir_.File("a.gbk"), user_, password_),
                 ERangeError);
    EXPECT_FALSE(utils_->ServiceBusy());  // detached
    // An 89-byte host makes the service name 100 bytes, one over the limit.
    EXPECT_THROW(utils_->Restore(std::string(89, 'h'), longPath, "b.gbk", user_, password_),
                 ERangeError);
    // 2 + 2 + 6 + 2 + 95 = 107 bytes, over the 100-byte attach block.
    EXPECT_THROW(utils_->Backup(server_, "a", "b", user_, std::string(95, 'p')), ERangeError);
    EXPECT_EQ(platform_.Value(), 1);
    // Each of the three requests that threw still switched the autodial off and back on.
    EXPECT_EQ(platform_.writes, (std::vector<int32_t>{0, 1, 0, 1, 0, 1}));
    int32_t a = -1, b = -1, c = -1, d = -1;
    EXPECT_THROW(utils_->GetHeaderStatistics(server_, longPath, user_, password_, a, b, c, d),
                 ERangeError);
    EXPECT_FALSE(utils_->ServiceBusy());
    EXPECT_EQ(ui_.Entries().size(), 0u);
}

// The test names end in "Embedded" or "Server", taken from param.name.
INSTANTIATE_TEST_SUITE_P(Modes, IBApiRequests,
                         ::testing::Values(Mode{"Embedded", false}, Mode{"Server", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IBApiUnreachable, EachRequestTellsItCouldNotLocateTheServer) {
    RecordingUi ui;
    FakeClock clock;
    FakePlatform platform(true, 1);
    TIButils utils(&ui, &clock, &platform);
    // The request has to fail at the connection, before any polling starts.
    const std::string server = "127.0.0.1/1:";  // nothing listens on port 1
    EXPECT_FALSE(utils.Backup(server, "/db.fdb", "/db.gbk", "SYSDBA", "pw"));
    EXPECT_FALSE(utils.Restore(server, "/db.fdb", "/db.gbk", "SYSDBA", "pw"));
    int32_t a = -1, b = -1, c = -1, d = -1;
    EXPECT_TRUE(utils.FailureShown());
    EXPECT_EQ(utils.GetHeaderStatistics(server, "/db.fdb", "SYSDBA", "pw", a, b, c, d), 0);
    EXPECT_TRUE(utils.FailureShown());
    EXPECT_EQ(a + b + c + d, 0);
    // The statistics message names the server string as it was passed, trailing ':' included.
    EXPECT_EQ(ui.Texts(RecordingUi::Kind::Message),
              (std::vector<std::string>{
                  "Could not locate the database server to perform backup, operation aborted!",
                  "Could not locate the database server to perform restore, operation aborted!",
                  "Could not locate the database server (127.0.0.1/1:), operation aborted!"}));
    EXPECT_FALSE(utils.ServiceBusy());
    // Switched off and back around backup and restore only.
    EXPECT_EQ(platform.writes, (std::vector<int32_t>{0, 1, 0, 1}));
    // No waits at all: every request failed before it polled.
    EXPECT_TRUE(clock.Waits().empty());
}

TEST(IBApiGlobal, OneInstanceIdleAtStart) {
    EXPECT_FALSE(IButilsObj.ServiceBusy());
    // On Linux the process counts as the NT family, so nothing is read and 0 comes back.
    EXPECT_EQ(IButilsObj.DisableAutoDial(), 0);  // Linux: the NT family
}

}  // namespace
