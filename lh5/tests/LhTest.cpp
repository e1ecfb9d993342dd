// The lh5 compressor and the compressor component. Every stream is checked by
// decoding it with liblhasa's lh5 decoder; a few are checked byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lha_decoder.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "common/AnsiText.h"
#include "common/Errors.h"
#include "common/UiServices.h"
#include "common/tests/TestFiles.h"
#include "fbclient/tests/TestDatabase.h"
#include "lh5/LHcompression.h"
#include "lh5/lh.h"

namespace fs = std::filesystem;

namespace {

const std::string kMsgNoInput = "Input File doen\xB4t exists";
const std::string kMsgOutputExists =
    "Output File does exists. You must enter a filename that are not exists.";
const std::string kMsgNoOutput = "You must enter a filename.";
const std::string kMsgSameFile = "Input File can\xB4t be the same as Output File";

// ---------------------------------------------------------------- helpers

std::string CompressBytes(const std::string& data) {
    std::istringstream in(data);
    std::ostringstream out;
    CompressLh5Stream(in, out);
    return out.str();
}

std::string CompressBytes(const std::string& data, int workers) {
    std::istringstream in(data);
    std::ostringstream out;
    CompressLh5Stream(in, out, workers);
    return out.str();
}

// Worker threads compared with one: the bytes must not depend on them, nor
// on the machine's cores.
const int kWorkerCounts[] = {2, 3, 8, 16};

// Inputs larger than this are coded in segments of 1 MB.
constexpr size_t kSegment = 1u << 20;
constexpr size_t kSingleMax = 3 * kSegment;

uint32_t SizeField(const std::string& cmp) {
    if (cmp.size() < 4) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(cmp[i]);
    return v;
}

struct DecoderInput {
    const std::string* data;
    size_t pos;
};

size_t ReadCompressed(void* buf, size_t len, void* user) {
    auto* src = static_cast<DecoderInput*>(user);
    const size_t n = std::min(len, src->data->size() - src->pos);
    std::memcpy(buf, src->data->data() + src->pos, n);
    src->pos += n;
    return n;
}

// Restores a .cmp image with liblhasa's -lh5- decoder and the size field.
std::string DecodeCmp(const std::string& cmp) {
    if (cmp.size() < 4) return "<no size field>";
    char method[] = "-lh5-";
    LHADecoderType* type = lha_decoder_for_name(method);
    if (type == nullptr) return "<no lh5 decoder>";
    DecoderInput input{&cmp, 4};
    LHADecoder* decoder = lha_decoder_new(type, ReadCompressed, &input, SizeField(cmp));
    if (decoder == nullptr) return "<decoder not created>";
    std::string out;
    std::vector<uint8_t> buf(65536);
    for (;;) {
        const size_t n = lha_decoder_read(decoder, buf.data(), buf.size());
        if (n == 0) break;
        out.append(reinterpret_cast<const char*>(buf.data()), n);
    }
    lha_decoder_free(decoder);
    return out;
}

// Compresses with one worker thread, checks the size field and the decoded
// bytes; more worker threads must write the same bytes.
void ExpectRoundTrip(const std::string& data) {
    const std::string cmp = CompressBytes(data, 1);
    ASSERT_EQ(SizeField(cmp), data.size());
    const std::string decoded = DecodeCmp(cmp);
    ASSERT_EQ(decoded.size(), data.size());
    EXPECT_TRUE(decoded == data) << "decoded bytes differ";
    for (const int workers : kWorkerCounts)
        EXPECT_TRUE(CompressBytes(data, workers) == cmp) << workers << " workers";
}

std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Words of a small vocabulary: many short and middle-length matches.
std::string WordText(size_t n, uint32_t seed) {
    static const char* const words[] = {
        "screening", "left",  "right", "ear",     "pass",    "refer", "probe", "noise",
        "artifact",  "level", "dB",    "patient", "hospital", "2004", "0.35",  "Müller",
        "OAE",       "DPOAE", "TEOAE", "retest",  "\r\n",    "; ",    "ward",  "12:30"};
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < n) {
        s += words[gen() % std::size(words)];
        s += ' ';
    }
    s.resize(n);
    return s;
}

// Runs of 1 to 1,000 equal bytes: matches of the full 256 bytes.
std::string Runs(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < n) s.append(1 + gen() % 1000, static_cast<char>(gen() & 0xFF));
    s.resize(n);
    return s;
}

// Big-endian 16-bit counter: no three bytes repeat, so no match is possible.
std::string Counter(size_t values) {
    std::string s;
    for (size_t i = 0; i < values; ++i) {
        s += static_cast<char>(i >> 8);
        s += static_cast<char>(i & 0xFF);
    }
    return s;
}

// Random chunks repeated from just inside and just outside the window.
std::string FarRepeats() {
    std::string s;
    for (int d = 8188; d <= 8194; ++d) {
        const std::string chunk = RandomBytes(static_cast<size_t>(d), static_cast<uint32_t>(d));
        s += chunk;
        s += chunk.substr(0, 600);
    }
    return s;
}

