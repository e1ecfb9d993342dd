#pragma once
// Shared by the tests of the system checks and the engineering tests: the
// nine measurements by name, and a fixture that runs them on the started core.
#include <string>
#include <vector>

#include "MeasurementTestSupport.h"
#include "workbench/measurement/EngineeringTests.h"
#include "workbench/measurement/SystemChecks.h"

enum class Measurement {
    StimulusOutput,
    GainCheck,
    AttenuatorCheck,
    FrequencyCheck,
    Harmonics,
    Intermodulation,
    Crosstalk,
    AdcNoise,
    AmplifierNoise,
};

struct MeasurementName {
    Measurement measurement;
    const char* name;  // also the golden transcript's file name
};
extern const MeasurementName kMeasurements[9];
const char* NameOf(Measurement m);
bool IsSystemCheck(Measurement m);

class MeasuringFixture : public MeasurementTest {
protected:
    void SetUp() override;
    // Chooses the amplifier (as its radio button does) and runs the
    // measurement; frames, waits and progress go to `transcript`.
    void RunMeasurement(Measurement m, int amplifier = 1);
    // What the runs appended to the log since the test started.
    std::string LogAppended() const;
    // The chart the measurement draws on.
    const SpectrumChart& ChartOf(Measurement m) const;

    RecordingMeasurementView view;
    TSystemChecks checks{core, view};
    TEngineeringTests tests{core, view};

private:
    size_t logStart_ = 0;
};
