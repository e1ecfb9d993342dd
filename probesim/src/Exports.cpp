// The entry points of the simulated probe interface: the D2XX driver calls the
// program makes, and the control functions that tests use. Each takes the one
// lock around the simulator.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "probesim/src/Simulator.h"

#pragma GCC visibility push(default)
#include "probesim/ProbeSimControl.h"

extern "C" {
FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* pHandle);
FT_STATUS FT_Close(FT_HANDLE handle);
FT_STATUS FT_Read(FT_HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesReturned);
FT_STATUS FT_Write(FT_HANDLE handle, LPVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten);
FT_STATUS FT_ResetDevice(FT_HANDLE handle);
FT_STATUS FT_Purge(FT_HANDLE handle, ULONG mask);
FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG readTimeout, ULONG writeTimeout);
FT_STATUS FT_ListDevices(PVOID arg1, PVOID arg2, DWORD flags);
FT_STATUS FT_EE_Read(FT_HANDLE handle, PFT_PROGRAM_DATA data);
}
#pragma GCC visibility pop

// Each definition must match the pointer type the header gives for that call, so a changed
// signature fails the build.
static_assert(std::is_same_v<decltype(&FT_Open), PFN_FT_Open>);
static_assert(std::is_same_v<decltype(&FT_Close), PFN_FT_Close>);
static_assert(std::is_same_v<decltype(&FT_Read), PFN_FT_Read>);
static_assert(std::is_same_v<decltype(&FT_Write), PFN_FT_Write>);
static_assert(std::is_same_v<decltype(&FT_ResetDevice), PFN_FT_ResetDevice>);
static_assert(std::is_same_v<decltype(&FT_Purge), PFN_FT_Purge>);
static_assert(std::is_same_v<decltype(&FT_SetTimeouts), PFN_FT_SetTimeouts>);
static_assert(std::is_same_v<decltype(&FT_ListDevices), PFN_FT_ListDevices>);
static_assert(std::is_same_v<decltype(&FT_EE_Read), PFN_FT_EE_Read>);

namespace {

// A function-local static is built on first use, so the load-time constructor below can take it
// without depending on the order in which other files' globals are initialised. Every entry point
// holds it for its whole call.
std::mutex& Lock() {
    static std::mutex m;
    return m;
}

probesim::Simulator& Sim() {
    static probesim::Simulator sim;  // reads PROBESIM_CONFIG when made
    return sim;
}

// The library reads its configuration as soon as it is loaded.
[[gnu::constructor]] void OnLoad() {
    std::lock_guard<std::mutex> guard(Lock());
    Sim();
}

}  // namespace

extern "C" {

FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* pHandle) {
    std::lock_guard<std::mutex> guard(Lock());
    return Sim().Open(deviceNumber, pHandle);
}

FT_STATUS FT_Close(FT_HANDLE handle) {
    std::lock_guard<std::mutex> guard(Lock());
    return Sim().Close(handle);
}

FT_STATUS FT_Read(FT_HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesReturned) {
    // Read gets a unique_lock instead of a guard because, when paced, it waits on a condition
    // variable that gives the lock up while waiting; writes and control calls can run meanwhile.
    std::unique_lock<std::mutex> lock(Lock());
    return Sim().Read(handle, buffer, bytesToRead, bytesReturned, lock);
}

FT_STATUS FT_Write(FT_HANDLE handle, LPVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten) {
    std::lock_guard<std::mutex> guard(Lock());
    return Sim().Write(handle, buffer, bytesToWrite, bytesWritten);
}

FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
    std::lock_guard<std::mutex> guard(Lock());
    return Sim().ResetDevice(handle);
}

FT_STATUS FT_Purge(FT_HANDLE handle, ULONG mask) {
    std::lock_guard<std::mutex> guard(Lock());
    return Sim().Purge(handle, mask);
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG readTimeout, ULONG writeTimeout) {
    std::lock_guard<std::mutex> guard(Lock());
    return Sim().SetTimeouts(handle, readTimeout, writeTimeout);
}

FT_STATUS FT_ListDevices(PVOID arg1, PVOID arg2, DWORD flags) {
    std::lock_guard<std::mutex> guard(Lock());
    return Sim().ListDevices(arg1, arg2, flags);
}

FT_STATUS FT_EE_Read(FT_HANDLE handle, PFT_PROGRAM_DATA data) {
    std::lock_guard<std::mutex> guard(Lock());
    return Sim().EeRead(handle, data);
}

// Back to the defaults, then PROBESIM_CONFIG is read again; recorded frames, handles and link data
// are dropped.
void probesim_reset(void) {
    std::lock_guard<std::mutex> guard(Lock());
    Sim().Reset();
}

int probesim_set(const char* key, const char* value) {
    // Returns -1 for a null argument, an unknown key or a value the key cannot read, and 0
    // otherwise.
    if (key == nullptr || value == nullptr) return -1;
    std::lock_guard<std::mutex> guard(Lock());
    return Sim().Set(key, value);
}

int probesim_get(const char* key, char* buf, size_t cap) {
    // Returns the full length of the value whatever cap is, so a caller can tell when it was cut:
    // TV000001 with cap 4 writes TV0 and a NUL and returns 8. A null buffer or a zero cap asks
    // only for the length.
    if (key == nullptr) return -1;
    std::string value;
    {
        // The value is copied out under the lock, and the caller's buffer is written after the
        // lock is released.
        std::lock_guard<std::mutex> guard(Lock());
        if (Sim().Get(key, value) != 0) return -1;
    }
    if (buf != nullptr && cap > 0) {
        // cap - 1 leaves room for the terminating NUL.
        const size_t n = std::min(value.size(), cap - 1);
        std::memcpy(buf, value.data(), n);
        buf[n] = '\0';
    }
    return static_cast<int>(value.size());
}

int probesim_load_config(const char* path) {
    if (path == nullptr) return -1;
    std::lock_guard<std::mutex> guard(Lock());
    return Sim().LoadConfig(path);
}

size_t probesim_frame_count(void) {
    std::lock_guard<std::mutex> guard(Lock());
    return Sim().FrameCount();
}

size_t probesim_frame(size_t index, unsigned char* buf, size_t cap) {
    // Returns the frame's full size, or 0 for an index out of range, and copies at most cap bytes
    // with no terminator; a null buffer asks only for the size.
    std::lock_guard<std::mutex> guard(Lock());
    const std::vector<uint8_t>* frame = Sim().FrameAt(index);
    if (frame == nullptr) return 0;
    if (buf != nullptr) std::memcpy(buf, frame->data(), std::min(cap, frame->size()));
    return frame->size();
}

void probesim_clear_frames(void) {
    std::lock_guard<std::mutex> guard(Lock());
    Sim().ClearFrames();
}

size_t probesim_pending_reply_bytes(void) {
    // Counts reply bytes still unread, sample data excluded.
    std::lock_guard<std::mutex> guard(Lock());
    return Sim().PendingReplyBytes();
}

}  // extern "C"
