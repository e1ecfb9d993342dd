#include "dbservices/JobRunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <random>
#include <system_error>

#include "common/AnsiText.h"
#include "common/Clock.h"
#include "common/Errors.h"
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

// A name beside a database for a scratch copy that nothing else uses.
std::string ScratchNameBeside(const std::string& dbPath) {
    std::random_device random;
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, ".%08x.check", random());
    return dbPath + suffix;
}

}  // namespace

TJobRunner::TJobRunner(std::string appPath, DbcourierServices services)
    : appPath_(std::move(appPath)), s_(std::move(services)) {}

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
    if (!s_.services->Backup(ServerText(job_.ServerName), DiskPath(job_.GDBpath),
                             DiskPath(job_.GBKpath), job_.UserName, job_.Password)) {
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

// A restore with replace drops the database before it reads the backup: the
// backup is restored into a scratch database beside it first, which is then
// dropped, so that a backup that cannot be restored leaves the database alone.
bool TJobRunner::CheckBackupRestores(const std::string& dbPath) {
    const std::string scratch = ScratchNameBeside(dbPath);
    s_.view->SetHint(kHintRestore);
    bool restored =
        s_.services->Restore(ServerText(job_.ServerName), DiskPath(scratch),
                             DiskPath(job_.GBKpath), job_.UserName, job_.Password);
    std::string error = s_.services->LastError();
    const bool shown = s_.services->FailureShown();
    fb::Database check;
    try {
        check.Connect(fb::Database::ConnectionName(job_.ServerName, DiskPath(scratch)),
                      job_.UserName, job_.Password);
        if (restored && !RestoreCompleted(check)) {
            restored = false;
            error = "The restore stopped before the end of the backup.";
        }
        check.Drop();
    } catch (const EDatabaseError&) {
        if (restored) throw;  // the scratch copy must go before the real restore
    }
    if (!restored && !shown)
        s_.ui->ErrorBox("The backup " + job_.GBKpath + " cannot be restored; " + dbPath +
                        " is left as it was:\n" + error);
    return restored;
}

bool TJobRunner::DoRestore() {
    if (!AllSet({&job_.GDBpath, &job_.GBKpath, &job_.UserName, &job_.Password})) return true;
    return CheckBackupRestores(job_.GDBpath) && RestoreOver(job_.GDBpath);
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
        done = RestoreOver(job_.NewGDBpath);
        if (done && job_.ServerName.empty()) done = MakeCompressedCopy(timeBasis);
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
    // What a run that was stopped half-way left behind.
    if (fs::is_regular_file(fs::symlink_status(DiskPath(tempName), ec)))
        fs::remove(DiskPath(tempName), ec);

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
    fs::rename(DiskPath(tempName), DiskPath(cmpName), ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(DiskPath(tempName), ignored);
        throw EInOutError("Cannot rename \"" + tempName + "\" to \"" + cmpName + "\". " +
                          ec.message());
    }
    return true;
}

bool TJobRunner::DoReport(bool withMail) {
    TStatisticsReport report(job_, appPath_, s_);
    return report.Run(withMail);
}
