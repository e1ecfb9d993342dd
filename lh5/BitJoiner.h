#pragma once
// Joins the bit strings of segments.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "lh5/Lh5Format.h"
#include "lh5/StreamIo.h"

namespace lh5 {

// Joins bit strings at any bit offset and writes the bytes to the stream in
// pieces of 8,192.
class BitJoiner {
public:
    explicit BitJoiner(std::ostream& out) : out_(out) {}

    // Appends the bits of bytes, then the low tailBits bits of tail.
    void Append(const std::vector<uint8_t>& bytes, unsigned tail, int tailBits) {
        if (count_ == 0) {
            for (size_t at = 0; at < bytes.size();) {
                const size_t n = std::min(bytes.size() - at, buf_.size() - used_);
                std::memcpy(buf_.data() + used_, bytes.data() + at, n);
                used_ += n;
                at += n;
                if (used_ == buf_.size()) Flush();
            }
        } else {
            for (const uint8_t b : bytes) {
                Put(static_cast<uint8_t>(pending_ << (8 - count_) | b >> count_));
                pending_ = b & ((1u << count_) - 1);
            }
        }
        pending_ = pending_ << tailBits | (tail & ((1u << tailBits) - 1));
        count_ += tailBits;
        if (count_ >= 8) {
            count_ -= 8;
            Put(static_cast<uint8_t>(pending_ >> count_));
            pending_ &= (1u << count_) - 1;
        }
    }
    // Completes the last byte with zero bits and writes what is buffered.
    void Finish() {
        if (count_ > 0) Put(static_cast<uint8_t>(pending_ << (8 - count_)));
        count_ = 0;
        Flush();
    }

private:
    void Put(uint8_t b) {
        buf_[used_++] = b;
        if (used_ == buf_.size()) Flush();
    }
    void Flush() {
        if (used_ == 0) return;
        WriteOrRaise(out_, reinterpret_cast<const char*>(buf_.data()), static_cast<std::streamsize>(used_));
        used_ = 0;
    }

    std::ostream& out_;
    std::array<uint8_t, OutBufSize> buf_{};
    size_t used_ = 0;
    unsigned pending_ = 0;  // the last count_ bits, not yet a whole byte
    int count_ = 0;
};

}  // namespace lh5
