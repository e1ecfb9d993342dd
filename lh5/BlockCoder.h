#pragma once
// Turns blocks of codes into the lh5 bit stream.
#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

#include "lh5/Lh5Format.h"

namespace lh5 {

// Turns blocks of codes into the bit stream: Huffman trees, bit writer and
// output buffer. The bytes go to a stream, or to memory for a segment.
class BlockCoder {
public:
    explicit BlockCoder(std::ostream& out) : out_(&out) {}
    explicit BlockCoder(std::vector<uint8_t>& memory) : memory_(&memory) {}

    // Writes one block and clears its frequencies.
    void Send(CodeBlock& block);
    // Pads the stream to a whole byte and writes what is buffered.
    void Finish();
    // Writes the whole bytes that are buffered; the bits left over (fewer
    // than 8) are returned in the low bits of tail, their number as result.
    int FinishSegment(unsigned& tail);

private:
    template <class Emit>
    void ForEachCLenCode(int n, Emit emit) const;
    int CLenCount() const;
    void CountTFreq();
    void WritePtLen(int n, int nbit, int special);
    void WriteCLen();

    // Huffman trees.
    int MakeTree(int n, uint32_t* freq, uint8_t* len, uint16_t* code);
    void SiftDown(int i, int heapSize, const uint32_t* freq);
    void MakeLengths(int n, int root, uint8_t* len);
    static void MakeCodes(int n, const uint8_t* len, uint16_t* code);

    // Bit writer.
    void PutBits(int n, unsigned x);
    void FlushBits();
    void FlushOutput();

    std::ostream* out_ = nullptr;
    std::vector<uint8_t>* memory_ = nullptr;

    // Code tables (P and T share theirs) and the T frequencies.
    std::array<uint8_t, NumC> cLen_{};
    std::array<uint16_t, NumC> cCode_{};
    std::array<uint8_t, NumPT> ptLen_{};
    std::array<uint16_t, NumPT> ptCode_{};
    std::array<uint32_t, 2 * NumT - 1> tFreq_{};

    // Tree building.
    std::array<int, NumC + 1> heap_{};
    std::array<int, 2 * NumC - 1> left_{};
    std::array<int, 2 * NumC - 1> right_{};
    std::array<int, 2 * NumC - 1> depth_{};
    std::array<int, NumC> sortList_{};
    std::array<int, MaxCodeBits + 1> lenCount_{};

    // Bit writer and output buffer.
    uint64_t bitBuf_ = 0;
    int bitCount_ = 0;
    std::array<uint8_t, OutBufSize> outBuf_{};
    int outPos_ = 0;
};

}  // namespace lh5