// Reads the bits of a stream, most significant first, after the size field.
class BitReader {
public:
    explicit BitReader(const std::string& s) : s_(s) {}
    unsigned Get(int n) {
        unsigned v = 0;
        for (int i = 0; i < n; ++i) {
            const size_t byte = bit_ / 8;
            const unsigned b = byte < s_.size() ? (static_cast<uint8_t>(s_[byte]) >> (7 - bit_ % 8)) & 1u : 0u;
            v = (v << 1) | b;
            ++bit_;
        }
        return v;
    }

private:
    const std::string& s_;
    size_t bit_ = 32;
};

// One symbol of a canonical code given by its lengths.
int DecodeSymbol(BitReader& br, const std::vector<int>& len) {
    std::vector<unsigned> code(len.size());
    unsigned start = 0;
    for (int l = 1; l <= 16; ++l) {
        for (size_t s = 0; s < len.size(); ++s)
            if (len[s] == l) code[s] = start++;
        start <<= 1;
    }
    unsigned v = 0;
    for (int l = 1; l <= 16; ++l) {
        v = (v << 1) | br.Get(1);
        for (size_t s = 0; s < len.size(); ++s)
            if (len[s] == l && code[s] == v) return static_cast<int>(s);
    }
    return -1;
}

// The trees at the head of the first block.
struct BlockHead {
    unsigned size = 0;
    std::vector<int> cLen = std::vector<int>(510, 0);
    int cSingle = -1;  // the one C symbol when the tree has a single symbol
    std::vector<int> pLen = std::vector<int>(14, 0);
    int pSingle = -1;
};

std::vector<int> ReadLengthList(BitReader& br, int n, int count, int special) {
    std::vector<int> len(static_cast<size_t>(count), 0);
    int i = 0;
    while (i < n) {
        int k = static_cast<int>(br.Get(3));
        if (k == 7)
            while (br.Get(1)) ++k;
        len[static_cast<size_t>(i++)] = k;
        if (i == special) i += static_cast<int>(br.Get(2));
    }
    return len;
}

BlockHead ReadFirstBlockHead(const std::string& cmp) {
    BlockHead h;
    BitReader br(cmp);
    h.size = br.Get(16);
    std::vector<int> tLen(19, 0);
    int tSingle = -1;
    const int tn = static_cast<int>(br.Get(5));
    if (tn == 0)
        tSingle = static_cast<int>(br.Get(5));
    else
        tLen = ReadLengthList(br, tn, 19, 3);
    const int cn = static_cast<int>(br.Get(9));
    if (cn == 0) {
        h.cSingle = static_cast<int>(br.Get(9));
    } else {
        int i = 0;
        while (i < cn) {
            const int t = tSingle >= 0 ? tSingle : DecodeSymbol(br, tLen);
            if (t == 0)
                i += 1;
            else if (t == 1)
                i += static_cast<int>(br.Get(4)) + 3;
            else if (t == 2)
                i += static_cast<int>(br.Get(9)) + 20;
            else
                h.cLen[static_cast<size_t>(i++)] = t - 2;
        }
    }
    const int pn = static_cast<int>(br.Get(4));
    if (pn == 0)
        h.pSingle = static_cast<int>(br.Get(4));
    else
        h.pLen = ReadLengthList(br, pn, 14, -1);
    return h;
}

