// The PC's own cost of a whole functional test on both amplifiers, and of
// each system check and engineering test: the simulated board replies at once
// and a fake sleeper returns at once, so the time measured is what the program
// itself (and the simulator's sample making, which a real board does in
// hardware) costs. It is set beside the device time of the run at 25 kHz: its
// waits plus every sweep it reads.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "SimulatedCore.h"
#include "workbench/measurement/EngineeringTests.h"
#include "workbench/measurement/FunctionalTest.h"
#include "workbench/measurement/SystemChecks.h"

namespace {

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A window that shows nothing.
class NoView : public IFunctionalTestView {
public:
    void ClearMemo() override {}
    void AddMemoLine(const std::string&) override {}
    void SetStatusText(const std::string&) override {}
    void SetSystemLabel(const std::string&) override {}
    void DisableButtons() override {}
    void EnableButtons() override {}
    void ShowCancelButton() override {}
    void HideCancelButton() override {}
    void SetBusyCursor(bool) override {}
    void ProcessMessages() override {}
    void SetProgress(int) override {}
};

// Seconds of sampling at 25 kHz that the frames sent ask for: every Go runs
// the ADC for its sweep count times its points per sweep.
double SweepSeconds(const ProbeSimClient& sim) {
    int points = 512;
    int sweeps = 255;
    uint64_t samples = 0;
    const size_t n = sim.FrameCount();
    for (size_t i = 0; i < n; ++i) {
        const std::vector<uint8_t> f = sim.Frame(i);
        if (f.empty()) continue;
        if (f[0] == 0x1A && f.size() == 2) points = f[1] * 64;
        if (f[0] == 0x1B && f.size() == 2) sweeps = f[1];
        if (f[0] == 0x14) samples += static_cast<uint64_t>(points) * static_cast<uint64_t>(sweeps);
    }
    return static_cast<double>(samples) / 25000.0;
}

// The simulated board as the driver library, signed on by a started core
// whose run files go to a temporary folder.
class Bench {
public:
    // Runs `run` as often as the state asks and reports its CPU time per run,
    // the device time per run (its waits, and its sweeps when it reads them)
    // and the CPU time as a share of the device time.
    void Measure(benchmark::State& state, const std::function<bool()>& run, bool readsSweeps) {
        if (!board.Ready()) {
            state.SkipWithError("the simulated board did not sign on");
            return;
        }
        double cpu = 0, device = 0;
        for (auto _ : state) {
            state.PauseTiming();
            board.sim.ClearFrames();
            clock.Clear();
            state.ResumeTiming();
            const double before = ProcessCpuSeconds();
            const bool whole = run();
            cpu += ProcessCpuSeconds() - before;
            state.PauseTiming();
            if (!whole) state.SkipWithError("not a whole run");
            device += static_cast<double>(clock.TotalWaitMs()) / 1000.0 +
                      (readsSweeps ? SweepSeconds(board.sim) : 0.0);
            state.ResumeTiming();
        }
        const double runs = static_cast<double>(state.iterations());
        state.counters["cpu_ms_per_run"] = cpu / runs * 1000.0;
        state.counters["device_s_per_run"] = device / runs;
        state.counters["cpu_share_pct"] = cpu / device * 100.0;
    }

    TSimulatedCore board{"ft-bench"};
    FakeClock& clock = board.clock;
    TWorkbenchCore& core = board.core;
    NoView view;
};

void BM_FunctionalTestBothAmplifiers(benchmark::State& state) {
    Bench bench;
    bench.Measure(
        state,
        [&] {
            TFunctionalTest test(bench.core, bench.view);
            test.Run();
            return test.Report().Verdicts().size() == 13;
        },
        true);
}
BENCHMARK(BM_FunctionalTestBothAmplifiers)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// One check or test on amplifier 1; the stimulus outputs read no sweep.
template <class Engine>
void BM_Measurement(benchmark::State& state, void (Engine::*measurement)(), bool readsSweeps) {
    Bench bench;
    bench.Measure(
        state,
        [&] {
            Engine engine(bench.core, bench.view);
            (engine.*measurement)();
            return !bench.core.MeasurementRunning;
        },
        readsSweeps);
}
BENCHMARK_CAPTURE(BM_Measurement, StimulusOutput, &TSystemChecks::StimulusOutput, false)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_Measurement, GainCheck, &TSystemChecks::GainCheck, true)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_Measurement, AttenuatorCheck, &TSystemChecks::AttenuatorCheck, true)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_Measurement, FrequencyCheck, &TSystemChecks::FrequencyCheck, true)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_Measurement, Harmonics, &TEngineeringTests::Harmonics, true)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_Measurement, Intermodulation, &TEngineeringTests::Intermodulation, true)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_Measurement, Crosstalk, &TEngineeringTests::Crosstalk, true)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_Measurement, AdcNoise, &TEngineeringTests::AdcNoise, true)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_Measurement, AmplifierNoise, &TEngineeringTests::AmplifierNoise, true)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
