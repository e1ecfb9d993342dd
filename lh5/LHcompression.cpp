#include "lh5/LHcompression.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/AnsiText.h"
#include "common/Errors.h"
#include "common/UiServices.h"
#include "lh5/StreamIo.h"
#include "lh5/lh.h"

namespace fs = std::filesystem;

namespace {

const char* const NotRequired = "(not required)";
const char* const TempFileName = "Temp.tmp";

// Byte 0xB4 is the acute accent of Windows-1252.
const char* const MsgNoInput = "Input File doen\xB4t exists";
const char* const MsgOutputExists =
    "Output File does exists. You must enter a filename that are not exists.";
const char* const MsgNoOutput = "You must enter a filename.";
const char* const MsgSameFile = "Input File can\xB4t be the same as Output File";

fs::path FsPath(const std::string& name) { return fs::path(Cp1252ToUtf8(name)); }

// A file (not a folder) of exactly that name.
bool FileExists(const std::string& name) {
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
    if (!in) throw EInOutError("Cannot open file \"" + name + "\". " + SystemMessage(errno));
    return in;
}

// Creates a new file (an existing one is an error) that nobody may read whom
// `mode` does not let read: the compressed copy holds the same data as its
// input, so it gets no wider permissions. `owner` holds the file's lock of
// ownership.
std::ofstream CreateOutput(const std::string& name, mode_t mode, OwnedFile& owner) {
    const fs::path path = FsPath(name);
    if (const int error = owner.Create(path.string(), mode & 0666, true); error != 0)
        throw EInOutError("Cannot create file \"" + name + "\". " + SystemMessage(error));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw EInOutError("Cannot create file \"" + name + "\". " + SystemMessage(errno));
    return out;
}

// What tells whether a file changed: its identity, size and last write.
struct FileStamp {
    struct stat st {};

    static FileStamp Of(const std::string& name) {
        FileStamp stamp;
        if (::stat(FsPath(name).c_str(), &stamp.st) != 0)
            throw EInOutError("Cannot open file \"" + name + "\". " + SystemMessage(errno));
        return stamp;
    }
    bool operator==(const FileStamp& o) const {
        return st.st_dev == o.st.st_dev && st.st_ino == o.st.st_ino && st.st_size == o.st.st_size &&
               st.st_mtim.tv_sec == o.st.st_mtim.tv_sec && st.st_mtim.tv_nsec == o.st.st_mtim.tv_nsec;
    }
};

// A copy of a file that was written to while it was read would not be one
// consistent state of it.
void CheckUnchanged(const std::string& name, const FileStamp& before) {
    if (!(FileStamp::Of(name) == before))
        throw EInOutError("The file \"" + name +
                          "\" changed while it was compressed; the compressed copy is not kept");
}

void CloseOutput(std::ofstream& out) {
    errno = 0;
    out.close();
    if (!out) RaiseStreamWriteError(errno);
}

}  // namespace

TLHcompress::TLHcompress(IUiServices* Ui) : FUi(Ui) {}

void TLHcompress::SetInputFile(const std::string& Value) {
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
    FOutputOwner.Release();
    if (!FileExists(FInputFile)) {
        FUi->ErrorBox(MsgNoInput);
        return;
    }
    if (FAllowOverride) {
        CompressInPlace();
        return;
    }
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
    const FileStamp stamp = FileStamp::Of(FInputFile);
    std::ifstream in = OpenInput(FInputFile);
    Lh5InputSize(in);  // an input too large is refused before the output exists
    std::ofstream out = CreateOutput(FOutputFile, stamp.st.st_mode, FOutputOwner);
    try {
        CompressLh5Stream(in, out);
        CloseOutput(out);
        CheckUnchanged(FInputFile, stamp);
    } catch (...) {
        // A half-written file would look like a whole one and block the next
        // run ("Output File does exists"): remove it.
        out.close();
        std::error_code ec;
        fs::remove(FsPath(FOutputFile), ec);
        FOutputOwner.Release();
        throw;
    }
}

void TLHcompress::CompressInPlace() {
    // A symbolic link stays a link: the file it points to is replaced.
    std::string target = FInputFile;
    std::error_code ec;
    if (fs::is_symlink(FsPath(FInputFile), ec)) {
        const fs::path real = fs::canonical(FsPath(FInputFile), ec);
        if (ec)
            throw EInOutError("Cannot follow the link \"" + FInputFile + "\". " + ec.message());
        target = Utf8ToCp1252(real.string());
    }
    const std::string tempName = FolderOf(target) + TempFileName;
    if (fs::equivalent(FsPath(tempName), FsPath(target), ec))
        throw EInOutError("Cannot compress \"" + FInputFile +
                          "\" in place: its name is the one of the temporary file");
    if (FileExists(tempName)) fs::remove(FsPath(tempName), ec);

    bool created = false;
    try {
        const FileStamp stamp = FileStamp::Of(target);
        std::ifstream in = OpenInput(target);
        Lh5InputSize(in);
        std::ofstream out = CreateOutput(tempName, S_IRUSR | S_IWUSR, FOutputOwner);
        created = true;
        CompressLh5Stream(in, out);
        CloseOutput(out);
        in.close();
        CheckUnchanged(target, stamp);
        // The compressed file takes the place of the input with its owner and mode.
        const fs::path temp = FsPath(tempName);
        if (::chown(temp.c_str(), stamp.st.st_uid, stamp.st.st_gid) != 0 ||
            ::chmod(temp.c_str(), stamp.st.st_mode & 07777) != 0)
            throw EInOutError("Cannot give \"" + tempName + "\" the owner and mode of \"" +
                              target + "\". " + SystemMessage(errno));
        fs::rename(temp, FsPath(target), ec);
        if (ec)
            throw EInOutError("Cannot rename file \"" + tempName + "\" to \"" + target + "\". " +
                              ec.message());
    } catch (...) {
        if (created) fs::remove(FsPath(tempName), ec);
        FOutputOwner.Release();
        throw;
    }
    FOutputOwner.Release();  // renamed over the input: it is the input now
}
