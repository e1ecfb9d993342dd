#include "common/TobrinsUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/statvfs.h>
#include <vector>

#include "common/Errors.h"

char HexDigit(uint8_t value) {
    if (value <= 9) return static_cast<char>('0' + value);
    if (value <= 15) return static_cast<char>('A' + (value - 10));
    return '-';
}

void WriteLineToFile(const std::string& fileName, const std::string& line, bool append) {
    if (fileName.empty()) return;
    std::FILE* f = std::fopen(fileName.c_str(), append ? "ab" : "wb");
    if (!f) throw EInOutError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    const std::string text = line + "\r\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int err = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed)
        throw EInOutError("I/O error writing \"" + fileName + "\". " + std::strerror(written ? errno : err));
}

namespace {

// The names of the absolute, normalised path.
std::vector<std::string> PathNames(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) p = path;
    std::vector<std::string> names;
    for (const auto& part : p.lexically_normal()) {
        const std::string name = part.string();
        if (!name.empty() && name != "/") names.push_back(name);
    }
    return names;
}

// How many leading names form the drive's folder; 0 when the path is on none.
size_t RemovableDepth(const std::vector<std::string>& names) {
    if (names.size() >= 2 && names[0] == "media") return 2;
    if (names.size() >= 4 && names[0] == "run" && names[1] == "media") return 4;
    return 0;
}

}  // namespace

std::string DriveRoot(const std::string& path) {
    const std::vector<std::string> names = PathNames(path);
    const size_t depth = RemovableDepth(names);
    std::string root;
    for (size_t i = 0; i < depth; ++i) root += "/" + names[i];
    return root.empty() ? "/" : root;
}

bool IsRemovableDrive(const std::string& path) {
    return !path.empty() && RemovableDepth(PathNames(path)) > 0;
}

bool IsDriveReady(const std::string& path) {
    struct statvfs info{};
    return ::statvfs(DriveRoot(path).c_str(), &info) == 0;
}
