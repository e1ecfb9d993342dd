// lh5 encoder.
//
// Matches are found in a PATRICIA tree over the last 8,192 positions (internal
// nodes 1..8,191, one root per byte value, leaves numbered by their text-buffer
// position, children found through a hash of parent and next byte). Internal
// nodes remember the newest position that passed through them; when the search
// can start below the root, that position is carried upwards lazily with a
// flag bit. Matching is lazy by one position. Codes are collected in a buffer
// and sent in blocks with their own Huffman trees; a worker thread codes one
// block while the caller's thread chooses the codes of the next.
//
// Large inputs are cut into segments that threads search at the same time
// (see "Certainty" for how they keep the single-threaded encoder's bytes): a
// segment's search builds its own tree from the window before the segment and
// records the match of every position. The caller's thread takes the segments
// in input order, corrects the recorded match positions where needed, and
// makes the same choices from the records as the single-threaded encoder
// makes from its own tree. Near the end of the input matches are cut to the
// bytes left, which the following search sees; the last few hundred
// positions are therefore searched while the codes are chosen, as the
// single-threaded encoder does.
#include "lh5/lh.h"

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
// Segment searches, one per thread, use a smaller table to save memory.
constexpr int HashBase = 2 * DicSize;
constexpr int HashBits = 17;
constexpr int SegmentHashBits = 16;
constexpr uint16_t PercFlag = 0x8000;                 // position still to pass upwards

// Code buffer: groups of a flag byte and up to eight codes (a group takes at
// most 25 bytes, so one that starts below the limit always fits).
constexpr int CodeBufSize = 16384;
constexpr int CodeBufLimit = CodeBufSize - 3 * 8;     // 16,360

constexpr int OutBufSize = 8192;
static_assert(OutBufSize % 4 == 0);

// Parallel search. A segment is a whole number of windows, so that the text
// buffer of its search slides at the same input offsets as the one of the
// single-threaded encoder.
constexpr int SegmentSize = 8 * DicSize;              // 65,536 positions
static_assert(SegmentSize % DicSize == 0);
constexpr int SegmentLeadIn = DicSize;                // window built before the segment
static_assert(SegmentSize <= 1 << 16, "event positions are 16-bit");
// Segments read but not yet coded: one per search thread and, from six
// threads on (where the memory per thread allows it), one more, so that a
// thread that is done need not wait for its segment to be taken.
constexpr int ExtraSegmentFrom = 6;
// Event log of a segment search, in 16-bit units, and the most that the
// events of one position take: a merge and a chain (or start) of at most one
// node per level each, two units a node, and a read.
constexpr int LogUnits = 96 * 1024;
constexpr int MaxPositionUnits = 2 * (4 + 2 * 256) + 3;
// Smaller inputs are searched by one thread: the start of the threads and the
// windows built twice would cost more than they save.
constexpr int MinParallelSegments = 4;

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

// Where the match finder takes its bytes from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to count bytes; fewer only at the end of the input.
    virtual int Read(uint8_t* dst, int count) = 0;
};

// The input stream, never read beyond the size measured at the start. An
// input that ends before that size would make the size field wrong: error.
class StreamSource final : public ByteSource {
public:
    StreamSource(std::istream& in, int64_t size) : in_(in), toRead_(size) {}
    int Read(uint8_t* dst, int count) override {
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

// Bytes already in memory.
class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), left_(size) {}
    int Read(uint8_t* dst, int count) override {
        const auto n = static_cast<int>(std::min<size_t>(static_cast<size_t>(count), left_));
        std::memcpy(dst, data_, static_cast<size_t>(n));
        data_ += n;
        left_ -= static_cast<size_t>(n);
        return n;
    }

private:
    const uint8_t* data_;
    size_t left_;
};

// Events of a segment search (see "Certainty").
constexpr uint32_t EvRead = 0;   // a match position read from a node
constexpr uint32_t EvChain = 1;  // a chain of flags from a node upwards
constexpr uint32_t EvStart = 2;  // a start whose kind is not known
constexpr uint32_t EvMerge = 3;  // a node removed, its position passed up

// What is known of a node's state in a segment search (see "Certainty").
constexpr uint8_t SurePos = 1;
constexpr uint8_t SureFlag = 2;
constexpr uint8_t SureAll = SurePos | SureFlag;

// The shape of the dictionary tree: enough to pair the nodes of two trees.
struct TreeShape {
    std::array<uint16_t, NumLinked> parent{};
    std::array<uint8_t, NumInner> level{};
};

// The tree with the positions of its nodes and what is known of them.
struct TreeState {
    TreeShape shape;
    std::array<uint16_t, NumInner> position{};
    std::array<uint8_t, NumInner> sure{};
};

// The text buffer and the dictionary: the longest match at each position.
class MatchFinder {
public:
    // hashBits: size of the table of chain heads (speed only).
    explicit MatchFinder(int hashBits)
        : hashShift_(32 - hashBits), nextSize_(HashBase + (1 << hashBits)),
          next_(std::make_unique<uint16_t[]>(static_cast<size_t>(nextSize_))) {}

    // Reads the first bytes and finds the match at the first position; the
    // match is cut to the bytes read.
    void Start(ByteSource& source);
    // Moves to the next position and finds its match.
    void Advance() { NextMatch<false>(); }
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

