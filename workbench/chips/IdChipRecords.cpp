/*
 * Moves whole chip images through the device and holds the byte codec both record types share.
 * ReadChipImage and WriteChipImage step through the four 32-byte pages, picking the board or probe
 * call for each page. A record's LoadFromImage then takes the image's first N bytes, unless all of
 * them are 0xFF. StoreToImage copies those bytes back over the same image before it is written.
 * Every field accessor goes through std::array::at, so an offset past the record throws
 * std::out_of_range instead of reading outside it.
 */
#include "workbench/chips/IdChipRecords.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "devicelink/usb_base.h"

void ReadChipImage(tUSBbase& device, ChipKind chip, ChipImage& image) {
    for (std::size_t page = 0; page < ChipPageCount; ++page) {
        // Each page's address is also its offset in the image, so page 2 is moved at address 64
        // into bytes 64 to 95.
        const auto address = static_cast<int32_t>(page * ChipPageSize);
        uint8_t* dest = image.data() + address;
        if (chip == ChipKind::Pcb)
            device.ReadPcbIDData(address, static_cast<int32_t>(ChipPageSize), dest);
        else
            device.ReadProbeIDData(address, static_cast<int32_t>(ChipPageSize), dest);
    }
}

void WriteChipImage(tUSBbase& device, ChipKind chip, const ChipImage& image) {
    for (std::size_t page = 0; page < ChipPageCount; ++page) {
        const auto address = static_cast<int32_t>(page * ChipPageSize);
        const uint8_t* src = image.data() + address;
        if (chip == ChipKind::Pcb)
            device.WritePcbIDData(address, static_cast<int32_t>(ChipPageSize), src);
        else
            device.WriteProbeIDData(address, static_cast<int32_t>(ChipPageSize), src);
    }
}

std::optional<std::string> ChipDateText(TDateTime date, const RegionalSettings& rs) {
    // 0001-01-01 and the day after 9999-12-31 as day counts.
    constexpr double FirstDay = -693593.0;
    constexpr double PastLastDay = 2958466.0;
    // The isfinite test comes first because a NaN fails both range comparisons and would otherwise
    // reach DateToStr.
    if (!std::isfinite(date) || date < FirstDay || date >= PastLastDay) return std::nullopt;
    // Any std::exception from the formatting becomes nothing, so a damaged date gives the
    // placeholder instead of ending the read.
    try {
        return DateToStr(date, rs);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string ChipDateOrPlaceholder(TDateTime date, const RegionalSettings& rs) {
    return ChipDateText(date, rs).value_or(kUnshowableDateText);
}

bool ChipBytesBlank(const ChipImage& image, std::size_t n) {
    // The clamp keeps a larger n inside the image; n of 0 is an empty range and counts as blank.
    n = std::min(n, image.size());
    return std::all_of(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n),
                       [](uint8_t b) { return b == 0xFF; });
}

namespace chipdetail {

template <std::size_t N>
void RecordBytes<N>::LoadFromImage(const ChipImage& image) {
    static_assert(N <= ChipImageSize);
    // A blank record becomes zeros, so every number reads 0 and every string has length byte 0,
    // giving empty text.
    blank_ = ChipBytesBlank(image, N);
    if (blank_)
        bytes_.fill(0);
    else
        std::copy_n(image.begin(), N, bytes_.begin());
}

template <std::size_t N>
void RecordBytes<N>::StoreToImage(ChipImage& image) const {
    // Only bytes 0 to N-1 are replaced, so the image must already hold the chip as read for the
    // bytes past the record to go back unchanged.
    std::copy(bytes_.begin(), bytes_.end(), image.begin());
}

template <std::size_t N>
uint16_t RecordBytes<N>::U16(std::size_t at) const {
    // Low byte first: bytes 07 00 give 7.
    return static_cast<uint16_t>(bytes_.at(at) | (bytes_.at(at + 1) << 8));
}

template <std::size_t N>
void RecordBytes<N>::SetU16(std::size_t at, uint16_t v) {
    bytes_.at(at) = static_cast<uint8_t>(v & 0xFF);
    bytes_.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

template <std::size_t N>
int32_t RecordBytes<N>::I32(std::size_t at) const {
    uint32_t u = 0;
    // Byte i goes into bits 8*i and up: FF FF FF FF gives 0xFFFFFFFF, which the cast makes -1.
    for (std::size_t i = 0; i < 4; ++i) u |= static_cast<uint32_t>(bytes_.at(at + i)) << (8 * i);
    return static_cast<int32_t>(u);
}

template <std::size_t N>
void RecordBytes<N>::SetI32(std::size_t at, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (std::size_t i = 0; i < 4; ++i) bytes_.at(at + i) = static_cast<uint8_t>(u >> (8 * i));
}

template <std::size_t N>
double RecordBytes<N>::F64(std::size_t at) const {
    uint64_t u = 0;
    for (std::size_t i = 0; i < 8; ++i) u |= static_cast<uint64_t>(bytes_.at(at + i)) << (8 * i);
    // bit_cast keeps the exact bit pattern, so a NaN or a huge date comes back as stored, not
    // converted.
    return std::bit_cast<double>(u);
}

template <std::size_t N>
void RecordBytes<N>::SetF64(std::size_t at, double v) {
    const auto u = std::bit_cast<uint64_t>(v);
    for (std::size_t i = 0; i < 8; ++i) bytes_.at(at + i) = static_cast<uint8_t>(u >> (8 * i));
}

template <std::size_t N>
std::string RecordBytes<N>::Str(std::size_t at, std::size_t maxLen) const {
    // The stored length is capped at the field's size: a length byte of 9 in a 3-character field
    // yields 3 characters.
    const std::size_t len = std::min<std::size_t>(bytes_.at(at), maxLen);
    (void)bytes_.at(at + maxLen);  // the whole field lies inside the record
    return std::string(reinterpret_cast<const char*>(bytes_.data() + at + 1), len);
}

template <std::size_t N>
void RecordBytes<N>::SetStr(std::size_t at, std::size_t maxLen, const std::string& text) {
    const std::size_t len = std::min(text.size(), maxLen);
    (void)bytes_.at(at + maxLen);
    // Only the length byte and len characters are written; the rest of the field keeps its old
    // bytes. A 21-character text in a 15-character field stores length 15.
    bytes_[at] = static_cast<uint8_t>(len);
    std::memcpy(bytes_.data() + at + 1, text.data(), len);
}

// The member templates are defined in this file, so only these two sizes, the two records, exist
// for other files to link against.
template class RecordBytes<97>;
template class RecordBytes<98>;

}  // namespace chipdetail
