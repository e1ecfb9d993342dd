/*
 * Wraps the ibase.h client API: a Database owns one attachment handle, a Transaction starts
 * transactions on one Database, and a Statement prepares SQL in a Transaction, binds parameters
 * and reads result columns. Calls must come in order: Connect or Create, then Transaction::Start,
 * then Prepare, then a value for every parameter, then Execute, then Fetch for queries before any
 * As* read. Statement keeps its state in Impl, whose two descriptor areas point into buffers it
 * owns. Every failing library call is turned into an EDatabaseError by ThrowOnError, and Field
 * forwards each read to its Statement by column index.
 */
#include "fbclient/Database.h"

#include <ibase.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "common/AnsiText.h"
#include "common/Numeric.h"
#include "fbclient/IscStatus.h"
#include "fbclient/Signals.h"

// Handles are passed to the library by address (&handle_), so the header's type must be exactly
// the library's type.
static_assert(std::is_same_v<fb::Handle, FB_API_HANDLE>,
              "fb::Handle must match the client library's handle type");

namespace fb {

namespace {
// What the engine is given to end its attachments and threads, and how much
// longer the program waits for it before it ends without it.
constexpr unsigned kShutdownMs = 10000;
// The program waits at most kShutdownMs + kShutdownGraceMs = 12000 ms for the engine's shutdown.
constexpr unsigned kShutdownGraceMs = 2000;
}  // namespace

void ShutdownAndExit(int status) {
    // std::_Exit below does not flush stdio buffers, so all output streams are flushed here first.
    std::fflush(nullptr);
    // The engine is flushed and its threads ended before the process goes.
    // The shutdown runs on a thread of its own and is waited for a bounded
    // time: the embedded engine waits for a service thread that is stuck in a
    // write to a stalled disk (a request given up as silent) however long
    // the shutdown was given, and the program must end all the same.
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> shutdown = finished->get_future();
    // The promise is held through a shared_ptr by both this function and the detached thread, so
    // it stays alive whichever side lets go of it first.
    std::thread([finished] {
        fb_shutdown(kShutdownMs, fb_shutrsn_app_stopped);
        finished->set_value();
    }).detach();
    // The result is ignored: whether set_value came or the 12000 ms ran out, the process ends
    // next.
    shutdown.wait_for(std::chrono::milliseconds(kShutdownMs + kShutdownGraceMs));
#if defined(__SANITIZE_ADDRESS__)
    // The exit handlers are skipped, the leak check among them; a leak ends
    // the program at once, its output flushed above.
    __lsan_do_leak_check();
#endif
    // std::_Exit runs no atexit handlers and no static destructors.
    std::_Exit(status);
}

// --- status ---------------------------------------------------------------

bool Failed(const ISC_STATUS* status) {
    // A status vector reports an error only when its first cell is 1 and the error code in the
    // second cell is nonzero; a zeroed vector counts as success.
    return status[0] == 1 && status[1] != 0;
}

std::string StatusText(const ISC_STATUS* status) {
    if (!Failed(status)) return {};
    std::string text;
    char line[1024];
    const ISC_STATUS* p = status;
    // Each fb_interpret call writes one message and advances p through the vector; the loop joins
    // the messages with newlines until none is left.
    while (fb_interpret(line, sizeof line, &p) > 0) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    // Used when the vector yields no message text, so the text is never empty for a failed status.
    if (text.empty()) text = "Unknown database error " + std::to_string(status[1]);
    return text;
}

void ThrowOnError(const ISC_STATUS* status) {
    if (!Failed(status)) return;
    // The exception carries the text, the SQLCODE derived from the vector and the raw error code
    // from its second cell.
    throw EDatabaseError(StatusText(status), static_cast<long>(isc_sqlcode(status)),
                         static_cast<long>(status[1]));
}

namespace {

// An empty status vector for calls whose result is ignored on purpose.
struct Status {
    ISC_STATUS_ARRAY v{};
    // The conversion lets a Status be passed wherever the library or ThrowOnError takes an
    // ISC_STATUS pointer.
    operator ISC_STATUS*() { return v; }
};

// Reads a little-endian integer of the given length from an info reply.
long InfoInteger(const char* p, short length) {
    // Example: the bytes 0x03 0x00 with length 2 give 3.
    return static_cast<long>(isc_vax_integer(p, length));
}

}  // namespace

// --- Database -------------------------------------------------------------

Database::~Database() {
    if (handle_ != 0) {
        Status st;
        // Errors are ignored because a destructor must not throw.
        isc_detach_database(st, &handle_);
        handle_ = 0;
    }
}

std::string Database::ConnectionName(const std::string& server, const std::string& path) {
    // Example: server "db1" and path "/data/x.fdb" give "db1:/data/x.fdb"; an empty server gives
    // the path alone.
    return server.empty() ? path : server + ":" + path;
}

namespace {
// The parameter block of an attachment: user, password, character set NONE.
std::string LoginBlock(const std::string& user, const std::string& password) {
    // The block is a version byte followed by clusters of tag, one length byte and value; user
    // "app" adds the tag, 3, then 'a' 'p' 'p'.
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    auto add = [&dpb](int tag, const std::string& value, const char* what) {
        // The length is stored in a single byte, so values over 255 bytes cannot be encoded.
        if (value.size() > 255) throw EDatabaseError(std::string(what) + " is too long");
        dpb += static_cast<char>(tag);
        dpb += static_cast<char>(value.size());
        dpb += value;
    };
    if (!user.empty()) add(isc_dpb_user_name, user, "The user name");
    if (!password.empty()) add(isc_dpb_password, password, "The password");
    // The NONE character set is always requested, so text is exchanged as stored, with no
    // conversion by the server.
    add(isc_dpb_lc_ctype, "NONE", "The character set");
    return dpb;
}
}  // namespace

void Database::Create(const std::string& name, const std::string& user,
                      const std::string& password) {
    if (handle_ != 0) throw EDatabaseError("The database is already connected");
    std::string dpb = LoginBlock(user, password);
    dpb += static_cast<char>(isc_dpb_page_size);
    dpb += static_cast<char>(4);
    const uint32_t pageSize = 4096;
    // The page size goes in as four little-endian bytes: 4096 becomes 0x00 0x10 0x00 0x00.
    for (int i = 0; i < 4; ++i) dpb += static_cast<char>((pageSize >> (8 * i)) & 0xFF);
    Status st;
    SettleSignals();
    isc_create_database(st, 0, name.c_str(), &handle_, static_cast<short>(dpb.size()), dpb.data(),
                        0);
    if (Failed(st)) {
        // The handle is reset so that the destructor and a later Connect or Create do not treat
        // the failed attempt as an attachment.
        handle_ = 0;
        ThrowOnError(st);
    }
    // A newly created database is taken to use dialect 3.
    dialect_ = 3;
}

void Database::Connect(const std::string& name, const std::string& user,
                       const std::string& password) {
    if (handle_ != 0) throw EDatabaseError("The database is already connected");
    const std::string dpb = LoginBlock(user, password);
    Status st;
    SettleSignals();
    isc_attach_database(st, 0, name.c_str(), &handle_, static_cast<short>(dpb.size()), dpb.data());
    if (Failed(st)) {
        handle_ = 0;
        ThrowOnError(st);
    }

    // The default of 3 stays when the info call fails or its reply is not the requested item.
    dialect_ = 3;
    const char item = isc_info_db_sql_dialect;
    char reply[32] = {};
    Status info;
    isc_database_info(info, &handle_, 1, &item, sizeof reply, reply);
    if (!Failed(info) && reply[0] == isc_info_db_sql_dialect) {
        // The reply is the item byte, a two-byte length and the value; for example, {item, 1, 0,
        // 1} gives length 1 and dialect 1.
        const short length = static_cast<short>(InfoInteger(reply + 1, 2));
        const long dialect = InfoInteger(reply + 3, length);
        // Only dialects 1 and 2 override the default of 3.
        if (dialect >= 1 && dialect < 3) dialect_ = static_cast<unsigned short>(dialect);
    }
}

// Does nothing when not attached; handle_ is cleared only after a detach that succeeds.
void Database::Disconnect() {
    if (handle_ == 0) return;
    Status st;
    isc_detach_database(st, &handle_);
    ThrowOnError(st);
    handle_ = 0;
}

void Database::Drop() {
    // Unlike Disconnect, dropping needs an attachment and fails without one.
    if (handle_ == 0) throw EDatabaseError("The database is not connected");
    Status st;
    isc_drop_database(st, &handle_);
    ThrowOnError(st);
    handle_ = 0;
}

// --- Transaction ----------------------------------------------------------

Transaction::~Transaction() {
    if (handle_ != 0) {
        Status st;
        // Work that was never committed is rolled back, with errors ignored.
        isc_rollback_transaction(st, &handle_);
        handle_ = 0;
    }
}

void Transaction::Start() {
    if (handle_ != 0) throw EDatabaseError("The transaction is already active");
    if (!db_.Connected()) throw EDatabaseError("The database is not connected");
    // The block is version 3, read or write access, read committed with record versions (reads the
    // latest committed version) and nowait (lock conflicts fail at once instead of waiting).
    const char tpb[] = {isc_tpb_version3,
                        access_ == Access::ReadOnly ? char{isc_tpb_read} : char{isc_tpb_write},
                        isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait};
    Status st;
    // Count 1 means one database follows as a pointer to its handle, then that database's block
    // length and block.
    isc_start_transaction(st, &handle_, 1, db_.RawHandle(), static_cast<unsigned short>(sizeof tpb),
                          tpb);
    if (Failed(st)) {
        handle_ = 0;
        ThrowOnError(st);
    }
}

void Transaction::Commit() {
    // Does nothing without an active transaction; handle_ is cleared only after a commit that
    // succeeds.
    if (handle_ == 0) return;
    Status st;
    isc_commit_transaction(st, &handle_);
    ThrowOnError(st);
    handle_ = 0;
}

void Transaction::Rollback() {
    // Does nothing without an active transaction; handle_ is cleared only after a rollback that
    // succeeds.
    if (handle_ == 0) return;
    Status st;
    isc_rollback_transaction(st, &handle_);
    ThrowOnError(st);
    handle_ = 0;
}

// --- Statement ------------------------------------------------------------

namespace {

struct SqldaDeleter {
    // Each descriptor area comes from calloc in NewSqlda, so it is released with free.
    void operator()(XSQLDA* p) const { std::free(p); }
};
using SqldaPtr = std::unique_ptr<XSQLDA, SqldaDeleter>;

SqldaPtr NewSqlda(int n) {
    // At least one slot is allocated, so a statement with no columns or parameters still gets an
    // area to describe into.
    if (n < 1) n = 1;
    // XSQLDA_LENGTH(n) is the header plus n variable slots; calloc zeroes them, so sqld starts at
    // 0 and every pointer starts null.
    auto* p = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
    if (p == nullptr) throw std::bad_alloc();
    p->version = SQLDA_VERSION1;
    p->sqln = static_cast<ISC_SHORT>(n);
    return SqldaPtr(p);
}

// Days from 1899-12-30 through calendar fields.
TDateTime DecodeIscDate(ISC_DATE date) {
    std::tm tm{};
    isc_decode_sql_date(&date, &tm);
    // The library fills tm with years since 1900 and 0-based months, hence the offsets.
    return EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

TDateTime DecodeIscTime(ISC_TIME time) {
    const unsigned t = time;  // units of 1/10,000 second
    // Example: 452967890 gives hour 12, minute 34, second 56 and millisecond 789; the last
    // tenth-of-a-millisecond digit is dropped.
    return EncodeTime(static_cast<int>(t / 36000000u), static_cast<int>(t / 600000u % 60u),
                      static_cast<int>(t / 10000u % 60u), static_cast<int>(t % 10000u / 10u));
}

ISC_TIMESTAMP EncodeIscTimestamp(TDateTime value) {
    const DateTimeFields f = DecodeDateTime(value);
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    ISC_TIMESTAMP ts{};
    isc_encode_sql_date(&tm, &ts.timestamp_date);
    // Example: 12:34:56.789 gives (45296 * 10000) + 7890 = 452967890.
    ts.timestamp_time = static_cast<ISC_TIME>(((f.hour * 60 + f.minute) * 60 + f.second) * 10000 +
                                              f.millisecond * 10);
    return ts;
}

long double PowerOfTen(int exponent) {
    long double r = 1.0L;
    // Any exponent of zero or below gives 1.
    for (int i = 0; i < exponent; ++i) r *= 10.0L;
    return r;
}

std::string ScaledToText(int64_t raw, int scale) {
    // A scale of zero or more appends zeros: raw 12 with scale 2 gives "1200", while raw 0 stays
    // "0".
    if (scale >= 0) {
        std::string s = std::to_string(raw);
        if (raw != 0) s.append(static_cast<size_t>(scale), '0');
        return s;
    }
    const bool negative = raw < 0;
    // Digits of the magnitude (int64 minimum included).
    std::string digits = std::to_string(raw);
    // Removing the sign character of the text works for the int64 minimum too, since its magnitude
    // is never formed as a number.
    if (negative) digits.erase(0, 1);
    const size_t decimals = static_cast<size_t>(-scale);
    // Leading zeros ensure a digit before the point: raw -5 with scale -3 becomes "0005", then
    // "0.005", then "-0.005".
    if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
    digits.insert(digits.size() - decimals, 1, '.');
    return negative ? "-" + digits : digits;
}

// A CHAR value as stored: blank-padded to its declared length. In a multi-byte
// character set (UNICODE_FSS of the system tables, UTF8) the server pads to the
// byte length; the value is given back padded to its length in characters, so a
// CHAR(31) name is 31 characters long whatever its character set.
std::string FixedText(const XSQLVAR& v) {
    std::string s(v.sqldata, static_cast<size_t>(v.sqllen));
    // The low byte of a text column's subtype holds its character set number.
    const int charset = v.sqlsubtype & 0xFF;
    const size_t bytesPerChar = charset == 3 ? 3 : charset == 4 ? 4 : 1;  // UNICODE_FSS, UTF8
    if (bytesPerChar == 1) return s;
    // The declared length in characters: CHAR(31) in UTF8 has sqllen 124, which gives 31.
    const size_t chars = s.size() / bytesPerChar;
    size_t end = s.size();
    while (end > 0 && s[end - 1] == ' ') --end;
    s.resize(end);
    size_t count = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++count;
    if (count < chars) s.append(chars - count, ' ');
    return s;
}

}  // namespace

// The sqldata and sqlind pointers of both descriptor areas point into inData, outData, inInd and
// outInd; the indicator vectors are sized once in Prepare, and a data buffer that is reassigned
// has its pointer set again straight after.
struct Statement::Impl {
    Impl(Database& d, Transaction& t) : db(d), tr(t) {}

