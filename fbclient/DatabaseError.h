#pragma once
// Errors of database access: the connection, a transaction or a statement.
#include <stdexcept>
#include <string>

// A database operation failed. The message is the database server's own text
// (all lines of its status, one per line) or, for a misuse of this layer, a
// description of what was asked.
class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const std::string& message, long sqlCode = 0, long iscCode = 0)
        : std::runtime_error(message), sqlCode_(sqlCode), iscCode_(iscCode) {}

    // The SQL code of the failure (0 when the layer itself raised it).
    long SqlCode() const { return sqlCode_; }
    // The first error code of the server's status (0 when the layer itself raised it).
    long IscCode() const { return iscCode_; }

private:
    long sqlCode_;
    long iscCode_;
};
