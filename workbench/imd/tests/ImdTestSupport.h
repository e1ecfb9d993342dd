#pragma once
// Shared by the tests of the acquisition windows' engines: display sinks and
// sites that record what the worker hands over and ask for the stop after a
// number of passes, and the transcript as one text.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MeasurementTestSupport.h"
#include "workbench/imd/ADCscope.h"
#include "workbench/imd/IMDmapping.h"
#include "workbench/imd/IMDstudy.h"

// The transcript's lines, each ended by a line feed.
std::string TranscriptText(Transcript& transcript);

// The level scale's reading of a constant block of 512 samples at value,
// through a transform set as the IMD windows set theirs.
double ConstantBlockDcLevel(double value);

class StudySink : public IIMDstudyDisplay {
public:
    void ShowSpectrumBars(const TIMDspectrum& spectrum, int64_t blockCount) override;

    std::vector<int64_t> counts;
    TIMDspectrum last;
    TAcquisitionState* state = nullptr;
    size_t stopAfter = 0;  // passes; 0: never
    Transcript* transcript = nullptr;
};

class MapSite : public IIMDmappingSite {
public:
    TIMDmapSettings Settings() override;
    void ShowLatestPoint(const TIMDmapLatest& latest) override;

    TIMDmapSettings settings;
    std::vector<TIMDmapLatest> shown;
    int reads = 0;
    TAcquisitionState* state = nullptr;
    size_t stopAfter = 0;  // points shown; 0: never
    // Called with the number of the settings read (from 1) before it returns.
    std::function<void(int)> onSettings;
    Transcript* transcript = nullptr;
};

class ScopeSink : public IADCscopeDisplay {
public:
    void ShowTrace(const TTraceSamples& samples) override;

    std::vector<TTraceSamples> traces;
    TAcquisitionState* state = nullptr;
    size_t stopAfter = 0;
    Transcript* transcript = nullptr;
};

// The design settings of the mapping window: Start 700, Stop 6000, L1 and L2
// 0, P 2, R 1.22, Inc 1, one level; "Continue collecting data" down.
TIMDmapSettings DesignMapSettings();
