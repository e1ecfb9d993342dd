#pragma once
// Choosing the codes (lazy matching by one position, for either match finder)
// and collecting them into blocks for the block coder.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "lh5/BlockCoder.h"
#include "lh5/BlockWorker.h"
#include "lh5/Lh5Format.h"

namespace lh5 {

// Collects the codes into blocks and hands each full block to the block
// coder: for a whole stream on a thread of its own, for a segment (which
// already has a thread of its own) at once.
class CodeWriter {
public:
    explicit CodeWriter(std::ostream& out)
        : blocks_(CodeBlocks), coder_(out), worker_(std::make_unique<BlockWorker>(coder_)) {}
    explicit CodeWriter(std::vector<uint8_t>& memory) : blocks_(1), coder_(memory) {}

    // A literal byte.
    void Literal(unsigned c) { Output(c, 0); }
    // A match of length len (3..256) at distance value dist.
    void Match(int len, unsigned dist) { Output(static_cast<unsigned>(len + (256 - Threshold)), dist); }
    // Sends the last block, pads the stream and writes what is buffered.
    void Finish() {
        SendBlock();
        worker_->Drain();
        coder_.Finish();
    }
    // Sends the last block of a segment; see BlockCoder::FinishSegment.
    int FinishSegment(unsigned& tail) {
        SendBlock();
        return coder_.FinishSegment(tail);
    }

private:
    void Output(unsigned c, unsigned p);
    void SendBlock();

    // The blocks, used in turn: one filled here while the worker writes the
    // others.
    std::vector<CodeBlock> blocks_;
    size_t next_ = 0;
    CodeBlock* block_ = &blocks_[0];
    int codePos_ = 0;
    int groupPos_ = 0;
    unsigned groupMask_ = 0;

    BlockCoder coder_;
    std::unique_ptr<BlockWorker> worker_;  // last: stopped and joined first
};

// Buffers one code: a literal (c < 256) or a length code with its distance
// value p. A block is sent before a new group would start beyond the limit.
inline void CodeWriter::Output(unsigned c, unsigned p) {
    groupMask_ >>= 1;
    if (groupMask_ == 0) {
        groupMask_ = 0x80;
        if (codePos_ >= CodeBufLimit) {
            SendBlock();
            codePos_ = 0;
        }
        groupPos_ = codePos_++;
        block_->codes[groupPos_] = 0;
    }
    uint8_t* const codes = block_->codes.data();
    codes[codePos_++] = static_cast<uint8_t>(c);  // length codes: c - 256
    ++block_->cFreq[c];
    if (c >= 256) {
        codes[groupPos_] |= static_cast<uint8_t>(groupMask_);
        codes[codePos_++] = static_cast<uint8_t>(p >> 8);
        codes[codePos_++] = static_cast<uint8_t>(p);
        ++block_->pFreq[std::bit_width(p)];
    }
}

// ---------------------------------------------------------------- choosing codes

// Lazy matching: at each position, the match found there is taken unless the
// match at the next position is longer. Runs from the finder's current
// position, where a code is to be chosen, to the end of the input. The
// positions inside a match taken are skipped (the tree still searches them).
template <class Finder>
void ChooseCodes(Finder& finder, CodeWriter& codes) {
    while (finder.Remaining() > 0) {
        const int lastLen = finder.MatchLength();
        const unsigned lastDist = finder.MatchDistance();
        finder.Advance();
        finder.Clamp();
        if (finder.MatchLength() > lastLen || lastLen < Threshold) {
            codes.Literal(finder.Previous());
        } else {
            codes.Match(lastLen, lastDist);
            finder.Skip(lastLen - 2);
            finder.Advance();
            finder.Clamp();
        }
    }
}

}  // namespace lh5
