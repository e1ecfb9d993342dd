#pragma once
// The small utility unit that all three programs compile in.
#include <cstdint>
#include <string>

// 0..9 give '0'..'9', 10..15 give 'A'..'F', anything above 15 gives '-'.
char HexDigit(uint8_t value);

// Writes one line followed by CR LF. An empty file name does nothing.
// append true and an existing file: the line goes to its end; otherwise the
// file is created or emptied first. Throws EInOutError when the file cannot be
// opened, written or closed.
void WriteLineToFile(const std::string& fileName, const std::string& line, bool append);
