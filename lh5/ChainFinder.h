#pragma once
// The match finder of segments.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "lh5/Lh5Format.h"

namespace lh5 {

// The match finder of segments: hash chains over the bytes of the segment in
// memory, as fast deflate encoders search, bounded in length. It finds the
// longest match among the newest candidates (not always the longest in the
// window, as the tree does), at most 8,191 bytes back.
class ChainFinder {
public:
    ChainFinder()
        : head_(std::make_unique<int32_t[]>(HeadSize)), prev_(std::make_unique<int32_t[]>(DicSize)) {}

    // Takes the first `skip` bytes into the window without searching them,
    // then finds the match at position skip. The bytes must stay in place.
    void Start(const uint8_t* data, size_t size, size_t skip) {
        data_ = data;
        end_ = static_cast<int32_t>(size);
        std::fill(head_.get(), head_.get() + HeadSize, -1);
        pos_ = 0;
        for (size_t i = 0; i < skip; ++i) Insert(pos_++);
        matchLen_ = 0;
        Search();
    }
    void Advance() {
        ++pos_;
        Search();
    }
    // Moves over count positions inside a match; they are only inserted.
    void Skip(int count) {
        for (int i = 0; i < count; ++i) Insert(++pos_);
        matchLen_ = 0;
    }
    void Clamp() {}  // matches never reach beyond the end

    int Remaining() const { return end_ - pos_; }
    int MatchLength() const { return matchLen_; }
    unsigned MatchDistance() const { return static_cast<unsigned>(pos_ - matchPos_ - 1); }
    uint8_t Previous() const { return data_[pos_ - 1]; }

private:
    static constexpr int HeadBits = 15;
    static constexpr int HeadSize = 1 << HeadBits;
    static constexpr int MaxChain = 64;   // candidates tried at most
    static constexpr int GoodLength = 16; // after a match this long, a quarter of them
    static constexpr int LazyLength = 64; // after a match this long, no search
    static constexpr int NiceLength = 128;  // a match this long ends the search

    uint32_t HashAt(int32_t p) const {
        uint32_t v;
        std::memcpy(&v, data_ + p, 4);
        return ((v & 0xFFFFFFu) * 0x9E3779B1u) >> (32 - HeadBits);
    }
    void Insert(int32_t p) {
        if (p + 3 > end_) return;
        const uint32_t h = p + 4 <= end_ ? HashAt(p) : TailHash(p);
        prev_[p & (DicSize - 1)] = head_[h];
        head_[h] = p;
    }
    uint32_t TailHash(int32_t p) const {
        const uint32_t v = data_[p] | data_[p + 1] << 8 | data_[p + 2] << 16;
        return (v * 0x9E3779B1u) >> (32 - HeadBits);
    }
    // Inserts the current position and finds its longest match among the
    // newest candidates; the previous match tells how hard to look.
    void Search() {
        const int previous = matchLen_;
        matchLen_ = 0;
        if (pos_ + 3 > end_) return;
        const uint32_t h = pos_ + 4 <= end_ ? HashAt(pos_) : TailHash(pos_);
        int32_t cand = head_[h];
        prev_[pos_ & (DicSize - 1)] = cand;
        head_[h] = pos_;
        if (previous >= LazyLength) return;
        int chain = previous >= GoodLength ? MaxChain / 4 : MaxChain;
        const int limit = std::min(MaxMatch, end_ - pos_);
        const int32_t oldest = std::max(0, pos_ - (DicSize - 1));
        const uint8_t* const here = data_ + pos_;
        int best = Threshold - 1;
        while (cand >= oldest && chain-- > 0) {
            const uint8_t* const there = data_ + cand;
            if (there[best] == here[best] && there[0] == here[0]) {
                const int len = CommonLength(here, there, limit);
                if (len > best) {
                    best = len;
                    matchPos_ = cand;
                    if (len >= NiceLength || len == limit) break;
                }
            }
            cand = prev_[cand & (DicSize - 1)];
        }
        if (best >= Threshold) matchLen_ = best;
    }
    // Number of equal bytes at a and b, at most limit.
    static int CommonLength(const uint8_t* a, const uint8_t* b, int limit) {
        int n = 0;
        while (n + 8 <= limit) {
            uint64_t x;
            uint64_t y;
            std::memcpy(&x, a + n, 8);
            std::memcpy(&y, b + n, 8);
            if (x != y) return n + std::countr_zero(x ^ y) / 8;
            n += 8;
        }
        while (n < limit && a[n] == b[n]) ++n;
        return n;
    }

    const uint8_t* data_ = nullptr;
    int32_t end_ = 0;
    int32_t pos_ = 0;
    int matchLen_ = 0;
    int32_t matchPos_ = 0;
    std::unique_ptr<int32_t[]> head_;  // newest position of each hash
    std::unique_ptr<int32_t[]> prev_;  // the position before, by slot in the window
};

}  // namespace lh5
