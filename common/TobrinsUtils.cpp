#include "common/TobrinsUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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
