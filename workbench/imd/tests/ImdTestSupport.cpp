/*
 * Test doubles that record what the acquisition workers hand over: each sink appends what it is
 * shown, notes it in a transcript when one is set, and asks the shared acquisition state to stop
 * once its record reaches stopAfter. A helper turns a transcript into one text, another reads a
 * constant block's level through the FFT.
 */
#include "ImdTestSupport.h"

#include "analysis/fft.h"

std::string TranscriptText(Transcript& transcript) {
    // Flushing first puts any pending notes into the text.
    transcript.Flush();
    std::string text;
    for (const std::string& line : transcript.Lines()) text += line + "\n";
    return text;
}

double ConstantBlockDcLevel(double value) {
    TRealFFT fft;
    fft.SetNumberDataPoints(512);
    fft.SetDataType(tReal);
    fft.SetPrecision(p10mdB);
    fft.SetGainAdjustment(-73);
    std::vector<double> block(512, value);
    // The transform works in place, so afterwards element 0 holds the DC level.
    fft.ComputeSpectrum(block.data(), block.data());
    return block[0];
}

void StudySink::ShowSpectrumBars(const TIMDspectrum& spectrum, int64_t blockCount) {
    counts.push_back(blockCount);
    last = spectrum;
    if (transcript) transcript->Note("display Aves=" + std::to_string(blockCount));
    // With stopAfter 3 the stop is requested on the third pass; without a state no stop is
    // requested.
    if (stopAfter > 0 && counts.size() >= stopAfter && state) state->RequestStop();
}

TIMDmapSettings MapSite::Settings() {
    ++reads;
    // The callback runs before the return, so settings it changes are the ones this read hands
    // back.
    if (onSettings) onSettings(reads);
    return settings;
}

void MapSite::ShowLatestPoint(const TIMDmapLatest& latest) {
    shown.push_back(latest);
    if (transcript)
        transcript->Note("display point " + std::to_string(latest.CurFreq) + "/" +
                         std::to_string(latest.CurLevel) + " Aves=" + std::to_string(latest.TotalAverages) +
                         " count " + std::to_string(latest.PointCount));
    if (stopAfter > 0 && shown.size() >= stopAfter && state) state->RequestStop();
}

void ScopeSink::ShowTrace(const TTraceSamples& samples) {
    traces.push_back(samples);
    if (transcript) transcript->Note("display trace");
    if (stopAfter > 0 && traces.size() >= stopAfter && state) state->RequestStop();
}

TIMDmapSettings DesignMapSettings() {
    TIMDmapSettings s;
    s.Controls = {700, 6000, 0, 0, 2, 1.22, 1, 1};
    s.ContinueCollecting = true;
    return s;
}
