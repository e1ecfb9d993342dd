// The window under the offscreen platform, on the fixture database, with the
// message boxes recorded and the clock and regional settings pinned.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <csignal>
#include <filesystem>

#include "ExporterTestSupport.h"
#include "common_qt/CrashReporter.h"
#include "exporter/main.h"

namespace outwarder::test {
namespace {

namespace fs = std::filesystem;
using Kind = RecordingUi::Kind;

class WindowTest : public FixtureSuite {
protected:
    // Every message box the program raises is recorded in ui for the checks, and the report file
    // is set to an empty value for each test.
    void SetUp() override {
        FixtureSuite::SetUp();
        TestApplication("exporter_tests").SetUi(&ui);
        TestApplication("exporter_tests").SetReportFile({});
    }
    // The window goes first, while the recorder is still installed and before the base fixture is
    // torn down.
    void TearDown() override {
        form.reset();
        TestApplication("exporter_tests").SetUi(nullptr);
        FixtureSuite::TearDown();
    }

    // The settings in the folder above the program folder.
    TForm1& Open(const std::string& exportTo = "XML") {
        // The settings point at the fixture database folder and at a Transfer folder under the
        // program folder; exportTo becomes ExportTo, whose text the window shows.
        dir.WriteSettings({"[DBserver]", "DatabaseLocalPath=" + DatabaseFolder(), "[Environment]",
                           "TransferDir=" + dir.App() + "Transfer", "ExportTo=" + exportTo},
                          true);
        // The window gets the recorder, the pinned clock and regional settings, the platform and
        // the fake drive checks.
        form = std::make_unique<TForm1>(ui, clock, regional, platform, drives, dir.App());
        form->show();
        return *form;
    }
    // Year 2004 and, by default, March, which is the month of the pinned clock.
    static QDate Day(int d, int m = 3) { return QDate(2004, m, d); }