    // Segment searches. From here on no node's position or flag counts as
    // known; events on them go to the log (see "Certainty").
    void StartTracking(uint16_t* log, uint16_t* logEnd);
    // Whether the log has room for the events of one more position, and the
    // number of units used.
    bool LogHasRoom() const { return logEnd_ - logPos_ >= MaxPositionUnits; }
    size_t LogUsed() const { return static_cast<size_t>(logPos_ - logBegin_); }
    // Advance with tracking; the events are logged under the position's
    // number, counted from 0 for the first tracked advance.
    void AdvanceTracked() { NextMatch<true>(); }
    void SaveShape(TreeShape& shape) const;
    void SaveState(TreeState& state) const;
    // Takes the encoder's positions and flags (raw, by node) for what is not
    // known, and the encoder's distance value of the current match: the
    // finder then is the encoder's, and tracking ends.
    void TakeExact(const uint16_t* exact, unsigned matchDistance);

private:
    void InitDictionary();
    // Number of the chain that holds the child of node for byte c.
    int Hash(int node, int c) const {
        const uint32_t key = static_cast<uint32_t>(node) << 8 | static_cast<uint32_t>(c);
        return static_cast<int>((key * 0x9E3779B1u) >> hashShift_) + HashBase;
    }
    int Child(int q, int c);
    void MakeChild(int q, int c, int r);
    void Split(int old);
    template <bool Track>
    void InsertNode();
    template <bool Track>
    int SearchDown(int r, int collectBelow);
    template <bool Track>
    void DeleteNode();
    template <bool Track>
    void NextMatch();

    // Tracking.
    uint32_t Entry(int node) const {
        return static_cast<uint32_t>(node) | static_cast<uint32_t>(sure_[node]) << 13 |
               static_cast<uint32_t>(position_[node]) << 16;
    }
    int CollectChain(int from, bool toTop);
    void Learn(uint32_t type, int count, uint32_t removed = 0);
    void Log(uint32_t type, int count, const uint32_t* entries, uint32_t removed = 0);
    void LogNode(uint32_t entry, bool withPosition);

    ByteSource* source_ = nullptr;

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
    int hashShift_;
    int nextSize_;
    std::unique_ptr<uint16_t[]> next_;
    int avail_ = Nil;

    // Tracking: what is known of each node, of the match position, the node
    // it was read from, the number of the position and the event log.
    std::array<uint8_t, NumInner> sure_{};
    bool matchSure_ = true;
    int matchNode_ = Nil;
    int step_ = 0;
    uint16_t* logBegin_ = nullptr;
    uint16_t* logPos_ = nullptr;
    uint16_t* logEnd_ = nullptr;
    // Nodes of the event being logged: a path has at most one node per level.
    std::array<uint32_t, 256> chain_{};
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
    std::fill(&next_[HashBase], &next_[0] + nextSize_, uint16_t{Nil});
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
    sure_[n] = SureAll;
    MakeChild(n, oldByte, old);
    MakeChild(n, newByte, pos_);
}

// Inserts position pos_ and leaves its longest match in matchLen_/matchPos_.
// The three steps of the match finder are inlined into the main loop: they
// run once for every input byte.
template <bool Track>
__attribute__((always_inline)) inline void MatchFinder::InsertNode() {
    int q;
    int r;
    // A start below the root depends on the previous match position; when
    // that is not known, the encoder may have started at the root instead
    // (or the other way round): the nodes above the start are logged.
    [[maybe_unused]] const int prevLen = matchLen_;
    [[maybe_unused]] const bool startUnsure = Track && matchLen_ >= 4 && !matchSure_;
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
        [[maybe_unused]] int count = 0;
        if constexpr (Track) {
            if (startUnsure) {
                count = CollectChain(q, true);
            } else {
                // Both searches pass the nodes known and flagged alike; the
                // log starts at the first node not known.
                while (t < DicSize && sure_[t] == SureAll && (position_[t] & PercFlag)) {
                    position_[t] = static_cast<uint16_t>(pos_);
                    t = parent_[t];
                }
                if (t < DicSize && sure_[t] != SureAll) count = CollectChain(t, false);
            }
        }
        while (position_[t] & PercFlag) {
            position_[t] = static_cast<uint16_t>(pos_);
            t = parent_[t];
        }
        if (t < DicSize) position_[t] = static_cast<uint16_t>(pos_ | PercFlag);
        if constexpr (Track) {
            if (startUnsure) {
                for (int i = 0; i < count; ++i) sure_[chain_[static_cast<size_t>(i)] & (DicSize - 1)] = 0;
                Log(EvStart, count, chain_.data());
            } else {
                if (count > 0) Learn(EvChain, count);
            }
        }
        SearchDown<Track>(r, 0);
        return;
    }
    q = text_[pos_] + RootBase;
    const int c = text_[pos_ + 1];
    r = Child(q, c);
    if (r == Nil) {
        MakeChild(q, c, pos_);
        matchLen_ = 1;
        if constexpr (Track) matchSure_ = true;
        return;
    }
    matchLen_ = 2;
    if constexpr (Track) {
        if (startUnsure) {
            // The nodes above the start the encoder may have used are the
            // path's nodes above the previous match's length less one, logged
            // as they were before this search passed them, nearest first.
            const int count = SearchDown<Track>(r, prevLen - 1);
            std::reverse(chain_.begin(), chain_.begin() + count);
            for (int i = 0; i < count; ++i) sure_[chain_[static_cast<size_t>(i)] & (DicSize - 1)] = 0;
            Log(EvStart, count, chain_.data());
            return;
        }
    }
    SearchDown<Track>(r, 0);
}

