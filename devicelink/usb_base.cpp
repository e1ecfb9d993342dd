/*
 * Drives a USB measurement board through a device layer. OpenDriver opens the handle, lists up to
 * ten attached devices, signs on (retrying once after purging) and reads the firmware version.
 * Each public operation takes an OperationGuard and checks Opened. It then builds a frame in
 * OutBuffer, sends it through SendFrame and, for most commands, reads a one-byte acknowledge in
 * CheckAck. A failed reply sets StatusText, counts a failure, schedules receive purges before the
 * next two frames and may show an error box. session_ ties the handle to this object, so closing
 * only touches a handle this object opened.
 */
#include "devicelink/usb_base.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "common/AnsiText.h"
#include "common/Errors.h"
#include "common/TobrinsUtils.h"
#include "common/UiServices.h"
#include "devicelink/D2XXUnit.h"

namespace {

// The byte CheckAck expects after an acknowledged command; any other value counts as a failure.
constexpr uint8_t kAck = 0xAA;
// Fixed reply lengths: the sign-on text, the version text, and the six ROM id bytes that RomId
// turns into twelve hex digits.
constexpr int32_t kSignOnLength = 7;
constexpr int32_t kVersionLength = 5;
constexpr int32_t kRomIdLength = 6;
// Largest data count one chip page read or write carries; larger requests are cut to this, not
// split.
constexpr int32_t kChipPageMax = 32;
// SetAdcNormalInputs sends its command only when FirmwareVersion, as parsed by
// VersionTextToNumber, is at least this value.
constexpr double kNormalInputsVersion = 1.0035;

// The version text of the firmware always has "." as its decimal point,
// whatever the regional settings: optional sign, digits with at most one ".",
// optional exponent. Anything else is a conversion error.
double VersionTextToNumber(const std::string& text) {
    // The lambda captures text by reference, so the message shows the input as given, including a
    // leading '+'.
    const auto invalid = [&] {
        return EConvertError("'" + text + "' is not a valid floating point value");
    };
    std::string t = text;
    // The grammar allows a leading '+', but std::from_chars does not accept one, so it is dropped
    // before parsing.
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    // Example: "1.0035" counts 5 digits and passes; "." or "-" alone has none and throws.
    if (digits == 0) throw invalid();
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++expDigits;
        if (expDigits == 0) throw invalid();
    }
    // Trailing characters such as "1.0a" or a space stop the scan early and are rejected here.
    if (i != t.size()) throw invalid();
    double value = 0;
    // Parses without regard to locale; an out-of-range value also makes ec differ from errc() and
    // throws.
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size()) throw invalid();
    return value;
}

// Copies exactly n bytes, including any zero bytes, so the result always has length n.
std::string BytesAsText(const uint8_t* p, int32_t n) {
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

}  // namespace

// Claims the object for the calling thread for the length of one operation.
// Nested operations on the same thread pass; another thread throws.
class tUSBbase::OperationGuard {
public:
    // An empty thread id in owner_ means unclaimed. The outermost guard on a thread claims it;
    // inner guards on the same thread leave claimed_ null so they do not release early. Without
    // TESSAVOX_THREAD_CHECKS the guard does nothing.
    explicit OperationGuard(tUSBbase& owner) {
#ifdef TESSAVOX_THREAD_CHECKS
        const std::thread::id me = std::this_thread::get_id();
        std::thread::id expected{};
        if (owner.owner_.compare_exchange_strong(expected, me)) {
            claimed_ = &owner;
        } else if (expected != me) {
            throw std::logic_error("tUSBbase: device operation overlaps one on another thread");
        }
#else
        (void)owner;
#endif
    }
    ~OperationGuard() {
        // Only the guard that claimed the object resets owner_ to no thread.
        if (claimed_ != nullptr) claimed_->owner_.store(std::thread::id{});
    }
    OperationGuard(const OperationGuard&) = delete;
    OperationGuard& operator=(const OperationGuard&) = delete;

private:
    tUSBbase* claimed_ = nullptr;
};

