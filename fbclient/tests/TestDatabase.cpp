/*
 * Test helpers that run Firebird's command-line tools as child processes and read back what they
 * print. Run starts a program with posix_spawnp. Its stdin comes from a temporary file, and its
 * stdout and stderr go together into another. Its environment is this process's own, with ISC_USER
 * and ISC_PASSWORD set or removed by EnvironmentWith. Isql writes a script to a file and runs
 * isql-fb on it, and CreateDatabase and IsqlNumber build their scripts on top of Isql.
 */
#include "fbclient/tests/TestDatabase.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace fbtest {

std::optional<ServerLogin> ServerFromEnvironment() {
    const char* server = std::getenv("TESSAVOX_FB_SERVER");
    if (server == nullptr || *server == '\0') return std::nullopt;
    const char* user = std::getenv("TESSAVOX_FB_USER");
    const char* password = std::getenv("TESSAVOX_FB_PASSWORD");
    // An empty TESSAVOX_FB_SERVER counts as unset; a missing user defaults to SYSDBA and a missing
    // password to the empty string.
    return ServerLogin{server, user != nullptr ? user : "SYSDBA",
                       password != nullptr ? password : ""};
}

ScratchDir::ScratchDir() {
    std::string pattern = "/tmp/tessavox-db-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, which is why the string's own buffer is passed.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    ::chmod(path_.c_str(), 0777);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool changed = false;
        // Changes match entries by name alone, so "ISC_USER" with no '=' drops an inherited
        // "ISC_USER=..." entry.
        for (const std::string& c : changes) changed = changed || nameOf(c) == nameOf(entry);
        if (!changed) env.push_back(entry);
    }
    // Changes without '=' are removals and are not added back.
    for (const std::string& c : changes)
        if (c.find('=') != std::string::npos) env.push_back(c);
    return env;
}

// The pointers point into the strings' buffers, so the vector of strings must not be resized or
// destroyed while they are used.
std::vector<char*> NullTerminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

RunResult Run(const std::vector<std::string>& argv, const std::string& input,
              const std::string& user, const std::string& password) {
    RunResult result;
    char inName[] = "/tmp/tessavox-in-XXXXXX";
    char outName[] = "/tmp/tessavox-out-XXXXXX";
    const int inFd = mkstemp(inName);
    const int outFd = mkstemp(outName);
    if (inFd < 0 || outFd < 0) throw std::runtime_error("mkstemp failed");
    // After writing, the offset is at the end; the child shares it through dup2, so the rewind
    // lets it read the input from the start.
    if (!input.empty() &&
        ::write(inFd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error("write failed");
    ::lseek(inFd, 0, SEEK_SET);

    // An empty user or password becomes a bare name, which removes that variable instead of
    // passing an inherited one on.
    std::vector<std::string> env = EnvironmentWith(
        {user.empty() ? "ISC_USER" : "ISC_USER=" + user,
         password.empty() ? "ISC_PASSWORD" : "ISC_PASSWORD=" + password});
    std::vector<char*> envp = NullTerminated(env);
    // The copy is needed because NullTerminated takes writable strings.
    std::vector<std::string> args = argv;
    std::vector<char*> argp = NullTerminated(args);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) {
        int status = 0;
        // waitpid is retried when a signal interrupts it.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child killed by a signal reports 128 plus the signal number, e.g. 143 for TERM (15).
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        // When the spawn fails, exitCode stays -1; the captured file, then empty, is still
        // appended below.
        result.output = "cannot start " + argv[0] + ": " + std::strerror(rc) + "\n";
    }
    ::close(inFd);
    ::close(outFd);
    std::ifstream out(outName, std::ios::binary);
    std::ostringstream text;
    text << out.rdbuf();
    result.output += text.str();
    ::unlink(inName);
    ::unlink(outName);
    return result;
}

std::string Isql(const std::string& script, const std::string& user, const std::string& password) {
    // From a file: isql-fb drops bytes above 0x7F from a script read on stdin.
    char name[] = "/tmp/tessavox-sql-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0 || ::write(fd, script.data(), script.size()) != static_cast<ssize_t>(script.size()))
        throw std::runtime_error("cannot write the isql-fb script");
    ::close(fd);
    const RunResult r = Run({"isql-fb", "-q", "-b", "-i", name}, {}, user, password);
    ::unlink(name);
    // EXPECT rather than ASSERT, so the output is still returned to the caller.
    EXPECT_EQ(r.exitCode, 0) << "isql-fb failed:\n" << r.output << "\nscript:\n" << script;
    return r.output;
}

void CreateDatabase(const std::string& connection, const std::string& sql, const std::string& user,
                    const std::string& password) {
    Isql("create database '" + connection + "' page_size 4096;\n" + sql + "\ncommit;\n", user,
         password);
}

long long IsqlNumber(const std::string& connection, const std::string& query,
                     const std::string& user, const std::string& password) {
    const std::string out =
        Isql("connect '" + connection + "';\nset heading off;\n" + query + ";\n", user, password);
    std::istringstream in(out);
    // If no number can be read, -1 is returned and the failed parse is recorded as a test failure.
    long long value = -1;
    in >> value;
    EXPECT_FALSE(in.fail()) << "no number in isql-fb output:\n" << out;
    return value;
}

}  // namespace fbtest