    ProgramFolder dir;
    RecordingUi ui;
    // The clock is pinned to 5 March 2004, 10:30:15.250, and the window's default dates follow
    // from it.
    FakeClock clock{EncodeDateTime(2004, 3, 5, 10, 30, 15, 250)};
    RegionalSettings regional = Regional("de");
    LinuxPlatform platform;
    FakeDriveChecks drives;
    std::unique_ptr<TForm1> form;
};

TEST_F(WindowTest, ControlsAsDesignedAndTheCountOfTheLastEightDays) {
    // A 40-character export type shows that the label keeps only the first 30 characters.
    TForm1& f = Open(std::string(40, 'w'));
    EXPECT_FALSE(f.StartupStopped());
    EXPECT_TRUE(ui.Entries().empty());
    EXPECT_EQ(f.windowTitle(), "Mirelda utility, Outwarder");
    EXPECT_EQ(f.size(), QSize(368, 199));
    // Centred on the screen.
    const QRect screen = f.screen()->geometry();
    const QRect window = f.frameGeometry();
    // The tolerance is one pixel because an odd amount of spare space cannot split evenly on both
    // sides.
    EXPECT_NEAR(window.left() - screen.left(), screen.right() - window.right(), 1) << window.left();
    EXPECT_NEAR(window.top() - screen.top(), screen.bottom() - window.bottom(), 1) << window.top();
    EXPECT_EQ(f.Label3->text(), "Select inclusive dates to export");
    EXPECT_EQ(f.Label1->text(), "Start date");
    EXPECT_EQ(f.Label2->text(), "End date");
    EXPECT_EQ(f.Label6->text(), "Number of tests performed");
    EXPECT_EQ(f.Label4->text(), "Export type");
    EXPECT_EQ(f.Label5->text(), "Export location");
    EXPECT_EQ(f.BitBtn1->text(), "Do Export Now!");
    EXPECT_EQ(f.BitBtn1->geometry(), QRect(240, 8, 121, 73));
    EXPECT_EQ(f.DateTimePicker2->geometry(), QRect(120, 72, 97, 24));
    EXPECT_EQ(f.Label7->geometry(), QRect(184, 128, 65, 16));
    EXPECT_TRUE(f.Edit1->isReadOnly());
    EXPECT_FALSE(f.Label10->isVisible());
    // Tab order: the two dates, the two buttons, the location (the inner
    // parts of a date picker are passed over).
    const std::vector<QWidget*> stops = {f.DateTimePicker1, f.DateTimePicker2, f.BitBtn1,
                                         f.BitBtn2, f.Edit1};
    // Follows the focus chain from w and passes over every widget that is not in stops, such as
    // the inner parts of a date picker.
    auto nextStop = [&](QWidget* w) {
        do w = w->nextInFocusChain();
        while (std::find(stops.begin(), stops.end(), w) == stops.end());
        return w;
    };
    for (size_t i = 0; i + 1 < stops.size(); ++i)
        EXPECT_EQ(nextStop(stops[i]), stops[i + 1]) << i;

    // The range ends on the clock's day, 5 March, and starts seven days earlier on 27 February,
    // because 2004 has a 29 February: eight days inclusive. The text is in the German
    // day.month.year form.
    EXPECT_EQ(f.DateTimePicker1->date(), Day(27, 2));
    EXPECT_EQ(f.DateTimePicker2->date(), Day(5));
    EXPECT_EQ(f.DateTimePicker1->text(), "27.02.2004");
    // Nine fixture tests fall in those eight days.
    EXPECT_EQ(f.Label7->text(), "9");
    EXPECT_EQ(f.Label8->text(), QString(30, 'w'));
    EXPECT_EQ(f.Edit1->text(), QString::fromStdString(dir.App() + "Transfer"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WindowTest, TwoExportsAndTheXmlFileHoldsBoth) {
    TForm1& f = Open();
    f.BitBtn1->click();
    EXPECT_TRUE(ui.Entries().empty());
    // Label10 is hidden until the first export and then shows that export's count.
    EXPECT_TRUE(f.Label10->isVisible());
    EXPECT_EQ(f.Label10->text(), "9 complete");
    EXPECT_TRUE(f.BitBtn1->isEnabled());
    EXPECT_TRUE(f.BitBtn2->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    f.DateTimePicker1->setDate(Day(1));
    f.DateTimePicker2->setDate(Day(1));
    // With both dates set to 1 March, the count changes to 2 at once, without an export.
    EXPECT_EQ(f.Label7->text(), "2");
    f.BitBtn1->click();
    EXPECT_EQ(f.Label10->text(), "2 complete");
    const std::string file = dir.Transfer() + "Mireldatests.xml";
    EXPECT_EQ(XmlLint(file).exitCode, 0);
    // The 9 tests of the first export plus the 2 of the second give 11, so the file holds the
    // records of both exports.
    EXPECT_NE(ReadFileBytes(file).find("<recorddata count=\"11\">"), std::string::npos);
    // The count is not changed by an export.
    EXPECT_EQ(f.Core().TestCount, 2);
}

TEST_F(WindowTest, CloseDuringAnExportEndsItAfterTheCurrentTestThenCloses) {
    TForm1& f = Open("Oz data systems");
    // A zero-delay timer fires only when the event loop runs, which happens while the click's
    // export is still in progress, so the close arrives in the middle of the export.
    QTimer::singleShot(0, &f, [&f] { f.close(); });
    f.BitBtn1->click();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.Label10->text(), "1 complete");
    // One OZ record is 97 bytes, so exactly one test was written before the close took effect.
    EXPECT_EQ(fs::file_size(dir.Transfer() + "OzData.bin"), 97u);
    EXPECT_FALSE(f.Core().Database().Connected());
    EXPECT_FALSE(f.Core().TransactionActive());
    EXPECT_TRUE(ui.Entries().empty());
}

TEST_F(WindowTest, DateChangeDuringAnExportCountsOnItsOwn) {
    TForm1& f = Open("CSV (Excel etc.)");
    // The same timer trick sets the start date to the end date, 5 March, while the export is
    // running.
    QTimer::singleShot(0, &f, [&f] { f.DateTimePicker1->setDate(Day(5)); });
    f.BitBtn1->click();
    // gtest builds the streamed message only when the check fails, so Entries()[0] is read only
    // when an entry exists.
    EXPECT_TRUE(ui.Entries().empty()) << ui.Entries()[0].text;
    EXPECT_EQ(f.Label7->text(), "2");  // counted while the export ran
    EXPECT_EQ(f.Label10->text(), "9 complete");
    // The export still writes the nine tests of the range it started with.
    EXPECT_EQ(Lines(ReadFileBytes(dir.Transfer() + "VantexData.CSV")).size(), 9u);
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WindowTest, MissingSettingsEndTheProgramBeforeTheWindowShows) {
    // No Open call here, so no settings file is written and only the constructor runs.
    form = std::make_unique<TForm1>(ui, clock, regional, platform, drives, dir.App());
    EXPECT_TRUE(form->StartupStopped());
    EXPECT_EQ(ui.Texts(Kind::Message), std::vector<std::string>{kNoSettingsMessage});
}

// Whether a process has a file open.
bool HasOpen(qint64 pid, const std::string& path) {
    // The error_code form keeps the iteration from throwing: if the process's fd folder is gone or
    // unreadable, the loop runs zero times and the result is false.
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        // When the link cannot be read, read_symlink returns an empty path, which never equals
        // path.
        if (fs::read_symlink(fd.path(), linkError) == path) return true;
    }
    return false;
}

// The program itself, ended by a signal as by a terminal's Ctrl+C, a closed
// terminal or kill while its window shows: it closes as its close box would
// (commit, disconnect) and ends normally.
TEST_F(WindowTest, TermIntAndHupEndTheProgramThroughItsClose) {
    dir.WriteSettings({"[DBserver]", "DatabaseLocalPath=" + DatabaseFolder(), "[Environment]",
                       "TransferDir=" + dir.App() + "Transfer", "ExportTo=XML"});
    // The path is made canonical so that it compares equal to the resolved targets of the /proc fd
    // links.
    const std::string database = fs::canonical(DatabaseFolder() + "/OAEdata.IB").string();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform needs no display, and the app directory variable points the
        // program at the test's program folder.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TESSAVOX_APP_DIR"), QString::fromStdString(dir.App()));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TESSAVOX_BINARY_DIR "/exporter/Outwarder"), {});
        ASSERT_TRUE(p.waitForStarted(30000));
        // The database is open once the program is connected; its window
        // shows after the count.
        for (int i = 0; i < 6000 && p.state() == QProcess::Running; ++i) {
            if (HasOpen(p.processId(), database)) break;
            p.waitForFinished(10);
        }
        // If the program ended before opening the database, its standard error is printed to
        // explain why.
        ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), signal), 0);
        ASSERT_TRUE(p.waitForFinished(60000));
        // A normal exit with code 0 shows that the program handled the signal itself; a signal
        // left to its default action ends the process as a CrashExit.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
}

}  // namespace
}  // namespace outwarder::test
