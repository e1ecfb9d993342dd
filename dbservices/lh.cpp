// lh5 encoder.
//
// Matches are found in a PATRICIA tree over the last 8,192 positions (internal
// nodes 1..8,191, one root per byte value, leaves numbered by their text-buffer
// position, children found through a hash of parent and next byte). Internal
// nodes remember the newest position that passed through them; when the search
// can start below the root, that position is carried upwards lazily with a
// flag bit. Matching is lazy by one position. Codes are collected in a buffer
// and sent in blocks with their own Huffman trees; a worker thread codes one
// block while the caller's thread finds the matches of the next.
#include "dbservices/lh.h"

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/Errors.h"

namespace {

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
constexpr int NextSize = HashBase + (1 << HashBits);
constexpr uint16_t PercFlag = 0x8000;                 // position still to pass upwards

// Code buffer: groups of a flag byte and up to eight codes (a group takes at
// most 25 bytes, so one that starts below the limit always fits).
constexpr int CodeBufSize = 16384;
constexpr int CodeBufLimit = CodeBufSize - 3 * 8;     // 16,360

constexpr int OutBufSize = 8192;
static_assert(OutBufSize % 4 == 0);

// Number of the chain that holds the child of node for byte c.
inline int Hash(int node, int c) {
    const uint32_t key = static_cast<uint32_t>(node) << 8 | static_cast<uint32_t>(c);
    return static_cast<int>((key * 0x9E3779B1u) >> (32 - HashBits)) + HashBase;
}

// The codes of one block: groups of a flag byte and up to eight codes, and
// the frequencies of the codes (with room for the internal tree nodes).
struct CodeBlock {
    std::array<uint8_t, CodeBufSize> codes{};
    std::array<uint32_t, 2 * NumC - 1> cFreq{};
    std::array<uint32_t, 2 * NumP - 1> pFreq{};
};

// Turns blocks of codes into the bit stream: Huffman trees, bit writer and
// output buffer.
class BlockCoder {
public:
    explicit BlockCoder(std::ostream& out) : out_(out) {}

    // Writes one block and clears its frequencies.
    void Send(CodeBlock& block);
    // Pads the stream to a whole byte and writes what is buffered.
    void Finish();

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

    std::ostream& out_;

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

// Runs a BlockCoder on a thread of its own, one block at a time, so that
// coding a block overlaps with finding the matches of the next. Blocks are
// written in the order they are posted.
class BlockWorker {
public:
    explicit BlockWorker(BlockCoder& coder) : coder_(coder), thread_([this] { Loop(); }) {}
    ~BlockWorker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    BlockWorker(const BlockWorker&) = delete;
    BlockWorker& operator=(const BlockWorker&) = delete;

    // Waits until the block posted before is written, then hands this one
    // over. An error of an earlier block is raised here.
    void Post(CodeBlock& block) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return pending_ == nullptr && !busy_; });
        if (error_) std::rethrow_exception(error_);
        pending_ = &block;
        changed_.notify_all();
    }
    // Waits until every posted block is written; raises the first error.
    void Drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return pending_ == nullptr && !busy_; });
        if (error_) std::rethrow_exception(error_);
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return pending_ != nullptr || stop_; });
            if (stop_) return;
            CodeBlock* block = pending_;
            pending_ = nullptr;
            busy_ = true;
            lock.unlock();
            try {
                if (!failed_) coder_.Send(*block);
            } catch (...) {
                failed_ = true;
                lock.lock();
                error_ = std::current_exception();
                lock.unlock();
            }
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }

    BlockCoder& coder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    CodeBlock* pending_ = nullptr;
    bool busy_ = false;
    bool stop_ = false;
    bool failed_ = false;  // worker only
    std::exception_ptr error_;
    std::thread thread_;   // last: starts when everything above exists
};

// Finds the matches and collects the codes of each block.
class Lh5Encoder {
public:
    Lh5Encoder(std::istream& in, std::ostream& out, int64_t size)
        : in_(in), toRead_(size), coder_(out) {}

    void Run();

private:
    int ReadInput(uint8_t* dst, int count);

