/*
 * Turns the text values of simulator settings into fields of Settings and back. A table built once
 * holds one entry per key: a setter that parses the text and stores it, a getter that formats the
 * stored field, and a side-effect tag that the simulator acts on after a successful set. Builder
 * helpers make entries for bool, unsigned, text and ranged real fields through member pointers or
 * reference accessors. Every setter checks syntax and range before storing, so a rejected value
 * leaves its field as it was. The parse helpers at the end are also used by the configuration
 * reader.
 */
#include "probesim/src/Settings.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace probesim {

namespace {

// Frequency keys are capped at 0.98 of this value, that is 12250 Hz.
constexpr double kNyquistHz = 12500.0;

// Only "0" and "1" are accepted after trimming; words such as "true" fail, and out is untouched on
// failure.
bool ParseBool(std::string_view s, bool& out) {
    s = TrimText(s);
    if (s == "0") {
        out = false;
        return true;
    }
    if (s == "1") {
        out = true;
        return true;
    }
    return false;
}

// Prints at least four uppercase hex digits with a 0x prefix, e.g. 0xFEA8 gives "0xFEA8".
// ParseUnsigned reads that form back, so a get followed by a set of product_id round-trips.
std::string FormatHex4(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

// 12 hex digits as the host shows them (byte 5 first) into wire order (byte 0 first).
bool ParseRomId(std::string_view s, std::array<uint8_t, 6>& out) {
    // Example: "A60504030201" puts A6 in id[5] and 01 in id[0], which is the default pcbRomId
    // {01,02,03,04,05,A6}.
    s = TrimText(s);
    if (s.size() != 12) return false;
    std::array<uint8_t, 6> id{};
    for (size_t i = 0; i < 6; ++i) {
        unsigned v = 0;
        const char* first = s.data() + 2 * i;
        auto r = std::from_chars(first, first + 2, v, 16);
        // The ptr check rejects a pair in which only the first character is a hex digit, so each
        // of the 12 characters must be hex.
        if (r.ec != std::errc() || r.ptr != first + 2) return false;
        id[5 - i] = static_cast<uint8_t>(v);
    }
    out = id;
    return true;
}

// Inverse of ParseRomId: byte 5 is printed first, in uppercase, always 12 characters.
std::string FormatRomId(const std::array<uint8_t, 6>& id) {
    static const char* const digits = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < 6; ++i) {
        const uint8_t b = id[5 - i];
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Pairs an enum value with its key text; the name tables below are searched in both directions.
template <typename Enum>
struct EnumName {
    Enum value;
    const char* name;
};

const EnumName<SignOnMode> kSignOnNames[] = {
    {SignOnMode::Normal, "normal"},   {SignOnMode::LowerNul, "lower_nul"},
    {SignOnMode::ProgPic, "progpic"}, {SignOnMode::GarbageFirst, "garbage_first"},
    {SignOnMode::Silent, "silent"},   {SignOnMode::Other, "other"},
};
const EnumName<AckFault> kAckNames[] = {
    {AckFault::Ok, "ok"}, {AckFault::Missing, "missing"}, {AckFault::Wrong, "wrong"}};
const EnumName<ChipState> kPcbChipNames[] = {
    {ChipState::Ok, "ok"}, {ChipState::NoChip, "nochip"}, {ChipState::CrcErr, "crcerr"}};
// A probe chip cannot be set to nochip; the simulator reports NoChip for the probe through
// probe.plugged instead.
const EnumName<ChipState> kProbeChipNames[] = {{ChipState::Ok, "ok"}, {ChipState::CrcErr, "crcerr"}};

template <typename Enum, size_t N>
bool ParseEnum(const EnumName<Enum> (&names)[N], std::string_view s, Enum& out) {
    // Names must match exactly, case included, after trimming.
    s = TrimText(s);
    for (const auto& n : names) {
        if (s == n.name) {
            out = n.value;
            return true;
        }
    }
    return false;
}

template <typename Enum, size_t N>
std::string FormatEnum(const EnumName<Enum> (&names)[N], Enum v) {
    for (const auto& n : names)
        if (n.value == v) return n.name;
    // A value missing from the table prints as "?".
    return "?";
}

// Builders for the common kinds of keys.
KeyDef BoolKey(std::string name, bool Settings::*field, SideEffect effect = SideEffect::None) {
    // The member pointer is captured by value, so every key built here writes its own field of
    // whichever Settings it is given.
    return {std::move(name),
            [field](Settings& s, std::string_view v) { return ParseBool(v, s.*field); },
            [field](const Settings& s) { return std::string(s.*field ? "1" : "0"); }, effect};
}

KeyDef UIntKey(std::string name, uint32_t Settings::*field, SideEffect effect = SideEffect::None) {
    return {std::move(name),
            [field](Settings& s, std::string_view v) {
                uint64_t n = 0;
                // The 32-bit limit makes the narrowing cast below lossless.
                if (!ParseUnsigned(v, 0xFFFFFFFFu, n)) return false;
                s.*field = static_cast<uint32_t>(n);
                return true;
            },
            [field](const Settings& s) { return std::to_string(s.*field); }, effect};
}

KeyDef TextKey(std::string name, std::string Settings::*field, SideEffect effect = SideEffect::None) {
    return {std::move(name),
            [field](Settings& s, std::string_view v) {
                s.*field = std::string(v);
                return true;
            },
            [field](const Settings& s) { return s.*field; }, effect};
}

// A real-valued analog parameter with its admissible range (inclusive).
KeyDef RealKey(std::string name, std::function<double&(Settings&)> ref, double lo, double hi) {
    // The accessor takes a non-const Settings, so the getter casts constness away; it only reads
    // through the reference.
    auto cref = [ref](const Settings& s) { return ref(const_cast<Settings&>(s)); };
    return {std::move(name),
            [ref, lo, hi](Settings& s, std::string_view v) {
                double d = 0;
                // Bounds are inclusive, e.g. lp_q accepts 0.1 and 20 and rejects 20.5. ParseDouble
                // already rejects NaN and infinities. Every real key carries SideEffect::Analog.
                if (!ParseDouble(v, d) || !(d >= lo && d <= hi)) return false;
                ref(s) = d;
                return true;
            },
            [cref](const Settings& s) { return FormatDouble(cref(s)); }, SideEffect::Analog};
}

std::vector<KeyDef> BuildTable() {
    // The order of push_back calls is the order KeyTable returns.
    std::vector<KeyDef> t;
    t.push_back({"device.count",
                 [](Settings& s, std::string_view v) {
                     uint64_t n = 0;
                     // device.count accepts 0 to 127.
                     if (!ParseUnsigned(v, 127, n)) return false;
                     s.deviceCount = static_cast<int>(n);
                     return true;
                 },
                 [](const Settings& s) { return std::to_string(s.deviceCount); }});
    t.push_back(TextKey("device.description", &Settings::deviceDescription));
    t.push_back(TextKey("device.serial", &Settings::deviceSerial));
    t.push_back(TextKey("firmware.version", &Settings::firmwareVersion));
    t.push_back({"signon.mode",
                 [](Settings& s, std::string_view v) { return ParseEnum(kSignOnNames, v, s.signOn); },
                 [](const Settings& s) { return FormatEnum(kSignOnNames, s.signOn); },
                 SideEffect::SignOnMode});
    // product_id accepts decimal or 0x-prefixed hex up to 0xFFFF.
    t.push_back({"product_id",
                 [](Settings& s, std::string_view v) {
                     uint64_t n = 0;
                     if (!ParseUnsigned(v, 0xFFFF, n)) return false;
                     s.productId = static_cast<uint16_t>(n);
                     return true;
                 },
                 [](const Settings& s) { return FormatHex4(s.productId); }});
    t.push_back(BoolKey("fault.eeprom_read", &Settings::eepromReadFails));
    t.push_back({"fault.ack",
                 [](Settings& s, std::string_view v) { return ParseEnum(kAckNames, v, s.ackFault); },
                 [](const Settings& s) { return FormatEnum(kAckNames, s.ackFault); }});
    t.push_back(UIntKey("fault.ack_count", &Settings::ackCount));
    t.push_back(BoolKey("fault.short_reply", &Settings::shortReply));
    t.push_back(BoolKey("fault.late_byte", &Settings::lateByte));
    t.push_back(UIntKey("fault.short_block", &Settings::shortBlock));
    // Replug brings an unplugged board back, so arming a new countdown also replugs it.
    t.push_back(UIntKey("fault.unplug_after_frames", &Settings::unplugAfterFrames, SideEffect::Replug));
    // Plug makes the simulator move the board to the requested state instead of only storing it.
    t.push_back(BoolKey("device.plugged", &Settings::plugged, SideEffect::Plug));
    t.push_back(BoolKey("fault.read_fails", &Settings::readFails));
    t.push_back(BoolKey("device.list_fails", &Settings::listFails));
    t.push_back({"pcb.chip",
                 [](Settings& s, std::string_view v) { return ParseEnum(kPcbChipNames, v, s.pcbChip); },
                 [](const Settings& s) { return FormatEnum(kPcbChipNames, s.pcbChip); }});
    t.push_back({"pcb.rom_id",
                 [](Settings& s, std::string_view v) { return ParseRomId(v, s.pcbRomId); },
                 [](const Settings& s) { return FormatRomId(s.pcbRomId); }});
    t.push_back(BoolKey("probe.plugged", &Settings::probePlugged, SideEffect::Analog));
    t.push_back({"probe.chip",
                 [](Settings& s, std::string_view v) { return ParseEnum(kProbeChipNames, v, s.probeChip); },
                 [](const Settings& s) { return FormatEnum(kProbeChipNames, s.probeChip); }});
    t.push_back({"probe.rom_id",
                 [](Settings& s, std::string_view v) { return ParseRomId(v, s.probeRomId); },
                 [](const Settings& s) { return FormatRomId(s.probeRomId); }});
    t.push_back(TextKey("chips.file", &Settings::chipsFile, SideEffect::LoadChips));
    t.push_back(BoolKey("amp2.fitted", &Settings::amp2Fitted, SideEffect::Analog));
    t.push_back(BoolKey("amp2.dead", &Settings::amp2Dead, SideEffect::Analog));
    t.push_back(BoolKey("timing.realtime", &Settings::realtime));
    // Stored straight into the counter, so tests can read the waited milliseconds and reset them
    // to 0.
    t.push_back({"timing.read_wait_ms",
                 [](Settings& s, std::string_view v) { return ParseUnsigned(v, UINT64_MAX, s.readWaitMs); },
                 [](const Settings& s) { return std::to_string(s.readWaitMs); }});
    t.push_back({"seed",
                 [](Settings& s, std::string_view v) {
                     uint64_t n = 0;
                     if (!ParseUnsigned(v, UINT64_MAX, n)) return false;
                     s.seed = n;
                     return true;
                 },
                 [](const Settings& s) { return std::to_string(s.seed); }, SideEffect::Reseed});

    // Analog path, per amplifier.
    for (int a = 0; a < 2; ++a) {
        // The prefixes are "analog.amp1." and "analog.amp2."; the index is captured by value, so
        // each accessor refers to its own amplifier.
        const std::string p = "analog.amp" + std::to_string(a + 1) + ".";
        auto amp = [a](Settings& s) -> AmpParams& { return s.analog.amp[static_cast<size_t>(a)]; };
        t.push_back(RealKey(p + "gain_hi_db", [amp](Settings& s) -> double& { return amp(s).gainHiDb; }, -200, 200));
        t.push_back(RealKey(p + "gain_lo_db", [amp](Settings& s) -> double& { return amp(s).gainLoDb; }, -200, 200));
        t.push_back(RealKey(p + "hp_hz", [amp](Settings& s) -> double& { return amp(s).hpHz; }, 0.01, kNyquistHz * 0.98));
        t.push_back(RealKey(p + "lp_hz", [amp](Settings& s) -> double& { return amp(s).lpHz; }, 1.0, kNyquistHz * 0.98));
        t.push_back(RealKey(p + "lp_q", [amp](Settings& s) -> double& { return amp(s).lpQ; }, 0.1, 20));
        t.push_back(RealKey(p + "hd2_db", [amp](Settings& s) -> double& { return amp(s).hd2Db; }, -300, 0));
        t.push_back(RealKey(p + "hd3_db", [amp](Settings& s) -> double& { return amp(s).hd3Db; }, -300, 0));
        t.push_back(RealKey(p + "noise_lsb", [amp](Settings& s) -> double& { return amp(s).noiseLsb; }, 0, 1e5));
        t.push_back(RealKey(p + "band_noise_lsb", [amp](Settings& s) -> double& { return amp(s).bandNoiseLsb; }, 0, 1e5));
        t.push_back(RealKey(p + "band_lo_hz", [amp](Settings& s) -> double& { return amp(s).bandLoHz; }, 1.0, kNyquistHz * 0.98));
        t.push_back(RealKey(p + "band_hi_hz", [amp](Settings& s) -> double& { return amp(s).bandHiHz; }, 1.0, kNyquistHz * 0.98));
        t.push_back(RealKey(p + "offset_lsb", [amp](Settings& s) -> double& { return amp(s).offsetLsb; }, -40000, 40000));
    }
    t.push_back(RealKey("analog.adc_noise_lsb", [](Settings& s) -> double& { return s.analog.adcNoiseLsb; }, 0, 1e5));
    t.push_back(RealKey("analog.adc_offset_lsb", [](Settings& s) -> double& { return s.analog.adcOffsetLsb; }, -40000, 40000));
    t.push_back(RealKey("analog.pad_db", [](Settings& s) -> double& { return s.analog.padDb; }, -200, 200));
    t.push_back(RealKey("analog.crosstalk_db", [](Settings& s) -> double& { return s.analog.crosstalkDb; }, -300, 0));
    for (int i = 0; i < 4; ++i) {
        const std::string p = "analog.att" + std::to_string(i + 1) + ".";
        auto att = [i](Settings& s) -> AttParams& { return s.analog.att[static_cast<size_t>(i)]; };
        t.push_back(RealKey(p + "step_db", [att](Settings& s) -> double& { return att(s).stepDb; }, 0, 10));
        t.push_back({p + "bad_bit",
                     [att](Settings& s, std::string_view v) {
                         uint64_t n = 0;
                         // bad_bit accepts only 0 to 7.
                         if (!ParseUnsigned(v, 7, n)) return false;
                         att(s).badBit = static_cast<int>(n);
                         return true;
                     },
                     [att](const Settings& s) { return std::to_string(att(const_cast<Settings&>(s)).badBit); },
                     SideEffect::Analog});
        t.push_back(RealKey(p + "bad_bit_db", [att](Settings& s) -> double& { return att(s).badBitDb; }, -100, 100));
    }
    for (int i = 0; i < 4; ++i) {
        const std::string p = "analog.dac" + std::to_string(i + 1) + ".";
        auto dac = [i](Settings& s) -> DacParams& { return s.analog.dac[static_cast<size_t>(i)]; };
        t.push_back(RealKey(p + "gain_db", [dac](Settings& s) -> double& { return dac(s).gainDb; }, -200, 200));
        // The lower limit is 0 here, unlike the other corners, because 0 means no extra low-pass
        // on this channel.
        t.push_back(RealKey(p + "lp_hz", [dac](Settings& s) -> double& { return dac(s).lpHz; }, 0, kNyquistHz * 0.98));
    }
    t.push_back({"analog.att_mute",
                 [](Settings& s, std::string_view v) {
                     uint64_t n = 0;
                     // Attenuator codes arrive as one command byte (0 to 255), so 256 makes no
                     // code mute.
                     if (!ParseUnsigned(v, 256, n)) return false;
                     s.analog.attMute = static_cast<int>(n);
                     return true;
                 },
                 [](const Settings& s) { return std::to_string(s.analog.attMute); }, SideEffect::Analog});
    t.push_back(RealKey("analog.adc_hpf_hz", [](Settings& s) -> double& { return s.analog.adcHpfHz; }, 0.01, kNyquistHz * 0.98));
    t.push_back(RealKey("analog.startup_lsb", [](Settings& s) -> double& { return s.analog.startupLsb; }, -40000, 40000));
    t.push_back(RealKey("analog.startup_tau_ms", [](Settings& s) -> double& { return s.analog.startupTauMs; }, 0.001, 1e6));
    t.push_back(RealKey("analog.settle_lsb", [](Settings& s) -> double& { return s.analog.settleLsb; }, -40000, 40000));
    t.push_back(RealKey("analog.settle_tau_ms", [](Settings& s) -> double& { return s.analog.settleTauMs; }, 0.001, 1e6));
    t.push_back(RealKey("probe.gain_db", [](Settings& s) -> double& { return s.analog.probeGainDb; }, -200, 200));
    t.push_back(RealKey("probe.hd3_db", [](Settings& s) -> double& { return s.analog.probeHd3Db; }, -300, 0));
    return t;
}

}  // namespace

// Built once on first call; initialisation of the function-local static is thread-safe, and the
// returned reference stays valid for the program's life.
const std::vector<KeyDef>& KeyTable() {
    static const std::vector<KeyDef> table = BuildTable();
    return table;
}

// Linear search by exact name; returns nullptr for an unknown key, which callers report as -1.
const KeyDef* FindKey(std::string_view name) {
    for (const KeyDef& k : KeyTable())
        if (k.name == name) return &k;
    return nullptr;
}

std::string_view TrimText(std::string_view s) {
    // Only space, tab, CR and LF count as blanks.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Decimal, or hex after a 0x or 0X prefix: "0x1F" gives 31. A bare "0x" is read as decimal and
// fails at the x. Signs, values above max and values too big for 64 bits fail, and out is touched
// only on success.
bool ParseUnsigned(std::string_view s, uint64_t max, uint64_t& out) {
    s = TrimText(s);
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return false;
    uint64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v > max) return false;
    out = v;
    return true;
}

bool ParseDouble(std::string_view s, double& out) {
    s = TrimText(s);
    // from_chars does not accept a leading plus sign, so one is stripped first.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The isfinite check rejects the inf and nan spellings that from_chars accepts.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

std::string FormatDouble(double v) {
    char buf[64];
    // to_chars without a precision gives the shortest text that reads back to the same double,
    // e.g. 0.7071 prints as "0.7071", so a get followed by a set does not drift.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace probesim
