#pragma once
// The match finder of inputs of up to 3 MB, which are coded in one pass, and
// that pass. Matches are found in a PATRICIA tree over the last 8,192
// positions (internal nodes 1..8,191, one root per byte value, leaves
// numbered by their text-buffer position, children found through a hash of
// parent and next byte). Internal nodes remember the newest position that
// passed through them; when the search can start below the root, that
// position is carried upwards lazily with a flag bit. A worker thread codes
// one block while the caller's thread chooses the codes of the next.
#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>

#include "lh5/Lh5Format.h"
#include "lh5/StreamIo.h"

namespace lh5 {

// The text buffer and the dictionary: the longest match at each position.
// Inputs coded in one pass use it; its bytes are this encoder's own.
class TreeFinder {
public:
    TreeFinder() : next_(std::make_unique<uint16_t[]>(static_cast<size_t>(NextSize))) {}

    // Reads the first bytes and finds the match at the first position; the
    // match is cut to the bytes read.
    void Start(StreamSource& source);
    // Moves to the next position and finds its match.
    void Advance();
    // Moves over count positions inside a match taken (and so searches them:
    // the tree's later matches depend on them).
    void Skip(int count) {
        for (int i = 0; i < count; ++i) Advance();
    }
    // Cuts the match to the bytes left from the current position.
    void Clamp() {
        if (matchLen_ > remaining_) matchLen_ = remaining_;
    }

    int Remaining() const { return remaining_; }
    int MatchLength() const { return matchLen_; }
    // Distance value (distance - 1) of the match at the current position.
    unsigned MatchDistance() const {
        return static_cast<unsigned>((pos_ - matchPos_ - 1) & (DicSize - 1));
    }
    // The byte before the current position.
    uint8_t Previous() const { return text_[pos_ - 1]; }

private:
    static constexpr int NextSize = HashBase + (1 << HashBits);

    void InitDictionary();
    // Number of the chain that holds the child of node for byte c.
    static int Hash(int node, int c) {
        const uint32_t key = static_cast<uint32_t>(node) << 8 | static_cast<uint32_t>(c);
        return static_cast<int>((key * 0x9E3779B1u) >> (32 - HashBits)) + HashBase;
    }
    int Child(int q, int c);
    void MakeChild(int q, int c, int r);
    void Split(int old);
    void InsertNode();
    void SearchDown(int r);
    void DeleteNode();

    StreamSource* source_ = nullptr;

    // Text and match state.
    std::array<uint8_t, TextSize> text_{};
    int pos_ = 0;
    int remaining_ = 0;
    int matchLen_ = 0;
    int matchPos_ = 0;

    // Dictionary tree.
    std::array<uint8_t, NumInner> level_{};
    std::array<uint16_t, NumInner> childCount_{};
    std::array<uint16_t, NumInner> position_{};
    std::array<uint16_t, NumLinked> parent_{};
    std::array<uint32_t, NumLinked> prev_{};
    std::unique_ptr<uint16_t[]> next_;
    int avail_ = Nil;
};

// Codes an input of size bytes in one pass.
void EncodeSingle(std::istream& in, std::ostream& out, int64_t size);

}  // namespace lh5
