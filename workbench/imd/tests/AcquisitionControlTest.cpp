// The life of an acquisition window's collection, the same for the three
// windows: the worker's calls on the window's thread, Stop waiting for the
// worker before the power-down, a worker that ends by an error, a Start that
// fails half-way, clicks and closes while a stop waits, and the device's
// error boxes while a worker runs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <atomic>
#include <stdexcept>

#include "MeasurementTestSupport.h"
#include "common_qt/CrashReporter.h"
#include "workbench/imd/AcquisitionThread.h"

namespace {

// A worker whose body the test writes.
class ScriptedWorker : public TAcquisitionWorker {
public:
    using TAcquisitionWorker::TAcquisitionWorker;
    std::function<void(std::stop_token)> body;

protected:
    void Execute(std::stop_token stop) override { body(stop); }
};

class AcquisitionControlTest : public MeasurementTest {
protected:
    void SetUp() override {
        MeasurementTest::SetUp();
        TestApplication();
        control.PowerDown = [this] { Event("power down after error"); };
        control.OnIdle = [this] { Event("idle"); };
    }
    void Event(const std::string& e) {
        EXPECT_EQ(QThread::currentThread(), window.thread()) << e;
        events.push_back(e);
    }
    // The worker's display call: on the window's thread, the worker waiting.
    void Display(int n) {
        InvokeOnThreadOf(&window, [&] {
            Event("display " + std::to_string(n));
            if (onDisplay) onDisplay(n);
        });
    }

