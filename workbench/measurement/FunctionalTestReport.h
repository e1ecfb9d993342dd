#pragma once
// What the functional test reports: the verdict rules with their limits, the
// memo's lines (header, one block per section), the log block and the CSV row.
// Free of the device, so that the lines can be checked from known values.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "common/Regional.h"
#include "workbench/chips/IdChipRecords.h"

namespace ft {

// Section headings.
inline constexpr const char* kAdcNoiseHeading = "ADC noise floor";
inline constexpr const char* kAmp1NoiseHeading = "Amplifier1 noise floor";
inline constexpr const char* kAmp2NoiseHeading = "Amplifier2 noise floor";
inline constexpr const char* kHarmonicHeading = "Harmonic distortion measurement";
inline constexpr const char* kIntermodulationHeading = "Intermodulation distortion";
inline constexpr const char* kAttenuatorHeading = "Attenuator test";
inline constexpr const char* kGainsHeading = "Amplifier gains";
inline constexpr const char* kFrequencyHeading = "Frequency test";
inline constexpr const char* kAmplifier2Suffix = " - Amplifier 2";
inline constexpr const char* kSeparator = "---------------------------";
inline constexpr const char* kComplete = "Functional test complete!";
inline constexpr const char* kProbePluggedIn =
    "The OAE probe is plugged in, please remove before performing the functional test.";
inline constexpr const char* kVantexA = "VantexA system";
inline constexpr const char* kVantexB = "VantexB system";

// Limits. Levels, level differences and gains in hundredths of a dB.
inline constexpr int32_t kAdcNoiseLimit = -9000;
inline constexpr int32_t kAmpNoiseLimit = -7200;
inline constexpr int32_t kAmp2PresentFrom = -8800;
inline constexpr int32_t kSecondHarmonicLimit = -8000;
inline constexpr int32_t kIntermodulationLimit = -8800;
// The slope passes inside 1.0025 +/- 0.0045, compared as the bounds
// themselves, so that a slope on a bound fails whatever its binary fraction.
inline constexpr double kSlopeLow = 0.998;
inline constexpr double kSlopeHigh = 1.007;
inline constexpr double kCorrelationLimit = 0.998;
inline constexpr int32_t kHiGainTolerance = 50;
inline constexpr int32_t kLoGainTarget = 30;
inline constexpr int32_t kLoGainTolerance = 50;
inline constexpr int32_t kHighCornerTarget = 6700;
inline constexpr int32_t kHighCornerTolerance = 400;
inline constexpr int32_t kLowCornerTarget = 430;
inline constexpr int32_t kLowCornerTolerance = 15;

// Verdict rules; every limit is strict (a value on it fails).
bool AdcNoisePasses(int32_t peak);
bool AmpNoisePasses(int32_t peak);
bool Amp2Present(int32_t peak);
bool HarmonicPasses(int32_t second);
bool IntermodulationPasses(int32_t product);
bool AttenuatorPasses(double slope, double correlation);
bool GainsPass(int32_t hiGain, int32_t loGain);
bool CornersPass(int32_t lowHz, int32_t highHz);

// The figures of the gain and attenuator verdict lines, after the verdict
// word: ",  HiGain = 0.00dB,  LoGain = 0.30dB" (gains in hundredths of a dB)
// and ",  Slope = 1.000,  Correlation = 1.000".
std::string GainsText(int32_t hiGain, int32_t loGain, const RegionalSettings& rs);
std::string AttenuatorText(double slope, double correlation, const RegionalSettings& rs);

// A text as one CSV field: quoted, with its quotes doubled, when it holds the
// separator or a quote (always when `quoteAlways`).
std::string CsvField(const std::string& text, bool quoteAlways = false);

}  // namespace ft

// The report of one run. Every line goes to the memo sink as it is added; the
// report keeps them for the log.
class TFunctionalTestReport {
public:
    // Device status text of a section during which the device failed.
    using DeviceFailure = std::optional<std::string>;

    explicit TFunctionalTestReport(const RegionalSettings& regional,
                                   std::function<void(const std::string&)> memo = {});

    // The eight header lines and the first four CSV fields.
    void Header(TDateTime start, const std::string& testerName, const std::string& romId,
                const PcbIdRecord& board);
    void StartCsvRow(TDateTime start, const std::string& testerName, const std::string& romId);

    void Heading(const std::string& text);
    // Heading of sections 4 to 8 for amplifier 1 or 2.
    void Heading(const char* text, int amplifier);
    void Line(const std::string& text);

    // Each adds the verdict line (a section during which the device failed is
    // "Fail" and gets one more line saying so), the section's extra line and
    // the separator; the values go into the CSV row when `toCsv`.
    void AdcNoise(int32_t peak, const DeviceFailure& failure);
    void Amp1Noise(int32_t peak, const DeviceFailure& failure);
    void Amp2Noise(int32_t peak, const DeviceFailure& failure);
    void Harmonics(int32_t second, int32_t third, const DeviceFailure& failure, bool toCsv);
    void Intermodulation(int32_t product, const DeviceFailure& failure, bool toCsv);
    void Attenuator(double slope, double correlation, const DeviceFailure& failure, bool toCsv);
    void Gains(int32_t hiGain, int32_t loGain, const DeviceFailure& failure, bool toCsv);
    void Corners(int32_t lowHz, int32_t highHz, const DeviceFailure& failure, bool toCsv);

    const std::vector<std::string>& Lines() const { return lines_; }
    // The row as built so far.
    const std::string& CsvRow() const { return csv_; }
    // Verdicts given so far, in order.
    const std::vector<bool>& Verdicts() const { return verdicts_; }

    // The log block: "Functional Test  @ " and the time now, then every line.
    void AppendToLog(const std::string& logFile, TDateTime now) const;
    void AppendCsvRow(const std::string& csvFile) const;

private:
    void Verdict(bool pass, const std::string& rest, const DeviceFailure& failure);
    void CsvValue(const std::string& text);
    std::string Level(int32_t hundredths, const char* format) const;

    RegionalSettings regional_;
    std::function<void(const std::string&)> memo_;
    std::vector<std::string> lines_;
    std::vector<bool> verdicts_;
    std::string csv_;
};
