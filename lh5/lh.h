#pragma once
// lh5 stream compressor: LZSS over an 8,192-byte window with static Huffman
// codes per block, as the LHA archiver family reads it.
//
// The .cmp layout it writes:
//   offset 0, 4 bytes: number of bytes compressed, signed 32-bit little-endian
//   offset 4:          the lh5 bit stream of those bytes
// No header, no method name, no file name, no checksum.
#include <cstdint>
#include <iosfwd>

// Largest input the signed 32-bit size field can describe.
inline constexpr int64_t MaxLh5InputSize = INT32_MAX;

// Number of bytes from the stream's current position to its end. Throws
// ERangeError when that is 2 GiB or more (the size field cannot hold it) and
// EInOutError when the stream cannot tell its size. The position is kept.
int64_t Lh5InputSize(std::istream& InStream);

// Writes the .cmp layout of the rest of InStream (from its current position to
// the end it had when the call began) to OutStream at its current position.
// Opens and closes nothing. All encoder state lives in this call: it can run
// on several threads at once. Throws ERangeError for an input of 2 GiB or more
// (nothing is written then) and EInOutError when reading or writing fails.
// Inputs of up to 3 MB are coded in one pass. Larger ones are cut into
// segments of 1 MB that are coded independently (each with the 8 KB before it
// in its dictionary) by Lh5DefaultWorkers() threads, and joined in order.
void CompressLh5Stream(std::istream& InStream, std::ostream& OutStream);

// The same with a given number of threads coding segments (0: the default).
// The bytes written depend only on the input, never on this number.
void CompressLh5Stream(std::istream& InStream, std::ostream& OutStream, int Workers);

// The default number of threads coding segments: one per CPU that the calling
// thread may run on (its affinity mask, as taskset or a container's CPU set
// leaves it; the threads it starts inherit that mask), at least one.
int Lh5DefaultWorkers();