    Database& db;
    Transaction& tr;
    Handle stmt = 0;
    int type = 0;
    // Copied from the database at Prepare and passed to every later call on the statement.
    unsigned short dialect = 3;
    SqldaPtr in;
    SqldaPtr out;
    std::vector<std::vector<char>> inData, outData;
    std::vector<short> inInd, outInd;
    // Marks the parameters given a value since Prepare; Execute refuses to run until all are set.
    std::vector<bool> inSet;
    std::vector<std::string> names;
    // Column index by upper-cased name; the first of equal names wins.
    std::unordered_map<std::string, int> columnIndex;
    // cursorOpen is true from the execution of a query until Close; onRow is true while a fetched
    // or singleton row can be read.
    bool cursorOpen = false;
    bool onRow = false;

    // Frees the server statement and returns every member except dialect to its state in a fresh
    // Impl; used by Prepare, its failure path and the destructor.
    void Drop() {
        if (stmt != 0) {
            Status st;
            isc_dsql_free_statement(st, &stmt, DSQL_drop);
            stmt = 0;
        }
        in.reset();
        out.reset();
        inData.clear();
        outData.clear();
        inInd.clear();
        outInd.clear();
        inSet.clear();
        names.clear();
        columnIndex.clear();
        type = 0;
        cursorOpen = false;
        onRow = false;
    }

