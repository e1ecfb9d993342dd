#pragma once
// INI files with Windows profile semantics: sections and keys case-insensitive,
// values trimmed with one pair of enclosing quotes stripped, the first of
// duplicate keys wins, integers in decimal or 0x/$ hexadecimal (anything else
// gives the default). A write updates the file in place and keeps the rest.
#include <memory>
#include <string>
#include <vector>

class IniFile {
public:
    explicit IniFile(std::string fileName);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    const std::string& FileName() const { return fileName_; }

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    long ReadInteger(const std::string& section, const std::string& key, long defaultValue) const;
    // A whole number: 0 is false, any other number true; anything else the default.
    bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;
    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    std::vector<std::string> ReadSection(const std::string& section) const;  // key names

    // Each write saves the file at once (atomically replaced). Throws EInOutError.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, long value);
    void WriteBool(const std::string& section, const std::string& key, bool value);
    void DeleteKey(const std::string& section, const std::string& key);

    // Re-reads the file from disk.
    void Reload();

private:
    struct Impl;
    std::string fileName_;
    std::unique_ptr<Impl> impl_;
};
