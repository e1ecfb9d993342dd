#pragma once
// The dial-up line of the e-mail report: set up a connection by the name of
// its entry, ask whether it is up, hang it up.
#include <cstdint>
#include <stdexcept>
#include <string>

class IClock;

// Dialling failed or the link did not come up.
class EDialUpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IDialUp {
public:
    virtual ~IDialUp() = default;
    // True while a dial-up link is up.
    virtual bool Connected() = 0;
    // Dials the entry and returns when its link is up; throws EDialUpError.
    virtual void Dial(const std::string& entry) = 0;
    // Hangs up the entry dialled last.
    virtual void HangUp() = 0;
};

// An entry name is a plain name: letters, digits, '.', '_' and '-', not
// starting with '-' or '.'.
bool IsPlainEntryName(const std::string& entry);

// The Linux dial-up: the ppp package's "pon ENTRY" and "poff ENTRY", run as
// argument vectors (never through a shell); the link is up while a ppp
// network interface is up. Dial waits for it in steps on the sleeper.
class PonDialUp : public IDialUp {
public:
    struct Options {
        std::string ponProgram = "pon";    // looked up in PATH
        std::string poffProgram = "poff";
        std::string interfacesFolder = "/sys/class/net";
        uint32_t timeoutMs = 90000;
        uint32_t pollMs = 500;
    };
    PonDialUp(IClock& sleeper, Options options);
    explicit PonDialUp(IClock& sleeper) : PonDialUp(sleeper, Options{}) {}

    bool Connected() override;
    // An entry that is no plain name is refused before anything runs. When
    // pon succeeds but no link comes up in time, poff stops the attempt.
    void Dial(const std::string& entry) override;
    void HangUp() override;

private:
    IClock& sleeper_;
    Options options_;
    std::string entry_;
};
