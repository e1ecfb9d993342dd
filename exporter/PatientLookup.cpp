#include "exporter/PatientLookup.h"

#include <map>
#include <stdexcept>

#include "fbclient/Database.h"
#include "fbclient/DatabaseError.h"

namespace outwarder {

namespace {

// The packed keys: each name, 0x01, its ID, 0x02. Lookup values never hold
// control characters (CleanLookupText removes them), so the separators stay
// apart from the values.
constexpr char kNameEnd = '\x01';
constexpr char kKeyEnd = '\x02';
constexpr const char* kSeparators = "\x01\x02";
// Width of the packed parameter, in bytes: below the longest text a
// statement's message may hold.
constexpr size_t kPackedWidth = 32000;

// For every packed key, the first matching row of Patients and of
// PatientStatus side by side (each all NULL where none matches), then the
// key's number (from 0, in packing order) and the record keys of the two rows
// (NULL where none matches). The keys are split by a recursive query, one
// level per key; each is matched in each table on its own by a query of that
// table alone that takes its first row, as a single look-up does, and the
// rows are then fetched by their record keys.
std::string LookupSql() {
    const std::string width = std::to_string(TPatientLookup::kValueWidth);
    const auto first = [](const char* table) {
        return std::string("(select first 1 q.rdb$db_key from ") + table +
               " q where q.FamilyName = lk_keys.n and q.IDnumber = lk_keys.i)";
    };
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
           "  lk_first (k, p, s) as (\n"
           "    select lk_keys.k, " + first("Patients") + ",\n"
           "        " + first("PatientStatus") + "\n"
           "      from lk_keys)\n"
           "select p.*, 0 as lookup$status_columns, s.*, lk_first.k as lookup$key_number,\n"
           "    p.rdb$db_key as lookup$patient_key, s.rdb$db_key as lookup$status_key\n"
           "  from lk_first\n"
           "    left join Patients p on p.rdb$db_key = lk_first.p\n"
           "    left join PatientStatus s on s.rdb$db_key = lk_first.s";
}

int ColumnOf(const fb::Statement& q, const char* name) {
    const int column = q.FindColumn(name);
    if (column < 0) throw EDatabaseError("Field '" + std::string(name) + "' not found");
    return column;
}

}  // namespace

TPatientLookup::TPatientLookup(fb::Database& db, fb::Transaction& tr) : db_(db), tr_(tr) {}

TPatientLookup::~TPatientLookup() = default;

void TPatientLookup::Load(const std::vector<LookupKey>& keys) {
    // Each distinct key once.
    std::map<std::pair<std::string, std::string>, size_t> slots;
    if (open_) {
        open_ = false;
        query_->Close();
    }
    slotOfKey_.clear();
    found_.clear();
    std::string packed;
    std::vector<size_t> packedSlots;
    for (const LookupKey& key : keys) {
        const auto [it, added] = slots.try_emplace({key.name, key.id}, found_.size());
        slotOfKey_.push_back(it->second);
        if (!added) continue;
        found_.emplace_back();
        // The lookup values are wider than the columns, so that a value longer
        // than its column is compared (and finds no row) instead of refused
        // ("string right truncation"); one longer still is no name or ID of
        // the tables and finds no row either.
        if (key.name.size() > kValueWidth || key.id.size() > kValueWidth) continue;
        if (key.name.find_first_of(kSeparators) != std::string::npos ||
            key.id.find_first_of(kSeparators) != std::string::npos)
            throw std::invalid_argument("A lookup value holds a control character");
        const size_t size = key.name.size() + key.id.size() + 2;
        if (packedSlots.size() == kMaxKeys || packed.size() + size > kPackedWidth) {
            Run(packed, packedSlots);
            packed.clear();
            packedSlots.clear();
        }
        packed += key.name;
        packed += kNameEnd;
        packed += key.id;
        packed += kKeyEnd;
        packedSlots.push_back(it->second);
    }
    if (!packedSlots.empty()) Run(packed, packedSlots);
}

void TPatientLookup::Run(const std::string& packed, const std::vector<size_t>& slots) {
    if (!query_) {
        auto q = std::make_unique<fb::Statement>(db_, tr_, LookupSql());
        // Each reader sees the columns of its own table only.
        const int statusColumns = ColumnOf(*q, "lookup$status_columns");
        keyColumn_ = ColumnOf(*q, "lookup$key_number");
        patientKeyColumn_ = ColumnOf(*q, "lookup$patient_key");
        statusKeyColumn_ = ColumnOf(*q, "lookup$status_key");
        patientColumns_ = RecordColumns(0, statusColumns);
        statusColumns_ = RecordColumns(statusColumns + 1, keyColumn_);
        query_ = std::move(q);
    }
    // The rows of an earlier statement of the same keys first.
    while (FetchRow()) {
    }
    pendingSlots_ = slots;
    query_->SetString(0, packed);
    query_->Execute();
    open_ = true;
}

bool TPatientLookup::FetchRow() {
    if (!open_) return false;
    fb::Statement& q = *query_;
    try {
        if (!q.Fetch()) {
            open_ = false;
            q.Close();
            return false;
        }
    } catch (...) {
        open_ = false;
        q.Close();
        throw;
    }
    const int64_t k = q.AsInt64(keyColumn_);
    if (k < 0 || static_cast<size_t>(k) >= pendingSlots_.size())
        throw EDatabaseError("The patient look-up gave an unknown key");
    Found& f = found_[pendingSlots_[static_cast<size_t>(k)]];
    f.read = true;
    if (!q.IsNull(patientKeyColumn_)) {
        try {
            auto record = std::make_unique<tPatientRecord>();
            ReadPatientRecord(q, *record, patientColumns_);
            f.patient = std::move(record);
        } catch (const std::exception&) {
            f.patientError = std::current_exception();
        }
    }
    if (!q.IsNull(statusKeyColumn_)) {
        try {
            auto record = std::make_unique<tPatientStatusRecord>();
            ResetPatientStatusRecord(*record);
            ReadPatientStatusRecord(q, *record, statusColumns_);
            f.status = std::move(record);
        } catch (const std::exception&) {
            f.statusError = std::current_exception();
        }
    }
    return true;
}

void TPatientLookup::Take(size_t k, tPatientRecord& patient, tPatientStatusRecord& status) {
    ResetPatientStatusRecord(status);
    patient = tPatientRecord{};
    const Found& f = found_.at(slotOfKey_.at(k));
    // The rows come as the keys were packed: the server works on the next
    // ones while the tests before them are written.
    while (!f.read && FetchRow()) {
    }
    if (f.patientError) std::rethrow_exception(f.patientError);
    if (f.patient) patient = *f.patient;
    if (f.statusError) std::rethrow_exception(f.statusError);
    if (f.status) status = *f.status;
}

}  // namespace outwarder
