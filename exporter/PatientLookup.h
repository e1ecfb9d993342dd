#pragma once
// The look-up of a test's rows in Patients and PatientStatus, many tests at a
// time: one statement per table finds the first matching row of every key of
// a batch, so that an export through a database server costs a few round
// trips per batch instead of two per test.
//
// Each key is still matched by the server alone, with the predicate of a
// single look-up ("FamilyName = value and IDnumber = value", values of type
// varchar(255)) in a query of the table alone, of which the first row is
// taken: the same comparison (trailing blanks, the column's character set
// and collation, a value longer than the column matching nothing) and the
// same first row as a query per key. Only the keys travel together: packed
// into one text parameter that the statement splits again.
#include <cstddef>
#include <exception>
#include <functional>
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
    bool operator==(const LookupKey&) const = default;
};

// The look-up in one table.
class TTableLookup {
public:
    TTableLookup(fb::Database& db, fb::Transaction& tr, std::string table);
    ~TTableLookup();
    TTableLookup(const TTableLookup&) = delete;
    TTableLookup& operator=(const TTableLookup&) = delete;

    // Calls found(k, row) for every key keys[k] that has a matching row, with
    // the table's first matching row (all its columns, by name); keys without
    // one are left out. The rows come in no particular order, each key once.
    // A key longer than a lookup value may be finds nothing.
    void Find(const std::vector<LookupKey>& keys,
              const std::function<void(size_t, const fb::Statement&)>& found);

    // Keys that one statement takes at most: the server's recursion depth
    // (1024) bounds the split.
    static constexpr size_t kMaxKeys = 1000;
    // Width of one lookup value, in characters: wider than any name or ID
    // column of the screening tables.
    static constexpr size_t kValueWidth = 255;

private:
    void Run(const std::string& packed, const std::vector<size_t>& indexes,
             const std::function<void(size_t, const fb::Statement&)>& found);

    fb::Database& db_;
    fb::Transaction& tr_;
    std::string table_;
    std::unique_ptr<fb::Statement> query_;
};

// The records of many tests, read ahead: for each key its PatientRecord and
// PatientStatusRecord as a single look-up fills them, or the error that
// filling them raised (raised again when the key's test takes them).
class TPatientLookup {
public:
    TPatientLookup(fb::Database& db, fb::Transaction& tr);

    // Looks up the keys (duplicates are looked up once) and keeps what was
    // found until the next Load.
    void Load(const std::vector<LookupKey>& keys);
    // The records of keys[k] of the last Load: as ReadPatientRecords leaves
    // them. Raises the error of a row that could not be read.
    void Take(size_t k, tPatientRecord& patient, tPatientStatusRecord& status) const;

private:
    struct Found {
        std::unique_ptr<tPatientRecord> patient;
        std::unique_ptr<tPatientStatusRecord> status;
        std::exception_ptr patientError, statusError;
    };

    TTableLookup patients_;
    TTableLookup statuses_;
    RecordColumns patientColumns_;
    RecordColumns statusColumns_;
    std::vector<size_t> slotOfKey_;  // keys[k] -> found_
    std::vector<Found> found_;
};

}  // namespace outwarder