// Searches down from node r, whose edge the string at pos_ matches up to
// matchLen_; inserts pos_ where the string leaves the tree. When tracking,
// the nodes passed below level collectBelow are collected in chain_ as they
// were; returns their number.
template <bool Track>
__attribute__((always_inline)) inline int MatchFinder::SearchDown(int r, int collectBelow) {
    [[maybe_unused]] int collected = 0;
    int q = Nil;
    for (;;) {
        int limit;
        if (r >= DicSize) {
            limit = MaxMatch;
            matchPos_ = r;
            if constexpr (Track) matchSure_ = true;
        } else {
            limit = level_[r];
            matchPos_ = position_[r] & ~PercFlag;
            if constexpr (Track) {
                matchSure_ = (sure_[r] & SurePos) != 0;
                matchNode_ = r;
            }
        }
        if (matchPos_ >= pos_) matchPos_ -= DicSize;
        const uint8_t* a = &text_[pos_ + matchLen_];
        const uint8_t* b = &text_[matchPos_ + matchLen_];
        while (matchLen_ < limit) {
            if (*a != *b) {
                Split(r);
                return collected;
            }
            ++matchLen_;
            ++a;
            ++b;
        }
        if (matchLen_ >= MaxMatch) break;
        if constexpr (Track) {
            if (level_[r] < collectBelow) chain_[static_cast<size_t>(collected++)] = Entry(r);
            sure_[r] = SureAll;
        }
        position_[r] = static_cast<uint16_t>(pos_);
        q = r;
        r = Child(q, *a);
        if (r == Nil) {
            MakeChild(q, *a, pos_);
            return collected;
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
    return collected;
}

// Removes the leaf of the position one window back (same slot as pos_). A
// parent left with one child is removed too, its position passed upwards.
template <bool Track>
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
    [[maybe_unused]] uint32_t removed = 0;
    [[maybe_unused]] int count = 0;
    if constexpr (Track) {
        removed = Entry(r);
        if (sure_[r] & SurePos) {
            // Both searches pass the same position up through the nodes known
            // and flagged alike; the log starts at the first node not known,
            // with the position carried so far in place of the removed node.
            while (q < DicSize && sure_[q] == SureAll && ((u = position_[q]) & PercFlag)) {
                u &= ~PercFlag;
                if (u >= pos_) u -= DicSize;
                if (u > s) s = u;
                position_[q] = static_cast<uint16_t>(s | DicSize);
                q = parent_[q];
            }
            removed = static_cast<uint32_t>(SureAll) << 13 | static_cast<uint32_t>(s | DicSize) << 16;
            if (q < DicSize && sure_[q] != SureAll) count = CollectChain(q, false);
        } else {
            count = CollectChain(q, false);
        }
    }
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
    if constexpr (Track) {
        if (count > 0) Learn(EvMerge, count, removed);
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
template <bool Track>
__attribute__((always_inline)) inline void MatchFinder::NextMatch() {
    --remaining_;
    if (++pos_ == 2 * DicSize) {
        std::memmove(&text_[0], &text_[DicSize], DicSize + MaxMatch);
        remaining_ += source_->Read(&text_[DicSize + MaxMatch], DicSize);
        pos_ = DicSize;
    }
    if constexpr (Track) ++step_;
    // The search will most likely start at the root: fetch its chain head
    // while the deletion runs.
    if (matchLen_ < 4) __builtin_prefetch(&next_[Hash(text_[pos_] + RootBase, text_[pos_ + 1])]);
    DeleteNode<Track>();
    InsertNode<Track>();
    if constexpr (Track) {
        if (matchLen_ >= Threshold && !matchSure_) {
            const auto node = static_cast<uint32_t>(matchNode_);
            Log(EvRead, 0, &node);
        }
    }
}

// ---------------------------------------------------------------- certainty
//
// A segment's search starts from a tree built over the window before the
// segment. Its nodes are those of the single-threaded encoder's tree at that
// point, and so is every match length found from there; but the positions
// the nodes hold and their flags can differ, since the flags pass positions
// upwards like the carries of binary counters and so keep history from long
// before the window. A match position read from an internal node can
// therefore differ.
//
// So each node carries two bits while a segment is searched: whether its
// position and whether its flag are known to be the encoder's. None is known
// at the start; a node passed by a search or made by it is known; a chain of
// flags through a node whose flag is not known makes the nodes it may reach
// unknown. Every event on a node not known goes to the segment's event log
// with the state before the event of each node that the encoder's chain may
// reach, and so does every match position read from a node whose position is
// not known. The caller's thread replays the log in input order, starting
// from the encoder's state at the start of the segment, which it has from the
// segment before (Resolver).
//
// Event log, in 16-bit units: the position's number, then the type (low 2
// bits) and the number of nodes; a read has the node read; a merge has the
// removed node (or, as node 0, the position carried so far) before the nodes.
// A node is its number (bits 0-12), what is known (bits 13-14) and its flag
// (bit 15), then its position without the flag when that is known and the
// replay needs it.

// Collects the nodes from node from upwards that the encoder's chain of flags
// may reach (all up to the top with toTop), as they are before the event.
int MatchFinder::CollectChain(int from, bool toTop) {
    int count = 0;
    for (int t = from; t < DicSize; t = parent_[t]) {
        chain_[static_cast<size_t>(count++)] = Entry(t);
        if (!toTop && (sure_[t] & SureFlag) && !(position_[t] & PercFlag)) break;
    }
    return count;
}

// What is known after a chain of flags (or a merge) over the collected nodes:
// a node that both searches surely reach takes the same new position in
// both (for a merge the largest of those passed, known when all of them are)
// and keeps what was known of its flag; beyond a flag not known, nothing is
// known. Logs the event unless everything on the way was known. Nothing
// happens without nodes: the callers skip the call then (most positions).
void MatchFinder::Learn(uint32_t type, int count, uint32_t removed) {
    bool known = type != EvMerge || ((removed >> 13) & SurePos);
    bool any = !known;
    bool reach = true;
    for (int i = 0; i < count; ++i) {
        const uint32_t e = chain_[static_cast<size_t>(i)];
        const int node = static_cast<int>(e & (DicSize - 1));
        const auto sure = static_cast<uint8_t>((e >> 13) & SureAll);
        any = any || sure != SureAll;
        if (reach) {
            known = known && (type != EvMerge || (sure & SurePos));
            sure_[node] = static_cast<uint8_t>((known ? SurePos : 0) | (sure & SureFlag));
        } else {
            sure_[node] = 0;
        }
        reach = reach && (sure & SureFlag) && (e >> 16 & PercFlag);
    }
    if (any && count > 0) Log(type, count, chain_.data(), removed);
}

// A node of an event: its number, what is known and its flag, then its
// position when that is known and needed.
inline void MatchFinder::LogNode(uint32_t entry, bool withPosition) {
    *logPos_++ = static_cast<uint16_t>((entry & 0x7FFF) | (entry >> 16 & PercFlag));
    if (withPosition && (entry >> 13 & SurePos)) *logPos_++ = static_cast<uint16_t>(entry >> 16 & ~PercFlag);
}

// The first node of a chain is reached in both searches for sure: it takes
// the new position, so its old one is not needed.
void MatchFinder::Log(uint32_t type, int count, const uint32_t* entries, uint32_t removed) {
    *logPos_++ = static_cast<uint16_t>(step_);
    *logPos_++ = static_cast<uint16_t>(type | static_cast<uint32_t>(count) << 2);
    if (type == EvRead) {
        *logPos_++ = static_cast<uint16_t>(entries[0]);
        return;
    }
    if (type == EvMerge) LogNode(removed, true);
    for (int i = 0; i < count; ++i) LogNode(entries[i], type == EvMerge || i > 0);
}

void MatchFinder::StartTracking(uint16_t* log, uint16_t* logEnd) {
    logBegin_ = log;
    logPos_ = log;
    logEnd_ = logEnd;
    sure_.fill(0);
    matchSure_ = false;
    matchNode_ = Nil;
    step_ = -1;
}

void MatchFinder::SaveShape(TreeShape& shape) const {
    shape.parent = parent_;
    shape.level = level_;
}

void MatchFinder::SaveState(TreeState& state) const {
    SaveShape(state.shape);
    state.position = position_;
    state.sure = sure_;
}

void MatchFinder::TakeExact(const uint16_t* exact, unsigned matchDistance) {
    for (int n = 1; n < DicSize; ++n) {
        const uint8_t sure = sure_[n];
        uint16_t v = position_[n];
        if (!(sure & SurePos)) v = static_cast<uint16_t>((v & PercFlag) | (exact[n] & ~PercFlag));
        if (!(sure & SureFlag)) v = static_cast<uint16_t>((v & ~PercFlag) | (exact[n] & PercFlag));
        position_[n] = v;
        sure_[n] = SureAll;
    }
    if (!matchSure_) matchPos_ = pos_ - static_cast<int>(matchDistance) - 1;
    matchSure_ = true;
    logBegin_ = logPos_ = logEnd_ = nullptr;
}

void MatchFinder::Start(ByteSource& source) {
    source_ = &source;
    // Bytes beyond the end of the input are compared too (the matches are
    // cut afterwards): they must be the same on every run.
    text_.fill(0);
    InitDictionary();
    remaining_ = source.Read(&text_[DicSize], DicSize + MaxMatch);
    matchLen_ = 0;
    pos_ = DicSize;
    InsertNode<false>();
    Clamp();
}

// ---------------------------------------------------------------- codes

// Collects the codes into blocks and hands each full block to a worker
// thread that codes and writes it.
class CodeWriter {
public:
    explicit CodeWriter(std::ostream& out) : coder_(out) {}

    // A literal byte.
    void Literal(unsigned c) { Output(c, 0); }
    // A match of length len (3..256) at distance value dist.
    void Match(int len, unsigned dist) { Output(static_cast<unsigned>(len + (256 - Threshold)), dist); }
    // Sends the last block, pads the stream and writes what is buffered.
    void Finish() {
        SendBlock();
        worker_.Drain();
        coder_.Finish();
    }

private:
    void Output(unsigned c, unsigned p);
    void SendBlock();

    // The blocks, used in turn: one filled here while the worker writes the
    // others.
    std::array<CodeBlock, CodeBlocks> blocks_{};
    size_t next_ = 0;
    CodeBlock* block_ = &blocks_[0];
    int codePos_ = 0;
    int groupPos_ = 0;
    unsigned groupMask_ = 0;

    BlockCoder coder_;
    BlockWorker worker_{coder_};  // last: stopped and joined first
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
// (which the worker has written and cleared by then).
void CodeWriter::SendBlock() {
    worker_.Post(*block_);
    next_ = (next_ + 1) % CodeBlocks;
    block_ = &blocks_[next_];
}

// ---------------------------------------------------------------- choosing codes

// Lazy matching: at each position, the match found there is taken unless the
// match at the next position is longer. Runs from the finder's current
// position, where a code is to be chosen, to the end of the input.
void ChooseCodes(MatchFinder& finder, CodeWriter& codes) {
    while (finder.Remaining() > 0) {
        int lastLen = finder.MatchLength();
        const unsigned lastDist = finder.MatchDistance();
        finder.Advance();
        finder.Clamp();
        if (finder.MatchLength() > lastLen || lastLen < Threshold) {
            codes.Literal(finder.Previous());
        } else {
            codes.Match(lastLen, lastDist);
            while (--lastLen > 0) finder.Advance();
            finder.Clamp();
        }
    }
}

// Matches recorded by a segment search: the length less one (a recorded
// match has 1 to 256 bytes) and the distance value of each position.
struct MatchRecords {
    std::vector<uint8_t> lenLess1;
    std::vector<uint16_t> dist;

    void Resize(size_t n) {
        lenLess1.resize(n);
        dist.resize(n);
    }
    void Put(size_t i, const MatchFinder& f) {
        lenLess1[i] = static_cast<uint8_t>(f.MatchLength() - 1);
        dist[i] = static_cast<uint16_t>(f.MatchDistance());
    }
    int Length(size_t i) const { return lenLess1[i] + 1; }
};

// The same choices made from recorded matches, one segment after another.
class RecordedChoices {
public:
    // Chooses the codes of positions first .. first + count - 1, given their
    // matches and bytes.
    void Take(const MatchRecords& matches, const uint8_t* bytes, int64_t first, int64_t count,
              CodeWriter& codes) {
        const int64_t end = first + count;
        int64_t p = std::max(first, next_);
        while (p < end) {
            const auto i = static_cast<size_t>(p - first);
            const int len = matches.Length(i);
            if (pending_) {
                if (len > lastLen_ || lastLen_ < Threshold) {
                    codes.Literal(lastByte_);
                } else {
                    codes.Match(lastLen_, lastDist_);
                    pending_ = false;
                    p += lastLen_ - 1;
                    continue;
                }
            }
            pending_ = true;
            lastLen_ = len;
            lastDist_ = matches.dist[i];
            lastByte_ = bytes[i];
            ++p;
        }
        next_ = p;
    }

    // Goes on with the live finder, which stands at position at (its match
    // recorded there, if that was recorded) and reaches the end of the input.
    void Finish(MatchFinder& finder, int64_t at, CodeWriter& codes) {
        if (!pending_) {
            for (; at < next_; ++at) finder.Advance();
            finder.Clamp();
        }
        ChooseCodes(finder, codes);
        codes.Finish();
    }

private:
    // The position whose code is chosen next; while pending_, its match is
    // known and the choice waits for the match of the position after it.
    int64_t next_ = 0;
    bool pending_ = false;
    int lastLen_ = 0;
    unsigned lastDist_ = 0;
    uint8_t lastByte_ = 0;
};

// ---------------------------------------------------------------- resolver

// Replays the event logs of the segments in input order (see "Certainty")
// and so holds the encoder's position and flag of every node that a segment
// search does not know.
class Resolver {
public:
    // The state at the end of a segment, as the encoder has it: what the
    // search knew, the rest from the replay (or everything, for a segment
    // searched without a lead-in).
    void EndSegment(const TreeState& end, bool known);
    // Hands that state to the nodes of the next segment's search, whose tree
    // at its start has the given shape: the same tree, numbered otherwise.
    void StartSegment(const TreeShape& start);
    // Replays the events of the segment that starts at input position start
    // and puts the encoder's distance values into its recorded matches.
    void Replay(const uint16_t* log, size_t units, int64_t start, MatchRecords& matches, int64_t count);
    // The encoder's positions and flags (raw, by node) and the distance
    // value of the last match replayed.
    const uint16_t* Exact() const { return exact_.data(); }
    unsigned LastDistance() const { return lastDist_; }

private:
    // Reads a logged node: its number, and its state as the encoder has it
    // (the position when the log has it, else the replay's).
    int NextNode(const uint16_t*& p, bool withPosition, uint16_t& state) const {
        const uint16_t unit = *p++;
        const int node = unit & (DicSize - 1);
        const auto sure = static_cast<uint8_t>(unit >> 13 & SureAll);
        const uint16_t pos = (withPosition && (sure & SurePos)) ? *p++ : exact_[static_cast<size_t>(node)];
        const uint16_t flag = (sure & SureFlag) ? unit : exact_[static_cast<size_t>(node)];
        state = static_cast<uint16_t>((pos & ~PercFlag) | (flag & PercFlag));
        return node;
    }
    const uint16_t* Chain(const uint16_t* p, int count, int pos);
    const uint16_t* Merge(const uint16_t* p, int count, int pos);

    std::array<uint16_t, NumInner> exact_{};
    // The match before the segment replayed next.
    int lastLen_ = 0;
    unsigned lastDist_ = 0;
    // End of the last segment: its shape and the encoder's positions.
    TreeShape endShape_;
    std::array<uint16_t, NumInner> endExact_{};
    // Pairing of the nodes: next segment's node -> last segment's node.
    std::array<uint16_t, NumInner> pair_{};
    std::array<uint16_t, NumInner> paired_{};
};

void Resolver::EndSegment(const TreeState& end, bool known) {
    endShape_ = end.shape;
    for (int n = 1; n < DicSize; ++n) {
        uint16_t v = end.position[static_cast<size_t>(n)];
        const uint8_t sure = known ? SureAll : end.sure[static_cast<size_t>(n)];
        if (!(sure & SurePos)) v = static_cast<uint16_t>((v & PercFlag) | (exact_[n] & ~PercFlag));
        if (!(sure & SureFlag)) v = static_cast<uint16_t>((v & ~PercFlag) | (exact_[n] & PercFlag));
        endExact_[static_cast<size_t>(n)] = v;
    }
}

// Walks up from every leaf in both trees at once. The trees must be the
// same; anything else is a fault of this encoder.
void Resolver::StartSegment(const TreeShape& start) {
    constexpr uint16_t None = 0xFFFF;
    pair_.fill(None);
    paired_.fill(None);
    for (int leaf = DicSize; leaf < NumLinked; ++leaf) {
        int a = start.parent[static_cast<size_t>(leaf)];
        int b = endShape_.parent[static_cast<size_t>(leaf)];
        while (a != b || (a != Nil && a < DicSize)) {
            if (a == Nil || b == Nil || a >= DicSize || b >= DicSize ||
                start.level[static_cast<size_t>(a)] != endShape_.level[static_cast<size_t>(b)])
                throw std::logic_error("lh5 segments: trees differ");
            if (pair_[static_cast<size_t>(a)] != None) {
                if (pair_[static_cast<size_t>(a)] != b) throw std::logic_error("lh5 segments: trees differ");
                break;
            }
            if (paired_[static_cast<size_t>(b)] != None) throw std::logic_error("lh5 segments: trees differ");
            pair_[static_cast<size_t>(a)] = static_cast<uint16_t>(b);
            paired_[static_cast<size_t>(b)] = static_cast<uint16_t>(a);
            a = start.parent[static_cast<size_t>(a)];
            b = endShape_.parent[static_cast<size_t>(b)];
        }
    }
    for (int n = 1; n < DicSize; ++n) {
        const uint16_t b = pair_[static_cast<size_t>(n)];
        exact_[static_cast<size_t>(n)] = b == None ? 0 : endExact_[b];
    }
}

// A chain of flags from the first node upwards, as the encoder runs it.
const uint16_t* Resolver::Chain(const uint16_t* p, int count, int pos) {
    bool reach = true;
    for (int i = 0; i < count; ++i) {
        uint16_t cur;
        const int node = NextNode(p, i > 0, cur);
        uint16_t next = cur;
        if (reach) {
            next = static_cast<uint16_t>(pos);
            if (!(cur & PercFlag)) {
                next |= PercFlag;
                reach = false;
            }
        }
        exact_[static_cast<size_t>(node)] = next;
    }
    return p;
}

const uint16_t* Resolver::Merge(const uint16_t* p, int count, int pos) {
    uint16_t removed;
    NextNode(p, true, removed);
    int s = removed & ~PercFlag;
    if (s >= pos) s -= DicSize;
    bool reach = true;
    for (int i = 0; i < count; ++i) {
        uint16_t cur;
        const int node = NextNode(p, true, cur);
        uint16_t next = cur;
        if (reach) {
            int u = cur & ~PercFlag;
            if (u >= pos) u -= DicSize;
            if (u > s) s = u;
            next = static_cast<uint16_t>(s | DicSize);
            if (!(cur & PercFlag)) {
                next |= PercFlag;
                reach = false;
            }
        }
        exact_[static_cast<size_t>(node)] = next;
    }
    return p;
}

void Resolver::Replay(const uint16_t* log, size_t units, int64_t start, MatchRecords& matches,
                      int64_t count) {
    const uint16_t* p = log;
    const uint16_t* const end = log + units;
    while (p < end) {
        const auto index = static_cast<size_t>(p[0]);
        const uint32_t type = p[1] & 3u;
        const int n = p[1] >> 2;
        p += 2;
        const int pos = DicSize + static_cast<int>((start + static_cast<int64_t>(index)) & (DicSize - 1));
        switch (type) {
        case EvRead: {
            const int value = exact_[*p++ & (DicSize - 1)] & ~PercFlag;
            matches.dist[index] = static_cast<uint16_t>((pos - value - 1) & (DicSize - 1));
            break;
        }
        case EvChain:
            p = Chain(p, n, pos);
            break;
        case EvStart: {
            // The encoder started below the root when its previous match was
            // 4 or longer and not a whole window back (distance value 8,191).
            const int prevLen = index > 0 ? matches.Length(index - 1) : lastLen_;
            const unsigned prevDist = index > 0 ? matches.dist[index - 1] : lastDist_;
            if (prevLen >= 4 && prevDist != DicSize - 1) {
                p = Chain(p, n, pos);
            } else {
                for (int k = 0; k < n; ++k) {
                    uint16_t ignored;
                    exact_[static_cast<size_t>(NextNode(p, k > 0, ignored))] = static_cast<uint16_t>(pos);
                }
            }
            break;
        }
        case EvMerge:
            p = Merge(p, n, pos);
            break;
        }
    }
    if (count > 0) {
        lastLen_ = matches.Length(static_cast<size_t>(count - 1));
        lastDist_ = matches.dist[static_cast<size_t>(count - 1)];
    }
}

// ---------------------------------------------------------------- encoders

void EncodeSequential(std::istream& in, std::ostream& out, int64_t size) {
    StreamSource source(in, size);
    auto finder = std::make_unique<MatchFinder>(HashBits);
    auto codes = std::make_unique<CodeWriter>(out);
    finder->Start(source);
    ChooseCodes(*finder, *codes);
    codes->Finish();
}

// Segments of the input and the matches found in them.
//
// Segment k starts at k x SegmentSize. Its search starts SegmentLeadIn bytes
// earlier, so that the dictionary holds the window before the segment when
// the segment starts, and reads MaxMatch bytes beyond its end. The last
// segment runs to the end of the input; its matches are recorded only up to
// MaxMatch bytes before that end, and its finder is kept for the rest.
//
// The caller's thread reads the segments into a fixed number of slots. A
// thread of its own takes the searched segments in order, replays their
// events and hands the encoder's state at the end of each on to the next;
// the caller's thread then chooses the codes of each segment in order. A
// search whose event log is full pauses until the replay has come to its
// segment and made its finder the encoder's; it then goes on without
// tracking.
class ParallelEncoder {
public:
    ParallelEncoder(std::istream& in, std::ostream& out, int64_t size, int threads);
    ~ParallelEncoder();
    ParallelEncoder(const ParallelEncoder&) = delete;
    ParallelEncoder& operator=(const ParallelEncoder&) = delete;

    void Run();

    // Number of segments an input of size bytes is cut into.
    static int64_t SegmentCount(int64_t size) {
        const int64_t recorded = size - MaxMatch;
        return recorded <= 0 ? 1 : (recorded + SegmentSize - 1) / SegmentSize;
    }

private:
    enum class State { Read, Searching, Paused, Searched, Replayed };

    struct Segment {
        State state = State::Replayed;
        int64_t index = 0;
        int64_t start = 0;       // first position
        int64_t recordEnd = 0;   // positions start .. recordEnd - 1 are recorded
        int64_t inputStart = 0;  // input offset of input[0]
        std::vector<uint8_t> input;
        MatchRecords matches;
        std::vector<uint16_t> log;  // events of the search (fixed capacity)
        size_t logUsed = 0;
        TreeShape startShape;       // the tree before the first position
        TreeState endState;         // the tree after the last recorded one
        MemorySource source{nullptr, 0};  // the input, as the finder reads it
        // A paused or the last segment: its finder, standing at position
        // finderAt; a paused one has recorded pausedAt positions.
        MatchFinder* finder = nullptr;
        int64_t finderAt = 0;
        int64_t pausedAt = 0;
        bool resume = false;
        std::exception_ptr error;
    };

    void Read(Segment& seg, int64_t index);
    bool Search(Segment& seg, MatchFinder& finder);
    void SearchLoop(MatchFinder& finder);
    void Replay(Segment& seg);
    void ReplayLoop();
    void StopThreads();
    Segment& Slot(int64_t index) { return slots_[static_cast<size_t>(index % static_cast<int64_t>(slots_.size()))]; }
    // Waits (holding lock) until the segment's search has paused or ended,
    // or until stop; false on stop.
    bool AwaitSearch(std::unique_lock<std::mutex>& lock, Segment& seg, bool pauseToo);

    StreamSource source_;
    int64_t size_;
    int64_t segmentCount_;
    CodeWriter codes_;
    Resolver resolver_;
    std::vector<Segment> slots_;
    std::vector<uint8_t> carry_;  // the last SegmentLeadIn + MaxMatch bytes read

    std::mutex mutex_;
    std::condition_variable work_;     // idle searches: a segment was read, or stop
    std::condition_variable resume_;   // paused searches: go on, or stop
    std::condition_variable replay_;   // the replay: a search paused or ended, or stop
    std::condition_variable caller_;   // the caller: a segment was replayed
    int64_t readCount_ = 0;   // segments read
    int64_t takenCount_ = 0;  // segments taken by a search thread
    bool stop_ = false;

    std::vector<std::unique_ptr<MatchFinder>> finders_;
    std::vector<std::thread> threads_;  // last: joined before the rest goes
    std::thread replayer_;
};

ParallelEncoder::ParallelEncoder(std::istream& in, std::ostream& out, int64_t size, int threads)
    : source_(in, size), size_(size), segmentCount_(SegmentCount(size)), codes_(out) {
    const int64_t count = std::min<int64_t>(threads, segmentCount_);
    const int64_t slots = count + (count >= ExtraSegmentFrom ? 1 : 0);
    slots_.resize(static_cast<size_t>(std::min<int64_t>(slots, segmentCount_)));
    for (Segment& seg : slots_) {
        seg.input.reserve(SegmentLeadIn + SegmentSize + MaxMatch);
        seg.matches.Resize(SegmentSize);
        seg.log.resize(LogUnits);
    }
    carry_.reserve(SegmentLeadIn + MaxMatch);
    try {
        for (int64_t i = 0; i < count; ++i) {
            finders_.push_back(std::make_unique<MatchFinder>(SegmentHashBits));
            MatchFinder& finder = *finders_.back();
            threads_.emplace_back([this, &finder] { SearchLoop(finder); });
        }
        replayer_ = std::thread([this] { ReplayLoop(); });
    } catch (...) {
        StopThreads();
        throw;
    }
}

ParallelEncoder::~ParallelEncoder() { StopThreads(); }

void ParallelEncoder::StopThreads() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    resume_.notify_all();
    replay_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    if (replayer_.joinable()) replayer_.join();
}

// Reads the input of a segment: the bytes before it that its search starts
// with come from the previous segment.
void ParallelEncoder::Read(Segment& seg, int64_t index) {
    const bool last = index == segmentCount_ - 1;
    seg.index = index;
    seg.start = index * SegmentSize;
    const int64_t end = last ? size_ : seg.start + SegmentSize;
    seg.recordEnd = last ? std::max(seg.start, size_ - MaxMatch) : end;
    seg.inputStart = std::max<int64_t>(0, seg.start - SegmentLeadIn);
    const int64_t inputEnd = std::min(size_, end + MaxMatch);
    seg.input.assign(carry_.begin(), carry_.end());
    const size_t have = seg.input.size();
    seg.input.resize(static_cast<size_t>(inputEnd - seg.inputStart));
    uint8_t* dst = seg.input.data() + have;
    for (size_t left = seg.input.size() - have; left > 0;) {
        const int want = static_cast<int>(std::min<size_t>(left, DicSize));
        const int got = source_.Read(dst, want);
        if (got != want) throw EInOutError("Stream read error");
        dst += got;
        left -= static_cast<size_t>(got);
    }
    const size_t keep = std::min<size_t>(seg.input.size(), SegmentLeadIn + MaxMatch);
    carry_.assign(seg.input.end() - static_cast<std::ptrdiff_t>(keep), seg.input.end());
    seg.logUsed = 0;
    seg.finder = nullptr;
    seg.pausedAt = 0;
    seg.resume = false;
    seg.error = nullptr;
}

// Builds the window before the segment, then records the match of each of
// its positions. The first segment needs no window before it: its search is
// the encoder's own. Returns false when told to stop while paused.
bool ParallelEncoder::Search(Segment& seg, MatchFinder& finder) {
    seg.source = MemorySource(seg.input.data(), seg.input.size());
    finder.Start(seg.source);
    const auto count = static_cast<size_t>(seg.recordEnd - seg.start);
    if (seg.start == 0) {
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) finder.Advance();
            seg.matches.Put(i, finder);
        }
    } else {
        for (int64_t at = seg.inputStart; at < seg.start - 1; ++at) finder.Advance();
        finder.SaveShape(seg.startShape);
        finder.StartTracking(seg.log.data(), seg.log.data() + seg.log.size());
        bool tracking = true;
        for (size_t i = 0; i < count; ++i) {
            if (tracking && !finder.LogHasRoom()) {
                std::unique_lock<std::mutex> lock(mutex_);
                seg.logUsed = finder.LogUsed();
                seg.finder = &finder;
                seg.finderAt = seg.start + static_cast<int64_t>(i) - 1;
                seg.pausedAt = static_cast<int64_t>(i);
                seg.state = State::Paused;
                replay_.notify_one();
                resume_.wait(lock, [this, &seg] { return stop_ || seg.resume; });
                if (stop_) return false;
                tracking = false;
            }
            if (tracking)
                finder.AdvanceTracked();
            else
                finder.Advance();
            seg.matches.Put(i, finder);
        }
        if (tracking) seg.logUsed = finder.LogUsed();
    }
    if (seg.index < segmentCount_ - 1) {
        finder.SaveState(seg.endState);
    } else {
        // The codes near the end are chosen with this finder, which goes on
        // reading the segment's input.
        seg.finder = &finder;
        seg.finderAt = count > 0 ? seg.recordEnd - 1 : std::max<int64_t>(0, seg.start - 1);
    }
    return true;
}

void ParallelEncoder::SearchLoop(MatchFinder& finder) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stop_ || takenCount_ < readCount_; });
        if (stop_) return;
        Segment& seg = Slot(takenCount_++);
        seg.state = State::Searching;
        lock.unlock();
        std::exception_ptr error;
        bool done = true;
        try {
            done = Search(seg, finder);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (!done) return;
        seg.error = error;
        seg.state = State::Searched;
        replay_.notify_one();
    }
}

