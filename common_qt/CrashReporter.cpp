/*
 * Catches exceptions that escape Qt's event delivery, appends a line with date, time, program name
 * and message to a report file, and then shows an error box through the IUiServices set with
 * SetUi, or through a Qt box when none is set. ReportHandlerException sends exceptions caught in
 * guarded signal handlers down the same path when the running application is a GuardedApplication.
 */
#include "common_qt/CrashReporter.h"

#include <QDir>
#include <QMessageBox>

#include "common/Clock.h"
#include "common/Regional.h"
#include "common/TobrinsUtils.h"
#include "common/UiServices.h"
#include "common_qt/QtText.h"

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The default report file lies next to the executable.
    reportFile_ = QDir(applicationDirPath()).filePath("bugreport.txt").toStdString();
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ReportException(e.what());
    } catch (...) {
        ReportException("Unknown exception");
    }
    // Reached only after a report; false tells Qt the event was not handled, and the program goes
    // on running.
    return false;
}

void GuardedApplication::ReportException(const std::string& message) {
    // The report line first, so that it is kept even if showing the box fails.
    try {
        // The stamp is formatted with the date and time format of the system locale.
        const std::string stamp = DateTimeToStr(NowLocal(), RegionalSettings::FromSystemLocale());
        WriteLineToFile(reportFile_, stamp + "  " + applicationName().toStdString() + ": " + message,
                        true);
    } catch (...) {
        // Nothing more can be done about a report file that cannot be written.
    }
    if (ui_) ui_->ErrorBox(message);
    else QMessageBox::critical(nullptr, applicationDisplayName(), FromAnsi(message));
}

void ReportHandlerException(const std::string& message) {
    // dynamic_cast gives null when the application object is a plain QApplication or does not
    // exist, and the code then falls back to a bare error box.
    if (auto* app = dynamic_cast<GuardedApplication*>(QCoreApplication::instance()))
        app->ReportException(message);
    else
        QMessageBox::critical(nullptr, QApplication::applicationDisplayName(), FromAnsi(message));
}