std::string ReadPrefix(const fs::path& p, size_t n) {
    std::ifstream in(p, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}

// ---------------------------------------------------------------- exact bytes

TEST(Lh5Format, EmptyInputGivesElevenZeroBytes) {
    EXPECT_EQ(CompressBytes(""), std::string(11, '\0'));
}

TEST(Lh5Format, SizeFieldIsLittleEndian) {
    const std::string data = WordText(70000, 7);
    const std::string cmp = CompressBytes(data);
    EXPECT_EQ(cmp.substr(0, 4), std::string("\x70\x11\x01\x00", 4));
    EXPECT_TRUE(DecodeCmp(cmp) == data);
}

TEST(Lh5Format, LiteralsOnlyFillABlockWith14544Codes) {
    const std::string data = Counter(10000);  // 20,000 bytes, two blocks
    const std::string cmp = CompressBytes(data);
    const BlockHead head = ReadFirstBlockHead(cmp);
    EXPECT_EQ(head.size, 14544u);
    EXPECT_EQ(head.pSingle, 0);  // no distances at all
    EXPECT_TRUE(DecodeCmp(cmp) == data);
}

TEST(Lh5Format, TenThousandEqualBytesMakeOneBlockOf41Codes) {
    const std::string data(10000, 'A');
    const std::string cmp = CompressBytes(data);
    const BlockHead head = ReadFirstBlockHead(cmp);
    EXPECT_EQ(head.size, 41u);  // one literal, 39 x 256, one of 15
    std::vector<int> used;
    for (int c = 0; c < 510; ++c)
        if (head.cLen[static_cast<size_t>(c)] != 0) used.push_back(c);
    EXPECT_EQ(used, (std::vector<int>{'A', 15 + 253, 256 + 253}));
    EXPECT_EQ(head.pSingle, 0);  // every distance value is 0; its code has no bits
    EXPECT_TRUE(DecodeCmp(cmp) == data);
}

// A match reaches back at most 8,191 bytes: a random chunk repeated right
// after itself costs next to nothing at that distance, and everything one
// byte further.
TEST(Lh5Format, WindowReachesBack8191Bytes) {
    const std::string near = RandomBytes(8191, 1);
    const std::string far = RandomBytes(8192, 2);
    const std::string cmpNear = CompressBytes(near + near);
    const std::string cmpFar = CompressBytes(far + far);
    EXPECT_LT(cmpNear.size(), 8191u + 500u);
    EXPECT_GT(cmpFar.size(), 2u * 8192u - 200u);
    EXPECT_TRUE(DecodeCmp(cmpNear) == near + near);
    EXPECT_TRUE(DecodeCmp(cmpFar) == far + far);
}

// Each segment starts with the 8,192 bytes before it in its dictionary: an
// input with a random period of 8,191 bytes costs one period in literals
// (about 8 KB) and two bytes at most per match of 256 bytes, over four
// segments; without that window each segment would cost one period more.
TEST(Lh5Format, SegmentsStartWithTheWindowBeforeThem) {
    const std::string chunk = RandomBytes(8191, 3);
    std::string data;
    while (data.size() < kSingleMax + kSegment / 2) data += chunk;
    const std::string cmp = CompressBytes(data, 3);
    EXPECT_LT(cmp.size(), 2 * 8191u + data.size() / 256 * 2);
    EXPECT_TRUE(DecodeCmp(cmp) == data);
}

// ---------------------------------------------------------------- pinned bytes

// FNV-1a over the bytes: a short fingerprint of an output.
uint64_t Fingerprint(const std::string& s) {
    uint64_t h = 14695981039346656037ull;
    for (const char c : s) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    return h;
}

struct PinnedCase {
    const char* name;
    std::function<std::string()> make;
    size_t size;           // of the .cmp image
    uint64_t fingerprint;  // of the .cmp image
};

void PrintTo(const PinnedCase& c, std::ostream* os) { *os << c.name; }

// Inputs of up to three segments are coded by the single-threaded encoder,
// whose bytes are pinned here.
const PinnedCase kPinned[] = {
    {"Text300000", [] { return WordText(300000, 11); }, 53241, 5267748136252172808ull},
    {"Random200000", [] { return RandomBytes(200000, 12); }, 200667, 2725913847344355246ull},
    {"Runs1M", [] { return Runs(1 << 20, 13); }, 6545, 18106551045561613497ull},
    {"FarRepeats", FarRepeats, 59433, 16654440071277687833ull},
    {"Counter70000", [] { return Counter(70000); }, 126198, 10624324445488456251ull},
    {"Text3M", [] { return WordText(3u << 20, 24); }, 554443, 7508650184244643059ull},
};

class Lh5Pinned : public ::testing::TestWithParam<PinnedCase> {};

TEST_P(Lh5Pinned, KeepTheirBytesForAnyNumberOfWorkers) {
    const std::string data = GetParam().make();
    for (const int workers : {1, 0, 3, 16}) {
        const std::string cmp = CompressBytes(data, workers);
        EXPECT_EQ(cmp.size(), GetParam().size) << workers << " workers";
        EXPECT_EQ(Fingerprint(cmp), GetParam().fingerprint) << workers << " workers";
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Lh5Pinned, ::testing::ValuesIn(kPinned),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- round trips

struct RoundTripCase {
    std::string name;
    std::function<std::string()> make;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

std::vector<RoundTripCase> RoundTripCases() {
    std::vector<RoundTripCase> cases = {
        {"Empty", [] { return std::string(); }},
        {"OneByte", [] { return std::string("A"); }},
        {"TwoBytes", [] { return std::string("\x00\xFF", 2); }},
        {"ThreeEqualBytes", [] { return std::string("ZZZ"); }},
        {"Text", [] { return WordText(300000, 11); }},
        {"Random", [] { return RandomBytes(200000, 12); }},
        {"Runs", [] { return Runs(1 << 20, 13); }},
        {"FarRepeats", FarRepeats},
        {"ZerosThenText", [] { return std::string(100000, '\0') + WordText(100000, 14); }},
    };
    // Sizes around the look-ahead fill and the sliding of the text buffer.
    for (size_t size : {8191u, 8192u, 8193u, 8447u, 8448u, 8449u, 16383u, 16384u, 16385u}) {
        cases.push_back({"Text" + std::to_string(size), [size] { return WordText(size, 21); }});
        cases.push_back({"Runs" + std::to_string(size), [size] { return Runs(size, 22); }});
    }
    // Mid-sized inputs, coded in one pass: one window or more over multiples
    // of 64 KB, and blocks of literals only.
    for (size_t size : {65792u, 65793u, 131327u, 131328u, 131329u, 139520u}) {
        cases.push_back({"Text" + std::to_string(size), [size] {
                             return std::string(3000, '\0') + WordText(size - 3000, 23);
                         }});
    }
    cases.push_back({"LiteralBlocks", [] { return Counter(70000); }});
    // Inputs coded in segments: the largest single pass and one byte more (a
    // last segment of one byte), matches of the full 256 bytes cut by the
    // ends of segments, matches reaching back exactly 8,191 bytes into the
    // window before a segment and a period just beyond the window, literals
    // only (blocks of 14,544 codes end inside segments and at their ends),
    // and a run of zeros that ends a few bytes before a segment ends.
    cases.push_back({"SinglePassLargest", [] { return WordText(kSingleMax, 25); }});
    cases.push_back({"SegmentsLastOfOneByte", [] { return WordText(kSingleMax + 1, 25); }});
    cases.push_back({"SegmentsOfZeros", [] { return std::string(kSingleMax + kSegment / 2, '\0'); }});
    cases.push_back({"SegmentsOfRuns", [] { return Runs(kSingleMax + 300, 26); }});
    cases.push_back({"SegmentsOfRandom", [] { return RandomBytes(kSingleMax + 100000, 27); }});
    for (const size_t period : {8191u, 8193u}) {
        cases.push_back({"SegmentsPeriod" + std::to_string(period), [period] {
                             const std::string chunk = RandomBytes(period, static_cast<uint32_t>(period));
                             std::string s;
                             while (s.size() < kSingleMax + kSegment / 2) s += chunk;
                             return s;
                         }});
    }
    cases.push_back({"SegmentsOfLiterals", [] { return Counter((kSingleMax + 5000) / 2); }});
    cases.push_back({"SegmentsZerosEndingBeforeABoundary", [] {
                         return std::string(2 * kSegment - 5, '\0') + RandomBytes(kSingleMax - kSegment, 28);
                     }});
    return cases;
}

class Lh5RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(Lh5RoundTrip, DecodesToTheInput) { ExpectRoundTrip(GetParam().make()); }

INSTANTIATE_TEST_SUITE_P(Inputs, Lh5RoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const auto& info) { return info.param.name; });

// A Firebird database made by the embedded engine, large enough to be coded
// in segments; where that engine cannot run, a sizeable library file stands
// in.
TEST(Lh5RoundTripFile, FirebirdDatabase) {
    fbtest::ScratchDir dir;
    const std::string db = dir.File("compress.fdb");
    const std::string script =
        "create database '" + db + "' user 'SYSDBA';\n"
        "create table results(id integer, name varchar(40), note varchar(80), level_db double precision);\n"
        "set term ^;\n"
        "execute block as declare i integer = 0; begin\n"
        "  while (i < 40000) do begin\n"
        "    insert into results values(:i, 'Patient ' || mod(:i * 7919, 1009),\n"
        "      'Screening ' || mod(:i, 17) || ' pass ' || mod(:i * 31, 1000) || ' left ear', :i / 7.0);\n"
        "    i = i + 1;\n"
        "  end\n"
        "end^\n"
        "set term ;^\n"
        "commit;\n";
    const fbtest::RunResult r = fbtest::Run({"isql-fb", "-q"}, script);
    fs::path file = db;
    if (r.exitCode != 0 || !fs::exists(file)) {
        std::cout << "isql-fb (embedded) failed, compressing a library file instead:\n"
                  << r.output << "\n";
        file = "/usr/lib/x86_64-linux-gnu/libstdc++.so.6";
        if (!fs::exists(file)) GTEST_SKIP() << "neither isql-fb nor " << file << " available";
    }
    const std::string data = ReadFileBytes(file);
    ASSERT_GT(data.size(), file == db ? kSingleMax : 1000000u);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    CompressLh5Stream(in, out, 1);
    const std::string cmp = out.str();
    EXPECT_LT(cmp.size(), data.size() / 2);
    ASSERT_EQ(SizeField(cmp), data.size());
    EXPECT_TRUE(DecodeCmp(cmp) == data);
    for (const int workers : {0, 3, 16}) {  // 0: one per CPU this thread may run on
        std::ifstream again(file, std::ios::binary);
        std::ostringstream parallel;
        CompressLh5Stream(again, parallel, workers);
        EXPECT_TRUE(parallel.str() == cmp) << workers << " workers";
    }
}

// ---------------------------------------------------------------- streams

TEST(CompressLh5Stream, StartsAtTheInputPositionAndWritesAtTheOutputPosition) {
    const std::string data = WordText(50000, 31);
    std::istringstream in(data);
    in.seekg(1234);
    std::ostringstream out;
    out << "HEAD";
    CompressLh5Stream(in, out);
    const std::string all = out.str();
    EXPECT_EQ(all.substr(0, 4), "HEAD");
    const std::string cmp = all.substr(4);
    EXPECT_EQ(SizeField(cmp), data.size() - 1234);
    EXPECT_TRUE(DecodeCmp(cmp) == data.substr(1234));
}

// All encoder state belongs to one call: calls in turn and on several
// threads at once give the same bytes.
TEST(CompressLh5Stream, CallsShareNoState) {
    const std::string a = WordText(120000, 41);
    const std::string b = Runs(120000, 42) + RandomBytes(30000, 43);
    const std::string refA = CompressBytes(a);
    const std::string refB = CompressBytes(b);
    EXPECT_EQ(CompressBytes(a), refA);
    std::vector<std::string> results(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = CompressBytes(i % 2 ? b : a); });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], i % 2 ? refB : refA) << i;
    EXPECT_TRUE(DecodeCmp(refB) == b);
}

