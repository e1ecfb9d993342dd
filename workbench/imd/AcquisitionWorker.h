#pragma once
// What the three acquisition windows (IMD study, IMD mapping, ADC
// oscilloscope) share of their workers, free of widgets and threads: the stop
// request and the collecting flag, and the worker body that clears the flag
// on every way out and hands back the error that ended it.
//
// The window sets the flag at Start and asks for the stop; the worker ends
// after the pass or measurement in hand and clears the flag as the last
// thing it does. In the program a thread runs the body (AcquisitionThread.h);
// tests call Run on their own thread with a display sink that asks for the
// stop.
#include <atomic>
#include <optional>
#include <stop_token>
#include <string>

class IClock;
class tUSBbase;

class TAcquisitionState {
public:
    // Start: collecting, with a fresh stop request.
    void Begin();
    void RequestStop() { stop_.request_stop(); }
    bool StopRequested() const { return stop_.stop_requested(); }
    std::stop_token Token() const { return stop_.get_token(); }
    bool Collecting() const { return collecting_.load(); }
    // The worker's last act.
    void EndCollecting() { collecting_.store(false); }

private:
    std::stop_source stop_;
    std::atomic<bool> collecting_{false};
};

class TAcquisitionWorker {
public:
    TAcquisitionWorker(tUSBbase& device, IClock& sleeper) : device_(device), sleeper_(sleeper) {}
    virtual ~TAcquisitionWorker() = default;
    TAcquisitionWorker(const TAcquisitionWorker&) = delete;
    TAcquisitionWorker& operator=(const TAcquisitionWorker&) = delete;

    // The worker body: Execute until it sees the stop request. The collecting
    // flag is cleared on every way out; the message of an exception that
    // ended the body is returned, nothing when it ended on the stop request.
    std::optional<std::string> Run(TAcquisitionState& state);

    tUSBbase& Device() { return device_; }
    IClock& Sleeper() { return sleeper_; }

protected:
    virtual void Execute(std::stop_token stop) = 0;

    tUSBbase& device_;
    IClock& sleeper_;
};
