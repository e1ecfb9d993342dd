/*
 * Worker calls are carried to a window's thread, and each window's worker runs on a thread of its
 * own. InvokeOnThreadOf runs a function on the context's thread and waits for it;
 * TUiThreadServices uses it for every message box. TAcquisitionThread lends the device these boxes
 * for one run, starts a QThread around worker.Run, and in WaitAndJoin waits with events still
 * processed, then joins and gives the device its own UI services back. TAcquisitionControl moves
 * Idle → Collecting → Stopping → Idle. Each end passes through Finish: power-down, closeDown,
 * OnIdle, error box, hide.
 */
#include "workbench/imd/AcquisitionThread.h"

#include <QDialog>
#include <QEventLoop>
#include <exception>
#include <stdexcept>

#include "common_qt/CrashReporter.h"
#include "devicelink/usb_base.h"

void InvokeOnThreadOf(QObject* context, const std::function<void()>& f) {
    // On the context's own thread a blocking queued call would wait for itself, so f runs
    // directly.
    if (QThread::currentThread() == context->thread()) {
        f();
        return;
    }
    std::exception_ptr error;
    bool ran = false;
    // The lambda catches f's exception so that it can be thrown again on the caller's thread after
    // the blocking call returns.
    const bool posted = QMetaObject::invokeMethod(
        context,
        [&] {
            ran = true;
            try {
                f();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error) std::rethrow_exception(error);
    // invokeMethod returns false, or the lambda never ran, when the context was gone before its
    // event could be processed.
    if (!posted || !ran) throw std::runtime_error("The window closed before the worker's call could run");
}

void TUiThreadServices::ErrorBox(const std::string& text) {
    InvokeOnThreadOf(context_, [&] { ui_.ErrorBox(text); });
}

void TUiThreadServices::InformationBox(const std::string& text) {
    InvokeOnThreadOf(context_, [&] { ui_.InformationBox(text); });
}

void TUiThreadServices::MessageBox(const std::string& text) {
    InvokeOnThreadOf(context_, [&] { ui_.MessageBox(text); });
}

void TUiThreadServices::WarningBox(const std::string& text) {
    InvokeOnThreadOf(context_, [&] { ui_.WarningBox(text); });
}

bool TUiThreadServices::Confirm(const std::string& text) {
    bool yes = false;
    InvokeOnThreadOf(context_, [&] { yes = ui_.Confirm(text); });
    return yes;
}

bool TUiThreadServices::ConfirmOkCancel(const std::string& text) {
    bool ok = false;
    InvokeOnThreadOf(context_, [&] { ok = ui_.ConfirmOkCancel(text); });
    return ok;
}

bool TUiThreadServices::InputBox(const std::string& caption, const std::string& prompt, std::string& value) {
    bool ok = false;
    InvokeOnThreadOf(context_, [&] { ok = ui_.InputBox(caption, prompt, value); });
    return ok;
}

TAcquisitionThread::TAcquisitionThread(QObject* parent) : QObject(parent) {}

TAcquisitionThread::~TAcquisitionThread() {
    if (!thread_) return;
    if (state_) state_->RequestStop();
    try {
        WaitAndJoin();
    } catch (...) {
        // Nothing more can be done for a worker at the end of the window.
    }
}

void TAcquisitionThread::Start(TAcquisitionWorker& worker, TAcquisitionState& state, IUiServices& ui) {
    if (thread_) throw std::logic_error("An acquisition worker is running already");
    worker_ = &worker;
    state_ = &state;
    ui_ = &ui;
    error_.reset();
    boxes_ = std::make_unique<TUiThreadServices>(ui, this);
    // For this run the device's boxes go through boxes_, so a box requested by the worker thread
    // is shown on this object's thread.
    worker.Device().SetUi(boxes_.get());
    // error_ is written on the worker thread and read only after wait() in WaitAndJoin.
    thread_.reset(QThread::create([this, &worker, &state] { error_ = worker.Run(state); }));
    thread_->setObjectName(QStringLiteral("AcquisitionWorker"));
    // A finished signal queued by an earlier run carries an old generation and is ignored.
    // joining_ keeps OnEnded from running while a join is already handling the end.
    const quint64 generation = ++generation_;
    connect(thread_.get(), &QThread::finished, this, Guarded([this, generation] {
                if (generation == generation_ && thread_ && !joining_ && OnEnded) OnEnded();
            }),
            Qt::QueuedConnection);
    thread_->start();
}

std::optional<std::string> TAcquisitionThread::WaitAndJoin() {
    if (!thread_) return std::nullopt;
    joining_ = true;
    if (!thread_->isFinished()) {
        QEventLoop loop;
        connect(thread_.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        // isFinished is checked again after the connect: a finish signalled before the connect
        // would never quit the loop.
        if (!thread_->isFinished()) loop.exec();
    }
    thread_->wait();
    thread_.reset();
    // The device gets its own UI services back before boxes_ is destroyed, so it never holds a
    // pointer to the freed boxes.
    worker_->Device().SetUi(ui_);
    boxes_.reset();
    state_ = nullptr;
    joining_ = false;
    // The error is handed out once; a later call gets nothing.
    return std::exchange(error_, std::nullopt);
}

TAcquisitionControl::TAcquisitionControl(TAcquisitionWorker& worker, IUiServices& ui, QObject* parent)
    : QObject(parent), worker_(worker), ui_(ui) {
    thread_.OnEnded = [this] {
        // A worker ends by itself only through an error.
        if (phase_ == Phase::Collecting) pendingPowerDown_ = PowerDown;
        Finish(thread_.WaitAndJoin());
    };
}

TAcquisitionControl::~TAcquisitionControl() { Shutdown(); }

void TAcquisitionControl::Shutdown() {
    if (!thread_.Active()) return;
    phase_ = Phase::Stopping;
    state_.RequestStop();
    try {
        thread_.WaitAndJoin();
    } catch (...) {
        // Nothing more can be done for a worker at the end of the window.
    }
    boxes_.reset();
    // The end of the window sends no power-down and runs no pending close.
    pendingPowerDown_ = nullptr;
    closing_.reset();
    phase_ = Phase::Idle;
}

void TAcquisitionControl::Start(const std::function<void()>& setUp) {
    if (phase_ != Phase::Idle) return;
    phase_ = Phase::Collecting;
    // A fresh stop source and the collecting flag are set before setUp, so Collecting() is true
    // during set-up.
    state_.Begin();
    boxes_.emplace(worker_.Device());
    try {
        setUp();
        thread_.Start(worker_, state_, ui_);
    } catch (const std::exception& e) {
        // No worker ran to clear the flag, so it is cleared here.
        state_.EndCollecting();
        pendingPowerDown_ = PowerDown;
        Finish(e.what());
    }
}

void TAcquisitionControl::Stop(const std::function<void()>& powerDown) {
    if (phase_ != Phase::Collecting) return;
    phase_ = Phase::Stopping;
    // powerDown may be empty, as when a close passes none; Finish then skips it.
    pendingPowerDown_ = powerDown;
    state_.RequestStop();
}

void TAcquisitionControl::Toggle(const std::function<void()>& start,
                                 const std::function<void()>& stop) {
    switch (phase_) {
        case Phase::Idle: start(); break;
        case Phase::Collecting: stop(); break;
        case Phase::Stopping: break;  // a click while the stop waits
    }
}

void TAcquisitionControl::CloseWindow(QDialog& window, const std::function<void()>& stopPowerDown,
                                      const std::function<void()>& closeDown) {
    // A close while collecting waits for the stop; the window hides afterwards.
    try {
        // QDialog::reject is called by name, not through the override, so hiding does not come
        // back into CloseWindow.
        Close(stopPowerDown, closeDown, [&window] { window.QDialog::reject(); });
    } catch (const std::exception& e) {
        ReportHandlerException(e.what());
        // Only an idle window is hidden here; a collection still under way keeps the window open.
        if (phase_ == Phase::Idle) window.QDialog::reject();
    }
}

void TAcquisitionControl::Close(const std::function<void()>& stopPowerDown,
                                const std::function<void()>& closeDown, const std::function<void()>& hide) {
    if (phase_ == Phase::Idle) {
        if (closeDown) closeDown();
        if (hide) hide();
        return;
    }
    Stop(stopPowerDown);
    // When already Stopping, Stop returns without change, so the earlier stop's power-down stays
    // pending and the close follows it.
    closing_ = Closing{closeDown, hide};
}

void TAcquisitionControl::Finish(const std::optional<std::string>& error) {
    // Both are taken out before anything runs, so each runs at most once per end.
    const std::function<void()> powerDown = std::exchange(pendingPowerDown_, nullptr);
    const std::optional<Closing> closing = std::exchange(closing_, std::nullopt);
    {
        // The power-down belongs to the collection (its failures share its one
        // box); whatever it meets, the collection is over afterwards.
        struct EndOfCollection {
            TAcquisitionControl& control;
            // This runs even when powerDown or closeDown throws. The exception then leaves Finish,
            // and OnIdle, the error box and hide do not run.
            ~EndOfCollection() {
                control.boxes_.reset();
                control.phase_ = Phase::Idle;
            }
        } end{*this};
        if (powerDown) powerDown();
        if (closing && closing->closeDown) closing->closeDown();
    }
    // The order is fixed: idle state first, then the error box, then hide.
    if (OnIdle) OnIdle();
    if (error) ui_.ErrorBox(*error);
    if (closing && closing->hide) closing->hide();
}
