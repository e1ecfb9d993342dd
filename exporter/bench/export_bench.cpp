// Speed of the export of a range of days, in each format, beside isql-fb
// running one join of the three tables over the same days into /dev/null.
//
// With TESSAVOX_FULL_BENCH=1 the database holds 20,000 tests (25 days of 800)
// and the XML export of all of them is compared with that of the first 4,000
// (5 days). Otherwise 1,000 tests (25 days of 40) stand in, so that a short
// run (scripts/test) stays quick. The databases are made once with isql-fb
// (embedded engine) and kept in the build folder.
//
// Targets: every format at least half the row rate of isql-fb; the XML export
// of all tests within 6 times the time of the first fifth.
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

#include "common/Clock.h"
#include "common/UiServices.h"
#include "exporter/ExporterCore.h"
#include "exporter/SysInfo.h"
#include "exporter/Writers.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace outwarder;

namespace {

bool FullRun() {
    const char* v = std::getenv("TESSAVOX_FULL_BENCH");
    return v != nullptr && std::string(v) == "1";
}

int TestCount() { return FullRun() ? 20000 : 1000; }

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

// Runs a program with its output on /dev/null (or a file); true on exit code 0.
bool Spawn(const std::vector<std::string>& args, const std::string& output = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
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

// The database folder, with its OAEdata.IB made on first use.
const std::string& DatabaseFolder() {
    static const std::string folder = [] {
        const int n = TestCount();
        const fs::path dir = fs::path(EXPORTER_BENCH_DIR) / ("screening-" + std::to_string(n));
        const fs::path db = dir / "OAEdata.IB";
        if (fs::exists(db)) return dir.string();
        fs::create_directories(dir);
        const std::string source = TESSAVOX_SOURCE_DIR;
        std::string rows = ReadText(source + "/exporter/sql/many_tests.sql");
        Replace(rows, "@COUNT@", std::to_string(n));
        Replace(rows, "@START@", "2004-04-01 00:00:00");
        // n / 25 tests a day, so that the first fifth fills the first 5 days.
        Replace(rows, "@STEP@", std::to_string(86400 * kDays / n));
        const fs::path part = dir / "OAEdata.IB.part";
        fs::remove(part);
        const std::string script = WriteScript(
            "make-screening.sql", "create database '" + part.string() + "' page_size 4096;\n" +
                                      ReadText(source + "/exporter/sql/screening.sql") + rows +
                                      "commit;\n");
        if (!Spawn({"isql-fb", "-q", "-b", "-user", "SYSDBA", "-i", script}))
            throw std::runtime_error("isql-fb (embedded engine) could not make the database");
        fs::rename(part, db);
        return dir.string();
    }();
    return folder;
}

std::string IsqlDate(TDateTime t) {
    const DateTimeFields f = DecodeDateTime(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d 00:00:00", f.year, f.month, f.day);
    return buf;
}

// The view of a program without a window.
class BenchView : public IExporterView {
public:
    void SetDates(TDateTime, TDateTime) override {}
    TDateTime StartDate() const override { return kFirstDay; }
    TDateTime EndDate() const override { return kFirstDay + days - 1; }
    void SetCountText(const std::string&) override {}
    void HideProgress() override {}
    void ShowProgress(const std::string&) override {}
    void SetExportType(const std::string&) override {}
    void SetExportLocation(const std::string&) override {}
    void SetButtonsEnabled(bool) override {}
    void SetWaitCursor(bool) override {}
    void ProcessMessages() override {}
    int days = kDays;
};

std::map<std::string, double> gRowsPerSecond;  // best runs
std::map<int, double> gXmlSeconds;             // best run by number of days

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The database folder, or empty after marking the benchmark as failed.
std::string FolderOrSkip(benchmark::State& state) {
    try {
        return DatabaseFolder();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return {};
    }
}

void BM_IsqlJoin(benchmark::State& state) {
    const std::string folder = FolderOrSkip(state);
    if (folder.empty()) return;
    const std::string script = WriteScript(
        "join.sql",
        "connect '" + folder + "/OAEdata.IB';\n"
        "select t.*, p.*, s.* from testdata t\n"
        "  left join Patients p on p.FamilyName = upper(t.FamilyName) and p.IDNumber = upper(t.IDNumber)\n"
        "  left join PatientStatus s on s.FamilyName = upper(t.FamilyName) and s.IDnumber = upper(t.IDNumber)\n"
        "  where t.DateAndTimeOfTest >= '" + IsqlDate(kFirstDay) + "' and t.DateAndTimeOfTest < '" +
            IsqlDate(kFirstDay + kDays) + "'\n"
        "  order by t.DateAndTimeOfTest, t.Filename;\n");
    double best = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!Spawn({"isql-fb", "-q", "-user", "SYSDBA", "-i", script})) {
            state.SkipWithError("isql-fb failed");
            return;
        }
        const double s = Seconds(std::chrono::steady_clock::now() - t0);
        best = best == 0 ? s : std::min(best, s);
    }
    state.SetItemsProcessed(state.iterations() * TestCount());
    gRowsPerSecond["isql-fb join"] = TestCount() / best;
}

// One export of `days` days in the format; the files are removed before each run.
void RunExport(benchmark::State& state, const std::string& exportTo, int days, const std::string& key) {
    const std::string folder = FolderOrSkip(state);
    if (folder.empty()) return;
    const fs::path app = fs::path(EXPORTER_BENCH_DIR) / "app";
    fs::remove_all(app);
    fs::create_directories(app / "Transfer");
    std::ofstream(app / "VantexSuite.INI", std::ios::binary)
        << "[DBserver]\r\nDatabaseLocalPath=" << folder << "\r\n[Environment]\r\nTransferDir="
        << (app / "Transfer").string() << "\r\nExportTo=" << exportTo << "\r\n";
    const fs::path saved = fs::current_path();
    double best = 0;
    int tests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& e : fs::directory_iterator(app / "Transfer")) fs::remove_all(e.path());
        RecordingUi ui;
        FakeClock clock(EncodeDateTime(2004, 5, 1, 12, 0, 0, 0));
        LinuxPlatform platform;
        SystemDriveChecks drives;
        BenchView view;
        view.days = days;
        TExporterCore core(ui, clock, RegionalSettings{}, platform, drives);
        if (core.FormCreate(view, app.string()) != TExporterCore::Startup::Ready || !ui.Entries().empty()) {
            state.SkipWithError("the program did not start");
            break;
        }
        tests = core.TestCount;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        core.BitBtn1Click();
        const double s = Seconds(std::chrono::steady_clock::now() - t0);
        state.PauseTiming();
        if (!ui.Entries().empty()) {
            state.SkipWithError(ui.Entries()[0].text.c_str());
            break;
        }
        best = best == 0 ? s : std::min(best, s);
        core.FormClose();
        state.ResumeTiming();
    }
    fs::current_path(saved);
    if (best == 0) return;
    state.SetItemsProcessed(state.iterations() * tests);
    state.counters["tests"] = tests;
    gRowsPerSecond[key] = tests / best;
    if (exportTo == "XML") gXmlSeconds[days] = best;
}

