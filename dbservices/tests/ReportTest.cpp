// The statistics report without the program: its CSV file, its e-mail and
// the order of autodial, dial-up, file and mail, with fakes for the dial-up
// line and the mailer and an SMTP sink for the mail on the wire.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/Errors.h"
#include "common/UiServices.h"
#include "dbservices/DialUp.h"
#include "dbservices/IBApi.h"
#include "dbservices/SmtpMail.h"
#include "dbservices/StatisticsReport.h"
#include "dbservices/tests/DbcourierTestSupport.h"
#include "fbclient/Database.h"
#include "fbclient/tests/TestDatabase.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- CSV

TEST(StatisticsCsv, TheFirstHeaderFixesTheColumns) {
    // The counters in the order of counterNames: OldestTransaction, OldestActive, OldestSnapshot,
    // NextTransaction.
    const HeaderCounters all = {4, 5, 5, 7};
    const std::string counterNames =
        "\"OldestTransaction\",\"OldestActive\",\"OldestSnapshot\",\"NextTransaction\"";
    struct Case {
        const char* name;
        std::string before;  // the file before; empty: none
        std::vector<std::string> names;
        std::vector<int64_t> counts;
        HeaderCounters counters;
        std::string after;
    };
    // The first header fixes the columns: rows are matched to it by table name, a table absent
    // from the call leaves its column empty, a new table gets no column, and the counters are
    // always the header's last four columns.
    const Case cases[] = {
        {"new file", "", {"CUSTOMER", "ORDERS"}, {12, 40}, all,
         "\"CUSTOMER\",\"ORDERS\"," + counterNames + "\r\n12,40,4,5,5,7\r\n"},
        {"appended", "\"CUSTOMER\"," + counterNames + "\r\n1,1,1,1,1\r\n", {"CUSTOMER"}, {9}, all,
         "\"CUSTOMER\"," + counterNames + "\r\n1,1,1,1,1\r\n9,4,5,5,7\r\n"},
        {"a dropped and a new table", "\"A\",\"B\"," + counterNames + "\r\n", {"B", "C"}, {2, 3},
         all, "\"A\",\"B\"," + counterNames + "\r\n,2,4,5,5,7\r\n"},
        {"counters not read", "", {"T"}, {8 * 1000 * 1000 * 1000LL},
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         "\"T\"," + counterNames + "\r\n8000000000,,,,\r\n"},
        {"names with quotes and commas", "", {"Order \"Items\"", "a,b"}, {1, 2}, all,
         "\"Order \"\"Items\"\"\",\"a,b\"," + counterNames + "\r\n1,2,4,5,5,7\r\n"},
        {"an empty file is new", "", {"T"}, {1}, all, "\"T\"," + counterNames + "\r\n1,4,5,5,7\r\n"},
        // The counters are the header's last four columns, whatever a table is called.
        {"a table named like a counter", "", {"NextTransaction", "T"}, {3, 9}, all,
         "\"NextTransaction\",\"T\"," + counterNames + "\r\n3,9,4,5,5,7\r\n"},
        {"a table named like a counter, appended",
         "\"NextTransaction\",\"T\"," + counterNames + "\r\n", {"T", "NextTransaction"}, {9, 3},
         all, "\"NextTransaction\",\"T\"," + counterNames + "\r\n3,9,4,5,5,7\r\n"},
        // A header saved without its line break still gets the line on its own.
        {"a header without its line break", "\"T\"," + counterNames, {"T"}, {9}, all,
         "\"T\"," + counterNames + "\r\n9,4,5,5,7\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fbtest::ScratchDir dir;
        const std::string csv = dir.File("Clinic.CSV");
        // The empty-file case is the one empty before that is still written, to show a file of
        // zero bytes gets a header like a missing one.
        if (!c.before.empty() || std::string(c.name) == "an empty file is new")
            WriteFileBytes(csv, c.before);
        AppendStatisticsLine(csv, c.names, c.counts, c.counters);
        EXPECT_EQ(ReadFileBytes(csv), c.after);
    }
    // The header read back keeps its quotes and commas.
    fbtest::ScratchDir dir;
    const std::string csv = dir.File("Clinic.CSV");
    AppendStatisticsLine(csv, {"Order \"Items\"", "a,b"}, {1, 2}, all);
    // The tables come in the opposite order, so the row 4,3 shows the header's names, with doubled
    // quotes and a comma, were parsed back to match.
    AppendStatisticsLine(csv, {"a,b", "Order \"Items\""}, {3, 4}, all);
    // Searching back from three bytes before the end skips the final CR LF, so the substring is
    // the last row alone.
    EXPECT_EQ(ReadFileBytes(csv).substr(ReadFileBytes(csv).rfind("\r\n", ReadFileBytes(csv).size() - 3) + 2),
              "4,3,4,5,5,7\r\n");
}

TEST(StatisticsCsv, AFailedWriteLeavesNoHalfLine) {
    fbtest::ScratchDir dir;
    const std::string csv = dir.File("Clinic.CSV");
    const std::string before = "\"T\",\"OldestTransaction\",\"OldestActive\",\"OldestSnapshot\","
                               "\"NextTransaction\"\r\n1,1,1,1,1\r\n";
    WriteFileBytes(csv, before);
    {
        // With the limit five bytes past the current content, the row of 123456 and four counters
        // cannot fit; the file must then come back unchanged rather than with a part of the row.
        FileSizeLimit limit(before.size() + 5);
        EXPECT_THROW(AppendStatisticsLine(csv, {"T"}, {123456}, {4, 5, 5, 7}), EInOutError);
    }
    EXPECT_EQ(ReadFileBytes(csv), before);
    // A folder where the file should be.
    fs::create_directory(dir.File("Other.CSV"));
    // A folder at the file's path is reported as EInOutError too.
    EXPECT_THROW(AppendStatisticsLine(dir.File("Other.CSV"), {"T"}, {1}, {4, 5, 5, 7}),
                 EInOutError);
}

TEST(StatisticsReportText, BodyLinesAndQuotedNames) {
    // Trailing blanks of a table name are dropped, an unread counter shows nothing after the
    // equals sign, and each block ends with an empty line.
    EXPECT_EQ(ReportBodyLines("Clinic.gdb", "02/01/2026 10:20:30",
                              {"CUSTOMER                       ", "ORDERS"}, {12, 40},
                              {4, 5, std::nullopt, std::nullopt}),
              (std::vector<std::string>{"Clinic.gdb Status Report - 02/01/2026 10:20:30", "",
                                        "--- Counts ---", "Number of CUSTOMER = 12",
                                        "Number of ORDERS = 40", "",
                                        "--- Transaction conditions ---", "OldestTransaction = 4",
                                        "OldestActive = 5", "OldestSnapshot = ",
                                        "NextTransaction = ", ""}));
    EXPECT_EQ(QuotedIdentifier("CUSTOMER                       "), "\"CUSTOMER\"");
    EXPECT_EQ(QuotedIdentifier("Order \"Items\"  "), "\"Order \"\"Items\"\"\"");
    // Only trailing blanks are trimmed; leading ones stay inside the quotes, and quotes in the
    // name are doubled.
    EXPECT_EQ(QuotedIdentifier("  lead"), "\"  lead\"");
}

// ---------------------------------------------------------------- mail

TEST(ReportMail, RecipientsAndServerNames) {
    // Commas inside double quotes do not split; empty entries and surrounding blanks are dropped.
    EXPECT_EQ(SplitRecipients("\"Smith, John\" <js@example.org>, ops@example.org,, "),
              (std::vector<std::string>{"\"Smith, John\" <js@example.org>", "ops@example.org"}));
    EXPECT_EQ(SplitRecipients(""), std::vector<std::string>{});
    // The address in angle brackets is taken; a bare address is taken whole.
    EXPECT_EQ(RecipientAddress("\"Smith, John\" <js@example.org>"), "js@example.org");
    EXPECT_EQ(RecipientAddress("ops@example.org"), "ops@example.org");
    // Refused: no @, a blank inside the address, empty brackets, an embedded CR LF and a stray
    // closing bracket.
    for (const char* bad : {"ops", "a b@example.org", "<>", "x@y\r\nRCPT TO:<z@w>", "a@b>"})
        EXPECT_THROW(RecipientAddress(bad), EMailError) << bad;

    // A bare host gets port 25 and a host:port or bracketed IPv6 address keeps its port; a slash,
    // an @, a port of 0, above 65535 or empty, or an empty name throws EMailError.
    const struct {
        const char* server;
        const char* url;  // nullptr: refused
    } servers[] = {
        {"mail.example.org", "smtp://mail.example.org:25"},
        {"127.0.0.1:2525", "smtp://127.0.0.1:2525"},
        {"[::1]:26", "smtp://[::1]:26"},
        {"mail/x", nullptr},
        {"mail@evil", nullptr},
        {"mail:0", nullptr},
        {"mail:99999", nullptr},
        {"mail:", nullptr},
        {"", nullptr},
    };
    for (const auto& s : servers) {
        if (s.url) EXPECT_EQ(SmtpUrl(s.server), s.url);
        else EXPECT_THROW(SmtpUrl(s.server), EMailError) << s.server;
    }
}

TEST(ReportMail, ArrivesAsFormattedWithWindows1252Text) {
    fbtest::ScratchDir dir;
    dbctest::SmtpSink sink(dir.File("mail"));
    MailMessage m;
    m.server = sink.Server();
    // The display name has a comma inside quotes and a byte above 127, yet the envelope may carry
    // only the bare addresses.
    m.recipients = {"\"M\xFCller, Ute\" <ute@example.org>", "ops@example.org"};
    m.fromName = "M\xFCller.gdb@Dunmarsh";
    m.subject = "M\xFCller.gdb Status Report";
    // A lone dot and a line starting with two dots must arrive unaltered; the 101-byte line ending
    // in a high byte must be broken by quoted-printable.
    m.bodyLines = {"M\xFCller.gdb Status Report - 02.01.2026", "", ".", "..two dots",
                   std::string(100, 'x') + "\xE9"};
    CurlMailer().Send(m);

    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const std::string& got = messages[0];
    // The sink's record starts with the envelope: an empty sender, then one RCPT TO per recipient
    // in the given order, address part only.
    EXPECT_EQ(got.rfind("MAIL FROM:<>\r\nRCPT TO:<ute@example.org>\r\nRCPT TO:<ops@example.org>\r\n",
                        0),
              0u)
        << got;
    // What the sink stored is the message as formatted, the date aside.
    const std::string sent = FormatMessage(m, 0);
    // Cuts the Date line out, from the CR LF before it up to the next CR LF, which is kept.
    const auto withoutDate = [](const std::string& text) {
        const size_t at = text.find("\r\nDate: ");
        return text.substr(0, at) + text.substr(text.find("\r\n", at + 2));
    };
    // The data after the first blank line of the sink's record must equal the formatted text, dot
    // lines included.
    EXPECT_EQ(withoutDate(got.substr(got.find("\r\n\r\n") + 4)), withoutDate(sent));
    // The subject is a windows-1252 encoded word in Q encoding: blanks become underscores and the
    // high byte becomes = and two hex digits.
    EXPECT_NE(sent.find("\r\nSubject: =?windows-1252?Q?M=FCller.gdb_Status_Report?=\r\n"),
              std::string::npos)
        << sent;
    EXPECT_NE(sent.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
    // The 100 x's and the final byte are split after 75 characters by a soft break =, leaving 25
    // x's and the escaped byte; the dot lines stay as they are.
    EXPECT_NE(sent.find("\r\nM=FCller.gdb Status Report - 02.01.2026\r\n\r\n.\r\n..two dots\r\n" +
                        std::string(75, 'x') + "=\r\n" + std::string(25, 'x') + "=E9\r\n"),
              std::string::npos)
        << sent;
}

// ---------------------------------------------------------------- order

struct Events {
    // One ordered log shared by all fakes, so a test can check the order of autodial writes,
    // dialling, mail and hang-up.
    std::vector<std::string> list;
    void Add(const std::string& e) { list.push_back(e); }
};

class FakeDialUp : public IDialUp {
public:
    FakeDialUp(Events& events, bool connected, bool fails)
        : events_(events), connected_(connected), fails_(fails) {}
    bool Connected() override { return connected_; }
    // The attempt is logged before it may fail, so a failed dial still shows; only a successful
    // one marks the line up.
    void Dial(const std::string& entry) override {
        events_.Add("dial " + entry);
        if (fails_) throw EDialUpError("no line");
        connected_ = true;
    }
    void HangUp() override {
        events_.Add("hang up");
        connected_ = false;
    }

private:
    Events& events_;
    bool connected_;
    bool fails_;
};

class FakeMailer : public IMailer {
public:
    FakeMailer(Events& events, std::string csv, bool fails)
        : events_(events), csv_(std::move(csv)), fails_(fails) {}
    // Notes whether the CSV file already exists when sending, which shows whether the statistics
    // line was written first; the message is kept even when the send then fails.
    void Send(const MailMessage& m) override {
        events_.Add(std::string("mail to ") + m.recipients.at(0) +
                    (fs::exists(csv_) ? " after the CSV line" : " before the CSV line"));
        message = m;
        if (fails_) throw EMailError("refused");
    }
    MailMessage message;

private:
    Events& events_;
    std::string csv_;
    bool fails_;
};

class FakeAutoDial : public IAutoDialPlatform {
public:
    explicit FakeAutoDial(Events& events) : events_(events) {}
    // Claiming the Win9x family, with EnableAutoDial starting at 1, lets the case with a server
    // show autodial turned off and back on.
    bool IsWin9xFamily() const override { return true; }
    std::optional<int32_t> ReadEnableAutoDial() override { return value_; }
    void WriteEnableAutoDial(int32_t value) override {
        events_.Add("autodial " + std::to_string(value));
        value_ = value;
    }

private:
    Events& events_;
    int32_t value_ = 1;
};

TEST(ReportOrder, DialOnlyWhenNeededAndHangUpOnlyWhatWasDialled) {
    struct Case {
        const char* name;
        bool server;
        bool connected;
        bool dialFails;
        bool mailFails;
        std::string entry;
        std::vector<std::string> events;
    };
    const std::string mail = "mail to ops@example.org after the CSV line";
    // A dial happens only with an entry and a line that is down; hang-up follows only a successful
    // dial, also when the mail fails; a failed dial still lets the mail go; with a server,
    // autodial is switched off and on again before the dial.
    const std::vector<Case> cases = {
        {"dialled", false, false, false, false, "provider", {"dial provider", mail, "hang up"}},
        {"line already up", false, true, false, false, "provider", {mail}},
        {"dial fails", false, false, true, false, "provider", {"dial provider", mail}},
        {"mail fails", false, false, false, true, "provider", {"dial provider", mail, "hang up"}},
        {"no entry", false, false, false, false, "", {mail}},
        {"with a server", true, false, false, false, "provider",
         {"autodial 0", "autodial 1", "dial provider", mail, "hang up"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto login = fbtest::ServerFromEnvironment();
        // Cases with a server need its login from the environment and are skipped without it.
        if (c.server && !login) continue;  // needs the server of scripts/test
        fbtest::ScratchDir dir;
        TJob job;
        job.ServerName = c.server ? login->server : "";
        job.GDBpath = dir.File("Clinic.gdb");
        job.UserName = c.server ? login->user : "SYSDBA";
        job.Password = c.server ? login->password : "unused";
        job.EmailAddr = "ops@example.org";
        job.ErrorLogPath = "x";
        job.EmailSMTPServer = "mail.example.org";
        job.DialUpConnection = c.entry;
        // The database is created under the same connection name the report will use, with one
        // CUSTOMER row, so the count line reads Number of CUSTOMER = 1.
        fbtest::CreateDatabase(fb::Database::ConnectionName(job.ServerName, job.GDBpath),
                               "create table CUSTOMER (id integer);\n"
                                             "insert into CUSTOMER values (1);",
                               job.UserName, job.Password);

        Events events;
        RecordingUi ui;
        FakeClock clock;
        FakeAutoDial platform(events);
        TIButils services(&ui, &clock, &platform);
        FakeDialUp dialUp(events, c.connected, c.dialFails);
        const std::string app = dir.Path() + "/";
        FakeMailer mailer(events, app + "Clinic.CSV", c.mailFails);
        DbcourierServices s;
        s.ui = &ui;
        s.clock = &clock;
        s.services = &services;
        s.dialUp = &dialUp;
        s.mailer = &mailer;
        TStatisticsReport report(job, app, s);
        // A mail failure leaves Run as EMailError; every other case returns true, even when
        // dialling failed.
        if (c.mailFails) EXPECT_THROW(report.Run(true), EMailError);
        else EXPECT_TRUE(report.Run(true));
        EXPECT_EQ(events.list, c.events);
        // Nothing goes through the UI in any case, failures included.
        EXPECT_TRUE(ui.Entries().empty());
        if (!c.mailFails) {
            EXPECT_EQ(mailer.message.subject, "Clinic.gdb Status Report");
            EXPECT_EQ(mailer.message.fromName, "Clinic.gdb@Dunmarsh");
            // The fourth body line is the first count, after the title, a blank line and the
            // heading.
            EXPECT_EQ(mailer.message.bodyLines.at(3), "Number of CUSTOMER = 1");
        }
    }
}

// ---------------------------------------------------------------- pon/poff

class PonDialUpTest : public ::testing::Test {
protected:
    // The fake pon logs its name and arguments, creates ppp0 with flags that read as up for the
    // entry up, and exits with 3 for fail; any other entry brings nothing up.
    void SetUp() override {
        log_ = dir_.File("calls.log");
        interfaces_ = dir_.File("net");
        fs::create_directory(interfaces_);
        // Each program notes its arguments, one a line; "up" brings a link up.
        Script("pon", "echo pon >> '" + log_ + "'; printf '%s\\n' \"$@\" >> '" + log_ +
                          "'\ncase \"$1\" in up) mkdir -p '" + interfaces_ +
                          "/ppp0'; echo 0x1091 > '" + interfaces_ +
                          "/ppp0/flags';; fail) exit 3;; esac");
        Script("poff", "echo poff >> '" + log_ + "'; printf '%s\\n' \"$@\" >> '" + log_ + "'");
    }
    void Script(const std::string& name, const std::string& body) {
        WriteFileBytes(dir_.File(name), "#!/bin/sh\n" + body + "\n");
        fs::permissions(dir_.File(name), fs::perms(0755));
    }
    PonDialUp::Options Options() const {
        PonDialUp::Options o;
        o.ponProgram = dir_.File("pon");
        o.poffProgram = dir_.File("poff");
        o.interfacesFolder = interfaces_;
        // With a 2000 ms timeout and polls every 500 ms, a link that never appears costs four
        // waits on the fake clock before Dial gives up.
        o.timeoutMs = 2000;
        o.pollMs = 500;
        return o;
    }

    fbtest::ScratchDir dir_;
    std::string log_;
    std::string interfaces_;
    // Records each wait instead of sleeping, so the polling can be checked.
    FakeClock clock_;
};

TEST_F(PonDialUpTest, DialsByArgumentVectorAndWaitsForTheLink) {
    PonDialUp dialUp(clock_, Options());
    EXPECT_FALSE(dialUp.Connected());
    dialUp.Dial("up");
    EXPECT_TRUE(dialUp.Connected());
    dialUp.HangUp();
    // pon and poff each get the entry as their one argument, a line each in the log.
    EXPECT_EQ(ReadFileBytes(log_), "pon\nup\npoff\nup\n");

    // A link that does not come up: waited for, then the attempt is stopped.
    fs::remove_all(interfaces_ + "/ppp0");
    WriteFileBytes(log_, "");
    // A link that never comes up makes Dial call poff with the same entry to stop the attempt,
    // then throw.
    EXPECT_THROW(dialUp.Dial("my.isp-1_x"), EDialUpError);
    EXPECT_EQ(ReadFileBytes(log_), "pon\nmy.isp-1_x\npoff\nmy.isp-1_x\n");
    EXPECT_EQ(clock_.Waits(), (std::vector<uint32_t>{500, 500, 500, 500}));

    // An interface that is down is no link.
    fs::create_directory(interfaces_ + "/ppp1");
    // Flags 0x1090 must read as down where the script's 0x1091 reads as up, so an interface folder
    // alone is no link.
    WriteFileBytes(interfaces_ + "/ppp1/flags", "0x1090\n");
    EXPECT_FALSE(dialUp.Connected());
}

TEST_F(PonDialUpTest, RefusesWhatIsNoPlainEntryName) {
    PonDialUp dialUp(clock_, Options());
    // Empty names, a leading dash or dot, blanks, shell characters, a byte above 127 and a slash
    // are refused before pon runs, so no log is written.
    for (const char* entry : {"", "-provider", ".hidden", "a b", "a;reboot", "$(x)", "M\xFCller",
                              "../peers"})
        EXPECT_THROW(dialUp.Dial(entry), EDialUpError) << entry;
    EXPECT_FALSE(fs::exists(log_));

    // When pon itself fails, Dial throws without calling poff.
    EXPECT_THROW(dialUp.Dial("fail"), EDialUpError);  // pon itself fails: nothing to hang up
    EXPECT_EQ(ReadFileBytes(log_), "pon\nfail\n");
    PonDialUp::Options missing = Options();
    missing.ponProgram = dir_.File("no-such-pon");
    PonDialUp without(clock_, missing);
    EXPECT_THROW(without.Dial("provider"), EDialUpError);
    // Neither a failing pon nor a missing one leads to any polling wait.
    EXPECT_TRUE(clock_.Waits().empty());
}

}  // namespace
