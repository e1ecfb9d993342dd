#pragma once
// The tasks REPORT and EMAILREPORT: the row count of every user table of the
// job's database and the four transaction counters of its header page, as a
// line of a statistics CSV file beside the program and, when asked, as an
// e-mail sent after an optional dial-up.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "common/Regional.h"
#include "dbservices/Job.h"
#include "dbservices/JobRunner.h"

namespace fb {
class Database;
class Transaction;
}  // namespace fb

// The header-page counters in the order OldestTransaction, OldestActive,
// OldestSnapshot, NextTransaction; one that could not be read has no value.
using HeaderCounters = std::array<std::optional<int32_t>, 4>;
inline constexpr const char* kCounterNames[4] = {"OldestTransaction", "OldestActive",
                                                 "OldestSnapshot", "NextTransaction"};

// The user tables: not the system's own (RDB$, MON$, SEC$), in the order of
// their creation.
inline constexpr const char* kUserTablesQuery =
    "select RDB$RELATION_NAME from RDB$RELATIONS where RDB$RELATION_NAME not starting 'RDB$' "
    "and coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by RDB$RELATION_ID";

// A table name as a quoted identifier: its trailing blanks dropped, double
// quotes doubled.
std::string QuotedIdentifier(const std::string& name);

// The statistics file of a database file name: in appPath (ending in '/'),
// the name with its extension replaced by ".CSV".
std::string StatisticsCsvPath(const std::string& appPath, const std::string& dbFile);

// Appends one line of counts and counters to the statistics file. A new (or
// empty) file first gets the header: the table names and the counter names,
// each in double quotes. An existing header fixes the columns: a table it
// does not name is left out, a table it names that is gone gives an empty
// field, as does a counter that was not read. A write that fails leaves the
// file as it was. Throws EInOutError.
void AppendStatisticsLine(const std::string& csvPath, const std::vector<std::string>& names,
                          const std::vector<int64_t>& counts, const HeaderCounters& counters);

// The lines of the e-mail's body.
std::vector<std::string> ReportBodyLines(const std::string& dbFile, const std::string& dateTime,
                                         const std::vector<std::string>& names,
                                         const std::vector<int64_t>& counts,
                                         const HeaderCounters& counters);

class TStatisticsReport {
public:
    TStatisticsReport(const TJob& job, std::string appPath, const DbcourierServices& services);
    ~TStatisticsReport();

    // The report; false when a part of it failed (a box told why), true when
    // it was done or a required setting was empty. Errors of the database,
    // the statistics file and the mail are exceptions that end it.
    bool Run(bool withMail);

    // The first column of the first row of a query as an integer; 0 when the
    // database is not connected or the result has no column.
    int64_t QueryInteger(const std::string& sql);
    // The first column of every row, each followed by CR LF; empty when the
    // database is not connected.
    std::string QueryLines(const std::string& sql);

private:
    void CountRows();
    void SendMail();

    const TJob& job_;
    std::string appPath_;
    const DbcourierServices& s_;
    std::string dbFile_;
    std::vector<std::string> names_;  // as the database gives them, blank-padded
    std::vector<int64_t> counts_;
    HeaderCounters counters_;
    fb::Database* db_ = nullptr;
    fb::Transaction* tr_ = nullptr;
};
