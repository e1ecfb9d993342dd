/*
 * Makes the statistics report of a job's database. Run counts the rows of every user table through
 * CountRows, then reads the header counters through the services. It does both with the autodial
 * switched off for a remote server. It then appends one CSV line and, when asked, mails the same
 * figures via SendMail. QueryInteger and QueryLines work only while CountRows has pointed db_ and
 * tr_ at its own connection and transaction. Otherwise they return 0 or an empty text.
 */
#include "dbservices/StatisticsReport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/AnsiText.h"
#include "common/Clock.h"
#include "common/Errors.h"
#include "common/FileWrite.h"
#include "common/UiServices.h"
#include "dbservices/DialUp.h"
#include "dbservices/IBApi.h"
#include "dbservices/SmtpMail.h"
#include "fbclient/Database.h"

namespace {

// The fields of one CSV line: quoted ones with their quotes doubled, or plain.
std::vector<std::string> CsvFields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes, a doubled quote is one literal quote: "\"A \"\"B\"\"\",C" gives A "B"
            // and C. An empty line gives one empty field.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(field);
    return fields;
}

// Fields are joined without quoting. Data lines hold only numbers or empty fields, and header
// names are quoted by the caller.
std::string Joined(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + fields[i];
    return line;
}

// A counter that was not read gives an empty CSV field.
std::string CounterText(const std::optional<int32_t>& counter) {
    return counter ? std::to_string(*counter) : std::string();
}

// Switches the autodial off for the report's work with a server and puts it
// back on every way out.
class AutoDialOff {
public:
    // Only a report with a server name switches the autodial off, and saved_ keeps the setting to
    // put back.
    AutoDialOff(TIButils& services, bool active) : services_(services), active_(active) {
        if (active_) saved_ = services_.DisableAutoDial();
    }
    ~AutoDialOff() { Restore(); }
    // Clearing active_ makes a second call, including the one from the destructor, do nothing.
    void Restore() {
        if (active_) services_.RestoreAutoDial(saved_);
        active_ = false;
    }

private:
    TIButils& services_;
    bool active_;
    int32_t saved_ = 0;
};

}  // namespace

// The names come blank-padded from the database, so trailing blanks are dropped before quoting.
std::string QuotedIdentifier(const std::string& name) { return DoubleQuoted(TrimRight(name)); }

std::string StatisticsCsvPath(const std::string& appPath, const std::string& dbFile) {
    return appPath + DiskPath(ChangeFileExt(dbFile, ".CSV"));
}

