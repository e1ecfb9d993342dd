// lh5 encoder: the size field, then the one-pass encoder (TreeFinder.h) for
// inputs of up to 3 MB or the segmented one (SegmentEncoder.h) for larger
// ones. README.md says which file holds what.
#include "lh5/lh.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "common/Errors.h"
#include "lh5/SegmentEncoder.h"
#include "lh5/StreamIo.h"
#include "lh5/TreeFinder.h"

using lh5::EncodeSingle;
using lh5::SegmentEncoder;
using lh5::SingleMaxSize;

// Reads the calling thread's affinity mask and counts the CPUs in it. If no mask can be read, it
// falls back to std::thread::hardware_concurrency(). Either way the result is at least 1.
int Lh5DefaultWorkers() {
    // A machine with more CPUs than a cpu_set_t holds needs a larger mask:
    // sched_getaffinity refuses a smaller one with EINVAL.
    struct FreeCpuSet {
        void operator()(cpu_set_t* set) const { CPU_FREE(set); }
    };
    // Doubles the mask size until sched_getaffinity accepts it, from CPU_SETSIZE up to 1<<20 CPUs
    // (for example 1024, 2048, 4096 and so on). EINVAL means the mask was too small, so only that
    // error moves on to a larger one.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
        const std::unique_ptr<cpu_set_t, FreeCpuSet> set(CPU_ALLOC(cpus));
        if (!set) break;
        const size_t bytes = CPU_ALLOC_SIZE(cpus);
        if (sched_getaffinity(0, bytes, set.get()) == 0) return std::max(CPU_COUNT_S(bytes, set.get()), 1);
        // Any failure other than a too-small mask leaves the loop for the fallback below.
        if (errno != EINVAL) break;
    }
    // hardware_concurrency() may report 0, hence the floor of 1.
    return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

// Measures by seeking to the end and back to the starting position, so the caller's read position
// is unchanged on success.
int64_t Lh5InputSize(std::istream& InStream) {
    const std::streampos start = InStream.tellg();
    if (start == std::streampos(-1)) throw EInOutError("Stream read error");
    InStream.seekg(0, std::ios::end);
    const std::streampos end = InStream.tellg();
    InStream.seekg(start);
    if (end == std::streampos(-1) || !InStream) throw EInOutError("Stream read error");
    // A stream already past its end would give a negative difference; it counts as an empty input.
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

// Writes the 4-byte little-endian size field and then the bit stream. For example, 0x012345 bytes
// gives the bytes 45 23 01 00. The size check runs before anything is written, so a too-large
// input leaves OutStream untouched.
void CompressLh5Stream(std::istream& InStream, std::ostream& OutStream, int Workers) {
    const int64_t size = Lh5InputSize(InStream);
    // Lh5InputSize has bounded size by MaxLh5InputSize, so the value fits in 32 bits.
    const auto value = static_cast<uint32_t>(size);
    const char field[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                           static_cast<char>((value >> 16) & 0xFF),
                           static_cast<char>((value >> 24) & 0xFF)};
    WriteOrRaise(OutStream, field, 4);
    // The one-pass path never looks at Workers.
    if (size <= SingleMaxSize) {
        EncodeSingle(InStream, OutStream, size);
        return;
    }
    // A Workers value of 0 or less selects the default count.
    const int workers = Workers > 0 ? Workers : Lh5DefaultWorkers();
    auto encoder = std::make_unique<SegmentEncoder>(InStream, OutStream, size, workers);
    encoder->Run();
}