    // Dictionary.
    void InitDictionary();
    int Child(int q, int c);
    void MakeChild(int q, int c, int r);
    void Split(int old);
    void InsertNode();
    void DeleteNode();
    void NextMatch();

    // Codes.
    void Output(unsigned c, unsigned p);
    void SendBlock();

    std::istream& in_;
    int64_t toRead_;  // input bytes still to read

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
    std::array<uint16_t, NextSize> next_{};
    int avail_ = Nil;

    // Two blocks: one filled here while the worker writes the other.
    std::array<CodeBlock, 2> blocks_{};
    CodeBlock* block_ = &blocks_[0];
    int codePos_ = 0;
    int groupPos_ = 0;
    unsigned groupMask_ = 0;

    BlockCoder coder_;
    BlockWorker worker_{coder_};  // last: stopped and joined first
};

// ---------------------------------------------------------------- input

// Reads up to count bytes, never beyond the size measured at the start. An
// input that ends before that size would make the size field wrong: error.
int Lh5Encoder::ReadInput(uint8_t* dst, int count) {
    const int want = static_cast<int>(std::min<int64_t>(count, toRead_));
    if (want <= 0) return 0;
    in_.read(reinterpret_cast<char*>(dst), want);
    const int got = static_cast<int>(in_.gcount());
    if (in_.bad() || got != want) throw EInOutError("Stream read error");
    toRead_ -= got;
    return got;
}

// ---------------------------------------------------------------- dictionary

void Lh5Encoder::InitDictionary() {
    for (int c = 0; c < 256; ++c) {
        level_[RootBase + c] = 1;
        position_[RootBase + c] = Nil;
    }
    for (int i = DicSize; i < NumLinked; ++i) parent_[i] = Nil;
    avail_ = 1;
    for (int i = 1; i < DicSize - 1; ++i) next_[i] = static_cast<uint16_t>(i + 1);
    next_[DicSize - 1] = Nil;
    for (int i = HashBase; i < NextSize; ++i) next_[i] = Nil;
}

// The child of q whose edge starts with byte c, or Nil.
inline int Lh5Encoder::Child(int q, int c) {
    int r = next_[Hash(q, c)];
    parent_[Nil] = static_cast<uint16_t>(q);  // sentinel ends the chain walk
    while (parent_[r] != q) r = next_[r];
    return r;
}

// Makes r the child of q for byte c.
inline void Lh5Encoder::MakeChild(int q, int c, int r) {
    const int h = Hash(q, c);
    const int t = next_[h];
    next_[h] = static_cast<uint16_t>(r);
    next_[r] = static_cast<uint16_t>(t);
    prev_[t] = static_cast<uint32_t>(r);
    prev_[r] = static_cast<uint32_t>(h);
    parent_[r] = static_cast<uint16_t>(q);
    ++childCount_[q];
}

// Puts a new internal node at depth matchLen_ above old, with old and the new
// position as its children.
void Lh5Encoder::Split(int old) {
    const int n = avail_;
    if (n == Nil) throw std::logic_error("lh5 dictionary: no free node");
    // Both chain heads are needed below; fetch them together.
    const int oldByte = text_[matchPos_ + matchLen_];
    const int newByte = text_[pos_ + matchLen_];
    __builtin_prefetch(&next_[Hash(n, oldByte)]);
    __builtin_prefetch(&next_[Hash(n, newByte)]);
    avail_ = next_[n];
    childCount_[n] = 0;
    int t = prev_[old];
    prev_[n] = static_cast<uint32_t>(t);
    next_[t] = static_cast<uint16_t>(n);
    t = next_[old];
    next_[n] = static_cast<uint16_t>(t);
    prev_[t] = static_cast<uint32_t>(n);
    parent_[n] = parent_[old];
    level_[n] = static_cast<uint8_t>(matchLen_);
    position_[n] = static_cast<uint16_t>(pos_);
    MakeChild(n, oldByte, old);
    MakeChild(n, newByte, pos_);
}

