// lh5 encoder.
//
// Inputs of up to 3 MB are coded in one pass: matches are found in a PATRICIA
// tree over the last 8,192 positions (internal nodes 1..8,191, one root per
// byte value, leaves numbered by their text-buffer position, children found
// through a hash of parent and next byte). Internal nodes remember the newest
// position that passed through them; when the search can start below the
// root, that position is carried upwards lazily with a flag bit. A worker
// thread codes one block while the caller's thread chooses the codes of the
// next.
//
// Larger inputs are cut into segments of 1 MB that worker threads code
// independently: a segment's dictionary starts with the 8,192 bytes before
// it, its matches are found through bounded hash chains (as fast deflate
// encoders find theirs), its last block ends at its end, and the caller's
// thread joins the bit strings of the segments in input order at whatever
// bit they end. Segment sizes are fixed, so the bytes written depend only on
// the input, never on the number of threads.
//
// Either way matching is lazy by one position, and codes are collected in a
// buffer and sent in blocks with their own Huffman trees.
#include "lh5/lh.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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
constexpr uint16_t PercFlag = 0x8000;                 // position still to pass upwards

// Code buffer: groups of a flag byte and up to eight codes (a group takes at
// most 25 bytes, so one that starts below the limit always fits).
constexpr int CodeBufSize = 16384;
constexpr int CodeBufLimit = CodeBufSize - 3 * 8;     // 16,360

constexpr int OutBufSize = 8192;
static_assert(OutBufSize % 4 == 0);
// Segments of large inputs. An input of at most SingleMaxSize bytes is coded
// in one pass, as one segment.
constexpr int64_t SegmentSize = int64_t{1} << 20;
constexpr int64_t SingleMaxSize = 3 * SegmentSize;
// Segments read but not yet joined, beyond one per worker thread: a worker
// that is done goes on with the next segment while the caller joins the one
// before it.
constexpr int ExtraSegments = 2;

// The codes of one block: groups of a flag byte and up to eight codes, and
// the frequencies of the codes (with room for the internal tree nodes).
struct CodeBlock {
    std::array<uint8_t, CodeBufSize> codes{};
    std::array<uint32_t, 2 * NumC - 1> cFreq{};
    std::array<uint32_t, 2 * NumP - 1> pFreq{};
};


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

// Blocks of codes in use at a time: one being filled, the others waiting for
// the block coder or being coded, so that the thread that fills them does not
// wait whenever the coder's thread is not running.
constexpr int CodeBlocks = 4;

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

    // Hands a block over, after waiting until the block posted CodeBlocks - 1
    // times before is written (it is filled next). An error of an earlier
    // block is raised here.
    void Post(CodeBlock& block) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return queued_ + (busy_ ? 1 : 0) < CodeBlocks - 1; });
        if (error_) std::rethrow_exception(error_);
        queue_[static_cast<size_t>((head_ + queued_) % CodeBlocks)] = &block;
        ++queued_;
        changed_.notify_all();
    }
    // Waits until every posted block is written; raises the first error.
    void Drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return queued_ == 0 && !busy_; });
        if (error_) std::rethrow_exception(error_);
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return queued_ > 0 || stop_; });
            if (stop_) return;
            CodeBlock* block = queue_[static_cast<size_t>(head_)];
            head_ = (head_ + 1) % CodeBlocks;
            --queued_;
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
    std::array<CodeBlock*, CodeBlocks> queue_{};  // posted blocks from head_ on
    int head_ = 0;
    int queued_ = 0;
    bool busy_ = false;
    bool stop_ = false;
    bool failed_ = false;  // worker only
    std::exception_ptr error_;
    std::thread thread_;   // last: starts when everything above exists
};

// The input stream, never read beyond the size measured at the start. An
// input that ends before that size would make the size field wrong: error.
class StreamSource {
public:
    StreamSource(std::istream& in, int64_t size) : in_(in), toRead_(size) {}
    // Reads up to count bytes; fewer only at the end of the input.
    int Read(uint8_t* dst, int count) {
        const int want = static_cast<int>(std::min<int64_t>(count, toRead_));
        if (want <= 0) return 0;
        in_.read(reinterpret_cast<char*>(dst), want);
        const int got = static_cast<int>(in_.gcount());
        if (in_.bad() || got != want) throw EInOutError("Stream read error");
        toRead_ -= got;
        return got;
    }

private:
    std::istream& in_;
    int64_t toRead_;  // input bytes still to read
};

