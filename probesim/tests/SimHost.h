#pragma once
// The simulated probe interface driven the way the program drives it: the
// library loaded by path, the FT_* entry points resolved by name, frames
// written and replies read. Plus the measurement helpers of the signal tests:
// DAC RAM loading, block averaging and spectrum levels in the program's scale
// (6 log2 |X| - 38 + gain adjustment, X the DFT over sqrt(N)), computed with FFTW.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "devicelink/D2XXApi.h"
#include "probesim/ProbeSimClient.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

// Firmware command bytes.
enum Cmd : uint8_t {
    kSignOn = 0x00, kProbeId = 0x01, kPcbId = 0x02, kRelays1 = 0x03, kRelays2 = 0x04,
    kAmp1Power = 0x05, kAmp2Power = 0x06, kWriteDacRam = 0x07, kDacRamPage = 0x08,
    kAtten1 = 0x09, kDac1Active = 0x0D, kDac2Active = 0x0E, kAdcActive = 0x0F,
    kDataLength = 0x10, kSweepNum = 0x11, kDacChanEnables = 0x12, kAdcMux = 0x13,
    kGo = 0x14, kStop = 0x15, kLowPower = 0x16, kUse25k = 0x17, kVersion = 0x19,
    kAdcDataLength = 0x1A, kAdcSweepNum = 0x1B, kAdcDelay = 0x1C, kAdcHpf = 0x1D,
    kAdcChanEnables = 0x21, kReadProbe = 0x23, kWriteProbe = 0x24, kReadPcb = 0x25,
    kWritePcb = 0x26, kNormalInputs = 0x27,
};

class Host {
public:
    Host() : sim(PROBESIM_LIBRARY_PATH) {
        Resolve(open_, "FT_Open");
        Resolve(close_, "FT_Close");
        Resolve(read_, "FT_Read");
        Resolve(write_, "FT_Write");
        Resolve(reset_, "FT_ResetDevice");
        Resolve(purge_, "FT_Purge");
        Resolve(timeouts_, "FT_SetTimeouts");
        Resolve(list_, "FT_ListDevices");
        Resolve(eeRead_, "FT_EE_Read");
    }

    // Back to a healthy board and open it.
    void Restart() {
        sim.Reset();
        handle = nullptr;
        if (open_(0, &handle) != FT_OK) throw std::runtime_error("FT_Open failed");
    }

    FT_STATUS Write(Bytes frame) {
        DWORD written = 0;
        return write_(handle, frame.data(), static_cast<DWORD>(frame.size()), &written);
    }
    Bytes Read(size_t n, FT_STATUS* status = nullptr) {
        Bytes b(n);
        DWORD got = 0;
        const FT_STATUS s = read_(handle, b.data(), static_cast<DWORD>(n), &got);
        if (status) *status = s;
        b.resize(got);
        return b;
    }
    // Everything that is waiting (at most n bytes).
    Bytes Drain(size_t n = 1 << 20) { return Read(n); }

    // A one-byte command with its argument; true when acknowledged with 0xAA.
    bool Cmd(uint8_t cmd, int arg = -1) {
        Bytes f{cmd};
        if (arg >= 0) f.push_back(static_cast<uint8_t>(arg));
        Write(f);
        const Bytes ack = Read(1);
        return ack.size() == 1 && ack[0] == 0xAA;
    }
    std::string Text(uint8_t cmd, size_t n) {
        Write({cmd});
        const Bytes b = Read(n);
        return std::string(b.begin(), b.end());
    }

    PFN_FT_Open open_ = nullptr;
    PFN_FT_Close close_ = nullptr;
    PFN_FT_Read read_ = nullptr;
    PFN_FT_Write write_ = nullptr;
    PFN_FT_ResetDevice reset_ = nullptr;
    PFN_FT_Purge purge_ = nullptr;
    PFN_FT_SetTimeouts timeouts_ = nullptr;
    PFN_FT_ListDevices list_ = nullptr;
    PFN_FT_EE_Read eeRead_ = nullptr;

    ProbeSimClient sim;
    FT_HANDLE handle = nullptr;

private:
    template <typename Fn>
    void Resolve(Fn& fn, const char* name) {
        fn = reinterpret_cast<Fn>(sim.Symbol(name));
        if (fn == nullptr) throw std::runtime_error(std::string("missing ") + name);
    }
};

// ---------------------------------------------------------------------------
// Tones as the program makes them.

