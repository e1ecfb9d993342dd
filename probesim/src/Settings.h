#pragma once
// Settings of the simulated probe interface: device identity, firmware
// answers, faults and the parameters of the analog path. Every field has a
// text key; the key table turns texts into fields and back.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace probesim {

enum class SignOnMode { Normal, LowerNul, ProgPic, GarbageFirst, Silent, Other };
enum class AckFault { Ok, Missing, Wrong };
enum class ChipState { Ok, NoChip, CrcErr };

// One amplifier: its two outputs (high gain to ADC channel 1, low gain to ADC
// channel 2), band-pass, distortion, noise and offset.
struct AmpParams {
    double gainHiDb = 26.46;       // DAC full scale in, pass band, to ADC channel 1
    double gainLoDb = 1.15;        // the same to ADC channel 2
    double hpHz = 568.0;           // first-order high-pass corner
    double lpHz = 5845.0;          // second-order low-pass corner
    double lpQ = 0.7071;           // quality factor of the low-pass
    double hd2Db = -90.0;          // 2nd harmonic at a full-scale output, dB below the tone
    double hd3Db = -95.0;          // 3rd harmonic at a full-scale output
    double noiseLsb = 8.0;         // white noise at the input, LSB rms at ADC channel 1 before the band-pass
    double bandNoiseLsb = 66.0;    // band noise at ADC channel 1, LSB rms
    double bandLoHz = 7300.0;      // band of that noise
    double bandHiHz = 9800.0;
    double offsetLsb = 20.0;       // DC offset at ADC channel 1 once settled
};

// One DAC channel (stimulus channel) between its DAC and its attenuator.
struct DacParams {
    double gainDb = 0.0;           // level error of the channel
    double lpHz = 0.0;             // corner of an extra first-order low-pass; 0 = none
};

// One attenuator: attenuation = code x stepDb, plus badBitDb when bit badBit
// of the code is set (a code bit weighted wrong).
struct AttParams {
    double stepDb = 1.0045;
    int badBit = 0;
    double badBitDb = 0.0;
};

struct AnalogParams {
    std::array<AmpParams, 2> amp{};
    std::array<DacParams, 4> dac{};
    std::array<AttParams, 4> att{};
    double adcNoiseLsb = 1.5;      // ADC input noise, LSB rms, per channel
    double adcOffsetLsb = 2.0;     // ADC offset, LSB
    double padDb = 30.0;           // loop-back pad (relay bit 2)
    double crosstalkDb = -80.0;    // an unlooped stimulus channel at the amplifier input
    int attMute = 96;              // attenuator codes from this value on mute their channel
    double adcHpfHz = 50.0;        // switchable ADC high-pass (SetAdcHPF), first order
    double startupLsb = 30000.0;   // ADC start-up transient at the first sample after Go
    double startupTauMs = 1.0;     // its time constant
    double settleLsb = 8000.0;     // offset of a freshly powered amplifier until the high-pass settle
    double settleTauMs = 150.0;    // its time constant when not settled by the filter
    double probeGainDb = -30.0;    // plugged probe: from its socket back to the amplifier input
    double probeHd3Db = -80.0;     // its 3rd harmonic for a full-scale drive
};

struct Settings {
    int deviceCount = 1;
    std::string deviceDescription = "USB Tessavox";
    std::string deviceSerial = "TV000001";
    std::string firmwareVersion = "1.004";
    SignOnMode signOn = SignOnMode::Normal;
    uint16_t productId = 0xFEA8;

    bool eepromReadFails = false;
    AckFault ackFault = AckFault::Ok;
    uint32_t ackCount = 0;
    bool shortReply = false;
    bool lateByte = false;
    uint32_t shortBlock = 0;
    uint32_t unplugAfterFrames = 0;
    bool plugged = true;           // the board is on the USB (device.plugged)
    bool readFails = false;
    bool listFails = false;

    ChipState pcbChip = ChipState::Ok;
    std::array<uint8_t, 6> pcbRomId{0x01, 0x02, 0x03, 0x04, 0x05, 0xA6};   // wire order
    bool probePlugged = false;
    ChipState probeChip = ChipState::Ok;
    std::array<uint8_t, 6> probeRomId{0xDE, 0xBC, 0x0A, 0x00, 0x00, 0x12}; // wire order
    std::string chipsFile;

    bool amp2Fitted = true;
    bool amp2Dead = false;
    bool realtime = false;
    uint64_t seed = 12345;

    // Read time-outs that reads ran into, in ms: waited for real when paced,
    // only counted when not (timing.read_wait_ms).
    uint64_t readWaitMs = 0;

    AnalogParams analog;
};

// What a change of a key asks of the simulator besides storing the value.
enum class SideEffect { None, LoadChips, Reseed, SignOnMode, Replug, Plug, Analog };

struct KeyDef {
    std::string name;
    // Parses and stores the value; false when it cannot be read.
    std::function<bool(Settings&, std::string_view)> set;
    std::function<std::string(const Settings&)> get;
    SideEffect effect = SideEffect::None;
};

// Every settable key, in the order of the documentation.
const std::vector<KeyDef>& KeyTable();
const KeyDef* FindKey(std::string_view name);

// Text helpers shared with the configuration reader.
std::string_view TrimText(std::string_view s);
bool ParseUnsigned(std::string_view s, uint64_t max, uint64_t& out);
bool ParseDouble(std::string_view s, double& out);
std::string FormatDouble(double v);

}  // namespace probesim
