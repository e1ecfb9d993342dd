/*
 * Compresses one file with the lh5 method, either into a new file that must not exist yet or in
 * place through a temporary file in the input's folder that then replaces the input. The setters
 * keep the settings consistent: an input is taken only when it names an existing file, and
 * allowing override swaps the output name for the "(not required)" marker. Compress checks the
 * settings in order, shows an error box and returns at the first failed check, while I/O failures
 * leave as EInOutError exceptions.
 */
#include "dbservices/LHcompression.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/AnsiText.h"
#include "common/Errors.h"
#include "common/UiServices.h"
#include "dbservices/lh.h"

namespace fs = std::filesystem;

namespace {

// While override is on, this marker stands as the output name, and SetAllowOverride clears it
// again when override is turned off.
const char* const NotRequired = "(not required)";
// Made in the input's folder, so the closing rename replaces the input within that same folder.
const char* const TempFileName = "Temp.tmp";

// Byte 0xB4 is the acute accent of Windows-1252.
const char* const MsgNoInput = "Input File doen\xB4t exists";
const char* const MsgOutputExists =
    "Output File does exists. You must enter a filename that are not exists.";
const char* const MsgNoOutput = "You must enter a filename.";
const char* const MsgSameFile = "Input File can\xB4t be the same as Output File";

// Names are kept in Windows-1252 and turned into UTF-8 only for the file system.
fs::path FsPath(const std::string& name) { return fs::path(Cp1252ToUtf8(name)); }

// A file (not a folder) of exactly that name.
bool FileExists(const std::string& name) {
    // An empty name is never a file, so an empty output passes the exists check and reaches the
    // "enter a filename" box.
    if (name.empty()) return false;
    std::error_code ec;
    const fs::file_status st = fs::status(FsPath(name), ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

// The folder part of a path, with its final separator; empty when there is none.
std::string FolderOf(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string SystemMessage(int err) { return std::generic_category().message(err); }

std::ifstream OpenInput(const std::string& name) {
    std::ifstream in(FsPath(name), std::ios::binary);
    // errno is read straight after the failed open, before other calls can change it.
    if (!in) throw EInOutError("Cannot open file \"" + name + "\". " + SystemMessage(errno));
    return in;
}

std::ofstream CreateOutput(const std::string& name) {
    std::ofstream out(FsPath(name), std::ios::binary | std::ios::trunc);
    if (!out) throw EInOutError("Cannot create file \"" + name + "\". " + SystemMessage(errno));
    return out;
}

void CloseOutput(std::ofstream& out) {
    out.close();
    // Closing flushes the buffer, so a failed write may show only here.
    if (!out) throw EInOutError("Stream write error");
}

}  // namespace

TLHcompress::TLHcompress(IUiServices* Ui) : FUi(Ui) {}

void TLHcompress::SetInputFile(const std::string& Value) {
    // A name of no existing file is ignored and the earlier input stays.
    if (FileExists(Value)) FInputFile = Value;
}

void TLHcompress::SetOutputFile(const std::string& Value) {
    FOutputFile = FAllowOverride ? std::string(NotRequired) : Value;
}

void TLHcompress::SetAllowOverride(bool Value) {
    FAllowOverride = Value;
    if (Value)
        FOutputFile = NotRequired;
    else if (FOutputFile == NotRequired)
        FOutputFile.clear();
}

void TLHcompress::Compress() {
    if (!FileExists(FInputFile)) {
        FUi->ErrorBox(MsgNoInput);
        return;
    }
    if (FAllowOverride) {
        CompressInPlace();
        return;
    }
    // Checked before the empty and same-name tests, so an output naming the existing input itself
    // gets the exists box.
    if (FileExists(FOutputFile)) {
        FUi->ErrorBox(MsgOutputExists);
        return;
    }
    if (FOutputFile.empty()) {
        FUi->ErrorBox(MsgNoOutput);
        return;
    }
    if (AnsiSameText(FInputFile, FOutputFile)) {
        FUi->ErrorBox(MsgSameFile);
        return;
    }
    CompressToNewFile();
}

void TLHcompress::CompressToNewFile() {
    std::ifstream in = OpenInput(FInputFile);
    Lh5InputSize(in);  // an input too large is refused before the output exists
    std::ofstream out = CreateOutput(FOutputFile);
    try {
        CompressLh5Stream(in, out);
        CloseOutput(out);
    } catch (...) {
        // A half-written file would look like a whole one and block the next
        // run ("Output File does exists"): remove it.
        out.close();
        std::error_code ec;
        // Errors from remove are dropped so that the first exception is the one rethrown.
        fs::remove(FsPath(FOutputFile), ec);
        throw;
    }
}

void TLHcompress::CompressInPlace() {
    const std::string tempName = FolderOf(FInputFile) + TempFileName;
    std::error_code ec;
    // Guards against removing the input itself below; when Temp.tmp does not exist, equivalent
    // sets ec and yields false.
    if (fs::equivalent(FsPath(tempName), FsPath(FInputFile), ec))
        throw EInOutError("Cannot compress \"" + FInputFile +
                          "\" in place: its name is the one of the temporary file");
    // A temp file left by an earlier run is removed; if that fails, CreateOutput reports it.
    if (FileExists(tempName)) fs::remove(FsPath(tempName), ec);

    bool created = false;
    try {
        std::ifstream in = OpenInput(FInputFile);
        Lh5InputSize(in);
        std::ofstream out = CreateOutput(tempName);
        created = true;
        CompressLh5Stream(in, out);
        CloseOutput(out);
        // The input is closed before the rename replaces it.
        in.close();
        fs::rename(FsPath(tempName), FsPath(FInputFile), ec);
        if (ec)
            throw EInOutError("Cannot rename file \"" + tempName + "\" to \"" + FInputFile +
                              "\". " + ec.message());
    } catch (...) {
        // On any failure the input is left as it was; only a temp file this call created is
        // removed.
        if (created) fs::remove(FsPath(tempName), ec);
        throw;
    }
}
