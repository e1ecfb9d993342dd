/*
 * Binds the driver library at run time with dlopen and dlsym, and wraps its calls for one device.
 * LoadDriverLibrary decides USB support from the version record, loads the library and keeps it
 * only when all nine entry points resolve. UnloadDriverLibrary closes any open handle and resets
 * every piece of binding state. OpenUsbDevice throws when nothing is loaded. The handle wrappers
 * return FT_INVALID_HANDLE or 0 without calling the driver until a handle is open, and the list
 * calls do the same until the library is loaded. Data moves only through the OutBuffer, InBuffer,
 * ListBuffer and ProgramData globals, which callers fill before a call or read after it.
 */
#include "devicelink/D2XXUnit.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

std::array<uint8_t, kOutBufferSize> OutBuffer{};
std::array<uint8_t, kInBufferSize> InBuffer{};
// Four bytes hold the device count, then comes the text area; the list calls write their text from
// byte 4.
std::array<uint8_t, 4 + kListTextArea> ListBuffer{};
std::string ListText;
FT_PROGRAM_DATA ProgramData{};

namespace {

struct DriverEntryPoints {
    PFN_FT_Open open = nullptr;
    PFN_FT_Close close = nullptr;
    PFN_FT_Read read = nullptr;
    PFN_FT_Write write = nullptr;
    PFN_FT_ResetDevice resetDevice = nullptr;
    PFN_FT_Purge purge = nullptr;
    PFN_FT_SetTimeouts setTimeouts = nullptr;
    PFN_FT_ListDevices listDevices = nullptr;
    PFN_FT_EE_Read eeRead = nullptr;
};

bool usbSupported = false;
void* driverLibrary = nullptr;
DriverEntryPoints entry;
FT_HANDLE deviceHandle = nullptr;
bool deviceOpen = false;
uint32_t session = 0;  // counts the openings

// The four string buffers the EEPROM read fills.
char manufacturerBuf[64];
char manufacturerIdBuf[64];
char descriptionBuf[64];
char serialNumberBuf[64];

// Stores whatever dlsym gives, null included, so a failed lookup leaves the target null.
template <class Fn>
bool Resolve(void* lib, const char* name, Fn& target) {
    void* p = dlsym(lib, name);
    target = reinterpret_cast<Fn>(p);
    return p != nullptr;
}

bool ResolveAll(void* lib, DriverEntryPoints& e) {
    // Uses &= rather than && so that every name is looked up even after one has failed.
    bool ok = true;
    ok &= Resolve(lib, "FT_Open", e.open);
    ok &= Resolve(lib, "FT_Close", e.close);
    ok &= Resolve(lib, "FT_Read", e.read);
    ok &= Resolve(lib, "FT_Write", e.write);
    ok &= Resolve(lib, "FT_ResetDevice", e.resetDevice);
    ok &= Resolve(lib, "FT_Purge", e.purge);
    ok &= Resolve(lib, "FT_SetTimeouts", e.setTimeouts);
    ok &= Resolve(lib, "FT_ListDevices", e.listDevices);
    ok &= Resolve(lib, "FT_EE_Read", e.eeRead);
    return ok;
}

// Calls that need an open device handle do not reach the driver without one.
bool Ready() {
    return driverLibrary != nullptr && deviceOpen;
}

FT_STATUS ReadListText(int32_t index, DWORD how) {
    if (driverLibrary == nullptr) return FT_INVALID_HANDLE;
    char* text = reinterpret_cast<char*>(ListBuffer.data() + 4);
    // The area is zeroed each time, so a text shorter than the last one leaves no old characters
    // after its terminator.
    std::memset(text, 0, kListTextArea);
    const FT_STATUS st = entry.listDevices(
        reinterpret_cast<PVOID>(static_cast<intptr_t>(index)), text, FT_LIST_BY_INDEX | how);
    if (st == FT_OK) {
        // Cuts the copy at 49 characters even when the driver wrote more or wrote no terminator; a
        // 60-character description comes out as 49.
        text[kListTextMax] = '\0';
        ListText = text;
    }
    return st;
}

}  // namespace

// For example, NT 4.0 gives false and NT 5.0 gives true; 9x 4.0 gives false, while 9x 4.10 and 9x
// 5.0 give true.
bool UsbSupportedFor(const OsVersionInfo& os) {
    if (os.platform == OsVersionInfo::Platform::NT) return os.major > 4;
    return (os.major == 4 && os.minor > 0) || os.major >= 5;
}

OsVersionInfo SystemOsVersion() {
    // Every Linux system this program runs on has USB: it counts as an NT-family
    // system newer than NT 4.
    OsVersionInfo os;
    os.platform = OsVersionInfo::Platform::NT;
    os.major = 5;
    os.minor = 0;
    return os;
}

std::string DriverLibraryPath() {
    const char* env = std::getenv(kDriverLibraryVariable);
    if (env != nullptr && *env != '\0') return env;
    return kDriverLibraryName;
}

void LoadDriverLibrary() {
    LoadDriverLibrary(SystemOsVersion(), DriverLibraryPath());
}

void LoadDriverLibrary(const OsVersionInfo& os, const std::string& libraryPath) {
    // Any earlier library is dropped first, so a reload closes its handle and does not keep the
    // old library loaded.
    UnloadDriverLibrary();
    usbSupported = UsbSupportedFor(os);
    if (!usbSupported) return;
    // RTLD_NOW binds all of the library's symbols at load time, so a library whose dependencies
    // cannot be resolved fails here rather than at a later call.
    void* lib = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    DriverEntryPoints e;
    if (!ResolveAll(lib, e)) {
        // A library without every entry point is of no use: treat it as missing.
        dlclose(lib);
        return;
    }
    // State changes only after every lookup has succeeded, so a failed load leaves driverLibrary
    // null.
    driverLibrary = lib;
    entry = e;
}

