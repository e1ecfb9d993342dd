#pragma once
// What the tests of Dbcourier share: the program run as a child process in a
// scratch folder of its own, an SMTP sink on loopback, and small file helpers.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "common/tests/TestFiles.h"
#include "fbclient/tests/TestDatabase.h"

namespace dbctest {

// A table of n rows (SQL for isql-fb).
std::string Table(const std::string& name, int rows);
// A table "visits" with many rows, so that a backup, a restore or the
// compression of the database takes a while.
std::string BigTable(int rows);
// The rows of a table, counted by isql-fb.
long long Rows(const std::string& connection, const std::string& table,
               const std::string& user = "SYSDBA", const std::string& password = {});
// The rows of table "visits" in the database that a backup gives back,
// restored by gbak into the scratch file `check` (removed before and after);
// -1 when gbak fails (a failure of the test).
long long RowsRestoredFrom(const std::string& gbk, const std::string& check);
// The names in a folder, sorted.
std::vector<std::string> Listing(const std::string& folder);
// The permission bits of a file (0 when there is none).
mode_t Mode(const std::string& path);

// Sets a file's last-write time (seconds after the epoch).
void SetFileTime(const std::string& path, long long seconds);
long long FileTime(const std::string& path);

// A child process started with fork and exec: the environment of the test
// with some variables set ("NAME=value") or removed ("NAME"), and optionally
// a limit on the size of the files it writes (a full disk, in effect: writes
// beyond it fail).
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 long long fileSizeLimit = -1);
    ~ChildProcess();  // kills a child that still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // Waits for the end; the exit status, or 128 + the signal that ended it.
    int Wait();
    // Waits at most `limit` for the end; false (the child then still runs)
    // when it has not ended by then.
    bool EndsWithin(std::chrono::milliseconds limit);
    bool EndsWithin(int seconds) { return EndsWithin(std::chrono::seconds(seconds)); }
    // Waits until the file at `path` holds at least minBytes; false when the
    // child ended first.
    bool WaitForFile(const std::string& path, long long minBytes);
    void Kill(int signal);

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// An aiosmtpd server on 127.0.0.1 that stores each message it accepts
// (scripts: dbservices/tests/smtp_sink.py). refuse: "", "rcpt" or "data".
class SmtpSink {
public:
    explicit SmtpSink(const std::string& folder, const std::string& refuse = {});
    ~SmtpSink();  // stops it by its process id
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    // "127.0.0.1:port", as a job names it.
    std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
    // The stored messages in the order they came: envelope lines, an empty
    // line, the message.
    std::vector<std::string> Messages() const;

private:
    std::string folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// One Dbcourier installation in a scratch folder: the program's folder
// (TESSAVOX_APP_DIR) with its job file, a runtime folder of its own for the
// single-instance lock, and the file that takes its message boxes.
class Installation {
public:
    Installation();

    const std::string& AppDir() const { return appDir_; }  // ending in '/'
    std::string File(const std::string& name) const { return dir_.File(name); }
    const std::string& Scratch() const { return dir_.Path(); }

    // Writes Dbcourier.INI with the keys given, in section InBound.
    void WriteJob(const std::vector<std::pair<std::string, std::string>>& keys);

    struct Result {
        int status = -1;
        std::vector<std::string> boxes;  // "Kind: text" lines
        std::string waits;               // the waits of the run, "3000,1000"
    };
    // Runs Dbcourier to its end (the waits pass at once).
    Result Run(const std::vector<std::string>& environment = {});
    // Starts it without waiting.
    std::vector<std::string> Environment(const std::vector<std::string>& extra = {}) const;
    Result Finish(ChildProcess& child);
    // The same once the child has ended; one that has not ended within
    // `seconds` fails the test with `hangs` and is killed.
    Result FinishWithin(ChildProcess& child, int seconds, const char* hangs = "the job hangs");

private:
    fbtest::ScratchDir dir_;
    std::string appDir_;
    std::string runtimeDir_;
    std::string boxFile_;
};

// Expects a run that failed (status 1) with one box, which starts with
// `start`. Call it in ASSERT_NO_FATAL_FAILURE where the box is read after it.
void ExpectFailedWithOneBox(const Installation::Result& r, const std::string& start);

// The environment (for Installation::Environment) that preloads a stalled
// disk into the program (dbservices/tests/stall_shim.c): every write to a
// file whose path matches the glob `pattern` is held up for an hour, or until
// the file `until` exists when it is given; `mark` is created when the first
// write is held up. Works for a sanitizer build of the program too.
std::vector<std::string> StalledWrites(const std::string& pattern, const std::string& mark,
                                       const std::string& until = {});
// The same with a plan file (see dbservices/tests/stall_shim.c) that says,
// run by run, from which byte on the writes are held; `shim` is the library
// to preload.
std::vector<std::string> PlannedStalls(const std::string& pattern, const std::string& plan,
                                       const std::string& shim);

// A Firebird server of its own for one test, started by
// scripts/services/firebird.sh (private configuration and security database,
// a free loopback port) with the stall shim preloaded into it: `stall` is the
// environment of StalledWrites or PlannedStalls, whose shim the server's user
// must be able to read (see ReadableStallShim). It runs until the object
// goes; the file `release` is created first, so that held writes go on and
// the server stops at once.
class StalledServer {
public:
    StalledServer(const std::vector<std::string>& stall, const std::string& release);
    ~StalledServer();
    StalledServer(const StalledServer&) = delete;
    StalledServer& operator=(const StalledServer&) = delete;

    // "127.0.0.1/port"; empty when the server did not start.
    const std::string& Server() const { return server_; }
    const std::string& Password() const { return password_; }

private:
    std::string release_;
    pid_t pid_ = -1;
    int input_ = -1;
    std::string server_, password_;
};

// A copy of the stall shim in `folder` that every user may read and load: the
// server of the tests runs as its own user, which may not enter the build
// folder (a build below /root or a private home).
std::string ReadableStallShim(const std::string& folder);

// Waits until no process holds a lock on the file at `path` (a Firebird
// server holds one while a service or an attachment uses the database) or it
// is gone; a failure of the test after two minutes.
void WaitUntilClosed(const std::string& path);

// The path of the program under test.
std::string DbcourierProgram();

}  // namespace dbctest