// Serves its bytes but reports another size at its end: a larger one, like a
// file cut short while it is compressed, or a smaller one, like a file that
// grows.
class ShortInput : public std::streambuf {
public:
    ShortInput(std::string data, off_type claimed) : data_(std::move(data)), claimed_(claimed) {
        setg(data_.data(), data_.data(), data_.data() + data_.size());
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        if (off != 0 || dir == std::ios_base::beg) return pos_type(off_type(-1));
        if (dir == std::ios_base::end) atEnd_ = true;
        return pos_type(atEnd_ ? claimed_ : gptr() - eback());
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
        const auto at = static_cast<size_t>(off_type(pos));
        if (at > data_.size()) return pos_type(off_type(-1));
        atEnd_ = false;
        setg(data_.data(), data_.data() + at, data_.data() + data_.size());
        return pos;
    }

private:
    std::string data_;
    off_type claimed_;
    bool atEnd_ = false;
};

TEST(CompressLh5Stream, InputEndingBeforeItsSizeRaises) {
    ShortInput shortInput(WordText(200000, 52), 300000);
    std::istream in(&shortInput);
    std::ostringstream out;
    EXPECT_THROW(CompressLh5Stream(in, out), EInOutError);
}

// Serves its bytes, then fails: the disk gives a read error.
class FailingInput : public std::streambuf {
public:
    FailingInput(std::string data, size_t failAt) : data_(std::move(data)), failAt_(failAt) {
        setg(data_.data(), data_.data(), data_.data() + failAt_);
    }

protected:
    int_type underflow() override { throw std::ios_base::failure("read error"); }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        if (off != 0 || dir == std::ios_base::beg) return pos_type(off_type(-1));
        if (dir == std::ios_base::end) atEnd_ = true;
        return pos_type(static_cast<off_type>(atEnd_ ? data_.size() : static_cast<size_t>(gptr() - eback())));
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
        const auto at = static_cast<size_t>(off_type(pos));
        if (at > failAt_) return pos_type(off_type(-1));
        atEnd_ = false;
        setg(data_.data(), data_.data() + at, data_.data() + failAt_);
        return pos;
    }

