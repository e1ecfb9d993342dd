#pragma once
// The frame every measurement of the bench test program shares: a tone (or
// silence) goes into the interface's DAC RAM, the interface is set up, sample
// blocks are read and averaged, and the averaged block becomes a spectrum of
// levels in hundredths of a dB on the 48.8 Hz grid.
//
// Free of widgets and of the main window: every piece takes the device, the
// sleeper and the buffers it works on, so the main window's tests run it on
// the user-interface thread and the IMD windows on their worker thread. The
// pieces send exactly the device commands they name; a test composes them in
// the order its own procedure gives.
#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "common/Clock.h"
#include "workbench/BoundedArray.h"
#include "workbench/measurement/ToneTables.h"

class tUSBbase;
class TRealFFT;

// The main window's acquisition and spectrum buffer: channel 1 in elements
// 1..2048, channel 2 from 2049; a spectrum in place puts bin k in element k + 1.
using TSampleBuffer = BoundedArray<int16_t, 1, 4096>;
// The DAC wave buffer; elements 1..512 hold one tone.
using TStimulusBuffer = BoundedArray<int16_t, 1, 2048>;

namespace frame {

inline constexpr int kPoints = 512;              // samples per block and per spectrum
inline constexpr int kChannel2 = 2049;           // first element of channel 2 in the sample buffer
inline constexpr uint8_t kUnusedAttenuator = 96;  // an attenuator that carries no tone
inline constexpr int kSettleWaitMs = 700;        // high-pass settle

// ---- Frequency scale ------------------------------------------------------
// One bin counts as 48.8 Hz everywhere (not 25000 / 512).
inline constexpr double kBinHz = 48.8;
// Round(f / 48.8), ties to even.
int BinOf(double hz);
// Place of bin k on a chart's kHz axis: k / 20.4.
double ChartKHz(int bin);

// ---- Tone synthesis -------------------------------------------------------
// `cycles` whole cycles per 512 samples: dest[n] = table[((n * cycles - 1) mod 512) + 1].
// ERangeError for cycles outside 1..512.
void MakeSineWave(TStimulusBuffer& dest, const TSineTable& table, int cycles);
// A linear sweep from bin Round(f1 / 48.8) to bin Round(f2 / 48.8) over 512
// samples, read from the table with a fractional phase that wraps at 512.4999
// and 0.4999. ERangeError when a table index leaves 1..512.
void MakeSweepWave(TStimulusBuffer& dest, const TSineTable& table, int f1Hz, int f2Hz);
// dest[i] = Round(sin(bin * 2 * 3.1415293 * i / 512) * amplitude), i = 1..512.
void MakeScaledTone(TStimulusBuffer& dest, int bin, int amplitude);

// ---- Amplifier mapping ----------------------------------------------------
// What stands for amplifier 1 or 2 in a device command.
class AmplifierMap {
public:
    // 1 or 2; anything else is an ERangeError.
    explicit AmplifierMap(int amplifier);

