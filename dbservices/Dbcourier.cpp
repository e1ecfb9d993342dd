// Dbcourier: the one-shot database job runner. Another program writes
// "Dbcourier.INI" beside it and starts it; three seconds later the job is
// read, its file deleted and its task run; the exit status tells how it went.
//
// Test seams: TESSAVOX_UI_LOG names a file that takes the message boxes as
// lines instead of showing them; TESSAVOX_FAKE_SLEEPER=1 lets the three
// seconds before the job and the pause before a restore pass at once (the
// waits are then written to that file as a line "Waits: ...").
#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/Clock.h"
#include "common/Paths.h"
#include "common/Regional.h"
#include "common_qt/AppFont.h"
#include "common_qt/QtUiServices.h"
#include "common_qt/SignalClose.h"
#include "dbservices/BoxLog.h"
#include "dbservices/DialUp.h"
#include "dbservices/IBApi.h"
#include "dbservices/InstanceLock.h"
#include "dbservices/SmtpMail.h"
#include "dbservices/worker.h"
#include "fbclient/Database.h"
#include "fbclient/Signals.h"

namespace {

const char* const kSecondCopyCaption = "Application already running";
const char* const kSecondCopyText = "Only allow single instance of Vantex data services applet!";

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

int Run(int argc, char** argv) {
    SignalCloser::HoldSignals();
    fb::SettleSignals();
    // Nothing is read from a console: a restore whose backup file ends early
    // must not wait for somebody to name the next volume.
    if (std::freopen("/dev/null", "r", stdin) == nullptr) {
        // Without /dev/null standard input stays closed, which reads as its end too.
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    std::setlocale(LC_ALL, "");
    UseApplicationFont();
    // A TERM, INT or HUP closes the window, which ends the program; while a
    // task runs the close is refused without a box, and the task's own end
    // closes the window.
    TMainForm* mainForm = nullptr;
    SignalCloser closer([&mainForm] {
        if (mainForm == nullptr) return false;
        if (!mainForm->Runner().Busy()) mainForm->close();
        return true;
    });

    std::unique_ptr<BoxLogUi> boxLog;
    std::unique_ptr<QtUiServices> boxes;
    IUiServices* ui = nullptr;
    if (const std::string log = Environment("TESSAVOX_UI_LOG"); !log.empty()) {
        boxLog = std::make_unique<BoxLogUi>(log);
        ui = boxLog.get();
    } else {
        boxes = std::make_unique<QtUiServices>();
        ui = boxes.get();
    }

    InstanceLock instance(InstanceLock::DefaultPath());
    if (instance.Acquire() == InstanceLock::Result::HeldElsewhere) {
        if (boxLog) boxLog->ErrorBox(kSecondCopyText);
        else QtUiServices(nullptr, QString::fromLatin1(kSecondCopyCaption)).ErrorBox(kSecondCopyText);
        return kExitSecondCopy;
    }

    const bool fakeWaits = Environment("TESSAVOX_FAKE_SLEEPER") == "1";
    SystemClock systemClock;
    FakeClock fakeClock;
    IClock& clock = fakeWaits ? static_cast<IClock&>(fakeClock) : systemClock;
    PonDialUp dialUp(clock);
    CurlMailer mailer;
    IButilsObj.SetUi(ui);

    DbcourierServices services;
    services.ui = ui;
    services.clock = &clock;
    services.services = &IButilsObj;
    services.dialUp = &dialUp;
    services.mailer = &mailer;
    services.regional = RegionalSettings::FromSystemLocale();
    TMainForm form(AppFolder(), services, fakeWaits);
    mainForm = &form;
    IButilsObj.SetProcessMessages([&form] { form.ProcessMessages(); });
    form.FormCreate();
    const int status = QApplication::exec();
    IButilsObj.SetProcessMessages({});
    IButilsObj.SetUi(nullptr);

    if (fakeWaits && boxLog) {
        std::string waits;
        for (uint32_t w : fakeClock.Waits()) waits += (waits.empty() ? "" : ",") + std::to_string(w);
        boxLog->Write("Waits", waits);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    fb::ShutdownAndExit(Run(argc, argv));
}
