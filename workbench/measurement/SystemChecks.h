#pragma once
// The four checks of the "System checks" page, each on the amplifier chosen
// when it starts: the stimulus outputs (four tones for 16 s, nothing
// measured), the high and low gain, the linearity of the first attenuator
// over 90 steps of 1 dB, and the -3 dB corners of both stimulus channels.
// Each draws on FFTchart, shows its result line in the status bar and appends
// a block to the run log.
//
// A verdict is "Fail" when the device failed between the start of the check
// and the end of the acquisition that verdict stands on; the check still runs
// to its end.
#include <cstdint>
#include <string>
#include <vector>

#include "common/Regional.h"
#include "workbench/measurement/MeasuringHandler.h"

namespace sc {

// Log headings, each followed by the date and time.
inline constexpr const char* kStimulusHeading = "Stimulus output  @ ";
inline constexpr const char* kGainHeading = "Gain Check  @ ";
inline constexpr const char* kAttenuatorHeading = "Attenuator test  @ ";
inline constexpr const char* kFrequencyHeading = "Frequency test  @ ";

inline constexpr const char* kStimulusInformation =
    "A 0.2v pk/pk signal will be output from each stimulus output.";
inline constexpr const char* kStimulusStatus = "Stimulus outputs";

// The corners of each stimulus channel, in Hz; limits are strict.
inline constexpr int32_t kHighCornerTolerance = 325;
inline constexpr int32_t kLowCornerTolerance = 10;
bool CornersPass(int32_t lowHz, int32_t highHz);

// Result lines. HiGain and LoGain in hundredths of a dB.
std::string GainResult(bool pass, int32_t hiGain, int32_t loGain, const RegionalSettings& rs);
std::string AttenuatorResult(bool pass, double slope, double correlation,
                             const RegionalSettings& rs);
std::string FrequencyResult(bool pass1, const frame::Corners& stim1, bool pass2,
                            const frame::Corners& stim2);

}  // namespace sc

class TSystemChecks : public TMeasuringHandler {
public:
    TSystemChecks(TWorkbenchCore& core, IMeasurementView& view);

    // The handlers of the four buttons. Exceptions (a log that cannot be
    // written, a range check) leave them after the window was restored.
    void StimulusOutput();
    void GainCheck();
    void AttenuatorCheck();
    void FrequencyCheck();

    // The last check's result line (empty for the stimulus outputs) and verdicts.
    const std::string& ResultLine() const { return result_; }
    const std::vector<bool>& Verdicts() const { return verdicts_; }

private:
    // The result line into the status bar and the log block.
    void Finish(const char* heading, const frame::AmplifierMap& amp);
    void PlotResponse(const char* series);

    SpectrumChart& chart_;
    std::string result_;
    std::vector<bool> verdicts_;
};
