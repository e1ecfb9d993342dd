/*
 * Drives the export window: startup, the test count for the chosen dates and the export run.
 * FormCreate must come first, since it stores the view and, through RunStartup, connects to the
 * database and starts the one read-only transaction that the count, the patient look-ups and the
 * export all share. An export reads test rows in batches, looks up their patients together, and
 * for each test fills TestRecord, PatientRecord and PatientStatusRecord before ExportTest hands
 * them to the writer chosen from the configured ExportTo text. FormClose, also run by the
 * destructor, ends the transaction and disconnects once.
 */
#include "exporter/ExporterCore.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include "common/AnsiText.h"
#include "common/Clock.h"
#include "common/Errors.h"
#include "common/Paths.h"
#include "common/UiServices.h"
#include "exporter/SysInfo.h"
#include "exporter/Writers.h"

namespace outwarder {

ExportKind ExportKindOf(const std::string& exportTo) {
    // Whole-text, case-sensitive matches; any other text, including the default "None", gives
    // ExportKind::None, which BitBtn1Click refuses.
    if (exportTo == "Oz data systems") return ExportKind::Oz;
    if (exportTo == "CSV (Excel etc.)") return ExportKind::Csv;
    if (exportTo == "XML") return ExportKind::Xml;
    if (exportTo == "NCHAM, HI*TRACK") return ExportKind::HiTrack;
    return ExportKind::None;
}

namespace {

// The tests of whole days: from the start day's midnight up to, but not
// including, the midnight after the end day.
const char* const kCountSql =
    "select count(*) from testdata where DateAndTimeOfTest >= ? and DateAndTimeOfTest < ?";
const char* const kTestsSql =
    "select * from testdata where DateAndTimeOfTest >= ? and DateAndTimeOfTest < ? "
    "order by DateAndTimeOfTest, Filename";

// Tests read ahead of the one being written: the look-ups of their patients
// go to the database together. Through a server a batch costs a few round
// trips; the window waits for one batch at a time.
constexpr size_t kReadAhead = 500;

// A test row read ahead: its record, or the error that reading it raised.
struct PendingTest {
    tTestRecord record;
    TDateTime dateAndTime = 0;
    std::exception_ptr error;
};

LookupKey LookupKeyOf(const std::string& familyName, const std::string& idNumber) {
    // Both parts are uppercased and cleaned, so keys of batch rows and of a single query compare
    // regardless of letter case.
    return {CleanLookupText(AnsiUpperCase(familyName)), CleanLookupText(AnsiUpperCase(idNumber))};
}

void SetRange(fb::Statement& q, TDateTime start, TDateTime end) {
    // The start is cut to its midnight and the end bound moved to the next midnight: start 10.75
    // and end 17.3 give the range from 10 up to, but not including, 18.
    q.SetDateTime(0, std::trunc(start));
    q.SetDateTime(1, std::trunc(end) + 1);
}

}  // namespace

TExporterCore::TExporterCore(IUiServices& ui, IClock& clock, const RegionalSettings& regional,
                             ISystemPlatform& platform, IDriveChecks& drives)
    : ui_(ui),
      clock_(clock),
      regional_(regional),
      platform_(platform),
      drives_(drives),
      ibUtils_(platform, clock),
      xml_(clock, regional) {}

TExporterCore::~TExporterCore() {
    // After an earlier FormClose this call does nothing.
    try {
        FormClose();
    } catch (...) {
        // Nothing more can be done at the end of the program.
    }
}

void TExporterCore::Report(const std::string& message) {
    ui_.ErrorBox(message);
}

TExporterCore::Startup TExporterCore::FormCreate(IExporterView& view, const std::string& appPath) {
    view_ = &view;
    try {
        return RunStartup(appPath);
    } catch (const std::exception& e) {
        Report(e.what());
    }
    return Startup::Ready;
}

TExporterCore::Startup TExporterCore::RunStartup(const std::string& appPath) {
    IExporterView& view = *view_;
    TestCount = 0;
    AppPath = ResolveAppFolder(appPath);
    // Relative paths used later resolve against the program folder.
    if (::chdir(AppPath.c_str()) != 0) {
        const int error = errno;
        throw EInOutError("Cannot make \"" + AppPath + "\" the working folder. " +
                          std::strerror(error));
    }

    const std::string settingsFile = FindSettingsFile(AppPath);
    if (settingsFile.empty()) {
        ui_.MessageBox(kNoSettingsMessage);
        return Startup::Stop;
    }
    const TDateTime now = clock_.Now();
    // The default range is the last seven days up to now.
    view.SetDates(now - 7, now);
    Config = ReadConfig(settingsFile, AppPath);

    // Only outside the NT family is the server process checked; it is started when absent and
    // checked once more.
    if (!platform_.IsNtFamily()) {
        TSystemInfo systemInfo(platform_);
        if (!systemInfo.IsProcessRunning(kServerProcessName)) {
            ibUtils_.StartServer();
            if (!systemInfo.IsProcessRunning(kServerProcessName)) {
                ui_.MessageBox(kNoServerMessage);
                return Startup::Stop;
            }
        }
    }

    try {
        const DatabaseLogin login = ReadDatabaseLogin(AppPath);
        DatabaseUser = login.user;
        databasePassword_ = login.password;
    } catch (const ELoginSettingsError& e) {
        ui_.MessageBox(e.what());
        return Startup::Stop;
    }
    databaseName_ = Config.DatabaseLocalPath + "/" + kDatabaseFileName;
    try {
        db_.Connect(databaseName_, DatabaseUser, databasePassword_);
    } catch (const EDatabaseError& e) {
        ui_.MessageBox(std::string(kLoginFailedMessage) + e.what());
        return Startup::Stop;
    }
    // One read-only transaction for the whole session; FormClose commits it.
    tr_ = std::make_unique<fb::Transaction>(db_, fb::Transaction::Access::ReadOnly);
    tr_->Start();

    view.HideProgress();
    view.SetExportType(Config.ExportTo);
    view.SetExportLocation(Config.TransferDir);
    // Counts the tests of the default range, so the count text is filled at start.
    DateTimePicker1Change();
    return Startup::Ready;
}

void TExporterCore::FormClose() {
    if (closed_) return;
    closed_ = true;
    // The lookup is dropped first, since it was built on this connection and transaction.
    lookup_.reset();
    std::string error;
    try {
        if (tr_) tr_->Commit();
    } catch (const std::exception& e) {
        error = e.what();
    }
    tr_.reset();
    try {
        // Disconnect is tried even after a failed commit; only the first error is shown.
        db_.Disconnect();
    } catch (const std::exception& e) {
        if (error.empty()) error = e.what();
    }
    if (!error.empty()) Report(error);
}

void TExporterCore::DateTimePicker1Change() {
    // A date field hands over what was typed into it when it loses the focus,
    // which it does when the window closes: after the close began the count
    // has no database any more, and no one to show it to.
    if (view_ == nullptr || closed_) return;
    IExporterView& view = *view_;
    TestCount = 0;
    view.SetWaitCursor(true);
    try {
        if (!tr_) throw EDatabaseError("The database is not connected");
        // A statement of its own: an export may be reading its rows meanwhile.
        fb::Statement q(db_, *tr_, kCountSql);
        SetRange(q, view.StartDate(), view.EndDate());
        q.Execute();
        if (q.Fetch()) TestCount = q.AsInteger(0);
    } catch (const std::exception& e) {
        // A failed count leaves zero, so BitBtn1Click refuses to export.
        TestCount = 0;
        view.SetWaitCursor(false);
        Report(e.what());
        return;
    }
    view.SetWaitCursor(false);
    view.SetCountText(std::to_string(TestCount));
}

TPatientLookup& TExporterCore::PatientLookup() {
    // Built on first use; each caller makes sure tr_ is set before it gets here.
    if (!lookup_) lookup_ = std::make_unique<TPatientLookup>(db_, *tr_);
    return *lookup_;
}

void TExporterCore::ReadPatientRecords(const std::string& familyName, const std::string& idNumber) {
    // Both records are cleared first, so without a connection the caller gets empty records.
    ResetPatientStatusRecord(PatientStatusRecord);
    PatientRecord = tPatientRecord{};
    if (!db_.Connected() || !tr_) return;
    TPatientLookup& lookup = PatientLookup();
    lookup.Load({LookupKeyOf(familyName, idNumber)});
    lookup.Take(0, PatientRecord, PatientStatusRecord);
}

void TExporterCore::ExportTest(ExportKind kind, TTransferTarget& target, TDateTime dateAndTime) {
    // Reads the member records, so TestRecord, PatientRecord and PatientStatusRecord must hold the
    // current test before the call.
    const tTestRecord& t = TestRecord;
    switch (kind) {
        case ExportKind::Oz:
            WriteOzRecord(target, t.FamilyName, t.IDNumber, dateAndTime, EarLetter(t.Ear),
                          ResultCode(t.StopReason), 2);
            break;
        case ExportKind::Csv:
            WriteCsvRecord(target, regional_, t.FamilyName, PatientRecord.ForeName, t.IDNumber,
                           DateToStr(dateAndTime, regional_), TimeToStr(dateAndTime, regional_),
                           t.Ear, ResultBitsText(t.Results), ResultWord(t.StopReason), "TEtest");
            break;
        case ExportKind::HiTrack:
            WriteHiTrackRecord(target, t, PatientRecord, PatientStatusRecord, Config, regional_);
            break;
        case ExportKind::Xml: xml_.AddXmlRow(target, t, PatientRecord); break;
        case ExportKind::None: break;
    }
}

void TExporterCore::BitBtn1Click() {
    // ProcessMessages inside the loop lets window events run, so a second click during an export
    // returns here at once.
    if (exporting_ || view_ == nullptr) return;
    IExporterView& view = *view_;
    if (TestCount == 0) {
        ui_.MessageBox(kNoTestsMessage);
        return;
    }
    const ExportKind kind = ExportKindOf(Config.ExportTo);
    if (kind == ExportKind::None) {
        ui_.MessageBox(kNotConfiguredMessage);
        return;
    }

    exporting_ = true;
    // closeRequested_ is tested after each test's ProcessMessages; when it is set, the export
    // stops after the current test.
    closeRequested_ = false;
    view.SetWaitCursor(true);
    view.ShowProgress("0 complete");
    view.SetButtonsEnabled(false);

    std::string error;
    TTransferTarget target(Config.TransferDir, AppPath, drives_, ui_);
    try {
        if (!tr_) throw EDatabaseError("The database is not connected");
        fb::Statement q(db_, *tr_, kTestsSql);
        RecordColumns testColumns;
        SetRange(q, view.StartDate(), view.EndDate());
        q.Execute();
        TPatientLookup& lookup = PatientLookup();
        std::vector<PendingTest> batch;
        std::vector<LookupKey> keys;
        int n = 0;
        // Batch after batch, each test still on its own: a test that cannot
        // be read ends the export there, with the tests before it written.
        for (bool more = true; more && !closeRequested_;) {
            batch.clear();
            keys.clear();
            // Example: 1203 tests come as batches of 500, 500 and 203; with exactly 1000 the third
            // batch is empty and Load receives no keys.
            while (batch.size() < kReadAhead) {
                if (!q.Fetch()) {
                    more = false;
                    break;
                }
                PendingTest& t = batch.emplace_back();
                try {
                    ReadTestRecord(q, t.record, t.dateAndTime, testColumns);
                } catch (const std::exception&) {
                    // The error stays in the last entry; fetching stops, and it is raised only
                    // when the writing loop reaches it, after the good tests before it are
                    // written.
                    t.error = std::current_exception();
                    more = false;
                    break;
                }
                // Keys are pushed only for rows read without error, so key k belongs to batch[k]
                // for every entry the loop takes.
                keys.push_back(LookupKeyOf(t.record.FamilyName, t.record.IDNumber));
            }
            lookup.Load(keys);
            for (size_t k = 0; k < batch.size(); ++k) {
                ++n;
                if (batch[k].error) std::rethrow_exception(batch[k].error);
                TestRecord = std::move(batch[k].record);
                lookup.Take(k, PatientRecord, PatientStatusRecord);
                ExportTest(kind, target, batch[k].dateAndTime);
                view.ShowProgress(std::to_string(n) + " complete");
                view.ProcessMessages();
                if (closeRequested_) break;
            }
        }
        // Only a run with no error reaches the target's Close.
        target.Close();
    } catch (const EExportStopped&) {
        // Its message was shown.
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (kind == ExportKind::Xml) {
        try {
            // Runs even after a failed export; its own error is shown only when none came before.
            xml_.FinishExport();
        } catch (const std::exception& e) {
            if (error.empty()) error = e.what();  // the file keeps its rows in the padded form
        }
    }
    view.SetWaitCursor(false);
    view.SetButtonsEnabled(true);
    // Restored before Report, so an error box never leaves exporting_ set.
    exporting_ = false;
    if (!error.empty()) Report(error);
}

}  // namespace outwarder
