// Speed of the lh5 compressor beside gzip -6 and pigz -6 on the same file.
//
// With TESSAVOX_FULL_BENCH=1 the input is a Firebird database of at least
// 64 MB, made once with isql-fb (embedded engine) and kept in the build
// folder. Otherwise a generated input of 4 MB stands in, so that a short run
// (scripts/test) stays quick.
//
// The compressor runs as it chooses for the machine (one search thread per
// core but one, beside its pipeline threads) and with a single search thread
// (the bytes are the same); pigz gets as many threads as the machine has
// cores. Every program reads the file from the page cache; lh5 writes into a
// byte counter, gzip and pigz into /dev/null. Times are wall-clock (the
// children's CPU time would not show in the benchmark's CPU column); the
// programs take turns and the summary at the end compares their best runs.
// The heap that one compression allocates beyond its two streams is counted
// through a global operator new; the input buffers of the segments that the
// threads search are counted apart (allocations of exactly their size).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "lh5/bench/BenchDatabase.h"
#include "lh5/lh.h"

extern char** environ;

namespace fs = std::filesystem;

// ---------------------------------------------------------------- heap count

namespace {
// An input buffer of a segment search: the 8 KB window before a segment of
// 64 KB and the 256 bytes after it.
constexpr size_t kSegmentInputBytes = 8192 + 65536 + 256;

std::atomic<size_t> gHeapNow{0};
std::atomic<size_t> gHeapPeak{0};
std::atomic<size_t> gInputNow{0};   // of which segment input buffers
std::atomic<size_t> gInputPeak{0};

void RaisePeak(std::atomic<size_t>& peak, size_t now) {
    size_t old = peak.load();
    while (now > old && !peak.compare_exchange_weak(old, now)) {
    }
}

void* CountedAlloc(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (p == nullptr) throw std::bad_alloc();
    RaisePeak(gHeapPeak, gHeapNow += malloc_usable_size(p));
    if (n == kSegmentInputBytes) RaisePeak(gInputPeak, gInputNow += malloc_usable_size(p));
    return p;
}

void CountedFree(void* p, size_t n) noexcept {
    if (p == nullptr) return;
    gHeapNow -= malloc_usable_size(p);
    if (n == kSegmentInputBytes) gInputNow -= malloc_usable_size(p);
    std::free(p);
}
}  // namespace

void* operator new(size_t n) { return CountedAlloc(n); }
void* operator new[](size_t n) { return CountedAlloc(n); }
void operator delete(void* p) noexcept { CountedFree(p, 0); }
void operator delete[](void* p) noexcept { CountedFree(p, 0); }
void operator delete(void* p, size_t n) noexcept { CountedFree(p, n); }
void operator delete[](void* p, size_t n) noexcept { CountedFree(p, n); }

