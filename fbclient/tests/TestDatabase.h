#pragma once
// Helpers for tests that need real Firebird databases: a scratch folder that
// the server's user can write, the tools (isql-fb, gbak, fbstat) run as child
// processes, and the server named by the environment of scripts/test.
#include <optional>
#include <string>
#include <vector>

namespace fbtest {

// The Firebird server that scripts/services/firebird.sh started, from
// TESSAVOX_FB_SERVER, TESSAVOX_FB_USER and TESSAVOX_FB_PASSWORD; nullopt when
// TESSAVOX_FB_SERVER is not set.
struct ServerLogin {
    std::string server;
    std::string user;
    std::string password;
};
std::optional<ServerLogin> ServerFromEnvironment();
// Why a server test is skipped.
inline const char* kNoServer =
    "TESSAVOX_FB_SERVER is not set: no Firebird server to test against "
    "(scripts/test starts one)";

// A fresh folder below /tmp that everybody may write (the server runs as user
// firebird); removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct RunResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

// The environment of this process with some variables set ("NAME=value") or
// removed ("NAME"), for a child process.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes);

// The strings as a null-terminated array of pointers into them (an argv or
// envp); the strings must outlive it.
std::vector<char*> NullTerminated(std::vector<std::string>& strings);

// Runs a program (looked up in PATH) with the arguments, no shell, stdin from
// the given text; user and password reach Firebird's tools through ISC_USER
// and ISC_PASSWORD (when not empty), never on the command line.
RunResult Run(const std::vector<std::string>& argv, const std::string& input = {},
              const std::string& user = {}, const std::string& password = {});

// Runs an isql-fb script (no database named on the command line: the script
// connects or creates); fails the calling test on a non-zero exit.
std::string Isql(const std::string& script, const std::string& user = "SYSDBA",
                 const std::string& password = {});

// Creates a database with the given SQL (tables, rows) and commits.
// connection is a plain path (embedded) or "host:path".
void CreateDatabase(const std::string& connection, const std::string& sql,
                    const std::string& user = "SYSDBA", const std::string& password = {});

// The single number that an isql-fb query prints (select count(*) ...).
long long IsqlNumber(const std::string& connection, const std::string& query,
                     const std::string& user = "SYSDBA", const std::string& password = {});

}  // namespace fbtest
