#pragma once
// The window of the re-export utility: the date choice, the count, the
// export button, the export type and location. The window only owns
// widgets; start-up, count and export live in TExporterCore.
#include <QElapsedTimer>
#include <QWidget>
#include <memory>
#include <string>

#include "exporter/ExporterCore.h"

class QDateEdit;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace outwarder {

class TForm1 : public QWidget, public IExporterView {
    Q_OBJECT
public:
    // Builds the window and runs its start-up (FormCreate); StartupStopped()
    // then tells whether the program is to end at once.
    TForm1(IUiServices& ui, IClock& clock, const RegionalSettings& regional,
           ISystemPlatform& platform, IDriveChecks& drives, const std::string& appPath = {},
           QWidget* parent = nullptr);
    ~TForm1() override;

    bool StartupStopped() const { return stopped_; }
    TExporterCore& Core() { return *core_; }

    // IExporterView.
    void SetDates(TDateTime start, TDateTime end) override;
    TDateTime StartDate() const override;
    TDateTime EndDate() const override;
    void SetCountText(const std::string& text) override;
    void HideProgress() override;
    void ShowProgress(const std::string& text) override;
    void SetExportType(const std::string& text) override;
    void SetExportLocation(const std::string& text) override;
    void SetButtonsEnabled(bool enabled) override;
    void SetWaitCursor(bool on) override;
    void ProcessMessages() override;

    // Controls, named as in the window's design.
    QFrame* Bevel1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QDateEdit* DateTimePicker1 = nullptr;
    QDateEdit* DateTimePicker2 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* Edit1 = nullptr;

    // Event handlers.
    void DateTimePicker1Change();
    void BitBtn1Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

    // Shortest time between two repaints of the progress and between two
    // rounds of message processing while an export runs.
    static constexpr qint64 kProgressIntervalMs = 50;

private:
    void BuildControls();
    void ApplyProgress();
    void RestartProgressPace();

    std::unique_ptr<TExporterCore> core_;
    bool stopped_ = false;
    bool centred_ = false;
    int waitCursors_ = 0;
    // Progress of an export at a human rate: the latest text, shown when it
    // is due and at the end; messages processed when they are due.
    QString pendingProgress_;
    QElapsedTimer progressShown_;
    QElapsedTimer messagesProcessed_;
};

}  // namespace outwarder
