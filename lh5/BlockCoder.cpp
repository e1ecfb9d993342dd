// Block coding: the code lengths, the Huffman trees and the bit writer.
#include "lh5/BlockCoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "lh5/StreamIo.h"

namespace lh5 {

// ---------------------------------------------------------------- block coding

// The C lengths as the pre-tree codes them: a non-zero length k as T code
// k + 2; runs of zero lengths as T codes 0, 1 and 2 with their extra bits.
// emit(t, extraBits, extraValue) is called for each T code in order.
template <class Emit>
void BlockCoder::ForEachCLenCode(int n, Emit emit) const {
    int i = 0;
    while (i < n) {
        const int k = cLen_[i++];
        if (k != 0) {
            emit(k + 2, 0, 0u);
            continue;
        }
        int run = 1;
        while (i < n && cLen_[i] == 0) {
            ++i;
            ++run;
        }
        if (run <= 2) {
            for (int j = 0; j < run; ++j) emit(0, 0, 0u);
        } else if (run <= 18) {
            emit(1, 4, static_cast<unsigned>(run - 3));
        } else if (run == 19) {
            emit(0, 0, 0u);
            emit(1, 4, 15u);
        } else {
            emit(2, CBits, static_cast<unsigned>(run - 20));
        }
    }
}

int BlockCoder::CLenCount() const {
    int n = NumC;
    while (n > 0 && cLen_[n - 1] == 0) --n;
    return n;
}

// T frequencies from the C code lengths.
void BlockCoder::CountTFreq() {
    for (int i = 0; i < NumT; ++i) tFreq_[i] = 0;
    ForEachCLenCode(CLenCount(), [this](int t, int, unsigned) { ++tFreq_[t]; });
}

// A list of T or P lengths. special: the entry after which the count of
// following zero lengths (entries 3 to 5) is written in 2 bits; -1 for none.
void BlockCoder::WritePtLen(int n, int nbit, int special) {
    while (n > 0 && ptLen_[n - 1] == 0) --n;
    PutBits(nbit, static_cast<unsigned>(n));
    int i = 0;
    while (i < n) {
        const int k = ptLen_[i++];
        if (k <= 6)
            PutBits(3, static_cast<unsigned>(k));
        else
            PutBits(k - 3, (1u << (k - 3)) - 2);  // k - 4 one bits, then a zero
        if (i == special) {
            while (i < 6 && ptLen_[i] == 0) ++i;
            PutBits(2, static_cast<unsigned>(i - 3));
        }
    }
}

void BlockCoder::WriteCLen() {
    const int n = CLenCount();
    PutBits(CBits, static_cast<unsigned>(n));
    ForEachCLenCode(n, [this](int t, int extraBits, unsigned extra) {
        PutBits(ptLen_[t], ptCode_[t]);
        if (extraBits > 0) PutBits(extraBits, extra);
    });
}

// ---------------------------------------------------------------- blocks

void BlockCoder::Send(CodeBlock& block) {
    int root = MakeTree(NumC, block.cFreq.data(), cLen_.data(), cCode_.data());
    const uint32_t size = block.cFreq[root];
    PutBits(16, size);
    if (root >= NumC) {
        CountTFreq();
        root = MakeTree(NumT, tFreq_.data(), ptLen_.data(), ptCode_.data());
        if (root >= NumT) {
            WritePtLen(NumT, TBits, 3);
        } else {
            PutBits(TBits, 0);
            PutBits(TBits, static_cast<unsigned>(root));
        }
        WriteCLen();
    } else {
        PutBits(TBits, 0);
        PutBits(TBits, 0);
        PutBits(CBits, 0);
        PutBits(CBits, static_cast<unsigned>(root));
    }
    root = MakeTree(NumP, block.pFreq.data(), ptLen_.data(), ptCode_.data());
    if (root >= NumP) {
        WritePtLen(NumP, PBits, -1);
    } else {
        PutBits(PBits, 0);
        PutBits(PBits, static_cast<unsigned>(root));
    }

    // The codes, with the bit writer's state in local variables: the byte
    // stores into the output buffer would otherwise force it through memory.
    uint64_t bits = bitBuf_;
    int count = bitCount_;
    int out = outPos_;
    uint8_t* const dst = outBuf_.data();
    auto put = [&](int n, unsigned x) {
        bits = (bits << n) | (x & ((1u << n) - 1));
        count += n;
        if (count >= 32) {
            count -= 32;
            const auto v = static_cast<uint32_t>(bits >> count);
            dst[out] = static_cast<uint8_t>(v >> 24);
            dst[out + 1] = static_cast<uint8_t>(v >> 16);
            dst[out + 2] = static_cast<uint8_t>(v >> 8);
            dst[out + 3] = static_cast<uint8_t>(v);
            out += 4;
            if (out == OutBufSize) {
                outPos_ = out;
                FlushOutput();
                out = 0;
            }
        }
    };
    const uint8_t* code = block.codes.data();
    unsigned flags = 0;
    for (uint32_t i = 0; i < size; ++i) {
        if (i % 8 == 0)
            flags = *code++;
        else
            flags <<= 1;
        if (flags & 0x80) {
            const int c = code[0] + 256;
            const unsigned p = static_cast<unsigned>(code[1]) << 8 | code[2];
            code += 3;
            put(cLen_[c], cCode_[c]);
            const int b = std::bit_width(p);
            put(ptLen_[b], ptCode_[b]);
            if (b > 1) put(b - 1, p);  // the low b - 1 bits
        } else {
            const int c = *code++;
            put(cLen_[c], cCode_[c]);
        }
    }
    bitBuf_ = bits;
    bitCount_ = count;
    outPos_ = out;
    for (int i = 0; i < NumC; ++i) block.cFreq[i] = 0;
    for (int i = 0; i < NumP; ++i) block.pFreq[i] = 0;
}

void BlockCoder::Finish() {
    PutBits(7, 0);  // completes the last byte; what is left over is dropped
    FlushBits();
    FlushOutput();
}

int BlockCoder::FinishSegment(unsigned& tail) {
    FlushBits();
    FlushOutput();
    const int count = bitCount_;
    tail = static_cast<unsigned>(bitBuf_) & ((1u << count) - 1);
    bitBuf_ = 0;
    bitCount_ = 0;
    return count;
}

// ---------------------------------------------------------------- Huffman trees

inline void BlockCoder::SiftDown(int i, int heapSize, const uint32_t* freq) {
    const int k = heap_[i];
    int j;
    while ((j = 2 * i) <= heapSize) {
        if (j < heapSize && freq[heap_[j + 1]] < freq[heap_[j]]) ++j;
        if (freq[k] <= freq[heap_[j]]) break;
        heap_[i] = heap_[j];
        i = j;
    }
    heap_[i] = k;
}

// Builds the code of n symbols from freq (which has room for the n - 1
// internal nodes as well). Returns the root: a node number >= n, or the one
// symbol (0 when there is none) whose code then has no bits.
int BlockCoder::MakeTree(int n, uint32_t* freq, uint8_t* len, uint16_t* code) {
    int heapSize = 0;
    heap_[1] = 0;
    for (int i = 0; i < n; ++i) {
        len[i] = 0;
        if (freq[i] != 0) heap_[++heapSize] = i;
    }
    if (heapSize < 2) {
        code[heap_[1]] = 0;
        return heap_[1];
    }
    for (int i = heapSize / 2; i >= 1; --i) SiftDown(i, heapSize, freq);

    int sorted = 0;
    int avail = n;
    int k;
    do {
        const int i = heap_[1];
        if (i < n) sortList_[sorted++] = i;
        heap_[1] = heap_[heapSize--];
        SiftDown(1, heapSize, freq);
        const int j = heap_[1];
        if (j < n) sortList_[sorted++] = j;
        k = avail++;
        freq[k] = freq[i] + freq[j];
        heap_[1] = k;
        SiftDown(1, heapSize, freq);
        left_[k] = i;
        right_[k] = j;
    } while (heapSize > 1);

    MakeLengths(n, k, len);
    MakeCodes(n, len, code);
    return k;
}

// Code lengths of at most 16 bits; the symbols taken from the heap first (the
// rarest) get the longest codes.
void BlockCoder::MakeLengths(int n, int root, uint8_t* len) {
    lenCount_.fill(0);
    depth_[root] = 0;
    // Children are numbered below their parent, so walking down from the root
    // meets every node after its parent.
    for (int k = root; k >= n; --k) {
        const int d = depth_[k] + 1;
        for (const int child : {left_[k], right_[k]}) {
            if (child >= n)
                depth_[child] = d;
            else
                ++lenCount_[std::min(d, MaxCodeBits)];
        }
    }
    // Kraft sum in units of 2^-16; 65,536 is a complete code.
    uint32_t sum = 0;
    for (int l = 1; l <= MaxCodeBits; ++l)
        sum += static_cast<uint32_t>(lenCount_[l]) << (MaxCodeBits - l);
    while (sum > (1u << MaxCodeBits)) {
        --lenCount_[MaxCodeBits];
        for (int l = MaxCodeBits - 1; l >= 1; --l) {
            if (lenCount_[l] > 0) {
                --lenCount_[l];
                lenCount_[l + 1] += 2;
                break;
            }
        }
        --sum;
    }
    int s = 0;
    for (int l = MaxCodeBits; l >= 1; --l)
        for (int c = lenCount_[l]; c > 0; --c) len[sortList_[s++]] = static_cast<uint8_t>(l);
}

// Canonical codes from the lengths.
void BlockCoder::MakeCodes(int n, const uint8_t* len, uint16_t* code) {
    std::array<uint32_t, MaxCodeBits + 1> count{};
    for (int i = 0; i < n; ++i) ++count[len[i]];
    std::array<uint32_t, MaxCodeBits + 2> start{};
    start[1] = 0;
    for (int l = 1; l <= MaxCodeBits; ++l) start[l + 1] = (start[l] + count[l]) << 1;
    for (int i = 0; i < n; ++i)
        if (len[i] != 0) code[i] = static_cast<uint16_t>(start[len[i]]++);
}

// ---------------------------------------------------------------- bit writer

// Writes the low n bits of x (n = 0..16), most significant first. Whole
// groups of 32 bits go to the output buffer.
inline void BlockCoder::PutBits(int n, unsigned x) {
    bitBuf_ = (bitBuf_ << n) | (x & ((1u << n) - 1));
    bitCount_ += n;
    if (bitCount_ >= 32) {
        bitCount_ -= 32;
        // Whole words keep the buffer position a multiple of 4 until the end.
        const auto v = static_cast<uint32_t>(bitBuf_ >> bitCount_);
        uint8_t* dst = &outBuf_[outPos_];
        dst[0] = static_cast<uint8_t>(v >> 24);
        dst[1] = static_cast<uint8_t>(v >> 16);
        dst[2] = static_cast<uint8_t>(v >> 8);
        dst[3] = static_cast<uint8_t>(v);
        outPos_ += 4;
        if (outPos_ == OutBufSize) FlushOutput();
    }
}

// Moves the pending whole bytes (at most four: fewer than 32 bits were left,
// plus the padding) to the output buffer; fewer than 8 bits are left over.
// The buffer position is a multiple of 4 below its size, so they fit.
void BlockCoder::FlushBits() {
    while (bitCount_ >= 8) {
        bitCount_ -= 8;
        outBuf_[outPos_++] = static_cast<uint8_t>(bitBuf_ >> bitCount_);
    }
}


void BlockCoder::FlushOutput() {
    if (outPos_ == 0) return;
    if (memory_ != nullptr) {
        memory_->insert(memory_->end(), outBuf_.begin(), outBuf_.begin() + outPos_);
    } else {
        WriteOrRaise(*out_, reinterpret_cast<const char*>(outBuf_.data()), outPos_);
    }
    outPos_ = 0;
}

}  // namespace lh5
