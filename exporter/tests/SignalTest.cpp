// The program ended by TERM, INT or HUP (kill, Ctrl+C, a closed terminal, a
// shutdown) while it works: in the middle of an export, while it starts and
// opens the database (also at the moment the client library installs its own
// handler), just after a date was typed, while a box is open, and
// with TERM ignored from the start. Each time the program itself runs (the
// window child: Outwarder with its own signal handling, boxes and window,
// driven through its window), and the signal comes from outside.
#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QDeadlineTimer>
#include <QProcess>
#include <csignal>
#include <filesystem>
#include <optional>

#include "ExporterTestSupport.h"
#include "common/AnsiText.h"
#include "common/tests/SignalStorm.h"
#include "common_qt/tests/VirtualDisplay.h"

namespace outwarder::test {
namespace {

namespace fs = std::filesystem;

// The tests of the database: enough that an export is caught well before its
// end (an export of the embedded engine handles some 15 000 a second).
constexpr int kTests = 6000;
const char* const kAllDays = "range 2004-04-01 2004-04-30";

// Where each thread of a program that did not end stands, when gdb is there
// to tell.
std::string ThreadStacks(qint64 pid) {
    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    gdb.start(QStringLiteral("gdb"), {QStringLiteral("-p"), QString::number(pid), QStringLiteral("-batch"),
                                      QStringLiteral("-ex"), QStringLiteral("thread apply all bt")});
    if (!gdb.waitForStarted(10000)) return "(no gdb to show where the program stands)\n";
    gdb.waitForFinished(60000);
    return "Where the program stands:\n" + gdb.readAll().toStdString();
}

// The window child on a program folder, its output read line by line.
class Program {
public:
    explicit Program(const std::string& app, bool ignoreTerm = false,
                     const std::vector<std::pair<QString, QString>>& extraEnvironment = {}) {
        TestApplication("exporter_tests");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(ProgramPlatform()));
        env.insert(QStringLiteral("TESSAVOX_APP_DIR"), QString::fromStdString(app));
        for (const auto& [name, value] : extraEnvironment) env.insert(name, value);
        p_.setProcessEnvironment(env);
        p_.setProcessChannelMode(QProcess::MergedChannels);
        // As (trap '' TERM; exec Outwarder) starts it.
        if (ignoreTerm) p_.setChildProcessModifier([] { ::signal(SIGTERM, SIG_IGN); });
        p_.start(QStringLiteral(EXPORTER_WINDOW_CHILD_PATH), {});
        started_ = p_.waitForStarted(30000);
    }
    ~Program() {
        if (p_.state() != QProcess::NotRunning) {
            p_.kill();
            p_.waitForFinished(30000);
        }
    }

    bool Started() const { return started_; }
    qint64 Pid() const { return p_.processId(); }

