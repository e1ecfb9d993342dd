/*
 * Dials a ppp link by spawning pon with the entry's name, watches the network interfaces folder
 * until an interface whose name starts with "ppp" reports itself up, and hangs up with poff. Dial
 * first refuses names that are not plain, then runs pon and remembers the entry so that HangUp
 * knows what to stop. After that it polls Connected in pollMs steps on the injected clock until
 * timeoutMs has passed.
 */
#include "dbservices/DialUp.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/Clock.h"

extern char** environ;

namespace {

constexpr unsigned kInterfaceUp = 0x1;  // IFF_UP

// Runs a program with one argument and waits for it; its exit status, or -1
// when it could not be started.
int RunProgram(const std::string& program, const std::string& argument, std::string& error) {
    std::vector<std::string> args = {program, argument};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard input reads from /dev/null, so pon cannot wait for anything typed on a
    // console.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns its error number instead of setting errno, which is
    // why rc goes to strerror.
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = std::strerror(rc);
        return -1;
    }
    int status = 0;
    // Waiting is retried while a signal interrupts it, so the status is read only after the child
    // has ended.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal reports 128 plus the signal number, the shell's convention, so
    // the result is nonzero and Dial treats it as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

bool IsPlainEntryName(const std::string& entry) {
    // A leading '-' would be read as an option by pon, and a leading '.' rules out "." and "..".
    if (entry.empty() || entry[0] == '-' || entry[0] == '.') return false;
    for (char c : entry) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!plain) return false;
    }
    return true;
}

PonDialUp::PonDialUp(IClock& sleeper, Options options)
    : sleeper_(sleeper), options_(std::move(options)) {}

bool PonDialUp::Connected() {
    DIR* dir = ::opendir(options_.interfacesFolder.c_str());
    if (dir == nullptr) return false;
    bool up = false;
    while (const dirent* e = ::readdir(dir)) {
        // Only entries named "ppp..." are read; their flags file holds the interface flags as a
        // hex number.
        if (std::strncmp(e->d_name, "ppp", 3) != 0) continue;
        std::ifstream flags(options_.interfacesFolder + "/" + e->d_name + "/flags");
        unsigned value = 0;
        if (flags >> std::hex >> value && (value & kInterfaceUp) != 0) {
            up = true;
            break;
        }
    }
    ::closedir(dir);
    return up;
}

void PonDialUp::Dial(const std::string& entry) {
    if (!IsPlainEntryName(entry))
        throw EDialUpError("\"" + entry + "\" is not the name of a dial-up connection");
    std::string error;
    const int status = RunProgram(options_.ponProgram, entry, error);
    if (status != 0)
        throw EDialUpError("Could not dial \"" + entry + "\": " +
                           (status < 0 ? options_.ponProgram + ": " + error
                                       : options_.ponProgram + " ended with status " +
                                             std::to_string(status)));
    // The entry is remembered before the wait so that HangUp, called on timeout, knows which entry
    // to stop.
    entry_ = entry;
    // With the default options the loop allows 90000 / 500 = 180 sleeps, and Connected is checked
    // again after each sleep.
    for (uint32_t waited = 0; !Connected(); waited += options_.pollMs) {
        if (waited >= options_.timeoutMs) {
            HangUp();
            throw EDialUpError("The dial-up connection \"" + entry + "\" did not come up");
        }
        sleeper_.Sleep(options_.pollMs);
    }
}

void PonDialUp::HangUp() {
    // With nothing dialled there is nothing to stop; otherwise poff's status and error are
    // ignored, and the entry is cleared either way.
    if (entry_.empty()) return;
    std::string error;
    RunProgram(options_.poffProgram, entry_, error);
    entry_.clear();
}
