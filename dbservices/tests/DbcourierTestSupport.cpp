/*
 * Test helpers for a database courier program. They build SQL scripts, count rows through
 * fbtest::IsqlNumber, restore gbak backups and read file names, modes and times. The program runs
 * as a forked ChildProcess with a given environment, an optional file-size limit and standard
 * input from /dev/null. SmtpSink starts a Python script and StalledServer starts a bash-run
 * Firebird script under a preloaded stall library; each waits for the first line its child prints
 * before returning. Installation lays out an app folder, writes the INI job and, once the child
 * ends, reads the boxes the program logged to a file and then deletes that file.
 */
#include "dbservices/tests/DbcourierTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common_qt/tests/VirtualDisplay.h"

namespace fs = std::filesystem;

namespace dbctest {

// A table of n rows.
std::string Table(const std::string& name, int rows) {
    // Row i gets the note 'row i', so Table("t", 2) gives the create plus rows (0,'row 0') and
    // (1,'row 1'); rows <= 0 gives only the create.
    std::string sql = "create table " + name + " (id integer, note varchar(40));\n";
    for (int i = 0; i < rows; ++i)
        sql += "insert into " + name + " values (" + std::to_string(i) + ", 'row " +
               std::to_string(i) + "');\n";
    return sql;
}

// A table with many rows, so that compressing the database takes a while.
std::string BigTable(int rows) {
    // The execute block fills the table on the server in one statement; set term switches the
    // terminator to ^ so the semicolons inside the block do not end it. Each note is 150 x's, the
    // row number, then mod(i, 37) y's, so row lengths vary.
    return "create table visits (id integer, note varchar(200));\ncommit;\nset term ^;\n"
           "execute block as declare i integer = 0; begin while (i < " +
           std::to_string(rows) +
           ") do begin insert into visits values (:i, lpad('', 150, 'x') || :i || "
           "lpad('', mod(:i, 37), 'y')); i = i + 1; end end^\nset term ;^\n";
}

long long Rows(const std::string& connection, const std::string& table,
               const std::string& user, const std::string& password) {
    return fbtest::IsqlNumber(connection, "select count(*) from " + table, user, password);
}

// Removing check before the restore means gbak -c starts with no file, and removing it afterwards
// leaves nothing behind. A failed restore records a test failure and returns -1 instead of
// counting.
long long RowsRestoredFrom(const std::string& gbk, const std::string& check) {
    fs::remove(check);
    const auto gbak = fbtest::Run({"gbak", "-c", gbk, check}, {}, "SYSDBA");
    EXPECT_EQ(gbak.exitCode, 0) << gbak.output;
    const long long rows = gbak.exitCode == 0 ? Rows(check, "visits") : -1;
    fs::remove(check);
    return rows;
}

// Only file names are kept, and they are sorted so comparisons do not depend on directory order.
// Without an error_code the iterator throws if folder is missing.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t Mode(const std::string& path) {
    struct stat st {};
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type. A failed stat reads as mode 0.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void SetFileTime(const std::string& path, long long seconds) {
    // Access and modification times are both set to the same whole second; with
    // AT_SYMLINK_NOFOLLOW a symlink itself is changed, not its target.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot set the time of " + path);
}

// Returns the modification time in whole seconds, or -1 if stat fails; stat follows symlinks,
// unlike SetFileTime.
long long FileTime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec;
}

// ---------------------------------------------------------------- child

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment, long long fileSizeLimit) {
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a copy of a threaded process.
    std::vector<std::string> env = fbtest::EnvironmentWith(environment);
    std::vector<char*> envp = fbtest::NullTerminated(env);
    std::vector<std::string> args = argv;
    std::vector<char*> argp = fbtest::NullTerminated(args);
    // A negative fileSizeLimit means no limit; the rlimit is built anyway but the child applies it
    // only when the limit is >= 0.
    const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};

    // execve does no PATH search, so argv[0] must be a path to the program. If exec fails the
    // child exits with 127, which Wait reports.
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        if (fileSizeLimit >= 0) {
            // Writes beyond the limit then fail with EFBIG, as on a full disk.
            ::signal(SIGXFSZ, SIG_IGN);
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Reading from /dev/null means a program that asks for input sees end-of-file instead of
        // blocking on the test's terminal.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
}

// A child that was never waited for is killed and reaped, so no process outlives the test object.
ChildProcess::~ChildProcess() {
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
}

