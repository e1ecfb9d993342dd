#pragma once
// The look-up of a test's rows in Patients and PatientStatus, many tests at a
// time: one statement finds the first matching row of both tables for every
// key of a batch, so that an export through a database server costs a few
// round trips per batch instead of two per test.
//
// Each key is still matched by the server alone, in each table with the
// predicate of a single look-up ("FamilyName = value and IDnumber = value",
// values of type varchar(255)) in a query of that table alone, of which the
// first row is taken: the same comparison (trailing blanks, the column's
// character set and collation, a value longer than the column matching
// nothing) and the same first row as a query per key. Only the keys travel
// together: packed into one text parameter that the statement splits again.
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "exporter/Records.h"

namespace fb {
class Database;
class Transaction;
class Statement;
}  // namespace fb

namespace outwarder {

// Lookup values, cleaned and upper-cased (CleanLookupText).
struct LookupKey {
    std::string name;
    std::string id;
};

// The records of many tests, read ahead: for each key its PatientRecord and
// PatientStatusRecord as a single look-up fills them, or the error that
// filling them raised (raised again when the key's test takes them).
class TPatientLookup {
public:
    TPatientLookup(fb::Database& db, fb::Transaction& tr);
    ~TPatientLookup();
    TPatientLookup(const TPatientLookup&) = delete;
    TPatientLookup& operator=(const TPatientLookup&) = delete;

    // Looks up the keys (duplicates once) and keeps what was found until the
    // next Load; the rows are read as Take needs them, so that the server
    // finds the later ones while the caller works. A key longer than a lookup
    // value may be finds nothing; a control character in one raises
    // std::invalid_argument.
    void Load(const std::vector<LookupKey>& keys);
    // The records of keys[k] of the last Load, as ReadPatientRecords leaves
    // them: PatientStatusRecord reset and then filled, PatientRecord empty or
    // filled. Raises the error of a row that could not be read, or of the
    // statement.
    void Take(size_t k, tPatientRecord& patient, tPatientStatusRecord& status);

    // Keys that one statement takes at most: the server's recursion depth
    // (1024) bounds the split.
    static constexpr size_t kMaxKeys = 1000;
    // Width of one lookup value, in characters: wider than any name or ID
    // column of the screening tables.
    static constexpr size_t kValueWidth = 255;

private:
    struct Found {
        std::unique_ptr<tPatientRecord> patient;
        std::unique_ptr<tPatientStatusRecord> status;
        std::exception_ptr patientError, statusError;
        bool read = false;  // its row came
    };
    // One statement for the packed keys; slots[j]: the found_ entry of the
    // j-th packed key.
    void Run(const std::string& packed, const std::vector<size_t>& slots);
    // Reads the next row of the open statement; false after the last.
    bool FetchRow();

    fb::Database& db_;
    fb::Transaction& tr_;
    std::unique_ptr<fb::Statement> query_;
    bool open_ = false;                // query_ has rows to come
    std::vector<size_t> pendingSlots_;  // the found_ entries of its keys
    int keyColumn_ = -1, patientKeyColumn_ = -1, statusKeyColumn_ = -1;
    RecordColumns patientColumns_;
    RecordColumns statusColumns_;
    std::vector<size_t> slotOfKey_;  // keys[k] -> found_
    std::vector<Found> found_;
};

}  // namespace outwarder