namespace {

using dbbench::FullRun;
using dbbench::kFullMinimum;

// ---------------------------------------------------------------- inputs

// A Firebird database with a few hundred thousand rows of text and numbers.
std::string MakeDatabase(const fs::path& target) {
    const fs::path tmp = target.string() + ".part";
    fs::remove(tmp);
    const std::string script =
        "create database '" + tmp.string() + "' user 'SYSDBA';\n"
        "create table patients(id integer not null primary key, name varchar(60),\n"
        "  city varchar(40), note varchar(120), born date, level_db double precision,\n"
        "  score numeric(9,2), status smallint);\n"
        "create index patients_name on patients(name);\n"
        "set term ^;\n"
        "execute block as declare i integer = 0; begin\n"
        "  while (i < 400000) do begin\n"
        "    insert into patients values(:i,\n"
        "      'Patient ' || mod(:i * 7919, 100003) || ' ' ||\n"
        "        substring('AdamsBakerClarkDavisEvansFrankGreenHarrisIrwinJones' from mod(:i, 45) + 1 for 5),\n"
        "      substring('Amsterdam Berlin Copenhagen Dublin Edinburgh Frankfurt Geneva Hamburg'\n"
        "        from mod(:i * 3, 60) + 1 for 10),\n"
        "      'Screening result ' || mod(:i, 17) || ' pass ' || mod(:i * 31, 1000) ||\n"
        "        ' left ear ' || mod(:i * 13, 97) || ' right ear ' || mod(:i * 17, 89),\n"
        "      dateadd(mod(:i, 30000) day to date '1930-01-01'),\n"
        "      mod(:i * 104729, 100000) / 1000.0, mod(:i * 37, 100000) / 100.0, mod(:i, 5));\n"
        "    i = i + 1;\n"
        "  end\n"
        "end^\n"
        "set term ;^\n"
        "commit;\n";
    dbbench::CreateWithIsql(script, tmp, target, kFullMinimum);
    return target.string();
}

// Pages of 8 KB that look a little like database pages: a header, records of
// text and numbers, free space.
std::string MakeGenerated(const fs::path& target) {
    constexpr size_t kSize = 4u << 20;
    std::error_code ec;
    if (fs::file_size(target, ec) == kSize) return target.string();
    std::mt19937 gen(1);
    std::string data;
    static const char* const words[] = {"Adams", "Baker", "Clark", "pass", "refer",
                                        "left",  "right", "ear",   "Berlin", "Dublin"};
    while (data.size() < kSize) {
        std::string page(8192, '\0');
        size_t at = 64;
        for (int i = 0; i < 12; ++i) page[static_cast<size_t>(i)] = static_cast<char>(gen());
        const size_t fill = 2000 + gen() % 5000;
        while (at < fill) {
            std::string rec = std::to_string(gen() % 100000) + ";" + words[gen() % 10] + " " +
                              words[gen() % 10] + ";" + std::to_string(gen() % 1000) + ".";
            rec += static_cast<char>(gen());
            rec += static_cast<char>(gen());
            page.replace(at, rec.size(), rec);
            at += rec.size();
        }
        data += page;
    }
    data.resize(kSize);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return target.string();
}

const std::string& InputPath() {
    static const std::string path = [] {
        const fs::path dir = LH5_BENCH_DIR;
        if (!FullRun()) return MakeGenerated(dir / "lh_bench_small.bin");
        const fs::path db = dir / "lh_bench.fdb";
        std::error_code ec;
        const uintmax_t size = fs::file_size(db, ec);
        if (!ec && size >= kFullMinimum) return db.string();
        return MakeDatabase(db);
    }();
    return path;
}

// ---------------------------------------------------------------- gzip and pigz

int Cores() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }
// Search threads of the compressor on this machine, as it chooses them for a
// large input.
int SearchThreads() { return Cores() > 2 ? Cores() - 1 : Cores(); }

// The command line of a compressor that writes to standard output.
std::vector<std::string> Gzip6(const std::string& file) { return {"/bin/gzip", "-6", "-c", file}; }
std::vector<std::string> Pigz6(const std::string& file) {
    return {"/usr/bin/pigz", "-6", "-p", std::to_string(Cores()), "-c", file};
}

// Runs the command with its output on fd (or /dev/null); the process id, or
// -1.
int Spawn(std::vector<std::string> args, int outFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    return pid;
}

bool WaitOk(int pid) {
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Size of the command's output; 0 when it failed.
uint64_t OutputSize(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    const int pid = Spawn(args, fds[1]);
    close(fds[1]);
    uint64_t total = 0;
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) total += static_cast<uint64_t>(n);
    close(fds[0]);
    return WaitOk(pid) ? total : 0;
}

// ---------------------------------------------------------------- benchmarks

class CountingBuf : public std::streambuf {
public:
    uint64_t count = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        count += static_cast<uint64_t>(n);
        return n;
    }
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) ++count;
        return traits_type::not_eof(c);
    }
};

struct Figures {
    double bestSeconds = 0;  // fastest single run
    uint64_t compressed = 0;
    size_t heap = 0;         // lh5: peak heap of one compression
    size_t inputBuffers = 0; // lh5: of which segment input buffers
};
Figures gLh5All;
Figures gLh5One;
Figures gGzip;
Figures gPigz;
uint64_t gInputSize = 0;

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void TakeBest(Figures& f, double seconds) {
    f.bestSeconds = f.bestSeconds == 0 ? seconds : std::min(f.bestSeconds, seconds);
}

// The input file, or empty after marking the benchmark as failed.
std::string InputOrSkip(benchmark::State& state) {
    try {
        return InputPath();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return {};
    }
}

