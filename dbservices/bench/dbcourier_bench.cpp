// Dbcourier's BACKUP-RESTORE of a local database beside its parts done by
// hand: gbak -b, gbak -c and the compressor alone.
//
// With TESSAVOX_FULL_BENCH=1 the database holds at least 64 MB; otherwise a
// small one stands in, so that a short run (scripts/test) stays quick. Either
// is made once with isql-fb (embedded engine) and kept in this build folder.
// The task runs in-process through the job runner, with a fake sleeper for
// its one-second pause before the restore; times are wall-clock, the two take
// turns, and the summary compares their best runs. Target: the task takes at
// most 10 % more than the three parts together.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/UiServices.h"
#include "dbservices/IBApi.h"
#include "dbservices/JobRunner.h"
#include "lh5/LHcompression.h"
#include "lh5/bench/BenchDatabase.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using dbbench::FullRun;
using dbbench::kFullMinimum;

const fs::path kDir = DBSERVICES_BENCH_DIR;

// Visits of a screening clinic, with an index, so that a restore has some
// index work to do as well.
std::string MakeDatabase(const fs::path& target, int rows, uint64_t minimum) {
    std::error_code ec;
    if (fs::file_size(target, ec) >= minimum && !ec) return target.string();
    const fs::path part = target.string() + ".part";
    fs::remove(part, ec);
    const std::string script =
        "create database '" + part.string() + "' user 'SYSDBA' page_size 8192;\n"
        "create table visits(id integer not null primary key, patient varchar(40),\n"
        "  ward varchar(20), result varchar(100), seen timestamp, level_db numeric(9,2));\n"
        "create index visits_patient on visits(patient);\n"
        "set term ^;\n"
        "execute block as declare i integer = 0; begin\n"
        "  while (i < " + std::to_string(rows) + ") do begin\n"
        "    insert into visits values(:i, 'Patient ' || mod(:i * 7919, 65521),\n"
        "      'Ward ' || mod(:i, 23), 'left ' || mod(:i * 13, 97) || ' right ' ||\n"
        "        mod(:i * 17, 89) || ' probe ' || mod(:i * 31, 1000),\n"
        "      dateadd(mod(:i, 40000) minute to timestamp '2004-01-01 08:00'),\n"
        "      mod(:i * 104729, 100000) / 100.0);\n"
        "    i = i + 1;\n"
        "  end\n"
        "end^\n"
        "set term ;^\n"
        "commit;\n";
    dbbench::CreateWithIsql(script, part, target, minimum);
    return target.string();
}

const std::string& Database() {
    static const std::string path = FullRun()
                                        ? MakeDatabase(kDir / "dbcourier_bench.fdb", 560000, kFullMinimum)
                                        : MakeDatabase(kDir / "dbcourier_bench_small.fdb", 30000, 1);
    return path;
}

std::string Work(const std::string& name) { return (kDir / ("work-" + name)).string(); }

bool RunTool(std::vector<std::string> args) {
    args.insert(args.begin(), "-user");
    args.insert(args.begin() + 1, "SYSDBA");
    args.insert(args.begin(), "gbak");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "gbak", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class NoView : public ITaskView {
public:
    void SetHint(const std::string&) override {}
    void StartAnimation() override {}
    void ProcessMessages() override {}
};

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Best {
    double task = 0, backup = 0, restore = 0, compress = 0, reference = 0;
    static void Keep(double& best, double s) { best = best == 0 ? s : std::min(best, s); }
} gBest;

std::string DatabaseOrSkip(benchmark::State& state) {
    try {
        return Database();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return {};
    }
}

void BM_DbcourierBackupRestore(benchmark::State& state) {
    const std::string db = DatabaseOrSkip(state);
    if (db.empty()) return;
    RecordingUi ui;
    FakeClock sleeper;
    SystemClock clock;
    TIButils services(&ui, &clock);
    NoView view;
    DbcourierServices s;
    s.ui = &ui;
    s.clock = &sleeper;
    s.services = &services;
    s.view = &view;
    TJobRunner runner(kDir.string() + "/", s);
    TJob job;
    job.GDBpath = db;
    job.GBKpath = Work("task.gbk");
    job.NewGDBpath = Work("task.fdb");
    job.UserName = "SYSDBA";
    job.Password = "unused";
    runner.SetJob(job);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const int status = runner.Dispatch("BACKUP-RESTORE");
        const double seconds = Seconds(std::chrono::steady_clock::now() - t0);
        if (status != kExitDone || !ui.Entries().empty()) {
            state.SkipWithError(ui.Entries().empty() ? "the task failed"
                                                     : ui.Entries().front().text.c_str());
            return;
        }
        Best::Keep(gBest.task, seconds);
    }
    state.counters["database_bytes"] = static_cast<double>(fs::file_size(db));
    state.counters["cmp_bytes"] = static_cast<double>(fs::file_size(Work("task.cmp")));
}

void BM_GbakAndCompressor(benchmark::State& state) {
    const std::string db = DatabaseOrSkip(state);
    if (db.empty()) return;
    RecordingUi ui;
    for (auto _ : state) {
        std::error_code ec;
        fs::remove(Work("ref.fdb"), ec);
        fs::remove(Work("ref.cmp"), ec);
        const auto t0 = std::chrono::steady_clock::now();
        const bool backedUp = RunTool({"-b", db, Work("ref.gbk")});
        const auto t1 = std::chrono::steady_clock::now();
        const bool restored = backedUp && RunTool({"-c", Work("ref.gbk"), Work("ref.fdb")});
        const auto t2 = std::chrono::steady_clock::now();
        TLHcompress compressor(&ui);
        compressor.SetInputFile(Work("ref.fdb"));
        compressor.SetOutputFile(Work("ref.cmp"));
        compressor.Compress();
        const auto t3 = std::chrono::steady_clock::now();
        if (!restored || !ui.Entries().empty()) {
            state.SkipWithError("gbak or the compressor failed");
            return;
        }
        Best::Keep(gBest.backup, Seconds(t1 - t0));
        Best::Keep(gBest.restore, Seconds(t2 - t1));
        Best::Keep(gBest.compress, Seconds(t3 - t2));
        Best::Keep(gBest.reference, Seconds(t3 - t0));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Best of three on the big database, the two taking turns; one round otherwise.
    const int rounds = FullRun() ? 3 : 1;
    for (int i = 0; i < rounds; ++i) {
        benchmark::RegisterBenchmark("BM_DbcourierBackupRestore", BM_DbcourierBackupRestore)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
        benchmark::RegisterBenchmark("BM_GbakAndCompressor", BM_GbakAndCompressor)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gBest.task > 0 && gBest.reference > 0) {
        std::printf("database %s: %llu bytes\n", Database().c_str(),
                    static_cast<unsigned long long>(fs::file_size(Database())));
        std::printf("BACKUP-RESTORE (in-process, no pause): %.3f s\n", gBest.task);
        std::printf("gbak -b %.3f s + gbak -c %.3f s + compressor %.3f s = %.3f s (best run %.3f s)\n",
                    gBest.backup, gBest.restore, gBest.compress,
                    gBest.backup + gBest.restore + gBest.compress, gBest.reference);
        std::printf("BACKUP-RESTORE / parts: %.2f (target <= 1.10)\n", gBest.task / gBest.reference);
    }
    for (const char* name : {"task.gbk", "task.fdb", "task.cmp", "ref.gbk", "ref.fdb", "ref.cmp"}) {
        std::error_code ec;
        fs::remove(Work(name), ec);
    }
    return 0;
}