    const XSQLVAR& OutVar(int index) const {
        // sqld is the number of columns the prepared statement described.
        if (!out || index < 0 || index >= out->sqld)
            throw EDatabaseError("Column index " + std::to_string(index) + " out of range");
        return out->sqlvar[index];
    }

    XSQLVAR& InVar(int index) {
        if (!in || index < 0 || index >= in->sqld)
            throw EDatabaseError("Parameter index " + std::to_string(index) + " out of range");
        return in->sqlvar[index];
    }

    // The column of the current row; throws when there is no current row.
    const XSQLVAR& RowVar(int index) const {
        // The index is checked first, so a bad index is reported even when there is no row.
        const XSQLVAR& v = OutVar(index);
        if (!onRow) throw EDatabaseError("No current row");
        return v;
    }

    static bool VarIsNull(const XSQLVAR& v) {
        // The low bit of sqltype marks a nullable value, and a negative indicator means NULL.
        return (v.sqltype & 1) != 0 && v.sqlind != nullptr && *v.sqlind < 0;
    }

    [[noreturn]] void CannotRead(int index, const char* as) const {
        throw EDatabaseError("Column '" + names[static_cast<size_t>(index)] +
                             "' cannot be read as " + as);
    }

    static bool IsIntegerType(int t) { return t == SQL_SHORT || t == SQL_LONG || t == SQL_INT64; }

