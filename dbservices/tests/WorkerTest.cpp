// Dbcourier's window: a close asked for while a task runs is refused, one
// before the job is read ends the program and leaves the job file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "common/Clock.h"
#include "common/UiServices.h"
#include "dbservices/DialUp.h"
#include "dbservices/IBApi.h"
#include "dbservices/SmtpMail.h"
#include "dbservices/tests/DbcourierTestSupport.h"
#include "dbservices/worker.h"

namespace fs = std::filesystem;

namespace {

// Builds one QApplication on the first call and keeps it for every test; argc and argv are static
// because QApplication keeps references to them for its whole life.
QApplication& App() {
    static int argc = 1;
    static char name[] = "dbservices_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// A dial-up that is never connected; Dial and HangUp do nothing.
class NoDialUp : public IDialUp {
public:
    bool Connected() override { return false; }
    void Dial(const std::string&) override {}
    void HangUp() override {}
};

// Asks the window to close while the report sends its mail.
class ClosingMailer : public IMailer {
public:
    // Runs inside the task, so the close is asked while the task is still busy; a refused close
    // leaves stillOpen true.
    void Send(const MailMessage&) override {
        if (form) stillOpen = !form->close();  // close() tells whether the window accepted
    }
    TMainForm* form = nullptr;
    bool stillOpen = false;
};

class WorkerTest : public ::testing::Test {
protected:
    // App() comes first because the window built in each test needs a QApplication; services_ then
    // points only at this fixture's fakes.
    void SetUp() override {
        App();
        services_.ui = &ui_;
        services_.clock = &clock_;
        services_.services = &ibutils_;
        services_.dialUp = &dialUp_;
        services_.mailer = &mailer_;
    }
    fbtest::ScratchDir dir_;
    RecordingUi ui_;
    FakeClock clock_;
    TIButils ibutils_{&ui_, &clock_};
    NoDialUp dialUp_;
    ClosingMailer mailer_;
    DbcourierServices services_;
};

TEST_F(WorkerTest, ACloseWhileATaskRunsIsRefused) {
    const std::string db = dir_.File("Clinic.gdb");
    fbtest::CreateDatabase(db, "create table CUSTOMER (id integer);");
    const std::string app = dir_.Path() + "/";
    WriteFileBytes(app + "Dbcourier.INI",
                       "[InBound]\nGDBpath=" + db +
                           "\nUserName=SYSDBA\nPassword=pw\nTask=EMAILREPORT\n"
                           "EmailAddr=ops@example.org\nErrorLogPath=x\nEmailSMTPServer=mail\n");
    // The ServerName-less job runs the EMAILREPORT task on the local database, whose mail step
    // triggers the close.
    TMainForm form(app, services_, true);
    mailer_.form = &form;
    form.FormCreate();
    const int status = QApplication::exec();

    EXPECT_EQ(status, kExitDone);
    EXPECT_TRUE(mailer_.stillOpen);
    EXPECT_EQ(ui_.Texts(RecordingUi::Kind::Message),
              std::vector<std::string>{"Can't close at the moment, backup in progress"});
    // The fake clock records the program's single three-second wait instead of sleeping.
    EXPECT_EQ(clock_.Waits(), std::vector<uint32_t>{3000});
    EXPECT_FALSE(form.Runner().Busy());
    // The report was still written, so the refused close did not cut the task short.
    EXPECT_TRUE(fs::exists(app + "Clinic.CSV"));
}

TEST_F(WorkerTest, ACloseBeforeTheJobIsReadEndsTheProgramAndKeepsTheJob) {
    const std::string app = dir_.Path() + "/";
    WriteFileBytes(app + "Dbcourier.INI", "[InBound]\nTask=REPORT\n");
    TMainForm form(app, services_, false);  // a real three-second timer
    form.FormCreate();
    // Delay 0 queues the close for the first turn of the event loop, before the three-second timer
    // reads the job.
    QTimer::singleShot(0, &form, &QWidget::close);
    EXPECT_EQ(QApplication::exec(), kExitDone);
    EXPECT_TRUE(fs::exists(app + "Dbcourier.INI"));
    // Nothing was shown, so no refusal message came either.
    EXPECT_TRUE(ui_.Entries().empty());
}

}  // namespace
