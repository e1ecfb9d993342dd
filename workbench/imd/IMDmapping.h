#pragma once
// The IMD map: the 2F1-F2 product of one amplifier's two stimulus channels
// over a grid of F2 frequencies (one row per stimulus level), measured point
// by point, pass after pass. Every point keeps the sums of all its stored
// measurements, so the map gets quieter with every pass; a point is measured
// again until one measurement's noise around the product is below -60 dB.
//
// The engine is free of widgets. The window's Start builds the grid
// (IMDgrid) and runs the device set-up on its own thread; a worker thread runs
// the body (Run). The worker reads the settings controls through its site at
// the moments given below and hands every stored point to the site, which
// owns the map.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "workbench/imd/IMDdata.h"
#include "workbench/imd/IMDtwoTone.h"

// ---- Grid -------------------------------------------------------------------
// F2 of frequency index fi: Round(start x e^((fi - 1) / P)); neighbours differ
// by the factor e^(1/P), so P points do not make an octave (saved maps rely
// on this grid).
int32_t GridF2(int32_t start, double pointsPerOctave, int fi);
// F1 of a point: Round(F2 / R).
int32_t GridF1(int32_t f2, double ratio);

struct TIMDgrid {
    int32_t Levels = 0;         // Round("Num levels")
    std::vector<int32_t> F2;    // of frequency indices 1..NFreqs
    int32_t NFreqs() const { return static_cast<int32_t>(F2.size()); }
    int32_t TotalPoints() const { return NFreqs() * Levels; }
};
// The frequencies from Start up to Stop, at most 160; none when Start lies
// above Stop.
TIMDgrid IMDgrid(const TIMDcontrols& controls);

// A slider outside its range: the message that names it; nothing when in range.
std::optional<std::string> SliderOutOfRange(const std::string& name, int32_t position, int32_t min,
                                            int32_t max);

// ---- Noise estimate -----------------------------------------------------------
inline constexpr double kAmplitudeDbFactor = 8.6858897;  // close to, not equal to, 20 / ln 10
// e^(d / 8.6858897), the exponent limited to -20..40.
double DbToAmplitude(double d);
// 8.6858897 x ln(a) for a > 0, else 0.
double AmplitudeToDb(double a);
// Noise around spectrum element c (hundredths of a dB): the elements c - 5 ..
// c + 5 that exist (1..512), without c, s1 and s2 (the product and the two
// tones), as amplitudes; their mean plus twice their standard deviation,
// back in hundredths of a dB.
double NoiseFloor(const TIMDspectrum& data, int c, int s1, int s2);
// The measuring loop of a point ends after a measurement whose noise is below
// -60 dB, strictly, while "Continue collecting data" is down.
bool MeasuringLoopEnds(bool continueCollecting, double noiseDb);

// ---- Worker -------------------------------------------------------------------
// The settings controls as the worker reads them.
struct TIMDmapSettings {
    TIMDcontrols Controls;
    bool ContinueCollecting = true;  // "Continue collecting data" down, else "Freeze data collection"
};

// A point just stored, handed to the window.
struct TIMDmapLatest {
    int32_t CurFreq = 0;   // fi
    int32_t CurLevel = 0;  // level
    TIMDpoint Point;
    int64_t TotalAverages = 0;
    int32_t PointCount = 0;
};

// The window as the worker reaches it; every call runs while the worker waits,
// and an exception thrown there ends the worker.
class IIMDmappingSite {
public:
    virtual ~IIMDmappingSite() = default;
    // The settings controls now.
    virtual TIMDmapSettings Settings() = 0;
    // A point was stored: the window takes it into its map and shows it.
    virtual void ShowLatestPoint(const TIMDmapLatest& latest) = 0;
};

class TIMDmappingEngine : public TIMDtwoToneWorker {
public:
    static constexpr int kRecords = kIMDmaxFreqs * kIMDmaxLevels;
    static constexpr int kBlocksPerMeasurement = 16;

    TIMDmappingEngine(tUSBbase& device, IClock& sleeper, const TSineTable& sineTable,
                      TStimulusBuffer& stimulus, IIMDmappingSite& site);

    // Start: the sums of every point to zero, both level steps and the
    // current point to 0.
    void BeginCollection();
    // Start's device set-up: power (300 ms), settle (700 ms), relays 7
    // ("Use loopback relay") or 28, attenuators for L1 and L2, 800 ms, MUX,
    // lengths, DAC enables. The tones are loaded per point by the worker.
    void SetUpDevice(bool amp1, bool loopback, int32_t l1, int32_t l2);
    // Attenuators L1Step - L1 + 7 and L2Step - L2 + 7 on the amplifier's pair,
    // 96 on the other; ERangeError when a value leaves one byte.
    void SetLevelAttenuators(int32_t l1, int32_t l2);
    // The tones of F1 and F2 into the amplifier's DAC pages.
    void LoadStimulusTones() { LoadTones(f1_, f2_); }

    int32_t F1() const { return f1_; }
    int32_t F2() const { return f2_; }
    int32_t L1Step() const { return l1Step_; }
    int32_t L2Step() const { return l2Step_; }
    int64_t TotalAverages() const { return totalAverages_; }
    int32_t PointCount() const { return pointCount_; }
    // The spectrum of the last measurement or of the point stored last.
    const TIMDspectrum& Data() const { return data_; }
    // The sums of the point (fi, level), 64-bit.
    const int64_t* Record(int fi, int level) const;

protected:
    // Passes until the stop request: "Num levels" read at each pass; Start,
    // Stop, P and R before each point, Inc, L1 and L2 after its tones are
    // loaded, "Continue collecting data" after each measurement. A point
    // measured at least once adds its last measurement's sums to its record
    // and is shown as the average of the record; a pass that measures
    // nothing waits 50 ms.
    void Execute(std::stop_token stop) override;

private:
    // Go, two blocks dropped, sixteen summed, Stop, 50 ms; the average's
    // spectrum into Data. Returns the noise around the product in dB.
    double MeasureOnce();
    std::size_t RecordOffset(int fi, int level) const;

    IIMDmappingSite& site_;
    TIMDspectrum data_;
    std::array<int64_t, frame::kPoints> lastSums_{};
    std::vector<int64_t> accStream_;  // 1,600 records of 512 sums, level outer
    int32_t f1_ = 0;
    int32_t f2_ = 0;
    int32_t l1Step_ = 0;
    int32_t l2Step_ = 0;
    int64_t totalAverages_ = 0;
    int32_t pointCount_ = 0;
};