    static int64_t RawInteger(const XSQLVAR& v) {
        // Only called for the integer types; the default branch reads SQL_INT64. memcpy reads the
        // value without relying on the buffer's alignment or type.
        switch (v.sqltype & ~1) {
            case SQL_SHORT: {
                int16_t x;
                std::memcpy(&x, v.sqldata, sizeof x);
                return x;
            }
            case SQL_LONG: {
                int32_t x;
                std::memcpy(&x, v.sqldata, sizeof x);
                return x;
            }
            default: {
                int64_t x;
                std::memcpy(&x, v.sqldata, sizeof x);
                return x;
            }
        }
    }

    // A numeric value with its scale applied.
    static long double NumericValue(const XSQLVAR& v) {
        const long double raw = static_cast<long double>(RawInteger(v));
        // Example: raw 12345 with scale -2 gives 123.45.
        if (v.sqlscale < 0) return raw / PowerOfTen(-v.sqlscale);
        if (v.sqlscale > 0) return raw * PowerOfTen(v.sqlscale);
        return raw;
    }

    // Makes room for a parameter's value of the given type and length.
    char* PrepareInput(int index, short sqltype, short length, short subtype = 0) {
        // The type described by the server is replaced by the one given here; the buffer is one
        // zeroed byte longer than length, and indicator 0 marks the value as not NULL.
        XSQLVAR& v = InVar(index);
        auto& buf = inData[static_cast<size_t>(index)];
        buf.assign(static_cast<size_t>(length) + 1, 0);
        v.sqltype = static_cast<short>(sqltype | 1);
        v.sqlscale = 0;
        v.sqlsubtype = subtype;
        v.sqllen = length;
        v.sqldata = buf.data();
        inInd[static_cast<size_t>(index)] = 0;
        v.sqlind = &inInd[static_cast<size_t>(index)];
        inSet[static_cast<size_t>(index)] = true;
        return buf.data();
    }
};

// Impl is allocated here, so impl_ is never null in the other methods.
Statement::Statement(Database& db, Transaction& tr) : impl_(std::make_unique<Impl>(db, tr)) {}

Statement::Statement(Database& db, Transaction& tr, const std::string& sql) : Statement(db, tr) {
    // If Prepare throws, the delegated-to constructor has finished, so the destructor runs;
    // Prepare has already dropped its state by then.
    Prepare(sql);
}

Statement::~Statement() {
    // DSQL_drop releases the server statement, not only its cursor.
    impl_->Drop();
}

void Statement::Prepare(const std::string& sql) {
    Impl& m = *impl_;
    // Any earlier statement is dropped first, so a failed Prepare leaves the object unprepared.
    m.Drop();
    if (!m.db.Connected()) throw EDatabaseError("The database is not connected");
    if (!m.tr.Active()) throw EDatabaseError("The transaction is not active");
    m.dialect = m.db.Dialect();

    Status st;
    isc_dsql_allocate_statement(st, m.db.RawHandle(), &m.stmt);
    if (Failed(st)) {
        m.stmt = 0;
        ThrowOnError(st);
    }
    try {
        m.out = NewSqlda(1);
        isc_dsql_prepare(st, m.tr.RawHandle(), &m.stmt, 0, sql.c_str(), m.dialect, m.out.get());
        ThrowOnError(st);
        // sqld reports the needed number of columns even when sqln slots are too few, so the area
        // is enlarged to fit and described again.
        if (m.out->sqld > m.out->sqln) {
            m.out = NewSqlda(m.out->sqld);
            isc_dsql_describe(st, &m.stmt, m.dialect, m.out.get());
            ThrowOnError(st);
        }
        const int columns = m.out->sqld;
        m.outData.resize(static_cast<size_t>(columns));
        m.outInd.assign(static_cast<size_t>(columns), 0);
        for (int i = 0; i < columns; ++i) {
            XSQLVAR& v = m.out->sqlvar[i];
            size_t size = static_cast<size_t>(v.sqllen);
            // A VARYING value is preceded by its two-byte length.
            if ((v.sqltype & ~1) == SQL_VARYING) size += sizeof(short);
            auto& buf = m.outData[static_cast<size_t>(i)];
            buf.assign(size + 8, 0);  // room to spare, aligned start from the allocator
            v.sqldata = buf.data();
            v.sqlind = &m.outInd[static_cast<size_t>(i)];
            m.names.emplace_back(v.aliasname, static_cast<size_t>(v.aliasname_length));
            m.columnIndex.emplace(AnsiUpperCase(m.names.back()), i);
        }

        m.in = NewSqlda(1);
        isc_dsql_describe_bind(st, &m.stmt, m.dialect, m.in.get());
        ThrowOnError(st);
        // Parameters use the same enlarge-and-describe-again step as the columns.
        if (m.in->sqld > m.in->sqln) {
            m.in = NewSqlda(m.in->sqld);
            isc_dsql_describe_bind(st, &m.stmt, m.dialect, m.in.get());
            ThrowOnError(st);
        }
        const int params = m.in->sqld;
        m.inData.resize(static_cast<size_t>(params));
        m.inInd.assign(static_cast<size_t>(params), 0);
        m.inSet.assign(static_cast<size_t>(params), false);

        const char item = isc_info_sql_stmt_type;
        char reply[16] = {};
        isc_dsql_sql_info(st, &m.stmt, 1, &item, sizeof reply, reply);
        ThrowOnError(st);
        // The reply has the same item, length and value layout as the dialect reply in Connect.
        if (reply[0] == isc_info_sql_stmt_type) {
            const short length = static_cast<short>(InfoInteger(reply + 1, 2));
            m.type = static_cast<int>(InfoInteger(reply + 3, length));
        }
    } catch (...) {
        m.Drop();
        throw;
    }
}

bool Statement::Prepared() const {
    return impl_->stmt != 0;
}

bool Statement::IsSelect() const {
    // Both kinds of SELECT return rows through a cursor that Execute opens.
    return impl_->type == isc_info_sql_stmt_select ||
           impl_->type == isc_info_sql_stmt_select_for_upd;
}

int Statement::ParamCount() const {
    return impl_->in ? impl_->in->sqld : 0;
}

void Statement::SetNull(int index) {
    Impl& m = *impl_;
    XSQLVAR& v = m.InVar(index);
    auto& buf = m.inData[static_cast<size_t>(index)];
    // The described type is kept; the buffer is sized to it, plus the length prefix for VARYING,
    // and indicator -1 marks NULL.
    size_t size = static_cast<size_t>(v.sqllen);
    if ((v.sqltype & ~1) == SQL_VARYING) size += sizeof(short);
    buf.assign(size + 8, 0);
    v.sqldata = buf.data();
    v.sqltype = static_cast<short>(v.sqltype | 1);
    m.inInd[static_cast<size_t>(index)] = -1;
    v.sqlind = &m.inInd[static_cast<size_t>(index)];
    m.inSet[static_cast<size_t>(index)] = true;
}

void Statement::SetString(int index, std::string_view bytes) {
    // sqllen is a short, so text can be at most 32767 bytes.
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<short>::max()))
        throw EDatabaseError("Parameter text too long");
    // Text is sent as SQL_TEXT of its exact byte length, whatever the parameter's declared type.
    char* p = impl_->PrepareInput(index, SQL_TEXT, static_cast<short>(bytes.size()));
    std::memcpy(p, bytes.data(), bytes.size());
}

