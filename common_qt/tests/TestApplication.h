#pragma once
// The application object of window tests: made once (offscreen unless
// QT_QPA_PLATFORM names another platform) and kept for the whole run, since
// it must outlive every widget. Compiled into the test programs that need it.
class GuardedApplication;

GuardedApplication& TestApplication(const char* programName);
