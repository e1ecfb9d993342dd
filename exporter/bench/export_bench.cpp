// Speed of the export of a range of days, in each format, through the real
// window (offscreen platform: the progress label, the message processing),
// beside isql-fb running one join of the three tables over the same days into
// /dev/null: with the embedded engine, and through the Firebird server that
// scripts/test starts (TESSAVOX_FB_SERVER, TESSAVOX_FB_USER and
// TESSAVOX_FB_PASSWORD, as scripts/services/firebird.sh exports them), where
// the exports and isql-fb read a copy of the database that the server made.
// Without a server that part is skipped, and the summary says so.
//
// With TESSAVOX_FULL_BENCH=1 the database holds 100,000 tests (25 days of
// 4,000); the first 5 days (20,000 tests) and all 25 days are exported in
// every format and joined by isql-fb, in three interleaved rounds, and the
// summary compares the best round of each. Otherwise 1,000 tests (25 days of
// 40) stand in, in one round, so that a short run (scripts/test) stays quick.
// The embedded engine's databases are made once with isql-fb and kept in the
// build folder; the server's is made by the server in a folder below /tmp at
// each run and removed at the end.
//
// Targets: OZ, CSV and HiTrack at least 0.7 times the row rate of isql-fb,
// XML at least 0.5; the XML export of all tests within 6 times the time of
// the first fifth (5 would be linear).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QDateEdit>
#include <QPushButton>

#include "common/Clock.h"
#include "common/UiServices.h"
#include "common_qt/QtDates.h"
#include "exporter/ExporterCore.h"
#include "exporter/SysInfo.h"
#include "exporter/Writers.h"
#include "exporter/main.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace outwarder;