    // The next line that starts with prefix (the lines before it are passed
    // over); nullopt when the program ended, time ran out, or a box that was
    // not waited for opened.
    std::optional<std::string> WaitFor(const std::string& prefix, int timeoutMs = 60000) {
        QDeadlineTimer deadline(timeoutMs);
        while (true) {
            while (p_.canReadLine()) {
                const std::string line = QString::fromLocal8Bit(p_.readLine()).trimmed().toStdString();
                output_ += line + "\n";
                if (line.rfind("box: ", 0) == 0) boxes_.push_back(line.substr(5));
                if (line.rfind(prefix, 0) == 0) {
                    if (prefix.rfind("box: ", 0) == 0) ++expectedBoxes_;
                    return line.substr(prefix.size());
                }
                if (boxes_.size() > expectedBoxes_) return std::nullopt;
            }
            if (deadline.hasExpired() || p_.state() == QProcess::NotRunning) return std::nullopt;
            p_.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 100)));
        }
    }
    void Send(const std::string& command) {
        p_.write(QByteArray::fromStdString(command + "\n"));
        p_.waitForBytesWritten(10000);
    }
    void Signal(int signal) { ASSERT_EQ(::kill(static_cast<pid_t>(p_.processId()), signal), 0); }
    // The test's own pace: a bounded wait on the program.
    void Pause(int ms) { p_.waitForFinished(ms); }
    // Whether the program has ended (and been reaped), waiting at most ms.
    bool EndedWithin(int ms) { return p_.state() == QProcess::NotRunning || p_.waitForFinished(ms); }

    // Waits for the end (a box that was not waited for ends the wait at
    // once): the exit status, 128 + the signal that ended it, or -1 when it
    // did not end by itself.
    int Finish(int timeoutMs = 60000) {
        WaitFor("exit: ", timeoutMs);
        if (p_.state() != QProcess::NotRunning &&
            !p_.waitForFinished(boxes_.size() > expectedBoxes_ ? 0 : 30000)) {
            output_ += ThreadStacks(p_.processId());
            p_.kill();
            p_.waitForFinished(30000);
            return -1;
        }
        output_ += QString::fromLocal8Bit(p_.readAll()).toStdString();
        return p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : 128 + p_.exitCode();
    }
    // The boxes that opened, and everything the program wrote.
    const std::vector<std::string>& Boxes() const { return boxes_; }
    const std::string& Output() const { return output_; }

private:
    QProcess p_;
    bool started_ = false;
    std::string output_;
    std::vector<std::string> boxes_;
    size_t expectedBoxes_ = 0;
};

// Whether the process handles or holds back TERM by now (it has set up its
// signal handling; before that a TERM ends it by the default action).
bool OwnsTerm(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    quint64 mask = 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:") || line.startsWith("SigBlk:"))
            mask |= line.mid(7).trimmed().toULongLong(nullptr, 16);
    return (mask & (1ull << (SIGTERM - 1))) != 0;
}

struct Format {
    const char* exportTo;
    const char* file;
};
const Format kFormats[] = {{"Oz data systems", "OzData.bin"},
                           {"CSV (Excel etc.)", "VantexData.CSV"},
                           {"NCHAM, HI*TRACK", "Mirelda.TXT"},
                           {"XML", "Mireldatests.xml"}};

class SignalTest : public ScreeningSuite, public ::testing::WithParamInterface<Engine> {
protected:
    static void SetUpTestSuite() { MakeDatabase(ManyTestsRows(kTests)); }

    // A program folder on the database of the engine the test runs with;
    // false (the test is skipped) when there is no server.
    bool Prepare(const std::string& exportTo = "XML") {
        dir_ = std::make_unique<ProgramFolder>();
        return WriteSettingsFor(GetParam(), *dir_, exportTo);
    }
    std::string Transfer() const { return dir_->Transfer(); }

    std::unique_ptr<ProgramFolder> dir_;
};

#define PREPARE_OR_SKIP(...) \
    if (!Prepare(__VA_ARGS__)) GTEST_SKIP() << fbtest::kNoServer

// A TERM or INT in the middle of an export of each format: the export ends
// after the test at hand, the close commits and disconnects, the program ends
// with status 0 and no box, and the file holds whole records only.
TEST_P(SignalTest, TermOrIntDuringAnExportEndsItAfterTheCurrentTest) {
    for (const Format& f : kFormats) {
        for (const int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(f.exportTo) + (signal == SIGTERM ? ", TERM" : ", INT"));
            PREPARE_OR_SKIP(f.exportTo);
            Program p(dir_->App());
            ASSERT_TRUE(p.Started());
            ASSERT_TRUE(p.WaitFor("shown")) << p.Output();
            p.Send(kAllDays);
            ASSERT_EQ(p.WaitFor("count: "), std::to_string(kTests)) << p.Output();
            p.Send("export");
            // Once the first round of tests is done.
            std::optional<std::string> progress;
            while ((progress = p.WaitFor("progress: ")) && *progress == "1 complete") {
            }
            ASSERT_TRUE(progress) << p.Output();
            const int seen = std::stoi(*progress);
            p.Signal(signal);
            EXPECT_EQ(p.Finish(), 0) << p.Output();
            EXPECT_TRUE(p.Boxes().empty()) << p.Output();
            const int written = WholeRecords(f.exportTo, Transfer() + f.file);
            EXPECT_GE(written, seen);
            EXPECT_LT(written, kTests) << "the export was not cut short";
        }
    }
}

