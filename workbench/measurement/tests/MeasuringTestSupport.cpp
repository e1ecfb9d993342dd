/*
 * Gives each measurement a text name and tells the system checks from the other tests. The fixture
 * notes the log file's size at set-up, so LogAppended returns only what later runs wrote. A run
 * routes waits and view calls into the transcript only while the measurement executes.
 */
#include "MeasuringTestSupport.h"

const MeasurementName kMeasurements[9] = {
    {Measurement::StimulusOutput, "stimulus-output"},
    {Measurement::GainCheck, "gain-check"},
    {Measurement::AttenuatorCheck, "attenuator-check"},
    {Measurement::FrequencyCheck, "frequency-check"},
    {Measurement::Harmonics, "harmonic-distortion"},
    {Measurement::Intermodulation, "inter-modulation"},
    {Measurement::Crosstalk, "crosstalk"},
    {Measurement::AdcNoise, "adc-noise"},
    {Measurement::AmplifierNoise, "amplifier-noise"},
};

// Searches the table in order; a measurement not listed gives "?".
const char* NameOf(Measurement m) {
    for (const MeasurementName& n : kMeasurements)
        if (n.measurement == m) return n.name;
    return "?";
}

// These four report on FFTchart, as ChartOf shows; all others report on Chart1.
bool IsSystemCheck(Measurement m) {
    return m == Measurement::StimulusOutput || m == Measurement::GainCheck ||
           m == Measurement::AttenuatorCheck || m == Measurement::FrequencyCheck;
}

void MeasuringFixture::SetUp() {
    MeasurementTest::SetUp();
    tclock.Clear();
    logStart_ = ReadFileBytes(dir.File("USBTessavoxTest.Log")).size();
}

// Any amplifier other than 1 selects amplifier 2. The Recording guard attaches the transcript for
// the run, and its destructor flushes the last frames and detaches it even when the measurement
// throws.
void MeasuringFixture::RunMeasurement(Measurement m, int amplifier) {
    core.Amp1Selected = amplifier == 1;
    struct Recording {
        MeasuringFixture& f;
        explicit Recording(MeasuringFixture& fixture) : f(fixture) {
            f.tclock.transcript = &f.transcript;
            f.view.transcript = &f.transcript;
        }
        ~Recording() {
            f.transcript.Flush();
            f.tclock.transcript = nullptr;
            f.view.transcript = nullptr;
        }
    } recording(*this);
    switch (m) {
        case Measurement::StimulusOutput: checks.StimulusOutput(); break;
        case Measurement::GainCheck: checks.GainCheck(); break;
        case Measurement::AttenuatorCheck: checks.AttenuatorCheck(); break;
        case Measurement::FrequencyCheck: checks.FrequencyCheck(); break;
        case Measurement::Harmonics: tests.Harmonics(); break;
        case Measurement::Intermodulation: tests.Intermodulation(); break;
        case Measurement::Crosstalk: tests.Crosstalk(); break;
        case Measurement::AdcNoise: tests.AdcNoise(); break;
        case Measurement::AmplifierNoise: tests.AmplifierNoise(); break;
    }
}

std::string MeasuringFixture::LogAppended() const {
    return ReadFileBytes(dir.File("USBTessavoxTest.Log")).substr(logStart_);
}

const SpectrumChart& MeasuringFixture::ChartOf(Measurement m) const {
    return IsSystemCheck(m) ? core.FFTchart : core.Chart1;
}
