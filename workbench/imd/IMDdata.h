#pragma once
// The IMD map: its point record, the table of points over frequency index and
// level, and the .IMDdata file that saves a map and loads it back.
//
// .IMDdata: little-endian, Doubles in IEEE 754 binary64, no padding, no
// signature; a 40-byte header, then the whole point table as 1,600 records of
// 44 bytes, frequency index outer and level inner: the record of (fi, level)
// starts at byte 40 + ((fi - 1) x 10 + (level - 1)) x 44. 70,440 bytes in all.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/Errors.h"
#include "workbench/BoundedArray.h"

// One point of the map; levels in dB.
struct TIMDpoint {
    int32_t F2 = 0;       // Hz
    double L1 = 0;        // nominal F1 level until measured, then the level at F1's bin
    double L2 = 0;        // nominal F2 level until measured, then the level at F2's bin
    double DP = 0;        // -130 until measured, then the level of the 2F1-F2 product
    double Noise = 0;     // -130 until measured, then the noise floor around the product
    double Phase = 0;     // always 0
    friend bool operator==(const TIMDpoint&, const TIMDpoint&) = default;
};

inline constexpr int kIMDmaxFreqs = 160;
inline constexpr int kIMDmaxLevels = 10;

// Points[fi][level], fi 1..160 outer, level 1..10 inner; indices are checked.
using TIMDpoints = BoundedArray<BoundedArray<TIMDpoint, 1, kIMDmaxLevels>, 1, kIMDmaxFreqs>;

// The map of the mapping window: the table and how many frequency indices
// the grid has (0..160 after a Start; a loaded file may give any number).
struct TIMDmap {
    TIMDpoints Points;
    int32_t NFreqs = 0;
};

// The header of a data file: the settings controls at the moment of saving
// and the map's NFreqs.
struct TIMDfileHeader {
    int32_t Start = 0;            // "Start" slider, Hz
    int32_t Stop = 0;             // "Stop" slider, Hz
    int32_t L1 = 0;               // "L1" slider, dB
    int32_t L2 = 0;               // "L2" slider, dB
    int32_t PointsPerOctave = 0;  // "Points/octave"
    double Ratio = 0;             // "F1/F2 ratio"
    int32_t Inc = 0;              // "L1/L2 inc (dB)"
    int32_t NumLevels = 0;        // "Num levels"
    int32_t NFreqs = 0;
    friend bool operator==(const TIMDfileHeader&, const TIMDfileHeader&) = default;
};

// The settings controls as the window reads them: slider positions and the
// values of the four boxes.
struct TIMDcontrols {
    int32_t Start = 0;
    int32_t Stop = 0;
    int32_t L1 = 0;
    int32_t L2 = 0;
    double PointsPerOctave = 0;
    double Ratio = 0;
    double Inc = 0;
    double NumLevels = 0;
};

// The header to save: the controls as they stand, the three integer boxes
// rounded (halves to even), and the map's NFreqs.
TIMDfileHeader IMDfileHeader(const TIMDcontrols& controls, int32_t nfreqs);

namespace imd_file {
inline constexpr std::size_t HeaderSize = 40;
inline constexpr std::size_t PointSize = 44;
inline constexpr std::size_t FileSize = HeaderSize + PointSize * kIMDmaxFreqs * kIMDmaxLevels;  // 70,440
}  // namespace imd_file

// Everything a data file holds, checked, for the window to take over in one step.
struct TIMDfile {
    TIMDfileHeader Header;
    TIMDpoints Points;
};

// A data file that cannot be loaded: too short, or a value that is not a finite number.
class EIMDfileError : public EInOutError {
public:
    using EInOutError::EInOutError;
};

// The 70,440 bytes of a data file.
std::string EncodeIMDfile(const TIMDfileHeader& header, const TIMDpoints& points);
// Reads the first 70,440 bytes (later bytes are ignored). Throws EIMDfileError
// when there are fewer or when a Double is NaN or infinite; nothing else is
// checked (slider positions and box values outside their ranges load).
// fileName only serves the message.
TIMDfile DecodeIMDfile(std::string_view bytes, const std::string& fileName);

// File names are Windows-1252 text, as all text of the program.
//
// Writes the file through a temporary file beside it that is renamed over the
// target at the end: a failed save leaves an existing file as it was.
// Throws EInOutError.
void SaveIMDfile(const std::string& path, const TIMDfileHeader& header, const TIMDpoints& points);
// Reads and checks the whole file before anything is returned. Throws
// EInOutError when the file cannot be read, EIMDfileError when it is refused.
TIMDfile LoadIMDfile(const std::string& path);
