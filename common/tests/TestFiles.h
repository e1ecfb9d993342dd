#pragma once
// Whole files as bytes, for tests. Compiled into the test programs that need it.
#include <string>

std::string ReadFileBytes(const std::string& path);  // empty when it cannot be read
void WriteFileBytes(const std::string& path, const std::string& bytes);  // replaces the file
bool FileExists(const std::string& path);
