#include "dbservices/JobRunner.h"

#include <fcntl.h>
#include <ibase.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <regex>
#include <system_error>

#include "common/AnsiText.h"
#include "common/Clock.h"
#include "common/Errors.h"
#include "common/OwnedFile.h"
#include "common/UiServices.h"
#include "dbservices/IBApi.h"
#include "dbservices/StatisticsReport.h"
#include "fbclient/Database.h"
#include "lh5/LHcompression.h"

namespace fs = std::filesystem;

namespace {

bool AllSet(std::initializer_list<const std::string*> values) {
    for (const std::string* v : values)
        if (v->empty()) return false;
    return true;
}

// A restore takes the database online only at its very end: one that stopped
// early (a backup file cut short, say) leaves it shut down for maintenance,
// while the service may still report success.
bool RestoreCompleted(fb::Database& db) {
    fb::Transaction tr(db);
    tr.Start();
    fb::Statement q(db, tr, "select MON$SHUTDOWN_MODE from MON$DATABASE");
    q.Execute();
    const bool online = q.Fetch() && q.AsInteger(0) == 0;
    q.Close();
    tr.Rollback();
    return online;
}

std::string SystemReason(int error) { return std::strerror(error); }

// Why a partial file could not be made (OwnedFile::Create's error number).
std::string CreateFailureReason(int error) {
    return error == EBUSY ? "Another run of Dbcourier is writing it." : SystemReason(error);
}

// Removes a restore's work folder (see RestoreWork) that a killed run left:
// the files in it that no live process owns, then the folder once it is empty.
void RemoveUnownedWork(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        RemoveUnownedFile(it->path().string());
    ::rmdir(folder.c_str());  // fails, and the folder stays, while an owner's file is in it
}

// Removes, beside the file at `path` (a path of this system), what a killed
// run of this program left there: files and restore work folders named "*" +
// kPartialSuffix, and the scratch copy "<name>.<8 hex digits>.check" of the
// earlier check of a restore. Only what no live process owns goes: another
// run (another user's, say) may be writing beside the same file. Links are
// left alone.
void RemoveLeftoversBeside(const std::string& path) {
    const fs::path target(path);
    const std::string name = target.filename().string();
    const std::regex checkCopy(std::regex_replace(name, std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                                  R"(\$&)") +
                               R"(\.[0-9a-f]{8}\.check)");
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        const bool partial = entry.size() > std::strlen(kPartialSuffix) &&
                             entry.ends_with(kPartialSuffix);
        if (!partial && !std::regex_match(entry, checkCopy)) continue;
        std::error_code statError;
        const fs::file_type type = it->symlink_status(statError).type();
        if (type == fs::file_type::regular)
            RemoveUnownedFile(it->path().string());
        else if (partial && type == fs::file_type::directory)
            RemoveUnownedWork(it->path());
    }
}

// The permission bits that a file made from `source` may have: none that
// `source` (or, when it exists, `replaced`) does not have.
mode_t ModeNoWiderThan(const std::string& source, const std::string& replaced = {}) {
    mode_t mode = 0600;
    struct stat st {};
    if (::stat(source.c_str(), &st) == 0) mode = st.st_mode & 0666;
    if (!replaced.empty() && ::stat(replaced.c_str(), &st) == 0) mode &= st.st_mode;
    return mode;
}

// Flushes a file or a folder to disk; the system's error number, or 0.
int SyncToDisk(const std::string& path, bool folder) {
    const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// The file a path names: a link is followed, so that a new file takes the
// place of the file it points to, not of the link.
std::string FileBehind(const std::string& path) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) return path;
    const fs::path real = fs::canonical(path, ec);
    return ec ? path : real.string();
}

// An exclusive lock on a database file, as the database engine takes it on
// every database it has open; held while a restored copy takes its place.
class EngineLock {
public:
    explicit EngineLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), missing_(fd_ < 0 && errno == ENOENT) {}
    ~EngineLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;
    // False when an engine has the database open, or when the file cannot
    // be opened to find out (a file that is not there is free).
    bool Take() { return fd_ < 0 ? missing_ : ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

private:
    int fd_;
    bool missing_;
};