tUSBbase::tUSBbase() {
    Init();
}

tUSBbase::~tUSBbase() {
    CloseLeftOpenHandle();
}

// Resets every field to the unopened state without closing any handle.
void tUSBbase::Init() {
    OperationGuard guard(*this);
    Opened = false;
    StatusText.clear();
    ShowErrors = false;
    DeviceCount = 0;
    DeviceDescriptions.fill({});
    DeviceSerials.fill({});
    FirmwareVersion = 0;
    // Zero means no handle is held; HoldsHandle depends on this.
    session_ = 0;
    purgeBeforeCommands_ = 0;
    oneBoxPerSection_ = false;
    boxShownInSection_ = false;
}

void tUSBbase::Done() {
    OperationGuard guard(*this);
    CloseLeftOpenHandle();
}

// The device handle is still the one this object opened.
bool tUSBbase::HoldsHandle() const {
    // If the device was reopened after this object opened it, the session values differ and this
    // object leaves that handle alone.
    return session_ != 0 && session_ == UsbDeviceSession();
}

// A handle that a failed sign-on left open is closed at the end as well.
void tUSBbase::CloseLeftOpenHandle() noexcept {
    // noexcept because the destructor calls it; resetting session_ makes a second call do nothing.
    if (Opened && HoldsHandle()) CloseUsbDevice();
    Opened = false;
    session_ = 0;
}

bool tUSBbase::OpenDriver() {
    OperationGuard guard(*this);
    Opened = false;
    DeviceCount = 0;

    if (OpenUsbDevice() != FT_OK) {
        StatusText = "USB Device not detected!";
        return false;
    }
    Opened = true;
    // Remembered so that later closes can check the handle is still this one.
    session_ = UsbDeviceSession();
    // A fresh handle starts with no purges pending from earlier failures.
    purgeBeforeCommands_ = 0;
    ResetUsbDevice();
    SetUsbTimeouts(500, 500);

    // The count is taken from the first bytes of ListBuffer as a DWORD.
    if (GetFTDeviceCount() == FT_OK) {
        DWORD count = 0;
        std::memcpy(&count, ListBuffer.data(), sizeof count);
        DeviceCount = static_cast<int32_t>(count);
    }
    // Only the first ten devices are listed, and a negative count lists none; e.g. 12 reported
    // devices fill slots 0 to 9.
    const int32_t listed = std::clamp<int32_t>(DeviceCount, 0, 10);
    for (int32_t i = 0; i < listed; ++i) {
        DeviceDescriptions[i].clear();
        DeviceSerials[i].clear();
        // A failed query leaves the slot empty rather than keeping earlier text.
        if (GetFTDeviceDescription(i) == FT_OK) DeviceDescriptions[i] = ListText;
        if (GetFTDeviceSerialNo(i) == FT_OK) DeviceSerials[i] = ListText;
    }

    std::string reply = SignOn();
    if (reply == "USBPIC") {
        StatusText = "Device present! (" + reply + ")";
        ReadFirmwareVersionNumber();
        return true;
    }

    // Second attempt after flushing both directions, so leftover bytes cannot shift the reply.
    PurgeUsbRx();
    PurgeUsbTx();
    reply = SignOn();
    if (reply == "USBPIC") {
        StatusText = "Device present! (" + reply + ")";
        ReadFirmwareVersionNumber();
        return true;
    }

    // Opened stays true and the handle stays open; CloseLeftOpenHandle closes it later.
    StatusText = "USB Device present!, UsbPic absent, restart app!";
    if (reply == "PROGPIC") {
        StatusText = "Switch is set to programming mode, please disconnect and correct!";
        // Sent without reading an acknowledge.
        OutBuffer[0] = 0x63;
        SendFrame(1);
    }
    return false;
}

