// How long after exec each program takes TERM over: the time from the return
// of posix_spawn (the program image is loaded by then) until its main thread
// holds TERM back or a handler of its own catches it, as /proc shows. Until
// then a TERM ends the program by the default action; this is the window the
// README gives. Each start is ended with KILL once the program owns TERM.
//
// Reported per program: the mean time (manual time) and, as counters, the
// median and the largest of the starts. Run it on an idle machine and beside
// a load (for example one busy loop per CPU) to see both.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Whether the process's main thread blocks TERM or the process catches it;
// false once it has ended.
bool OwnsTerm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    unsigned long long mask = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigCgt:", 0) == 0)
            mask |= std::stoull(line.substr(7), nullptr, 16);
    return (mask & (1ull << (SIGTERM - 1))) != 0;
}

void TermOwnedAfterStart(benchmark::State& state, const std::string& program) {
    if (::access(program.c_str(), X_OK) != 0) {
        state.SkipWithError((program + " is not built").c_str());
        return;
    }
    // Offscreen, in a folder of its own: nothing of the program shows, and it
    // is killed long before it would read or write anything there.
    char folder[] = "/tmp/signal-start-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        state.SkipWithError("no scratch folder");
        return;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back(std::string("TESSAVOX_APP_DIR=") + folder + "/");
    env.push_back(std::string("XDG_RUNTIME_DIR=") + folder);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};

    std::vector<double> ms;
    for (auto _ : state) {
        pid_t pid = -1;
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        bool owned = false;
        while (!(owned = OwnsTerm(pid))) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) break;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!owned) {
            state.SkipWithError("the program ended before it owned TERM");
            break;
        }
        state.SetIterationTime(took.count());
        ms.push_back(took.count() * 1000);
    }
    std::filesystem::remove_all(folder);
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
}

}  // namespace

BENCHMARK_CAPTURE(TermOwnedAfterStart, USBtessavoxTest,
                  std::string(TESSAVOX_BINARY_DIR "/workbench/USBtessavoxTest"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TermOwnedAfterStart, Dbcourier, std::string(TESSAVOX_BINARY_DIR "/dbservices/Dbcourier"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TermOwnedAfterStart, Outwarder, std::string(TESSAVOX_BINARY_DIR "/exporter/Outwarder"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
