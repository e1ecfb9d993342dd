#pragma once
// Runs the worker of an acquisition window (IMD study, IMD mapping, ADC
// oscilloscope) on a thread of its own, and brings the worker's calls to the
// window's thread.
//
// Stopping is the same for the three windows: the stop is requested, the
// window's thread goes on processing its events (so the worker's last
// display call runs) until the worker has ended and cleared its collecting
// flag, the thread is joined, and only then does the window send its
// power-down commands.
#include <QObject>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/UiServices.h"
#include "workbench/imd/AcquisitionWorker.h"
#include "workbench/measurement/MeasurementFrame.h"

class QDialog;

// Runs f on the thread of context and waits until it has returned; an
// exception f throws is thrown again here. On context's own thread f runs at
// once. Throws std::runtime_error when context went away before f could run.
void InvokeOnThreadOf(QObject* context, const std::function<void()>& f);

// Message boxes that any thread may ask for: a call from another thread is
// shown by the context's thread while the caller waits.
class TUiThreadServices : public IUiServices {
public:
    TUiThreadServices(IUiServices& ui, QObject* context) : ui_(ui), context_(context) {}

    void ErrorBox(const std::string& text) override;
    void InformationBox(const std::string& text) override;
    void MessageBox(const std::string& text) override;
    void WarningBox(const std::string& text) override;
    bool Confirm(const std::string& text) override;
    bool ConfirmOkCancel(const std::string& text) override;
    bool InputBox(const std::string& caption, const std::string& prompt, std::string& value) override;

private:
    IUiServices& ui_;
    QObject* context_;
};

class TAcquisitionThread : public QObject {
    Q_OBJECT
public:
    explicit TAcquisitionThread(QObject* parent = nullptr);
    // A worker still running is asked to stop and joined.
    ~TAcquisitionThread() override;

    // Runs worker.Run(state) on a new thread (state.Begin() was called). While
    // it runs, the device's error boxes are shown through this thread; ui is
    // the device's own UI services, given back when the worker is joined.
    void Start(TAcquisitionWorker& worker, TAcquisitionState& state, IUiServices& ui);
    // A worker was started and not joined yet.
    bool Active() const { return thread_ != nullptr; }
    // Waits, with this thread's events processed, until the worker has ended,
    // then joins it. Returns the error that ended the worker, if one did.
    std::optional<std::string> WaitAndJoin();

    // Runs on this object's thread when a worker has ended by itself (an
    // error) and no join is under way yet.
    std::function<void()> OnEnded;

private:
    std::unique_ptr<QThread> thread_;
    std::unique_ptr<TUiThreadServices> boxes_;
    TAcquisitionWorker* worker_ = nullptr;
    TAcquisitionState* state_ = nullptr;
    IUiServices* ui_ = nullptr;
    std::optional<std::string> error_;
    quint64 generation_ = 0;
    bool joining_ = false;
};

// The life of a window's collections, the same for the three windows: Start
// (set-up on the window's thread, then the worker), Stop, a worker that ended
// by an error, and closing the window.
//
// A stop never blocks the window's thread: Stop asks the worker to stop and
// returns; the window's events go on being processed (so the worker's last
// display call runs, and a stop asked for from within one cannot deadlock),
// and when the worker has ended and cleared its collecting flag the thread is
// joined, then the window's power-down runs. Clicks while the stop is under
// way are the window's to ignore (Current() is Stopping); a close waits for
// the stop.
//
// Every way out of a collection ends alike: the power-down, the window's idle
// state (OnIdle: caption, controls), then the error that ended it in one
// error box. While a collection runs the device shows at most one error box
// of its own, power-down included.
class TAcquisitionControl : public QObject {
    Q_OBJECT
public:
    enum class Phase { Idle, Collecting, Stopping };

    // ui: the device's UI services, and where errors are reported.
    TAcquisitionControl(TAcquisitionWorker& worker, IUiServices& ui, QObject* parent = nullptr);
    // Shutdown.
    ~TAcquisitionControl() override;
    // The end of the window: a collection still running is stopped and
    // joined (waiting with events processed), without power-down.
    void Shutdown();

    Phase Current() const { return phase_; }
    // The worker's collecting flag (set at Start, cleared by the worker).
    bool Collecting() const { return state_.Collecting(); }

    // Start, when idle: collecting, then setUp on this thread, then the
    // worker. When setUp throws, no worker starts and the collection ends
    // with the error (PowerDown).
    void Start(const std::function<void()>& setUp);
    // Stop, while collecting: the stop request; powerDown follows the join.
    void Stop(const std::function<void()>& powerDown);
    // Closing the window. Idle: closeDown, then hide, at once. Collecting: a
    // Stop with stopPowerDown first. Stopping: the stop under way first.
    // After a stop, closeDown follows its power-down and hide comes last.
    void Close(const std::function<void()>& stopPowerDown, const std::function<void()>& closeDown,
               const std::function<void()>& hide);

    // The window's Start/Stop button: start when idle, stop while
    // collecting, nothing while a stop is under way.
    void Toggle(const std::function<void()>& start, const std::function<void()>& stop);
    // The window's close: Close, hiding the window last. An error goes to the
    // error box; a window that is idle after it is hidden all the same.
    void CloseWindow(QDialog& window, const std::function<void()>& stopPowerDown,
                     const std::function<void()>& closeDown);

    // The window's power-down after a worker that ended by an error.
    std::function<void()> PowerDown;
    // After every end of a collection, power-down done.
    std::function<void()> OnIdle;

    TAcquisitionThread& Thread() { return thread_; }

private:
    void Finish(const std::optional<std::string>& error);

    struct Closing {
        std::function<void()> closeDown;
        std::function<void()> hide;
    };

    TAcquisitionWorker& worker_;
    IUiServices& ui_;
    TAcquisitionState state_;
    TAcquisitionThread thread_;
    std::optional<frame::OneErrorBoxPerSection> boxes_;
    Phase phase_ = Phase::Idle;
    std::function<void()> pendingPowerDown_;
    std::optional<Closing> closing_;
};