// Sign-on frame and its 7-byte reply, upper-cased (a-z only) and trimmed.
std::string tUSBbase::SignOn() {
    // Its reply is compared with "USBPIC" and "PROGPIC" by OpenDriver.
    OutBuffer[0] = 0x00;
    SendFrame(1);
    // Bytes that do not arrive must not be taken from an earlier reply.
    std::fill_n(InBuffer.begin(), kSignOnLength, uint8_t{0});
    if (ReadUsbBuffer(kSignOnLength) != kSignOnLength) NoteFailure();
    return Trim(AsciiUpperCase(BytesAsText(InBuffer.data(), kSignOnLength)));
}

void tUSBbase::ReadFirmwareVersionNumber() {
    // Throws EConvertError if the trimmed text is not a plain number; empty text has no digits and
    // throws too.
    FirmwareVersion = VersionTextToNumber(GetFirmwareVersion());
}

void tUSBbase::CloseDriver() {
    OperationGuard guard(*this);
    // Opened and session_ stay as they are; the destructor checks HoldsHandle again before
    // closing.
    if (Opened && HoldsHandle()) CloseUsbDevice();
}

// A reply that was missing, short or wrong: counted, and the receive side is
// purged before the next two commands. A straggler of this reply may come in
// together with the next command's reply (that reply is then suspect, as the
// failure count shows); the second purge drops what the straggler pushed back.
void tUSBbase::NoteFailure() {
    failures_.fetch_add(1);
    purgeBeforeCommands_ = 2;
}

// Writes the first n bytes of OutBuffer as one frame.
void tUSBbase::SendFrame(int32_t n) {
    // Each send uses up one of the purges NoteFailure asked for; purging before the write keeps
    // stale bytes from being read as this frame's reply.
    if (purgeBeforeCommands_ > 0) {
        --purgeBeforeCommands_;
        PurgeUsbRx();
    }
    WriteUsbBuffer(n);
}

void tUSBbase::ReportError() {
    // StatusText is set by the callers either way; a box appears only when ShowErrors is on and a
    // UI service is set.
    if (!ShowErrors || ui_ == nullptr) return;
    // With one box per section, only the first error shows a box until boxShownInSection_ is
    // cleared, as Init does.
    if (oneBoxPerSection_) {
        if (boxShownInSection_) return;
        boxShownInSection_ = true;
    }
    ui_->ErrorBox(StatusText);
}

void tUSBbase::CheckAck(const char* name) {
    // Two failures are told apart: no byte arrived in time, or a byte other than kAck arrived.
    if (ReadUsbBuffer(1) != 1) {
        StatusText = std::string("No ACK byte returned. (") + name + ")";
        NoteFailure();
        ReportError();
    } else if (InBuffer[0] != kAck) {
        StatusText = std::string("Incorrect ACK data returned. (") + name + ")";
        NoteFailure();
        ReportError();
    }
}

void tUSBbase::Command(uint8_t cmd, const char* name) {
    OutBuffer[0] = cmd;
    SendFrame(1);
    CheckAck(name);
}

void tUSBbase::Command(uint8_t cmd, uint8_t arg, const char* name) {
    OutBuffer[0] = cmd;
    OutBuffer[1] = arg;
    SendFrame(2);
    CheckAck(name);
}

// Fixed-length text reply to a command without arguments.
std::string tUSBbase::ReadText(uint8_t cmd, int32_t n) {
    OutBuffer[0] = cmd;
    SendFrame(1);
    if (ReadUsbBuffer(n) != n) {
        StatusText = "Incorrect number of bytes returned.";
        NoteFailure();
        ReportError();
    }
    return BytesAsText(InBuffer.data(), n);
}

std::string tUSBbase::GetFirmwareVersion() {
    OperationGuard guard(*this);
    if (!Opened) return {};
    return Trim(ReadText(0x19, kVersionLength));
}

