#pragma once
// The small utility unit that all three programs compile in.
#include <cstdint>
#include <string>
#include <vector>

// 0..9 give '0'..'9', 10..15 give 'A'..'F', anything above 15 gives '-'.
char HexDigit(uint8_t value);

// Writes one line followed by CR LF. An empty file name does nothing.
// append true and an existing file: the line goes to its end; otherwise the
// file is created or emptied first. Throws EInOutError when the file cannot be
// opened, written or closed.
void WriteLineToFile(const std::string& fileName, const std::string& line, bool append);

// File masks of Dbcourier's purge. A mask is a folder (everything up to its
// last '/' or '\', none: the current folder) and a name pattern where '*'
// stands for any run of characters and '?' for one; names match whatever their
// letter case (ANSI rules). Every entry counts, folders included. Masks and
// results are Windows-1252 text; the names on disk are UTF-8, and an entry
// whose name has no Windows-1252 spelling matches nothing.

// The number of entries that match the mask; 0 when its folder cannot be read.
int CountMatchingFiles(const std::string& mask);

// The matching entry with the oldest last-write time, as the mask's folder
// (with '/' for '\') followed by the entry's name; on equal times the entry
// listed first wins. Entries whose result is in `passOver` are not considered.
// Empty when nothing is left.
std::string OldestMatchingFile(const std::string& mask,
                               const std::vector<std::string>& passOver = {});

// Drive checks of the re-export utility. On Linux a removable drive is a
// medium mounted below /media/NAME or /run/media/USER/NAME; its "drive" is that
// mount folder.
//
// True when the path (made absolute against the working folder and
// normalised) lies on such a drive.
bool IsRemovableDrive(const std::string& path);
// True when the file system of the path's drive can be asked for its free
// space (statvfs succeeds on the drive's folder; "/" for a path on no
// removable drive).
bool IsDriveReady(const std::string& path);
// The folder that stands for the path's drive, as described above.
std::string DriveRoot(const std::string& path);