namespace {

bool FullRun() {
    const char* v = std::getenv("TESSAVOX_FULL_BENCH");
    return v != nullptr && std::string(v) == "1";
}

int TestCount() { return FullRun() ? 100000 : 1000; }

constexpr int kDays = 25;
const TDateTime kFirstDay = EncodeDate(2004, 4, 1);

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Replace(std::string& text, const std::string& key, const std::string& value) {
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
}

// The server of the run, from the environment of scripts/test; empty server
// when there is none.
struct ServerLogin {
    std::string server, user, password;
};
const ServerLogin& Server() {
    static const ServerLogin login = [] {
        const auto value = [](const char* name) {
            const char* v = std::getenv(name);
            return std::string(v != nullptr ? v : "");
        };
        return ServerLogin{value("TESSAVOX_FB_SERVER"), value("TESSAVOX_FB_USER"),
                           value("TESSAVOX_FB_PASSWORD")};
    }();
    return login;
}

// Runs a program with its output on /dev/null (or a file); true on exit code
// 0. The user and password of a server reach isql-fb through its environment,
// never on its command line.
bool Spawn(const std::vector<std::string>& args, const std::string& output = "/dev/null",
           const ServerLogin* login = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    if (login != nullptr) {
        env.push_back("ISC_USER=" + login->user);
        env.push_back("ISC_PASSWORD=" + login->password);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string WriteScript(const std::string& name, const std::string& text) {
    const std::string path = (fs::path(EXPORTER_BENCH_DIR) / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The schema and the tests of the benchmark's database.
std::string ScreeningSql() {
    const int n = TestCount();
    const std::string source = TESSAVOX_SOURCE_DIR;
    std::string rows = ReadText(source + "/exporter/sql/many_tests.sql");
    Replace(rows, "@COUNT@", std::to_string(n));
    Replace(rows, "@START@", "2004-04-01 00:00:00");
    // n / 25 tests a day, so that the first fifth fills the first 5 days.
    Replace(rows, "@STEP@ second", std::to_string(86400000LL * kDays / n) + " millisecond");
    return ReadText(source + "/exporter/sql/screening.sql") + rows + "commit;\n";
}

// The embedded engine's database folder, with its OAEdata.IB made on first use.
const std::string& EmbeddedFolder() {
    static const std::string folder = [] {
        const fs::path dir = fs::path(EXPORTER_BENCH_DIR) / ("tests-" + std::to_string(TestCount()));
        const fs::path db = dir / "OAEdata.IB";
        if (fs::exists(db)) return dir.string();
        fs::create_directories(dir);
        const fs::path part = dir / "OAEdata.IB.part";
        fs::remove(part);
        const std::string script = WriteScript(
            "make-screening.sql",
            "create database '" + part.string() + "' page_size 4096;\n" + ScreeningSql());
        if (!Spawn({"isql-fb", "-q", "-b", "-user", "SYSDBA", "-i", script}))
            throw std::runtime_error("isql-fb (embedded engine) could not make the database");
        fs::rename(part, db);
        return dir.string();
    }();
    return folder;
}

// The server's copy of the database: a folder below /tmp that the server's
// user may write, removed at the end of the run.
struct TemporaryFolder {
    ~TemporaryFolder() {
        if (!path.empty()) fs::remove_all(path);
    }
    std::string path;
};
TemporaryFolder gServerFolder;

// The database folder for DatabaseLocalPath through the server, the database
// made by the server on first use.
const std::string& ServerFolder() {
    static const std::string folder = [] {
        const ServerLogin& server = Server();
        if (server.server.empty()) throw std::runtime_error("no server");
        char name[] = "/tmp/tessavox-bench-XXXXXX";
        if (::mkdtemp(name) == nullptr) throw std::runtime_error("cannot make a folder below /tmp");
        gServerFolder.path = name;
        fs::permissions(name, fs::perms::all);
        const std::string script = WriteScript(
            "make-screening-server.sql",
            "create database '" + server.server + ":" + name + "/OAEdata.IB' page_size 4096;\n" +
                ScreeningSql());
        if (!Spawn({"isql-fb", "-q", "-b", "-i", script}, "/dev/null", &server))
            throw std::runtime_error("isql-fb could not make the database through the server");
        return server.server + ":" + name;
    }();
    return folder;
}

// Where the database is read: with the embedded engine or through the server.
enum class Engine { Embedded, Server };
const char* EngineLabel(Engine e) { return e == Engine::Embedded ? "embedded" : "server"; }

std::string IsqlDate(TDateTime t) {
    const DateTimeFields f = DecodeDateTime(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d 00:00:00", f.year, f.month, f.day);
    return buf;
}

// Best time of each measurement over all rounds, by name and number of days.
std::map<std::pair<std::string, int>, double> gBestSeconds;
std::map<int, int> gTests;  // tests in the first `days` days

void KeepBest(const std::string& name, int days, double seconds) {
    auto [it, added] = gBestSeconds.try_emplace({name, days}, seconds);
    if (!added) it->second = std::min(it->second, seconds);
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The database folder of the engine, or empty after marking the benchmark as
// failed.
std::string FolderOrSkip(benchmark::State& state, Engine engine) {
    try {
        return engine == Engine::Embedded ? EmbeddedFolder() : ServerFolder();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return {};
    }
}

// A measurement's name: the server's carry the engine in front.
std::string Measured(Engine engine, const std::string& name) {
    return engine == Engine::Embedded ? name : std::string(EngineLabel(engine)) + " " + name;
}

void IsqlJoin(benchmark::State& state, Engine engine, int days) {
    const std::string folder = FolderOrSkip(state, engine);
    if (folder.empty()) return;
    const std::string script = WriteScript(
        std::string("join-") + EngineLabel(engine) + ".sql",
        "connect '" + folder + "/OAEdata.IB';\n"
        "select t.*, p.*, s.* from testdata t\n"
        "  left join Patients p on p.FamilyName = upper(t.FamilyName) and p.IDNumber = upper(t.IDNumber)\n"
        "  left join PatientStatus s on s.FamilyName = upper(t.FamilyName) and s.IDnumber = upper(t.IDNumber)\n"
        "  where t.DateAndTimeOfTest >= '" + IsqlDate(kFirstDay) + "' and t.DateAndTimeOfTest < '" +
            IsqlDate(kFirstDay + days) + "'\n"
        "  order by t.DateAndTimeOfTest, t.Filename;\n");
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ran = engine == Engine::Embedded
                             ? Spawn({"isql-fb", "-q", "-user", "SYSDBA", "-i", script})
                             : Spawn({"isql-fb", "-q", "-i", script}, "/dev/null", &Server());
        if (!ran) {
            state.SkipWithError("isql-fb failed");
            return;
        }
        KeepBest(Measured(engine, "isql-fb join"), days,
                 Seconds(std::chrono::steady_clock::now() - t0));
    }
    const int tests = TestCount() / kDays * days;
    state.SetItemsProcessed(state.iterations() * tests);
}

// One export of `days` days in the format through the window, as a user
// makes it: the days chosen in the two pickers, a click on "Do Export Now!".
// The transfer folder is emptied before each run.
void WindowExport(benchmark::State& state, Engine engine, const std::string& exportTo, int days) {
    const std::string folder = FolderOrSkip(state, engine);
    if (folder.empty()) return;
    const fs::path app = fs::path(EXPORTER_BENCH_DIR) / "app";
    fs::remove_all(app);
    fs::create_directories(app / "Transfer");
    std::ofstream(app / "VantexSuite.INI", std::ios::binary)
        << "[DBserver]\r\nDatabaseLocalPath=" << folder << "\r\n[Environment]\r\nTransferDir="
        << (app / "Transfer").string() << "\r\nExportTo=" << exportTo << "\r\n";
    if (engine == Engine::Server) {
        const fs::path login = app / "Outwarder.INI";
        std::ofstream(login, std::ios::binary) << "[Database]\r\nUser=" << Server().user
                                               << "\r\nPassword=" << Server().password << "\r\n";
        fs::permissions(login, fs::perms::owner_read | fs::perms::owner_write);
    }
    const fs::path saved = fs::current_path();
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& e : fs::directory_iterator(app / "Transfer")) fs::remove_all(e.path());
        RecordingUi ui;
        FakeClock clock(EncodeDateTime(2004, 5, 1, 12, 0, 0, 0));
        LinuxPlatform platform;
        SystemDriveChecks drives;
        TForm1 form(ui, clock, RegionalSettings{}, platform, drives, app.string());
        if (form.StartupStopped() || !ui.Entries().empty()) {
            state.SkipWithError("the program did not start");
            break;
        }
        form.show();
        form.DateTimePicker1->setDate(ToQDate(kFirstDay));
        form.DateTimePicker2->setDate(ToQDate(kFirstDay + days - 1));
        QCoreApplication::processEvents();
        const int tests = form.Core().TestCount;
        gTests[days] = tests;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        form.BitBtn1->click();
        const double s = Seconds(std::chrono::steady_clock::now() - t0);
        state.PauseTiming();
        if (!ui.Entries().empty()) {
            state.SkipWithError(ui.Entries()[0].text.c_str());
            break;
        }
        KeepBest(Measured(engine, exportTo), days, s);
        state.counters["tests"] = tests;
        state.SetItemsProcessed(tests);
        state.ResumeTiming();
    }
    fs::current_path(saved);
}

const struct Format {
    const char* label;
    const char* exportTo;
    double target;  // at least this times the row rate of isql-fb
} kFormats[] = {
    {"OZ", "Oz data systems", 0.7},
    {"CSV", "CSV (Excel etc.)", 0.7},
    {"HiTrack", "NCHAM, HI*TRACK", 0.7},
    {"XML", "XML", 0.5},
};

}  // namespace

int main(int argc, char** argv) {
    // The real window without a display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // The machine's load changes over a run: the join and the exports take
    // turns, round after round, and the summary compares their best runs.
    const int rounds = FullRun() ? 3 : 1;
    std::vector<Engine> engines = {Engine::Embedded};
    if (!Server().server.empty()) engines.push_back(Engine::Server);
    for (int i = 0; i < rounds; ++i) {
        for (Engine engine : engines) {
            const std::string prefix = engine == Engine::Embedded ? "BM_" : "BM_Server";
            for (int days : {kDays / 5, kDays}) {
                const std::string suffix = "/days:" + std::to_string(days);
                benchmark::RegisterBenchmark(
                    (prefix + "IsqlJoin" + suffix).c_str(),
                    [engine, days](benchmark::State& s) { IsqlJoin(s, engine, days); })
                    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
                for (const Format& f : kFormats)
                    benchmark::RegisterBenchmark(
                        (prefix + "WindowExport" + f.label + suffix).c_str(),
                        [engine, f, days](benchmark::State& s) {
                            WindowExport(s, engine, f.exportTo, days);
                        })
                        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    std::printf("%d tests over %d days; best of %d round(s); %ld processors, load average %.2f\n",
                TestCount(), kDays, rounds, sysconf(_SC_NPROCESSORS_ONLN), load);
    for (Engine engine : {Engine::Embedded, Engine::Server}) {
        if (engine == Engine::Server && Server().server.empty()) {
            std::printf("server: skipped, no server (TESSAVOX_FB_SERVER is not set; scripts/test "
                        "starts one, or source scripts/services/firebird.sh)\n");
            continue;
        }
        std::printf("%s:\n", engine == Engine::Embedded ? "embedded engine" : "through the server");
        for (int days : {kDays / 5, kDays}) {
            const auto join = gBestSeconds.find({Measured(engine, "isql-fb join"), days});
            if (join == gBestSeconds.end() || !gTests.count(days)) continue;
            const int tests = gTests[days];
            const double joinRate = tests / join->second;
            std::printf("%d tests (%d days): isql-fb join %.2f s, %.0f tests/s\n", tests, days,
                        join->second, joinRate);
            for (const Format& f : kFormats) {
                const auto it = gBestSeconds.find({Measured(engine, f.exportTo), days});
                if (it == gBestSeconds.end()) continue;
                const double ratio = tests / it->second / joinRate;
                std::printf("  %-8s %7.2f s %9.0f tests/s  %.2f x isql-fb (target at least %.1f)%s\n",
                            f.label, it->second, tests / it->second, ratio, f.target,
                            ratio >= f.target ? "" : "  TARGET MISSED");
            }
        }
        const auto xmlAll = gBestSeconds.find({Measured(engine, "XML"), kDays});
        const auto xmlFifth = gBestSeconds.find({Measured(engine, "XML"), kDays / 5});
        if (xmlAll != gBestSeconds.end() && xmlFifth != gBestSeconds.end()) {
            const double ratio = xmlAll->second / xmlFifth->second;
            std::printf("XML: %d tests take %.2f x the time of %d (target at most 6)%s\n",
                        gTests[kDays], ratio, gTests[kDays / 5],
                        ratio <= 6 ? "" : "  TARGET MISSED");
        }
    }
    return 0;
}
