#pragma once
// Reading the input and writing the output streams of the compressor.
#include <algorithm>
#include <cstdint>
#include <istream>
#include <ostream>

#include "common/Errors.h"

// Writes the bytes to the stream; a failure raises EInOutError("Stream write
// error"), followed by the system's reason (such as "No space left on
// device") when the failed write gave one.
void WriteOrRaise(std::ostream& Out, const char* Data, std::streamsize Count);
// Raises the same error for a stream found failed after a write or a close.
[[noreturn]] void RaiseStreamWriteError(int Error);

namespace lh5 {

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

}  // namespace lh5
