#pragma once
// Dbcourier's client of the database server's service manager: backup,
// restore with replace and the header-page statistics through the Services API
// (isc_service_attach, _start, _query, _detach), and the dial-up autodial
// switch of the 9x family around them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class IClock;
class IUiServices;

// What the autodial switch needs of the operating system: its family and the
// value "EnableAutoDial" under the current user's Internet settings
// ("Software\Microsoft\Windows\CurrentVersion\Internet Settings").
class IAutoDialPlatform {
public:
    virtual ~IAutoDialPlatform() = default;
    // True on the 9x family; only there is the value ever read or written.
    virtual bool IsWin9xFamily() const = 0;
    // The value as 4 bytes of binary data (little-endian); nullopt when the key
    // does not open or the value does not exist. May throw (a value of another
    // type, say).
    virtual std::optional<int32_t> ReadEnableAutoDial() = 0;
    // Writes the value as 4 bytes of binary data into the existing key. May throw.
    virtual void WriteEnableAutoDial(int32_t value) = 0;
};

// Linux counts as the NT family: there is no autodial value to switch.
class NtFamilyAutoDialPlatform : public IAutoDialPlatform {
public:
    bool IsWin9xFamily() const override { return false; }
    std::optional<int32_t> ReadEnableAutoDial() override { return std::nullopt; }
    void WriteEnableAutoDial(int32_t) override {}
};

// Parameter blocks and replies of the Services API, byte for byte. Every block
// must fit the fixed buffer it is sent from; one that does not raises
// ERangeError.
namespace ibapi {

constexpr size_t kServiceNameSize = 100;  // Server + "service_mgr" + zero byte
constexpr size_t kMaxServerLength = 88;
constexpr size_t kAttachBlockSize = 100;
constexpr size_t kMaxLoginLength = 94;  // user name and password together
constexpr size_t kRequestSize = 301;
constexpr size_t kStatisticsReplySize = 3001;
constexpr size_t kOutputReplySize = kStatisticsReplySize;  // one chunk of a service's output
constexpr unsigned kPollPauseMs = 20;  // pause after a query that found no output ready
// How long the server waits for output before it answers a query without any.
constexpr uint32_t kQueryTimeoutSeconds = 1;
// A service that neither writes nor ends for this long is given up.
constexpr uint32_t kDefaultSilenceLimitSeconds = 30 * 60;
// Backup and restore report their progress every this many records, so that
// a long table does not look like a silent server.
constexpr uint32_t kProgressInterval = 100000;

constexpr char kInfoToEof = 63;  // isc_info_svc_to_eof

// Server + "service_mgr": "service_mgr" for the local server, "H:service_mgr"
// for "H:".
std::string ServiceName(const std::string& server);
// 2 2 28 LU User 29 LP Password.
std::string AttachBlock(const std::string& user, const std::string& password);
// Backup of DbPath into BackupFile with progress output (12 + LD + LB bytes).
std::string BackupRequest(const std::string& dbPath, const std::string& backupFile);
// Restore of BackupFile into DbPath, replacing it, with progress output
// (17 + LB + LD bytes).
std::string RestoreRequest(const std::string& dbPath, const std::string& backupFile);
// Header-page statistics of DbPath (9 + LD bytes).
std::string HeaderStatisticsRequest(const std::string& dbPath);
// The send block of the output queries: the server answers after at most
// `seconds` without output (isc_info_svc_timeout).
std::string OutputQuerySendBlock(uint32_t seconds);

// What one reply to isc_info_svc_to_eof says besides its text.
enum class OutputState {
    Ended,     // no text, no flag: the service has ended and all its output was read
    More,      // text came, or the buffer was full: ask again at once
    NotReady,  // no text yet (the server's wait ran out, or nothing was ready)
};
OutputState OutputReplyState(const char* reply, size_t size);

// Whether a backup's output ends with gbak's report of the closed file.
bool BackupOutputComplete(const std::string& output);

// The text of a reply to isc_info_svc_to_eof: after the tag and its 16-bit
// length, up to that length, never past the first zero byte or the buffer.
std::string StatisticsText(const char* reply, size_t size);

// Reads the four transaction counters of a header listing, in this order,
// into the four variables. A counter's text follows its label and ends at the
// next label or at the end of its line. A missing label or a text that is not
// an integer raises EConvertError; the counters read before keep their values.
// serviceError, when not empty, is added to the message of a missing label.
void ParseHeaderStatistics(const std::string& text, int32_t& oldestTransaction,
                           int32_t& oldestActive, int32_t& oldestSnapshot, int32_t& nextTransaction,
                           const std::string& serviceError = {});

}  // namespace ibapi