// A TERM at any moment of the start-up (settings, the database opened, the
// count, the window showing) ends the program within seconds through its
// close: status 0, never a box. The delays count from the moment the program
// has taken TERM over; a TERM before that (while the system loads it) ends it
// by the default action.
TEST_P(SignalTest, TermDuringStartUpEndsTheProgramWithoutABox) {
    PREPARE_OR_SKIP();
    for (int round = 0; round < 2; ++round) {
        for (const int delayMs : {0, 1, 2, 3, 5, 8, 12, 17, 25, 35, 50, 70, 100, 150, 250, -1}) {
            SCOPED_TRACE(delayMs < 0 ? std::string("after the window shows")
                                     : std::to_string(delayMs) + " ms");
            Program p(dir_->App());
            ASSERT_TRUE(p.Started());
            if (delayMs < 0) {
                ASSERT_TRUE(p.WaitFor("shown")) << p.Output();
            } else {
                QDeadlineTimer owned(30000);
                while (!OwnsTerm(p.Pid()) && !owned.hasExpired()) p.Pause(1);
                ASSERT_TRUE(OwnsTerm(p.Pid()));
                p.Pause(delayMs);
            }
            p.Signal(SIGTERM);
            EXPECT_EQ(p.Finish(), 0) << p.Output();
            EXPECT_TRUE(p.Boxes().empty()) << p.Output();
        }
    }
}

// A TERM that comes while the client library puts its own TERM handler in
// place (sent from inside that very call, by a preloaded shim) reaches the
// program: it closes and ends with status 0, without a box.
TEST_P(SignalTest, TermWhileTheLibrarySetsUpItsHandlingIsNotLost) {
    PREPARE_OR_SKIP();
    // The preloaded library comes before the sanitizers' runtime.
    const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    Program p(dir_->App(), false,
              {{QStringLiteral("LD_PRELOAD"), QStringLiteral(FBCLIENT_SIGNAL_SHIM)},
               {QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":verify_asan_link_order=0")}});
    ASSERT_TRUE(p.Started());
    EXPECT_EQ(p.Finish(), 0) << p.Output();
    EXPECT_TRUE(p.Boxes().empty()) << p.Output();
    EXPECT_NE(p.Output().find("signal shim: TERM sent"), std::string::npos) << p.Output();
}

// Started with TERM ignored: a TERM changes nothing, the database keeps
// working (a whole export after it), and HUP still ends the program.
TEST_P(SignalTest, TermIgnoredAtStartStaysIgnored) {
    PREPARE_OR_SKIP("Oz data systems");
    Program p(dir_->App(), true);
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.WaitFor("shown")) << p.Output();
    p.Signal(SIGTERM);
    p.Send(kAllDays);
    ASSERT_EQ(p.WaitFor("count: "), std::to_string(kTests)) << p.Output();
    p.Send("export");
    ASSERT_TRUE(p.WaitFor("progress: " + std::to_string(kTests) + " complete")) << p.Output();
    p.Signal(SIGHUP);
    EXPECT_EQ(p.Finish(), 0) << p.Output();
    EXPECT_TRUE(p.Boxes().empty()) << p.Output();
    EXPECT_EQ(WholeRecords("Oz data systems", Transfer() + "OzData.bin"), kTests);
}

