#pragma once
// Whole files as bytes, for tests. Compiled into the test programs that need it.
#include <sys/resource.h>

#include <string>

std::string ReadFileBytes(const std::string& path);  // empty when it cannot be read
void WriteFileBytes(const std::string& path, const std::string& bytes);  // replaces the file
bool FileExists(const std::string& path);

// While it lives, writes beyond `bytes` fail (a full disk, in effect): the
// file-size limit of the process is lowered and SIGXFSZ ignored.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*handler_)(int) = nullptr;
};