std::string tUSBbase::RomId(uint8_t cmd) {
    const std::string text = ReadText(cmd, kRomIdLength);
    // These two texts are returned as words. Any other reply becomes hex, last byte first and two
    // digits per byte, high nibble first; bytes 01 02 03 04 05 06 give "060504030201".
    if (text == "CRCerr" || text == "NoChip") return Trim(text);
    std::string hex;
    for (int i = kRomIdLength - 1; i >= 0; --i) {
        const uint8_t b = InBuffer[static_cast<size_t>(i)];
        hex += HexDigit(static_cast<uint8_t>(b >> 4));
        hex += HexDigit(static_cast<uint8_t>(b & 0x0F));
    }
    return Trim(hex);
}

std::string tUSBbase::GetProbeID() {
    OperationGuard guard(*this);
    if (!Opened) return {};
    return RomId(0x01);
}

std::string tUSBbase::GetPcbID() {
    OperationGuard guard(*this);
    if (!Opened) return {};
    return RomId(0x02);
}

std::string tUSBbase::GetProductId() {
    OperationGuard guard(*this);
    // The product id comes from the device EEPROM, read into ProgramData.
    if (!Opened || ReadUsbEeprom() != FT_OK) return {};
    char text[16];
    // Upper-case hex padded with spaces to at least four places; e.g. 0xABC gives " ABC".
    std::snprintf(text, sizeof text, "%4X", static_cast<unsigned>(ProgramData.ProductId));
    return text;
}

int32_t tUSBbase::ReadDataBlock(void* dest, int32_t n) {
    OperationGuard guard(*this);
    // n is limited to the InBuffer capacity, so the read cannot run past it.
    if (n < 0 || n > kInBufferSize) throw ERangeError("Range check error");
    const int32_t got = ReadUsbBuffer(n);
    if (got != n) {
        StatusText = "Incorrect count returned, " + std::to_string(got) + "/" + std::to_string(n);
        NoteFailure();
        ReportError();
    }
    // Only bytes actually received are copied; dest must have room for n bytes.
    if (got > 0 && got <= n) std::memcpy(dest, InBuffer.data(), static_cast<size_t>(got));
    return got;
}

void tUSBbase::SetRelaysChan1(uint8_t bits) {
    OperationGuard guard(*this);
    if (Opened) Command(0x03, bits, "SetRelaysChan1");
}

void tUSBbase::SetRelaysChan2(uint8_t bits) {
    OperationGuard guard(*this);
    if (Opened) Command(0x04, bits, "SetRelaysChan2");
}

void tUSBbase::SetAmp1PowerOn() {
    OperationGuard guard(*this);
    if (Opened) Command(0x05, 1, "SetAmp1PowerOn");
}

void tUSBbase::SetAmp1PowerOff() {
    OperationGuard guard(*this);
    if (Opened) Command(0x05, 0, "SetAmp1PowerOff");
}

void tUSBbase::SetAmp2PowerOn() {
    OperationGuard guard(*this);
    if (Opened) Command(0x06, 1, "SetAmp2PowerOn");
}

void tUSBbase::SetAmp2PowerOff() {
    OperationGuard guard(*this);
    if (Opened) Command(0x06, 0, "SetAmp2PowerOff");
}

// Always a 257-byte frame; bytes past the data given are zero. No acknowledge is read.
void tUSBbase::WriteDacRam(const uint8_t* data, int32_t count) {
    OperationGuard guard(*this);
    if (!Opened) return;
    // Counts above 256 are cut to 256, and a negative count sends an all-zero page.
    const int32_t m = std::clamp<int32_t>(count, 0, 256);
    OutBuffer[0] = 0x07;
    std::fill_n(OutBuffer.begin() + 1, 256, uint8_t{0});
    if (m > 0) std::memcpy(OutBuffer.data() + 1, data, static_cast<size_t>(m));
    SendFrame(257);
}

