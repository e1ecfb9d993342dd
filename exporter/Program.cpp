#include "exporter/Program.h"

#include <clocale>

#include "common/Clock.h"
#include "common/Regional.h"
#include "common_qt/AppFont.h"
#include "common_qt/CrashReporter.h"
#include "common_qt/QtUiServices.h"
#include "common_qt/SignalClose.h"
#include "exporter/SysInfo.h"
#include "exporter/Writers.h"
#include "exporter/main.h"
#include "fbclient/Signals.h"

namespace outwarder {

int RunOutwarder(int argc, char** argv, const RunHooks& hooks) {
    SignalCloser::HoldSignals();
    fb::SettleSignals();
    GuardedApplication app(argc, argv);
    std::setlocale(LC_ALL, "");
    UseApplicationFont();
    // A TERM, INT or HUP closes the window as its close button would: the
    // transaction is committed and the database closed (after an export that
    // runs at the time).
    TForm1* mainWindow = nullptr;
    SignalCloser closer([&mainWindow] {
        if (mainWindow == nullptr) return false;
        mainWindow->close();
        return true;
    });
    // The program writes no log: an error that escapes a handler only shows its box.
    app.SetReportFile({});
    if (hooks.started) hooks.started();

    SystemClock clock;
    QtUiServices ui(nullptr, QStringLiteral("Outwarder"));
    app.SetUi(&ui);
    const RegionalSettings regional = RegionalSettings::FromSystemLocale();
    LinuxPlatform platform;
    SystemDriveChecks drives;
    TForm1 form(ui, clock, regional, platform, drives);
    if (form.StartupStopped()) return 0;
    ui.SetParent(&form);
    form.show();
    mainWindow = &form;
    if (hooks.shown) hooks.shown(form);
    return app.exec();
}

}  // namespace outwarder
