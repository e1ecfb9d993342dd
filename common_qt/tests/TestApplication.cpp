/*
 * Makes one offscreen GuardedApplication on first call and never deletes it.
 */
#include "common_qt/tests/TestApplication.h"

#include <QtGlobal>

#include "common_qt/CrashReporter.h"

GuardedApplication& TestApplication(const char* programName) {
    static GuardedApplication* app = [programName] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // These are static because the application object keeps argc and argv for its whole life.
        static int argc = 1;
        static char* argv[] = {const_cast<char*>(programName), nullptr};
        return new GuardedApplication(argc, argv);
    }();
    return *app;
}
