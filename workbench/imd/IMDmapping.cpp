/*
 * Runs the IMD map acquisition: for each pass, level and grid frequency it sets the two tones and
 * attenuators, measures until the loop condition allows, adds the block sums into that point's
 * accumulated record and hands the averaged point to the window. The free functions give the
 * frequency grid, dB conversions and the noise floor. Settings are read through the site during
 * the run, so control changes take effect at the next point. BeginCollection zeroes the
 * accumulation, so averaging starts from nothing.
 */
#include "workbench/imd/IMDmapping.h"

#include <algorithm>
#include <cmath>

#include "common/Numeric.h"
#include "devicelink/usb_base.h"

namespace {

constexpr int kBlockBytes = 1024;  // 512 samples of channel 1
constexpr int kSweeps = 18;        // two dropped, sixteen kept
constexpr uint32_t kMeasurementWaitMs = 50;
constexpr double kNoiseLimitDb = -60;

}  // namespace

int32_t GridF2(int32_t start, double pointsPerOctave, int fi) {
    // Spacing uses the natural exponential: Start 500, 2 points/octave and fi 3 give 500 x e =
    // 1359.14, rounded to 1359; fi 1 is Start itself.
    const long double exponent = static_cast<long double>(fi - 1) / pointsPerOctave;
    return num::Round<int32_t>(static_cast<long double>(start) * std::exp(exponent));
}

int32_t GridF1(int32_t f2, double ratio) {
    // F2 1200 with ratio 1.2 gives F1 = 1000.
    return num::Round<int32_t>(static_cast<long double>(f2) / ratio);
}

TIMDgrid IMDgrid(const TIMDcontrols& controls) {
    TIMDgrid grid;
    grid.Levels = num::Round<int32_t>(controls.NumLevels);
    // With fewer than one level the grid stays empty; frequencies end at the first F2 above Stop
    // or after 160 points.
    if (grid.Levels < 1) return grid;
    for (int fi = 1; fi <= kIMDmaxFreqs; ++fi) {
        const int32_t f2 = GridF2(controls.Start, controls.PointsPerOctave, fi);
        if (f2 > controls.Stop) break;
        grid.F2.push_back(f2);
    }
    return grid;
}

std::optional<std::string> SliderOutOfRange(const std::string& name, int32_t position, int32_t min,
                                            int32_t max) {
    if (position >= min && position <= max) return std::nullopt;
    return "The \"" + name + "\" slider stands at " + std::to_string(position) + ", outside its range " +
           std::to_string(min) + ".." + std::to_string(max) +
           ". Move it into its range before starting; nothing was started.";
}

double DbToAmplitude(double d) {
    // Clamping the exponent to -20..40 keeps exp from overflowing.
    const double x = std::clamp(d / kAmplitudeDbFactor, -20.0, 40.0);
    return std::exp(x);
}

double AmplitudeToDb(double a) { return a > 0 ? kAmplitudeDbFactor * std::log(a) : 0; }

double NoiseFloor(const TIMDspectrum& data, int c, int s1, int s2) {
    double sum = 0;
    double squares = 0;
    int count = 0;
    // Up to five bins either side of c, cut at the spectrum's bounds; c and the two tone bins are
    // skipped, so with both tones inside the window 8 of 11 bins count.
    const int first = std::max(c - 5, TIMDspectrum::LowBound);
    const int last = std::min(c + 5, TIMDspectrum::HighBound);
    for (int j = first; j <= last; ++j) {
        if (j == c || j == s1 || j == s2) continue;
        // Spectrum values are in hundredths of a dB; the floor is scaled back to hundredths.
        const double a = DbToAmplitude(data[j] / 100);
        sum += a;
        squares += a * a;
        ++count;
    }
    if (count == 0) return 0;
    const double mean = sum / count;
    // Rounding can make the variance slightly negative; the clamp keeps sqrt defined for the mean
    // plus two standard deviations.
    const double variance = std::max(squares / count - mean * mean, 0.0);
    return AmplitudeToDb(mean + 2 * std::sqrt(variance)) * 100;
}

bool MeasuringLoopEnds(bool continueCollecting, double noiseDb) {
    // With continue off this is never true, so a point is remeasured until a stop; with it on,
    // measuring ends once the noise is below -60 dB.
    return continueCollecting && noiseDb < kNoiseLimitDb;
}

TIMDmappingEngine::TIMDmappingEngine(tUSBbase& device, IClock& sleeper, const TSineTable& sineTable,
                                     TStimulusBuffer& stimulus, IIMDmappingSite& site)
    : TIMDtwoToneWorker(device, sleeper, sineTable, stimulus),
      site_(site),
      accStream_(static_cast<std::size_t>(kRecords) * frame::kPoints, 0) {}

void TIMDmappingEngine::BeginCollection() {
    l1Step_ = 0;
    l2Step_ = 0;
    std::fill(accStream_.begin(), accStream_.end(), 0);
}

void TIMDmappingEngine::SetUpDevice(bool amp1, bool loopback, int32_t l1, int32_t l2) {
    SetUpAmplifier(amp1, loopback ? 7 : 28, LevelAttenuation(l1, l1Step_), LevelAttenuation(l2, l2Step_));
    EnableBothTones();
}

