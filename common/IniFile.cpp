#include "common/IniFile.h"

// Settings are Windows-1252 bytes: no character conversion.
#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "common/AnsiText.h"
#include "common/Errors.h"

// Multi-key, so that a duplicate key keeps every value and a read sees the
// first one, as Windows does. Sections and keys are matched without regard to
// letter case here, by the ANSI rules, before the parser is asked.
struct IniFile::Impl {
    CSimpleIniA ini{false, true, false};
    Impl() { ini.SetSpaces(false); }  // "key=value", as Windows writes it

    // The stored spelling of a section, or the given one when there is none.
    std::string Section(const std::string& name) const {
        CSimpleIniA::TNamesDepend sections;
        ini.GetAllSections(sections);
        sections.sort(CSimpleIniA::Entry::LoadOrder());
        for (const auto& s : sections)
            if (AnsiSameText(s.pItem, name)) return s.pItem;
        return name;
    }
    std::string Key(const std::string& section, const std::string& name) const {
        CSimpleIniA::TNamesDepend keys;
        ini.GetAllKeys(section.c_str(), keys);
        keys.sort(CSimpleIniA::Entry::LoadOrder());
        for (const auto& k : keys)
            if (AnsiSameText(k.pItem, name)) return k.pItem;
        return name;
    }
    const char* Value(const std::string& section, const std::string& key) const {
        const std::string s = Section(section);
        return ini.GetValue(s.c_str(), Key(s, key).c_str(), nullptr);
    }
};

namespace {

std::string Unquote(const std::string& raw) {
    std::string v = Trim(raw);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

IniFile::IniFile(std::string fileName) : fileName_(std::move(fileName)), impl_(new Impl) { Reload(); }

IniFile::~IniFile() = default;

void IniFile::Reload() {
    impl_->ini.Reset();
    std::ifstream in(fileName_, std::ios::binary);
    if (!in) return;  // a missing file reads as empty
    std::ostringstream text;
    text << in.rdbuf();
    impl_->ini.LoadData(text.str());
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
    const char* v = impl_->Value(section, key);
    return v ? Unquote(v) : defaultValue;
}

long IniFile::ReadInteger(const std::string& section, const std::string& key,
                          long defaultValue) const {
    const char* v = impl_->Value(section, key);
    if (!v) return defaultValue;
    int value = 0;
    const std::string text = Unquote(v);
    try {
        value = StrToInt(text);
    } catch (const EConvertError&) {
        return defaultValue;
    }
    return value;
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool IniFile::SectionExists(const std::string& section) const {
    return impl_->ini.GetSection(impl_->Section(section).c_str()) != nullptr;
}

bool IniFile::ValueExists(const std::string& section, const std::string& key) const {
    return impl_->Value(section, key) != nullptr;
}

std::vector<std::string> IniFile::ReadSection(const std::string& section) const {
    CSimpleIniA::TNamesDepend keys;
    impl_->ini.GetAllKeys(impl_->Section(section).c_str(), keys);
    keys.sort(CSimpleIniA::Entry::LoadOrder());
    std::vector<std::string> names;
    for (const auto& k : keys) {
        bool seen = false;
        for (const auto& n : names) seen = seen || AnsiSameText(n, k.pItem);
        if (!seen) names.emplace_back(k.pItem);
    }
    return names;
}

namespace {

// Writes the file through a temporary beside it and renames it into place, so
// a failure half-way never leaves a damaged settings file.
void SaveAtomically(CSimpleIniA& ini, const std::string& fileName) {
    std::string data;
    if (ini.Save(data) < 0) throw EInOutError("Cannot write settings file \"" + fileName + "\"");
    // Line ends CR LF, as every text file the programs write.
    std::string crlf;
    crlf.reserve(data.size() + data.size() / 16);
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) crlf += '\r';
        crlf += data[i];
    }
    const std::string tmp = fileName + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw EInOutError("Cannot create file \"" + tmp + "\"");
        out.write(crlf.data(), static_cast<std::streamsize>(crlf.size()));
        out.flush();
        if (!out) {
            std::remove(tmp.c_str());
            throw EInOutError("Cannot write settings file \"" + fileName + "\"");
        }
    }
    if (std::rename(tmp.c_str(), fileName.c_str()) != 0) {
        std::remove(tmp.c_str());
        throw EInOutError("Cannot replace settings file \"" + fileName + "\"");
    }
}

}  // namespace

void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
    Reload();  // keep what others wrote meanwhile
    const std::string s = impl_->Section(section);
    impl_->ini.SetValue(s.c_str(), impl_->Key(s, key).c_str(), value.c_str(), nullptr, true);
    SaveAtomically(impl_->ini, fileName_);
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, long value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void IniFile::DeleteKey(const std::string& section, const std::string& key) {
    Reload();
    const std::string s = impl_->Section(section);
    if (impl_->ini.Delete(s.c_str(), impl_->Key(s, key).c_str(), true)) SaveAtomically(impl_->ini, fileName_);
}
