#pragma once
// Shared by the device-link tests: the simulated probe interface, loaded
// through the real driver binding, and a fixture that opens it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/UiServices.h"
#include "devicelink/D2XXUnit.h"
#include "devicelink/usb_base.h"
#include "probesim/ProbeSimClient.h"

using Bytes = std::vector<uint8_t>;

// Reaches the fields the tests have to set up directly.
class tUSBbaseTestAccess {
public:
    static void SetOpened(tUSBbase& d, bool on) { d.Opened = on; }
};

inline OsVersionInfo NtVersion(uint32_t major, uint32_t minor) {
    return {OsVersionInfo::Platform::NT, major, minor};
}

// Binding loaded with the simulator, simulator back to a healthy board, one
// device object with a recording UI.
class SimulatedDeviceTest : public ::testing::Test {
protected:
    SimulatedDeviceTest() : sim(PROBESIM_LIBRARY_PATH) {}

    void SetUp() override {
        LoadDriverLibrary(NtVersion(5, 1), PROBESIM_LIBRARY_PATH);
        ASSERT_TRUE(DriverLibraryLoaded());
        sim.Reset();
        device.SetUi(&ui);
    }
    void TearDown() override {
        device.Done();
        UnloadDriverLibrary();
    }

    void Set(const std::string& key, const std::string& value) {
        ASSERT_TRUE(sim.Set(key, value)) << key << " = " << value;
    }

    // Signs on and empties the frame log.
    void OpenSignedOn() {
        ASSERT_TRUE(device.OpenDriver()) << device.GetStatusText();
        sim.ClearFrames();
    }

    ProbeSimClient sim;
    RecordingUi ui;
    tUSBbase device;
};