    QObject window;
    ScriptedWorker worker{core.Device, tclock};
    TAcquisitionControl control{worker, ui, &window};
    std::vector<std::string> events;
    std::function<void(int)> onDisplay;
};

TEST_F(AcquisitionControlTest, StopWaitsForTheWorkersLastCallThenPowersDown) {
    std::atomic<bool> stopSeen{false};
    worker.body = [&](std::stop_token stop) {
        for (int n = 1;; ++n) {
            Display(n);
            if (stop.stop_requested()) {
                stopSeen = true;
                return;
            }
        }
    };
    // The stop comes while the worker waits in its third display call.
    onDisplay = [&](int n) {
        if (n != 3) return;
        control.Stop([&] {
            EXPECT_FALSE(control.Collecting());
            EXPECT_FALSE(control.Thread().Active());  // joined
            Event("power down");
        });
    };
    control.Start([&] { Event("set up"); });
    EXPECT_EQ(control.Current(), TAcquisitionControl::Phase::Collecting);
    EXPECT_TRUE(control.Collecting());
    ASSERT_TRUE(ProcessEventsUntil([&] { return control.Current() == TAcquisitionControl::Phase::Idle; }));
    EXPECT_TRUE(stopSeen);
    EXPECT_EQ(events, (std::vector<std::string>{"set up", "display 1", "display 2", "display 3", "power down",
                                                "idle"}));
    EXPECT_EQ(ui.Entries().size(), 0u);
}

// A worker that ends by an error: power-down, idle, one error box; the
// next Start runs a new collection.
TEST_F(AcquisitionControlTest, WorkerEndedByAnErrorIsReportedOnceAndPoweredDown) {
    worker.body = [&](std::stop_token) {
        Display(1);
        throw ERangeError("Range check error");
    };
    control.Start([] {});
    ASSERT_TRUE(ProcessEventsUntil([&] { return control.Current() == TAcquisitionControl::Phase::Idle; }));
    EXPECT_EQ(events, (std::vector<std::string>{"display 1", "power down after error", "idle"}));
    EXPECT_EQ(ui.Texts(RecordingUi::Kind::Error), std::vector<std::string>{"Range check error"});
    EXPECT_FALSE(control.Collecting());
    EXPECT_FALSE(control.Thread().Active());

    events.clear();
    worker.body = [&](std::stop_token stop) {
        while (!stop.stop_requested()) Display(2);
    };
    onDisplay = [&](int) {
        if (control.Current() == TAcquisitionControl::Phase::Collecting) control.Stop([&] { Event("power down"); });
    };
    control.Start([] {});
    ASSERT_TRUE(ProcessEventsUntil([&] { return control.Current() == TAcquisitionControl::Phase::Idle; }));
    EXPECT_EQ(events.back(), "idle");
    EXPECT_EQ(ui.Entries().size(), 1u);
}

// A set-up that fails: no worker starts; the collection ends as after an error.
TEST_F(AcquisitionControlTest, StartFailingHalfWayEndsTheCollection) {
    bool ran = false;
    worker.body = [&](std::stop_token) { ran = true; };
    control.Start([&] {
        Event("set up");
        throw ERangeError("Range check error");
    });
    EXPECT_EQ(control.Current(), TAcquisitionControl::Phase::Idle);
    EXPECT_FALSE(control.Collecting());
    EXPECT_FALSE(control.Thread().Active());
    EXPECT_FALSE(ran);
    EXPECT_EQ(events, (std::vector<std::string>{"set up", "power down after error", "idle"}));
    EXPECT_EQ(ui.Texts(RecordingUi::Kind::Error), std::vector<std::string>{"Range check error"});
}

// While the stop is under way (the worker finishing its pass), a second
// Stop and a Start do nothing, and a close waits: the stop's power-down, then
// the close's, then the window hides.
TEST_F(AcquisitionControlTest, ClicksAndCloseWhileStoppingWaitForTheStop) {
    worker.body = [&](std::stop_token stop) {
        for (int n = 1;; ++n) {
            Display(n);
            if (stop.stop_requested()) {
                Display(n + 1);  // the rest of the pass
                Display(n + 2);
                return;
            }
        }
    };
    onDisplay = [&](int n) {
        if (n == 1) {
            control.Stop([&] { Event("power down"); });
            return;
        }
        EXPECT_EQ(control.Current(), TAcquisitionControl::Phase::Stopping);
        if (n != 2) return;
        control.Stop([&] { Event("second power down"); });
        control.Start([&] { Event("second set up"); });
        control.Close([&] { Event("close's stop power down"); }, [&] { Event("close down"); },
                      [&] { Event("hide"); });
    };
    control.Start([] {});
    ASSERT_TRUE(ProcessEventsUntil([&] { return control.Current() == TAcquisitionControl::Phase::Idle; }));
    EXPECT_EQ(events, (std::vector<std::string>{"display 1", "display 2", "display 3", "power down", "close down",
                                                "idle", "hide"}));
}

// Closing an idle window: its close power-down, then it hides; closing a
// collecting one stops it first.
TEST_F(AcquisitionControlTest, CloseIdleAtOnceCollectingAfterTheStop) {
    control.Close([&] { Event("stop power down"); }, [&] { Event("close down"); }, [&] { Event("hide"); });
    EXPECT_EQ(events, (std::vector<std::string>{"close down", "hide"}));

    events.clear();
    worker.body = [&](std::stop_token stop) {
        for (int n = 1; !stop.stop_requested(); ++n) Display(n);
    };
    onDisplay = [&](int n) {
        if (n == 2)
            control.Close([&] { Event("stop power down"); }, nullptr, [&] { Event("hide"); });
    };
    control.Start([] {});
    ASSERT_TRUE(ProcessEventsUntil([&] { return control.Current() == TAcquisitionControl::Phase::Idle; }));
    EXPECT_EQ(events, (std::vector<std::string>{"display 1", "display 2", "stop power down", "idle", "hide"}));
}

// A device failing while the worker runs shows its box through the window's
// thread, once for the whole collection, power-down included.
TEST_F(AcquisitionControlTest, DeviceBoxesComeThroughTheWindowThreadOncePerCollection) {
    class ThreadCheckingUi : public RecordingUi {
    public:
        explicit ThreadCheckingUi(QObject& window) : window_(window) {}
        void ErrorBox(const std::string& text) override {
            EXPECT_EQ(QThread::currentThread(), window_.thread());
            RecordingUi::ErrorBox(text);
        }

    private:
        QObject& window_;
    } boxes(window);
    core.Device.SetUi(&boxes);
    TAcquisitionControl checked(worker, boxes, &window);
    Set("device.plugged", "0");
    worker.body = [&](std::stop_token stop) {
        for (int n = 1; !stop.stop_requested(); ++n) {
            worker.Device().Go();
            worker.Device().Stop();
            Display(n);
        }
    };
    onDisplay = [&](int n) {
        if (n == 5) checked.Stop([&] { worker.Device().SetLowPowerMode(); });
    };
    checked.Start([] {});
    ASSERT_TRUE(ProcessEventsUntil([&] { return checked.Current() == TAcquisitionControl::Phase::Idle; }));
    EXPECT_EQ(boxes.Count(RecordingUi::Kind::Error), 1u);
    // Afterwards the device reports every failure again, on its own UI.
    worker.Device().SetLowPowerMode();
    EXPECT_EQ(boxes.Count(RecordingUi::Kind::Error), 2u);
}

}  // namespace