void Statement::SetInt64(int index, int64_t value) {
    char* p = impl_->PrepareInput(index, SQL_INT64, sizeof value);
    std::memcpy(p, &value, sizeof value);
}

void Statement::SetDouble(int index, double value) {
    char* p = impl_->PrepareInput(index, SQL_DOUBLE, sizeof value);
    std::memcpy(p, &value, sizeof value);
}

void Statement::SetDateTime(int index, TDateTime value) {
    // The timestamp is built by EncodeIscTimestamp and sent as SQL_TIMESTAMP.
    const ISC_TIMESTAMP ts = EncodeIscTimestamp(value);
    char* p = impl_->PrepareInput(index, SQL_TIMESTAMP, sizeof ts);
    std::memcpy(p, &ts, sizeof ts);
}

void Statement::Execute() {
    Impl& m = *impl_;
    if (m.stmt == 0) throw EDatabaseError("The statement is not prepared");
    if (!m.tr.Active()) throw EDatabaseError("The transaction is not active");
    for (size_t i = 0; i < m.inSet.size(); ++i)
        if (!m.inSet[i]) throw EDatabaseError("Parameter " + std::to_string(i) + " has no value");
    // An open cursor from an earlier execution is closed first.
    Close();
    // A null input area is passed when the statement has no parameters.
    XSQLDA* in = m.in && m.in->sqld > 0 ? m.in.get() : nullptr;
    Status st;
    if (IsSelect()) {
        isc_dsql_execute(st, m.tr.RawHandle(), &m.stmt, m.dialect, in);
        ThrowOnError(st);
        m.cursorOpen = true;
    } else {
        XSQLDA* out = m.out && m.out->sqld > 0 ? m.out.get() : nullptr;
        // Statements that are not queries can still return one row (for example a procedure with
        // outputs); it goes straight into the output area, so onRow is set with no Fetch.
        isc_dsql_execute2(st, m.tr.RawHandle(), &m.stmt, m.dialect, in, out);
        ThrowOnError(st);
        m.onRow = out != nullptr;
    }
}

