#pragma once
// Types, constants and entry-point signatures of the FTDI D2XX driver API, as
// far as this program uses them. Shared by the driver binding and by the
// simulated probe interface, which exports the same entry points.
#include <cstdint>

extern "C" {

typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef uint16_t WORD;
typedef uint8_t UCHAR;
typedef void* PVOID;
typedef void* LPVOID;
typedef DWORD* LPDWORD;
typedef void* FT_HANDLE;
typedef ULONG FT_STATUS;

enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_EEPROM_READ_FAILED = 11,
    FT_OTHER_ERROR = 18,
};

// FT_ListDevices flags.
constexpr DWORD FT_LIST_NUMBER_ONLY = 0x80000000u;
constexpr DWORD FT_LIST_BY_INDEX = 0x40000000u;
constexpr DWORD FT_LIST_ALL = 0x20000000u;
constexpr DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr DWORD FT_OPEN_BY_DESCRIPTION = 2;

// FT_Purge masks.
constexpr ULONG FT_PURGE_RX = 1;
constexpr ULONG FT_PURGE_TX = 2;

// EEPROM contents in the first, shorter layout (no signature and version
// fields at its head). The four strings point to buffers of the caller.
typedef struct ft_program_data {
    WORD VendorId;
    WORD ProductId;
    char* Manufacturer;
    char* ManufacturerId;
    char* Description;
    char* SerialNumber;
    WORD MaxPower;
    WORD PnP;
    WORD SelfPowered;
    WORD RemoteWakeup;
    UCHAR Rev4;
    UCHAR IsoIn;
    UCHAR IsoOut;
    UCHAR PullDownEnable;
    UCHAR SerNumEnable;
    UCHAR USBVersionEnable;
    WORD USBVersion;
} FT_PROGRAM_DATA, *PFT_PROGRAM_DATA;

typedef FT_STATUS (*PFN_FT_Open)(int deviceNumber, FT_HANDLE* pHandle);
typedef FT_STATUS (*PFN_FT_Close)(FT_HANDLE handle);
typedef FT_STATUS (*PFN_FT_Read)(FT_HANDLE handle, LPVOID buffer, DWORD bytesToRead,
                                 LPDWORD bytesReturned);
typedef FT_STATUS (*PFN_FT_Write)(FT_HANDLE handle, LPVOID buffer, DWORD bytesToWrite,
                                  LPDWORD bytesWritten);
typedef FT_STATUS (*PFN_FT_ResetDevice)(FT_HANDLE handle);
typedef FT_STATUS (*PFN_FT_Purge)(FT_HANDLE handle, ULONG mask);
typedef FT_STATUS (*PFN_FT_SetTimeouts)(FT_HANDLE handle, ULONG readTimeout, ULONG writeTimeout);
typedef FT_STATUS (*PFN_FT_ListDevices)(PVOID arg1, PVOID arg2, DWORD flags);
typedef FT_STATUS (*PFN_FT_EE_Read)(FT_HANDLE handle, PFT_PROGRAM_DATA data);

}  // extern "C"