// The text buffer and the dictionary: the longest match at each position.
// Inputs coded in one pass use it; its bytes are this encoder's own.
class MatchFinder {
public:
    MatchFinder() : next_(std::make_unique<uint16_t[]>(static_cast<size_t>(NextSize))) {}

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

// ---------------------------------------------------------------- dictionary

void MatchFinder::InitDictionary() {
    for (int c = 0; c < 256; ++c) {
        level_[RootBase + c] = 1;
        position_[RootBase + c] = Nil;
    }
    for (int i = DicSize; i < NumLinked; ++i) parent_[i] = Nil;
    avail_ = 1;
    for (int i = 1; i < DicSize - 1; ++i) next_[i] = static_cast<uint16_t>(i + 1);
    next_[DicSize - 1] = Nil;
    std::fill(&next_[HashBase], &next_[0] + NextSize, uint16_t{Nil});
}

// The child of q whose edge starts with byte c, or Nil.
inline int MatchFinder::Child(int q, int c) {
    int r = next_[Hash(q, c)];
    parent_[Nil] = static_cast<uint16_t>(q);  // sentinel ends the chain walk
    while (parent_[r] != q) r = next_[r];
    return r;
}

// Makes r the child of q for byte c.
inline void MatchFinder::MakeChild(int q, int c, int r) {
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
void MatchFinder::Split(int old) {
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
__attribute__((always_inline)) inline void MatchFinder::InsertNode() {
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
        SearchDown(r);
        return;
    }
    q = text_[pos_] + RootBase;
    const int c = text_[pos_ + 1];
    r = Child(q, c);
    if (r == Nil) {
        MakeChild(q, c, pos_);
        matchLen_ = 1;
        return;
    }
    matchLen_ = 2;
    SearchDown(r);
}

// Searches down from node r, whose edge the string at pos_ matches up to
// matchLen_; inserts pos_ where the string leaves the tree.
__attribute__((always_inline)) inline void MatchFinder::SearchDown(int r) {
    int q = Nil;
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
    q = parent_[r];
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
__attribute__((always_inline)) inline void MatchFinder::DeleteNode() {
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
__attribute__((always_inline)) inline void MatchFinder::Advance() {
    --remaining_;
    if (++pos_ == 2 * DicSize) {
        std::memmove(&text_[0], &text_[DicSize], DicSize + MaxMatch);
        remaining_ += source_->Read(&text_[DicSize + MaxMatch], DicSize);
        pos_ = DicSize;
    }
    // The search will most likely start at the root: fetch its chain head
    // while the deletion runs.
    if (matchLen_ < 4) __builtin_prefetch(&next_[Hash(text_[pos_] + RootBase, text_[pos_ + 1])]);
    DeleteNode();
    InsertNode();
}

void MatchFinder::Start(StreamSource& source) {
    source_ = &source;
    // Bytes beyond the end of the input are compared too (the matches are
    // cut afterwards): they must be the same on every run.
    text_.fill(0);
    InitDictionary();
    remaining_ = source.Read(&text_[DicSize], DicSize + MaxMatch);
    matchLen_ = 0;
    pos_ = DicSize;
    InsertNode();
    Clamp();
}

// ---------------------------------------------------------------- codes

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

// Hands the collected codes to the worker and goes on with the next block
// (which the worker has written and cleared by then); a segment's coder
// writes the block at once and clears it.
void CodeWriter::SendBlock() {
    if (!worker_) {
        coder_.Send(*block_);
        return;
    }
    worker_->Post(*block_);
    next_ = (next_ + 1) % blocks_.size();
    block_ = &blocks_[next_];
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

// ---------------------------------------------------------------- segment matches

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

// ---------------------------------------------------------------- encoders

void EncodeSingle(std::istream& in, std::ostream& out, int64_t size) {
    StreamSource source(in, size);
    auto finder = std::make_unique<MatchFinder>();
    auto codes = std::make_unique<CodeWriter>(out);
    finder->Start(source);
    ChooseCodes(*finder, *codes);
    codes->Finish();
}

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

// Codes a large input segment by segment. The caller's thread reads the
// segments into a fixed number of slots, worker threads code them (each with
// a match finder of its own), and the caller's thread joins their bit
// strings in input order and writes them.
class SegmentEncoder {
public:
    SegmentEncoder(std::istream& in, std::ostream& out, int64_t size, int workers);
    ~SegmentEncoder();
    SegmentEncoder(const SegmentEncoder&) = delete;
    SegmentEncoder& operator=(const SegmentEncoder&) = delete;

    void Run();

private:
    enum class State { Free, Read, Coded };

    struct Segment {
        State state = State::Free;
        std::vector<uint8_t> input;  // the window before the segment, then the segment
        size_t leadIn = 0;           // bytes of the window before it
        std::vector<uint8_t> bits;   // the coded segment: whole bytes,
        unsigned tail = 0;           // then tailBits bits
        int tailBits = 0;
        std::exception_ptr error;
    };

    void Read(Segment& seg, int64_t index);
    static void Code(Segment& seg, ChainFinder& finder);
    void WorkLoop(ChainFinder& finder);
    void StopThreads();
    Segment& Slot(int64_t index) { return slots_[static_cast<size_t>(index % static_cast<int64_t>(slots_.size()))]; }

    StreamSource source_;
    int64_t size_;
    int64_t segmentCount_;
    BitJoiner joiner_;
    std::vector<Segment> slots_;
    std::vector<uint8_t> window_;  // the last DicSize bytes read

    std::mutex mutex_;
    std::condition_variable work_;   // workers: a segment was read, or stop
    std::condition_variable coded_;  // the caller: a segment was coded
    int64_t readCount_ = 0;   // segments read
    int64_t takenCount_ = 0;  // segments taken by a worker
    bool stop_ = false;

    std::vector<std::unique_ptr<ChainFinder>> finders_;
    std::vector<std::thread> threads_;  // last: joined before the rest goes
};

SegmentEncoder::SegmentEncoder(std::istream& in, std::ostream& out, int64_t size, int workers)
    : source_(in, size), size_(size), segmentCount_((size + SegmentSize - 1) / SegmentSize), joiner_(out) {
    const int64_t threads = std::clamp<int64_t>(workers, 1, segmentCount_);
    slots_.resize(static_cast<size_t>(std::min(threads + ExtraSegments, segmentCount_)));
    window_.reserve(DicSize);
    try {
        for (int64_t i = 0; i < threads; ++i) {
            finders_.push_back(std::make_unique<ChainFinder>());
            ChainFinder& finder = *finders_.back();
            threads_.emplace_back([this, &finder] { WorkLoop(finder); });
        }
    } catch (...) {
        StopThreads();
        throw;
    }
}

SegmentEncoder::~SegmentEncoder() { StopThreads(); }

void SegmentEncoder::StopThreads() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

// Reads segment index after the window before it, which the previous
// segment left.
void SegmentEncoder::Read(Segment& seg, int64_t index) {
    const int64_t start = index * SegmentSize;
    const auto count = static_cast<size_t>(std::min(SegmentSize, size_ - start));
    seg.leadIn = window_.size();
    seg.input.resize(seg.leadIn + count);
    std::copy(window_.begin(), window_.end(), seg.input.begin());
    uint8_t* dst = seg.input.data() + seg.leadIn;
    for (size_t left = count; left > 0;) {
        const int want = static_cast<int>(std::min<size_t>(left, DicSize));
        if (source_.Read(dst, want) != want) throw EInOutError("Stream read error");
        dst += want;
        left -= static_cast<size_t>(want);
    }
    const size_t keep = std::min<size_t>(seg.input.size(), DicSize);
    window_.assign(seg.input.end() - static_cast<std::ptrdiff_t>(keep), seg.input.end());
    // Room for the codes of incompressible bytes (literals of 8 or 9 bits and
    // the trees of the blocks), once for the slot.
    seg.bits.clear();
    seg.bits.reserve(count + count / 8 + 4096);
    seg.error = nullptr;
}

// The window before the segment goes into the dictionary without codes;
// from the segment's first position on, codes are chosen as for a whole
// input that ends where the segment ends.
void SegmentEncoder::Code(Segment& seg, ChainFinder& finder) {
    finder.Start(seg.input.data(), seg.input.size(), seg.leadIn);
    auto codes = std::make_unique<CodeWriter>(seg.bits);
    ChooseCodes(finder, *codes);
    seg.tailBits = codes->FinishSegment(seg.tail);
}

void SegmentEncoder::WorkLoop(ChainFinder& finder) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stop_ || takenCount_ < readCount_; });
        if (stop_) return;
        Segment& seg = Slot(takenCount_++);
        lock.unlock();
        std::exception_ptr error;
        try {
            Code(seg, finder);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        seg.error = error;
        seg.state = State::Coded;
        coded_.notify_all();
    }
}

void SegmentEncoder::Run() {
    const auto slots = static_cast<int64_t>(slots_.size());
    int64_t read = 0;
    for (int64_t k = 0; k < segmentCount_; ++k) {
        // Keep every slot busy: the slot of segment k - 1 is free now.
        for (; read < segmentCount_ && read < k + slots; ++read) {
            Segment& seg = Slot(read);
            Read(seg, read);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                seg.state = State::Read;
                readCount_ = read + 1;
            }
            work_.notify_one();
        }
        Segment& seg = Slot(k);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            coded_.wait(lock, [&seg] { return seg.state == State::Coded; });
            seg.state = State::Free;
        }
        if (seg.error) std::rethrow_exception(seg.error);
        joiner_.Append(seg.bits, seg.tail, seg.tailBits);
    }
    joiner_.Finish();
}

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

}  // namespace

void RaiseStreamWriteError(int Error) {
    std::string text = "Stream write error";
    if (Error != 0) text += ". " + std::generic_category().message(Error);
    throw EInOutError(text);
}

void WriteOrRaise(std::ostream& Out, const char* Data, std::streamsize Count) {
    errno = 0;
    Out.write(Data, Count);
    if (!Out) RaiseStreamWriteError(errno);
}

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
    CompressLh5Stream(InStream, OutStream, 0);
}

void CompressLh5Stream(std::istream& InStream, std::ostream& OutStream, int Workers) {
    const int64_t size = Lh5InputSize(InStream);
    const auto value = static_cast<uint32_t>(size);
    const char field[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                           static_cast<char>((value >> 16) & 0xFF),
                           static_cast<char>((value >> 24) & 0xFF)};
    WriteOrRaise(OutStream, field, 4);
    if (size <= SingleMaxSize) {
        EncodeSingle(InStream, OutStream, size);
        return;
    }
    const int workers = Workers > 0 ? Workers : static_cast<int>(std::thread::hardware_concurrency());
    auto encoder = std::make_unique<SegmentEncoder>(InStream, OutStream, size, std::max(workers, 1));
    encoder->Run();
}
