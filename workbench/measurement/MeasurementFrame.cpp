/*
 * Holds the measurement steps shared by the tests: building stimulus waves in 1-based buffers,
 * loading them into DAC RAM, reading and averaging ADC blocks, turning samples into spectrum
 * levels, and deriving gains, attenuator levels and -3 dB corners from them. A usual path makes a
 * wave, loads it with LoadDacRamPair and sets sweep counts; AverageBlocks or ReadSweepPairs then
 * runs the device between Go and Stop and leaves samples for ComputeLevels. The sample buffer and
 * the device are shared, so each step reads what the earlier ones left.
 */
#include "workbench/measurement/MeasurementFrame.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/fft.h"
#include "common/Errors.h"
#include "common/Numeric.h"
#include "devicelink/usb_base.h"

namespace frame {

namespace {

// The value the scaled tones use for pi (the stored tones were made with it).
constexpr long double kScaledTonePi = 3.1415293L;

void RangeError() { throw ERangeError("Range check error"); }

int16_t BigEndianSample(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
}

}  // namespace

// Rounds hertz to a bin of 48.8 Hz: 1000 Hz is 20.49 bins and gives bin 20.
int BinOf(double hz) { return num::Round<int>(static_cast<long double>(hz) / 48.8L); }

double ChartKHz(int bin) { return bin / 20.4; }

// Takes every cycles-th table entry and wraps the index by kPoints, so cycles 3 reads entries 3,
// 6, 9 and so on; the index always stays between 1 and kPoints.
void MakeSineWave(TStimulusBuffer& dest, const TSineTable& table, int cycles) {
    if (cycles < 1 || cycles > kPoints) RangeError();
    int index = cycles;
    for (int n = 1; n <= kPoints; ++n) {
        dest[n] = table[index];
        index += cycles;
        if (index > kPoints) index -= kPoints;
    }
}

// The step size climbs linearly from bin a to bin b across the buffer and the phase accumulates
// it, which gives a sweep. When the phase leaves the window from 0.4999 to 512.4999, it is folded
// back by kPoints once per point.
void MakeSweepWave(TStimulusBuffer& dest, const TSineTable& table, int f1Hz, int f2Hz) {
    const int a = BinOf(f1Hz);
    const int b = BinOf(f2Hz);
    const double step = static_cast<double>(b - a) / kPoints;
    double rate = a;
    double phase = a;
    for (int n = 1; n <= kPoints; ++n) {
        dest[n] = table[num::Round<int>(phase)];
        rate += step;
        phase += rate;
        if (phase > 512.4999) phase -= kPoints;
        if (phase < 0.4999) phase += kPoints;
    }
}

// The angle runs over 2·bin·pi·i/kPoints, so the tone makes bin periods across the buffer at the
// given peak amplitude.
void MakeScaledTone(TStimulusBuffer& dest, int bin, int amplitude) {
    const int32_t twiceBin = num::MulChecked(bin, 2);
    for (int i = 1; i <= kPoints; ++i) {
        const long double angle = static_cast<long double>(twiceBin) * kScaledTonePi *
                                  (static_cast<long double>(i) / kPoints);
        dest[i] = num::Round<int16_t>(std::sin(angle) * amplitude);
    }
}

// Only 1 and 2 are accepted; the other methods rely on this when they send anything but 1 to the
// amplifier 2 call.
AmplifierMap::AmplifierMap(int amplifier) : amp_(amplifier) {
    if (amplifier != 1 && amplifier != 2) RangeError();
}

void AmplifierMap::PowerOn(tUSBbase& device) const {
    if (amp_ == 1) device.SetAmp1PowerOn();
    else device.SetAmp2PowerOn();
}

void AmplifierMap::Relays(tUSBbase& device, uint8_t bits) const {
    if (amp_ == 1) device.SetRelaysChan1(bits);
    else device.SetRelaysChan2(bits);
}

void SetAttenuator(tUSBbase& device, int which, uint8_t dB) {
    switch (which) {
        case 1: device.SetAttenuator1(dB); break;
        case 2: device.SetAttenuator2(dB); break;
        case 3: device.SetAttenuator3(dB); break;
        case 4: device.SetAttenuator4(dB); break;
        default: RangeError();
    }
}

// All four attenuators are written on every call: the amplifier's first and second get their own
// values, and the rest get others.
void SetAttenuators(tUSBbase& device, const AmplifierMap& amp, uint8_t first, uint8_t second,
                    uint8_t others) {
    for (int which = 1; which <= 4; ++which) {
        uint8_t value = others;
        if (which == amp.FirstAttenuator()) value = first;
        else if (which == amp.SecondAttenuator()) value = second;
        SetAttenuator(device, which, value);
    }
}

// The filter is on during the wait; with filterOffAfterwards it is turned off only after the wait.
void SettleAdc(tUSBbase& device, IClock& sleeper, bool filterOffAfterwards, uint32_t waitMs) {
    device.Use25KHz();
    device.SetAdcActive(true);
    device.SetAdcHPF(true);
    sleeper.Sleep(waitMs);
    if (filterOffAfterwards) device.SetAdcHPF(false);
}

// Each sample is split through its unsigned pattern, so -1 gives 0xFF on both pages. The page
// pointer is reset to (page, 0), and the bytes are written as two 256-byte writes per pass; four
// passes lay down four copies of the wave.
void LoadDacRamPage(tUSBbase& device, const TStimulusBuffer& wave, uint8_t page, ByteHalf half,
                    int passes) {
    std::array<uint8_t, kPoints> bytes{};
    for (int i = 1; i <= kPoints; ++i) {
        const auto pattern = static_cast<uint16_t>(wave[i]);
        bytes[static_cast<size_t>(i - 1)] =
            static_cast<uint8_t>(half == ByteHalf::Low ? pattern & 0xFF : pattern >> 8);
    }
    device.SetDacRamPage(page, 0);
    for (int pass = 0; pass < passes; ++pass) {
        device.WriteDacRam(bytes.data(), 256);
        device.WriteDacRam(bytes.data() + 256, 256);
    }
}

// Low bytes go to lowPage and high bytes to the next page; only kPoints or 4·kPoints DAC points
// are accepted, which means one or four passes.
void LoadDacRamPair(tUSBbase& device, const TStimulusBuffer& wave, uint8_t lowPage,
                    int dacPoints) {
    if (dacPoints != kPoints && dacPoints != 4 * kPoints) RangeError();
    const int passes = dacPoints / kPoints;
    LoadDacRamPage(device, wave, lowPage, ByteHalf::Low, passes);
    LoadDacRamPage(device, wave, static_cast<uint8_t>(lowPage + 1), ByteHalf::High, passes);
}

void LoadScaledTone(tUSBbase& device, TStimulusBuffer& wave, int bin, const AmplifierMap& amp,
                    int amplitude) {
    MakeScaledTone(wave, bin, amplitude);
    LoadDacRamPair(device, wave, amp.FirstTonePage());
}

int ProgressPercent(int j, int n) {
    return num::Round<int>(static_cast<long double>(j) * 100.0L / n);
}

TBlockReader::TBlockReader(tUSBbase& device, TSampleBuffer& samples)
    : device_(device), samples_(samples) {}

void TBlockReader::ReadBlock(int blockBytes) {
    if (blockBytes <= 0 || blockBytes > static_cast<int>(block_.size()) || blockBytes % 2 != 0)
        RangeError();
    device_.ReadDataBlock(block_.data(), blockBytes);
}

// A 2048-byte block holds interleaved pairs, four bytes per point: the first big-endian sample
// goes to channel 1 at firstPair+i, the second to channel 2 from kChannel2. Any other size is one
// channel of consecutive samples.
void TBlockReader::Unpack(int blockBytes, int firstPair) {
    if (blockBytes == 2048) {
        for (int i = 0; i < kPoints; ++i) {
            samples_[firstPair + i] = BigEndianSample(&block_[static_cast<size_t>(4 * i)]);
            samples_[kChannel2 - 1 + firstPair + i] =
                BigEndianSample(&block_[static_cast<size_t>(4 * i + 2)]);
        }
    } else {
        for (int i = 0; i < blockBytes / 2; ++i)
            samples_[firstPair + i] = BigEndianSample(&block_[static_cast<size_t>(2 * i)]);
    }
}

void TBlockReader::Discard(int count, int blockBytes) {
    for (int i = 0; i < count; ++i) ReadBlock(blockBytes);
}

void TBlockReader::Read(int blockBytes) {
    ReadBlock(blockBytes);
    Unpack(blockBytes, 1);
}

void TBlockReader::Add(int blockBytes) {
    Read(blockBytes);
    for (int i = 0; i < kPoints; ++i) {
        int32_t& sum = sums_[static_cast<size_t>(i)];
        sum = num::AddChecked(sum, samples_[i + 1]);
    }
}

// Clears the sums first, so each call averages only its own n blocks; afterBlock gets the 1-based
// block count.
void TBlockReader::Sum(int n, int blockBytes, const std::function<void(int j)>& afterBlock) {
    ClearSums();
    for (int j = 1; j <= n; ++j) {
        Add(blockBytes);
        if (afterBlock) afterBlock(j);
    }
}

// Rounds half to even: a sum of -5 over 2 blocks gives -2.5, stored as -2.
void TBlockReader::StoreAverage(int n) {
    if (n <= 0) RangeError();
    for (int i = 1; i <= kPoints; ++i)
        samples_[i] =
            ClampToSample(static_cast<long double>(sums_[static_cast<size_t>(i - 1)]) / n);
}

void TBlockReader::ReadPairs(int blocks) {
    for (int b = 0; b < blocks; ++b) {
        ReadBlock(2048);
        Unpack(2048, 1 + b * kPoints);
    }
}

// The first two blocks after Go are read and dropped, so callers set sweep counts to n + 2, for
// example 202 for 200 averages. The progress sink may be null.
void AverageBlocks(tUSBbase& device, TSampleBuffer& samples, int n, int blockBytes,
                   IProgressSink* progress, bool lowPowerAfter) {
    TBlockReader reader(device, samples);
    device.Go();
    reader.Discard(2, blockBytes);
    reader.Sum(n, blockBytes, [&](int j) {
        if (progress != nullptr) progress->SetProgress(ProgressPercent(j, n));
    });
    device.Stop();
    reader.StoreAverage(n);
    if (lowPowerAfter) device.SetLowPowerMode();
}

void ReadSweepPairs(tUSBbase& device, TSampleBuffer& samples, int discard, int keep) {
    TBlockReader reader(device, samples);
    device.Go();
    reader.Discard(discard, 2048);
    reader.ReadPairs(keep);
    device.Stop();
}

int16_t ClampToSample(long double value) {
    const long double r = num::RoundHalfEven(value);
    if (std::isnan(r)) RangeError();
    constexpr long double lo = std::numeric_limits<int16_t>::min();
    constexpr long double hi = std::numeric_limits<int16_t>::max();
    return static_cast<int16_t>(std::clamp(r, lo, hi));
}

void RemoveMeanAndWindow(TSampleBuffer& samples, const THannWindow& window) {
    long double sum = 0;
    for (int i = 1; i <= kPoints; ++i) sum += samples[i];
    const long double mean = sum / kPoints;
    for (int i = 1; i <= kPoints; ++i)
        samples[i] = ClampToSample((samples[i] - mean) * static_cast<long double>(window[i]));
}

void RemoveMean(TSampleBuffer& samples, int count) {
    if (count <= 0) RangeError();
    long double sum = 0;
    for (int i = 1; i <= count; ++i) sum += samples[i];
    const long double mean = sum / count;
    for (int i = 1; i <= count; ++i) samples[i] = ClampToSample(samples[i] - mean);
}

void ComputeLevels(TRealFFT& fft, int16_t* first, double gainAdjustment) {
    fft.SetGainAdjustment(gainAdjustment);
    fft.ComputeSpectrum(first, first);
}

// Both tones go to the amplifier's two tone pages and both DAC channels are enabled; sweep counts
// of 202 cover the 200 averaged blocks plus the 2 dropped ones.
void AverageTwoTones(tUSBbase& device, TSampleBuffer& samples, TStimulusBuffer& wave,
                     const TSineTable& table, const AmplifierMap& amp, IProgressSink* progress) {
    MakeSineWave(wave, table, kImdF1);
    LoadDacRamPair(device, wave, amp.FirstTonePage());
    MakeSineWave(wave, table, kImdF2);
    LoadDacRamPair(device, wave, amp.SecondTonePage());
    device.SetDacChanEnables(amp.BothChannelBits());
    device.SetDataLength(kPoints);
    device.SetSweepNum(202);
    device.SetAdcSweepNum(202);
    device.SetAdcDataLength(kPoints);
    AverageBlocks(device, samples, 200, 1024, progress);
}

void LoadGainTone(tUSBbase& device, TStimulusBuffer& wave, const TSineTable& table,
                  const AmplifierMap& amp) {
    MakeSineWave(wave, table, 20);
    LoadDacRamPair(device, wave, amp.FirstTonePage(), 4 * kPoints);
    device.SetDacChanEnables(amp.FirstChannelBit());
    device.SetDataLength(4 * kPoints);
    device.SetDacRamPage(0, 0);
    device.SetSweepNum(2);
}

// Reads two pairs after dropping six, centres channel 1's 2·kPoints samples, and returns element
// 21 (bin 20).
int32_t MeasureHighGain(tUSBbase& device, TSampleBuffer& samples, TRealFFT& fft) {
    ReadSweepPairs(device, samples, 6, 2);
    RemoveMean(samples, 2 * kPoints);
    ComputeLevels(fft, samples.data(), kGainAdjustmentGains);
    return samples[21];
}

// Uses the tone and sweep counts already set. It sets the amplifier's first attenuator to 2, waits
// 200 ms and reads again, takes channel 2's level at element 21 of that half, and leaves the
// device in low-power mode.
int32_t MeasureLowGain(tUSBbase& device, IClock& sleeper, TSampleBuffer& samples, TRealFFT& fft,
                       const AmplifierMap& amp) {
    SetAttenuator(device, amp.FirstAttenuator(), 2);
    sleeper.Sleep(200);
    ReadSweepPairs(device, samples, 6, 2);
    ComputeLevels(fft, &samples[kChannel2], kGainAdjustmentGains);
    device.SetLowPowerMode();
    return int32_t{samples[kChannel2 + 20]} + 50;
}

// Steps 10 and 30 reload the tone; 3277 is a tenth of 32767, which is 20 dB down. From step 30,
// the tenfold tone is matched by a gain adjustment 20 lower. The attenuator is set to step - 1.
void SetAttenuatorStep(tUSBbase& device, TStimulusBuffer& wave, const AmplifierMap& amp, int step) {
    if (step == 10) LoadScaledTone(device, wave, 20, amp, 3277);
    if (step == 30) LoadScaledTone(device, wave, 20, amp, 32767);
    SetAttenuator(device, amp.FirstAttenuator(), num::Narrow<uint8_t>(step - 1));
}

int AttenuatorAverages(int step) { return step < 70 ? 10 : 40; }

double AttenuatorGainAdjustment(int step) { return step < 10 ? -64 : (step < 30 ? -84 : -104); }

// From step 70 there are 40 averages and sweep counts of 42, again two above n. Sum clears the
// sums, so one reader can serve every step.
int32_t MeasureAttenuatorStep(tUSBbase& device, TBlockReader& reader, TSampleBuffer& samples,
                              TRealFFT& fft, int step, IProgressSink& progress) {
    constexpr int kBlock = 1024;
    const int n = AttenuatorAverages(step);
    if (step >= 70) {
        device.SetSweepNum(n + 2);
        device.SetAdcSweepNum(n + 2);
    }
    device.Go();
    reader.Discard(2, kBlock);
    reader.Sum(n, kBlock);
    progress.SetProgress(ProgressPercent(step, kAttenuatorSteps));
    device.Stop();
    reader.StoreAverage(n);
    ComputeLevels(fft, samples.data(), AttenuatorGainAdjustment(step));
    return samples[21];
}

// Subtracts each stimulus level from the response and adds the stimulus peak back. With a stimulus
// peak of -2000, a bin whose stimulus is -2300 and whose response is -2500 becomes -2200.
void CorrectForStimulus(std::span<int16_t> response, std::span<const int16_t> stimulus) {
    constexpr size_t kLastBin = 204;
    if (response.size() <= kLastBin || stimulus.size() <= kLastBin) RangeError();
    long double peak = -100.0L;
    for (size_t k = 1; k <= kLastBin; ++k)
        peak = std::max(peak, static_cast<long double>(stimulus[k]) / 100.0L);
    const int32_t lift = num::Round<int32_t>(peak * 100.0L);
    for (size_t k = 1; k <= kLastBin; ++k)
        response[k] = num::Narrow<int16_t>(int32_t{response[k]} - stimulus[k] + lift);
}

// The reference is the rounded mean of bins 15 to 24, and the threshold lies 300 below it.
// Searching down from bin 20, the first bin at or below the threshold is interpolated against its
// upper neighbour: with ref -1000, bin 9 at -1400 and bin 10 at -1200, the fraction is 0.5 and the
// result 463.6, rounded to 464 Hz. The high corner is found upward the same way. With no low
// enough bin, or with equal neighbours, the defaults 0 and 12500 stay.
Corners Find3dBPoints(std::span<const int16_t> e) {
    constexpr int kRefBin = 20;
    constexpr int kLastBin = 204;
    constexpr int32_t kDrop = 300;
    constexpr long double kHz = 48.8L;
    if (e.size() <= static_cast<size_t>(kLastBin)) RangeError();
    auto at = [&](int bin) -> int32_t { return e[static_cast<size_t>(bin)]; };

    int32_t sum = 0;
    for (int bin = 15; bin <= 24; ++bin) sum += at(bin);
    const int32_t ref = num::Round<int32_t>(static_cast<long double>(sum) / 10.0L);
    const int32_t threshold = ref - kDrop;

    Corners c;
    c.low = 0;
    for (int k = kRefBin; k >= 1; --k) {
        if (at(k) > threshold) continue;
        const int32_t d1 = at(k) - ref;
        const int32_t d2 = at(k + 1) - ref;
        if (d1 != d2) {
            const long double fraction = static_cast<long double>(d1 + kDrop) / (d1 - d2);
            c.low = num::Round<int32_t>(k * kHz + fraction * ((k + 1) * kHz - k * kHz));
        }
        break;
    }
    c.high = 12500;
    for (int j = kRefBin; j <= kLastBin; ++j) {
        if (at(j) > threshold) continue;
        const int32_t d3 = at(j - 1) - ref;
        const int32_t d4 = at(j) - ref;
        if (d3 != d4) {
            const long double fraction = static_cast<long double>(d3 + kDrop) / (d3 - d4);
            c.high = num::Round<int32_t>((j - 1) * kHz + fraction * (j * kHz - (j - 1) * kHz));
        }
        break;
    }
    return c;
}

Corners ResponseCorners(TRealFFT& fft, TSampleBuffer& samples, const TStimulusBuffer& stimulus) {
    ComputeLevels(fft, samples.data(), kGainAdjustmentTones);
    const std::span<int16_t> response(samples.data(), kPoints);
    CorrectForStimulus(response, std::span<const int16_t>(stimulus.data(), kPoints));
    return Find3dBPoints(response);
}

DeviceFailureWatch::DeviceFailureWatch(const tUSBbase& device)
    : device_(device), start_(device.FailureCount()) {}

bool DeviceFailureWatch::Failed() const { return device_.FailureCount() != start_; }

// Keeps one-error-box mode on for the object's lifetime and turns it off in the destructor, also
// when an exception leaves the test.
OneErrorBoxPerSection::OneErrorBoxPerSection(tUSBbase& device) : device_(device) {
    device_.SetOneErrorBoxPerSection(true);
}

OneErrorBoxPerSection::~OneErrorBoxPerSection() { device_.SetOneErrorBoxPerSection(false); }

void OneErrorBoxPerSection::NextSection() { device_.BeginErrorSection(); }

}  // namespace frame