bool ParallelEncoder::AwaitSearch(std::unique_lock<std::mutex>& lock, Segment& seg, bool pauseToo) {
    replay_.wait(lock, [this, &seg, pauseToo] {
        return stop_ || seg.state == State::Searched || (pauseToo && seg.state == State::Paused);
    });
    return !stop_;
}

// Replays the segment's events: the encoder's distances into its records,
// the encoder's state at its end handed on (for the last segment, its finder
// made the encoder's). A paused search is made the encoder's and let go on.
void ParallelEncoder::Replay(Segment& seg) {
    const int64_t count = seg.recordEnd - seg.start;
    if (seg.index > 0) resolver_.StartSegment(seg.startShape);
    if (seg.state == State::Paused) {
        resolver_.Replay(seg.log.data(), seg.logUsed, seg.start, seg.matches, seg.pausedAt);
        seg.finder->TakeExact(resolver_.Exact(), resolver_.LastDistance());
        std::unique_lock<std::mutex> lock(mutex_);
        seg.resume = true;
        resume_.notify_all();
        if (!AwaitSearch(lock, seg, false) || seg.error) return;
        lock.unlock();
        resolver_.Replay(nullptr, 0, seg.start, seg.matches, count);
    } else {
        resolver_.Replay(seg.log.data(), seg.logUsed, seg.start, seg.matches, count);
    }
    if (seg.index < segmentCount_ - 1)
        resolver_.EndSegment(seg.endState, seg.index == 0);
    else if (seg.index > 0)
        seg.finder->TakeExact(resolver_.Exact(), resolver_.LastDistance());
}

