/*
 * Turns a map's header and point table into the fixed .IMDdata byte image and back, and moves that
 * image to and from disk. Writer and Reader pack each field little-endian byte by byte, so the
 * layout does not depend on the host's byte order or struct padding. EncodeIMDfile and
 * DecodeIMDfile visit the header and then every record in the same order. Loading checks the
 * length and every Double before a TIMDfile is returned.
 */
#include "workbench/imd/IMDdata.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "common/AnsiText.h"
#include "common/FileWrite.h"
#include "common/Numeric.h"

namespace {

// Little-endian fields, byte by byte.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}
    // The cast to uint32_t keeps the two's-complement bits, so -1 is written as FF FF FF FF.
    void Int32(int32_t v) { Bytes(static_cast<uint32_t>(v), 4); }
    void Double(double v) { Bytes(std::bit_cast<uint64_t>(v), 8); }

private:
    void Bytes(uint64_t v, int count) {
        for (int i = 0; i < count; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    std::string& out_;
};

// Reads without checking the end of the input: DecodeIMDfile checks the length once before the
// first read, and at_ advances by the field's size after each one.
class Reader {
public:
    Reader(std::string_view in, std::size_t at) : in_(in), at_(at) {}
    int32_t Int32() { return static_cast<int32_t>(static_cast<uint32_t>(Bytes(4))); }
    double Double() { return std::bit_cast<double>(Bytes(8)); }

private:
    uint64_t Bytes(int count) {
        uint64_t v = 0;
        for (int i = 0; i < count; ++i)
            v |= uint64_t{static_cast<unsigned char>(in_[at_ + static_cast<std::size_t>(i)])} << (8 * i);
        at_ += static_cast<std::size_t>(count);
        return v;
    }
    std::string_view in_;
    std::size_t at_;
};

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

void CheckFinite(double v, const std::string& fileName, const std::string& what) {
    if (!std::isfinite(v))
        throw EIMDfileError("Cannot load " + Quoted(fileName) + ": " + what +
                            " is not a finite number. The file is damaged.");
}

// Replaces the file's contents as a whole (a failure leaves it as it was);
// the replaced file keeps its permissions.
void ReplaceFile(const std::string& name, const std::string& bytes) {
    // Names are Windows-1252 in the program, but the file system is given UTF-8; a failure reports
    // its step and the errno text.
    const auto failure = ReplaceFileContents(Cp1252ToUtf8(name), bytes, true);
    if (!failure) return;
    const char* what = failure->step == ReplaceFailure::Step::Create ? "Cannot create file "
                                                                       : "Cannot write file ";
    throw EInOutError(what + Quoted(name) + ": " + std::strerror(failure->error));
}

}  // namespace

TIMDfileHeader IMDfileHeader(const TIMDcontrols& c, int32_t nfreqs) {
    TIMDfileHeader h;
    h.Start = c.Start;
    h.Stop = c.Stop;
    h.L1 = c.L1;
    h.L2 = c.L2;
    h.PointsPerOctave = num::Round<int32_t>(c.PointsPerOctave);
    h.Ratio = c.Ratio;
    h.Inc = num::Round<int32_t>(c.Inc);
    h.NumLevels = num::Round<int32_t>(c.NumLevels);
    h.NFreqs = nfreqs;
    return h;
}

std::string EncodeIMDfile(const TIMDfileHeader& h, const TIMDpoints& points) {
    std::string out;
    // Every record of the table is written, also those beyond NFreqs, so the result always has
    // FileSize bytes.
    out.reserve(imd_file::FileSize);
    Writer w(out);
    w.Int32(h.Start);
    w.Int32(h.Stop);
    w.Int32(h.L1);
    w.Int32(h.L2);
    w.Int32(h.PointsPerOctave);
    // Ratio is the header's only Double; five 4-byte fields before it and three after give 20 + 8
    // + 12 = 40 bytes.
    w.Double(h.Ratio);
    w.Int32(h.Inc);
    w.Int32(h.NumLevels);
    w.Int32(h.NFreqs);
    for (int fi = 1; fi <= kIMDmaxFreqs; ++fi) {
        for (int level = 1; level <= kIMDmaxLevels; ++level) {
            const TIMDpoint& p = points[fi][level];
            // Each record is one Int32 and five Doubles: 4 + 5 x 8 = 44 bytes.
            w.Int32(p.F2);
            w.Double(p.L1);
            w.Double(p.L2);
            w.Double(p.DP);
            w.Double(p.Noise);
            w.Double(p.Phase);
        }
    }
    return out;
}

TIMDfile DecodeIMDfile(std::string_view bytes, const std::string& fileName) {
    // This single length check keeps the Reader inside the input; extra bytes beyond FileSize are
    // never read.
    if (bytes.size() < imd_file::FileSize)
        throw EIMDfileError("Cannot load " + Quoted(fileName) + ": it holds " +
                            std::to_string(bytes.size()) + " bytes, an IMD map needs " +
                            std::to_string(imd_file::FileSize) + ".");
    TIMDfile file;
    TIMDfileHeader& h = file.Header;
    Reader r(bytes, 0);
    h.Start = r.Int32();
    h.Stop = r.Int32();
    h.L1 = r.Int32();
    h.L2 = r.Int32();
    h.PointsPerOctave = r.Int32();
    h.Ratio = r.Double();
    h.Inc = r.Int32();
    h.NumLevels = r.Int32();
    h.NFreqs = r.Int32();
    // Among the header's fields only Ratio is checked; NFreqs and the integer settings are taken
    // as they stand.
    CheckFinite(h.Ratio, fileName, "the F1/F2 ratio");
    for (int fi = 1; fi <= kIMDmaxFreqs; ++fi) {
        for (int level = 1; level <= kIMDmaxLevels; ++level) {
            TIMDpoint& p = file.Points[fi][level];
            p.F2 = r.Int32();
            p.L1 = r.Double();
            p.L2 = r.Double();
            p.DP = r.Double();
            p.Noise = r.Double();
            p.Phase = r.Double();
            // One NaN or infinite value refuses the whole file; the message names the point, such
            // as point 3 of level 2, but not the field.
            for (double v : {p.L1, p.L2, p.DP, p.Noise, p.Phase})
                CheckFinite(v, fileName,
                            "point " + std::to_string(fi) + " of level " + std::to_string(level));
        }
    }
    return file;
}

void SaveIMDfile(const std::string& path, const TIMDfileHeader& header, const TIMDpoints& points) {
    ReplaceFile(path, EncodeIMDfile(header, points));
}

TIMDfile LoadIMDfile(const std::string& path) {
    std::ifstream in(Cp1252ToUtf8(path), std::ios::binary);
    if (!in) throw EInOutError("Cannot open file " + Quoted(path) + ": " + std::strerror(errno));
    // A short file sets eof and fail but not bad, so it passes the check below, is trimmed to
    // gcount, and DecodeIMDfile refuses it with its real length.
    std::string bytes(imd_file::FileSize, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) throw EInOutError("Cannot read file " + Quoted(path));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return DecodeIMDfile(bytes, path);
}
