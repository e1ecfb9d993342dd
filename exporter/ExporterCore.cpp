#include "exporter/ExporterCore.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/AnsiText.h"
#include "common/Clock.h"
#include "common/Errors.h"
#include "common/Paths.h"
#include "common/UiServices.h"
#include "exporter/SysInfo.h"
#include "exporter/Writers.h"

namespace outwarder {

ExportKind ExportKindOf(const std::string& exportTo) {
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

// Width of the lookup parameters, in characters: wider than any name or ID
// column of the screening tables, and than the texts the test records keep
// (30 at most). A wider parameter costs every lookup: the server moves the
// whole declared width with each execution.
constexpr size_t kLookupWidth = 255;

void SetRange(fb::Statement& q, TDateTime start, TDateTime end) {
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
    view.SetDates(now - 7, now);
    Config = ReadConfig(settingsFile, AppPath);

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
    tr_ = std::make_unique<fb::Transaction>(db_, fb::Transaction::Access::ReadOnly);
    tr_->Start();

    view.HideProgress();
    view.SetExportType(Config.ExportTo);
    view.SetExportLocation(Config.TransferDir);
    DateTimePicker1Change();
    return Startup::Ready;
}

void TExporterCore::FormClose() {
    if (closed_) return;
    closed_ = true;
    patientQuery_.reset();
    statusQuery_.reset();
    std::string error;
    try {
        if (tr_) tr_->Commit();
    } catch (const std::exception& e) {
        error = e.what();
    }
    tr_.reset();
    try {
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
        TestCount = 0;
        view.SetWaitCursor(false);
        Report(e.what());
        return;
    }
    view.SetWaitCursor(false);
    view.SetCountText(std::to_string(TestCount));
}

fb::Statement* TExporterCore::Lookup(std::unique_ptr<fb::Statement>& query,
                                     RecordColumns& columns, const char* table,
                                     const std::string& name, const std::string& id) {
    // A value longer than its column simply finds no row: the parameters are
    // wider than the columns, so that the server compares instead of refusing
    // the value ("string right truncation"); one longer still is no name or
    // ID of the tables.
    if (name.size() > kLookupWidth || id.size() > kLookupWidth) return nullptr;
    if (!query) {
        const std::string param = "cast(? as varchar(" + std::to_string(kLookupWidth) + "))";
        columns.Reset();
        query = std::make_unique<fb::Statement>(
            db_, *tr_,
            std::string("select * from ") + table + " where FamilyName = " + param +
                " and IDnumber = " + param);
    }
    query->SetString(0, name);
    query->SetString(1, id);
    query->Execute();
    return query->Fetch() ? query.get() : nullptr;
}

void TExporterCore::ReadPatientRecords(const std::string& familyName, const std::string& idNumber) {
    ResetPatientStatusRecord(PatientStatusRecord);
    PatientRecord = tPatientRecord{};
    if (!db_.Connected() || !tr_) return;
    const std::string name = CleanLookupText(AnsiUpperCase(familyName));
    const std::string id = CleanLookupText(AnsiUpperCase(idNumber));

    // Both queries are closed on every way out.
    struct Closer {
        TExporterCore& core;
        ~Closer() {
            if (core.patientQuery_) core.patientQuery_->Close();
            if (core.statusQuery_) core.statusQuery_->Close();
        }
    } closer{*this};
    if (fb::Statement* row = Lookup(patientQuery_, patientColumns_, "Patients", name, id))
        ReadPatientRecord(*row, PatientRecord, patientColumns_);
    if (fb::Statement* row = Lookup(statusQuery_, statusColumns_, "PatientStatus", name, id))
        ReadPatientStatusRecord(*row, PatientStatusRecord, statusColumns_);
}

void TExporterCore::ExportTest(ExportKind kind, TTransferTarget& target, TDateTime dateAndTime) {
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
        for (int n = 1; q.Fetch(); ++n) {
            TDateTime dateAndTime = 0;
            ReadTestRecord(q, TestRecord, dateAndTime, testColumns);
            ReadPatientRecords(TestRecord.FamilyName, TestRecord.IDNumber);
            ExportTest(kind, target, dateAndTime);
            view.ShowProgress(std::to_string(n) + " complete");
            view.ProcessMessages();
            if (closeRequested_) break;
        }
        target.Close();
    } catch (const EExportStopped&) {
        // Its message was shown.
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (kind == ExportKind::Xml) {
        try {
            xml_.FinishExport();
        } catch (const std::exception& e) {
            if (error.empty()) error = e.what();  // the file keeps its rows in the padded form
        }
    }
    view.SetWaitCursor(false);
    view.SetButtonsEnabled(true);
    exporting_ = false;
    if (!error.empty()) Report(error);
}

}  // namespace outwarder