// One cycle of amplitude 32766 with the program's 2 pi constant, 1-based.
inline int16_t SineTable(int i) {
    return static_cast<int16_t>(std::nearbyint(std::sin(static_cast<long double>(i) / 512 * 6.2830586L) * 32766));
}

// K cycles per 512 samples, first sample SineTable[K].
inline std::vector<int16_t> SineWave(int k) {
    std::vector<int16_t> w(512);
    for (int n = 1; n <= 512; ++n) w[static_cast<size_t>(n - 1)] = SineTable(((n * k - 1) % 512) + 1);
    return w;
}

inline std::vector<int16_t> ScaledTone(int bin, int amplitude) {
    std::vector<int16_t> w(512);
    for (int i = 1; i <= 512; ++i)
        w[static_cast<size_t>(i - 1)] = static_cast<int16_t>(
            std::nearbyint(std::sin(bin * 2 * 3.1415293L * (static_cast<long double>(i) / 512)) * amplitude));
    return w;
}

// Linear sweep from bin round(f1/48.8) to round(f2/48.8), read from the table with a fractional phase.
inline std::vector<int16_t> SweepWave(int f1, int f2) {
    const double a = std::nearbyint(f1 / 48.8), b = std::nearbyint(f2 / 48.8);
    const double step = (b - a) / 512;
    double rate = a, phase = a;
    std::vector<int16_t> w(512);
    for (int n = 0; n < 512; ++n) {
        w[static_cast<size_t>(n)] = SineTable(static_cast<int>(std::nearbyint(phase)));
        rate += step;
        phase += rate;
        if (phase > 512.4999) phase -= 512;
        if (phase < 0.4999) phase += 512;
    }
    return w;
}

