// Cost of the sample stream: one Go of 252 sweeps x 2048 points x 2 channels
// (2 MB of samples, the largest the program can ask for) drained in 2048-byte
// reads, with a tone looped through amplifier 1; and the same with the most
// the analog path can do per sample: both stimulus channels playing through
// their own low-pass into a plugged probe (relay 28).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "devicelink/D2XXApi.h"
#include "probesim/ProbeSimClient.h"

namespace {

struct Device {
    ProbeSimClient sim{PROBESIM_LIBRARY_PATH};
    PFN_FT_Open open = reinterpret_cast<PFN_FT_Open>(sim.Symbol("FT_Open"));
    PFN_FT_Read read = reinterpret_cast<PFN_FT_Read>(sim.Symbol("FT_Read"));
    PFN_FT_Write write = reinterpret_cast<PFN_FT_Write>(sim.Symbol("FT_Write"));
    FT_HANDLE h = nullptr;

    Device() {
        sim.Reset();
        if (open(0, &h) != FT_OK) throw std::runtime_error("FT_Open");
    }
    void Cmd(std::vector<uint8_t> f) {
        DWORD n = 0;
        write(h, f.data(), static_cast<DWORD>(f.size()), &n);
        uint8_t ack = 0;
        read(h, &ack, 1, &n);
    }
};

void BM_LargestSweep(benchmark::State& state) {
    Device d;
    const bool probe = state.range(0) != 0;
    if (probe) {
        d.sim.Set("probe.plugged", "1");
        d.sim.Set("analog.dac1.lp_hz", "9000");
        d.sim.Set("analog.dac2.lp_hz", "9000");
    }
    const uint8_t relay = probe ? 28 : 1, enables = probe ? 3 : 1;
    for (auto c : std::vector<std::vector<uint8_t>>{
             {0x05, 1}, {0x0F, 1}, {0x1D, 0}, {0x1D, 1}, {0x0D, 1}, {0x03, relay}, {0x09, 27}, {0x0A, 27},
             {0x13, 0}, {0x21, 3}, {0x1A, 32}, {0x1B, 252}, {0x12, enables}, {0x10, 32}, {0x11, 252}})
        d.Cmd(c);
    std::vector<uint8_t> block(2048);
    for (auto _ : state) {
        d.Cmd({0x14});
        DWORD got = 0;
        size_t total = 0;
        do {
            d.read(d.h, block.data(), 2048, &got);
            total += got;
        } while (got == 2048);
        d.Cmd({0x15});
        if (total != 252u * 2048 * 4) state.SkipWithError("wrong byte count");
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 252 * 2048 * 4);
}
BENCHMARK(BM_LargestSweep)->ArgName("probe")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
