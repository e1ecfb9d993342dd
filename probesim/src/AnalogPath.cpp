#include "probesim/src/AnalogPath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace probesim {

namespace {

constexpr double kFullScale = 32768.0;

double DbToGain(double db) { return std::pow(10.0, db / 20.0); }

uint64_t SplitMix(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

void Rng::Seed(uint64_t seed) {
    uint64_t x = seed;
    for (auto& w : s_) w = SplitMix(x);
    haveSpare_ = false;
}

uint64_t Rng::Next() {
    const uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
}

// Marsaglia's polar method; the second deviate of a pair is kept for the next call.
double Rng::Gauss() {
    if (haveSpare_) {
        haveSpare_ = false;
        return spare_;
    }
    double u, v, s;
    do {
        u = static_cast<double>(Next() >> 11) * 0x1.0p-52 - 1.0;
        v = static_cast<double>(Next() >> 11) * 0x1.0p-52 - 1.0;
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    spare_ = v * f;
    haveSpare_ = true;
    return u * f;
}

// Bilinear transform, pre-warped so that the corner lies where it is asked for.
Biquad Biquad::HighPass2(double fc, double quality) {
    const double w0 = 2.0 * std::numbers::pi * fc / kSampleRateHz;
    const double cw = std::cos(w0), alpha = std::sin(w0) / (2.0 * quality), a0 = 1.0 + alpha;
    Biquad q;
    q.b0 = (1.0 + cw) / 2.0 / a0;
    q.b1 = -(1.0 + cw) / a0;
    q.b2 = q.b0;
    q.a1 = -2.0 * cw / a0;
    q.a2 = (1.0 - alpha) / a0;
    return q;
}

namespace {

// The magnitude of a section on the unit circle in the form
// |B|^2 = B0 phi0 + B1 phi1 + B2 phi2 with phi1 = sin^2(w/2), phi0 = 1 - phi1,
// phi2 = 4 phi0 phi1, where B0 = (b0 + b1 + b2)^2, B1 = (b0 - b1 + b2)^2 and
// B2 = -4 b0 b2 (likewise for the poles).
std::array<double, 3> Phi(double f) {
    const double s = std::sin(std::numbers::pi * f / kSampleRateHz);
    const double p1 = s * s, p0 = 1.0 - p1;
    return {p0, p1, 4.0 * p0 * p1};
}

// Zeros for a section whose poles a1, a2 were mapped from the analog
// prototype: the magnitude is the prototype's (power gain analog(f), dcPower
// at DC: 1 for a low-pass, 0 for a high-pass) at DC and, by least squares of
// the relative error, from 52.5 Hz to 10.5 kHz (a little past 10 kHz, where
// the fit departs most). False when no real zeros give it.
constexpr double kFitHz = 10500.0;

bool FitZeros(Biquad& q, double (*analog)(double f, double fc, double quality), double fc, double quality,
              double dcPower) {
    const std::array<double, 3> a{(1 + q.a1 + q.a2) * (1 + q.a1 + q.a2), (1 - q.a1 + q.a2) * (1 - q.a1 + q.a2),
                                  -4 * q.a2};
    const double B0 = dcPower * a[0];
    double s11 = 0, s12 = 0, s22 = 0, r1 = 0, r2 = 0;
    constexpr int kPoints = 200;
    for (int i = 1; i <= kPoints; ++i) {
        const double f = kFitHz * i / kPoints;
        const auto p = Phi(f);
        const double target = analog(f, fc, quality) * (a[0] * p[0] + a[1] * p[1] + a[2] * p[2]);
        if (!(target > 0)) return false;
        const double u = p[1] / target, v = p[2] / target, y = (target - B0 * p[0]) / target;
        s11 += u * u;
        s12 += u * v;
        s22 += v * v;
        r1 += u * y;
        r2 += v * y;
    }
    const double det = s11 * s22 - s12 * s12;
    if (!(std::abs(det) > 0)) return false;
    const double B1 = (r1 * s22 - r2 * s12) / det, B2 = (s11 * r2 - s12 * r1) / det;
    if (!(B1 >= 0)) return false;
    const double w = 0.5 * (std::sqrt(B0) + std::sqrt(B1));
    if (!(w * w + B2 >= 0) || !(w > 0)) return false;
    q.b0 = 0.5 * (w + std::sqrt(w * w + B2));
    q.b1 = 0.5 * (std::sqrt(B0) - std::sqrt(B1));
    q.b2 = -B2 / (4 * q.b0);
    return std::isfinite(q.b0) && std::isfinite(q.b1) && std::isfinite(q.b2);
}

double AnalogLowPass1(double f, double fc, double) { return 1.0 / (1.0 + (f / fc) * (f / fc)); }

double AnalogHighPass1(double f, double fc, double) {
    const double x = (f / fc) * (f / fc);
    return x / (1.0 + x);
}

double AnalogLowPass2(double f, double fc, double quality) {
    const double x = (f / fc) * (f / fc);
    return 1.0 / ((1.0 - x) * (1.0 - x) + x / (quality * quality));
}

}  // namespace

Biquad Biquad::HighPass1(double fc) {
    Biquad q;
    q.a1 = -std::exp(-2.0 * std::numbers::pi * fc / kSampleRateHz);
    q.a2 = 0;
    if (FitZeros(q, AnalogHighPass1, fc, 0, 0)) return q;
    // Out of reach of the fit: bilinear, pre-warped.
    const double k = std::tan(std::numbers::pi * fc / kSampleRateHz);
    q.b0 = 1.0 / (1.0 + k);
    q.b1 = -q.b0;
    q.b2 = 0;
    q.a1 = (k - 1.0) / (k + 1.0);
    return q;
}

Biquad Biquad::LowPass1(double fc) {
    const double w0 = 2.0 * std::numbers::pi * fc / kSampleRateHz;
    Biquad q;
    q.a1 = -std::exp(-w0);
    q.a2 = 0;
    if (FitZeros(q, AnalogLowPass1, fc, 0, 1)) return q;
    // Out of reach of the fit: bilinear, pre-warped.
    const double k = std::tan(std::numbers::pi * fc / kSampleRateHz);
    q.b0 = q.b1 = k / (1.0 + k);
    q.b2 = 0;
    q.a1 = (k - 1.0) / (k + 1.0);
    return q;
}

Biquad Biquad::LowPass2(double fc, double quality) {
    const double w0 = 2.0 * std::numbers::pi * fc / kSampleRateHz;
    const double zeta = 1.0 / (2.0 * quality);
    Biquad q;
    const double r = std::exp(-zeta * w0);
    q.a1 = zeta < 1.0 ? -2.0 * r * std::cos(w0 * std::sqrt(1.0 - zeta * zeta))
                      : -2.0 * r * std::cosh(w0 * std::sqrt(zeta * zeta - 1.0));
    q.a2 = r * r;
    if (FitZeros(q, AnalogLowPass2, fc, quality, 1)) return q;
    // Out of reach of the fit: bilinear, pre-warped.
    const double cw = std::cos(w0), alpha = std::sin(w0) / (2.0 * quality), a0 = 1.0 + alpha;
    q.b0 = (1.0 - cw) / 2.0 / a0;
    q.b1 = (1.0 - cw) / a0;
    q.b2 = q.b0;
    q.a1 = -2.0 * cw / a0;
    q.a2 = (1.0 - alpha) / a0;
    return q;
}

void AnalogPath::Configure(const AnalogParams& p, bool amp2Fitted, bool amp2Dead, bool probePlugged) {
    p_ = p;
    amp2Fitted_ = amp2Fitted;
    amp2Dead_ = amp2Dead;
    probePlugged_ = probePlugged;
    for (size_t a = 0; a < 2; ++a) {
        const AmpParams& ap = p.amp[a];
        hpProto_[a] = Biquad::HighPass1(ap.hpHz);
        lpProto_[a] = Biquad::LowPass2(ap.lpHz, ap.lpQ);
        gHi_[a] = DbToGain(ap.gainHiDb);
        gLo_[a] = DbToGain(ap.gainLoDb);
        a2_[a] = 2.0 * DbToGain(ap.hd2Db);  // x + a2 x^2: 2nd harmonic a2/2 at full scale
        a3_[a] = 4.0 * DbToGain(ap.hd3Db);  // x + a3 x^3: 3rd harmonic a3/4 at full scale

        // Band noise: white noise through a second-order high-pass at the band's
        // lower edge and a second-order low-pass at its upper edge (flat between,
        // 12 dB per octave outside), scaled to the asked rms.
        const double lo = std::min(ap.bandLoHz, ap.bandHiHz), hi = std::max(ap.bandLoHz, ap.bandHiHz);
        bp1Proto_[a] = Biquad::HighPass2(lo, std::numbers::sqrt2 / 2);
        bp2Proto_[a] = Biquad::LowPass2(hi, std::numbers::sqrt2 / 2);
        Biquad b1 = bp1Proto_[a], b2 = bp2Proto_[a];
        double energy = 0;
        for (int n = 0; n < 65536; ++n) {
            const double y = b2.Run(b1.Run(n == 0 ? 1.0 : 0.0));
            energy += y * y;
        }
        bandGain_[a] = energy > 0 ? ap.bandNoiseLsb / std::sqrt(energy) : 0;
    }
    for (size_t c = 0; c < 4; ++c) {
        dacGain_[c] = DbToGain(p.dac[c].gainDb);
        dacLpOn_[c] = p.dac[c].lpHz > 0;
        dacLpProto_[c] = dacLpOn_[c] ? Biquad::LowPass1(p.dac[c].lpHz) : Biquad{};
    }
    adcHpfProto_ = Biquad::HighPass1(p.adcHpfHz);
    startupDecay_ = std::exp(-1.0 / (p.startupTauMs * 1e-3 * kSampleRateHz));
    settleDecay_ = std::exp(-1.0 / (p.settleTauMs * 1e-3 * kSampleRateHz));
    probeGain_ = DbToGain(p.probeGainDb);
    probeA3_ = 4.0 * DbToGain(p.probeHd3Db);
    // Running filters take the new coefficients and keep their state.
    auto take = [](Biquad& run, const Biquad& proto) {
        const double z1 = run.z1, z2 = run.z2;
        run = proto;
        run.z1 = z1;
        run.z2 = z2;
    };
    for (size_t a = 0; a < 2; ++a) {
        take(hp_[a], hpProto_[a]);
        take(lp_[a], lpProto_[a]);
        take(bp1_[a], bp1Proto_[a]);
        take(bp2_[a], bp2Proto_[a]);
        take(adcHpf_[a], adcHpfProto_);
    }
    for (size_t c = 0; c < 4; ++c) take(dacLp_[c], dacLpProto_[c]);
}

void AnalogPath::Reset() {
    hp_ = hpProto_;
    lp_ = lpProto_;
    bp1_ = bp1Proto_;
    bp2_ = bp2Proto_;
    dacLp_ = dacLpProto_;
    adcHpf_ = {adcHpfProto_, adcHpfProto_};
    settle_ = {0, 0};
    startup_ = 0;
}

void AnalogPath::HighPassSettle(const BoardState& b) {
    for (size_t a = 0; a < 2; ++a)
        if (b.ampPower[a]) settle_[a] = 0;
}

void AnalogPath::StartSweep() {
    for (size_t a = 0; a < 2; ++a) {
        hp_[a].Clear();
        lp_[a].Clear();
        adcHpf_[a].Clear();
    }
    for (Biquad& f : dacLp_) f.Clear();
    startup_ = p_.startupLsb;
}

double AnalogPath::Attenuation(size_t c, uint8_t code) const {
    if (code >= p_.attMute) return 0.0;
    const AttParams& at = p_.att[c];
    double db = code * at.stepDb;
    if ((code >> at.badBit) & 1) db += at.badBitDb;
    return DbToGain(-db);
}

void AnalogPath::Prepare(const BoardState& b) {
    amp_ = b.mux & 1;
    const bool fitted = amp_ == 0 || amp2Fitted_;
    powered_ = b.ampPower[amp_] && fitted;
    signal_ = powered_ && !(amp_ == 1 && amp2Dead_);

    const uint8_t relay = b.relays[amp_];
    const bool toOutputs = (relay & 0x18) != 0;  // stimulus routed to the output sockets
    const double pad = (relay & 0x04) ? DbToGain(-p_.padDb) : 1.0;
    period_ = static_cast<uint64_t>(b.dacLength) * 64;
    dacFrames_ = period_ * b.dacSweeps;
    probe_ = false;
    for (size_t j = 0; j < 2; ++j) {
        const size_t c = 2 * amp_ + j;  // DAC channel c + 1
        play_[j] = b.dacActive[amp_] && ((b.dacEnables >> c) & 1) && period_ > 0;
        const double att = Attenuation(c, b.atten[c]);
        const bool looped = ((relay >> j) & 1) && !toOutputs;
        route_[j] = att * (looped ? pad : DbToGain(p_.crosstalkDb));
        // Relay bit 3 takes the first channel to its socket, bit 4 the second;
        // a plugged probe plays it and its microphone returns it.
        socket_[j] = probePlugged_ && ((relay >> (3 + j)) & 1) ? att : 0.0;
        probe_ = probe_ || (play_[j] && socket_[j] > 0);
        loPage_[j] = 2 * c;
        hiPage_[j] = 2 * c + 1;
    }
}

double AnalogPath::Shape(double x, size_t a) const {
    x = std::clamp(x, -1.0, 1.0);
    return x + a2_[a] * x * x + a3_[a] * x * x * x;
}

void AnalogPath::Frame(const BoardState& b, uint64_t k, unsigned chanMask, int16_t out[2]) {
    double hi = 0, lo = 0;
    if (powered_) {
        const size_t a = amp_;
        // Amplifier input, full scale 1: its white noise, referred to the
        // input, and the stimulus.
        double in = p_.amp[a].noiseLsb * rng_.Gauss() / (kFullScale * gHi_[a]);
        if (signal_ && k < dacFrames_) {
            const size_t i = static_cast<size_t>(k % period_) % kDacPageBytes;
            double drive = 0;  // at the probe socket
            for (size_t j = 0; j < 2; ++j) {
                if (!play_[j]) continue;
                const size_t c = 2 * a + j;
                const auto word = static_cast<int16_t>(
                    static_cast<uint16_t>(b.pages[loPage_[j]][i] | (b.pages[hiPage_[j]][i] << 8)));
                double x = dacGain_[c] * (word / kFullScale);
                if (dacLpOn_[c]) x = dacLp_[c].Run(x);
                in += route_[j] * x;
                drive += socket_[j] * x;
            }
            if (probe_) in += probeGain_ * (drive + probeA3_ * drive * drive * drive);
        }
        const double v = lp_[a].Run(hp_[a].Run(in));
        const double extra = (bandGain_[a] * bp2_[a].Run(bp1_[a].Run(rng_.Gauss())) + p_.amp[a].offsetLsb + settle_[a]) / kFullScale;
        hi = Shape(v * gHi_[a] + extra, a);
        lo = Shape(v * gLo_[a] + extra * (gLo_[a] / gHi_[a]), a);
    }
    settle_[0] *= settleDecay_;
    settle_[1] *= settleDecay_;
    if (b.adcHpfOn) {
        hi = adcHpf_[0].Run(hi);
        lo = adcHpf_[1].Run(lo);
    }
    const double in[2] = {hi, lo};
    for (size_t ch = 0; ch < 2; ++ch) {
        if (!((chanMask >> ch) & 1)) continue;
        double x = in[ch] * kFullScale + p_.adcNoiseLsb * rng_.Gauss() + p_.adcOffsetLsb + startup_;
        x = std::clamp(std::nearbyint(x), -32768.0, 32767.0);
        out[ch] = static_cast<int16_t>(x);
    }
    startup_ *= startupDecay_;
}

}  // namespace probesim
