#pragma once
// Stand-in for the crash reporter: an exception that escapes an event handler
// ends in an error box and one line in "bugreport.txt" in the program folder.
#include <QApplication>
#include <functional>
#include <string>

class IUiServices;

class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // Where the report line goes (default: the program folder / "bugreport.txt").
    void SetReportFile(const std::string& path) { reportFile_ = path; }
    // Boxes go through this; defaults to a Qt message box.
    void SetUi(IUiServices* ui) { ui_ = ui; }

    // Records and shows an exception that escaped a handler; also used by code
    // that catches exceptions at the top of a handler itself.
    void ReportException(const std::string& message);

private:
    std::string reportFile_;
    IUiServices* ui_ = nullptr;
};