bool Statement::Fetch() {
    Impl& m = *impl_;
    if (!m.cursorOpen) {
        m.onRow = false;
        return false;
    }
    Status st;
    const ISC_STATUS result = isc_dsql_fetch(st, &m.stmt, m.dialect, m.out.get());
    // Status 100 from the fetch marks the end of the cursor's rows.
    if (result == 100) {
        m.onRow = false;
        return false;
    }
    // onRow is cleared before the check, so a failed fetch leaves no current row.
    m.onRow = false;
    ThrowOnError(st);
    m.onRow = true;
    return true;
}

void Statement::Close() {
    Impl& m = *impl_;
    m.onRow = false;
    if (!m.cursorOpen) return;
    m.cursorOpen = false;
    // A cursor is already closed by the end of its transaction; nothing to report then.
    Status st;
    // DSQL_close closes only the cursor; the statement stays prepared for another Execute.
    isc_dsql_free_statement(st, &m.stmt, DSQL_close);
}

int Statement::ColumnCount() const {
    return impl_->out ? impl_->out->sqld : 0;
}

const std::string& Statement::ColumnName(int index) const {
    // Called only for its range check, which throws on a bad index.
    impl_->OutVar(index);
    return impl_->names[static_cast<size_t>(index)];
}

int Statement::FindColumn(std::string_view name) const {
    // Both sides are upper-cased, so the lookup ignores case; -1 means no such column.
    const auto it = impl_->columnIndex.find(AnsiUpperCase(std::string(name)));
    return it == impl_->columnIndex.end() ? -1 : it->second;
}

