#pragma once
// Dbcourier's only window: hidden behind a tray icon, it waits three seconds,
// runs the job through TJobRunner and closes, which ends the program. While a
// task runs the icon is animated and a close is refused.
#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "dbservices/JobRunner.h"

inline constexpr const char* kFormCaption = "Vantex data services";
inline constexpr int kFormWidth = 286;
inline constexpr int kFormHeight = 131;
inline constexpr int kStartDelayMs = 3000;
inline constexpr int kAnimationMs = 300;

class TMainForm : public QWidget, public ITaskView {
    Q_OBJECT

public:
    // The form is the runner's view. With waitsOnSleeper the three seconds
    // before the job go through the services' clock instead of a timer.
    TMainForm(const std::string& appPath, DbcourierServices services, bool waitsOnSleeper);
    ~TMainForm() override;

    // Start-up: tray icon (where a tray exists), hidden window, timer.
    void FormCreate();
    TJobRunner& Runner() { return *runner_; }

    void SetHint(const std::string& hint) override;
    void StartAnimation() override;
    // Processes pending window messages; a call from inside does nothing.
    void ProcessMessages() override;

protected:
    void closeEvent(QCloseEvent* event) override;  // FormCloseQuery and FormClose

private slots:
    void Timer1Timer();
    void RxTrayIcon1DblClick(QSystemTrayIcon::ActivationReason reason);
    void NextIcon();

private:
    IUiServices& ui_;
    IClock& clock_;
    bool waitsOnSleeper_;
    std::unique_ptr<TJobRunner> runner_;
    QSystemTrayIcon* RxTrayIcon1 = nullptr;
    QTimer Timer1;
    QTimer animation_;
    QIcon icon_;
    std::vector<QIcon> iconList_;
    size_t iconIndex_ = 0;
    bool processing_ = false;
    int exitStatus_ = kExitDone;
};