void tUSBbase::SetDacRamPage(uint8_t page, uint8_t bank) {
    OperationGuard guard(*this);
    if (Opened)
        Command(0x08, static_cast<uint8_t>((page & 7) | ((bank & 7) << 3)), "SetDacRamPage");
}

void tUSBbase::SetAttenuator1(uint8_t value) {
    OperationGuard guard(*this);
    if (Opened) Command(0x09, value, "SetAttenuator1");
}

void tUSBbase::SetAttenuator2(uint8_t value) {
    OperationGuard guard(*this);
    if (Opened) Command(0x0A, value, "SetAttenuator2");
}

void tUSBbase::SetAttenuator3(uint8_t value) {
    OperationGuard guard(*this);
    if (Opened) Command(0x0B, value, "SetAttenuator3");
}

void tUSBbase::SetAttenuator4(uint8_t value) {
    OperationGuard guard(*this);
    if (Opened) Command(0x0C, value, "SetAttenuator4");
}

void tUSBbase::SetDac1Active(bool on) {
    OperationGuard guard(*this);
    if (Opened) Command(0x0D, on ? 1 : 0, "SetDac1Active");
}

void tUSBbase::SetDac2Active(bool on) {
    OperationGuard guard(*this);
    if (Opened) Command(0x0E, on ? 1 : 0, "SetDac2Active");
}

void tUSBbase::SetAdcActive(bool on) {
    OperationGuard guard(*this);
    if (Opened) Command(0x0F, on ? 1 : 0, "SetAdcActive");
}

// Only the low 8 bits of length / 64 are sent (the caller's lengths fit).
void tUSBbase::SetDataLength(int32_t length) {
    OperationGuard guard(*this);
    // Integer division; e.g. 4096 sends 64, while 16448 gives 257 and only 1 is sent.
    if (Opened) Command(0x10, static_cast<uint8_t>(length / 64), "SetDataLength");
}

void tUSBbase::SetSweepNum(int32_t n) {
    OperationGuard guard(*this);
    // Only the low 8 bits are sent, whereas SetAdcSweepNum rejects values outside 0 to 255.
    if (Opened) Command(0x11, static_cast<uint8_t>(n), "SetSweepNum");
}

void tUSBbase::SetDacChanEnables(uint8_t bits) {
    OperationGuard guard(*this);
    if (Opened) Command(0x12, bits, "SetDacChanEnables");
}

void tUSBbase::SetAdcMUX(uint8_t channel) {
    OperationGuard guard(*this);
    if (Opened) Command(0x13, channel, "SetAdcMUX");
}

void tUSBbase::Go() {
    OperationGuard guard(*this);
    if (Opened) Command(0x14, "Go");
}

void tUSBbase::Stop() {
    OperationGuard guard(*this);
    if (Opened) Command(0x15, "Stop");
}

void tUSBbase::SetLowPowerMode() {
    OperationGuard guard(*this);
    if (Opened) Command(0x16, "SetLowPowerMode");
}

void tUSBbase::Use25KHz() {
    OperationGuard guard(*this);
    if (Opened) Command(0x17, "Use25KHz");
}

void tUSBbase::SetAdcDataLength(int32_t length) {
    OperationGuard guard(*this);
    if (!Opened) return;
    // Integer division toward zero: 16383 gives 255 and passes, 16384 gives 256 and throws, and
    // -63 gives 0 and passes.
    const int32_t blocks = length / 64;
    if (blocks < 0 || blocks > 255) throw ERangeError("Range check error");
    Command(0x1A, static_cast<uint8_t>(blocks), "SetAdcDataLength");
}

void tUSBbase::SetAdcSweepNum(int32_t n) {
    OperationGuard guard(*this);
    if (!Opened) return;
    if (n < 0 || n > 255) throw ERangeError("Range check error");
    Command(0x1B, static_cast<uint8_t>(n), "SetAdcSweepNum");
}

