/*
 * Drives the Firebird service manager for backup, restore and header statistics. The ibapi
 * functions build the parameter blocks and read the replies, and TIButils attaches, starts a
 * request, polls its output until it ends or falls silent, then detaches. serviceBusy_ is set for
 * the life of an attachment, so a request that arrives through message processing while another
 * runs is refused with a box. lastError_ holds the reason for a failure and failureShown_ records
 * whether a box was shown. On Win9x-family platforms autodial is switched off for the length of a
 * request and put back afterwards.
 */
#include "dbservices/IBApi.h"

#include <ibase.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <type_traits>
#include <vector>

#include "common/AnsiText.h"
#include "common/Clock.h"
#include "common/Errors.h"
#include "common/UiServices.h"
#include "fbclient/IscStatus.h"
#include "fbclient/Signals.h"

// ServiceHandle values are passed by address straight into the client library's calls, so the two
// must be the same type.
static_assert(std::is_same_v<TIButils::ServiceHandle, isc_svc_handle>,
              "TIButils::ServiceHandle must match the client library's handle type");

namespace {

const char* const kBusyMessage = "Dbcourier are already busy on another tasks - try later!";

const char* CannotLocate(bool backup) {
    return backup ? "Could not locate the database server to perform backup, operation aborted!"
                  : "Could not locate the database server to perform restore, operation aborted!";
}

// Writes the tag, then only the low 16 bits of the length, low byte first, then the text; a
// 300-character path gives the length bytes 0x2C, 0x01.
void PutText(std::string& block, char tag, const std::string& text) {
    block += tag;
    block += static_cast<char>(text.size() & 0xFF);
    block += static_cast<char>((text.size() >> 8) & 0xFF);
    block += text;
}

// Writes the tag and a 32-bit value low byte first: 0x01020304 becomes 04 03 02 01.
void PutNumber(std::string& block, char tag, uint32_t value) {
    block += tag;
    for (int i = 0; i < 4; ++i) block += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Throws before anything is sent; each caller passes the size it works out from its own block
// layout.
void CheckFits(size_t size, const char* what) {
    if (size > ibapi::kRequestSize)
        throw ERangeError(std::string(what) + " request of " + std::to_string(size) +
                          " bytes is longer than " + std::to_string(ibapi::kRequestSize) +
                          " bytes: the paths are too long");
}

// The text of one counter: after its label up to the next label or the end of
// the line, whichever comes first.
int32_t ReadCounter(const std::string& text, const char* label, const char* nextLabel,
                    const std::string& serviceError) {
    // Only the first occurrence of the label counts. A missing label throws and carries the
    // service's error where there is one, which is how a failed statistics request reaches the
    // caller.
    const size_t at = text.find(label);
    if (at == std::string::npos) {
        std::string message = std::string("'") + label + "' is missing from the header statistics";
        if (!serviceError.empty()) message += ": " + serviceError;
        throw EConvertError(message);
    }
    const size_t start = at + std::strlen(label);
    size_t end = text.find_first_of("\r\n", start);
    const size_t next = text.find(nextLabel, start);
    // The value ends at the nearer of the line end and the next label, or runs to the end of the
    // text when neither is found; in "Oldest active 12 Oldest snapshot 9" the value is " 12 ",
    // trimmed to 12.
    if (next < end) end = next;
    if (end == std::string::npos) end = text.size();
    return StrToInt(Trim(text.substr(start, end - start)));
}

// The last few lines of a service's output, for a message.
std::string LastLines(const std::string& output) {
    constexpr size_t kLines = 5;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    if (lines.empty()) return "(no output)";
    std::string text;
    // Lines are split at '\n', with a trailing '\r' and empty lines dropped, and only the last
    // five are kept; with eight lines, the 4th to the 8th are joined.
    for (size_t i = lines.size() > kLines ? lines.size() - kLines : 0; i < lines.size(); ++i)
        text += (text.empty() ? "" : "\n") + lines[i];
    return text;
}

// A function-local static built on first use; it serves whenever no clock is injected.
SystemClock& DefaultClock() {
    static SystemClock clock;
    return clock;
}

// The default platform, likewise built on first use when none is injected.
NtFamilyAutoDialPlatform& DefaultPlatform() {
    static NtFamilyAutoDialPlatform platform;
    return platform;
}

}  // namespace

namespace ibapi {

// The server text is joined directly to "service_mgr", so it must carry its own separator: "host:"
// gives "host:service_mgr", and an empty server gives the local "service_mgr".
std::string ServiceName(const std::string& server) {
    if (server.size() > kMaxServerLength)
        throw ERangeError("The server name is longer than " + std::to_string(kMaxServerLength) +
                          " characters");
    return server + "service_mgr";
}

// In the attach block the user name and the password each have a one-byte length after their tag,
// unlike the two-byte lengths of a request's texts.
std::string AttachBlock(const std::string& user, const std::string& password) {
    if (user.size() + password.size() > kMaxLoginLength)
        throw ERangeError("User name and password are longer than " +
                          std::to_string(kMaxLoginLength) + " bytes together");
    std::string block;
    block += static_cast<char>(isc_spb_version);
    block += static_cast<char>(isc_spb_current_version);
    block += static_cast<char>(isc_spb_user_name);
    block += static_cast<char>(user.size());
    block += user;
    block += static_cast<char>(isc_spb_password);
    block += static_cast<char>(password.size());
    block += password;
    return block;
}

std::string BackupRequest(const std::string& dbPath, const std::string& backupFile) {
    // 12 = 1 action byte, plus 3 bytes of tag and length for each of the two texts, plus 5 for the
    // tagged progress interval.
    CheckFits(12 + dbPath.size() + backupFile.size(), "The backup");
    std::string block(1, static_cast<char>(isc_action_svc_backup));
    PutText(block, isc_spb_dbname, dbPath);
    PutText(block, isc_spb_bkp_file, backupFile);
    PutNumber(block, isc_spb_verbint, kProgressInterval);
    return block;
}

std::string RestoreRequest(const std::string& dbPath, const std::string& backupFile) {
    // 17 = 1 action byte, plus 3 header bytes for each of the two texts, plus 5 for each of the
    // two tagged numbers (the replace option and the progress interval).
    CheckFits(17 + backupFile.size() + dbPath.size(), "The restore");
    std::string block(1, static_cast<char>(isc_action_svc_restore));
    PutText(block, isc_spb_bkp_file, backupFile);
    PutText(block, isc_spb_dbname, dbPath);
    // The replace option lets the restore overwrite a database that already exists at dbPath.
    PutNumber(block, isc_spb_options, isc_spb_res_replace);
    PutNumber(block, isc_spb_verbint, kProgressInterval);
    return block;
}

std::string HeaderStatisticsRequest(const std::string& dbPath) {
    // 9 = 1 action byte, plus 3 for the path's tag and length, plus 5 for the options number that
    // asks for the header page only.
    CheckFits(9 + dbPath.size(), "The statistics");
    std::string block(1, static_cast<char>(isc_action_svc_db_stats));
    PutText(block, isc_spb_dbname, dbPath);
    PutNumber(block, isc_spb_options, isc_spb_sts_hdr_pages);
    return block;
}

// The items of a query's send block carry a 16-bit length before their value
// (unlike the items of a request): without it the server reads the timeout
// as 0, and a query waits as long as the service neither writes nor ends.
std::string OutputQuerySendBlock(uint32_t seconds) {
    // For 30 seconds the block is the timeout tag, then 04 00, then 1E 00 00 00.
    std::string block(1, static_cast<char>(isc_info_svc_timeout));
    block += static_cast<char>(4);
    block += static_cast<char>(0);
    for (int i = 0; i < 4; ++i) block += static_cast<char>((seconds >> (8 * i)) & 0xFF);
    return block;
}

OutputState OutputReplyState(const char* reply, size_t size) {
    // A reply is the to-eof item, a two-byte length, the text and then a flag byte; a reply of
    // fewer than three bytes, or one with another first byte, counts as not ready.
    if (size < 3 || reply[0] != kInfoToEof) return OutputState::NotReady;
    const size_t length = static_cast<unsigned char>(reply[1]) |
                          (static_cast<size_t>(static_cast<unsigned char>(reply[2])) << 8);
    // Any text at all means the service is still writing, whatever follows it.
    if (length > 0) return OutputState::More;
    const size_t flag = 3;
    if (flag >= size) return OutputState::NotReady;
    // With no text, the byte after the length decides. Truncated means more output is waiting,
    // timeout or data-not-ready means nothing yet, and any other byte means the service has ended.
    switch (reply[flag]) {
        case isc_info_truncated:
            return OutputState::More;
        case isc_info_svc_timeout:
        case isc_info_data_not_ready:
            return OutputState::NotReady;
        default:
            return OutputState::Ended;
    }
}

bool BackupOutputComplete(const std::string& output) {
    // A backup counts as done only when this verbose line appears, even if the service ended
    // without an error status.
    return output.find("closing file, committing, and finishing") != std::string::npos;
}

std::string StatisticsText(const char* reply, size_t size) {
    if (size < 3 || reply[0] != kInfoToEof) return {};
    const size_t length = static_cast<unsigned char>(reply[1]) |
                          (static_cast<size_t>(static_cast<unsigned char>(reply[2])) << 8);
    const char* text = reply + 3;
    const size_t available = size - 3;
    // The length is capped at what the buffer holds and cut at the first zero byte; with a length
    // of 10 and 6 bytes after the header, 6 bytes are taken.
    size_t n = length < available ? length : available;
    const void* zero = std::memchr(text, 0, n);
    if (zero != nullptr) n = static_cast<size_t>(static_cast<const char*>(zero) - text);
    return std::string(text, n);
}

void ParseHeaderStatistics(const std::string& text, int32_t& oldestTransaction,
                           int32_t& oldestActive, int32_t& oldestSnapshot, int32_t& nextTransaction,
                           const std::string& serviceError) {
    // Each counter stops at the label that follows it. With an empty text the first read throws,
    // so a failed request surfaces here as EConvertError.
    oldestTransaction = ReadCounter(text, "Oldest transaction", "Oldest active", serviceError);
    oldestActive = ReadCounter(text, "Oldest active", "Oldest snapshot", serviceError);
    oldestSnapshot = ReadCounter(text, "Oldest snapshot", "Next transaction", serviceError);
    nextTransaction = ReadCounter(text, "Next transaction", "Bumped transaction", serviceError);
}

}  // namespace ibapi

TIButils IButilsObj;

// A null clock or platform and an empty callback fall back to the defaults, so clock_, platform_
// and processMessages_ are called later without checks.
TIButils::TIButils(IUiServices* ui, IClock* clock, IAutoDialPlatform* platform,
                   std::function<void()> processMessages)
    : ui_(ui),
      clock_(clock != nullptr ? clock : &DefaultClock()),
      platform_(platform != nullptr ? platform : &DefaultPlatform()),
      processMessages_(processMessages ? std::move(processMessages) : [] {}) {}

void TIButils::SetUi(IUiServices* ui) {
    ui_ = ui;
}

void TIButils::SetClock(IClock* clock) {
    clock_ = clock != nullptr ? clock : &DefaultClock();
}

void TIButils::SetPlatform(IAutoDialPlatform* platform) {
    platform_ = platform != nullptr ? platform : &DefaultPlatform();
}

void TIButils::SetProcessMessages(std::function<void()> processMessages) {
    processMessages_ = processMessages ? std::move(processMessages) : [] {};
}

// The failure is marked as shown even when no UI is set and the text goes only to standard error.
void TIButils::Message(const std::string& text) {
    failureShown_ = true;
    if (ui_ != nullptr)
        ui_->MessageBox(text);
    else
        std::cerr << text << '\n';
}

TIButils::ServiceHandle TIButils::AttachServiceManager(const std::string& server,
                                                       const std::string& user,
                                                       const std::string& password) {
    // Cleared first, so a failed attach leaves the object free for the next request.
    serviceBusy_ = false;
    const std::string name = ibapi::ServiceName(server);
    const std::string block = ibapi::AttachBlock(user, password);
    ISC_STATUS_ARRAY status{};
    isc_svc_handle handle = 0;
    fb::SettleSignals();
    isc_service_attach(status, 0, name.c_str(), &handle, static_cast<unsigned short>(block.size()),
                       block.data());
    if (fb::Failed(status)) {
        lastError_ = fb::StatusText(status);
        // 0 stands for no handle and is what callers test for; the reason stays in lastError_.
        return 0;
    }
    // The object stays busy from here until DetachServiceManager, which Attachment's destructor
    // calls.
    serviceBusy_ = true;
    return handle;
}

void TIButils::DetachServiceManager(ServiceHandle handle) {
    ISC_STATUS_ARRAY status{};
    // The detach status is not examined; the object becomes free whatever it says.
    isc_service_detach(status, &handle);
    serviceBusy_ = false;
}

namespace {

// Detaches on every way out of a request.
class Attachment {
public:
    Attachment(TIButils& owner, TIButils::ServiceHandle handle) : owner_(owner), handle_(handle) {}
    ~Attachment() { owner_.DetachServiceManager(handle_); }
    // Returned by reference because the client library's calls take the handle's address.
    TIButils::ServiceHandle& Handle() { return handle_; }

private:
    TIButils& owner_;
    TIButils::ServiceHandle handle_;
};

// Puts the autodial value back on every way out of a request.
class AutoDialOff {
public:
    // Holds what DisableAutoDial returned (0 when nothing was switched off), and the destructor
    // hands it back to RestoreAutoDial.
    explicit AutoDialOff(TIButils& owner) : owner_(owner), saved_(owner.DisableAutoDial()) {}
    ~AutoDialOff() { owner_.RestoreAutoDial(saved_); }

private:
    TIButils& owner_;
    int32_t saved_;
};

}  // namespace

bool TIButils::Backup(const std::string& server, const std::string& dbPath,
                      const std::string& backupFile, const std::string& user,
                      const std::string& password) {
    return RunRequest(true, server, dbPath, backupFile, user, password);
}

void TIButils::SetSilenceLimitSeconds(uint32_t seconds) {
    // 0 selects the default, so ReadOutputToEnd never measures silence against a limit of 0.
    silenceLimitSeconds_ = seconds != 0 ? seconds : ibapi::kDefaultSilenceLimitSeconds;
}

bool TIButils::Restore(const std::string& server, const std::string& dbPath,
                       const std::string& backupFile, const std::string& user,
                       const std::string& password) {
    return RunRequest(false, server, dbPath, backupFile, user, password);
}

// Attaches and detaches at once to learn whether the server answers, showing the same boxes as a
// request; a failed attach leaves its reason in lastError_.
bool TIButils::LocateServer(bool backup, const std::string& server, const std::string& user,
                            const std::string& password) {
    failureShown_ = false;
    if (serviceBusy_) {
        Message(kBusyMessage);
        return false;
    }
    const ServiceHandle handle = AttachServiceManager(server, user, password);
    if (handle == 0) {
        Message(CannotLocate(backup));
        return false;
    }
    DetachServiceManager(handle);
    return true;
}

bool TIButils::RunRequest(bool backup, const std::string& server, const std::string& dbPath,
                          const std::string& backupFile, const std::string& user,
                          const std::string& password) {
    // Reset on each call, so the caller learns whether this call showed a box.
    failureShown_ = false;
    // A refused request leaves the error text alone: it belongs to the request
    // that is running (this one can only come from its message processing).
    if (serviceBusy_) {
        Message(kBusyMessage);
        return false;
    }
    lastError_.clear();
    AutoDialOff autoDial(*this);
    const ServiceHandle handle = AttachServiceManager(server, user, password);
    if (handle == 0) {
        Message(CannotLocate(backup));
        return false;
    }
    // Declared after autoDial, so on every return the service is detached first and autodial is
    // put back after it.
    Attachment attachment(*this, handle);
    // Built after attaching, so when a path is too long the ERangeError unwinds through both
    // guards, detaching and restoring autodial.
    const std::string request = backup ? ibapi::BackupRequest(dbPath, backupFile)
                                       : ibapi::RestoreRequest(dbPath, backupFile);
    // For a backup the input checked is the database, for a restore the backup file; the check
    // needs an attachment already made.
    if (LocalInputMissing(server, backup ? dbPath : backupFile,
                          backup ? "The database file" : "The backup file"))
        return false;
    ISC_STATUS_ARRAY status{};
    isc_service_start(status, &attachment.Handle(), nullptr,
                      static_cast<unsigned short>(request.size()), request.data());
    if (fb::Failed(status)) {
        lastError_ = fb::StatusText(status);
        return false;
    }
    std::string output;
    // Failed queries and silence leave their reason in lastError_ inside ReadOutputToEnd.
    if (!ReadOutputToEnd(attachment.Handle(), output)) return false;
    if (backup && !ibapi::BackupOutputComplete(output)) {
        lastError_ = "The server did not report the backup as complete:\n" + LastLines(output);
        return false;
    }
    return true;
}

// The local engine's services are not started for an input file that is not
// there: they would fail anyway, and the embedded engine of Firebird 3 now
// and then crashes when such failed services follow one another in a process.
bool TIButils::LocalInputMissing(const std::string& server, const std::string& path,
                                 const char* what) {
    struct stat st {};
    // Paths on a remote server are not checked. A stat failure other than not-found or
    // not-a-directory, such as a permission error, lets the service try and report it itself.
    if (!server.empty() || ::stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return false;
    lastError_ = std::string(what) + " \"" + path + "\" does not exist";
    return true;
}

bool TIButils::ReadOutputToEnd(ServiceHandle& handle, std::string& output) {
    using Steady = std::chrono::steady_clock;
    const std::string send = ibapi::OutputQuerySendBlock(ibapi::kQueryTimeoutSeconds);
    const char item = ibapi::kInfoToEof;
    std::vector<char> reply(ibapi::kOutputReplySize);
    Steady::time_point lastSign = Steady::now();
    for (;;) {
        // Runs the UI's message processing on each pass, which is how a second request can arrive
        // during this one and meet serviceBusy_.
        processMessages_();
        // The reply is zeroed before every query, so bytes left by a longer earlier reply are not
        // read as part of this one.
        std::fill(reply.begin(), reply.end(), 0);
        ISC_STATUS_ARRAY status{};
        isc_service_query(status, &handle, nullptr, static_cast<unsigned short>(send.size()),
                          send.data(), 1, &item, static_cast<unsigned short>(reply.size()), reply.data());
        // The server reports a failed request in the status of the query.
        if (fb::Failed(status)) {
            lastError_ = fb::StatusText(status);
            return false;
        }
        // Text is appended before the state is judged, so the output of a More reply is kept.
        output += ibapi::StatisticsText(reply.data(), reply.size());
        switch (ibapi::OutputReplyState(reply.data(), reply.size())) {
            case ibapi::OutputState::Ended:
                return true;
            case ibapi::OutputState::More:
                // Any text resets the silence clock; only empty replies count toward the limit.
                lastSign = Steady::now();
                break;
            case ibapi::OutputState::NotReady:
                // Silence is measured in steady-clock time since the last text, so the waits
                // inside each query count as well as the pauses.
                if (Steady::now() - lastSign >= std::chrono::seconds(silenceLimitSeconds_)) {
                    lastError_ = "The server gave no sign for " +
                                 std::to_string(silenceLimitSeconds_) +
                                 " seconds and the request did not end; it was given up";
                    return false;
                }
                clock_->Sleep(ibapi::kPollPauseMs);
                break;
        }
    }
}

int TIButils::GetHeaderStatistics(const std::string& server, const std::string& dbPath,
                                  const std::string& user, const std::string& password,
                                  int32_t& oldestTransaction, int32_t& oldestActive,
                                  int32_t& oldestSnapshot, int32_t& nextTransaction) {
    // Zeroed first, so the counters are defined on every early return.
    oldestTransaction = oldestActive = oldestSnapshot = nextTransaction = 0;
    failureShown_ = false;
    if (serviceBusy_) {
        Message(kBusyMessage);
        return 0;
    }
    lastError_.clear();
    const ServiceHandle handle = AttachServiceManager(server, user, password);
    if (handle == 0) {
        Message("Could not locate the database server (" + server + "), operation aborted!");
        return 0;
    }
    std::string text;
    {
        // Scoped so that the service manager is detached and free again before the text is parsed.
        Attachment attachment(*this, handle);
        const std::string request = ibapi::HeaderStatisticsRequest(dbPath);
        if (LocalInputMissing(server, dbPath, "The database file")) {
            // Parsing the empty text throws an EConvertError that carries the missing-file message
            // from lastError_.
            ibapi::ParseHeaderStatistics({}, oldestTransaction, oldestActive, oldestSnapshot,
                                         nextTransaction, lastError_);
            return 0;
        }
        ISC_STATUS_ARRAY status{};
        isc_service_start(status, &attachment.Handle(), nullptr,
                          static_cast<unsigned short>(request.size()), request.data());
        if (fb::Failed(status))
            lastError_ = fb::StatusText(status);
        else
            ReadOutputToEnd(attachment.Handle(), text);
    }
    // A failed start or read also reaches here with missing labels, so it throws carrying
    // lastError_; 4, the number of counters filled, is returned only when all four were read.
    ibapi::ParseHeaderStatistics(text, oldestTransaction, oldestActive, oldestSnapshot,
                                 nextTransaction, lastError_);
    return 4;
}

int32_t TIButils::DisableAutoDial() {
    // On other platforms nothing is read or written and 0 is saved, which RestoreAutoDial ignores
    // there too.
    if (!platform_->IsWin9xFamily()) return 0;
    try {
        const std::optional<int32_t> value = platform_->ReadEnableAutoDial();
        if (!value) return 0;
        // The value is written only when autodial is on, and the old value is returned so it can
        // be put back; a missing value or any exception from the platform reads as 0.
        if (*value != 0) platform_->WriteEnableAutoDial(0);
        return *value;
    } catch (...) {
        return 0;
    }
}

void TIButils::RestoreAutoDial(int32_t saved) {
    if (!platform_->IsWin9xFamily()) return;
    try {
        const std::optional<int32_t> value = platform_->ReadEnableAutoDial();
        // The value is written back only when the current one differs, and platform errors are
        // swallowed, so the guard's destructor never throws.
        if (value && *value != saved) platform_->WriteEnableAutoDial(saved);
    } catch (...) {
    }
}