void BM_ExportOz(benchmark::State& s) { RunExport(s, "Oz data systems", kDays, "OZ"); }
void BM_ExportCsv(benchmark::State& s) { RunExport(s, "CSV (Excel etc.)", kDays, "CSV"); }
void BM_ExportHiTrack(benchmark::State& s) { RunExport(s, "NCHAM, HI*TRACK", kDays, "HiTrack"); }
void BM_ExportXml(benchmark::State& s) { RunExport(s, "XML", kDays, "XML"); }
void BM_ExportXmlFifth(benchmark::State& s) { RunExport(s, "XML", kDays / 5, "XML (first fifth)"); }

}  // namespace

int main(int argc, char** argv) {
    // The machine's load changes over a run: all take turns, five rounds on
    // the big database, and the summary compares their best runs.
    const int rounds = FullRun() ? 5 : 1;
    for (int i = 0; i < rounds; ++i) {
        for (auto [name, fn] : {std::pair{"BM_IsqlJoin", &BM_IsqlJoin},
                                {"BM_ExportOz", &BM_ExportOz},
                                {"BM_ExportCsv", &BM_ExportCsv},
                                {"BM_ExportHiTrack", &BM_ExportHiTrack},
                                {"BM_ExportXml", &BM_ExportXml},
                                {"BM_ExportXmlFifth", &BM_ExportXmlFifth}})
            benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto isql = gRowsPerSecond.find("isql-fb join");
    if (isql == gRowsPerSecond.end()) return 0;
    std::printf("%d tests over %d days\n", TestCount(), kDays);
    for (const auto& [name, rate] : gRowsPerSecond) {
        std::printf("%-18s %9.0f tests/s", name.c_str(), rate);
        if (name != isql->first && name != "XML (first fifth)")
            std::printf("  %.2f x isql-fb (target at least 0.5)%s", rate / isql->second,
                        rate / isql->second >= 0.5 ? "" : "  TARGET MISSED");
        std::printf("\n");
    }
    if (gXmlSeconds.count(kDays) && gXmlSeconds.count(kDays / 5)) {
        const double ratio = gXmlSeconds[kDays] / gXmlSeconds[kDays / 5];
        std::printf("XML: %d tests take %.2f x the time of the first fifth (target at most 6)%s\n",
                    TestCount(), ratio, ratio <= 6 ? "" : "  TARGET MISSED");
    }
    return 0;
}