void tUSBbase::SetAdcDelayCount(int32_t n) {
    OperationGuard guard(*this);
    if (!Opened) return;
    if (n < 0 || n > 255) throw ERangeError("Range check error");
    Command(0x1C, static_cast<uint8_t>(n), "SetAdcDelayCount");
}

void tUSBbase::SetAdcHPF(bool on) {
    OperationGuard guard(*this);
    // The flag is inverted on the wire: on sends 0, off sends 1.
    if (Opened) Command(0x1D, on ? 0 : 1, "SetAdcHPF");
}

void tUSBbase::cmdSetAdcChanEnables(uint8_t bits) {
    OperationGuard guard(*this);
    if (Opened) Command(0x21, bits, "cmdSetAdcChanEnables");
}

void tUSBbase::SetAdcNormalInputs() {
    OperationGuard guard(*this);
    // No command is sent on older firmware, nor while FirmwareVersion is still 0 from Init.
    if (Opened && FirmwareVersion >= kNormalInputsVersion) Command(0x27, "SetAdcNormalInputs");
}

// Frame is cmd, address low byte, address high byte and count, followed by the data reply and a
// trailing acknowledge. Only the low 16 bits of address are sent; e.g. 0x1234 goes out as 0x34,
// 0x12. Counts above 32 are cut, so dest receives at most 32 bytes.
void tUSBbase::ReadChipPage(uint8_t cmd, int32_t address, int32_t n, uint8_t* dest,
                            const char* name) {
    if (n < 0) throw ERangeError("Range check error");
    const int32_t m = std::min(n, kChipPageMax);
    const auto a = static_cast<uint32_t>(address);
    OutBuffer[0] = cmd;
    OutBuffer[1] = static_cast<uint8_t>(a & 0xFF);
    OutBuffer[2] = static_cast<uint8_t>((a >> 8) & 0xFF);
    OutBuffer[3] = static_cast<uint8_t>(m);
    SendFrame(4);
    // A short data reply is counted, and the acknowledge is still read afterwards.
    if (ReadUsbBuffer(m) != m) NoteFailure();
    if (m > 0) std::memcpy(dest, InBuffer.data(), static_cast<size_t>(m));
    CheckAck(name);
}

// Same four-byte header as ReadChipPage, with the data in the same frame, so a frame carries at
// most 36 bytes.
void tUSBbase::WriteChipPage(uint8_t cmd, int32_t address, int32_t n, const uint8_t* src,
                             const char* name) {
    if (n < 0) throw ERangeError("Range check error");
    const int32_t m = std::min(n, kChipPageMax);
    const auto a = static_cast<uint32_t>(address);
    OutBuffer[0] = cmd;
    OutBuffer[1] = static_cast<uint8_t>(a & 0xFF);
    OutBuffer[2] = static_cast<uint8_t>((a >> 8) & 0xFF);
    OutBuffer[3] = static_cast<uint8_t>(m);
    if (m > 0) std::memcpy(OutBuffer.data() + 4, src, static_cast<size_t>(m));
    SendFrame(m + 4);
    CheckAck(name);
}

void tUSBbase::ReadProbeIDData(int32_t address, int32_t n, uint8_t* dest) {
    OperationGuard guard(*this);
    if (Opened) ReadChipPage(0x23, address, n, dest, "ReadProbeIDData()");
}

void tUSBbase::WriteProbeIDData(int32_t address, int32_t n, const uint8_t* src) {
    OperationGuard guard(*this);
    if (Opened) WriteChipPage(0x24, address, n, src, "WriteProbeIDData()");
}

void tUSBbase::ReadPcbIDData(int32_t address, int32_t n, uint8_t* dest) {
    OperationGuard guard(*this);
    if (Opened) ReadChipPage(0x25, address, n, dest, "ReadPcbIDData()");
}

void tUSBbase::WritePcbIDData(int32_t address, int32_t n, const uint8_t* src) {
    OperationGuard guard(*this);
    if (Opened) WriteChipPage(0x26, address, n, src, "WritePcbIDData()");
}
