// The re-export utility of the screening product.
#include <clocale>

#include "common/Clock.h"
#include "common/Regional.h"
#include "common_qt/AppFont.h"
#include "common_qt/CrashReporter.h"
#include "common_qt/QtUiServices.h"
#include "exporter/SysInfo.h"
#include "exporter/Writers.h"
#include "exporter/main.h"
#include "fbclient/Database.h"

namespace {

int Run(int argc, char** argv) {
    GuardedApplication app(argc, argv);
    std::setlocale(LC_ALL, "");
    UseApplicationFont();
    // The program writes no log: an error that escapes a handler only shows its box.
    app.SetReportFile({});

    SystemClock clock;
    QtUiServices ui(nullptr, QStringLiteral("Outwarder"));
    app.SetUi(&ui);
    const RegionalSettings regional = RegionalSettings::FromSystemLocale();
    outwarder::LinuxPlatform platform;
    outwarder::SystemDriveChecks drives;
    outwarder::TForm1 form(ui, clock, regional, platform, drives);
    if (form.StartupStopped()) return 0;
    ui.SetParent(&form);
    form.show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    fb::ShutdownAndExit(Run(argc, argv));
}