void AppendStatisticsLine(const std::string& csvPath, const std::vector<std::string>& names,
                          const std::vector<int64_t>& counts, const HeaderCounters& counters) {
    std::string header;
    std::ifstream in(csvPath, std::ios::binary);
    const bool fresh = !std::getline(in, header);  // no file, or an empty one
    // A file that does not end with a line break (a header saved by hand, or
    // a write cut short) gets one first: the new line stands on its own.
    bool endsWithBreak = true;
    if (!fresh) {
        // getline may have set eofbit on a one-line file without a line break, and seekg would
        // fail while that flag is set.
        in.clear();
        in.seekg(-1, std::ios::end);
        char last = 0;
        endsWithBreak = in.get(last) && last == '\n';
    }
    in.close();
    // Headers written by this function end in CR LF, so the CR is removed before the names are
    // compared.
    if (!header.empty() && header.back() == '\r') header.pop_back();
    std::vector<std::string> columns;
    if (fresh) {
        columns = names;
        columns.insert(columns.end(), std::begin(kCounterNames), std::end(kCounterNames));
    } else {
        columns = CsvFields(header);
    }

    // The counters are the header's last four columns when it ends with their
    // names, as every header this program writes does; the other columns are
    // tables, also one that is called like a counter.
    const size_t counterCount = std::size(kCounterNames);
    const bool countersAtEnd =
        columns.size() >= counterCount &&
        std::equal(std::begin(kCounterNames), std::end(kCounterNames),
                   columns.end() - static_cast<std::ptrdiff_t>(counterCount));
    // For example, the header "T1","X" plus the four counters gives two table columns. With names
    // {T1, T2}, the line is count(T1), an empty field for X, and the counters; T2 is left out.
    const size_t tableColumns = countersAtEnd ? columns.size() - counterCount : columns.size();
    std::vector<std::string> fields;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i >= tableColumns) {
            // i - tableColumns runs from 0 to 3 here, because this branch is reached only when the
            // counters are at the end.
            fields.push_back(CounterText(counters[i - tableColumns]));
            continue;
        }
        // The lookup is exact, so the header's names must match the trimmed names that Run passes
        // in.
        const auto table = std::find(names.begin(), names.end(), columns[i]);
        if (table != names.end())
            fields.push_back(std::to_string(counts[table - names.begin()]));
        else
            fields.push_back({});
    }
    std::string text = Joined(fields) + "\r\n";
    if (fresh) {
        std::vector<std::string> quoted;
        for (const std::string& column : columns) quoted.push_back(DoubleQuoted(column));
        // Only a fresh file gets the quoted header line before the data. An existing file without
        // a final break gets a CR LF first.
        text = Joined(quoted) + "\r\n" + text;
    } else if (!endsWithBreak) {
        text = "\r\n" + text;
    }

    // A line that could not be written whole is cut off again: no half line.
    if (const auto failure = AppendFileContents(csvPath, text)) {
        // The message names the failing step, followed by the system's text for the saved errno.
        const char* what = failure->step == AppendFailure::Step::Open ? "Cannot open file \""
                                                                        : "I/O error writing \"";
        throw EInOutError(what + csvPath + "\". " + std::strerror(failure->error));
    }
}

std::vector<std::string> ReportBodyLines(const std::string& dbFile, const std::string& dateTime,
                                         const std::vector<std::string>& names,
                                         const std::vector<int64_t>& counts,
                                         const HeaderCounters& counters) {
    std::vector<std::string> lines = {dbFile + " Status Report - " + dateTime, "",
                                      "--- Counts ---"};
    // For example, "Number of CUSTOMERS = 12", with the padded name trimmed.
    for (size_t i = 0; i < names.size(); ++i)
        lines.push_back("Number of " + Trim(names[i]) + " = " + std::to_string(counts[i]));
    lines.push_back("");
    lines.push_back("--- Transaction conditions ---");
    for (size_t i = 0; i < 4; ++i)
        lines.push_back(std::string(kCounterNames[i]) + " = " + CounterText(counters[i]));
    lines.push_back("");
    return lines;
}

TStatisticsReport::TStatisticsReport(const TJob& job, std::string appPath,
                                     const DbcourierServices& services)
    : job_(job), appPath_(std::move(appPath)), s_(services) {}

TStatisticsReport::~TStatisticsReport() = default;

// Needs the connection and transaction set by CountRows. Errors from Execute or Fetch propagate as
// exceptions.
int64_t TStatisticsReport::QueryInteger(const std::string& sql) {
    if (db_ == nullptr || !db_->Connected()) return 0;
    fb::Statement q(*db_, *tr_, sql);
    q.Execute();
    int64_t value = 0;
    // A statement that is not a select carries its result without a fetch, so it is read directly.
    // An empty select result leaves the value at 0.
    if (q.ColumnCount() >= 1 && (!q.IsSelect() || q.Fetch())) value = q.AsInt64(0);
    q.Close();
    return value;
}

// Every row is followed by CR LF, which is the separator CountRows splits on.
std::string TStatisticsReport::QueryLines(const std::string& sql) {
    std::string text;
    if (db_ == nullptr || !db_->Connected()) return text;
    fb::Statement q(*db_, *tr_, sql);
    q.Execute();
    if (q.ColumnCount() >= 1)
        while (q.Fetch()) text += q.AsString(0) + "\r\n";
    q.Close();
    return text;
}

