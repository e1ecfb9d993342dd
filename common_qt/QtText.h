#pragma once
// Windows-1252 bytes <-> QString, through a 256-entry table (Latin-1 would be
// wrong for 0x80-0x9F). Only widgets see QString.
#include <QString>
#include <string>

QString FromAnsi(const std::string& bytes);
std::string ToAnsi(const QString& text);  // characters without a byte become '?'