// A date typed but not yet taken by the date field (Tab to the next part, one
// digit) when the window closes: by a signal, the window's close box (as
// Alt+F4 closes it) or the Close button. The change arrives during the close
// and must not reach the database that the close has closed: no box, status 0.
TEST_P(SignalTest, ADateTypedJustBeforeTheCloseShowsNoBox) {
    PREPARE_OR_SKIP();
    for (const char* close : {"TERM", "INT", "HUP", "window", "button"}) {
        SCOPED_TRACE(close);
        Program p(dir_->App());
        ASSERT_TRUE(p.Started());
        ASSERT_TRUE(p.WaitFor("shown")) << p.Output();
        p.Send("type");
        ASSERT_TRUE(p.WaitFor("typed: ")) << p.Output();
        const std::string how = close;
        if (how == "TERM") p.Signal(SIGTERM);
        else if (how == "INT") p.Signal(SIGINT);
        else if (how == "HUP") p.Signal(SIGHUP);
        else p.Send(how == "window" ? "closewindow" : "close");
        EXPECT_EQ(p.Finish(), 0) << p.Output();
        EXPECT_TRUE(p.Boxes().empty()) << p.Output();
    }
}

// A signal while a box of the program is open: the box closes and the program
// ends with status 0, without a further box.
TEST_P(SignalTest, SignalWhileABoxIsOpenEndsTheProgramWithoutAnotherBox) {
    PREPARE_OR_SKIP();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        Program p(dir_->App());
        ASSERT_TRUE(p.Started());
        ASSERT_TRUE(p.WaitFor("shown")) << p.Output();
        p.Send("range 2003-01-01 2003-01-31");
        ASSERT_EQ(p.WaitFor("count: "), "0") << p.Output();
        p.Send("export");
        ASSERT_EQ(p.WaitFor("box: "), kNoTestsMessage) << p.Output();
        p.Signal(signal);
        EXPECT_EQ(p.Finish(), 0) << p.Output();
        EXPECT_EQ(p.Boxes(), std::vector<std::string>{kNoTestsMessage}) << p.Output();
    }
}

// TERM, then HUP and INT every 10 ms until the program has ended, with the
// window idle and in the middle of an export: each later signal is the same
// request as the first, so the close runs to its end and the program ends
// with the close's status 0, without a box, its export file whole.
TEST_P(SignalTest, SignalsUntilTheEndAreTheSameRequest) {
    const Format& f = kFormats[1];
    for (int round = 0; round < 3; ++round) {
        for (const bool exporting : {false, true}) {
            SCOPED_TRACE(std::string(exporting ? "during an export" : "window idle") + ", round " +
                         std::to_string(round));
            PREPARE_OR_SKIP(f.exportTo);
            Program p(dir_->App());
            ASSERT_TRUE(p.Started());
            ASSERT_TRUE(p.WaitFor("shown")) << p.Output();
            if (exporting) {
                p.Send(kAllDays);
                ASSERT_EQ(p.WaitFor("count: "), std::to_string(kTests)) << p.Output();
                p.Send("export");
                ASSERT_TRUE(p.WaitFor("progress: ")) << p.Output();
            }
            SignalUntilEnded(static_cast<pid_t>(p.Pid()), [&p](int ms) { return p.EndedWithin(ms); });
            EXPECT_EQ(p.Finish(), 0) << p.Output();
            EXPECT_TRUE(p.Boxes().empty()) << p.Output();
            if (exporting) {
                EXPECT_GT(WholeRecords(f.exportTo, Transfer() + f.file), 0);
            }
        }
    }
}

// The same with the window on a real X display: Xvfb and the window manager,
// as scripts/run shows the programs.
TEST(SignalTestOnADisplay, SignalsUntilTheEndAreTheSameRequest) {
    if (InVirtualDisplayChild()) GTEST_SKIP() << "the child runs the signal tests only";
    ExpectPassOnVirtualDisplay("Engines/SignalTest.SignalsUntilTheEndAreTheSameRequest/*", "[  PASSED  ]");
}

INSTANTIATE_TEST_SUITE_P(Engines, SignalTest, ::testing::Values(Engine::Embedded, Engine::Server),
                         EngineName);

}  // namespace
}  // namespace outwarder::test
