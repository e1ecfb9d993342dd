#pragma once
// A thread that codes the blocks of a stream coded in one pass.
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "lh5/BlockCoder.h"
#include "lh5/Lh5Format.h"

namespace lh5 {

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

}  // namespace lh5