// Inserts position pos_ and leaves its longest match in matchLen_/matchPos_.
// The three steps of the match finder are inlined into the main loop: they
// run once for every input byte.
__attribute__((always_inline)) inline void Lh5Encoder::InsertNode() {
    int q;
    int r;
    // After a match of 4 or more at the previous position, this position
    // matches at least one byte less of the string after it: start there. The
    // previous match never lies a whole window back, so that string's leaf is
    // still in the tree; the check only keeps a broken assumption harmless.
    if (matchLen_ >= 4 && ((pos_ - 1 - matchPos_) & (DicSize - 1)) != 0) {
        --matchLen_;
        r = (matchPos_ + 1) | DicSize;
        while ((q = parent_[r]) == Nil) r = next_[r];  // leaf replaced by a newer one
        while (level_[q] >= matchLen_) {
            r = q;
            q = parent_[q];
        }
        // Pass the new position upwards through flagged nodes; flag the next.
        int t = q;
        while (position_[t] & PercFlag) {
            position_[t] = static_cast<uint16_t>(pos_);
            t = parent_[t];
        }
        if (t < DicSize) position_[t] = static_cast<uint16_t>(pos_ | PercFlag);
    } else {
        q = text_[pos_] + RootBase;
        const int c = text_[pos_ + 1];
        r = Child(q, c);
        if (r == Nil) {
            MakeChild(q, c, pos_);
            matchLen_ = 1;
            return;
        }
        matchLen_ = 2;
    }
    for (;;) {
        int limit;
        if (r >= DicSize) {
            limit = MaxMatch;
            matchPos_ = r;
        } else {
            limit = level_[r];
            matchPos_ = position_[r] & ~PercFlag;
        }
        if (matchPos_ >= pos_) matchPos_ -= DicSize;
        const uint8_t* a = &text_[pos_ + matchLen_];
        const uint8_t* b = &text_[matchPos_ + matchLen_];
        while (matchLen_ < limit) {
            if (*a != *b) {
                Split(r);
                return;
            }
            ++matchLen_;
            ++a;
            ++b;
        }
        if (matchLen_ >= MaxMatch) break;
        position_[r] = static_cast<uint16_t>(pos_);
        q = r;
        r = Child(q, *a);
        if (r == Nil) {
            MakeChild(q, *a, pos_);
            return;
        }
        ++matchLen_;
    }
    // A full-length match: the new position takes the place of the older leaf,
    // which keeps a link to it.
    int t = prev_[r];
    prev_[pos_] = static_cast<uint32_t>(t);
    next_[t] = static_cast<uint16_t>(pos_);
    t = next_[r];
    next_[pos_] = static_cast<uint16_t>(t);
    prev_[t] = static_cast<uint32_t>(pos_);
    parent_[pos_] = static_cast<uint16_t>(q);
    parent_[r] = Nil;
    next_[r] = static_cast<uint16_t>(pos_);
}

// Removes the leaf of the position one window back (same slot as pos_). A
// parent left with one child is removed too, its position passed upwards.
__attribute__((always_inline)) inline void Lh5Encoder::DeleteNode() {
    if (parent_[pos_] == Nil) return;
    int r = prev_[pos_];
    int s = next_[pos_];
    next_[r] = static_cast<uint16_t>(s);
    prev_[s] = static_cast<uint32_t>(r);
    r = parent_[pos_];
    parent_[pos_] = Nil;
    if (r >= DicSize || --childCount_[r] > 1) return;

    int t = position_[r] & ~PercFlag;
    if (t >= pos_) t -= DicSize;
    s = t;
    int q = parent_[r];
    int u;
    while ((u = position_[q]) & PercFlag) {
        u &= ~PercFlag;
        if (u >= pos_) u -= DicSize;
        if (u > s) s = u;
        position_[q] = static_cast<uint16_t>(s | DicSize);
        q = parent_[q];
    }
    if (q < DicSize) {
        if (u >= pos_) u -= DicSize;
        if (u > s) s = u;
        position_[q] = static_cast<uint16_t>(s | DicSize | PercFlag);
    }

    // The remaining child takes r's place.
    s = Child(r, text_[t + level_[r]]);
    if (s == Nil) throw std::logic_error("lh5 dictionary: lost child");
    t = prev_[s];
    u = next_[s];
    next_[t] = static_cast<uint16_t>(u);
    prev_[u] = static_cast<uint32_t>(t);
    t = prev_[r];
    next_[t] = static_cast<uint16_t>(s);
    prev_[s] = static_cast<uint32_t>(t);
    t = next_[r];
    prev_[t] = static_cast<uint32_t>(s);
    next_[s] = static_cast<uint16_t>(t);
    parent_[s] = parent_[r];
    parent_[r] = Nil;
    next_[r] = static_cast<uint16_t>(avail_);
    avail_ = r;
}