private:
    std::string data_;
    size_t failAt_;
    bool atEnd_ = false;
};

// An input that ends early or cannot be read, a few segments in: the same
// error whatever the number of worker threads, and no more output after it.
struct ReadFailureCase {
    const char* name;
    std::function<std::unique_ptr<std::streambuf>()> make;
};

void PrintTo(const ReadFailureCase& c, std::ostream* os) { *os << c.name; }

const ReadFailureCase kReadFailures[] = {
    {"EndsEarly",
     [] { return std::make_unique<ShortInput>(WordText(400000, 53), 600000); }},
    {"ReadError",
     [] { return std::make_unique<FailingInput>(Runs(600000, 54), 400000); }},
    // In the segments of a large input: the second, and the last.
    {"SegmentsEndEarly",
     [] { return std::make_unique<ShortInput>(WordText(kSegment + 5000, 58), 6 * kSegment); }},
    {"SegmentsReadErrorInTheLast",
     [] { return std::make_unique<FailingInput>(Runs(5 * kSegment, 59), 5 * kSegment - 100); }},
};

class Lh5ReadFailures : public ::testing::TestWithParam<ReadFailureCase> {};

TEST_P(Lh5ReadFailures, RaiseTheSameErrorForAnyNumberOfThreads) {
    for (const int workers : {1, 3, 16}) {
        const auto buf = GetParam().make();
        std::istream in(buf.get());
        std::ostringstream out;
        try {
            CompressLh5Stream(in, out, workers);
            ADD_FAILURE() << workers << " workers: no error";
        } catch (const EInOutError& e) {
            EXPECT_STREQ(e.what(), "Stream read error") << workers << " workers";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Lh5ReadFailures, ::testing::ValuesIn(kReadFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompressLh5Stream, WriteFailureRaises) {
    struct FullBuf : std::streambuf {
        int_type overflow(int_type) override { return traits_type::eof(); }
        std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
    } full;
    std::ostream out(&full);
    std::istringstream in(WordText(1000, 51));
    EXPECT_THROW(CompressLh5Stream(in, out), EInOutError);
}

// The disk fills up after some blocks were written: the same error with any
// number of worker threads.
TEST(CompressLh5Stream, DiskFullAfterSomeBlocksRaisesForAnyNumberOfThreads) {
    struct FillingBuf : std::streambuf {
        std::streamsize room = 40000;
        int_type overflow(int_type c) override { return xsputn(nullptr, 1) == 1 ? c : traits_type::eof(); }
        std::streamsize xsputn(const char*, std::streamsize n) override {
            if (n > room) return 0;
            room -= n;
            return n;
        }
    };
    for (const size_t size : {size_t{400000}, kSingleMax + kSegment}) {
        const std::string data = RandomBytes(size, 55);
        for (const int workers : {1, 3, 16}) {
            FillingBuf filling;
            std::ostream out(&filling);
            std::istringstream in(data);
            try {
                CompressLh5Stream(in, out, workers);
                ADD_FAILURE() << size << " bytes, " << workers << " workers: no error";
            } catch (const EInOutError& e) {
                EXPECT_STREQ(e.what(), "Stream write error") << size << " bytes, " << workers << " workers";
            }
        }
    }
}

// Bytes added to the input while it is compressed are left out: the size
// field and the stream hold the size measured at the start.
TEST(CompressLh5Stream, InputGrowingWhileCompressedKeepsItsSizeAtTheStart) {
    for (const size_t claimed : {size_t{300000}, kSingleMax + kSegment + 7}) {
        const std::string data = WordText(claimed + 100000, 56);
        std::string first;
        for (const int workers : {1, 3, 16}) {
            ShortInput growing(data, static_cast<std::streamoff>(claimed));  // serves more
            std::istream in(&growing);
            std::ostringstream out;
            CompressLh5Stream(in, out, workers);
            if (first.empty()) {
                first = out.str();
                EXPECT_EQ(SizeField(first), claimed);
                EXPECT_TRUE(DecodeCmp(first) == data.substr(0, claimed));
            }
            EXPECT_TRUE(out.str() == first) << claimed << " bytes, " << workers << " workers";
        }
    }
}

// ---------------------------------------------------------------- CPUs

// Threads of this process, from /proc/self/task.
int ThreadCount() {
    const fs::directory_iterator tasks("/proc/self/task");
    return static_cast<int>(std::distance(tasks, fs::directory_iterator{}));
}

// A normal input that counts the process's threads when it is first read:
// the worker threads of a segmented input are running by then.
class ThreadCountingInput : public ShortInput {
public:
    explicit ThreadCountingInput(const std::string& data)
        : ShortInput(data, static_cast<off_type>(data.size())) {}
    int threadsAtFirstRead = -1;

protected:
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        if (threadsAtFirstRead < 0) threadsAtFirstRead = ThreadCount();
        return ShortInput::xsgetn(s, n);
    }
};

// While it lives, the calling thread (and every thread it starts) may run
// only on the first `count` CPUs it was allowed before.
class PinnedCpus {
public:
    explicit PinnedCpus(int count) {
        if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &pinned);
                ++taken;
            }
        ok_ = taken == count && sched_setaffinity(0, sizeof pinned, &pinned) == 0;
    }
    ~PinnedCpus() {
        if (ok_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    PinnedCpus(const PinnedCpus&) = delete;
    PinnedCpus& operator=(const PinnedCpus&) = delete;
    bool Ok() const { return ok_; }

private:
    cpu_set_t saved_{};
    bool ok_ = false;
};

// With the default number of workers, a large input is coded by one worker
// per CPU the process may run on (under taskset, or in a container pinned to
// some CPUs), not one per CPU of the machine; the bytes stay the same.
TEST(CompressLh5Stream, DefaultWorkersFollowTheCpusTheProcessMayRunOn) {
    const std::string data = Runs(9 * kSegment + 1000, 61);  // 10 segments
    const std::string expected = CompressBytes(data, 1);
    for (const int cpus : {1, 2}) {
        PinnedCpus pinned(cpus);
        if (!pinned.Ok()) GTEST_SKIP() << "cannot run on " << cpus << " CPUs here";
        EXPECT_EQ(Lh5DefaultWorkers(), cpus);
        ThreadCountingInput input(data);
        std::istream in(&input);
        std::ostringstream out;
        const int before = ThreadCount();
        CompressLh5Stream(in, out);
        EXPECT_EQ(input.threadsAtFirstRead - before, cpus) << "worker threads on " << cpus << " CPUs";
        EXPECT_TRUE(out.str() == expected) << cpus << " CPUs";
    }
}

// ---------------------------------------------------------------- 2 GB limit

TEST(Lh5InputSizeTest, RefusesTwoGigabytesAndAcceptsOneByteLess) {
    fbtest::ScratchDir dir;
    const fs::path huge = dir.File("huge.fdb");
    WriteFileBytes(huge, "");
    fs::resize_file(huge, uint64_t{1} << 31);  // sparse: takes no space
    std::ifstream in(huge, std::ios::binary);
    std::ostringstream out;
    EXPECT_THROW(CompressLh5Stream(in, out), ERangeError);
    EXPECT_TRUE(out.str().empty());
    in.clear();
    in.seekg(1);
    EXPECT_EQ(Lh5InputSize(in), int64_t{INT32_MAX});
    EXPECT_EQ(static_cast<int64_t>(in.tellg()), 1);
}

// ---------------------------------------------------------------- TLHcompress

class LHcompressTest : public ::testing::Test {
protected:
    // A name in the test folder, as Windows-1252 text.
    std::string Name(const std::string& file) const { return dir_.Path() + "/" + file; }
    // The file behind such a name.
    fs::path Real(const std::string& file) const { return fs::path(Cp1252ToUtf8(Name(file))); }
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.Path()))
            names.push_back(e.path().filename().string() + ":" +
                            (e.is_regular_file() ? std::to_string(e.file_size()) : "dir"));
        std::sort(names.begin(), names.end());
        return names;
    }

    fbtest::ScratchDir dir_;
    RecordingUi ui_;
    TLHcompress comp_{&ui_};
};

