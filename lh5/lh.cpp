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
