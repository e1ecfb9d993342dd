#pragma once
// The re-export utility without its widgets: start-up (settings, server
// check, database and its transaction), the count of the chosen days, the
// export loop and the close. The window (TForm1) owns one TExporterCore and
// lends itself to it as the IExporterView; tests drive the core with a
// recording view, the recording UI, a fake clock and fake platform pieces.
#include <cstdint>
#include <memory>
#include <string>

#include "common/DateTime.h"
#include "common/Regional.h"
#include "exporter/Config.h"
#include "exporter/IBApi.h"
#include "exporter/PatientLookup.h"
#include "exporter/Records.h"
#include "exporter/XmlExport.h"
#include "fbclient/Database.h"

class IClock;
class IUiServices;

namespace outwarder {

class IDriveChecks;
class ISystemPlatform;

// What the core asks of the window.
class IExporterView {
public:
    virtual ~IExporterView() = default;
    // The two date pickers.
    virtual void SetDates(TDateTime start, TDateTime end) = 0;
    virtual TDateTime StartDate() const = 0;
    virtual TDateTime EndDate() const = 0;
    // Label7: the count of tests in the range.
    virtual void SetCountText(const std::string& text) = 0;
    // Label10: the export's progress. The core reports every test; a window
    // may repaint at a human rate as long as the last text shows by the time
    // the buttons are enabled again.
    virtual void HideProgress() = 0;
    virtual void ShowProgress(const std::string& text) = 0;
    // Label8 and Edit1.
    virtual void SetExportType(const std::string& text) = 0;
    virtual void SetExportLocation(const std::string& text) = 0;
    // "Do Export Now!" and "Close".
    virtual void SetButtonsEnabled(bool enabled) = 0;
    // The waiting cursor on (nested calls count) and off again.
    virtual void SetWaitCursor(bool on) = 0;
    // Lets the window handle what is pending (paint, clicks, a close); called
    // after every test of an export, it may let a call pass when the last
    // round was only moments ago.
    virtual void ProcessMessages() = 0;
};

// Message texts of the program.
inline constexpr const char* kNoSettingsMessage =
    "Can't find the Mirelda config file. Check installation directory etc";
inline constexpr const char* kNoServerMessage =
    "Unable to start the database server, exiting now I'm afraid";
inline constexpr const char* kLoginFailedMessage = "Database login failed. ";
inline constexpr const char* kNoTestsMessage =
    "There are no tests within the selected dates, please adjust and re-try.";
inline constexpr const char* kNotConfiguredMessage =
    "This utility has only been configured to export OZ/HT/XML/CSV data only. Please close, "
    "re-start Mirelda and select export to OZ,HT,XML or CSV before running this utility again.";

// The export targets by their ExportTo words (letter case counts).
enum class ExportKind { None, Oz, Csv, Xml, HiTrack };
ExportKind ExportKindOf(const std::string& exportTo);

// The database file in DatabaseLocalPath.
inline constexpr const char* kDatabaseFileName = "OAEdata.IB";

class TExporterCore {
public:
    TExporterCore(IUiServices& ui, IClock& clock, const RegionalSettings& regional,
                  ISystemPlatform& platform, IDriveChecks& drives);
    ~TExporterCore();  // closes as FormClose does, when that has not run
    TExporterCore(const TExporterCore&) = delete;
    TExporterCore& operator=(const TExporterCore&) = delete;

    enum class Startup {
        Ready,  // the window opens (also after an error that start-up reported)
        Stop,   // a message said why; the program ends at once
    };
    // Start-up. appPath: the program folder; empty takes TESSAVOX_APP_DIR or
    // the folder of the program file. It becomes the working folder.
    Startup FormCreate(IExporterView& view, const std::string& appPath = {});
    // Commits and disconnects; runs once, also after a start-up that stopped
    // early.
    void FormClose();

    // Counts the tests of the days the pickers show into TestCount and Label7;
    // nothing once the close has begun.
    void DateTimePicker1Change();
    // The export of the days the pickers show.
    void BitBtn1Click();
    // Fills PatientRecord and PatientStatusRecord for one test; both are
    // reset first.
    void ReadPatientRecords(const std::string& familyName, const std::string& idNumber);

    // True while the export loop runs.
    bool Exporting() const { return exporting_; }
    // A close while exporting: the export ends after the current test.
    void RequestClose() { closeRequested_ = true; }
    bool CloseRequested() const { return closeRequested_; }

    const std::string& DatabaseName() const { return databaseName_; }
    fb::Database& Database() { return db_; }
    bool TransactionActive() const { return tr_ && tr_->Active(); }
    // The transaction every query of the program runs in; null before start-up opened it.
    fb::Transaction* Transaction() { return tr_.get(); }
    TXmlExport& Xml() { return xml_; }
    const RegionalSettings& Regional() const { return regional_; }

    // Program-wide data.
    std::string AppPath;
    tConfig Config;
    std::string DatabaseUser = kDefaultDatabaseUser;
    int32_t TestCount = 0;
    tTestRecord TestRecord;
    tPatientRecord PatientRecord;
    tPatientStatusRecord PatientStatusRecord;

private:
    Startup RunStartup(const std::string& appPath);
    void Report(const std::string& message);
    void ExportTest(ExportKind kind, TTransferTarget& target, TDateTime dateAndTime);
    // The look-up of the patient tables, made on first use.
    TPatientLookup& PatientLookup();

    IUiServices& ui_;
    IClock& clock_;
    RegionalSettings regional_;
    ISystemPlatform& platform_;
    IDriveChecks& drives_;
    TIButils ibUtils_;
    IExporterView* view_ = nullptr;

    std::string databasePassword_;  // never shown, never written anywhere
    std::string databaseName_;
    fb::Database db_;
    std::unique_ptr<fb::Transaction> tr_;
    std::unique_ptr<TPatientLookup> lookup_;
    TXmlExport xml_;

    bool exporting_ = false;
    bool closeRequested_ = false;
    bool closed_ = false;
};

}  // namespace outwarder