TEST_F(LHcompressTest, InputFileTakesOnlyNamesOfExistingFiles) {
    WriteFileBytes(Real("Db.fdb"), "x");
    comp_.SetInputFile(Name("missing.fdb"));
    EXPECT_EQ(comp_.InputFile(), "");
    comp_.SetInputFile(Name("Db.fdb"));
    EXPECT_EQ(comp_.InputFile(), Name("Db.fdb"));
    comp_.SetInputFile(Name("missing.fdb"));
    EXPECT_EQ(comp_.InputFile(), Name("Db.fdb"));
    comp_.SetInputFile(dir_.Path());  // a folder is no file
    EXPECT_EQ(comp_.InputFile(), Name("Db.fdb"));
}

TEST_F(LHcompressTest, AllowOverrideOwnsTheOutputName) {
    comp_.SetOutputFile("a.cmp");
    EXPECT_EQ(comp_.OutputFile(), "a.cmp");
    comp_.SetAllowOverride(true);
    EXPECT_EQ(comp_.OutputFile(), "(not required)");
    comp_.SetOutputFile("b.cmp");
    EXPECT_EQ(comp_.OutputFile(), "(not required)");
    comp_.SetAllowOverride(false);
    EXPECT_EQ(comp_.OutputFile(), "");
    comp_.SetOutputFile("c.cmp");
    comp_.SetAllowOverride(false);
    EXPECT_EQ(comp_.OutputFile(), "c.cmp");
}