Field Statement::FieldByName(std::string_view name) const {
    const int index = FindColumn(name);
    if (index < 0) throw EDatabaseError("Field '" + std::string(name) + "' not found");
    // The Field holds this statement and the found index.
    return Field(*this, index);
}

bool Statement::IsNull(int index) const {
    // Throws when there is no current row, like every other As* read.
    return Impl::VarIsNull(impl_->RowVar(index));
}

std::string Statement::AsString(int index) const {
    const XSQLVAR& v = impl_->RowVar(index);
    if (Impl::VarIsNull(v)) return {};
    const int t = v.sqltype & ~1;
    switch (t) {
        case SQL_TEXT: return FixedText(v);
        case SQL_VARYING: {
            short length;
            std::memcpy(&length, v.sqldata, sizeof length);
            // A length outside 0 to sqllen is replaced by sqllen, so the copy never reads past the
            // buffer.
            if (length < 0 || length > v.sqllen) length = v.sqllen;
            return std::string(v.sqldata + sizeof(short), static_cast<size_t>(length));
        }
        default:
            // Scaled integers become exact decimal text: raw 12345 with scale -2 gives "123.45".
            if (Impl::IsIntegerType(t)) return ScaledToText(Impl::RawInteger(v), v.sqlscale);
            impl_->CannotRead(index, "a text");
    }
}