// A status >= 0 is cached, so repeated calls and calls after EndsWithin return at once. A normal
// exit gives its exit code; death by signal gives 128 + signal, e.g. SIGKILL (9) gives 137, as a
// shell reports it.
int ChildProcess::Wait() {
    if (status_ >= 0) return status_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

// Sends the signal without reaping; status_ changes only through Wait, EndsWithin or WaitForFile.
void ChildProcess::Kill(int signal) { ::kill(pid_, signal); }

namespace {
// Whether the child has ended, without waiting; its status goes to `status`.
bool Ended(pid_t pid, int& status) {
    int raw = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and -1 on error; both count as not
    // ended.
    if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
}
}  // namespace

// Polls at most every 10 ms and never sleeps past the deadline: a 25 ms limit sleeps 10, 10, then
// 5 ms, then returns false if the child still runs. The status is stored in status_ once seen.
bool ChildProcess::EndsWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (status_ < 0 && !Ended(pid_, status_)) {
        using Duration = std::chrono::steady_clock::duration;
        const Duration left = deadline - std::chrono::steady_clock::now();
        if (left <= Duration::zero()) return false;
        std::this_thread::sleep_for(std::min(left, Duration(std::chrono::milliseconds(10))));
    }
    return true;
}

// Yields instead of sleeping so the file is noticed as soon as it reaches minBytes. It returns
// false once the child has ended without that, and has no timeout of its own.
bool ChildProcess::WaitForFile(const std::string& path, long long minBytes) {
    for (;;) {
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (!ec && static_cast<long long>(size) >= minBytes) return true;
        if (status_ >= 0 || Ended(pid_, status_)) return false;
        std::this_thread::yield();
    }
}

// ---------------------------------------------------------------- SMTP sink

SmtpSink::SmtpSink(const std::string& folder, const std::string& refuse) : folder_(folder) {
    // The pipe carries the script's standard output back to the test; only its first line is read.
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {"/usr/bin/python3",
                                     TESSAVOX_SOURCE_DIR "/dbservices/tests/smtp_sink.py", folder};
    if (!refuse.empty()) {
        args.push_back("--refuse");
        args.push_back(refuse);
    }
    std::vector<char*> argp = fbtest::NullTerminated(args);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execv(argp[0], argp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The first line it prints is its port; reading it waits until it listens.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // atoi gives 0 for an empty or non-numeric line, e.g. when the script exits before printing,
    // so a sink that never listened makes the constructor throw.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("the SMTP sink did not start");
}

// SIGTERM lets the script stop on its own; waitpid is retried on EINTR so the process is always
// reaped.
SmtpSink::~SmtpSink() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// Only .eml files are read, in path order. The error_code form makes a missing folder give an
// empty list instead of throwing.
std::vector<std::string> SmtpSink::Messages() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder_, ec))
        if (e.path().extension() == ".eml") names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> messages;
    for (const auto& n : names) messages.push_back(ReadFileBytes(n));
    return messages;
}

// ---------------------------------------------------------------- installation

std::string DbcourierProgram() { return DBCOURIER_PROGRAM; }

namespace {
std::vector<std::string> Preloaded(const std::string& shim, const std::string& pattern) {
    // The preloaded library comes before the sanitizers' runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The caller's ASAN_OPTIONS are kept and verify_asan_link_order=0 is appended, so a sanitized
    // program does not refuse to start because another library is preloaded first.
    return {"LD_PRELOAD=" + shim, "TESSAVOX_STALL_PATTERN=" + pattern,
            std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                ":verify_asan_link_order=0"};
}
}  // namespace

std::vector<std::string> StalledWrites(const std::string& pattern, const std::string& mark,
                                       const std::string& until) {
    std::vector<std::string> env = Preloaded(DBCOURIER_STALL_SHIM, pattern);
    env.push_back("TESSAVOX_STALL_MARK=" + mark);
    // An empty until leaves TESSAVOX_STALL_UNTIL out of the environment altogether.
    if (!until.empty()) env.push_back("TESSAVOX_STALL_UNTIL=" + until);
    return env;
}

std::vector<std::string> PlannedStalls(const std::string& pattern, const std::string& plan,
                                       const std::string& shim) {
    std::vector<std::string> env = Preloaded(shim, pattern);
    env.push_back("TESSAVOX_STALL_PLAN=" + plan);
    return env;
}

std::string ReadableStallShim(const std::string& folder) {
    const std::string copy = folder + "/libdbcourier_stall_shim.so";
    fs::copy_file(DBCOURIER_STALL_SHIM, copy, fs::copy_options::overwrite_existing);
    // The copy gets mode 0755, so processes running as other users can read and load it.
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy;
}

