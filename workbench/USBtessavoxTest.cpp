// The bench test program for the USB probe interface.
#include <clocale>
#include <string>
#include <vector>

#include "common/AnsiText.h"
#include "common/Clock.h"
#include "common/Regional.h"
#include "common_qt/CrashReporter.h"
#include "common_qt/QtUiServices.h"
#include "common_qt/SignalClose.h"
#include "devicelink/D2XXUnit.h"
#include "workbench/RunFiles.h"
#include "workbench/main.h"

int main(int argc, char** argv) {
    SignalCloser::HoldSignals();
    // The driver library is loaded before any window exists.
    LoadDriverLibrary();
    int result = 0;
    {
        GuardedApplication app(argc, argv);
        SetUpApplication(app);
        std::setlocale(LC_ALL, "");
        // A TERM, INT or HUP closes the main window as its close button would,
        // so that the tester's name is stored; the login box and any other box
        // open at the time are closed first.
        TForm1* mainWindow = nullptr;
        SignalCloser closer([&mainWindow] {
            if (mainWindow == nullptr) return false;
            mainWindow->close();
            return true;
        });

        ProgramInfo info;
        for (int i = 1; i < argc; ++i) info.arguments.push_back(Utf8ToCp1252(argv[i]));
        info.appDir = ResolveAppFolder("");
        info.versionText = ProgramVersionText();
        app.SetReportFile(info.appDir + "bugreport.txt");

        SystemClock clock;
        QtUiServices ui(nullptr, QString::fromLatin1(kApplicationTitle));
        app.SetUi(&ui);
        const RegionalSettings regional = RegionalSettings::FromSystemLocale();
        TForm1 form(ui, clock, regional, info);
        ui.SetParent(&form);
        form.show();
        mainWindow = &form;
        result = app.exec();
    }
    UnloadDriverLibrary();
    return result;
}
