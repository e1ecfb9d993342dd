#pragma once
// A thin layer over the Firebird client library: a connection, transactions and
// prepared statements with parameters and typed column reads.
//
// Texts pass through as bytes: the connection character set is NONE, so the
// database's Windows-1252 texts arrive exactly as stored (CHAR columns
// blank-padded to their full length). Date-times are day counts (TDateTime).
// Every failure raises EDatabaseError with the server's message.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/DateTime.h"
#include "fbclient/DatabaseError.h"

namespace fb {

// Ends a program that used the client library: shuts the library down (every
// attachment and service ended, its threads awaited up to ten seconds; the
// program ends after twelve even when the library has not returned) and
// leaves the process without running the exit handlers. The embedded engine
// keeps threads of its own (a service request that failed may still be
// winding down after it answered), and the library's exit handlers tear the
// engine down under such a thread, which crashes now and then. The
// sanitizer's leak check, an exit handler too, is run here in a sanitizer
// build (leaks found end the program with a failure, as at exit).
// Everything of the program's own must be closed before.
[[noreturn]] void ShutdownAndExit(int status);

// Handles of the client library (FB_API_HANDLE); 0 means none.
using Handle = unsigned int;

// One attachment to a database.
class Database {
public:
    Database() = default;
    ~Database();  // disconnects; errors are ignored here
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The connection name of a database: "host:path" for a server reached over
    // TCP/IP, the plain path for the embedded engine (empty server).
    static std::string ConnectionName(const std::string& server, const std::string& path);

    // Attaches with the given user and password (either may be empty: it is then
    // not sent). Throws EDatabaseError when the attach fails or when already
    // connected.
    void Connect(const std::string& name, const std::string& user, const std::string& password);
    // Creates a new, empty database (page size 4096) and stays connected to
    // it. Throws EDatabaseError when the server cannot create it (a file of
    // that name is there, say) or when already connected.
    void Create(const std::string& name, const std::string& user, const std::string& password);
    // Detaches; nothing happens when not connected.
    void Disconnect();
    bool Connected() const { return handle_ != 0; }
    // Deletes the connected database (its file goes) and ends the connection.
    // Throws EDatabaseError when not connected or when the server refuses
    // (another attachment, say); the connection then stays.
    void Drop();
    // The SQL dialect that statements use: the database's own, at most 3.
    unsigned short Dialect() const { return dialect_; }

    Handle* RawHandle() { return &handle_; }

private:
    Handle handle_ = 0;
    unsigned short dialect_ = 3;
};

// A transaction on one database: read committed, record versions, no wait;
// read and write unless made read-only.
class Transaction {
public:
    enum class Access { ReadWrite, ReadOnly };
    explicit Transaction(Database& db, Access access = Access::ReadWrite)
        : db_(db), access_(access) {}
    ~Transaction();  // rolls back when still active; errors are ignored here
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Start();     // throws when already active or the database is not connected
    void Commit();    // writes; nothing happens when not active
    void Rollback();  // ends without writing; nothing happens when not active
    bool Active() const { return handle_ != 0; }

    Database& Db() { return db_; }
    Handle* RawHandle() { return &handle_; }

private:
    Database& db_;
    Access access_;
    Handle handle_ = 0;
};

class Statement;

// One column of the current row, read by type. A NULL reads as an empty text,
// 0, or day 0.
class Field {
public:
    Field(const Statement& st, int index) : st_(&st), index_(index) {}
    bool IsNull() const;
    std::string AsString() const;
    int32_t AsInteger() const;
    int64_t AsInt64() const;
    double AsDouble() const;
    TDateTime AsDateTime() const;
    const std::string& Name() const;

private:
    const Statement* st_;
    int index_;
};

// A prepared SQL statement with positional parameters ("?").
//
//   Statement q(db, tr, "select Name from Patients where IDnumber = ?");
//   q.SetString(0, id);
//   q.Execute();
//   while (q.Fetch()) use(q.FieldByName("NAME").AsString());
class Statement {
public:
    Statement(Database& db, Transaction& tr);
    Statement(Database& db, Transaction& tr, const std::string& sql);
    ~Statement();  // frees the statement; errors are ignored here
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepares a new SQL text (closing the previous one); the transaction must be
    // active.
    void Prepare(const std::string& sql);
    bool Prepared() const;
    // True for a statement that returns rows through a cursor (select).
    bool IsSelect() const;

    // Parameters, numbered from 0. Each must be set before Execute; values stay
    // for the next Execute.
    int ParamCount() const;
    void SetNull(int index);
    void SetString(int index, std::string_view bytes);
    void SetInt64(int index, int64_t value);
    void SetDouble(int index, double value);
    void SetDateTime(int index, TDateTime value);

    // Runs the statement. A select opens its cursor (closing one still open);
    // Fetch then steps through the rows. Other statements run at once; when they
    // return values (execute procedure, returning), those form the current row.
    void Execute();
    // Moves to the next row; false after the last one.
    bool Fetch();
    // Closes the cursor; nothing happens when none is open.
    void Close();

    // Columns of the result, numbered from 0.
    int ColumnCount() const;
    const std::string& ColumnName(int index) const;  // the column's alias as the server names it
    // The index of a column by name, letter case ignored; -1 when there is none.
    int FindColumn(std::string_view name) const;
    // The column by name; throws EDatabaseError when there is none.
    Field FieldByName(std::string_view name) const;
    Field Column(int index) const { return Field(*this, index); }

    // Reads of the current row (see Field).
    bool IsNull(int index) const;
    std::string AsString(int index) const;
    int32_t AsInteger(int index) const;
    int64_t AsInt64(int index) const;
    double AsDouble(int index) const;
    TDateTime AsDateTime(int index) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace fb