// Advances one position, sliding the text when the window is used up.
__attribute__((always_inline)) inline void Lh5Encoder::NextMatch() {
    --remaining_;
    if (++pos_ == 2 * DicSize) {
        std::memmove(&text_[0], &text_[DicSize], DicSize + MaxMatch);
        remaining_ += ReadInput(&text_[DicSize + MaxMatch], DicSize);
        pos_ = DicSize;
    }
    // The search will most likely start at the root: fetch its chain head
    // while the deletion runs.
    if (matchLen_ < 4) __builtin_prefetch(&next_[Hash(text_[pos_] + RootBase, text_[pos_ + 1])]);
    DeleteNode();
    InsertNode();
}

void Lh5Encoder::Run() {
    InitDictionary();
    remaining_ = ReadInput(&text_[DicSize], DicSize + MaxMatch);
    matchLen_ = 0;
    pos_ = DicSize;
    InsertNode();
    if (matchLen_ > remaining_) matchLen_ = remaining_;
    while (remaining_ > 0) {
        int lastLen = matchLen_;
        const int lastPos = matchPos_;
        NextMatch();
        if (matchLen_ > remaining_) matchLen_ = remaining_;
        if (matchLen_ > lastLen || lastLen < Threshold) {
            Output(text_[pos_ - 1], 0);
        } else {
            Output(static_cast<unsigned>(lastLen + (256 - Threshold)),
                   static_cast<unsigned>((pos_ - lastPos - 2) & (DicSize - 1)));
            while (--lastLen > 0) NextMatch();
            if (matchLen_ > remaining_) matchLen_ = remaining_;
        }
    }
    SendBlock();
    worker_.Drain();
    coder_.Finish();
}

// ---------------------------------------------------------------- codes

// Buffers one code: a literal (c < 256) or a length code with its distance
// value p. A block is sent before a new group would start beyond the limit.
inline void Lh5Encoder::Output(unsigned c, unsigned p) {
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

// Hands the collected codes to the worker and goes on with the other block
// (which the worker has written and cleared by then).
void Lh5Encoder::SendBlock() {
    worker_.Post(*block_);
    block_ = block_ == &blocks_[0] ? &blocks_[1] : &blocks_[0];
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
    out_.write(reinterpret_cast<const char*>(outBuf_.data()), outPos_);
    if (!out_) throw EInOutError("Stream write error");
    outPos_ = 0;
}

}  // namespace

int64_t Lh5InputSize(std::istream& InStream) {
    const std::streampos start = InStream.tellg();
    if (start == std::streampos(-1)) throw EInOutError("Stream read error");
    InStream.seekg(0, std::ios::end);
    const std::streampos end = InStream.tellg();
    InStream.seekg(start);
    if (end == std::streampos(-1) || !InStream) throw EInOutError("Stream read error");
    const int64_t size = std::max<int64_t>(0, static_cast<int64_t>(end - start));
    if (size > MaxLh5InputSize)
        throw ERangeError("The input is too large to compress: " + std::to_string(size) +
                          " bytes (at most " + std::to_string(MaxLh5InputSize) +
                          " bytes, 2 GB less one byte, fit the size field)");
    return size;
}

void CompressLh5Stream(std::istream& InStream, std::ostream& OutStream) {
    const int64_t size = Lh5InputSize(InStream);
    const auto value = static_cast<uint32_t>(size);
    const char field[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                           static_cast<char>((value >> 16) & 0xFF),
                           static_cast<char>((value >> 24) & 0xFF)};
    OutStream.write(field, 4);
    if (!OutStream) throw EInOutError("Stream write error");
    auto encoder = std::make_unique<Lh5Encoder>(InStream, OutStream, size);
    encoder->Run();
}