// The wave into page pair (low, low + 1): low bytes, then high bytes; each
// page gets `passes` copies of the 512 samples.
inline void LoadPages(Host& h, int lowPage, const std::vector<int16_t>& wave, int passes = 1) {
    for (int part = 0; part < 2; ++part) {
        Bytes page(512);
        for (size_t i = 0; i < 512; ++i) {
            const auto u = static_cast<uint16_t>(wave[i]);
            page[i] = static_cast<uint8_t>(part == 0 ? (u & 0xFF) : (u >> 8));
        }
        h.Cmd(kDacRamPage, lowPage + part);
        for (int p = 0; p < passes; ++p) {
            for (size_t half = 0; half < 2; ++half) {
                Bytes f{kWriteDacRam};
                f.insert(f.end(), page.begin() + static_cast<long>(256 * half), page.begin() + static_cast<long>(256 * (half + 1)));
                h.Write(f);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Set-up and acquisition.

struct Bench {
    int amp = 1;                        // 1 or 2
    int relay = 1;
    std::array<int, 2> atten{96, 96};   // the amplifier's first and second attenuator
    int dacBits = 1;                    // of the amplifier: 1 first, 2 second, 3 both
    int adcChannels = 1;                // 1 or 3
    int adcLength = 512;
    int dacLength = 512;
    int sweeps = 12;
    bool power = true;
    bool dacs = true;
    bool settle = true;                 // high-pass on, then off
};

inline void Configure(Host& h, const Bench& s) {
    const int a = s.amp - 1;
    h.Cmd(static_cast<uint8_t>(kAmp1Power + a), s.power ? 1 : 0);
    h.Cmd(kUse25k);
    h.Cmd(kAdcActive, 1);
    if (s.settle) {
        h.Cmd(kAdcHpf, 0);
        h.Cmd(kAdcHpf, 1);
    }
    h.Cmd(kDac1Active, s.dacs ? 1 : 0);
    h.Cmd(kDac2Active, s.dacs ? 1 : 0);
    h.Cmd(static_cast<uint8_t>(kRelays1 + a), s.relay);
    for (int i = 0; i < 4; ++i) {
        const bool own = i / 2 == a;
        h.Cmd(static_cast<uint8_t>(kAtten1 + i), own ? s.atten[static_cast<size_t>(i % 2)] : 96);
    }
    h.Cmd(kAdcMux, a);
    h.Cmd(kNormalInputs);
    h.Cmd(kAdcChanEnables, s.adcChannels);
    h.Cmd(kAdcDataLength, s.adcLength / 64);
    h.Cmd(kAdcSweepNum, s.sweeps);
    h.Cmd(kAdcDelay, 10);
    h.Cmd(kDacChanEnables, s.dacBits << (2 * a));
    h.Cmd(kDataLength, s.dacLength / 64);
    h.Cmd(kSweepNum, s.sweeps);
}

// Samples of one block: channel 1, and channel 2 when the block holds pairs.
struct Block {
    std::vector<double> ch1, ch2;
};

inline Block Unpack(const Bytes& b, bool pairs) {
    Block out;
    const size_t step = pairs ? 4 : 2;
    for (size_t i = 0; i + step <= b.size(); i += step) {
        out.ch1.push_back(static_cast<int16_t>(static_cast<uint16_t>((b[i] << 8) | b[i + 1])));
        if (pairs) out.ch2.push_back(static_cast<int16_t>(static_cast<uint16_t>((b[i + 2] << 8) | b[i + 3])));
    }
    return out;
}

// Go, `discard` blocks dropped, the mean of the next n blocks, Stop.
inline Block Average(Host& h, size_t blockBytes, int discard, int n) {
    const bool pairs = blockBytes == 2048;
    h.Cmd(kGo);
    for (int i = 0; i < discard; ++i) h.Read(blockBytes);
    Block sum;
    for (int j = 0; j < n; ++j) {
        const Block b = Unpack(h.Read(blockBytes), pairs);
        if (sum.ch1.empty()) sum = Block{std::vector<double>(b.ch1.size()), std::vector<double>(b.ch2.size())};
        for (size_t i = 0; i < b.ch1.size(); ++i) sum.ch1[i] += b.ch1[i];
        for (size_t i = 0; i < b.ch2.size(); ++i) sum.ch2[i] += b.ch2[i];
    }
    h.Cmd(kStop);
    for (auto& v : sum.ch1) v = std::nearbyint(v / n);
    for (auto& v : sum.ch2) v = std::nearbyint(v / n);
    return sum;
}

// Levels of bins 0..256 of 512 points, in dB, on the program's scale.
inline std::vector<double> Levels(std::vector<double> x, double gainAdjustment, bool noiseWindow = false) {
    const size_t n = 512;
    x.resize(n);
    if (noiseWindow) {
        double mean = 0;
        for (double v : x) mean += v;
        mean /= n;
        for (size_t i = 0; i < n; ++i) {
            const double w = (1 - std::cos((static_cast<double>(i + 1) / 512) * 6.2830586)) / 2;
            x[i] = std::nearbyint((x[i] - mean) * w);
        }
    }
    std::vector<fftw_complex> out(n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), x.data(), out.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<double> level(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) {
        const double mag = std::hypot(out[k][0], out[k][1]) / std::sqrt(static_cast<double>(n));
        level[k] = (mag > 0 ? 6 * std::log2(mag) : 0) - 38 + gainAdjustment;
    }
    return level;
}

// ---------------------------------------------------------------------------
// The program's measurements, reduced to what the limits look at.

// Peak of the noise spectrum, bins 14..203 (the program's elements 15..204);
// the ADC's own floor is smoothed first (5-point moving average of the levels).
inline double NoisePeak(const std::vector<double>& samples, bool smooth = false) {
    auto lv = Levels(samples, -67, true);
    if (smooth) {
        const auto raw = lv;
        for (size_t k = 2; k + 2 < raw.size(); ++k) lv[k] = (raw[k - 2] + raw[k - 1] + raw[k] + raw[k + 1] + raw[k + 2]) / 5;
    }
    return *std::max_element(lv.begin() + 14, lv.begin() + 204);
}

struct Corners {
    double low = 0, high = 12500;
};

// The -3 dB points of a response E (level of bin k at E[k]) around bin 20.
inline Corners Find3dBPoints(const std::vector<double>& e) {
    double ref = 0;
    for (int k = 15; k <= 24; ++k) ref += e[static_cast<size_t>(k)];
    ref /= 10;
    const double thr = ref - 3;
    Corners c;
    for (int k = 20; k >= 1; --k) {
        if (e[static_cast<size_t>(k)] <= thr) {
            const double d1 = e[static_cast<size_t>(k)] - ref, d2 = e[static_cast<size_t>(k + 1)] - ref;
            if (d1 != d2) c.low = k * 48.8 + (d1 + 3) / (d1 - d2) * 48.8;
            break;
        }
    }
    for (int j = 20; j <= 204; ++j) {
        if (e[static_cast<size_t>(j)] <= thr) {
            const double d3 = e[static_cast<size_t>(j - 1)] - ref, d4 = e[static_cast<size_t>(j)] - ref;
            if (d3 != d4) c.high = (j - 1) * 48.8 + (d3 + 3) / (d3 - d4) * 48.8;
            break;
        }
    }
    return c;
}

inline std::vector<double> AsDouble(const std::vector<int16_t>& w) { return {w.begin(), w.end()}; }

// Frequency response of one stimulus channel: the sweep played and averaged,
// its spectrum relative to the stimulus's.
inline Corners MeasureCorners(Host& h, int amp, int channel) {
    Bench s;
    s.amp = amp;
    s.relay = channel;
    s.atten = channel == 1 ? std::array<int, 2>{32, 96} : std::array<int, 2>{96, 32};
    s.dacBits = channel;
    s.sweeps = 52;
    const auto sweep = SweepWave(200, 9000);
    LoadPages(h, 4 * (amp - 1) + 2 * (channel - 1), sweep);
    Configure(h, s);
    const Block avg = Average(h, 1024, 2, 50);
    auto e = Levels(avg.ch1, -73);
    const auto st = Levels(AsDouble(sweep), -73);
    double m = -100;
    for (int k = 1; k <= 204; ++k) m = std::max(m, st[static_cast<size_t>(k)]);
    for (int k = 1; k <= 204; ++k) e[static_cast<size_t>(k)] += -st[static_cast<size_t>(k)] + m;
    return Find3dBPoints(e);
}

struct Gains {
    double hi = 0, lo = 0;
};

// Bin-20 tone at 27 dB (high gain) and 2 dB (low gain), two sweeps of 2048, the second analysed.
inline Gains MeasureGains(Host& h, int amp) {
    Bench s;
    s.amp = amp;
    s.atten = {27, 96};
    s.adcChannels = 3;
    s.adcLength = 2048;
    s.dacLength = 2048;
    s.sweeps = 2;
    LoadPages(h, 4 * (amp - 1), SineWave(20), 4);
    Configure(h, s);
    auto second = [&h] {
        h.Cmd(kGo);
        for (int i = 0; i < 6; ++i) h.Read(2048);
        Block b = Unpack(h.Read(2048), true);
        h.Cmd(kStop);
        return b;
    };
    Gains g;
    Block b = second();
    double mean = 0;
    for (double v : b.ch1) mean += v;
    mean /= static_cast<double>(b.ch1.size());
    for (double& v : b.ch1) v = std::nearbyint(v - mean);
    g.hi = Levels(b.ch1, -71.07)[20];
    h.Cmd(static_cast<uint8_t>(kAtten1 + 2 * (amp - 1)), 2);
    b = second();
    g.lo = Levels(b.ch2, -71.07)[20] + 0.5;
    return g;
}

// Second and third harmonic of a bin-20 tone at 30 dB, relative to the tone.
inline std::array<double, 2> MeasureHarmonics(Host& h, int amp, int averages = 250) {
    Bench s;
    s.amp = amp;
    s.atten = {30, 96};
    s.sweeps = averages + 2;
    LoadPages(h, 4 * (amp - 1), SineWave(20));
    Configure(h, s);
    const auto e = Levels(Average(h, 1024, 2, averages).ch1, -73);
    return {e[40] - e[20], e[60] - e[20]};
}

// 2F1-F2 product of tones at bins 41 and 49, both at 8 dB through the pad.
inline double MeasureIntermodulation(Host& h, int amp) {
    Bench s;
    s.amp = amp;
    s.relay = 7;
    s.atten = {8, 8};
    s.dacBits = 3;
    s.sweeps = 202;
    LoadPages(h, 4 * (amp - 1), SineWave(41));
    LoadPages(h, 4 * (amp - 1) + 2, SineWave(49));
    Configure(h, s);
    const auto e = Levels(Average(h, 1024, 2, 200).ch1, -73);
    return e[33] - e[41];
}

struct Line {
    double slope = 0, correlation = 0;
};

// Least-squares line through points (x, y): slope and correlation, as the
// program's statistics give them.
class Regression {
public:
    void Add(double x, double y) {
        n_ += 1;
        sx_ += x;
        sy_ += y;
        sxx_ += x * x;
        syy_ += y * y;
        sxy_ += x * y;
    }
    Line Result() const {
        const double cxy = n_ * sxy_ - sx_ * sy_, cxx = n_ * sxx_ - sx_ * sx_, cyy = n_ * syy_ - sy_ * sy_;
        return {cxy / cxx, cxy / std::sqrt(cxx * cyy)};
    }

private:
    double n_ = 0, sx_ = 0, sy_ = 0, sxx_ = 0, syy_ = 0, sxy_ = 0;
};

// Attenuator steps B = 1..90 (every `stride`-th), level of bin 20 against -B.
inline Line MeasureAttenuator(Host& h, int amp, int stride = 1, int discard = 2) {
    Bench s;
    s.amp = amp;
    s.atten = {0, 96};
    s.sweeps = 12;
    Configure(h, s);
    Regression fit;
    for (int b = 1; b <= 90; b += stride) {
        const int amplitude = b < 10 ? 328 : b < 30 ? 3277 : 32767;
        const double gain = b < 10 ? -64 : b < 30 ? -84 : -104;
        LoadPages(h, 4 * (amp - 1), ScaledTone(20, amplitude));
        h.Cmd(static_cast<uint8_t>(kAtten1 + 2 * (amp - 1)), b - 1);
        const int blocks = b >= 70 ? 40 : 10;
        h.Cmd(kSweepNum, blocks + 2);
        h.Cmd(kAdcSweepNum, blocks + 2);
        fit.Add(-b, Levels(Average(h, 1024, discard, blocks).ch1, gain)[20]);
    }
    return fit.Result();
}

// Noise floor peaks: the ADC alone (both amplifiers off, 8 of 2048-byte
// blocks) or amplifier a (50 of 1024-byte blocks).
inline double MeasureNoiseFloor(Host& h, int amp) {
    Bench s;
    s.amp = amp == 0 ? 1 : amp;
    s.power = amp != 0;
    s.relay = 0;
    s.dacs = false;
    s.dacBits = 0;
    s.adcChannels = amp == 0 ? 3 : 1;
    s.sweeps = amp == 0 ? 10 : 52;
    if (amp == 0) {
        h.Cmd(kAmp1Power, 0);
        h.Cmd(kAmp2Power, 0);
    }
    Configure(h, s);
    const Block avg = amp == 0 ? Average(h, 2048, 2, 8) : Average(h, 1024, 2, 50);
    return NoisePeak(avg.ch1, amp == 0);
}

// ---------------------------------------------------------------------------
// Everything the functional test and the system checks judge on one
// amplifier, with the tighter of their limits (strict, as the program judges;
// the amplifier-2 presence test is lo <= v).

enum Quantity { kAdcFloor, kAmpFloor, kHiGain, kLoGain, kSecond, kIntermod, kSlope, kCorrelation, kLow1, kHigh1, kLow2, kHigh2, kQuantities };

struct Limit {
    const char* name;
    double lo, hi;  // lo < value < hi
};

inline const Limit& LimitOf(int q) {
    static const Limit limits[kQuantities] = {
        {"ADC noise floor (dB)", -1e9, -90},   {"amplifier noise floor (dB)", -88, -72},
        {"HiGain (dB)", -0.5, 0.5},            {"LoGain (dB)", -0.2, 0.8},
        {"2nd harmonic (dB)", -1e9, -80},      {"2F1-F2 (dB)", -1e9, -88},
        {"attenuator slope", 0.998, 1.007},    {"attenuator correlation", 0.998, 1e9},
        {"Stim1 low corner (Hz)", 420, 440},   {"Stim1 high corner (Hz)", 6375, 7025},
        {"Stim2 low corner (Hz)", 420, 440},   {"Stim2 high corner (Hz)", 6375, 7025},
    };
    return limits[q];
}

inline bool WithinLimit(int q, double v) {
    const Limit& l = LimitOf(q);
    return (q == kAmpFloor ? v >= l.lo : v > l.lo) && v < l.hi;
}

using Readings = std::array<double, kQuantities>;

inline Readings MeasureBoard(Host& h, int amp) {
    Readings r{};
    r[kAdcFloor] = MeasureNoiseFloor(h, 0);
    r[kAmpFloor] = MeasureNoiseFloor(h, amp);
    const Gains g = MeasureGains(h, amp);
    r[kHiGain] = g.hi;
    r[kLoGain] = g.lo;
    r[kSecond] = MeasureHarmonics(h, amp)[0];
    r[kIntermod] = MeasureIntermodulation(h, amp);
    const Line l = MeasureAttenuator(h, amp);
    r[kSlope] = l.slope;
    r[kCorrelation] = l.correlation;
    const Corners c1 = MeasureCorners(h, amp, 1), c2 = MeasureCorners(h, amp, 2);
    r[kLow1] = c1.low;
    r[kHigh1] = c1.high;
    r[kLow2] = c2.low;
    r[kHigh2] = c2.high;
    return r;
}

}  // namespace simtest