struct NameCheckCase {
    const char* name;
    const char* input;   // file name set as InputFile (created first), "" for none
    const char* output;  // file name set as OutputFile, "" for an empty name
    bool outputExists;
    const std::string* message;
};

void PrintTo(const NameCheckCase& c, std::ostream* os) { *os << c.name; }

const NameCheckCase kNameChecks[] = {
    {"NoInput", "", "Db.cmp", false, &kMsgNoInput},
    {"OutputExists", "Db.fdb", "Db.cmp", true, &kMsgOutputExists},
    {"OutputEmpty", "Db.fdb", "", false, &kMsgNoOutput},
    {"SameNameOtherCase", "Db.fdb", "DB.FDB", false, &kMsgSameFile},
    {"SameName", "Db.fdb", "Db.fdb", true, &kMsgOutputExists},
};

class LHcompressNameChecks : public LHcompressTest,
                             public ::testing::WithParamInterface<NameCheckCase> {};

TEST_P(LHcompressNameChecks, ShowTheirMessageAndTouchNoFile) {
    const NameCheckCase& c = GetParam();
    if (*c.input) {
        WriteFileBytes(Real(c.input), "database");
        comp_.SetInputFile(Name(c.input));
    } else {
        comp_.SetInputFile(Name("missing.fdb"));
    }
    if (c.outputExists && std::string(c.output) != c.input) WriteFileBytes(Real(c.output), "old");
    const std::string output = *c.output ? Name(c.output) : "";
    comp_.SetOutputFile(output);
    const auto before = Listing();

    comp_.Compress();

    EXPECT_EQ(ui_.Texts(RecordingUi::Kind::Error), std::vector<std::string>{*c.message});
    EXPECT_EQ(ui_.Entries().size(), 1u);
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(comp_.InputFile(), *c.input ? Name(c.input) : "");  // real case kept
    EXPECT_EQ(comp_.OutputFile(), output);
}

