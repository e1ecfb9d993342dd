// Dbcourier's BACKUP-RESTORE of a local database beside its parts done by
// hand: gbak -b, gbak -c and the compressor alone, and beside gbak -b, gbak -c
// and pigz -6 (a yardstick for the compressor); and its RESTORE beside one
// gbak -c.
//
// With TESSAVOX_FULL_BENCH=1 the database holds at least 64 MB; otherwise a
// small one stands in, so that a short run (scripts/test) stays quick. Either
// is made once with isql-fb (embedded engine) and kept in this build folder.
// The task runs in-process through the job runner, with a fake sleeper for
// its one-second pause before the restore; times are wall-clock, the two take
// turns, and the summary compares their best runs. Targets: BACKUP-RESTORE
// takes at most 10 % more than the three parts together, RESTORE at most 15 %
// more than gbak -c.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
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

// Runs a program found on PATH; true when it ends with status 0.
bool RunProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunTool(std::vector<std::string> args) {
    args.insert(args.begin(), {"gbak", "-user", "SYSDBA"});
    return RunProgram(std::move(args));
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
    double pigz = 0, pigzReference = 0;    // gbak -b, gbak -c and pigz -6
    double restoreTask = 0, gbakRestore = 0;  // RESTORE and one gbak -c
    double serverRestoreTask = 0, serverGbakRestore = 0;  // the same through the server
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

// The job runner with a fake sleeper and no window.
struct InProcessRunner {
    RecordingUi ui;
    FakeClock sleeper;
    SystemClock clock;
    TIButils services{&ui, &clock};
    NoView view;
    TJobRunner runner{kDir.string() + "/", Services()};

    DbcourierServices Services() {
        DbcourierServices s;
        s.ui = &ui;
        s.clock = &sleeper;
        s.services = &services;
        s.view = &view;
        return s;
    }
    // Runs a task; false (and the benchmark skipped) when it failed.
    bool Run(benchmark::State& state, const char* task) {
        if (runner.Dispatch(task) == kExitDone && ui.Entries().empty()) return true;
        state.SkipWithError(ui.Entries().empty() ? "the task failed"
                                                 : ui.Entries().front().text.c_str());
        return false;
    }
};

// A backup of the database made once by gbak, for the restores.
const std::string& Backup() {
    static const std::string path = [] {
        const std::string gbk = Work("restore-source.gbk");
        if (!RunTool({"-b", Database(), gbk})) throw std::runtime_error("gbak -b failed");
        return gbk;
    }();
    return path;
}

void BM_DbcourierBackupRestore(benchmark::State& state) {
    const std::string db = DatabaseOrSkip(state);
    if (db.empty()) return;
    InProcessRunner in;
    TJobRunner& runner = in.runner;
    TJob job;
    job.GDBpath = db;
    job.GBKpath = Work("task.gbk");
    job.NewGDBpath = Work("task.fdb");
    job.UserName = "SYSDBA";
    job.Password = "unused";
    runner.SetJob(job);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!in.Run(state, "BACKUP-RESTORE")) return;
        Best::Keep(gBest.task, Seconds(std::chrono::steady_clock::now() - t0));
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
        fs::remove(Work("ref.fdb.gz"), ec);
        const bool pigz = RunProgram({"pigz", "-6", "-k", Work("ref.fdb")});
        const auto t4 = std::chrono::steady_clock::now();
        if (!restored || !pigz || !ui.Entries().empty()) {
            state.SkipWithError("gbak, pigz or the compressor failed");
            return;
        }
        Best::Keep(gBest.backup, Seconds(t1 - t0));
        Best::Keep(gBest.restore, Seconds(t2 - t1));
        Best::Keep(gBest.compress, Seconds(t3 - t2));
        Best::Keep(gBest.reference, Seconds(t3 - t0));
        Best::Keep(gBest.pigz, Seconds(t4 - t3));
        Best::Keep(gBest.pigzReference, Seconds(t2 - t0) + Seconds(t4 - t3));
    }
}

