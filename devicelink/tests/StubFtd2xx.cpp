// A driver library with every entry point but FT_EE_Read. Each call succeeds,
// so a binding that accepted this library would open a "device".
#include "devicelink/D2XXApi.h"

extern "C" {

FT_STATUS FT_Open(int, FT_HANDLE* handle) {
    static int dummy;
    *handle = &dummy;
    return FT_OK;
}
FT_STATUS FT_Close(FT_HANDLE) { return FT_OK; }
FT_STATUS FT_Read(FT_HANDLE, LPVOID, DWORD, LPDWORD got) {
    *got = 0;
    return FT_OK;
}
FT_STATUS FT_Write(FT_HANDLE, LPVOID, DWORD n, LPDWORD written) {
    *written = n;
    return FT_OK;
}
FT_STATUS FT_ResetDevice(FT_HANDLE) { return FT_OK; }
FT_STATUS FT_Purge(FT_HANDLE, ULONG) { return FT_OK; }
FT_STATUS FT_SetTimeouts(FT_HANDLE, ULONG, ULONG) { return FT_OK; }
FT_STATUS FT_ListDevices(PVOID, PVOID, DWORD) { return FT_OK; }

}  // extern "C"
