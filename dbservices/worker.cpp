/*
 * Runs one job behind a tray icon. The constructor hands the form to the runner as its view and
 * builds the icon set. FormCreate arms the single-shot Timer1, and Timer1Timer runs the job once
 * and closes the window. closeEvent refuses to close while the runner reports Busy; otherwise it
 * stops both timers and ends the event loop with the job's exit status. The runner calls back
 * through SetHint, StartAnimation and ProcessMessages, and without a system tray the first two
 * change nothing.
 */
#include "dbservices/worker.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QPixmap>

#include "common/Clock.h"
#include "common/UiServices.h"
#include "common_qt/QtText.h"

namespace {

// The tray pictures: a disc, and for the animation the disc with a quarter
// that goes round.
QIcon TrayIcon(int quarter) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 90, 160));
    p.drawEllipse(2, 2, 28, 28);
    if (quarter >= 0) {
        p.setBrush(QColor(250, 200, 0));
        // Angles are in sixteenths of a degree and the span is negative, so it runs clockwise:
        // quarter 0 starts at 90 degrees (the top) and fills the upper right quarter, quarter 1
        // starts at 0 and fills the lower right, and so on round the disc.
        p.drawPie(2, 2, 28, 28, (90 - quarter * 90) * 16, -90 * 16);
    }
    return QIcon(pixmap);
}

}  // namespace

TMainForm::TMainForm(const std::string& appPath, DbcourierServices services, bool waitsOnSleeper)
    : ui_(*services.ui), clock_(*services.clock), waitsOnSleeper_(waitsOnSleeper) {
    // This is set before the services are moved, so the runner receives the form as its view.
    services.view = this;
    runner_ = std::make_unique<TJobRunner>(appPath, std::move(services));
    setWindowTitle(QString::fromLatin1(kFormCaption));
    resize(kFormWidth, kFormHeight);
    icon_ = TrayIcon(-1);
    // There are four animation frames, one per quarter, and NextIcon cycles through them.
    for (int q = 0; q < 4; ++q) iconList_.push_back(TrayIcon(q));
    Timer1.setSingleShot(true);
    connect(&Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
    animation_.setInterval(kAnimationMs);
    connect(&animation_, &QTimer::timeout, this, &TMainForm::NextIcon);
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        RxTrayIcon1 = new QSystemTrayIcon(icon_, this);
        RxTrayIcon1->setToolTip(QString::fromLatin1(kHintIdle));
        connect(RxTrayIcon1, &QSystemTrayIcon::activated, this, &TMainForm::RxTrayIcon1DblClick);
        RxTrayIcon1->show();
    }
    // The window stays hidden; the tray icon is the way to it.
    if (waitsOnSleeper_) {
        // Sleep blocks inside FormCreate, so the timer is then started with no further delay.
        clock_.Sleep(kStartDelayMs);
        Timer1.start(0);
    } else {
        Timer1.start(kStartDelayMs);
    }
}

void TMainForm::SetHint(const std::string& hint) {
    if (RxTrayIcon1 != nullptr) RxTrayIcon1->setToolTip(FromAnsi(hint));
}

void TMainForm::StartAnimation() {
    if (RxTrayIcon1 != nullptr) animation_.start();
}

void TMainForm::NextIcon() {
    if (RxTrayIcon1 == nullptr) return;
    RxTrayIcon1->setIcon(iconList_[iconIndex_]);
    // The index wraps after the fourth frame: 0, 1, 2, 3, 0 and so on.
    iconIndex_ = (iconIndex_ + 1) % iconList_.size();
}

void TMainForm::ProcessMessages() {
    // processEvents can deliver events whose handlers call back here; the flag turns such a nested
    // call into a no-op instead of recursing.
    if (processing_) return;
    processing_ = true;
    QCoreApplication::processEvents();
    processing_ = false;
}

void TMainForm::RxTrayIcon1DblClick(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::DoubleClick) return;
    showNormal();
    activateWindow();
}

void TMainForm::Timer1Timer() {
    Timer1.stop();
    exitStatus_ = runner_->RunJob();
    // close() goes through closeEvent, which passes exitStatus_ on to the event loop's exit.
    close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // A close while a task runs is refused with a message, and the window stays.
    if (runner_->Busy()) {
        ui_.MessageBox(kBusyCloseMessage);
        event->ignore();
        return;
    }
    // Closing ends the program, also before the job was read (the job file
    // then stays).
    Timer1.stop();
    animation_.stop();
    event->accept();
    QCoreApplication::exit(exitStatus_);
}
