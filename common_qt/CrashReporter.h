#pragma once
// Stand-in for the crash reporter: an exception that escapes an event handler
// ends in an error box and one line in "bugreport.txt" in the program folder.
#include <QApplication>
#include <concepts>
#include <exception>
#include <functional>
#include <string>
#include <utility>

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

// Reports an exception that an event handler let escape: through the running
// GuardedApplication (report line and error box), else in a plain error box.
void ReportHandlerException(const std::string& message);

// An event handler for connect(): an exception it throws is reported at once
// and goes no further. Qt's signal and widget code is not built to be unwound
// (an exception crossing it leaks and leaves its state half-changed; Qt calls
// it undefined), so every handler connected to a signal is wrapped in this.
template <class F>
class GuardedHandler {
public:
    explicit GuardedHandler(F f) : f_(std::move(f)) {}

    template <class... Args>
        requires std::invocable<F&, Args...>
    void operator()(Args&&... args) {
        try {
            std::invoke(f_, std::forward<Args>(args)...);
        } catch (const std::exception& e) {
            ReportHandlerException(e.what());
        } catch (...) {
            ReportHandlerException("Unknown exception");
        }
    }

private:
    F f_;
};

template <class F>
GuardedHandler<F> Guarded(F f) {
    return GuardedHandler<F>(std::move(f));
}