INSTANTIATE_TEST_SUITE_P(Cases, LHcompressNameChecks, ::testing::ValuesIn(kNameChecks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LHcompressTest, CompressWritesTheCmpFileUnderTheRealNames) {
    const std::string data = WordText(100000, 61) + std::string(20000, '\0');
    WriteFileBytes(Real("M\xFCller.FDB"), data);  // Windows-1252 u-umlaut
    comp_.SetInputFile(Name("M\xFCller.FDB"));
    comp_.SetOutputFile(Name("M\xFCller.cmp"));

    comp_.Compress();

    EXPECT_TRUE(ui_.Entries().empty());
    EXPECT_EQ(comp_.InputFile(), Name("M\xFCller.FDB"));
    EXPECT_EQ(comp_.OutputFile(), Name("M\xFCller.cmp"));
    EXPECT_TRUE(DecodeCmp(ReadFileBytes(Real("M\xFCller.cmp"))) == data);
    EXPECT_TRUE(ReadFileBytes(Real("M\xFCller.FDB")) == data);
}

TEST_F(LHcompressTest, TooLargeInputIsRefusedBeforeTheOutputIsMade) {
    WriteFileBytes(Real("huge.fdb"), "");
    fs::resize_file(Real("huge.fdb"), uint64_t{1} << 31);
    comp_.SetInputFile(Name("huge.fdb"));
    comp_.SetOutputFile(Name("huge.cmp"));
    EXPECT_THROW(comp_.Compress(), ERangeError);
    EXPECT_FALSE(fs::exists(Real("huge.cmp")));
}

TEST_F(LHcompressTest, AllowOverrideReplacesTheInputWithItsCmp) {
    const std::string data = Runs(200000, 71);
    WriteFileBytes(Real("Db.fdb"), data);
    WriteFileBytes(Real("Temp.tmp"), "left over");
    comp_.SetInputFile(Name("Db.fdb"));
    comp_.SetAllowOverride(true);

    comp_.Compress();

    EXPECT_TRUE(ui_.Entries().empty());
    EXPECT_TRUE(DecodeCmp(ReadFileBytes(Real("Db.fdb"))) == data);
    EXPECT_FALSE(fs::exists(Real("Temp.tmp")));
}

// Whatever goes wrong, the input stays as it was and no temporary file is
// left behind that this compression made.
struct OverrideFailure {
    const char* name;
    const char* input;
    std::function<void(const fs::path& dir)> arrange;
};

void PrintTo(const OverrideFailure& c, std::ostream* os) { *os << c.name; }

class LHcompressOverrideFailures : public LHcompressTest,
                                   public ::testing::WithParamInterface<OverrideFailure> {};

TEST_P(LHcompressOverrideFailures, KeepTheInput) {
    const OverrideFailure& c = GetParam();
    const std::string data = RandomBytes(300000, 81);
    WriteFileBytes(Real(c.input), data);
    c.arrange(dir_.Path());
    comp_.SetInputFile(Name(c.input));
    comp_.SetAllowOverride(true);
    const auto before = Listing();

    EXPECT_ANY_THROW(comp_.Compress());

    EXPECT_EQ(Listing(), before);  // names and sizes
    EXPECT_TRUE(ReadPrefix(Real(c.input), data.size()) == data);
}

TEST_F(LHcompressTest, AllowOverrideKeepsTheInputWhenWritingFails) {
    const std::string data = RandomBytes(300000, 91);
    WriteFileBytes(Real("Db.fdb"), data);
    comp_.SetInputFile(Name("Db.fdb"));
    comp_.SetAllowOverride(true);
    {
        FileSizeLimit limit(64 * 1024);
        EXPECT_THROW(comp_.Compress(), EInOutError);
    }
    EXPECT_TRUE(ReadFileBytes(Real("Db.fdb")) == data);
    EXPECT_FALSE(fs::exists(Real("Temp.tmp")));
}

// Another program cuts the input short while it is compressed: when the
// first bytes reach the output file (its size was measured before), 16 MB of
// random bytes are cut to 4 MB. Usually far less than that was read by then
// and the read error ends the compression; on a busy machine the cutter may
// only run once everything was read, and then the check at the end finds the
// changed file. Either way no output is left.
TEST_F(LHcompressTest, InputCutShortWhileCompressingLeavesNoOutput) {
    const fs::path input = Real("Db.fdb");
    WriteFileBytes(input, RandomBytes(16u << 20, 57));
    comp_.SetInputFile(Name("Db.fdb"));
    comp_.SetOutputFile(Name("Db.cmp"));
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir_.Path().c_str(), IN_MODIFY), 0);
    std::thread cutter([&] {
        alignas(inotify_event) char event[sizeof(inotify_event) + NAME_MAX + 1];
        if (read(watch, event, sizeof event) > 0) fs::resize_file(input, uint64_t{4} << 20);
    });
    try {
        comp_.Compress();
        ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
        const std::string changed = "The file \"" + Name("Db.fdb") +
                                    "\" changed while it was compressed; the compressed copy is not kept";
        EXPECT_THAT(e.what(), ::testing::AnyOf(::testing::StrEq("Stream read error"),
                                               ::testing::StrEq(changed)));
    }
    cutter.join();
    close(watch);
    EXPECT_FALSE(fs::exists(Real("Db.cmp")));
    EXPECT_EQ(fs::file_size(input), uint64_t{4} << 20);
}

// The disk fills up (a file size limit) in one pass and in segments.
TEST_F(LHcompressTest, WriteFailureLeavesNoHalfWrittenOutput) {
    for (const size_t size : {size_t{300000}, kSingleMax + kSegment}) {
        const std::string data = RandomBytes(size, 93);
        WriteFileBytes(Real("Db.fdb"), data);
        comp_.SetInputFile(Name("Db.fdb"));
        comp_.SetOutputFile(Name("Db.cmp"));
        {
            FileSizeLimit limit(64 * 1024);
            EXPECT_THROW(comp_.Compress(), EInOutError) << size;
        }
        EXPECT_FALSE(fs::exists(Real("Db.cmp"))) << size;
        EXPECT_TRUE(ReadFileBytes(Real("Db.fdb")) == data) << size;
    }
}

const OverrideFailure kOverrideFailures[] = {
    {"TempIsAFolder", "Db.fdb",
     [](const fs::path& dir) {
         fs::create_directory(dir / "Temp.tmp");
         WriteFileBytes(dir / "Temp.tmp" / "keep", "x");
     }},
    {"InputTooLarge", "Db.fdb",
     [](const fs::path& dir) { fs::resize_file(dir / "Db.fdb", uint64_t{1} << 31); }},
    {"InputIsTheTempFile", "Temp.tmp", [](const fs::path&) {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, LHcompressOverrideFailures, ::testing::ValuesIn(kOverrideFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