void ParallelEncoder::ReplayLoop() {
    for (int64_t k = 0; k < segmentCount_; ++k) {
        Segment& seg = Slot(k);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The slot holds segment k once the caller has read it.
            replay_.wait(lock, [this, k] { return stop_ || readCount_ > k; });
            if (!AwaitSearch(lock, seg, true)) return;
        }
        std::exception_ptr error = seg.error;
        if (!error) {
            try {
                Replay(seg);
            } catch (...) {
                error = std::current_exception();
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        seg.error = error;
        seg.state = State::Replayed;
        caller_.notify_one();
        if (error) return;
    }
}

void ParallelEncoder::Run() {
    RecordedChoices choices;
    const auto slots = static_cast<int64_t>(slots_.size());
    int64_t read = 0;
    for (int64_t k = 0; k < segmentCount_; ++k) {
        // Keep every slot busy: read the segments that have room (the slot of
        // segment k - 1 is free now).
        for (; read < segmentCount_ && read < k + slots; ++read) {
            Segment& seg = Slot(read);
            Read(seg, read);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                seg.state = State::Read;
                readCount_ = read + 1;
            }
            work_.notify_one();
            replay_.notify_one();
        }

        Segment& seg = Slot(k);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            caller_.wait(lock, [&seg] { return seg.state == State::Replayed; });
        }
        if (seg.error) std::rethrow_exception(seg.error);
        const int64_t count = seg.recordEnd - seg.start;
        choices.Take(seg.matches, seg.input.data() + (seg.start - seg.inputStart), seg.start, count,
                     codes_);
        if (k == segmentCount_ - 1) choices.Finish(*seg.finder, seg.finderAt, codes_);
    }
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
    CompressLh5Stream(InStream, OutStream, 0);
}

void CompressLh5Stream(std::istream& InStream, std::ostream& OutStream, int Workers) {
    const int64_t size = Lh5InputSize(InStream);
    int threads = Workers;
    if (threads <= 0) {
        // Besides the searches, the replay, the choice of codes and the block
        // coding run on a thread each; together they keep about one core busy.
        const int cores = static_cast<int>(std::thread::hardware_concurrency());
        threads = cores > 2 ? cores - 1 : cores;
        if (ParallelEncoder::SegmentCount(size) < MinParallelSegments) threads = 1;
    }
    const auto value = static_cast<uint32_t>(size);
    const char field[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                           static_cast<char>((value >> 16) & 0xFF),
                           static_cast<char>((value >> 24) & 0xFF)};
    OutStream.write(field, 4);
    if (!OutStream) throw EInOutError("Stream write error");
    if (threads <= 1) {
        EncodeSequential(InStream, OutStream, size);
    } else {
        auto encoder = std::make_unique<ParallelEncoder>(InStream, OutStream, size, threads);
        encoder->Run();
    }
}
