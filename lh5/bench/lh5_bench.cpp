// Speed of the lh5 compressor beside gzip -6 and pigz -6 on the same files.
//
// With TESSAVOX_FULL_BENCH=1 the inputs are a Firebird database of at least
// 64 MB (made once with isql-fb, embedded engine), 100 MB of text and 50 MB
// of random bytes, all kept in the build folder. Otherwise a generated input
// of 4 MB stands in, so that a short run (scripts/test) stays quick.
//
// The compressor runs with its default workers, one per CPU that this process
// may run on (under taskset, fewer than the machine has); pigz gets as many
// threads.
// Every program reads the file from the page cache; lh5 writes into a byte
// counter, gzip and pigz into /dev/null. Times are wall-clock (the children's
// CPU time would not show in the benchmark's CPU column); the programs take
// turns, three rounds in a full run, and the summary compares their best
// runs. The heap that one compression allocates beyond its two streams is
// counted through a global operator new.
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
std::atomic<size_t> gHeapNow{0};
std::atomic<size_t> gHeapPeak{0};

void RaisePeak(std::atomic<size_t>& peak, size_t now) {
    size_t old = peak.load();
    while (now > old && !peak.compare_exchange_weak(old, now)) {
    }
}

void* CountedAlloc(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (p == nullptr) throw std::bad_alloc();
    RaisePeak(gHeapPeak, gHeapNow += malloc_usable_size(p));
    return p;
}

void CountedFree(void* p, size_t) noexcept {
    if (p == nullptr) return;
    gHeapNow -= malloc_usable_size(p);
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

// The file target, written with make(size) unless it has that size already.
std::string Cached(const fs::path& target, size_t size, std::string (*make)(size_t)) {
    std::error_code ec;
    if (fs::file_size(target, ec) == size) return target.string();
    const std::string data = make(size);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + target.string());
    return target.string();
}

// Pages of 8 KB that look a little like database pages: a header, records of
// text and numbers, free space.
std::string GeneratedPages(size_t size) {
    std::mt19937 gen(1);
    std::string data;
    static const char* const words[] = {"Adams", "Baker", "Clark", "pass", "refer",
                                        "left",  "right", "ear",   "Berlin", "Dublin"};
    while (data.size() < size) {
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
    data.resize(size);
    return data;
}

// Text of words, numbers and line ends, like exported test results.
std::string Text(size_t size) {
    static const char* const words[] = {
        "screening", "left",  "right", "ear",      "pass",  "refer", "probe", "noise",
        "artifact",  "level", "dB",    "patient",  "ward",  "retest", "OAE",  "DPOAE",
        "TEOAE",     "Adams", "Baker", "Berlin",   "Dublin", "Geneva", "result", "hospital"};
    std::mt19937 gen(2);
    std::string data;
    data.reserve(size + 64);
    while (data.size() < size) {
        data += words[gen() % std::size(words)];
        data += gen() % 4 == 0 ? ";" + std::to_string(gen() % 100000) + ";" : " ";
        if (gen() % 12 == 0) data += "\r\n";
    }
    data.resize(size);
    return data;
}

std::string RandomBytes(size_t size) {
    std::mt19937 gen(3);
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(gen() & 0xFF);
    return data;
}

// The inputs of a run: the database (or the generated stand-in) first.
struct Input {
    const char* name;
    std::string (*make)(const fs::path&);
    const char* file;
};

const Input kFullInputs[] = {
    {"database", [](const fs::path& f) {
         std::error_code ec;
         const uintmax_t size = fs::file_size(f, ec);
         return !ec && size >= kFullMinimum ? f.string() : MakeDatabase(f);
     }, "lh_bench.fdb"},
    {"text", [](const fs::path& f) { return Cached(f, 100u << 20, Text); }, "lh_bench_text.txt"},
    {"random", [](const fs::path& f) { return Cached(f, 50u << 20, RandomBytes); }, "lh_bench_random.bin"},
};
const Input kShortInputs[] = {
    {"generated", [](const fs::path& f) { return Cached(f, 4u << 20, GeneratedPages); }, "lh_bench_small.bin"}};

std::vector<Input> Inputs() {
    if (FullRun()) return {std::begin(kFullInputs), std::end(kFullInputs)};
    return {std::begin(kShortInputs), std::end(kShortInputs)};
}

// The file of an input, made once per run (or taken from the build folder).
const std::string& InputPath(size_t input) {
    static std::vector<std::string> paths(Inputs().size());
    std::string& path = paths.at(input);
    if (path.empty()) path = Inputs()[input].make(fs::path(LH5_BENCH_DIR) / Inputs()[input].file);
    return path;
}

// ---------------------------------------------------------------- gzip and pigz

// The CPUs this process may run on: the compressor's default workers.
int Cores() { return Lh5DefaultWorkers(); }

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
};