void UnloadDriverLibrary() {
    if (driverLibrary != nullptr) {
        // The handle is closed while the entry points are still mapped; after dlclose the close
        // entry could no longer be called.
        if (deviceOpen) CloseUsbDevice();
        dlclose(driverLibrary);
    }
    driverLibrary = nullptr;
    // The cleared pointers are never reached, because every wrapper checks driverLibrary before
    // calling through entry.
    entry = DriverEntryPoints{};
    deviceHandle = nullptr;
    deviceOpen = false;
}

bool UsbSupported() {
    return usbSupported;
}

bool DriverLibraryLoaded() {
    return driverLibrary != nullptr;
}

bool UsbDeviceOpen() {
    return deviceOpen;
}

uint32_t UsbDeviceSession() {
    // 0 stays reserved for the case where no device is open.
    return deviceOpen ? session : 0;
}

FT_STATUS OpenUsbDevice() {
    if (!usbSupported) throw EUSBDriverError(kNoUsbSupportMessage);
    if (driverLibrary == nullptr) throw EUSBDriverError(kNoDriverLibraryMessage);
    FT_HANDLE h = nullptr;
    const FT_STATUS st = entry.open(DeviceIndex, &h);
    if (st == FT_OK) {
        deviceHandle = h;
        deviceOpen = true;
        // Skips 0 on wraparound, so an open session is never numbered 0.
        if (++session == 0) session = 1;
    }
    return st;
}

FT_STATUS CloseUsbDevice() {
    if (!Ready()) return FT_INVALID_HANDLE;
    const FT_STATUS st = entry.close(deviceHandle);
    // Whatever the driver says, the handle is not used again.
    deviceHandle = nullptr;
    deviceOpen = false;
    return st;
}

FT_STATUS ResetUsbDevice() {
    if (!Ready()) return FT_INVALID_HANDLE;
    return entry.resetDevice(deviceHandle);
}

FT_STATUS PurgeUsbRx() {
    if (!Ready()) return FT_INVALID_HANDLE;
    return entry.purge(deviceHandle, FT_PURGE_RX);
}

FT_STATUS PurgeUsbTx() {
    if (!Ready()) return FT_INVALID_HANDLE;
    return entry.purge(deviceHandle, FT_PURGE_TX);
}

FT_STATUS SetUsbTimeouts(ULONG readMs, ULONG writeMs) {
    if (!Ready()) return FT_INVALID_HANDLE;
    return entry.setTimeouts(deviceHandle, readMs, writeMs);
}

FT_STATUS GetFTDeviceCount() {
    if (driverLibrary == nullptr) return FT_INVALID_HANDLE;
    return entry.listDevices(ListBuffer.data(), nullptr, FT_LIST_NUMBER_ONLY);
}

FT_STATUS GetFTDeviceDescription(int32_t index) {
    return ReadListText(index, FT_OPEN_BY_DESCRIPTION);
}

FT_STATUS GetFTDeviceSerialNo(int32_t index) {
    return ReadListText(index, FT_OPEN_BY_SERIAL_NUMBER);
}

int32_t WriteUsbBuffer(int32_t n) {
    // Zero or negative counts send nothing, and counts above the buffer are cut to kOutBufferSize,
    // so 40000 sends 32768.
    if (!Ready() || n <= 0) return 0;
    n = std::min(n, kOutBufferSize);
    DWORD written = 0;
    if (entry.write(deviceHandle, OutBuffer.data(), static_cast<DWORD>(n), &written) != FT_OK)
        return 0;
    // The driver's count is capped at the amount asked for, so the result never exceeds n.
    return static_cast<int32_t>(std::min<DWORD>(written, static_cast<DWORD>(n)));
}

int32_t ReadUsbBuffer(int32_t n) {
    if (!Ready() || n <= 0) return 0;
    n = std::min(n, kInBufferSize);
    DWORD got = 0;
    if (entry.read(deviceHandle, InBuffer.data(), static_cast<DWORD>(n), &got) != FT_OK) return 0;
    // The received count is capped the same way, at the n that was already limited to
    // kInBufferSize.
    return static_cast<int32_t>(std::min<DWORD>(got, static_cast<DWORD>(n)));
}

FT_STATUS ReadUsbEeprom() {
    if (!Ready()) return FT_INVALID_HANDLE;
    // The reset also clears the four string pointers, so they are pointed at the freshly zeroed
    // buffers again before each read.
    ProgramData = FT_PROGRAM_DATA{};
    std::memset(manufacturerBuf, 0, sizeof manufacturerBuf);
    std::memset(manufacturerIdBuf, 0, sizeof manufacturerIdBuf);
    std::memset(descriptionBuf, 0, sizeof descriptionBuf);
    std::memset(serialNumberBuf, 0, sizeof serialNumberBuf);
    ProgramData.Manufacturer = manufacturerBuf;
    ProgramData.ManufacturerId = manufacturerIdBuf;
    ProgramData.Description = descriptionBuf;
    ProgramData.SerialNumber = serialNumberBuf;
    return entry.eeRead(deviceHandle, &ProgramData);
}
