#pragma once
// What the re-export utility needs of the operating system to start the
// database server on the 9x family: the family, a process snapshot, the
// server's installation folder and a way to start a program. Linux counts as
// the NT family, where none of this is ever asked; tests drive the 9x side
// with a fake.
#include <optional>
#include <string>
#include <vector>

namespace outwarder {

class ISystemPlatform {
public:
    virtual ~ISystemPlatform() = default;
    virtual bool IsNtFamily() const = 0;
    // The executable file of every running process, first to last, as a
    // process snapshot gives it (a full path on the 9x family).
    virtual std::vector<std::string> ProcessSnapshot() = 0;
    // The value "RootDirectory" of the server's installation key; nullopt when
    // the key does not open.
    virtual std::optional<std::string> ServerRootDirectory() = 0;
    virtual bool FileExists(const std::string& path) = 0;
    // Starts the program, its window shown normally, without waiting for it.
    // The name is one argument: no shell ever sees it.
    virtual void StartProgram(const std::string& program) = 0;
};

// Linux: the NT family. Nothing else is ever asked of it.
class LinuxPlatform : public ISystemPlatform {
public:
    bool IsNtFamily() const override { return true; }
    std::vector<std::string> ProcessSnapshot() override { return {}; }
    std::optional<std::string> ServerRootDirectory() override { return std::nullopt; }
    bool FileExists(const std::string&) override { return false; }
    void StartProgram(const std::string&) override {}
};

// The process list of the machine (the only figure the program uses).
class TSystemInfo {
public:
    explicit TSystemInfo(ISystemPlatform& platform) : platform_(platform) {}

    // Refilled on every call: the snapshot's executable files on the 9x
    // family, empty on the NT family (the program never asks there).
    const std::vector<std::string>& GetProcessList();
    // True when the file-name part of an entry (after the last '\' or '/'),
    // upper-cased in ASCII, equals name exactly; name is given upper-cased.
    bool IsProcessRunning(const std::string& name);

private:
    ISystemPlatform& platform_;
    std::vector<std::string> processList_;
};

}  // namespace outwarder