// Whether a database engine (a server) has the file at `path` open here: it
// holds a lock on every database it has open.
bool HeldOpenHere(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool held = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

std::string FolderOf(const std::string& path) {
    const fs::path p(path);
    return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

// Where a local restore writes its database: a folder of its own beside the
// target, "<target>" + kPartialSuffix, that only its owner may enter, holding
// the database under the target's name. The engine gives every database it
// creates the mode 0660, whatever the file had; the folder keeps the data
// from anyone whom the source does not let read it, from the start. The
// database file is made first, here, with its lock of ownership (see
// common/OwnedFile.h): the engine's restore with replace empties and reuses
// that file, so the lock holds through the restore, and a clean-up of another
// run leaves the folder alone. Gone with the object, with its database
// unless that has been moved into its place.
class RestoreWork {
public:
    explicit RestoreWork(const std::string& target)
        : folder_(target + kPartialSuffix),
          file_(folder_ + "/" + fs::path(target).filename().string()) {}
    ~RestoreWork() { Remove(); }
    RestoreWork(const RestoreWork&) = delete;
    RestoreWork& operator=(const RestoreWork&) = delete;

    // Makes the folder and the empty database in it; 0, or the system's error
    // number (EBUSY: another live run restores into the same place).
    int Create(mode_t mode) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) return errno;
            struct stat st {};
            if (::lstat(folder_.c_str(), &st) != 0) continue;  // removed by a clean-up: again
            if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return EEXIST;
            if ((st.st_mode & 07777) != 0700 && ::chmod(folder_.c_str(), 0700) != 0) return errno;
            const int error = owner_.Create(file_, mode);
            if (error != ENOENT) return error;  // ENOENT: the folder went meanwhile
        }
        return EBUSY;
    }
    const std::string& File() const { return file_; }
    // The database has taken the target's place: only the folder goes.
    void Moved() { owner_.Release(); }
    void Remove() {
        owner_.Remove();
        ::rmdir(folder_.c_str());  // stays while another run's file is in it
    }

private:
    std::string folder_;
    std::string file_;
    OwnedFile owner_;
};

}  // namespace

TJobRunner::TJobRunner(std::string appPath, DbcourierServices services)
    : appPath_(std::move(appPath)), s_(std::move(services)) {
    if (!s_.syncToDisk) s_.syncToDisk = SyncToDisk;
}

