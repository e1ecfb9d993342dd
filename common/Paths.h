#pragma once
// Program folder and file look-up. Paths use '/'. Where Windows would find a
// file whatever its letter case (settings files, job files, fallback folders),
// the name is looked up case-insensitively, an exact match first; the case of
// a real path is never changed.
#include <string>

// The folder with a '/' appended when it does not end in one.
std::string IncludeTrailingSlash(std::string folder);

// The running program file (/proc/self/exe resolved); empty when unknown.
std::string ProgramFilePath();
// The folder of the running program file, ending in '/'.
std::string ProgramFolder();
// Environment variable that names another folder to run in than the program's.
inline constexpr const char* kAppDirVariable = "TESSAVOX_APP_DIR";
// The folder of a program's run files (the program folder of the original):
// the one that the environment variable TESSAVOX_APP_DIR names, else the
// folder of the program file; ending in '/'.
std::string AppFolder();
// `requested` when given (ending in '/'), else AppFolder().
std::string ResolveAppFolder(const std::string& requested);

// The path of `name` in `folder` (ending in '/'): an exact match first, else
// the first entry that differs only in letter case (ANSI rules), else the
// name as given.
std::string FindFileIgnoringCase(const std::string& folder, const std::string& name);

// The same look-up for a relative path of several names ("transfer/oz/OzData.Bin"):
// each name is looked up in the folder found for the one before it. Names not
// found stay as given.
std::string FindPathIgnoringCase(const std::string& folder, const std::string& relativePath);
