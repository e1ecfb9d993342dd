#pragma once
// The work of Dbcourier without its window: read the job, delete the job
// file, run the one task it names (backup with purge, restore, backup-restore
// with a compressed copy, statistics report) inside the task frame, and tell
// by an exit status how it went.
#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "common/DateTime.h"
#include "common/Regional.h"
#include "dbservices/Job.h"

class IClock;
class IDialUp;
class IMailer;
class IUiServices;
class TIButils;

// Exit status of a run.
enum ExitStatus : int {
    kExitDone = 0,        // the task was done, or nothing was asked
    kExitFailed = 1,      // the task failed (a box told why), or the task word is unknown
    kExitSecondCopy = 2,  // another copy of the program runs
};

// What the window does for a task: the tray hint, the tray animation, and
// the window messages processed in long waits.
class ITaskView {
public:
    virtual ~ITaskView() = default;
    virtual void SetHint(const std::string& hint) = 0;
    virtual void StartAnimation() = 0;
    virtual void ProcessMessages() = 0;
};

// The services a run uses; they must outlive the runner.
struct DbcourierServices {
    IUiServices* ui = nullptr;
    IClock* clock = nullptr;  // the waits and the report's date
    TIButils* services = nullptr;
    ITaskView* view = nullptr;
    IDialUp* dialUp = nullptr;
    IMailer* mailer = nullptr;
    RegionalSettings regional;
    // Flushes a file (folder false) or a folder to disk; the system's error
    // number, or 0. Empty: fsync. Every file that replaces another is
    // flushed before its rename and its folder after.
    std::function<int(const std::string& path, bool folder)> syncToDisk;
};

inline constexpr const char* kHintIdle = "Vantex data services";
inline constexpr const char* kHintPurge = "Purging old backups";
inline constexpr const char* kHintBackup = "Performing Backup...";
inline constexpr const char* kHintRestore = "Performing Restore...";
inline constexpr const char* kHintCompress = "Performing Compress...";
inline constexpr const char* kBusyCloseMessage = "Can't close at the moment, backup in progress";
inline constexpr unsigned kPauseBeforeRestoreMs = 1000;
// Appended to the name of a backup or a restored database while the server
// writes it: the file takes its real name only once it is complete. Such a
// file left by a run that was killed is removed by the next run.
inline constexpr const char* kPartialSuffix = ".dbcourier-partial";
// Appended to the name of a database for the scratch database into which a
// server restores a backup first. A scratch database that a killed run left
// is dropped through the server by the next run.
inline constexpr const char* kServerScratchSuffix = ".dbcourier-scratch";
// Appended to the name of a backup for the small database that a server
// makes beside it to show whether its files are this machine's.
inline constexpr const char* kServerProbeSuffix = ".dbcourier-probe";

class TJobRunner {
public:
    // appPath: the folder of the job file and the statistics files, ending in '/'.
    TJobRunner(std::string appPath, DbcourierServices services);

    // Reads the job, sets the idle hint, deletes the job file and runs the
    // task that the job's word names; returns the exit status.
    int RunJob();

    // Runs the task of a word (upper-cased, ASCII letters only, compared
    // exactly) on the job given; the exit status.
    int Dispatch(const std::string& taskWord);
    void SetJob(const TJob& job) { job_ = job; }
    const TJob& Job() const { return job_; }

    // True while a task runs: the window must not close then.
    bool Busy() const { return busy_; }

    // The tasks; each returns false when it failed (a box told why) and true
    // when it was done or a required setting was empty.
    bool DoBackup();
    bool DoRestore();
    bool DoBackupRestore();
    bool DoReport(bool withMail);

private:
    int RunTask(const std::function<bool()>& task);
    bool BackupPart();
    bool BackupByRename();
    bool RestoreOver(const std::string& dbPath);
    bool RestoreByRename(const std::string& dbPath);
    bool RestoreThroughServer(const std::string& dbPath);
    bool MakeCompressedCopy(const DateTimeFields& timeBasis);
    void ShowServerFailure(const std::string& what);
    void RenameOver(const std::string& complete, const std::string& target,
                    std::optional<mode_t> mode);
    // What a server shows of the folder of a file (a path as the server sees
    // it): whether the files it makes there are files of this machine that
    // this program may rename, and the owner that it gives them.
    struct ServerFolder {
        bool here = false;
        uid_t uid = 0;
        gid_t gid = 0;
        std::string error;  // why the server could not make a file there
    };
    const ServerFolder& ProbeServerFolder(const std::string& path);
    void DropServerScratch(const std::string& path);

    std::map<std::string, ServerFolder> serverFolders_;

    std::string appPath_;
    DbcourierServices s_;
    TJob job_;
    bool busy_ = false;
};