// Puts a complete file (flushed to disk) in the place of `target`, in one
// rename; on a failure the file is removed and `target` stays as it was. The
// file gets `mode` first, when one is given.
void TJobRunner::RenameOver(const std::string& complete, const std::string& target,
                            std::optional<mode_t> mode) {
    int error = !mode || ::chmod(complete.c_str(), *mode) == 0 ? 0 : errno;
    if (error == 0) error = s_.syncToDisk(complete, false);
    if (error == 0 && ::rename(complete.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(complete.c_str());
        throw EInOutError("Cannot put \"" + complete + "\" in the place of \"" + target + "\". " +
                          SystemReason(error));
    }
    s_.syncToDisk(FolderOf(target), true);  // the rename itself; the file is whole either way
}

int TJobRunner::RunJob() {
    job_ = ReadJob(appPath_);
    s_.view->SetHint(kHintIdle);
    // The job is consumed before its task runs, whatever the task's outcome.
    const std::string jobFile = JobFilePath(appPath_);
    std::error_code ec;
    if (fs::is_regular_file(jobFile, ec)) fs::remove(jobFile, ec);
    return Dispatch(job_.Task);
}

int TJobRunner::Dispatch(const std::string& taskWord) {
    const std::string word = AsciiUpperCase(taskWord);
    if (word == "BACKUP-RESTORE") return RunTask([this] { return DoBackupRestore(); });
    if (word == "BACKUP") return RunTask([this] { return DoBackup(); });
    if (word == "RESTORE") return RunTask([this] { return DoRestore(); });
    if (word == "EMAILREPORT") return RunTask([this] { return DoReport(true); });
    if (word == "REPORT") return RunTask([this] { return DoReport(false); });
    return word.empty() ? kExitDone : kExitFailed;
}

int TJobRunner::RunTask(const std::function<bool()>& task) {
    busy_ = true;
    s_.services->SetSilenceLimitSeconds(job_.ServiceSilenceSeconds);
    s_.view->StartAnimation();
    s_.view->ProcessMessages();
    bool done = false;
    try {
        done = task();
    } catch (const std::exception& e) {
        s_.ui->ErrorBox(e.what());
    } catch (...) {
        s_.ui->ErrorBox("Unknown error");
    }
    busy_ = false;
    return done ? kExitDone : kExitFailed;
}

void TJobRunner::ShowServerFailure(const std::string& what) {
    // A server that could not be reached has had its box already.
    if (!s_.services->FailureShown()) s_.ui->ErrorBox(what + ":\n" + s_.services->LastError());
}

bool TJobRunner::BackupPart() {
    s_.view->SetHint(kHintBackup);
    if (!job_.ServerName.empty() && !ProbeServerFolder(job_.GBKpath).error.empty()) {
        // Not known where its files are: GBKpath is left alone.
        if (!s_.services->LocateServer(true, ServerText(job_.ServerName), job_.UserName,
                                       job_.Password))
            return false;
        s_.ui->ErrorBox("The backup of " + job_.GDBpath + " into " + job_.GBKpath + " failed:\n" +
                        ProbeServerFolder(job_.GBKpath).error);
        return false;
    }
    // A scratch database that a killed restore into this database left goes
    // with the next backup of the database too, not only with the next
    // restore: the nightly job is a backup.
    if (!job_.ServerName.empty()) DropServerScratch(DiskPath(job_.GDBpath) + kServerScratchSuffix);
    if (job_.ServerName.empty() || ProbeServerFolder(job_.GBKpath).here) {
        if (!BackupByRename()) return false;
    } else if (!s_.services->Backup(ServerText(job_.ServerName), DiskPath(job_.GDBpath),
                                    DiskPath(job_.GBKpath), job_.UserName, job_.Password)) {
        // The files of a server elsewhere are not ours to rename, and its
        // services cannot rename them: its backup goes straight into GBKpath.
        ShowServerFailure("The backup of " + job_.GDBpath + " into " + job_.GBKpath + " failed");
        return false;
    }
    // Old backups go only once the new one is there, and never the new one.
    if (!job_.GBKCorePath.empty()) {
        s_.view->SetHint(kHintPurge);
        PurgeOldBackups(job_.GBKCorePath, job_.NumBackupsToKeep, job_.GBKpath);
    }
    return true;
}

// A backup by the embedded engine, or by a server whose files are this
// machine's, is written under a name that the purge does not count and takes
// the place of GBKpath only once the server has reported it complete: a
// failed or killed backup leaves the last good one as it was (a server
// removes the file of a backup that did not end well).
bool TJobRunner::BackupByRename() {
    const std::string what = "The backup of " + job_.GDBpath + " into " + job_.GBKpath + " failed";
    const bool server = !job_.ServerName.empty();
    const std::string db = DiskPath(job_.GDBpath);
    const std::string gbk = FileBehind(DiskPath(job_.GBKpath));
    const std::string partial = gbk + kPartialSuffix;
    RemoveLeftoversBeside(gbk);
    // Made before the server writes into it, so that the patient data in it is
    // never open to more users than the database is; its lock of ownership is
    // held until it has its real name.
    const mode_t mode = ModeNoWiderThan(db);
    OwnedFile owner;
    if (const int error = owner.Create(partial, mode); error != 0) {
        s_.ui->ErrorBox(what + ":\nCannot create \"" + partial + "\". " +
                        CreateFailureReason(error));
        return false;
    }
    std::optional<mode_t> finalMode = mode;
    if (server) {
        // A server writes into the file that is there when it may (it keeps
        // the file and its lock); that takes the server's owner. Where that
        // cannot be given, the server makes the file itself, as it makes
        // GBKpath, with its own owner and mode.
        const ServerFolder& folder = ProbeServerFolder(job_.GBKpath);
        if (::lchown(partial.c_str(), folder.uid, folder.gid) != 0) {
            owner.Remove();
            finalMode.reset();
        }
    }
    if (!s_.services->Backup(ServerText(job_.ServerName), db, partial, job_.UserName,
                             job_.Password)) {
        owner.Remove();
        ShowServerFailure(what);
        return false;
    }
    RenameOver(partial, gbk, finalMode);
    return true;
}

// Asks the server to make a small database beside `path` (a path as the
// server sees it), and looks for it here: the server's files are this
// machine's when the database is found under the same name, held open by the
// server, readable, in a folder where this program may rename files. Asked
// once per folder and run.
const TJobRunner::ServerFolder& TJobRunner::ProbeServerFolder(const std::string& path) {
    const std::string probe = DiskPath(path) + kServerProbeSuffix;
    const std::string folder = FolderOf(probe);
    if (const auto known = serverFolders_.find(folder); known != serverFolders_.end())
        return known->second;
    ServerFolder answer;
    fb::Database db;
    try {
        const std::string name = fb::Database::ConnectionName(job_.ServerName, probe);
        try {
            db.Create(name, job_.UserName, job_.Password);
        } catch (const EDatabaseError&) {
            DropServerScratch(probe);  // a killed run's
            db.Create(name, job_.UserName, job_.Password);
        }
        struct stat st {};
        answer.here = HeldOpenHere(probe) && ::stat(probe.c_str(), &st) == 0 &&
                      ::access(folder.c_str(), W_OK | X_OK) == 0;
        answer.uid = st.st_uid;
        answer.gid = st.st_gid;
        db.Drop();
    } catch (const EDatabaseError& e) {
        // A server whose administrator allows databases in some folders only
        // (DatabaseAccess) shows nothing of the others: they count as
        // elsewhere. Any other failure (no right to write there, a full disk)
        // would fail the backup too.
        if (e.IscCode() != isc_conf_access_denied) answer.error = e.what();
    }
    return serverFolders_[folder] = answer;
}

// Drops, through the server, a scratch database that a killed run left at
// `path` (as the server sees it), wherever the server is. One that a live run
// is still restoring refuses the attachment, and stays.
void TJobRunner::DropServerScratch(const std::string& path) {
    fb::Database db;
    try {
        db.Connect(fb::Database::ConnectionName(job_.ServerName, path), job_.UserName,
                   job_.Password);
        db.Drop();
    } catch (const EDatabaseError&) {
        // None there, or in use.
    }
}

bool TJobRunner::RestoreOver(const std::string& dbPath) {
    s_.view->SetHint(kHintRestore);
    const std::string what = "The restore of " + job_.GBKpath + " into " + dbPath;
    if (!s_.services->Restore(ServerText(job_.ServerName), DiskPath(dbPath), DiskPath(job_.GBKpath),
                              job_.UserName, job_.Password)) {
        ShowServerFailure(what + " failed");
        return false;
    }
    fb::Database db;
    db.Connect(fb::Database::ConnectionName(job_.ServerName, DiskPath(dbPath)), job_.UserName,
               job_.Password);
    if (!RestoreCompleted(db)) {
        s_.ui->ErrorBox(what + " stopped before the end of the backup");
        return false;
    }
    db.Disconnect();
    return true;
}

bool TJobRunner::DoBackup() {
    if (!AllSet({&job_.GDBpath, &job_.GBKpath, &job_.UserName, &job_.Password})) return true;
    const bool done = BackupPart();
    s_.view->SetHint(kHintIdle);
    return done;
}

// A restore with replace drops the database before it reads the backup, so a
// server restores the backup into a scratch database beside it first. Where
// the server's files are this machine's, that database, online and complete,
// takes the database's place in one rename; otherwise it shows that the
// backup can be restored, is dropped, and the server restores over the
// database. A backup that cannot be restored leaves the database alone.
bool TJobRunner::RestoreThroughServer(const std::string& dbPath) {
    s_.view->SetHint(kHintRestore);
    // A scratch database that a killed run left is replaced by this restore
    // (or dropped below when the restore fails), through the server; one
    // that a live run is still restoring into is in use, and this restore
    // fails.
    const std::string scratch = DiskPath(dbPath) + kServerScratchSuffix;
    bool restored = s_.services->Restore(ServerText(job_.ServerName), scratch,
                                         DiskPath(job_.GBKpath), job_.UserName, job_.Password);
    std::string error = s_.services->LastError();
    const bool shown = s_.services->FailureShown();
    bool here = false;
    try {
        fb::Database check;
        check.Connect(fb::Database::ConnectionName(job_.ServerName, scratch), job_.UserName,
                      job_.Password);
        if (restored && !RestoreCompleted(check)) {
            restored = false;
            error = "The restore stopped before the end of the backup.";
        }
        // The server has the scratch database open: found here, it is this
        // machine's file.
        here = restored && HeldOpenHere(scratch) &&
               ::access(FolderOf(scratch).c_str(), W_OK | X_OK) == 0;
        if (here)
            check.Disconnect();
        else
            check.Drop();
    } catch (const EDatabaseError&) {
        if (restored) throw;  // the scratch database must go before the real restore
    }
    if (!restored) {
        if (!shown)
            s_.ui->ErrorBox("The backup " + job_.GBKpath + " cannot be restored; " + dbPath +
                            " is left as it was:\n" + error);
        return false;
    }
    if (!here) return RestoreOver(dbPath);
    const std::string target = FileBehind(DiskPath(dbPath));
    RemoveLeftoversBeside(target);  // what killed runs of older versions left here
    // Never under a server that has the database open (its writes would go
    // to a file that is no longer there): while this lock is held, the
    // server cannot open it either.
    EngineLock lock(target);
    if (!lock.Take()) {
        DropServerScratch(scratch);
        s_.ui->ErrorBox("The database " + dbPath + " is in use; it is left as it was, and the " +
                        "restore of " + job_.GBKpath + " was not put in its place");
        return false;
    }
    // The server's database keeps the server's owner and mode.
    RenameOver(scratch, target, std::nullopt);
    return true;
}

// A local restore goes into a scratch database beside the target, which takes
// the target's place in one rename once it is online and complete: a backup
// that cannot be restored, a full disk or a kill leave the target as it was.
bool TJobRunner::RestoreByRename(const std::string& dbPath) {
    s_.view->SetHint(kHintRestore);
    const std::string target = FileBehind(DiskPath(dbPath));
    const std::string gbk = DiskPath(job_.GBKpath);
    RemoveLeftoversBeside(target);
    const mode_t mode = ModeNoWiderThan(gbk, target);
    RestoreWork work(target);
    if (const int error = work.Create(mode); error != 0) {
        s_.ui->ErrorBox("The restore of " + job_.GBKpath + " into " + dbPath + " failed:\n" +
                        "Cannot create \"" + work.File() + "\". " +
                        CreateFailureReason(error));
        return false;
    }
    const std::string scratch = work.File();
    bool restored = s_.services->Restore({}, scratch, gbk, job_.UserName, job_.Password);
    std::string error = s_.services->LastError();
    const bool shown = s_.services->FailureShown();
    try {
        if (restored) {
            fb::Database check;
            check.Connect(fb::Database::ConnectionName({}, scratch), job_.UserName, job_.Password);
            if (!RestoreCompleted(check)) {
                restored = false;
                error = "The restore stopped before the end of the backup.";
            }
            check.Disconnect();
        }
    } catch (...) {
        work.Remove();
        throw;
    }
    if (!restored) {
        work.Remove();
        if (!shown)
            s_.ui->ErrorBox("The backup " + job_.GBKpath + " cannot be restored; " + dbPath +
                            " is left as it was:\n" + error);
        return false;
    }
    // A database that a server or another program has open is not replaced
    // under it: its writes would go to a file that is no longer there.
    EngineLock lock(target);
    if (!lock.Take()) {
        work.Remove();
        s_.ui->ErrorBox("The database " + dbPath + " is in use; it is left as it was, and the " +
                        "restore of " + job_.GBKpath + " was not put in its place");
        return false;
    }
    RenameOver(scratch, target, mode);
    work.Moved();
    return true;  // the empty work folder goes with `work`
}

bool TJobRunner::DoRestore() {
    if (!AllSet({&job_.GDBpath, &job_.GBKpath, &job_.UserName, &job_.Password})) return true;
    if (job_.ServerName.empty()) return RestoreByRename(job_.GDBpath);
    return RestoreThroughServer(job_.GDBpath);
}

bool TJobRunner::DoBackupRestore() {
    DateTimeFields timeBasis;
    bool backedUp = false;
    if (AllSet({&job_.GDBpath, &job_.GBKpath, &job_.UserName, &job_.Password})) {
        timeBasis = UtcNowFields();
        // A failed backup ends the chain: the file there is not this backup.
        if (!BackupPart()) {
            s_.view->SetHint(kHintIdle);
            return false;
        }
        backedUp = true;
    }
    s_.clock->Sleep(kPauseBeforeRestoreMs);
    bool done = true;
    if (AllSet({&job_.NewGDBpath, &job_.GBKpath, &job_.UserName, &job_.Password})) {
        if (!backedUp) timeBasis = UtcNowFields();
        if (job_.ServerName.empty())
            done = RestoreByRename(job_.NewGDBpath) && MakeCompressedCopy(timeBasis);
        else
            done = RestoreThroughServer(job_.NewGDBpath);
    }
    s_.view->SetHint(kHintIdle);
    return done;
}

// The restored copy compressed into a .cmp file beside it. The file is
// written under a temporary name and takes the place of an older one only
// when it is complete, so that the last good copy is never lost.
bool TJobRunner::MakeCompressedCopy(const DateTimeFields& timeBasis) {
    const std::string cmpName = ChangeFileExt(job_.NewGDBpath, ".cmp");
    const std::string tempName = cmpName + ".tmp";
    std::error_code ec;
    if (fs::equivalent(DiskPath(cmpName), DiskPath(job_.NewGDBpath), ec)) {
        s_.ui->ErrorBox("The compressed copy " + cmpName + " would replace the database itself");
        return false;
    }
    // What a run that was stopped half-way left behind (not what another run
    // is writing).
    RemoveUnownedFile(DiskPath(tempName));

    TLHcompress compressor(s_.ui);
    compressor.SetInputFile(job_.NewGDBpath);
    compressor.SetOutputFile(tempName);
    s_.view->SetHint(kHintCompress);
    try {
        compressor.Compress();
    } catch (const EInOutError& e) {
        throw EInOutError("The compressed copy " + cmpName + " could not be made; the older one " +
                          "stays. " + e.what());
    }
    if (!fs::is_regular_file(DiskPath(tempName), ec)) return false;  // its box told why

    // In local-time listings the file shows the UTC clock time of the backup's start.
    if (const auto time = CmpFileTime(timeBasis)) {
        const timespec times[2] = {{0, UTIME_OMIT}, {*time, 0}};
        if (::utimensat(AT_FDCWD, DiskPath(tempName).c_str(), times, 0) != 0) {
            const int err = errno;
            fs::remove(DiskPath(tempName), ec);
            throw EInOutError("Cannot set the time of \"" + tempName + "\". " +
                              std::strerror(err));
        }
    }
    // Flushed like the backup and the database, so that a power cut leaves
    // the old copy or the new one, never an empty file. Its mode is the one
    // the compressor gave it.
    struct stat st {};
    const mode_t mode = ::stat(DiskPath(tempName).c_str(), &st) == 0 ? st.st_mode & 07777 : 0600;
    RenameOver(DiskPath(tempName), DiskPath(cmpName), mode);
    return true;  // the compressor's lock on it goes with the compressor
}

bool TJobRunner::DoReport(bool withMail) {
    TStatisticsReport report(job_, appPath_, s_);
    return report.Run(withMail);
}
