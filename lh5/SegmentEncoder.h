#pragma once
// Inputs larger than 3 MB are cut into segments of 1 MB that worker threads
// code independently: a segment's dictionary starts with the 8,192 bytes
// before it, its matches are found through bounded hash chains (ChainFinder),
// its last block ends at its end, and the caller's thread joins the bit
// strings of the segments in input order at whatever bit they end
// (BitJoiner). Segment sizes are fixed, so the bytes written depend only on
// the input, never on the number of threads.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "lh5/BitJoiner.h"
#include "lh5/ChainFinder.h"
#include "lh5/Lh5Format.h"
#include "lh5/StreamIo.h"

namespace lh5 {

// Segments of large inputs. An input of at most SingleMaxSize bytes is coded
// in one pass, as one segment.
constexpr int64_t SegmentSize = int64_t{1} << 20;
constexpr int64_t SingleMaxSize = 3 * SegmentSize;
// Segments read but not yet joined, beyond one per worker thread: a worker
// that is done goes on with the next segment while the caller joins the one
// before it.
constexpr int ExtraSegments = 2;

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

}  // namespace lh5