    int Number() const { return amp_; }
    void PowerOn(tUSBbase& device) const;
    void Relays(tUSBbase& device, uint8_t bits) const;
    // Attenuator 1 and 2 (amplifier 1) or 3 and 4 (amplifier 2).
    int FirstAttenuator() const { return amp_ == 1 ? 1 : 3; }
    int SecondAttenuator() const { return amp_ == 1 ? 2 : 4; }
    uint8_t Mux() const { return static_cast<uint8_t>(amp_ - 1); }
    // Low page of the first and the second tone's page pair (0/1, 2/3 or 4/5, 6/7).
    uint8_t FirstTonePage() const { return amp_ == 1 ? 0 : 4; }
    uint8_t SecondTonePage() const { return amp_ == 1 ? 2 : 6; }
    // SetDacChanEnables bits: first channel, second channel, both.
    uint8_t FirstChannelBit() const { return amp_ == 1 ? 1 : 4; }
    uint8_t SecondChannelBit() const { return amp_ == 1 ? 2 : 8; }
    uint8_t BothChannelBits() const { return amp_ == 1 ? 3 : 12; }
    // "Amplifier 1" or "Amplifier 2".
    const char* LogLine() const { return amp_ == 1 ? "Amplifier 1" : "Amplifier 2"; }

private:
    int amp_;
};

// ---- Set-up steps ---------------------------------------------------------
// SetAttenuator1..4 by number; ERangeError for another number.
void SetAttenuator(tUSBbase& device, int which, uint8_t dB);
// All four attenuators in the order 1, 2, 3, 4: the amplifier's first and
// second get `first` and `second`, the other amplifier's two get `others`.
void SetAttenuators(tUSBbase& device, const AmplifierMap& amp, uint8_t first, uint8_t second,
                    uint8_t others = kUnusedAttenuator);
// Use25KHz, SetAdcActive(true), SetAdcHPF(true), the settle wait, then
// SetAdcHPF(false) when the filter is to be off for the measurement.
void SettleAdc(tUSBbase& device, IClock& sleeper, bool filterOffAfterwards,
               uint32_t waitMs = kSettleWaitMs);

// ---- DAC RAM loading ------------------------------------------------------
enum class ByteHalf { Low, High };
// SetDacRamPage(page, 0), then `passes` times the two 256-byte writes of the
// low bytes (sample and 255) or the high bytes (16-bit pattern shifted right
// by 8) of wave[1..512].
void LoadDacRamPage(tUSBbase& device, const TStimulusBuffer& wave, uint8_t page, ByteHalf half,
                    int passes = 1);
// The wave into a page pair: low bytes into lowPage, high bytes into lowPage + 1.
// A DAC that plays 2048 points per sweep gets every page written four times.
void LoadDacRamPair(tUSBbase& device, const TStimulusBuffer& wave, uint8_t lowPage,
                    int dacPoints = kPoints);
// MakeScaledTone into `wave`, then into the amplifier's first page pair.
void LoadScaledTone(tUSBbase& device, TStimulusBuffer& wave, int bin, const AmplifierMap& amp,
                    int amplitude);

// ---- Acquisition and averaging --------------------------------------------
// Where an acquisition reports how far it got (the main window's progress bar).
class IProgressSink {
public:
    virtual ~IProgressSink() = default;
    virtual void SetProgress(int percent) = 0;
};

// Round(j * 100 / n), ties to even.
int ProgressPercent(int j, int n);

using BlockSums = std::array<int32_t, kPoints>;

// Reads sample blocks as the interface sends them: 1024-byte blocks hold 512
// samples of channel 1, 2048-byte blocks 512 pairs (channel 1 first), every
// sample 16 bits with the high byte first. A short read keeps the bytes of
// the block before it (the device object reports and counts it).
class TBlockReader {
public:
    TBlockReader(tUSBbase& device, TSampleBuffer& samples);

    // Reads `count` blocks and drops them.
    void Discard(int count, int blockBytes);
    // Reads one block into the sample buffer (channel 1 from element 1,
    // channel 2 from 2049), leaving the sums alone.
    void Read(int blockBytes);
    // Reads one block, unpacks it into the sample buffer (channel 1 from
    // element 1, channel 2 from 2049) and adds its channel 1 to the sums,
    // 32-bit and overflow-checked (ERangeError).
    void Add(int blockBytes);
    void ClearSums() { sums_.fill(0); }
    // ClearSums, then n times Add; afterBlock(j) follows block j.
    void Sum(int n, int blockBytes, const std::function<void(int j)>& afterBlock = {});
    // Samples[1..512] := Round(sum / n), ties to even.
    void StoreAverage(int n);
    // Reads 2048-byte blocks one after another as one run of pairs: channel 1
    // into elements 1, 2, ... and channel 2 into 2049, 2050, ...
    void ReadPairs(int blocks);

