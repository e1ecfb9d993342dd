#pragma once
// Run-time binding of the FTDI D2XX driver library. The library is loaded by
// name when the program starts (only when the operating system can do USB),
// its nine entry points are resolved by name, and the few driver calls the
// device object needs are wrapped around two fixed transfer buffers.
//
// The library is "libftd2xx.so"; the environment variable
// TESSAVOX_FTD2XX_LIBRARY may name another library with the same entry points
// (the simulated probe interface) to load in its place.
//
// The binding state exists once per program and has no lock: only the device
// object uses it, from one thread at a time.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "devicelink/D2XXApi.h"

// Raised when the driver cannot be used at all (no USB support, library missing).
class EUSBDriverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The operating-system version record the USB check looks at.
struct OsVersionInfo {
    enum class Platform { Win9x, NT };
    Platform platform = Platform::NT;
    uint32_t major = 0;
    uint32_t minor = 0;
};

// NT family with a major version above 4, or the 9x family above 4.0.
bool UsbSupportedFor(const OsVersionInfo& os);
// The record of the running system: Linux counts as the NT family above 4.
OsVersionInfo SystemOsVersion();

inline constexpr const char* kDriverLibraryName = "libftd2xx.so";
inline constexpr const char* kDriverLibraryVariable = "TESSAVOX_FTD2XX_LIBRARY";
// The library to load: the one the environment names, else kDriverLibraryName.
std::string DriverLibraryPath();

inline constexpr const char* kNoUsbSupportMessage =
    "USB driver could not be found. No operating system support for USB in Win95 and NT4.";
inline constexpr const char* kNoDriverLibraryMessage =
    "USB driver library could not be found. Suggest re-install, or check for ftd2xx.dll in "
    "system directory.";

// Transfer buffers: every frame is built from OutBuffer[0]; every read lands at InBuffer[0].
inline constexpr int32_t kOutBufferSize = 32768;
inline constexpr int32_t kInBufferSize = 1048576;
extern std::array<uint8_t, kOutBufferSize> OutBuffer;
extern std::array<uint8_t, kInBufferSize> InBuffer;

// Area that FT_ListDevices fills: a 32-bit count, or a NUL-terminated text from byte 4.
inline constexpr int kListTextArea = 64;
inline constexpr int kListTextMax = 49;
extern std::array<uint8_t, 4 + kListTextArea> ListBuffer;
extern std::string ListText;  // last serial number or description read

// EEPROM contents read by ReadUsbEeprom; only ProductId is used.
extern FT_PROGRAM_DATA ProgramData;

inline constexpr int32_t DeviceIndex = 0;  // FT_Open always opens the first device

// Program start: operating-system check, then (only with USB support) load
// DriverLibraryPath() and resolve the entry points. Reports nothing; a library
// that is missing or lacks an entry point shows when the device is opened.
void LoadDriverLibrary();
// Same with a given version record and library path (tests).
void LoadDriverLibrary(const OsVersionInfo& os, const std::string& libraryPath);
// Program end: closes a device handle that is still open and frees the library.
void UnloadDriverLibrary();

bool UsbSupported();
bool DriverLibraryLoaded();
// True between a successful OpenUsbDevice and CloseUsbDevice.
bool UsbDeviceOpen();
// A number that tells one opening of the device from the next; 0 while none is open.
uint32_t UsbDeviceSession();

// FT_Open(DeviceIndex). Throws EUSBDriverError when USB is unsupported or the
// library is not loaded.
FT_STATUS OpenUsbDevice();
FT_STATUS CloseUsbDevice();
FT_STATUS ResetUsbDevice();
FT_STATUS PurgeUsbRx();
FT_STATUS PurgeUsbTx();
FT_STATUS SetUsbTimeouts(ULONG readMs, ULONG writeMs);
// The count lands in the first 4 bytes of ListBuffer.
FT_STATUS GetFTDeviceCount();
// On success ListText holds the text.
FT_STATUS GetFTDeviceDescription(int32_t index);
FT_STATUS GetFTDeviceSerialNo(int32_t index);
// The count the driver reports; a failing call counts as 0 bytes.
int32_t WriteUsbBuffer(int32_t n);
int32_t ReadUsbBuffer(int32_t n);
FT_STATUS ReadUsbEeprom();
