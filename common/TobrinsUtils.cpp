/*
 * Writes lines ending in CR LF to files, matches file masks against folder listings, and maps a
 * path to the mount folder of a removable medium. The mask functions split the mask into folder
 * and pattern, then list the folder with readdir. They keep only names that convert from UTF-8 to
 * Windows-1252 and back unchanged, and test those with a wildcard matcher that compares ANSI upper
 * case. OldestMatchingFile then picks the earliest modification time among them. The drive
 * functions turn the path into absolute, normalised names and treat the leading names below media
 * or run/media as the drive.
 */
#include "common/TobrinsUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/AnsiText.h"
#include "common/Errors.h"
#include "common/Numeric.h"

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
    // errno is saved before fclose can change it. The message then reports the write's error when
    // the write fell short, and the close's error otherwise.
    const int err = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed)
        throw EInOutError("I/O error writing \"" + fileName + "\". " + std::strerror(written ? errno : err));
}

namespace {

// A mask split into the folder to list (with '/') and the name pattern.
struct SplitMask {
    std::string folder;  // "" or ending in '/'
    std::string pattern;
};

SplitMask Split(const std::string& mask) {
    // Either separator ends the folder part. The folder keeps its trailing separator, turned into
    // '/', so "logs\\*.txt" gives folder "logs/" and pattern "*.txt".
    const size_t sep = mask.find_last_of("/\\");
    SplitMask s;
    if (sep != std::string::npos) {
        s.folder = mask.substr(0, sep + 1);
        std::replace(s.folder.begin(), s.folder.end(), '\\', '/');
        s.pattern = mask.substr(sep + 1);
    } else {
        s.pattern = mask;
    }
    return s;
}

// '*' any run, '?' one character, the rest compared by the ANSI upper case.
bool Matches(const std::string& pattern, const std::string& name) {
    size_t p = 0, n = 0;
    size_t starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        // A '*' records where it stood. On a later mismatch, the star absorbs one more character
        // and matching resumes after it. For "a*c" against "abxc", 'c' fails on 'b' and on 'x',
        // then matches the last 'c'.
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || AnsiUpperChar(pattern[p]) == AnsiUpperChar(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

struct MatchingEntry {
    std::string name;  // Windows-1252
    timespec modified;
};

// The matching entries in the order the folder lists them.
std::vector<MatchingEntry> MatchingEntries(const std::string& mask) {
    const SplitMask s = Split(mask);
    const std::string folder = Cp1252ToUtf8(s.folder);
    std::vector<MatchingEntry> entries;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    // An unreadable folder gives an empty list, so the count is 0 and the oldest-file search
    // returns "".
    if (dir == nullptr) return entries;
    while (const dirent* e = ::readdir(dir)) {
        const std::string diskName = e->d_name;
        if (diskName == "." || diskName == "..") continue;
        const std::string name = Utf8ToCp1252(diskName);
        // A name that does not survive the round trip to Windows-1252 and back is skipped.
        if (Cp1252ToUtf8(name) != diskName || !Matches(s.pattern, name)) continue;
        struct stat st {};
        // With AT_SYMLINK_NOFOLLOW, a link's own time is used and a dangling link still counts. An
        // entry whose stat fails is dropped and not counted.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.push_back({name, st.st_mtim});
    }
    ::closedir(dir);
    return entries;
}

// The names of the absolute, normalised path.
std::vector<std::string> PathNames(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    // If the path cannot be made absolute, it is used as given.
    if (ec) p = path;
    std::vector<std::string> names;
    for (const auto& part : p.lexically_normal()) {
        const std::string name = part.string();
        // The root and the empty name left by a trailing slash are not drive names.
        if (!name.empty() && name != "/") names.push_back(name);
    }
    return names;
}

// How many leading names form the drive's folder; 0 when the path is on none.
size_t RemovableDepth(const std::vector<std::string>& names) {
    // For example, "/media/usb/x" gives depth 2 and root "/media/usb", and "/run/media/u/disk/f"
    // gives depth 4. A bare "/media" gives 0, so its root is "/".
    if (names.size() >= 2 && names[0] == "media") return 2;
    if (names.size() >= 4 && names[0] == "run" && names[1] == "media") return 4;
    return 0;
}

}  // namespace

int CountMatchingFiles(const std::string& mask) {
    return num::Narrow<int>(MatchingEntries(mask).size());
}

std::string OldestMatchingFile(const std::string& mask, const std::vector<std::string>& passOver) {
    const std::string folder = Split(mask).folder;
    const MatchingEntry* oldest = nullptr;
    const std::vector<MatchingEntry> entries = MatchingEntries(mask);
    for (const MatchingEntry& e : entries) {
        // The comparison is exact, against the string this function would return, with '/' for '\'
        // and the case as on disk.
        if (std::find(passOver.begin(), passOver.end(), folder + e.name) != passOver.end())
            continue;
        // The strict "less than" keeps the entry listed first when times are equal.
        if (oldest == nullptr || e.modified.tv_sec < oldest->modified.tv_sec ||
            (e.modified.tv_sec == oldest->modified.tv_sec &&
             e.modified.tv_nsec < oldest->modified.tv_nsec))
            oldest = &e;
    }
    return oldest == nullptr ? std::string() : folder + oldest->name;
}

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
    // If the drive's folder does not exist, for example because a medium is no longer mounted,
    // statvfs fails and this returns false.
    return ::statvfs(DriveRoot(path).c_str(), &info) == 0;
}
