// The driver binding: operating-system check, loading and unloading the
// driver library, and what the device object sees when it cannot be used.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "devicelink/tests/DeviceTestSupport.h"

namespace {

using Platform = OsVersionInfo::Platform;

// Each case passes a version record to UsbSupportedFor. The 9x family needs a version above 4.0,
// while NT needs a major version above 4, so NT 4.90 is still refused.
TEST(UsbSupportTest, NineXAboveFourZeroAndNtAboveFour) {
    const struct {
        Platform platform;
        uint32_t major, minor;
        bool supported;
    } cases[] = {
        {Platform::Win9x, 3, 95, false},  // before Windows 95
        {Platform::Win9x, 4, 0, false},   // Windows 95
        {Platform::Win9x, 4, 10, true},   // Windows 98
        {Platform::Win9x, 4, 90, true},   // Windows Me
        {Platform::Win9x, 5, 0, true},
        {Platform::NT, 3, 51, false},
        {Platform::NT, 4, 0, false},  // NT 4
        {Platform::NT, 4, 90, false},
        {Platform::NT, 5, 0, true},  // 2000
        {Platform::NT, 6, 1, true},
        {Platform::NT, 10, 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UsbSupportedFor({c.platform, c.major, c.minor}), c.supported)
            << (c.platform == Platform::NT ? "NT " : "9x ") << c.major << "." << c.minor;
    }
    // The running system must pass as well, since SystemOsVersion reports NT 5.0.
    const OsVersionInfo here = SystemOsVersion();
    EXPECT_EQ(here.platform, Platform::NT);
    EXPECT_GT(here.major, 4u);
    EXPECT_TRUE(UsbSupportedFor(here));
}

class DriverLoadTest : public ::testing::Test {
protected:
    // Unsetting the variable and unloading after every test keeps one test's library and open
    // handle out of the next.
    void TearDown() override {
        unsetenv(kDriverLibraryVariable);
        UnloadDriverLibrary();
    }
    // OpenDriver must raise with the message, leave the object closed and send nothing.
    void ExpectOpenRaises(const std::string& message) {
        tUSBbase device;
        try {
            device.OpenDriver();
            ADD_FAILURE() << "OpenDriver did not raise";
        } catch (const EUSBDriverError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_FALSE(device.IsOpened());
        EXPECT_EQ(device.GetStatusText(), "");
        EXPECT_FALSE(UsbDeviceOpen());
    }
};

TEST_F(DriverLoadTest, UnsupportedSystemLoadsNothingAndOpenRaises) {
    // Both unsupported records are loaded with a real library path, so the refusal comes from the
    // version check alone.
    for (const OsVersionInfo os : {OsVersionInfo{Platform::Win9x, 4, 0}, NtVersion(4, 0)}) {
        LoadDriverLibrary(os, PROBESIM_LIBRARY_PATH);
        EXPECT_FALSE(UsbSupported());
        EXPECT_FALSE(DriverLibraryLoaded());
        ExpectOpenRaises(kNoUsbSupportMessage);
    }
    EXPECT_EQ(std::string(kNoUsbSupportMessage),
              "USB driver could not be found. No operating system support for USB in Win95 and "
              "NT4.");
}

TEST_F(DriverLoadTest, MissingLibraryOrMissingEntryPointCountsAsNotLoaded) {
    // A path that does not load and a library that loads but lacks FT_EE_Read must both leave the
    // binding unloaded.
    for (const char* path : {"/nonexistent/libftd2xx.so", STUB_FTD2XX_LIBRARY_PATH}) {
        SCOPED_TRACE(path);
        LoadDriverLibrary(NtVersion(5, 1), path);
        EXPECT_TRUE(UsbSupported());
        EXPECT_FALSE(DriverLibraryLoaded());
        ExpectOpenRaises(kNoDriverLibraryMessage);
        // The wrappers do not reach a driver that is not there.
        EXPECT_EQ(WriteUsbBuffer(1), 0);
        EXPECT_EQ(ReadUsbBuffer(1), 0);
        // GetFTDeviceCount returns FT_INVALID_HANDLE while no library is loaded.
        EXPECT_NE(GetFTDeviceCount(), FT_OK);
    }
    EXPECT_EQ(std::string(kNoDriverLibraryMessage),
              "USB driver library could not be found. Suggest re-install, or check for "
              "ftd2xx.dll in system directory.");
}

TEST_F(DriverLoadTest, EnvironmentNamesTheLibraryInPlaceOfTheDriver) {
    unsetenv(kDriverLibraryVariable);
    EXPECT_EQ(DriverLibraryPath(), "libftd2xx.so");
    // An empty variable counts as unset.
    setenv(kDriverLibraryVariable, "", 1);
    EXPECT_EQ(DriverLibraryPath(), "libftd2xx.so");

    setenv(kDriverLibraryVariable, PROBESIM_LIBRARY_PATH, 1);
    EXPECT_EQ(DriverLibraryPath(), PROBESIM_LIBRARY_PATH);
    ProbeSimClient sim(PROBESIM_LIBRARY_PATH);
    sim.Reset();
    // The load without arguments takes the path from the environment and the version from
    // SystemOsVersion.
    LoadDriverLibrary();
    ASSERT_TRUE(DriverLibraryLoaded());
    tUSBbase device;
    EXPECT_TRUE(device.OpenDriver()) << device.GetStatusText();
    device.CloseDriver();
}

TEST_F(DriverLoadTest, UnloadClosesAnOpenHandleAndReloadWorks) {
    ProbeSimClient sim(PROBESIM_LIBRARY_PATH);
    sim.Reset();
    LoadDriverLibrary(NtVersion(5, 1), PROBESIM_LIBRARY_PATH);
    tUSBbase device;
    ASSERT_TRUE(device.OpenDriver());
    EXPECT_TRUE(UsbDeviceOpen());
    UnloadDriverLibrary();
    EXPECT_FALSE(DriverLibraryLoaded());
    EXPECT_FALSE(UsbDeviceOpen());
    // The simulator sees its handle closed by the unload.
    EXPECT_EQ(sim.OpenHandles(), 0);
    // The object is not told; its commands now reach nothing.
    sim.ClearFrames();
    // The frame count shows that the object's own Opened flag does not get a command through a
    // binding whose handle is gone.
    device.Go();
    EXPECT_EQ(sim.FrameCount(), 0u);

    LoadDriverLibrary(NtVersion(5, 1), PROBESIM_LIBRARY_PATH);
    tUSBbase again;
    // After the reload a new object opens exactly one handle, and CloseDriver releases it again.
    EXPECT_TRUE(again.OpenDriver());
    EXPECT_EQ(sim.OpenHandles(), 1);
    again.CloseDriver();
    EXPECT_EQ(sim.OpenHandles(), 0);
}

// A description longer than the driver's list text is cut to 49 characters.
TEST_F(DriverLoadTest, ListTextIsCutTo49Characters) {
    ProbeSimClient sim(PROBESIM_LIBRARY_PATH);
    sim.Reset();
    // Sixty characters, more than the 49 the binding keeps.
    const std::string longText(60, 'D');
    ASSERT_TRUE(sim.Set("device.description", longText));
    LoadDriverLibrary(NtVersion(5, 1), PROBESIM_LIBRARY_PATH);
    tUSBbase device;
    ASSERT_TRUE(device.OpenDriver());
    // The serial number is short enough to come through whole.
    EXPECT_EQ(device.GetDeviceDescription(0), std::string(49, 'D'));
    EXPECT_EQ(device.GetDeviceSerial(0), "TV000001");
}

}  // namespace
