/*
 * Builds folder paths that end in '/' and finds files whatever their letter case. AppFolder uses
 * the folder named by the environment variable when it is set. Otherwise it falls back to the
 * running executable's folder, read from /proc/self/exe. FindPathIgnoringCase walks a relative
 * path one name at a time through FindFileIgnoringCase, so each step searches the folder that the
 * step before found.
 */
#include "common/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/AnsiText.h"

namespace fs = std::filesystem;

std::string IncludeTrailingSlash(std::string folder) {
    // An empty folder becomes "/".
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string ProgramFilePath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string ProgramFolder() {
    const std::string exe = ProgramFilePath();
    // When the executable cannot be resolved, the current folder stands in, still ending in '/'.
    if (exe.empty()) return "./";
    return IncludeTrailingSlash(fs::path(exe).parent_path().string());
}

std::string AppFolder() {
    const char* dir = std::getenv(kAppDirVariable);
    // A variable that is set but empty counts as unset.
    return dir != nullptr && *dir != '\0' ? IncludeTrailingSlash(dir) : ProgramFolder();
}

std::string ResolveAppFolder(const std::string& requested) {
    return requested.empty() ? AppFolder() : IncludeTrailingSlash(requested);
}

std::string FindFileIgnoringCase(const std::string& folder, const std::string& name) {
    const std::string exact = folder + name;
    std::error_code ec;
    if (fs::exists(exact, ec)) return exact;
    // An empty folder is listed as ".", but the result stays relative, since it is folder + entry.
    const fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
    // An error while opening or stepping the listing ends the search quietly, and the exact name
    // is returned.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (AnsiSameText(entry, name)) return folder + entry;
    }
    return exact;
}

std::string FindPathIgnoringCase(const std::string& folder, const std::string& relativePath) {
    std::string found = folder;
    size_t start = 0;
    while (start <= relativePath.size()) {
        size_t end = relativePath.find('/', start);
        if (end == std::string::npos) end = relativePath.size();
        const std::string name = relativePath.substr(start, end - start);
        if (!name.empty()) {
            found = FindFileIgnoringCase(found, name);
            // The '/' follows only a name that has one after it. For example,
            // "transfer/oz/OzData.Bin" from "a/" can yield "a/Transfer/" and then "a/Transfer/Oz/"
            // before the last name is added without a slash.
            if (end < relativePath.size()) found += '/';
        }
        start = end + 1;
    }
    return found;
}
