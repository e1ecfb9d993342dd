// The PC's own cost of one point of the IMD map on the simulated board: the
// tones loaded, the attenuators set, 18 blocks read and 16 summed, the
// measurement's transform and noise estimate, the point's running sums and
// the transform of their average, the point handed to the map and its chart
// model. The board replies at once and the fake sleeper returns at once; at
// real pace the point takes 18 blocks of 512 samples at 25 kHz and the 50 ms
// wait: 418.64 ms. A summary line sets the two side by side (target: at most
// 1 % of the real pace).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SimulatedCore.h"
#include "TimeReporter.h"
#include "workbench/imd/IMDmapChart.h"
#include "workbench/imd/IMDmapping.h"

namespace {

constexpr double kRealPaceMs = 18 * 512 / 25.0 + 50;  // 418.64 ms

// The window's part: the settings of a one-point map, the point into the
// map and the chart model, and the stop after it.
class OnePointSite : public IIMDmappingSite {
public:
    TIMDmapSettings Settings() override { return settings; }
    void ShowLatestPoint(const TIMDmapLatest& latest) override {
        map.Points[latest.CurFreq][latest.CurLevel] = latest.Point;
        chart.ShowLatestPoint(latest.CurFreq, latest.CurLevel);
        caption = AvesCaption(latest.TotalAverages, latest.PointCount, 1);
        state->RequestStop();
    }

    TIMDmapSettings settings;
    TIMDmap map;
    TIMDmapChart chart{map, [] { return 1; }};
    std::string caption;
    TAcquisitionState* state = nullptr;
};

void BM_MapPoint(benchmark::State& state) {
    TSimulatedCore board("imd-point-bench");
    if (!board.Ready()) {
        state.SkipWithError("the simulated board did not sign on");
        return;
    }
    TWorkbenchCore& core = board.core;

    OnePointSite site;
    site.settings.Controls = {2000, 2000, 0, 0, 2, 1.22, 1, 1};
    site.map.NFreqs = 1;
    site.chart.AddGridPoint(1, 2.0, -130);
    TAcquisitionState acquisition;
    site.state = &acquisition;
    TIMDmappingEngine engine(core.Device, board.clock, core.SineTable, core.StimulusBuf, site);
    engine.BeginCollection();
    engine.SetUpDevice(true, true, 0, 0);
    for (auto _ : state) {
        state.PauseTiming();
        board.sim.ClearFrames();
        board.clock.Clear();
        acquisition.Begin();
        state.ResumeTiming();
        if (engine.Run(acquisition)) state.SkipWithError("the worker ended by an error");
    }
    engine.PowerDown();
}
BENCHMARK(BM_MapPoint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto it = reporter.timePerCall.find("BM_MapPoint");
    if (it != reporter.timePerCall.end())
        std::printf("IMD map point on the PC: %.3f ms against %.2f ms at real pace: %.3f %% (target at most 1 %%)\n",
                    it->second, kRealPaceMs, it->second / kRealPaceMs * 100.0);
    return 0;
}