// workers: search threads (0: one per core).
void Lh5Compress(benchmark::State& state, int workers, Figures& figures) {
    const std::string path = InputOrSkip(state);
    if (path.empty()) return;
    const uint64_t size = fs::file_size(path);
    CountingBuf sink;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::ostream out(&sink);
        sink.count = 0;
        const size_t base = gHeapNow.load();
        const size_t inputBase = gInputNow.load();
        gHeapPeak = base;
        gInputPeak = inputBase;
        const auto t0 = std::chrono::steady_clock::now();
        CompressLh5Stream(in, out, workers);
        TakeBest(figures, Seconds(std::chrono::steady_clock::now() - t0));
        figures.heap = std::max(figures.heap, gHeapPeak.load() - base);
        figures.inputBuffers = std::max(figures.inputBuffers, gInputPeak.load() - inputBase);
    }
    const auto iterations = static_cast<uint64_t>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(iterations * size));
    state.counters["compressed_bytes"] = static_cast<double>(sink.count);
    state.counters["heap_bytes"] = static_cast<double>(figures.heap);
    figures.compressed = sink.count;
    gInputSize = size;
}

void BM_Lh5AllCores(benchmark::State& state) { Lh5Compress(state, 0, gLh5All); }
void BM_Lh5OneThread(benchmark::State& state) { Lh5Compress(state, 1, gLh5One); }

void RunProgram(benchmark::State& state, std::vector<std::string> (*command)(const std::string&),
                Figures& figures) {
    const std::string path = InputOrSkip(state);
    if (path.empty()) return;
    const uint64_t size = fs::file_size(path);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!WaitOk(Spawn(command(path), -1))) {
            state.SkipWithError((command(path)[0] + " failed").c_str());
            return;
        }
        TakeBest(figures, Seconds(std::chrono::steady_clock::now() - t0));
    }
    const auto iterations = static_cast<uint64_t>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(iterations * size));
    if (figures.compressed == 0) figures.compressed = OutputSize(command(path));
    state.counters["compressed_bytes"] = static_cast<double>(figures.compressed);
}

void BM_Gzip6(benchmark::State& state) { RunProgram(state, Gzip6, gGzip); }
void BM_Pigz6(benchmark::State& state) { RunProgram(state, Pigz6, gPigz); }

double MBps(const Figures& f) {
    return f.bestSeconds > 0 ? static_cast<double>(gInputSize) / 1e6 / f.bestSeconds : 0;
}

void PrintLine(const char* name, const Figures& f) {
    std::printf("%-16s %8.1f MB/s (best %.3f s), %llu bytes (%.1f %%)\n", name, MBps(f), f.bestSeconds,
                static_cast<unsigned long long>(f.compressed),
                100.0 * static_cast<double>(f.compressed) / static_cast<double>(gInputSize));
}

}  // namespace

int main(int argc, char** argv) {
    // The machine's load changes over a run: the compressors take turns, three
    // rounds on the big file, and the summary compares their best times.
    const int rounds = FullRun() ? 3 : 1;
    for (int i = 0; i < rounds; ++i) {
        benchmark::RegisterBenchmark("BM_Lh5AllCores", BM_Lh5AllCores)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_Lh5OneThread", BM_Lh5OneThread)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_Gzip6", BM_Gzip6)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("BM_Pigz6", BM_Pigz6)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gLh5All.bestSeconds > 0 && gGzip.bestSeconds > 0 && gPigz.bestSeconds > 0) {
        double load[3] = {0, 0, 0};
        getloadavg(load, 3);
        std::printf("input %s: %llu bytes; %d cores; load average %.2f %.2f %.2f\n", InputPath().c_str(),
                    static_cast<unsigned long long>(gInputSize), Cores(), load[0], load[1], load[2]);
        PrintLine("lh5, all cores", gLh5All);
        PrintLine("lh5, one thread", gLh5One);
        PrintLine("gzip -6", gGzip);
        PrintLine(("pigz -6 -p " + std::to_string(Cores())).c_str(), gPigz);
        const size_t working = gLh5All.heap - gLh5All.inputBuffers;
        std::printf("lh5 heap, all cores: %zu bytes, of which %zu segment input buffers; "
                    "%zu bytes working memory beyond them, %zu per search thread (%d)\n",
                    gLh5All.heap, gLh5All.inputBuffers, working,
                    working / static_cast<size_t>(SearchThreads()), SearchThreads());
        std::printf("lh5 heap, one thread: %zu bytes\n", gLh5One.heap);
        std::printf("speed lh5 (all cores) / gzip -6: %.2f; lh5 (all cores) / pigz -6: %.2f; "
                    "lh5 all cores / one thread: %.2f (best runs)\n",
                    MBps(gLh5All) / MBps(gGzip), MBps(gLh5All) / MBps(gPigz), MBps(gLh5All) / MBps(gLh5One));
    }
    return 0;
}
