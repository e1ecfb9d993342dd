#include "lh5/CodeWriter.h"

namespace lh5 {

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

}  // namespace lh5