// The exclusive flock succeeds only while no one else holds a lock on the file; a file that cannot
// be opened counts as closed. After two minutes it records a test failure and returns.
void WaitUntilClosed(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        if (free) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the server keeps " << path << " open";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---------------------------------------------------------------- stalled server

StalledServer::StalledServer(const std::vector<std::string>& stall, const std::string& release)
    : release_(release) {
    // out brings back the server line; the write end of in is kept as input_, so the script's
    // final read blocks until the destructor closes it.
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) throw std::runtime_error("pipe failed");
    // The script stops the server when its standard input ends.
    std::vector<std::string> args = {
        "/bin/bash", "-c",
        "cleanup_hooks=()\n"
        "trap 'for h in \"${cleanup_hooks[@]}\"; do \"$h\"; done' EXIT\n"
        "source \"$1\" >&2 || exit 1\n"
        "printf '%s %s\\n' \"$TESSAVOX_FB_SERVER\" \"$TESSAVOX_FB_PASSWORD\"\n"
        "read -r _ || true\n",
        "firebird-under-stall", TESSAVOX_SOURCE_DIR "/scripts/services/firebird.sh"};
    std::vector<std::string> env = fbtest::EnvironmentWith(stall);
    // With bash -c, the word after the script becomes $0 and the next one $1, the Firebird script
    // that is sourced.
    std::vector<char*> argp = fbtest::NullTerminated(args);
    std::vector<char*> envp = fbtest::NullTerminated(env);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[0]);
        ::close(in[1]);
        ::close(out[0]);
        ::close(out[1]);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    std::istringstream words(line);
    // The script prints the server and the password as the first two words. If sourcing fails it
    // exits before printing, so both stay empty.
    words >> server_ >> password_;
}

// The release file is written before standard input is closed; closing it ends the script's read,
// and its EXIT trap runs the cleanup hooks before waitpid reaps bash.
StalledServer::~StalledServer() {
    WriteFileBytes(release_, "");
    if (input_ >= 0) ::close(input_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

Installation::Installation() {
    // appDir_ ends with "/" because files are named by plain concatenation, as in WriteJob.
    appDir_ = dir_.File("app") + "/";
    runtimeDir_ = dir_.File("runtime");
    boxFile_ = dir_.File("boxes.txt");
    fs::create_directory(appDir_);
    ::chmod(appDir_.c_str(), 0777);
    // XDG_RUNTIME_DIR is expected to be owner-only, hence 0700, while the app folder is open to
    // all users.
    fs::create_directory(runtimeDir_);
    ::chmod(runtimeDir_.c_str(), 0700);
}

void Installation::WriteJob(const std::vector<std::pair<std::string, std::string>>& keys) {
    // A single [InBound] section with CRLF line ends; keys are written in the given order, and
    // duplicates are kept.
    std::string text = "[InBound]\r\n";
    for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
    WriteFileBytes(appDir_ + "Dbcourier.INI", text);
}

std::vector<std::string> Installation::Environment(const std::vector<std::string>& extra) const {
    std::vector<std::string> env = {"TESSAVOX_APP_DIR=" + appDir_,
                                    "TESSAVOX_UI_LOG=" + boxFile_,
                                    "TESSAVOX_FAKE_SLEEPER=1",
                                    "XDG_RUNTIME_DIR=" + runtimeDir_,
                                    std::string("QT_QPA_PLATFORM=") + ProgramPlatform()};
    // extra comes after the defaults, so a repeated name appears twice in the child's environment.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

Installation::Result Installation::Finish(ChildProcess& child) {
    Result r;
    // Waiting first ensures the program has finished writing the box log. A "Waits: " line sets
    // waits to the text after those 7 characters, with a later one replacing an earlier one; every
    // other line is a box, in order.
    r.status = child.Wait();
    std::istringstream lines(ReadFileBytes(boxFile_));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Waits: ", 0) == 0) r.waits = line.substr(7);
        else r.boxes.push_back(line);
    }
    // Removing the log lets the next run on this installation start with no boxes.
    fs::remove(boxFile_);
    return r;
}

Installation::Result Installation::FinishWithin(ChildProcess& child, int seconds,
                                                const char* hangs) {
    // On timeout the hangs text becomes a test failure and the child is killed; Finish then reaps
    // it, so status is 137.
    if (!child.EndsWithin(seconds)) {
        ADD_FAILURE() << hangs;
        child.Kill(SIGKILL);
    }
    return Finish(child);
}

void ExpectFailedWithOneBox(const Installation::Result& r, const std::string& start) {
    EXPECT_EQ(r.status, 1);
    // ASSERT returns from this helper only, so boxes[0] is not read unless there is exactly one
    // box.
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].rfind(start, 0), 0u) << r.boxes[0];
}

Installation::Result Installation::Run(const std::vector<std::string>& environment) {
    // Runs the program with no timeout and waits for it to end.
    ChildProcess child({DbcourierProgram()}, Environment(environment));
    return Finish(child);
}

}  // namespace dbctest
