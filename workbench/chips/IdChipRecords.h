#pragma once
// The records of the two identity chips: the board's manufacture record
// (PcbIdRecord, 97 bytes) and the probe's calibration and usage record
// (ProbeIdRecord, 98 bytes). Each chip holds 128 bytes, moved as four pages of
// 32 bytes; the record lies at the start of them.
//
// A record keeps its bytes exactly as read and decodes a field when it is
// asked for (little-endian, IEEE 754 doubles, no padding), so that a field
// this program does not set, the reserved bytes and the bytes past a string's
// length go back to the chip unchanged. A string field of declared length N
// takes N + 1 bytes: a length byte, then up to N characters; a stored length
// above N counts as N. Setting a string writes its length byte and characters
// and leaves the bytes after them as they were.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/DateTime.h"
#include "common/Regional.h"

class tUSBbase;

inline constexpr std::size_t ChipPageSize = 32;
inline constexpr std::size_t ChipPageCount = 4;
inline constexpr std::size_t ChipImageSize = ChipPageSize * ChipPageCount;

// The 128 bytes of one chip, in address order.
using ChipImage = std::array<uint8_t, ChipImageSize>;

enum class ChipKind { Pcb, Probe };

// Moves a whole chip: the four pages in address order 0, 32, 64, 96. Device
// failures do not raise (the device object reports and counts them).
void ReadChipImage(tUSBbase& device, ChipKind chip, ChipImage& image);
void WriteChipImage(tUSBbase& device, ChipKind chip, const ChipImage& image);

// A date of a chip in the regional short date format, or nothing when the
// stored value is no date that can be shown (a damaged chip: not finite, or
// outside the years 1 to 9999).
std::optional<std::string> ChipDateText(TDateTime date, const RegionalSettings& rs);
// Shown in place of a chip date that ChipDateText cannot show.
inline constexpr const char* kUnshowableDateText = "(not a valid date)";
// ChipDateText, or the placeholder.
std::string ChipDateOrPlaceholder(TDateTime date, const RegionalSettings& rs);

// True when the first n bytes of the image all read 0xFF (an erased chip).
bool ChipBytesBlank(const ChipImage& image, std::size_t n);

namespace chipdetail {

// Fixed-size byte image with the little-endian field codec both records use.
template <std::size_t N>
class RecordBytes {
public:
    static constexpr std::size_t Size = N;

    const std::array<uint8_t, N>& Bytes() const { return bytes_; }

    // The record from the start of a chip image. An erased record (all its
    // bytes 0xFF) is taken as a record of zeros; Blank() then tells so.
    void LoadFromImage(const ChipImage& image);
    // Writes the record into bytes 0..N-1 of the image; the rest stays.
    void StoreToImage(ChipImage& image) const;
    // The record read as blank by the last LoadFromImage.
    bool Blank() const { return blank_; }

protected:
    uint16_t U16(std::size_t at) const;
    void SetU16(std::size_t at, uint16_t v);
    int32_t I32(std::size_t at) const;
    void SetI32(std::size_t at, int32_t v);
    double F64(std::size_t at) const;
    void SetF64(std::size_t at, double v);
    std::string Str(std::size_t at, std::size_t maxLen) const;
    // Text cut to maxLen characters.
    void SetStr(std::size_t at, std::size_t maxLen, const std::string& text);

    std::array<uint8_t, N> bytes_{};
    bool blank_ = false;
};

}  // namespace chipdetail

// The board's record, 97 bytes.
class PcbIdRecord : public chipdetail::RecordBytes<97> {
public:
    // Declared lengths of the string fields.
    static constexpr std::size_t SerialNumLength = 15;
    static constexpr std::size_t InitialsLength = 3;
    static constexpr std::size_t EepromIdLength = 12;

    TDateTime ManufactureDate() const { return F64(0); }
    void SetManufactureDate(TDateTime v) { SetF64(0, v); }
    // Bit 0: DP enabled; bit 1: VantexC mode enabled.
    uint16_t DpOptions() const { return U16(8); }
    void SetDpOptions(uint16_t v) { SetU16(8, v); }
    // Bit 0: TE enabled.
    uint16_t TeOptions() const { return U16(10); }
    void SetTeOptions(uint16_t v) { SetU16(10, v); }
    std::string AmpSerialNum() const { return Str(12, SerialNumLength); }
    void SetAmpSerialNum(const std::string& v) { SetStr(12, SerialNumLength, v); }
    std::string PcbSerialNum() const { return Str(28, SerialNumLength); }
    void SetPcbSerialNum(const std::string& v) { SetStr(28, SerialNumLength, v); }
    std::string AssemblersInitials() const { return Str(44, InitialsLength); }
    void SetAssemblersInitials(const std::string& v) { SetStr(44, InitialsLength, v); }
    std::string TestersInitials() const { return Str(48, InitialsLength); }
    void SetTestersInitials(const std::string& v) { SetStr(48, InitialsLength, v); }
    uint16_t PcbIssueNum() const { return U16(52); }
    void SetPcbIssueNum(uint16_t v) { SetU16(52, v); }
    // Bytes 54 and 55 are reserved and kept as read.
    int32_t TEUsageCount() const { return I32(56); }
    int32_t DPUsageCount() const { return I32(60); }
    // Operating-system version times 10.
    uint16_t OSVersion() const { return U16(64); }
    // Bit 0 of byte 66: the NT family (else the 9x family); byte 67 is kept.
    bool OSTypeNT() const { return (bytes_[66] & 1) != 0; }
    std::string EepromId() const { return Str(68, EepromIdLength); }
    std::string ZQ9SerNo() const { return Str(81, SerialNumLength); }
    void SetZQ9SerNo(const std::string& v) { SetStr(81, SerialNumLength, v); }
};

// The probe's record, 98 bytes.
class ProbeIdRecord : public chipdetail::RecordBytes<98> {
public:
    static constexpr std::size_t EepromIdLength = 12;
    static constexpr std::size_t UserNameLength = 15;

    std::string EepromId() const { return Str(0, EepromIdLength); }
    // 1: neonate probe; any other value: general probe.
    uint8_t ProbeType() const { return bytes_[13]; }
    TDateTime StartDate() const { return F64(14); }
    TDateTime CalibationDate() const { return F64(22); }
    double LevelAt1k() const { return F64(30); }
    double LevelAt2k() const { return F64(38); }
    double LevelAt4k() const { return F64(46); }
    int32_t NumOfTests() const { return I32(54); }
    int32_t NumOfCalibrations() const { return I32(58); }
    int32_t NumOfCalChecks() const { return I32(62); }
    TDateTime LastCalCheckDate() const { return F64(66); }
    TDateTime LastUsedDate() const { return F64(74); }
    std::string UserName() const { return Str(82, UserNameLength); }
};