void TStatisticsReport::CountRows() {
    fb::Database db;
    db.Connect(fb::Database::ConnectionName(job_.ServerName, DiskPath(job_.GDBpath)),
               job_.UserName, job_.Password);
    fb::Transaction tr(db);
    tr.Start();
    // db_ and tr_ point at the local objects above, so they are valid only until this method
    // returns.
    db_ = &db;
    tr_ = &tr;
    try {
        const std::string lines = QueryLines(kUserTablesQuery);
        // Every name ends in CR LF, so each row yields one name and an empty result yields none.
        for (size_t start = 0, end; (end = lines.find("\r\n", start)) != std::string::npos;
             start = end + 2)
            names_.push_back(lines.substr(start, end - start));
        for (const std::string& name : names_)
            counts_.push_back(QueryInteger("select count(*) from " + QuotedIdentifier(name)));
    } catch (...) {
        db_ = nullptr;
        tr_ = nullptr;
        throw;
    }
    db_ = nullptr;
    tr_ = nullptr;
    tr.Rollback();  // nothing is written
    db.Disconnect();
}

bool TStatisticsReport::Run(bool withMail) {
    // A job missing any of these settings makes no report at all and still counts as success.
    if (job_.GDBpath.empty() || job_.UserName.empty() || job_.Password.empty()) return true;
    if (withMail &&
        (job_.EmailAddr.empty() || job_.ErrorLogPath.empty() || job_.EmailSMTPServer.empty()))
        return true;
    dbFile_ = FileNamePart(job_.GDBpath);

    // read tells how many of the four values the services filled in.
    int32_t values[4] = {0, 0, 0, 0};
    int read = 0;
    {
        // The autodial is off during both the row count and the header read. If either throws, the
        // destructor puts it back.
        AutoDialOff autoDial(*s_.services, !job_.ServerName.empty());
        CountRows();
        read = s_.services->GetHeaderStatistics(ServerText(job_.ServerName),
                                                DiskPath(job_.GDBpath), job_.UserName,
                                                job_.Password, values[0], values[1], values[2],
                                                values[3]);
        autoDial.Restore();
    }
    // Only the first read counters get values and the rest stay empty. For example, read = 2 fills
    // OldestTransaction and OldestActive.
    for (int i = 0; i < read && i < 4; ++i) counters_[i] = values[i];

    // With no user tables, no CSV line is written, but the mail is still sent.
    if (!names_.empty()) {
        std::vector<std::string> trimmed;
        for (const std::string& name : names_) trimmed.push_back(Trim(name));
        AppendStatisticsLine(StatisticsCsvPath(appPath_, dbFile_), trimmed, counts_, counters_);
    }
    if (withMail) SendMail();
    // Counters that were not all read make the report false even after the file and mail are done.
    return read == 4;
}

void TStatisticsReport::SendMail() {
    MailMessage message;
    message.server = job_.EmailSMTPServer;
    message.recipients = SplitRecipients(job_.EmailAddr);
    // The From header carries only this display name. The envelope sender stays empty.
    message.fromName = dbFile_ + "@Dunmarsh";
    message.subject = dbFile_ + " Status Report";
    // The report's date comes from the services' clock and is formatted with the regional
    // settings.
    message.bodyLines = ReportBodyLines(dbFile_, DateTimeToStr(s_.clock->Now(), s_.regional),
                                        names_, counts_, counters_);

    // A failed dial is no reason not to try the mail: the server may be
    // reachable without it. Only a link that this report brought up is hung up.
    bool dialled = false;
    // There is no dial when no connection is named or a link is already up.
    if (!job_.DialUpConnection.empty() && !s_.dialUp->Connected()) {
        try {
            s_.dialUp->Dial(job_.DialUpConnection);
            dialled = true;
        } catch (const std::exception&) {
        }
    }
    try {
        s_.mailer->Send(message);
    } catch (...) {
        if (dialled) s_.dialUp->HangUp();
        throw;
    }
    if (dialled) s_.dialUp->HangUp();
}
