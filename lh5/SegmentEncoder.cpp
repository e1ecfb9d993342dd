#include "lh5/SegmentEncoder.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>

#include "common/Errors.h"
#include "lh5/CodeWriter.h"

namespace lh5 {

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

}  // namespace lh5