int64_t Statement::AsInt64(int index) const {
    const XSQLVAR& v = impl_->RowVar(index);
    // NULL reads as 0.
    if (Impl::VarIsNull(v)) return 0;
    const int t = v.sqltype & ~1;
    if (Impl::IsIntegerType(t)) {
        if (v.sqlscale == 0) return Impl::RawInteger(v);
        // A scaled value is rounded by num::Round: raw 12355 with scale -2 is 123.55 before
        // rounding.
        return num::Round<int64_t>(Impl::NumericValue(v));
    }
    if (t == SQL_FLOAT || t == SQL_DOUBLE || t == SQL_D_FLOAT)
        return num::Round<int64_t>(static_cast<long double>(AsDouble(index)));
    impl_->CannotRead(index, "an integer");
}

int32_t Statement::AsInteger(int index) const {
    // The 64-bit value is narrowed by num::Narrow.
    return num::Narrow<int32_t>(AsInt64(index));
}

double Statement::AsDouble(int index) const {
    const XSQLVAR& v = impl_->RowVar(index);
    // NULL reads as 0.0; integer types come back with their scale applied.
    if (Impl::VarIsNull(v)) return 0.0;
    const int t = v.sqltype & ~1;
    if (Impl::IsIntegerType(t)) return static_cast<double>(Impl::NumericValue(v));
    if (t == SQL_FLOAT) {
        float x;
        std::memcpy(&x, v.sqldata, sizeof x);
        return x;
    }
    if (t == SQL_DOUBLE || t == SQL_D_FLOAT) {
        double x;
        std::memcpy(&x, v.sqldata, sizeof x);
        return x;
    }
    impl_->CannotRead(index, "a number");
}

TDateTime Statement::AsDateTime(int index) const {
    const XSQLVAR& v = impl_->RowVar(index);
    // NULL reads as 0.0.
    if (Impl::VarIsNull(v)) return 0.0;
    switch (v.sqltype & ~1) {
        case SQL_TIMESTAMP: {
            ISC_TIMESTAMP ts;
            std::memcpy(&ts, v.sqldata, sizeof ts);
            const TDateTime date = DecodeIscDate(ts.timestamp_date);
            const TDateTime time = DecodeIscTime(ts.timestamp_time);
            // The time is added away from zero: date -1 with 06:00 gives -1 - 0.25 = -1.25, not
            // -0.75.
            return date >= 0 ? date + time : date - time;
        }
        case SQL_TYPE_DATE: {
            ISC_DATE d;
            std::memcpy(&d, v.sqldata, sizeof d);
            return DecodeIscDate(d);
        }
        case SQL_TYPE_TIME: {
            ISC_TIME tm;
            std::memcpy(&tm, v.sqldata, sizeof tm);
            return DecodeIscTime(tm);
        }
        default: impl_->CannotRead(index, "a date-time");
    }
}

// --- Field ----------------------------------------------------------------

bool Field::IsNull() const {
    // Each Field read forwards to its Statement with the stored index, so the Statement's row and
    // range checks apply.
    return st_->IsNull(index_);
}
std::string Field::AsString() const {
    return st_->AsString(index_);
}
int32_t Field::AsInteger() const {
    return st_->AsInteger(index_);
}
int64_t Field::AsInt64() const {
    return st_->AsInt64(index_);
}
double Field::AsDouble() const {
    return st_->AsDouble(index_);
}
TDateTime Field::AsDateTime() const {
    return st_->AsDateTime(index_);
}
const std::string& Field::Name() const {
    return st_->ColumnName(index_);
}

}  // namespace fb