// Figures of one input.
struct InputFigures {
    uint64_t size = 0;
    Figures lh5, gzip, pigz;
};
std::vector<InputFigures> gFigures;

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void TakeBest(Figures& f, double seconds) {
    f.bestSeconds = f.bestSeconds == 0 ? seconds : std::min(f.bestSeconds, seconds);
}

// The input file, or empty after marking the benchmark as failed.
std::string InputOrSkip(benchmark::State& state, size_t input) {
    try {
        return InputPath(input);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return {};
    }
}

// The compressor with its default workers, one per CPU.
void BM_Lh5(benchmark::State& state, size_t input) {
    const std::string path = InputOrSkip(state, input);
    if (path.empty()) return;
    Figures& figures = gFigures[input].lh5;
    const uint64_t size = fs::file_size(path);
    CountingBuf sink;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::ostream out(&sink);
        sink.count = 0;
        const size_t base = gHeapNow.load();
        gHeapPeak = base;
        const auto t0 = std::chrono::steady_clock::now();
        CompressLh5Stream(in, out, 0);
        TakeBest(figures, Seconds(std::chrono::steady_clock::now() - t0));
        figures.heap = std::max(figures.heap, gHeapPeak.load() - base);
    }
    const auto iterations = static_cast<uint64_t>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(iterations * size));
    state.counters["compressed_bytes"] = static_cast<double>(sink.count);
    state.counters["heap_bytes"] = static_cast<double>(figures.heap);
    figures.compressed = sink.count;
    gFigures[input].size = size;
}

void RunProgram(benchmark::State& state, size_t input, std::vector<std::string> (*command)(const std::string&),
                Figures& figures) {
    const std::string path = InputOrSkip(state, input);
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
    gFigures[input].size = size;
}

void BM_Gzip6(benchmark::State& state, size_t input) { RunProgram(state, input, Gzip6, gFigures[input].gzip); }
void BM_Pigz6(benchmark::State& state, size_t input) { RunProgram(state, input, Pigz6, gFigures[input].pigz); }

double MBps(const Figures& f, uint64_t size) {
    return f.bestSeconds > 0 ? static_cast<double>(size) / 1e6 / f.bestSeconds : 0;
}

void PrintLine(const std::string& name, const Figures& f, uint64_t size) {
    std::printf("  %-18s %8.1f MB/s (best %.3f s), %llu bytes (%.2f %%)\n", name.c_str(), MBps(f, size),
                f.bestSeconds, static_cast<unsigned long long>(f.compressed),
                100.0 * static_cast<double>(f.compressed) / static_cast<double>(size));
}

}  // namespace

int main(int argc, char** argv) {
    // The machine's load changes over a run: the compressors take turns, three
    // rounds on the big files, and the summary compares their best times.
    const std::vector<Input> inputs = Inputs();
    gFigures.resize(inputs.size());
    const int rounds = FullRun() ? 3 : 1;
    for (size_t input = 0; input < inputs.size(); ++input) {
        const std::string suffix = std::string("/") + inputs[input].name;
        for (int i = 0; i < rounds; ++i) {
            benchmark::RegisterBenchmark(("BM_Lh5AllCpus" + suffix).c_str(), BM_Lh5, input)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("BM_Gzip6" + suffix).c_str(), BM_Gzip6, input)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("BM_Pigz6" + suffix).c_str(), BM_Pigz6, input)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("%d CPUs to run on (%u in the machine); load average %.2f %.2f %.2f\n", Cores(),
                std::thread::hardware_concurrency(), load[0], load[1], load[2]);
    for (size_t input = 0; input < inputs.size(); ++input) {
        const InputFigures& f = gFigures[input];
        if (f.lh5.bestSeconds <= 0 || f.gzip.bestSeconds <= 0 || f.pigz.bestSeconds <= 0) continue;
        std::printf("%s (%s): %llu bytes\n", inputs[input].name, InputPath(input).c_str(),
                    static_cast<unsigned long long>(f.size));
        PrintLine("lh5 (all CPUs)", f.lh5, f.size);
        PrintLine("gzip -6", f.gzip, f.size);
        PrintLine("pigz -6 -p " + std::to_string(Cores()), f.pigz, f.size);
        // One worker per CPU, at most one per segment of 1 MB.
        const auto workers = static_cast<size_t>(
            std::min<uint64_t>(static_cast<uint64_t>(Cores()), std::max<uint64_t>(1, (f.size + (1u << 20) - 1) >> 20)));
        std::printf("  lh5 heap: %zu bytes, %zu per worker (%zu workers)\n", f.lh5.heap, f.lh5.heap / workers,
                    workers);
        std::printf("  speed lh5 (all CPUs) / gzip -6: %.2f\n", MBps(f.lh5, f.size) / MBps(f.gzip, f.size));
        std::printf("  speed lh5 (all CPUs) / pigz -6: %.2f\n", MBps(f.lh5, f.size) / MBps(f.pigz, f.size));
    }
    return 0;
}
