#pragma once
// Ends a program through its normal close when a TERM, INT or HUP signal
// arrives (kill, Ctrl+C in its terminal, the terminal closed, a shutdown), so
// that what the close handler keeps (settings, an open transaction) is kept.
//
// The signal handler only writes a byte to a socket; the close itself runs on
// the user-interface thread: first any modal box or window is closed as its
// close box would (a question gets its escape answer, "No" or "Cancel"), then
// the main window is asked to close, once. A close that the window refuses
// (a measurement, an export or a task under way) is left to the window, which
// carries it out or ends the program when that work is done. Until the
// program ends, boxes that still open are closed the same way.
//
// The handling stays until the process has ended, not only while the
// SignalCloser lives: a signal that comes while the program shuts down (after
// its window closed, while the database engine ends) is the same request as
// the close under way and changes nothing, so the program ends with the
// status its close gives. A signal that was ignored when the program started
// (nohup) stays ignored.
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <memory>

class SignalCloser : public QObject {
public:
    // closeMainWindow asks the main window to close, as its close button
    // would, and returns true; false while there is no main window yet.
    explicit SignalCloser(std::function<bool()> closeMainWindow);
    ~SignalCloser() override;
    SignalCloser(const SignalCloser&) = delete;
    SignalCloser& operator=(const SignalCloser&) = delete;

    // A signal has arrived.
    bool Requested() const { return requested_; }

    // Called first thing in main: a TERM, INT or HUP that arrives before the
    // SignalCloser exists (while the application object is made) waits for
    // it instead of ending the program at once. The SignalCloser lets them
    // through again (a signal that was already held back stays so).
    static void HoldSignals();

private:
    static void DrainWakeUps();
    void SignalArrived();
    void Step();

    std::function<bool()> closeMainWindow_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer retry_;
    bool requested_ = false;
    bool mainAsked_ = false;
    bool inStep_ = false;
};