    const BlockSums& Sums() const { return sums_; }

private:
    void ReadBlock(int blockBytes);
    void Unpack(int blockBytes, int firstPair);

    tUSBbase& device_;
    TSampleBuffer& samples_;
    std::array<uint8_t, 2048> block_{};
    BlockSums sums_{};
};

// The averaging measurement: Go, two blocks dropped, n blocks summed (the
// progress bar at Round(j * 100 / n) after block j when a sink is given),
// Stop, the rounded averages into Samples[1..512], then SetLowPowerMode when
// asked for.
void AverageBlocks(tUSBbase& device, TSampleBuffer& samples, int n, int blockBytes,
                   IProgressSink* progress, bool lowPowerAfter = true);
// The gain measurements' sweep: Go, `discard` blocks of 2048 bytes dropped,
// `keep` blocks read as pairs, Stop.
void ReadSweepPairs(tUSBbase& device, TSampleBuffer& samples, int discard, int keep);

// ---- Levels ---------------------------------------------------------------
// A real value rounded (ties to even) and limited to the signed 16-bit range,
// so that a value pushed out by mean removal or windowing cannot end a test.
int16_t ClampToSample(long double value);
// Noise measurements: the mean of Samples[1..512] is taken off every sample
// and the result multiplied by the Hann window, rounded and limited.
void RemoveMeanAndWindow(TSampleBuffer& samples, const THannWindow& window);
// The mean of Samples[1..count] taken off each of them, rounded and limited.
void RemoveMean(TSampleBuffer& samples, int count);
// Sets the gain adjustment and transforms the 512 values from `first` in
// place: afterwards element k + 1 of them holds bin k in hundredths of a dB.
void ComputeLevels(TRealFFT& fft, int16_t* first, double gainAdjustment);

// ---- Intermodulation ------------------------------------------------------
// The two tones: bin 41 (2000.8 Hz) on the amplifier's first channel, bin 49
// (2391.2 Hz) on its second.
inline constexpr int kImdF1 = 41;
inline constexpr int kImdF2 = 49;
// Both tones into their page pairs, both channels enabled, 512 points and
// 202 sweeps on the DAC and the ADC, then 200 blocks of 1024 bytes averaged
// (AverageBlocks, low power after).
void AverageTwoTones(tUSBbase& device, TSampleBuffer& samples, TStimulusBuffer& wave,
                     const TSineTable& table, const AmplifierMap& amp, IProgressSink* progress);

// ---- Gain measurements ----------------------------------------------------
// Both read a sweep of 2048 points as pairs (six blocks dropped, two kept)
// with a tone of bin 20 on the amplifier's first channel, and return the
// level of bin 20 in hundredths of a dB (gain adjustment -71.07).
inline constexpr double kGainAdjustmentGains = -71.07;
// Their tone: bin 20 into the first page pair for 2048 DAC points, the first
// channel enabled, SetDataLength(2048), page 0 selected, SetSweepNum(2).
void LoadGainTone(tUSBbase& device, TStimulusBuffer& wave, const TSineTable& table,
                  const AmplifierMap& amp);
// High gain: channel 1, its mean over the 1024 samples taken off.
int32_t MeasureHighGain(tUSBbase& device, TSampleBuffer& samples, TRealFFT& fft);
// Low gain: the first attenuator at 2 dB, 200 ms, the sweep, channel 2 as
// read, SetLowPowerMode; its level is returned 0.5 dB up.
int32_t MeasureLowGain(tUSBbase& device, IClock& sleeper, TSampleBuffer& samples, TRealFFT& fft,
                       const AmplifierMap& amp);

// ---- Attenuator linearity -------------------------------------------------
// The tone of the attenuator measurements: bin 20, 328 at the start, 3277
// from step 10 and 32767 from step 30 (each 20 dB up); the gain adjustment
// follows it, so that the level keeps falling 1 dB per step.
inline constexpr int kAttenuatorSteps = 90;
inline constexpr int kAttenuatorFirstAmplitude = 328;
// Before step `step` (1..90): the louder tone when it is due, then the
// amplifier's first attenuator at step - 1 dB.
void SetAttenuatorStep(tUSBbase& device, TStimulusBuffer& wave, const AmplifierMap& amp, int step);
// Blocks averaged at a step: 10, and 40 from step 70 on (with 42 sweeps).
int AttenuatorAverages(int step);
double AttenuatorGainAdjustment(int step);
// One step: from step 70 on SetSweepNum(42) and SetAdcSweepNum(42); Go, two
// blocks of 1024 bytes dropped, the step's averages summed, the progress bar
// at Round(step * 100 / 90), Stop, the averages into Samples[1..512] and
// their levels; returns the level of bin 20 in hundredths of a dB.
int32_t MeasureAttenuatorStep(tUSBbase& device, TBlockReader& reader, TSampleBuffer& samples,
                              TRealFFT& fft, int step, IProgressSink& progress);

// ---- Frequency response ---------------------------------------------------
// The response relative to its stimulus, lifted by the stimulus's peak: with
// M the largest of -100 dB and the stimulus levels of bins 1..204, every
// response level of bins 1..204 becomes response - stimulus + Round(M x 100).
// Both spectra are indexed as the sample buffer (bin k at element k + 1).
void CorrectForStimulus(std::span<int16_t> response, std::span<const int16_t> stimulus);

struct Corners {
    int32_t low = 0;     // Hz; 0 when not found
    int32_t high = 0;    // Hz; 12500 when not found
};
// The -3 dB corners of a response (element k + 1 = bin k, hundredths of a dB)
// around bin 20: the reference is the rounded mean of bins 15 to 24; each
// corner is interpolated linearly between the bins around the first level at
// or below reference - 3 dB, searching down from bin 20 and up from bin 20
// to 204.
Corners Find3dBPoints(std::span<const int16_t> response);
// The averaged response in Samples[1..512] as levels (-73), made relative to
// the stimulus spectrum (StimulusBuf after its own transform), and its corners.
inline constexpr double kGainAdjustmentTones = -73;
Corners ResponseCorners(TRealFFT& fft, TSampleBuffer& samples, const TStimulusBuffer& stimulus);

// ---- Verdicts -------------------------------------------------------------
// Limits are strict: a value on its limit fails. Quantities that come in
// hundredths of a dB are compared in hundredths, so that no binary fraction
// carries a value on the limit to the other side.
inline const char* VerdictText(bool pass) { return pass ? "Pass" : "Fail"; }
// value < limit.
inline bool Below(int32_t value, int32_t limit) { return value < limit; }
// |value - target| < tolerance.
inline bool Within(int32_t value, int32_t target, int32_t tolerance) {
    const int64_t d = static_cast<int64_t>(value) - target;
    return (d < 0 ? -d : d) < tolerance;
}

// ---- Device failures ------------------------------------------------------
// Tells whether the device object counted a failure since it was made.
class DeviceFailureWatch {
public:
    explicit DeviceFailureWatch(const tUSBbase& device);
    bool Failed() const;

private:
    const tUSBbase& device_;
    uint32_t start_;
};

// While it lives the device shows at most one error box per section (see
// tUSBbase::SetOneErrorBoxPerSection); its end switches the limit off again.
class OneErrorBoxPerSection {
public:
    explicit OneErrorBoxPerSection(tUSBbase& device);
    ~OneErrorBoxPerSection();
    OneErrorBoxPerSection(const OneErrorBoxPerSection&) = delete;
    OneErrorBoxPerSection& operator=(const OneErrorBoxPerSection&) = delete;
    // The next failure shows its box again.
    void NextSection();

private:
    tUSBbase& device_;
};

}  // namespace frame
