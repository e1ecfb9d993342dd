#include "exporter/PatientLookup.h"

#include <map>

#include "fbclient/Database.h"
#include "fbclient/DatabaseError.h"

namespace outwarder {

namespace {

// The packed keys: each name, 0x01, its ID, 0x02. Lookup values never hold
// control characters (CleanLookupText removes them), so the separators stay
// apart from the values.
constexpr char kNameEnd = '\x01';
constexpr char kKeyEnd = '\x02';
// Width of the packed parameter, in bytes: below the longest text a
// statement's message may hold.
constexpr size_t kPackedWidth = 32000;

// The table's first matching row of every packed key, with the key's number
// (from 0, in packing order) in the last column. The keys are split by a
// recursive query, one level per key; each is matched on its own by a query
// of the table alone that takes its first row, as a single look-up does, and
// its row is then fetched by its record key.
std::string LookupSql(const std::string& table) {
    const std::string width = std::to_string(TTableLookup::kValueWidth);
    return "with recursive\n"
           "  lk_packed (v) as (select cast(? as varchar(" + std::to_string(kPackedWidth) +
           ")) from rdb$database),\n"
           "  lk_bounds (k, b, m, e) as (\n"
           "    select 0, 1, position(ascii_char(1), v, 1), position(ascii_char(2), v, 1)\n"
           "      from lk_packed\n"
           "    union all\n"
           "    select lk_bounds.k + 1, lk_bounds.e + 1,\n"
           "        position(ascii_char(1), lk_packed.v, lk_bounds.e + 1),\n"
           "        position(ascii_char(2), lk_packed.v, lk_bounds.e + 1)\n"
           "      from lk_bounds, lk_packed where lk_bounds.e < char_length(lk_packed.v)),\n"
           "  lk_keys (k, n, i) as (\n"
           "    select lk_bounds.k,\n"
           "        cast(substring(lk_packed.v from lk_bounds.b for lk_bounds.m - lk_bounds.b)"
           " as varchar(" + width + ")),\n"
           "        cast(substring(lk_packed.v from lk_bounds.m + 1"
           " for lk_bounds.e - lk_bounds.m - 1) as varchar(" + width + "))\n"
           "      from lk_bounds, lk_packed),\n"
           "  lk_first (k, dk) as (\n"
           "    select lk_keys.k, (select first 1 q.rdb$db_key from " + table + " q\n"
           "        where q.FamilyName = lk_keys.n and q.IDnumber = lk_keys.i)\n"
           "      from lk_keys)\n"
           "select t.*, lk_first.k as lookup$key_number\n"
           "  from lk_first join " + table + " t on t.rdb$db_key = lk_first.dk";
}

}  // namespace

TTableLookup::TTableLookup(fb::Database& db, fb::Transaction& tr, std::string table)
    : db_(db), tr_(tr), table_(std::move(table)) {}

TTableLookup::~TTableLookup() = default;

void TTableLookup::Find(const std::vector<LookupKey>& keys,
                        const std::function<void(size_t, const fb::Statement&)>& found) {
    std::string packed;
    std::vector<size_t> indexes;  // of the packed keys in keys
    for (size_t k = 0; k < keys.size(); ++k) {
        const LookupKey& key = keys[k];
        // The lookup values are wider than the columns, so that a value longer
        // than its column is compared (and finds no row) instead of refused
        // ("string right truncation"); one longer still is no name or ID of
        // the tables and finds no row either.
        if (key.name.size() > kValueWidth || key.id.size() > kValueWidth) continue;
        const size_t size = key.name.size() + key.id.size() + 2;
        if (indexes.size() == kMaxKeys || packed.size() + size > kPackedWidth) {
            Run(packed, indexes, found);
            packed.clear();
            indexes.clear();
        }
        packed += key.name;
        packed += kNameEnd;
        packed += key.id;
        packed += kKeyEnd;
        indexes.push_back(k);
    }
    if (!indexes.empty()) Run(packed, indexes, found);
}

void TTableLookup::Run(const std::string& packed, const std::vector<size_t>& indexes,
                       const std::function<void(size_t, const fb::Statement&)>& found) {
    if (!query_) query_ = std::make_unique<fb::Statement>(db_, tr_, LookupSql(table_));
    fb::Statement& q = *query_;
    struct Closer {
        fb::Statement& q;
        ~Closer() { q.Close(); }
    } closer{q};
    q.SetString(0, packed);
    q.Execute();
    const int number = q.ColumnCount() - 1;
    while (q.Fetch()) {
        const int64_t k = q.AsInt64(number);
        if (k < 0 || static_cast<size_t>(k) >= indexes.size())
            throw EDatabaseError("The look-up in " + table_ + " gave an unknown key");
        found(indexes[static_cast<size_t>(k)], q);
    }
}

TPatientLookup::TPatientLookup(fb::Database& db, fb::Transaction& tr)
    : patients_(db, tr, "Patients"), statuses_(db, tr, "PatientStatus") {}

void TPatientLookup::Load(const std::vector<LookupKey>& keys) {
    // Each distinct key once.
    std::map<std::pair<std::string, std::string>, size_t> slots;
    std::vector<LookupKey> distinct;
    slotOfKey_.clear();
    for (const LookupKey& key : keys) {
        const auto [it, added] = slots.try_emplace({key.name, key.id}, distinct.size());
        if (added) distinct.push_back(key);
        slotOfKey_.push_back(it->second);
    }
    found_.clear();
    found_.resize(distinct.size());

    patients_.Find(distinct, [this](size_t slot, const fb::Statement& row) {
        Found& f = found_[slot];
        try {
            auto record = std::make_unique<tPatientRecord>();
            ReadPatientRecord(row, *record, patientColumns_);
            f.patient = std::move(record);
        } catch (const std::exception&) {
            f.patientError = std::current_exception();
        }
    });
    statuses_.Find(distinct, [this](size_t slot, const fb::Statement& row) {
        Found& f = found_[slot];
        try {
            auto record = std::make_unique<tPatientStatusRecord>();
            ResetPatientStatusRecord(*record);
            ReadPatientStatusRecord(row, *record, statusColumns_);
            f.status = std::move(record);
        } catch (const std::exception&) {
            f.statusError = std::current_exception();
        }
    });
}

void TPatientLookup::Take(size_t k, tPatientRecord& patient, tPatientStatusRecord& status) const {
    ResetPatientStatusRecord(status);
    patient = tPatientRecord{};
    const Found& f = found_.at(slotOfKey_.at(k));
    if (f.patientError) std::rethrow_exception(f.patientError);
    if (f.patient) patient = *f.patient;
    if (f.statusError) std::rethrow_exception(f.statusError);
    if (f.status) status = *f.status;
}

}  // namespace outwarder
