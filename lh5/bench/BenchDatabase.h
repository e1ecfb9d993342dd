#pragma once
// Shared by the benchmarks of this folder: the choice between the short and
// the full run, and the Firebird databases they make once with isql-fb.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace dbbench {

// Size of the database of a full run.
constexpr uint64_t kFullMinimum = 64ull * 1024 * 1024;

// TESSAVOX_FULL_BENCH=1 asks for the large inputs.
inline bool FullRun() {
    const char* v = std::getenv("TESSAVOX_FULL_BENCH");
    return v != nullptr && std::string(v) == "1";
}

// Runs an isql-fb script (embedded engine) that creates the database `part`,
// then renames it to `target`; a database smaller than `minimum` is removed
// and reported as an error.
inline void CreateWithIsql(const std::string& script, const std::filesystem::path& part,
                           const std::filesystem::path& target, uintmax_t minimum) {
    namespace fs = std::filesystem;
    FILE* isql = popen("isql-fb -q >/dev/null 2>&1", "w");
    if (isql == nullptr) throw std::runtime_error("cannot start isql-fb");
    std::fputs(script.c_str(), isql);
    const int rc = pclose(isql);
    std::error_code ec;
    const uintmax_t size = fs::file_size(part, ec);
    if (rc != 0 || ec || size < minimum) {
        fs::remove(part, ec);
        throw std::runtime_error("isql-fb (embedded engine) could not make the database");
    }
    fs::rename(part, target);
}

}  // namespace dbbench
