#pragma once
// Parameters of the lh5 format and of this encoder's buffers, and the
// codes of one block.
#include <array>
#include <cstdint>

namespace lh5 {

// Sliding dictionary.
constexpr int DicBits = 13;
constexpr int DicSize = 1 << DicBits;             // 8,192: window
constexpr int MaxMatch = 256;                     // longest match
constexpr int Threshold = 3;                      // shortest match worth a code
constexpr int TextSize = 2 * DicSize + MaxMatch;  // window and look-ahead

// Alphabets and field widths of the format.
constexpr int NumC = 256 + MaxMatch + 1 - Threshold;  // 510: literals and lengths
constexpr int NumP = DicBits + 1;                     // 14: bit lengths of distances
constexpr int NumT = 16 + 3;                          // 19: runs of zeros, lengths 1..16
constexpr int NumPT = NumT;                           // P and T share their tables
constexpr int CBits = 9;
constexpr int PBits = 4;
constexpr int TBits = 5;
constexpr int MaxCodeBits = 16;

// Node numbers of the dictionary tree.
constexpr int Nil = 0;
constexpr int RootBase = DicSize;                     // root of byte c: RootBase + c
constexpr int NumInner = DicSize + 256;               // internal nodes and roots
constexpr int NumLinked = 2 * DicSize;                // internal nodes and leaves
// Children are found through hash chains keyed by parent and byte. The chain
// heads follow the nodes in the next table; prev holds a node or a head. The
// table is far larger than the tree needs, so that chains stay short: the
// chains only speed up the search and never change which match is found.
constexpr int HashBase = 2 * DicSize;
constexpr int HashBits = 17;
constexpr uint16_t PercFlag = 0x8000;                 // position still to pass upwards

// Code buffer: groups of a flag byte and up to eight codes (a group takes at
// most 25 bytes, so one that starts below the limit always fits).
constexpr int CodeBufSize = 16384;
constexpr int CodeBufLimit = CodeBufSize - 3 * 8;     // 16,360

constexpr int OutBufSize = 8192;
static_assert(OutBufSize % 4 == 0);

// The codes of one block: groups of a flag byte and up to eight codes, and
// the frequencies of the codes (with room for the internal tree nodes).
struct CodeBlock {
    std::array<uint8_t, CodeBufSize> codes{};
    std::array<uint32_t, 2 * NumC - 1> cFreq{};
    std::array<uint32_t, 2 * NumP - 1> pFreq{};
};

}  // namespace lh5