void TIMDmappingEngine::SetLevelAttenuators(int32_t l1, int32_t l2) {
    frame::SetAttenuators(device_, amp_, LevelAttenuation(l1, l1Step_), LevelAttenuation(l2, l2Step_));
}

std::size_t TIMDmappingEngine::RecordOffset(int fi, int level) const {
    if (fi < 1 || fi > kIMDmaxFreqs || level < 1 || level > kIMDmaxLevels)
        throw ERangeError("Range check error");
    // Records run level outer, frequency inner, unlike the file: fi 1 of level 2 starts at 160 x
    // kPoints.
    return static_cast<std::size_t>((level - 1) * kIMDmaxFreqs + (fi - 1)) * frame::kPoints;
}

const int64_t* TIMDmappingEngine::Record(int fi, int level) const {
    return accStream_.data() + RecordOffset(fi, level);
}

double TIMDmappingEngine::MeasureOnce() {
    frame::TBlockReader reader(device_, samples_);
    device_.Go();
    reader.Discard(2, kBlockBytes);
    reader.Sum(kBlocksPerMeasurement, kBlockBytes);
    device_.Stop();
    sleeper_.Sleep(kMeasurementWaitMs);
    std::copy(reader.Sums().begin(), reader.Sums().end(), lastSums_.begin());
    AverageSpectrum(lastSums_, kBlocksPerMeasurement, data_);
    // The DP bin is 2 x bin(F1) - bin(F2); the spectrum is indexed one above each bin number,
    // hence the + 1.
    const int dp = 2 * frame::BinOf(f1_) - frame::BinOf(f2_);
    return NoiseFloor(data_, dp + 1, frame::BinOf(f1_) + 1, frame::BinOf(f2_) + 1) / 100;
}

void TIMDmappingEngine::Execute(std::stop_token stop) {
    device_.SetSweepNum(kSweeps);
    device_.SetAdcSweepNum(kSweeps);
    totalAverages_ = 0;
    while (!stop.stop_requested()) {
        // Counted once per pass because each point adds one set of sums per pass, so every record
        // stored in this pass divides by the same total.
        totalAverages_ += kBlocksPerMeasurement;
        pointCount_ = 0;
        bool measured = false;
        // The level count is read once per pass; grid settings are reread at every point.
        const int32_t levels = num::Round<int32_t>(site_.Settings().Controls.NumLevels);
        for (int level = 1; level <= levels && !stop.stop_requested(); ++level) {
            for (int fi = 1; fi <= kIMDmaxFreqs; ++fi) {
                if (stop.stop_requested()) break;
                const TIMDcontrols grid = site_.Settings().Controls;
                f2_ = GridF2(grid.Start, grid.PointsPerOctave, fi);
                f1_ = GridF1(f2_, grid.Ratio);
                if (f2_ > grid.Stop) break;
                ++pointCount_;

                LoadStimulusTones();
                const TIMDcontrols levelsNow = site_.Settings().Controls;
                // The step grows by Inc per level: Inc 5 at level 3 gives 10, the same for both
                // tones.
                l1Step_ = num::Round<int32_t>(static_cast<long double>(levelsNow.Inc) * (level - 1));
                l2Step_ = l1Step_;
                SetLevelAttenuators(levelsNow.L1, levelsNow.L2);

                bool measuredHere = false;
                while (!stop.stop_requested()) {
                    const double noise = MeasureOnce();
                    measuredHere = true;
                    if (MeasuringLoopEnds(site_.Settings().ContinueCollecting, noise)) break;
                }
                if (!measuredHere) break;  // the stop came first: the point keeps what it had
                measured = true;

                const std::span<int64_t, frame::kPoints> record(accStream_.data() + RecordOffset(fi, level),
                                                                frame::kPoints);
                // Only the last measurement's sums are accumulated; earlier repeats at this point
                // are overwritten.
                for (std::size_t k = 0; k < record.size(); ++k) record[k] += lastSums_[k];
                AverageSpectrum(record, totalAverages_, data_);

                const int b1 = frame::BinOf(f1_);
                const int b2 = frame::BinOf(f2_);
                const int dp = 2 * b1 - b2;
                auto e = [this](int bin) { return data_[bin + 1]; };
                TIMDmapLatest latest;
                latest.CurFreq = fi;
                latest.CurLevel = level;
                // The three levels are read at their bins and converted from hundredths to dB;
                // Phase is stored as 0.
                latest.Point = {f2_, e(b1) / 100, e(b2) / 100, e(dp) / 100,
                                NoiseFloor(data_, dp + 1, b1 + 1, b2 + 1) / 100, 0};
                latest.TotalAverages = totalAverages_;
                latest.PointCount = pointCount_;
                site_.ShowLatestPoint(latest);
            }
        }
        // A grid without points (Start above Stop) is no reason to spin.
        if (!measured && !stop.stop_requested()) sleeper_.Sleep(kMeasurementWaitMs);
    }
}
