#pragma once
// The USB probe interface as one object: sign-on, one-byte commands
// acknowledged by 0xAA, sample-block reads, DAC RAM writes and identity-chip
// page transfers. Every operation is a synchronous request and reply on the
// calling thread. Device failures never throw: the message goes to the status
// text and, once error display is on, to an error box.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class IUiServices;

class tUSBbase {
public:
    tUSBbase();   // Init
    ~tUSBbase();  // Done

    void Init();
    void Done();

    // Where error boxes go (nullptr: none are shown).
    void SetUi(IUiServices* ui) { ui_ = ui; }

    // Opens the first bridge device and signs on. True when the firmware
    // answered "USBPIC". Throws EUSBDriverError when USB is unsupported or the
    // driver library is not loaded, EConvertError for an unreadable version.
    bool OpenDriver();
    void CloseDriver();

    std::string GetStatusText() const { return StatusText; }
    void SetShowErrors(bool on) { ShowErrors = on; }

    std::string GetFirmwareVersion();
    std::string GetProductId();
    std::string GetProbeID();
    std::string GetPcbID();

    // Reads n bytes of sample data into dest (no command sent). Result: bytes received.
    int32_t ReadDataBlock(void* dest, int32_t n);

    void SetRelaysChan1(uint8_t bits);
    void SetRelaysChan2(uint8_t bits);
    void SetAmp1PowerOn();
    void SetAmp1PowerOff();
    void SetAmp2PowerOn();
    void SetAmp2PowerOff();
    void WriteDacRam(const uint8_t* data, int32_t count);
    void SetDacRamPage(uint8_t page, uint8_t bank);
    void SetAttenuator1(uint8_t value);
    void SetAttenuator2(uint8_t value);
    void SetAttenuator3(uint8_t value);
    void SetAttenuator4(uint8_t value);
    void SetDac1Active(bool on);
    void SetDac2Active(bool on);
    void SetAdcActive(bool on);
    void SetDataLength(int32_t length);
    void SetSweepNum(int32_t n);
    void SetDacChanEnables(uint8_t bits);
    void SetAdcMUX(uint8_t channel);
    void Go();
    void Stop();
    void SetLowPowerMode();
    void Use25KHz();
    void SetAdcDataLength(int32_t length);
    void SetAdcSweepNum(int32_t n);
    void SetAdcDelayCount(int32_t n);
    void SetAdcHPF(bool on);
    void cmdSetAdcChanEnables(uint8_t bits);
    void SetAdcNormalInputs();
    void ReadProbeIDData(int32_t address, int32_t n, uint8_t* dest);
    void WriteProbeIDData(int32_t address, int32_t n, const uint8_t* src);
    void ReadPcbIDData(int32_t address, int32_t n, uint8_t* dest);
    void WritePcbIDData(int32_t address, int32_t n, const uint8_t* src);

    // Number of failed or short reads and missing or wrong acknowledges so
    // far. A caller reads it before and after a section; a change means the
    // data of that section is not to be trusted.
    uint32_t FailureCount() const { return failures_.load(); }

    // While a test runs the operator gets at most one error box per section:
    // with the limit on, only the first failure after BeginErrorSection shows
    // its box; later failures of that section only set the status text and
    // the failure count. Off (the default): every failure shows its box.
    void SetOneErrorBoxPerSection(bool on) {
        oneBoxPerSection_ = on;
        boxShownInSection_ = false;
    }
    void BeginErrorSection() { boxShownInSection_ = false; }

    bool IsOpened() const { return Opened; }
    double GetFirmwareVersionNumber() const { return FirmwareVersion; }
    int32_t GetDeviceCount() const { return DeviceCount; }
    const std::string& GetDeviceDescription(int i) const { return DeviceDescriptions.at(i); }
    const std::string& GetDeviceSerial(int i) const { return DeviceSerials.at(i); }

private:
    bool Opened = false;
    std::string StatusText;
    bool ShowErrors = false;
    int32_t DeviceCount = 0;
    std::array<std::string, 10> DeviceDescriptions;
    std::array<std::string, 10> DeviceSerials;
    double FirmwareVersion = 0;

    IUiServices* ui_ = nullptr;
    std::atomic<uint32_t> failures_{0};
    bool oneBoxPerSection_ = false;
    bool boxShownInSection_ = false;
    // After a failed or short read the receive side is emptied before each of
    // the next commands this counts down, so that a reply that came late
    // cannot shift the replies after it.
    int purgeBeforeCommands_ = 0;

    // implementation helpers are free to be added below by the device-link code
    friend class tUSBbaseTestAccess;

    // One thread at a time: in test builds (TESSAVOX_THREAD_CHECKS) every operation
    // claims the object on entry and throws std::logic_error on overlap.
    class OperationGuard;
    std::atomic<std::thread::id> owner_{};

    uint32_t session_ = 0;  // the opening of the device handle this object made
    bool HoldsHandle() const;
    void CloseLeftOpenHandle() noexcept;
    void NoteFailure();
    void SendFrame(int32_t n);
    void CheckAck(const char* name);
    void ReportError();
    void Command(uint8_t cmd, const char* name);
    void Command(uint8_t cmd, uint8_t arg, const char* name);
    std::string SignOn();
    void ReadFirmwareVersionNumber();
    std::string ReadText(uint8_t cmd, int32_t n);
    std::string RomId(uint8_t cmd);
    void ReadChipPage(uint8_t cmd, int32_t address, int32_t n, uint8_t* dest, const char* name);
    void WriteChipPage(uint8_t cmd, int32_t address, int32_t n, const uint8_t* src,
                       const char* name);
};