// RESTORE over a database that is there, as a user runs it.
void BM_DbcourierRestore(benchmark::State& state) {
    const std::string db = DatabaseOrSkip(state);
    if (db.empty()) return;
    InProcessRunner in;
    TJob job;
    job.GDBpath = Work("restored.fdb");
    job.UserName = "SYSDBA";
    job.Password = "unused";
    try {
        job.GBKpath = Backup();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    in.runner.SetJob(job);
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(db, job.GDBpath, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        if (!in.Run(state, "RESTORE")) return;
        Best::Keep(gBest.restoreTask, Seconds(std::chrono::steady_clock::now() - t0));
    }
}

void BM_GbakRestore(benchmark::State& state) {
    const std::string db = DatabaseOrSkip(state);
    if (db.empty()) return;
    std::string gbk;
    try {
        gbk = Backup();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state) {
        std::error_code ec;
        fs::remove(Work("gbak-restored.fdb"), ec);
        const auto t0 = std::chrono::steady_clock::now();
        if (!RunTool({"-c", gbk, Work("gbak-restored.fdb")})) {
            state.SkipWithError("gbak -c failed");
            return;
        }
        Best::Keep(gBest.gbakRestore, Seconds(std::chrono::steady_clock::now() - t0));
    }
}

// The folder of BenchServer, removed at the end.
std::string gServerFolder;

// The server named by the environment, and a folder that its user may write
// (the build folder may be closed to it), with a copy of the backup.
struct BenchServer {
    std::string server, user, password, folder;

    static const BenchServer* Get() {
        static const std::optional<BenchServer> one = []() -> std::optional<BenchServer> {
            const char* server = std::getenv("TESSAVOX_FB_SERVER");
            const char* user = std::getenv("TESSAVOX_FB_USER");
            const char* password = std::getenv("TESSAVOX_FB_PASSWORD");
            if (server == nullptr || user == nullptr || password == nullptr) return std::nullopt;
            std::string folder = "/tmp/dbcourier-bench-XXXXXX";
            if (::mkdtemp(folder.data()) == nullptr) return std::nullopt;
            gServerFolder = folder;
            fs::permissions(folder, fs::perms::all);
            fs::copy_file(Backup(), folder + "/source.gbk");
            fs::permissions(folder + "/source.gbk", fs::perms::owner_read | fs::perms::owner_write |
                                                        fs::perms::group_read |
                                                        fs::perms::others_read);
            ::setenv("ISC_PASSWORD", password, 1);  // for gbak, never on its command line
            return BenchServer{server, user, password, folder};
        }();
        return one ? &*one : nullptr;
    }
    std::string File(const std::string& name) const { return folder + "/" + name; }
    bool GbakRestore(const std::string& target) const {
        return RunProgram({"gbak", "-user", user, "-c", "-se", server + ":service_mgr",
                           File("source.gbk"), target});
    }
};

const char* const kNoServer =
    "TESSAVOX_FB_SERVER, TESSAVOX_FB_USER and TESSAVOX_FB_PASSWORD are not set: no server "
    "(scripts/test starts one)";

// The server of the environment, or null when the benchmark is skipped (the
// reason given).
const BenchServer* ServerOrSkip(benchmark::State& state) {
    try {
        if (const BenchServer* server = BenchServer::Get()) return server;
        state.SkipWithError(kNoServer);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    return nullptr;
}

// RESTORE through a server on this machine over a database that is there.
void BM_DbcourierRestoreOnTheServer(benchmark::State& state) {
    if (DatabaseOrSkip(state).empty()) return;
    const BenchServer* server = ServerOrSkip(state);
    if (server == nullptr) return;
    InProcessRunner in;
    TJob job;
    job.ServerName = server->server;
    job.GDBpath = server->File("restored.fdb");
    job.GBKpath = server->File("source.gbk");
    job.UserName = server->user;
    job.Password = server->password;
    in.runner.SetJob(job);
    if (!fs::exists(job.GDBpath) && !server->GbakRestore(job.GDBpath)) {
        state.SkipWithError("gbak -c -se failed");
        return;
    }
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!in.Run(state, "RESTORE")) return;
        Best::Keep(gBest.serverRestoreTask, Seconds(std::chrono::steady_clock::now() - t0));
    }
}

void BM_GbakRestoreOnTheServer(benchmark::State& state) {
    if (DatabaseOrSkip(state).empty()) return;
    const BenchServer* server = ServerOrSkip(state);
    if (server == nullptr) return;
    for (auto _ : state) {
        std::error_code ec;
        fs::remove(server->File("gbak-restored.fdb"), ec);
        const auto t0 = std::chrono::steady_clock::now();
        if (!server->GbakRestore(server->File("gbak-restored.fdb"))) {
            state.SkipWithError("gbak -c -se failed");
            return;
        }
        Best::Keep(gBest.serverGbakRestore, Seconds(std::chrono::steady_clock::now() - t0));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Best of three on the big database, the two taking turns; one round otherwise.
    const int rounds = FullRun() ? 3 : 1;
    const std::pair<const char*, void (*)(benchmark::State&)> benchmarks[] = {
        {"BM_DbcourierBackupRestore", BM_DbcourierBackupRestore},
        {"BM_GbakAndCompressor", BM_GbakAndCompressor},
        {"BM_DbcourierRestore", BM_DbcourierRestore},
        {"BM_GbakRestore", BM_GbakRestore},
        {"BM_DbcourierRestoreOnTheServer", BM_DbcourierRestoreOnTheServer},
        {"BM_GbakRestoreOnTheServer", BM_GbakRestoreOnTheServer},
    };
    for (int i = 0; i < rounds; ++i)
        for (const auto& [name, run] : benchmarks)
            benchmark::RegisterBenchmark(name, run)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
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
        std::printf("gbak -b + gbak -c + pigz -6 %.3f s = %.3f s\n", gBest.pigz,
                    gBest.pigzReference);
        std::printf("BACKUP-RESTORE / parts: %.2f (target <= 1.10); / parts with pigz -6: %.2f\n",
                    gBest.task / gBest.reference, gBest.task / gBest.pigzReference);
    }
    if (gBest.restoreTask > 0 && gBest.gbakRestore > 0) {
        std::printf("RESTORE (in-process): %.3f s; gbak -c %.3f s\n", gBest.restoreTask,
                    gBest.gbakRestore);
        std::printf("RESTORE / gbak -c: %.2f (target <= 1.15)\n",
                    gBest.restoreTask / gBest.gbakRestore);
    }
    if (gBest.serverRestoreTask > 0 && gBest.serverGbakRestore > 0) {
        std::printf("RESTORE on the server (in-process): %.3f s; gbak -c -se %.3f s\n",
                    gBest.serverRestoreTask, gBest.serverGbakRestore);
        std::printf("RESTORE on the server / gbak -c -se: %.2f (target <= 1.15)\n",
                    gBest.serverRestoreTask / gBest.serverGbakRestore);
    }
    if (!gServerFolder.empty()) {
        std::error_code ec;
        fs::remove_all(gServerFolder, ec);
    }
    for (const char* name : {"task.gbk", "task.fdb", "task.cmp", "ref.gbk", "ref.fdb", "ref.cmp",
                             "ref.fdb.gz", "restored.fdb", "gbak-restored.fdb",
                             "restore-source.gbk"}) {
        std::error_code ec;
        fs::remove(Work(name), ec);
    }
    return 0;
}