class TIButils {
public:
    // Handle of an attachment to the service manager; 0 means none.
    using ServiceHandle = unsigned int;

    // Null arguments take the defaults: messages to standard error, the system
    // clock, the NT family (no autodial), and no window messages to process.
    explicit TIButils(IUiServices* ui = nullptr, IClock* clock = nullptr,
                      IAutoDialPlatform* platform = nullptr,
                      std::function<void()> processMessages = {});

    // Wiring by the program: the global object exists before its services do.
    void SetUi(IUiServices* ui);
    void SetClock(IClock* clock);
    void SetPlatform(IAutoDialPlatform* platform);
    // Called between the queries of a wait: the program processes its window
    // messages there.
    void SetProcessMessages(std::function<void()> processMessages);

    // True from a successful attach until the matching detach.
    bool ServiceBusy() const { return serviceBusy_; }

    // Attaches to the service manager of Server ("" local, "H:" host H); the
    // handle, or 0 when the attach fails. Raises ERangeError when Server, User
    // and Password do not fit the attach buffers.
    ServiceHandle AttachServiceManager(const std::string& server, const std::string& user,
                                       const std::string& password);
    void DetachServiceManager(ServiceHandle handle);

    // Backs up DbPath into BackupFile, or restores BackupFile over DbPath, and
    // returns when the server has finished: true when it finished without an
    // error (and a backup's output reports the closed file); otherwise
    // LastError() tells why. The service's output is read while it runs; a
    // service silent for longer than SilenceLimitSeconds() is given up. Failures to reach the server and a
    // busy client are shown in message boxes. For the local engine an input
    // file that does not exist fails before any service starts.
    bool Backup(const std::string& server, const std::string& dbPath, const std::string& backupFile,
                const std::string& user, const std::string& password);
    bool Restore(const std::string& server, const std::string& dbPath,
                 const std::string& backupFile, const std::string& user,
                 const std::string& password);

    // Whether the service manager of Server can be reached for a backup (or
    // a restore): false, with the message box of the request that could not
    // locate the server, when it cannot.
    bool LocateServer(bool backup, const std::string& server, const std::string& user,
                      const std::string& password);

    // Reads the four transaction counters from the database's header page and
    // returns how many it read: 4, or 0 when the server cannot be reached or the
    // client is busy (a message box tells; all stay 0). A listing without one of
    // them raises EConvertError.
    int GetHeaderStatistics(const std::string& server, const std::string& dbPath,
                             const std::string& user, const std::string& password,
                             int32_t& oldestTransaction, int32_t& oldestActive,
                             int32_t& oldestSnapshot, int32_t& nextTransaction);

    // Switches the autodial off (9x family only) and returns the value to put back.
    int32_t DisableAutoDial();
    void RestoreAutoDial(int32_t saved);

    // The longest a service may go without output or end; 0 gives the default.
    void SetSilenceLimitSeconds(uint32_t seconds);
    uint32_t SilenceLimitSeconds() const { return silenceLimitSeconds_; }

    // The server's error text of the last request; empty after a success. A
    // request refused because another one is attached leaves it unchanged.
    const std::string& LastError() const { return lastError_; }
    // True when the last request's failure has been shown in a message box
    // already (the server could not be reached, or the client was busy).
    bool FailureShown() const { return failureShown_; }

private:
    bool RunRequest(bool backup, const std::string& server, const std::string& dbPath,
                    const std::string& backupFile, const std::string& user,
                    const std::string& password);
    // Reads the output of the started service until it ends; false (with
    // LastError()) when it failed or stayed silent too long.
    bool ReadOutputToEnd(ServiceHandle& handle, std::string& output);
    bool LocalInputMissing(const std::string& server, const std::string& path, const char* what);
    void Message(const std::string& text);

    IUiServices* ui_;
    IClock* clock_;
    IAutoDialPlatform* platform_;
    std::function<void()> processMessages_;
    bool serviceBusy_ = false;
    bool failureShown_ = false;
    std::string lastError_;
    uint32_t silenceLimitSeconds_ = ibapi::kDefaultSilenceLimitSeconds;
};

// The one instance of the program, made at start and freed at the end.
extern TIButils IButilsObj;
